#include "viewer/CThumb.h"

#include "base/DiskUtils.h"
#include "docparts/BusyProgress.h"
#include "formats/PageDataCheck.h"
#include "imaging/ImageFileInfo.h"
#include "imaging/ImagingStatus.h"
#include "platform/PrivateTempFolder.h"
#include "viewer/ThumbnailDib.h"
#include "viewer/ViewerHost.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace {

std::atomic<bool> g_failCacheWrite{false};

constexpr int kIconId = 400;

// Creates a new, empty file "thu<unique>.tmp.bmp" in the folder, exclusively (an existing file is
// never reused) and readable by this user only; returns its descriptor (-1 on failure).
int CreateCacheFile(const QString& folder, QString& path) {
    if (folder.isEmpty())
        return -1;
    QByteArray pattern = QFile::encodeName(folder) + "thuXXXXXX.tmp.bmp";
    const int fd = ::mkstemps(pattern.data(), 8);
    if (fd >= 0)
        path = QFile::decodeName(pattern);
    return fd;
}

} // namespace

void SetThumbnailCacheWriteFailure(bool fail) {
    g_failCacheWrite = fail;
}

QString ThumbnailCacheFolder() {
    // Checked like the work folder above it: only a private folder of this user holds pictures of
    // pages; without one no cache file is made.
    const QString folder = GetTempWorkPath() + QStringLiteral("thumbs");
    return EnsurePrivateFolder(folder) ? folder + u'/' : QString();
}

CThumb::CThumb(QWidget* parent) : QWidget(parent), m_hIcon(QStringLiteral(":/icons/%1.png").arg(kIconId)) {
    // The picture covers the whole window: nothing is erased before a paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
}

CThumb::~CThumb() {
    m_pFittedImage.reset();
    if (!m_cachePath.isEmpty())
        QFile::remove(m_cachePath);
}

QByteArray CThumb::CreateThumbDib(const QString& path, int page) {
    CImageFileInfo info;
    if (ReadImageFileInfo(path, page, false, info) != ImgOk)
        return {};
    // A page the page check refuses (data that cannot describe its rows, damaged strips or JPEG
    // tables) gets no picture; the thumbnail says why.
    CPageDataCheck check;
    const bool refused = check.Judge(path, page) != ImgOk;
    setToolTip(check.Message(path));
    if (refused)
        return {};
    const ThumbReduction r = ComputeThumbReduction(info.width, info.height);
    m_reduction = r.factor;
    const bool resample = ViewerHost().DisplayHighResThumb(m_hostKind);

    busyProgressRec busy;
    BeginBusyProgress(nullptr, busy, int(std::min<int64_t>(info.height, INT_MAX)), 0);
    QByteArray dib = ReducePageToDib(path, page, r.width, r.height, resample, OnKitLoadLines);
    EndBusyProgress(busy);
    return dib;
}

int BuildThumbnailCache(const QString& path, CThumb& thumb, int page) {
    thumb.m_pFittedImage.reset();
    if (!thumb.m_cachePath.isEmpty()) {
        QFile::remove(thumb.m_cachePath);
        thumb.m_cachePath.clear();
    }
    int result = 1;
    const QByteArray dib = thumb.CreateThumbDib(path, page);
    if (!dib.isEmpty()) {
        QString cachePath;
        const int fd = CreateCacheFile(ThumbnailCacheFolder(), cachePath);
        if (fd >= 0) {
            thumb.m_cachePath = cachePath;
            QFile file;
            bool ok = file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) &&
                      !g_failCacheWrite && WriteDibToDevice(dib, file) && file.flush();
            file.close();
            ok = ok && file.error() == QFileDevice::NoError;
            if (ok)
                result = 0;
            else
                QFile::remove(cachePath); // no part-written picture is left to be read
        }
    }
    thumb.update();
    return result;
}

void CThumb::DropFittedImage() {
    m_pFittedImage.reset();
    update();
}

void CThumb::Rotate(int degrees) {
    const bool quarter = degrees == 90 || degrees == 180 || degrees == 270;
    if (m_rotation == 0)
        m_rotation = degrees;
    else if ((m_rotation == 90 || m_rotation == 180 || m_rotation == 270) && quarter)
        m_rotation = (m_rotation + degrees) % 360;
    DropFittedImage();
}

std::unique_ptr<QImage> CThumb::FitImage(const QImage* image) {
    if (!image || image->isNull())
        return nullptr;
    int64_t w = image->width(), h = image->height();
    if (m_rotation == 90 || m_rotation == 270)
        std::swap(w, h);
    if (w == 0 || h == 0)
        return nullptr;
    m_imageRect = QRect(0, 0, int(w), int(h));
    const double aspect = double(w) / double(h);
    const int64_t cw = width(), ch = height();
    int64_t a = 0, c = 0, x = 0, y = 0;
    if (w > h) {
        const int64_t f = std::max<int64_t>(1, int64_t(double(cw) / aspect + 0.5));
        if (uint64_t(f) > uint64_t(ch)) { // the height decides
            c = ch;
            a = ch * w / h;
            x = cw / 2 - a / 2 + 1;
            y = 1;
        } else {
            a = cw;
            c = f;
            x = 1;
            y = ch / 2 - f / 2 + 1;
        }
    } else {
        const int64_t f = std::max<int64_t>(1, ch * w / h);
        if (uint64_t(f) > uint64_t(cw)) { // the width decides
            a = cw;
            c = int64_t(double(cw) / aspect + 0.5);
            x = 1;
            y = ch / 2 - c / 2 + 1;
        } else {
            a = f;
            c = ch;
            x = cw / 2 - f / 2 + 1;
            y = 1;
        }
    }
    m_drawnRect = QRect(int(x), int(y), int(a), int(a <= c ? c - 1 : c));
    m_imageOrigin = QPoint(int(x), int(y));
    if (a <= 0 || c <= 0)
        return nullptr;

    const bool quarter = m_rotation == 90 || m_rotation == 270;
    const int tw = int(quarter ? c : a), th = int(quarter ? a : c);
    // Smooth scaling works on 32-bit pixels; a picture far larger than the thumbnail is first
    // sampled down to four times its size, so a long page is never expanded whole.
    QImage source = *image;
    if (source.width() > 4 * tw || source.height() > 4 * th)
        source = source.scaled(std::min(source.width(), 4 * tw), std::min(source.height(), 4 * th),
                               Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const QImage reduced = source.scaled(tw, th, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (m_rotation == 90 || m_rotation == 180 || m_rotation == 270)
        return std::make_unique<QImage>(reduced.transformed(QTransform().rotate(m_rotation)));
    return std::make_unique<QImage>(reduced);
}

QRect CThumb::MapPageRect(const QRect& pageRect) {
    double ratio = 0;
    if (!m_imageRect.isEmpty()) {
        ratio = double(m_drawnRect.width()) / double(m_imageRect.width());
        if (m_drawnRect.width() < m_drawnRect.height())
            ratio = double(m_drawnRect.height()) / double(m_imageRect.height());
        ratio /= m_reduction;
    }
    auto map = [ratio](int v) { return int(double(v) * ratio + 0.5); };
    const int l = map(pageRect.x()), t = map(pageRect.y());
    const int r = map(pageRect.x() + pageRect.width()), b = map(pageRect.y() + pageRect.height());
    m_viewAreaRect = QRect(l + m_imageOrigin.x(), t + m_imageOrigin.y(), r - l, b - t);
    return m_viewAreaRect;
}

void CThumb::paintEvent(QPaintEvent*) {
    // Everything, the strip's drawing included, goes into one picture copied to the window once.
    QImage buffer(size(), QImage::Format_RGB32);
    buffer.fill(QColor::fromRgb(kBackground));
    {
        QPainter painter(&buffer);
        if (m_cachePath.isEmpty()) {
            painter.drawPixmap(width() - 40, height() - 40, m_hIcon);
        } else {
            if (!m_pFittedImage) {
                // Loaded, fitted and let go, so the file is not held open.
                const QImage loaded(m_cachePath);
                m_imageOrigin = QPoint(1, 1);
                m_pFittedImage = FitImage(&loaded);
            }
            if (m_pFittedImage) {
                painter.fillRect(QRect(m_imageOrigin, m_pFittedImage->size()), Qt::white);
                painter.drawImage(m_imageOrigin, *m_pFittedImage);
            }
            emit thumbnailPaint(m_controlId, &painter);
        }
    }
    QPainter(this).drawImage(0, 0, buffer);
}

void CThumb::mousePressEvent(QMouseEvent* event) {
    // The press grabs the mouse until the release, as a capture would.
    if (event->button() == Qt::LeftButton)
        emit thumbnailLButtonDown(m_controlId, event->position().toPoint());
    QWidget::mousePressEvent(event);
}

void CThumb::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        emit thumbnailLButtonUp(m_controlId, event->position().toPoint());
    else if (event->button() == Qt::RightButton)
        emit thumbnailRButtonUp(m_controlId, event->position().toPoint());
    QWidget::mouseReleaseEvent(event);
}

void CThumb::mouseMoveEvent(QMouseEvent* event) {
    if (parentWidget())
        emit thumbnailMouseMove(m_controlId, event->position().toPoint());
    QWidget::mouseMoveEvent(event);
}
