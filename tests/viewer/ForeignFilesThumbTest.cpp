// Pages that other programs store turned (the TIFF Orientation tag) get thumbnails that show them
// as they are viewed; so do the PDF pages written of them (a /Rotate over the stored image).

#include "formats/PdfPageFormatHandler.h"
#include "formats/TiffToPdf.h"
#include "imaging/ImagingTypes.h"
#include "support/TestEnvironment.h"
#include "viewer/ThumbnailDib.h"

#include <tiffio.h>

#include <QFile>
#include <QtEndian>
#include <gtest/gtest.h>

#include <vector>

namespace {

// A 1-bit page 64 x 32 whose left eighth is black, stored with the given Orientation tag.
QString TurnedPage(const QString& path, uint16_t orientation) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 64u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 32u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 32u);
    std::vector<uint8_t> row(8, 0);
    row[0] = 0xFF; // columns 0 to 7
    for (uint32_t y = 0; y < 32; ++y)
        TIFFWriteScanline(tif, row.data(), y, 0);
    TIFFClose(tif);
    return path;
}

} // namespace

TEST(ForeignFilesThumbnails, TurnedPagesAreShownAsViewed) {
    struct Case {
        uint16_t orientation;
        int width, height;  // of the picture
        int blackX, blackY; // a pixel of the black band as viewed
        int whiteX, whiteY;
    };
    // The band is the stored left edge: viewed it is the left edge (1), the right edge (3), the
    // top edge (6: a quarter turn right) or the bottom edge (8).
    const Case cases[] = {
        {1, 64, 32, 2, 16, 60, 16},
        {3, 64, 32, 61, 16, 2, 16},
        {6, 32, 64, 16, 2, 16, 60},
        {8, 32, 64, 16, 61, 16, 2},
    };
    RegisterPdfPageFormats(); // as the application does at start-up
    const QString folder = testenv::NewFolder(QStringLiteral("thumbs"));
    for (const Case& c : cases)
        for (bool pdf : {false, true}) {
            SCOPED_TRACE(c.orientation);
            SCOPED_TRACE(pdf ? "PDF page" : "TIFF page");
            QString path = TurnedPage(folder + QStringLiteral("/o%1.tif").arg(c.orientation), c.orientation);
            if (pdf) {
                const QString tiff = path;
                path = folder + QStringLiteral("/o%1.pdf").arg(c.orientation);
                ASSERT_EQ(convertTiffToPdf(path, nullptr, nullptr, tiff, true), 1);
            }
            int result = -1;
            const QByteArray dib = ReducePageToDib(path, 1, 1000, 1000, true, {}, &result);
            ASSERT_EQ(result, ImgOk);
            ASSERT_GE(dib.size(), 40);
            const int w = qFromLittleEndian<qint32>(dib.constData() + 4);
            const int h = qFromLittleEndian<qint32>(dib.constData() + 8);
            const int bpp = qFromLittleEndian<quint16>(dib.constData() + 14);
            ASSERT_EQ(bpp, 8);
            EXPECT_EQ(w, c.width);
            EXPECT_EQ(h, c.height);
            const int stride = (w + 3) / 4 * 4;
            auto grey = [&](int x, int y) { return uint8_t(dib[40 + 256 * 4 + (h - 1 - y) * stride + x]); };
            EXPECT_EQ(grey(c.blackX, c.blackY), 0);
            EXPECT_EQ(grey(c.whiteX, c.whiteY), 255);
        }
}
