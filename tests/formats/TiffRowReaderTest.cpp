#include "formats/TiffRowReader.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <vector>

namespace {

constexpr uint32_t kRowsWidth = 37, kRowsLength = 23; // odd sizes: strips end short, runs cross rows

// A grey page with long runs (PackBits repeats) and noisy stretches (PackBits literals).
std::vector<uint8_t> RowPixels() {
    std::vector<uint8_t> p(size_t(kRowsWidth) * kRowsLength);
    for (uint32_t y = 0; y < kRowsLength; ++y)
        for (uint32_t x = 0; x < kRowsWidth; ++x)
            p[size_t(y) * kRowsWidth + x] = x < 20 ? uint8_t(y * 9) : uint8_t((x * 31 + y * 17) & 0xFF);
    return p;
}

enum class StripOrder { InFile, Reversed, Padded };

// Writes the page with `rowsPerStrip` rows a strip. Reversed: the strips lie in the file from the
// last to the first. Padded: every uncompressed strip is followed by 3 bytes it does not use.
bool WriteStripPage(const QString& path, uint16_t compression, uint32_t rowsPerStrip, StripOrder order) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kRowsWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kRowsLength);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    const std::vector<uint8_t> pixels = RowPixels();
    const uint32_t strips = (kRowsLength + rowsPerStrip - 1) / rowsPerStrip;
    bool ok = true;
    for (uint32_t k = 0; k < strips && ok; ++k) {
        const uint32_t s = order == StripOrder::Reversed ? strips - 1 - k : k;
        const uint32_t rows = std::min(rowsPerStrip, kRowsLength - s * rowsPerStrip);
        std::vector<uint8_t> data(pixels.begin() + long(s) * rowsPerStrip * kRowsWidth,
                                  pixels.begin() + long(s * rowsPerStrip + rows) * kRowsWidth);
        if (order == StripOrder::Padded) {
            data.insert(data.end(), {0xAA, 0xBB, 0xCC});
            ok = TIFFWriteRawStrip(tif, s, data.data(), tmsize_t(data.size())) == tmsize_t(data.size());
        } else {
            ok = TIFFWriteEncodedStrip(tif, s, data.data(), tmsize_t(data.size())) >= 0;
        }
    }
    ok = ok && TIFFWriteDirectory(tif) == 1;
    TIFFClose(tif);
    return ok;
}

TEST(TiffRowReader, EveryStripLayoutGivesTheRowsInPageOrder) {
    const QString dir = testenv::NewFolder("rowreader");
    struct Case {
        const char* name;
        uint16_t compression;
        uint32_t rowsPerStrip;
        StripOrder order;
    };
    const Case cases[] = {
        {"one strip", COMPRESSION_NONE, kRowsLength, StripOrder::InFile},
        {"a row a strip", COMPRESSION_NONE, 1, StripOrder::InFile},
        {"5 rows a strip, last short", COMPRESSION_NONE, 5, StripOrder::InFile},
        {"PackBits, a row a strip", COMPRESSION_PACKBITS, 1, StripOrder::InFile},
        {"PackBits, 4 rows a strip", COMPRESSION_PACKBITS, 4, StripOrder::InFile},
        {"strips from last to first", COMPRESSION_NONE, 5, StripOrder::Reversed},
        {"PackBits strips from last to first", COMPRESSION_PACKBITS, 3, StripOrder::Reversed},
        {"padding after every strip", COMPRESSION_NONE, 4, StripOrder::Padded},
    };
    const std::vector<uint8_t> expected = RowPixels();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QDir(dir).filePath("page.tif");
        ASSERT_TRUE(WriteStripPage(path, c.compression, c.rowsPerStrip, c.order));
        TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "rm");
        ASSERT_NE(tif, nullptr);
        CTiffRowReader reader(tif);
        std::vector<uint8_t> rows(expected.size());
        for (uint32_t y = 0; y < kRowsLength; ++y)
            ASSERT_TRUE(reader.ReadRow(y, rows.data() + size_t(y) * kRowsWidth)) << "row " << y;
        TIFFClose(tif);
        EXPECT_EQ(rows, expected);
    }
}

} // namespace
