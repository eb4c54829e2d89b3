#include "formats/TiffRowReader.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <vector>

namespace {

constexpr uint32_t kRowsWidth = 37, kRowsLength = 23; // odd sizes: strips end short, runs cross rows

// A grey page with long runs (PackBits repeats) and noisy stretches (PackBits literals); no two
// rows of a page up to 65536 rows are alike.
std::vector<uint8_t> RowPixels(uint32_t width = kRowsWidth, uint32_t length = kRowsLength) {
    std::vector<uint8_t> p(size_t(width) * length);
    for (uint32_t y = 0; y < length; ++y)
        for (uint32_t x = 0; x < width; ++x)
            p[size_t(y) * width + x] =
                x < 20 ? uint8_t(y * 9) : uint8_t((x * 31 + y * 17 + (y >> 8) * 101) & 0xFF);
    return p;
}

enum class StripOrder { InFile, Reversed, Padded };

// Writes the page with `rowsPerStrip` rows a strip. Reversed: the strips lie in the file from the
// last to the first. Padded: every uncompressed strip is followed by 3 bytes it does not use.
bool WriteStripPage(const QString& path, uint16_t compression, uint32_t rowsPerStrip, StripOrder order,
                    uint32_t width = kRowsWidth, uint32_t length = kRowsLength) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    const std::vector<uint8_t> pixels = RowPixels(width, length);
    const uint32_t strips = (length + rowsPerStrip - 1) / rowsPerStrip;
    bool ok = true;
    for (uint32_t k = 0; k < strips && ok; ++k) {
        const uint32_t s = order == StripOrder::Reversed ? strips - 1 - k : k;
        const uint32_t rows = std::min(rowsPerStrip, length - s * rowsPerStrip);
        std::vector<uint8_t> data(pixels.begin() + long(s) * rowsPerStrip * width,
                                  pixels.begin() + long(s * rowsPerStrip + rows) * width);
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

TEST(TiffRowReader, RowsHandedWhereTheyLieEqualTheRowsReadByCopyAcrossReadPieces) {
    // 1000-byte rows over 1100 rows: the page spans more than one 1 MiB read piece, and a piece
    // ends inside a row, which then has to be put together by ReadRow.
    constexpr uint32_t width = 1000, length = 1100;
    const QString dir = testenv::NewFolder("rowreader_inplace");
    struct Case {
        const char* name;
        uint16_t compression;
        uint32_t rowsPerStrip;
        StripOrder order;
        bool handedInPlace; // some rows come where they lie
    };
    const Case cases[] = {
        {"one strip", COMPRESSION_NONE, length, StripOrder::InFile, true},
        {"a row a strip", COMPRESSION_NONE, 1, StripOrder::InFile, true},
        {"PackBits, literal runs across pieces", COMPRESSION_PACKBITS, 7, StripOrder::InFile, false},
        {"strips from last to first", COMPRESSION_NONE, 50, StripOrder::Reversed, false},
    };
    const std::vector<uint8_t> expected = RowPixels(width, length);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QDir(dir).filePath("page.tif");
        ASSERT_TRUE(WriteStripPage(path, c.compression, c.rowsPerStrip, c.order, width, length));
        TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "rm");
        ASSERT_NE(tif, nullptr);
        CTiffRowReader reader(tif);
        std::vector<uint8_t> copy(width);
        int inPlace = 0, copied = 0;
        for (uint32_t y = 0; y < length; ++y) {
            const uint8_t* want = expected.data() + size_t(y) * width;
            if (uint8_t* row = reader.RowInPlace(y)) {
                ++inPlace;
                ASSERT_TRUE(std::equal(row, row + width, want)) << "row " << y << " handed where it lies";
                // The caller may change the row; the rows after it stay as the file holds them.
                std::fill(row, row + width, uint8_t(0x5A));
            } else {
                ++copied;
                ASSERT_TRUE(reader.ReadRow(y, copy.data())) << "row " << y;
                ASSERT_TRUE(std::equal(copy.begin(), copy.end(), want)) << "row " << y << " read by copy";
            }
        }
        TIFFClose(tif);
        if (c.handedInPlace) {
            EXPECT_GT(inPlace, 0);
            EXPECT_GT(copied, 0); // the rows across a piece's end
        } else {
            EXPECT_EQ(inPlace, 0);
        }
    }
}

} // namespace
