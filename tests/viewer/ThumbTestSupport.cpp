/*
 * Generates page files, lists the cache folder and sets up a live frame, so the thumbnail tests
 * can run the viewer on known pixels. Both writers first remove any file of the same name below
 * the test home folder, and return an empty string when saving fails. MakeFrame creates the frame
 * inside a host widget; View and Strip then dereference pointers held in the frame's core, so they
 * need a frame whose creation succeeded.
 */
#include "ThumbTestSupport.h"

#include "imaging/ImageCodec.h"
#include "imaging/PageBitmap.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"
#include "viewer/CThumb.h"

#include <QDir>
#include <QFile>

namespace thumbtest {

QString WritePage(const QString& name, int w, int h, const std::function<bool(int, int)>& black,
                  const std::function<QRgb(int, int)>& colour) {
    CPageBitmap page;
    // A colour callback decides the depth, and black is then ignored.
    if (!page.Allocate(w, h, colour ? 24 : 1))
        return {};
    for (int y = 0; y < h; ++y) {
        uint8_t* row = page.Row(y);
        for (int x = 0; x < w; ++x) {
            if (colour) {
                const QRgb c = colour(x, y);
                row[3 * x] = uint8_t(qRed(c));
                row[3 * x + 1] = uint8_t(qGreen(c));
                row[3 * x + 2] = uint8_t(qBlue(c));
            } else if (black && black(x, y)) {
                // Bits are only ever set, so white pixels rely on Allocate returning zeroed rows.
                // The leftmost pixel is the high bit: x = 10 sets 0x20 in byte 1.
                row[x >> 3] |= uint8_t(0x80 >> (x & 7));
            }
        }
    }
    const QString path = QDir(testenv::Home()).filePath(name);
    QFile::remove(path);
    const int format = colour ? FmtTiffLzw : FmtTiffFax4;
    return CImageCodec::SavePage(path, page, format, 0, 0, 0, nullptr) == ImgOk ? path : QString();
}

QString WritePages(const QString& name, int pages, int w, int h) {
    const QString path = QDir(testenv::Home()).filePath(name);
    QFile::remove(path);
    std::vector<fixtures::Page> list;
    for (int i = 0; i < pages; ++i) {
        fixtures::Page page;
        page.kind = fixtures::Kind::Bilevel;
        page.width = w;
        page.height = h;
        page.compression = 4;
        const int stride = page.BytesPerRow();
        page.pixels.assign(size_t(stride) * size_t(h), 0);
        // The bounds on h and w clip the square on tiny pages. For i = 2 each marked row starts
        // 0xFF 0xC0, ten black pixels.
        for (int y = 0; y < 8 + i && y < h; ++y)
            for (int x = 0; x < 8 + i && x < w; ++x)
                page.pixels[size_t(y * stride + x / 8)] |= uint8_t(0x80 >> (x % 8));
        list.push_back(std::move(page));
    }
    return fixtures::WriteTiff(path, list) ? path : QString();
}

QStringList CacheFiles() {
    QStringList out;
    const QDir dir(ThumbnailCacheFolder());
    // Entries come sorted by name, so two listings of an unchanged folder compare equal.
    for (const QString& f : dir.entryList(QDir::Files | QDir::Hidden))
        out << dir.filePath(f);
    return out;
}

QRgb Rgb(const QImage& image, int x, int y) {
    return image.pixel(x, y) & 0xFFFFFF;
}

} // namespace thumbtest

#include "viewer/CImageFileView.h"
#include "viewer/CImageFrameWnd.h"
#include "viewer/CThumbnailView.h"

#include <QApplication>
#include <QWidget>

namespace thumbtest {

CImageFileView& FrameHost::View() const {
    return *frame->m_core.m_pImageView;
}

CThumbnailView& FrameHost::Strip() const {
    return *frame->m_core.m_pThumbView;
}

FrameHost MakeFrame(int hostKind, QSize size, EditingHost* owner) {
    FrameHost f;
    f.host = std::make_unique<QWidget>();
    f.host->resize(size);
    // Resetting host also destroys the frame, so this raw pointer must not be used afterwards.
    f.frame = new CImageFrameWnd();
    if (!f.frame->Create(f.host.get(), QRect(QPoint(0, 0), size)))
        return f;
    f.frame->InitialUpdateFrame();
    CImageFileView& view = f.View();
    view.PageWindow().m_hostKind = hostKind;
    view.m_pNotifyWnd = f.host.get();
    if (owner) {
        view.m_pOwnerDlg = owner;
        view.m_editMenu = 1;
    }
    f.host->show();
    // Delivers the pending show and layout events before the caller inspects any geometry.
    QApplication::processEvents();
    return f;
}

} // namespace thumbtest
