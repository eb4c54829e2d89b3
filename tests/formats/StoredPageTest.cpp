// A converted page is checked by reading it back (CTIFFUty::PageReadsBack) in bounded memory: an
// A0 colour page at 600 dpi in one strip decodes to 1.6 GB of pixels, and the check must take no
// more than one row of them, within the page allocation limit, while still finding damage
// anywhere in the strip's coded data.

#include "formats/TIFFUty.h"
#include "imaging/AllocationLimit.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <vector>

namespace {

constexpr uint32_t kA0Width = 19866;  // 841 mm at 600 dpi
constexpr uint32_t kA0Length = 28087; // 1189 mm at 600 dpi
// The memory the program means a scan to stay within.
constexpr int64_t kCheckLimit = int64_t(64) << 20;

enum class A0Kind { ColourJpeg, ColourJpegSelfContained, ColourPackBits, Group4 };

// An A0 page at 600 dpi in one strip: colour bands that change every few hundred rows and
// columns, or black lines on white for the 1-bit page.
bool WriteA0Page(const QString& path, A0Kind kind) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "wl");
    if (!tif)
        return false;
    const bool bilevel = kind == A0Kind::Group4;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kA0Width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kA0Length);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, bilevel ? 1 : 3);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kA0Length);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 600.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 600.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (bilevel) {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    } else if (kind == A0Kind::ColourPackBits) {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    } else {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 50);
        if (kind == A0Kind::ColourJpegSelfContained)
            TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, 0);
    }
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
    bool ok = true;
    for (uint32_t y = 0; y < kA0Length && ok; ++y) {
        if (bilevel) {
            std::fill(row.begin(), row.end(), uint8_t(0));
            if (y % 97 < 3)
                std::fill(row.begin() + 100, row.end() - 100, uint8_t(0xFF));
            row[(y / 8) % row.size()] = 0x18;
        } else if (kind == A0Kind::ColourPackBits && y % 256 == 0) {
            // Bands of one byte value: runs, as a scanner's flat areas give.
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = uint8_t(i / 900 * 37 + y / 256);
        } else if (kind != A0Kind::ColourPackBits && y % 256 == 0) {
            for (uint32_t x = 0; x < kA0Width; ++x) {
                row[3 * x] = uint8_t(x / 300 * 37 + y / 256);
                row[3 * x + 1] = uint8_t(y / 300 * 23);
                row[3 * x + 2] = uint8_t((x / 500 + y / 500) * 41);
            }
        }
        ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
    }
    ok = ok && TIFFWriteDirectory(tif) == 1;
    TIFFClose(tif);
    return ok;
}

// Where the page's one strip lies in the file.
bool StripPlace(const QString& path, uint64_t* offset, uint64_t* count) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return false;
    *offset = TIFFGetStrileOffset(tif, 0);
    *count = TIFFGetStrileByteCount(tif, 0);
    TIFFClose(tif);
    return *count > 0;
}

// Overwrites bytes in the middle of the strip's coded data: an end marker in the middle of a
// JPEG strip, pseudo-random codes in a Group 4 strip, headers that give no bytes in a PackBits
// strip (its rows from there on are short).
bool DamageStripMiddle(const QString& path, A0Kind kind) {
    uint64_t offset = 0, count = 0;
    if (!StripPlace(path, &offset, &count))
        return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite) || !f.seek(qint64(offset + count / 2)))
        return false;
    QByteArray bytes;
    if (kind == A0Kind::ColourPackBits) {
        // Headers that give no bytes (128) from the middle of the strip to its end.
        bytes = QByteArray(qsizetype(count - count / 2), char(0x80));
    } else if (kind == A0Kind::Group4) {
        uint32_t state = 12345;
        for (int i = 0; i < 4096; ++i) {
            state = state * 1103515245u + 12345u;
            bytes.append(char(state >> 24));
        }
    } else {
        bytes = QByteArray("\xFF\xD9", 2);
    }
    return f.write(bytes) == bytes.size();
}

class StoredPage : public ::testing::Test {
protected:
    void SetUp() override { m_dir = testenv::NewFolder(QStringLiteral("storedpage")); }
    void TearDown() override { SetPageAllocationLimit(0); }
    QString Path(const QString& name) const { return QDir(m_dir).filePath(name); }
    QString m_dir;
};

} // namespace

// The converter's A0 colour page (JPEG, the tables shared or in the strip; PackBits) and 1-bit
// page (Group 4) read back within 64 MiB (the PackBits page within a quarter of that, less than
// its one strip), where decoding the strip at once takes 1.6 GB for the colour page; damage in
// the middle of the strip, between the first and the last row, is found all the same.
TEST_F(StoredPage, A0PageInOneStripIsCheckedWithinTheAllocationLimit) {
    const struct {
        A0Kind kind;
        const char* name;
        int64_t limit;
    } cases[] = {{A0Kind::ColourJpeg, "colour-shared-tables", kCheckLimit},
                 {A0Kind::ColourJpegSelfContained, "colour-own-tables", kCheckLimit},
                 // As the converter stores a page for "PB", its one strip larger than the limit.
                 {A0Kind::ColourPackBits, "colour-packbits", kCheckLimit / 4},
                 {A0Kind::Group4, "group4", kCheckLimit}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString page = Path(QString::fromLatin1(c.name) + ".tif");
        SetPageAllocationLimit(0);
        ASSERT_TRUE(WriteA0Page(page, c.kind));
        if (c.kind != A0Kind::Group4) {
            EXPECT_GT(int64_t(kA0Width) * kA0Length * 3, kCheckLimit * 20);
        }
        uint64_t offset = 0, stored = 0;
        ASSERT_TRUE(StripPlace(page, &offset, &stored));
        if (c.kind == A0Kind::ColourPackBits) {
            // The strip alone is larger than the limit.
            EXPECT_GT(int64_t(stored), c.limit);
        }
        SetPageAllocationLimit(c.limit);
        EXPECT_TRUE(CTIFFUty::PageReadsBack(page, int(kA0Width), int(kA0Length)));
        EXPECT_TRUE(CTIFFUty::PageReadsBack(page, 0, 0));
        // Another page size than the page's is no read-back of it.
        EXPECT_FALSE(CTIFFUty::PageReadsBack(page, int(kA0Width), int(kA0Length) - 1));
        ASSERT_TRUE(DamageStripMiddle(page, c.kind));
        EXPECT_FALSE(CTIFFUty::PageReadsBack(page, int(kA0Width), int(kA0Length)));
    }
}

// A page whose one row does not fit the limit is not taken as read back: the check never holds
// more than the limit allows, whatever the page.
TEST_F(StoredPage, RowLargerThanTheLimitIsNotReadBack) {
    const QString page = Path(QStringLiteral("wide.tif"));
    TIFF* tif = TIFFOpen(QFile::encodeName(page).constData(), "wl");
    ASSERT_TRUE(tif);
    const uint32_t width = 4000, length = 16;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, length);
    std::vector<uint8_t> row(width * 3, 0x80);
    for (uint32_t y = 0; y < length; ++y)
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    TIFFClose(tif);
    SetPageAllocationLimit(int64_t(width) * 3 * length);
    EXPECT_TRUE(CTIFFUty::PageReadsBack(page, int(width), int(length)));
    SetPageAllocationLimit(int64_t(width) * 3 - 1);
    EXPECT_FALSE(CTIFFUty::PageReadsBack(page, int(width), int(length)));
}
