#include "ThumbTestSupport.h"

#include "imaging/ImageCodec.h"
#include "imaging/PageBitmap.h"
#include "support/TestEnvironment.h"
#include "viewer/CThumb.h"

#include <QDir>
#include <QFile>

namespace thumbtest {

QString WritePage(const QString& name, int w, int h, const std::function<bool(int, int)>& black,
                  const std::function<QRgb(int, int)>& colour) {
    CPageBitmap page;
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
    for (int i = 0; i < pages; ++i) {
        CPageBitmap page;
        if (!page.Allocate(w, h, 1))
            return {};
        for (int y = 0; y < 8 + i && y < h; ++y)
            for (int x = 0; x < 8 + i && x < w; ++x)
                page.SetPixelIndex(x, y, 1);
        CImageSaveOptions options;
        options.flags = SaveOptPageNumber;
        options.pageNumber = i + 1;
        if (CImageCodec::SavePage(path, page, FmtTiffFax4, 0, 0, 0, &options) != ImgOk)
            return {};
    }
    return path;
}

QStringList CacheFiles() {
    QStringList out;
    const QDir dir(ThumbnailCacheFolder());
    for (const QString& f : dir.entryList(QDir::Files | QDir::Hidden))
        out << dir.filePath(f);
    return out;
}

QRgb Rgb(const QImage& image, int x, int y) {
    return image.pixel(x, y) & 0xFFFFFF;
}

} // namespace thumbtest
