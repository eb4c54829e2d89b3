/*
 * Reduces one page of an image file to a small bitmap, stores it as a BMP cache file and paints it
 * in a widget. Build drives the work: BuildThumbnailDib reads and shrinks the page, and the result
 * goes into a newly created file whose name is kept in m_cacheFile. The first paint after that
 * loads the file, scales it and records where it lies in m_drawRect, m_imageRect, m_drawLeft and
 * m_drawTop. MapViewArea combines those values with m_reduction, so its result fits the picture
 * once a paint has happened. Mouse events are passed on as signals that carry m_id.
 */
#include "imagedoc/RQ9Thumb.h"

#include "base/DiskUtils.h"
#include "docparts/BusyProgress.h"
#include "formats/PageDataCheck.h"
#include "imagedoc/ImageDocHost.h"
#include "imaging/ImageFileInfo.h"
#include "imaging/PageRowReader.h"
#include "platform/PrivateTempFolder.h"

#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryFile>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

const QColor kFill(128, 150, 192);

// The colour of pixel x of a row delivered at bpp with its palette, as R, G, B.
void PixelRgb(const uint8_t* row, int64_t x, int bpp, const std::vector<RgbQuad>& palette, int& r, int& g,
              int& b) {
    // Rows of 24 bits arrive in the order R, G, B, unlike the B, G, R order of the bitmap that
    // BuildThumbnailDib writes.
    if (bpp == 24) {
        r = row[x * 3];
        g = row[x * 3 + 1];
        b = row[x * 3 + 2];
        return;
    }
    int index = 0;
    // Packed pixels start at the high bits. At 1 bpp, x = 10 is bit 5 of byte 1; at 4 bpp, an even
    // x is the high half of its byte and an odd x the low half.
    if (bpp == 1)
        index = (row[x >> 3] >> (7 - (x & 7))) & 1;
    else if (bpp == 4)
        index = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
    else
        index = row[x];
    // An index beyond a short palette gives black instead of a read past the end of the vector.
    if (size_t(index) < palette.size()) {
        r = palette[index].red;
        g = palette[index].green;
        b = palette[index].blue;
    } else {
        r = g = b = 0;
    }
}

} // namespace

// Upright and square images are fitted by height first and wide ones by width first; when the
// other side then overflows, the fit is redone from that side. For 300 x 400 in 100 x 200, height
// 200 would need width 150, so width becomes 100, height 133 and top 100 - 66 + 1 = 35. An empty
// image gives an all-zero result.
ThumbFit FitThumbnail(int w, int h, int cw, int ch) {
    ThumbFit f;
    if (w <= 0 || h <= 0)
        return f;
    const double ratio = double(w) / double(h);
    if (h >= w) {
        f.height = ch;
        // The product is formed in 64 bits, as width times client height can exceed an int; the
        // lower limit of 1 keeps very narrow images visible.
        f.width = std::max(1, int(int64_t(w) * ch / h));
        if (f.width <= cw) {
            f.left = cw / 2 - f.width / 2 + 1;
            f.top = 1;
        } else {
            f.width = cw;
            f.height = int(std::lround(cw / ratio));
            f.top = ch / 2 - f.height / 2 + 1;
            f.left = 1;
        }
    } else {
        f.width = cw;
        f.height = std::max(1, int(std::lround(cw / ratio)));
        if (f.height <= ch) {
            f.top = ch / 2 - f.height / 2 + 1;
            f.left = 1;
        } else {
            f.height = ch;
            f.width = int(int64_t(ch) * w / h);
            f.left = cw / 2 - f.width / 2 + 1;
            f.top = 1;
        }
    }
    // A square result loses the pixel too: 100 x 100 gives a rectangle of 100 x 99, which makes
    // MapViewArea take its factor from the width.
    f.drawRect = QRect(f.left, f.top, f.width, f.height - (f.height >= f.width ? 1 : 0));
    return f;
}

CRQ9Thumb::CRQ9Thumb(QWidget* parent) : QWidget(parent), m_hPlaceholder(QStringLiteral(":/icons/400.png")) {
    // paintEvent covers the whole widget from its buffer, so Qt need not erase the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, Qt would send moves just while a button is held, and mouseMoved would miss
    // plain hovering.
    setMouseTracking(true);
}

CRQ9Thumb::~CRQ9Thumb() {
    DeleteCacheFile();
}

void CRQ9Thumb::DeleteCacheFile() {
    // The name is cleared after the removal, so a second call does nothing and paintEvent falls
    // back to the placeholder.
    if (!m_cacheFile.isEmpty())
        QFile::remove(m_cacheFile);
    m_cacheFile.clear();
}

QByteArray CRQ9Thumb::BuildThumbnailDib(const QString& path, int page) {
    CImageFileInfo info;
    if (ReadImageFileInfo(path, page, false, info) != ImgOk || info.width <= 0 || info.height <= 0)
        return QByteArray();
    // A page the page check refuses (data that cannot describe its rows, damaged strips or JPEG
    // tables) gets no picture; the thumbnail says why.
    CPageDataCheck check;
    const bool refused = check.Judge(path, page) != ImgOk;
    // Set before the refusal is acted on, so that the reason reaches the tooltip even when no
    // picture is made.
    setToolTip(check.Message(path));
    if (refused)
        return QByteArray();
    m_reduction = 1.0;
    int64_t w = info.width, h = info.height;
    // Both sides must be at least 512 for another halving. A page of 2480 x 3508 goes through 1240
    // x 1754 and 620 x 877 to 310 x 438, with a reduction of 8; a long strip 400 wide is not
    // reduced at all.
    while (w >= 512 && h >= 512) {
        w /= 2;
        h /= 2;
        m_reduction *= 2;
    }
    const int64_t step = int64_t(m_reduction);
    IImageDocHost* host = ImageDocHost();
    const bool resample = host && host->DisplayHighResThumb();

    busyProgressRec rec;
    BeginBusyProgress(nullptr, rec, int(std::min<int64_t>(info.height, INT32_MAX)), 0);
    int result = ImgFailure;
    auto reader = CPageRowReader::Open(path, page, 0, LoadNormal, &result);
    QByteArray dib;
    if (reader) {
        const int bpp = reader->BitsPerPixel();
        const std::vector<RgbQuad>& palette = reader->Palette();
        // Grey pages need one channel instead of three. One-bit pages are treated as grey whatever
        // their palette says, and their colours go through Luminance.
        const bool grey = bpp == 1 || (bpp <= 8 && CPageBitmap::GreyPaletteKindOf(bpp, palette) != 0);
        const int channels = grey ? 1 : 3;
        // Bitmap rows are padded to a multiple of 4 bytes: 310 colour pixels take 930 bytes and a
        // stride of 932.
        const int64_t stride = (w * channels + 3) & ~3LL;
        std::vector<uint32_t> sums(size_t(w * channels), 0);
        std::vector<uint8_t> pixels(size_t(stride * h), 0xFF);
        std::vector<uint8_t> row(size_t(reader->RowBytes()) + 4, 0);
        bool ok = true;
        for (int64_t y = 0; y < info.height && ok; ++y) {
            if (reader->ReadRow(row.data()) != ImgOk) {
                // One unreadable row gives up the whole picture: dib stays empty and Build reports
                // failure.
                ok = false;
                break;
            }
            OnKitLoadLines(y + 1);
            const int64_t oy = y / step;
            // Halving drops remainders, so the last source rows may belong to no output row. With
            // height 3508 and step 8, rows 3504 to 3507 would land in row 438 of a picture whose
            // last row is 437.
            if (oy >= h)
                continue;
            // With resampling, the whole step x step block is averaged; without it, the block's
            // top left pixel stands for the block and the divisor below is 1.
            const bool sampleRow = resample || y % step == 0;
            if (sampleRow) {
                for (int64_t ox = 0; ox < w; ++ox) {
                    const int64_t x0 = ox * step, x1 = resample ? x0 + step : x0 + 1;
                    for (int64_t x = x0; x < x1; ++x) {
                        int r = 0, g = 0, b = 0;
                        PixelRgb(row.data(), x, bpp, palette, r, g, b);
                        if (grey) {
                            sums[ox] += uint32_t(Luminance(r, g, b));
                        } else {
                            // Channels are summed in the order B, G, R, as a 24-bit bitmap stores
                            // them.
                            sums[ox * 3] += uint32_t(b);
                            sums[ox * 3 + 1] += uint32_t(g);
                            sums[ox * 3 + 2] += uint32_t(r);
                        }
                    }
                }
            }
            // The block's last source row completes an output row; the sums are then zeroed for
            // the next block.
            if ((y + 1) % step == 0 || y + 1 == info.height) {
                const uint32_t count = uint32_t(resample ? step * step : 1);
                uint8_t* dst = pixels.data() + (h - 1 - oy) * stride; // bottom-up rows
                for (int64_t i = 0; i < w * channels; ++i)
                    dst[i] = uint8_t(sums[i] / count);
                std::fill(sums.begin(), sums.end(), 0);
            }
        }
        if (ok) {
            BitmapInfoHeader header;
            header.width = int32_t(w);
            header.height = int32_t(h);
            header.bitCount = uint16_t(grey ? 8 : 24);
            header.sizeImage = uint32_t(pixels.size());
            header.clrUsed = grey ? 256 : 0;
            dib = DibInfoHeaderBytes(header);
            if (grey)
                for (int i = 0; i < 256; ++i) {
                    const char entry[4] = {char(i), char(i), char(i), 0};
                    dib.append(entry, 4);
                }
            dib.append(reinterpret_cast<const char*>(pixels.data()), qsizetype(pixels.size()));
        }
    }
    // Reached after a failed open or read as well, so the progress begun above is closed on those
    // paths too.
    EndBusyProgress(rec);
    return dib;
}

int CRQ9Thumb::Build(const QString& path, int page) {
    // The old picture and file go first. If no new file can be made, the repaint shows the
    // placeholder and not the former page.
    m_pScaled = QImage();
    DeleteCacheFile();
    int result = 1;
    const QByteArray dib = BuildThumbnailDib(path, page);
    if (!dib.isEmpty()) {
        const QString folder = GetTempWorkPath() + QStringLiteral("thumbs");
        // Only a private folder of this user holds pictures of pages.
        const bool privateFolder = EnsurePrivateFolder(folder);
        // The name is taken by creating the file exclusively, so two thumbnails never share one.
        QTemporaryFile file(QDir(folder).filePath(QStringLiteral("thumbXXXXXX.bmp")));
        // The file has to outlive this local object; DeleteCacheFile removes it later.
        file.setAutoRemove(false);
        if (privateFolder && file.open()) {
            m_cacheFile = file.fileName();
            // Closed before the bitmap is written, because WriteDibAsBmp is given the name and not
            // this open handle.
            file.close();
            result = WriteDibAsBmp(dib, m_cacheFile) == 1 ? 0 : 1;
        }
    }
    update();
    return result;
}

// The factor is the drawn size over the reduced size, divided by the page's reduction. With a
// reduced height of 438 drawn 219 high and a reduction of 8 it is 0.5 / 8 = 0.0625, so page x 800
// lands 50 pixels right of m_drawLeft. Before the first paint m_imageRect is empty and the
// reduction alone counts.
QRect CRQ9Thumb::MapViewArea(const QRect& pageRect) {
    double factor = 1.0;
    if (m_imageRect.width() > 0 && m_imageRect.height() > 0) {
        factor = m_drawRect.width() < m_drawRect.height() ? double(m_drawRect.height()) / m_imageRect.height()
                                                          : double(m_drawRect.width()) / m_imageRect.width();
    }
    factor /= m_reduction;
    QRect r;
    r.setCoords(int(std::lround(pageRect.left() * factor)) + m_drawLeft,
                int(std::lround(pageRect.top() * factor)) + m_drawTop,
                int(std::lround(pageRect.right() * factor)) + m_drawLeft,
                int(std::lround(pageRect.bottom() * factor)) + m_drawTop);
    m_viewArea = r;
    return r;
}

void CRQ9Thumb::paintEvent(QPaintEvent*) {
    // Drawing goes to an off-screen image, so whatever receivers of painted add reaches the screen
    // together with the picture.
    QImage buffer(size(), QImage::Format_RGB32);
    if (buffer.isNull())
        return;
    buffer.fill(kFill);
    QPainter p(&buffer);
    if (!m_cacheFile.isEmpty()) {
        // Load, fit and scaling happen once while m_pScaled is empty; later paints reuse the
        // result and the positions stored with it.
        if (m_pScaled.isNull()) {
            const QImage loaded(m_cacheFile, "BMP");
            if (!loaded.isNull()) {
                const ThumbFit fit = FitThumbnail(loaded.width(), loaded.height(), width(), height());
                m_drawLeft = fit.left;
                m_drawTop = fit.top;
                m_drawRect = fit.drawRect;
                m_imageRect = QRect(0, 0, loaded.width(), loaded.height());
                m_pScaled = loaded.scaled(std::max(1, fit.width), std::max(1, fit.height),
                                          Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            }
        }
        if (!m_pScaled.isNull()) {
            p.fillRect(QRect(QPoint(m_drawLeft, m_drawTop), m_pScaled.size()), Qt::white);
            p.drawImage(m_drawLeft, m_drawTop, m_pScaled);
        }
        emit painted(m_id, &p);
    } else {
        p.drawPixmap(width() - 40, height() - 40, m_hPlaceholder);
    }
    // The painter has to let go of the buffer before the buffer is drawn onto the widget.
    p.end();
    QPainter(this).drawImage(0, 0, buffer);
}

void CRQ9Thumb::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        emit lButtonDown(m_id, event->position().toPoint(), event->modifiers());
    event->accept(); // the pane's own surface does not see presses on a thumbnail
}

void CRQ9Thumb::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        emit lButtonUp(m_id, event->position().toPoint());
    else if (event->button() == Qt::RightButton)
        emit rButtonUp(m_id, event->position().toPoint());
    event->accept();
}

void CRQ9Thumb::mouseMoveEvent(QMouseEvent* event) {
    emit mouseMoved(m_id, event->position().toPoint(), event->buttons());
    event->accept();
}
