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

#include <functional>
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

// A small JPEG page as the converter writes one (colour as YCbCr sampled 2 x 2, grey as it is;
// the tables in the strip, or shared in JPEGTables), with coded data in every block.
constexpr uint32_t kSmallWidth = 320, kSmallLength = 160;

struct JpegPage {
    bool colour = true;
    std::vector<uint8_t> tables; // JPEGTables, empty when the strip holds its tables
    std::vector<uint8_t> strip;
};

// The small page's file, its tags set for JPEG in one strip.
TIFF* OpenSmallJpegPage(const QString& path, bool colour) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "wl");
    if (!tif)
        return nullptr;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSmallWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSmallLength);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, colour ? 3 : 1);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kSmallLength);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_MINISBLACK);
    return tif;
}

bool WriteSmallJpegPage(const QString& path, bool colour, bool sharedTables) {
    TIFF* tif = OpenSmallJpegPage(path, colour);
    if (!tif)
        return false;
    if (colour)
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    if (!sharedTables)
        TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, 0);
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
    bool ok = true;
    for (uint32_t y = 0; y < kSmallLength && ok; ++y) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = uint8_t((i * 7 + y * 3) ^ (i * y % 61));
        ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
    }
    ok = ok && TIFFWriteDirectory(tif) == 1;
    TIFFClose(tif);
    return ok;
}

bool ReadJpegPage(const QString& path, JpegPage* page) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return false;
    uint16_t samples = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    page->colour = samples == 3;
    uint32_t tablesSize = 0;
    void* tables = nullptr;
    page->tables.clear();
    if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &tablesSize, &tables) && tablesSize > 0)
        page->tables.assign(static_cast<uint8_t*>(tables), static_cast<uint8_t*>(tables) + tablesSize);
    page->strip.resize(size_t(TIFFGetStrileByteCount(tif, 0)));
    const bool ok = TIFFReadRawStrip(tif, 0, page->strip.data(), tmsize_t(page->strip.size())) ==
                    tmsize_t(page->strip.size());
    TIFFClose(tif);
    return ok;
}

// The page again with its strip and tables as they are given.
bool WriteJpegPage(const QString& path, const JpegPage& page) {
    TIFF* tif = OpenSmallJpegPage(path, page.colour);
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, 0);
    if (!page.tables.empty())
        TIFFSetField(tif, TIFFTAG_JPEGTABLES, uint32_t(page.tables.size()), page.tables.data());
    bool ok = TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(page.strip.data()),
                                tmsize_t(page.strip.size())) == tmsize_t(page.strip.size());
    ok = TIFFWriteDirectory(tif) == 1 && ok;
    TIFFClose(tif);
    return ok;
}

// Where the first segment with the marker begins (its 0xFF), or 0 when the stream has none before
// its scan's data.
size_t SegmentAt(const std::vector<uint8_t>& s, uint8_t marker) {
    for (size_t i = 2; i + 4 <= s.size() && s[i] == 0xFF;) {
        if (s[i + 1] == marker)
            return i;
        if (s[i + 1] == 0xDA)
            return 0;
        i += 2 + (size_t(s[i + 2]) << 8 | s[i + 3]);
    }
    return 0;
}

// Where the scan's coded data begins.
size_t CodedDataAt(const std::vector<uint8_t>& s) {
    const size_t sos = SegmentAt(s, 0xDA);
    return sos ? sos + 2 + (size_t(s[sos + 2]) << 8 | s[sos + 3]) : 0;
}

// Gives the first DC table one more code, 16 bits long, for category 16: one that no block uses,
// and that a decoder has no way of reading.
bool AddDcCategory16(std::vector<uint8_t>& s) {
    const size_t dht = SegmentAt(s, 0xC4);
    if (!dht || (s[dht + 4] >> 4) != 0)
        return false;
    s[dht + 4 + 16] += 1; // the count of 16-bit codes
    int total = 0;
    for (int k = 1; k <= 16; ++k)
        total += s[dht + 4 + k];
    s.insert(s.begin() + long(dht + 4 + 17 + size_t(total) - 1), uint8_t(16));
    const size_t length = (size_t(s[dht + 2]) << 8 | s[dht + 3]) + 1;
    s[dht + 2] = uint8_t(length >> 8);
    s[dht + 3] = uint8_t(length);
    return true;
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

// A small JPEG page, sound and damaged in the ways the check is meant to find, read back as the
// converter's pages are, for colour and grey pages with their tables in the strip or shared: a page
// is taken exactly when libjpeg reads it through without a word, whichever way the check goes
// through its strip (some streams libjpeg reads are left to it: bytes left over before the end
// marker, an Adobe segment; a grey page has no colour transform to get wrong).
TEST_F(StoredPage, JpegPageIsTakenOnlyWhenItDecodesWhole) {
    using Damage = std::function<bool(JpegPage&)>;
    const auto overwriteCodedMiddle = [](QByteArray bytes) {
        return [bytes](JpegPage& p) {
            const size_t data = CodedDataAt(p.strip);
            if (!data)
                return false;
            const size_t at = data + (p.strip.size() - 2 - data) / 2;
            std::copy(bytes.begin(), bytes.end(), p.strip.begin() + long(at));
            return true;
        };
    };
    const auto changeFrame = [](size_t field, int by) {
        return [field, by](JpegPage& p) {
            const size_t sof = SegmentAt(p.strip, 0xC0);
            if (!sof)
                return false;
            const int value = (p.strip[sof + field] << 8 | p.strip[sof + field + 1]) + by;
            p.strip[sof + field] = uint8_t(value >> 8);
            p.strip[sof + field + 1] = uint8_t(value);
            return true;
        };
    };
    const auto insertAdobe = [](uint8_t transform) {
        return [transform](JpegPage& p) {
            const uint8_t app14[] = {0xFF, 0xEE, 0,   14, 'A', 'd', 'o', 'b',
                                     'e',  0,    100, 0,  0,   0,   0,   transform};
            p.strip.insert(p.strip.begin() + 2, std::begin(app14), std::end(app14));
            return true;
        };
    };
    const struct {
        const char* name;
        Damage damage;
        bool colourReadsBack, greyReadsBack;
    } damages[] = {
        {"as written", [](JpegPage&) { return true; }, true, true},
        {"cut short",
         [](JpegPage& p) {
             p.strip.resize(p.strip.size() * 3 / 5);
             return true;
         },
         false, false},
        {"one byte short of its end marker",
         [](JpegPage& p) {
             p.strip.erase(p.strip.end() - 2);
             return true;
         },
         false, false},
        {"an end marker amid the coded data", overwriteCodedMiddle(QByteArray("\xFF\xD9", 2)), false, false},
        // (64 bits of ones: no code is all ones)
        {"codes no table has", overwriteCodedMiddle(QByteArray("\xFF\x00", 2).repeated(8)), false, false},
        {"a restart marker amid the coded data", overwriteCodedMiddle(QByteArray("\xFF\xD3", 2)), false,
         false},
        {"a frame a row shorter than the page", changeFrame(5, -1), false, false},
        {"a frame a block wider than the page", changeFrame(7, 8), false, false},
        {"bytes left over before the end marker",
         [](JpegPage& p) {
             p.strip.insert(p.strip.end() - 2, {0x12, 0x34, 0x56, 0x78});
             return true;
         },
         true, true},
        {"an Adobe segment of an unknown colour transform", insertAdobe(7), false, true},
        {"an Adobe segment as the page's own", insertAdobe(1), true, true},
        {"a DC table with a category no decoder takes",
         [](JpegPage& p) { return p.tables.empty() ? AddDcCategory16(p.strip) : AddDcCategory16(p.tables); },
         false, false},
        // (beside a strip with tables of its own: a stub of a tables stream)
        {"shared tables cut short",
         [](JpegPage& p) {
             p.tables.resize(3);
             p.tables[0] = 0xFF;
             p.tables[1] = 0xD8;
             p.tables[2] = 0xFF;
             return true;
         },
         false, false},
    };
    const struct {
        const char* name;
        bool colour, sharedTables;
    } pages[] = {{"colour, tables in the strip", true, false},
                 {"grey, tables in the strip", false, false},
                 {"colour, shared tables", true, true}};
    for (const auto& kind : pages) {
        SCOPED_TRACE(kind.name);
        const QString written = Path(QStringLiteral("written.tif"));
        ASSERT_TRUE(WriteSmallJpegPage(written, kind.colour, kind.sharedTables));
        JpegPage sound;
        ASSERT_TRUE(ReadJpegPage(written, &sound));
        ASSERT_EQ(sound.tables.empty(), !kind.sharedTables);
        for (const auto& d : damages) {
            SCOPED_TRACE(d.name);
            JpegPage page = sound;
            ASSERT_TRUE(d.damage(page));
            const QString path = Path(QStringLiteral("page.tif"));
            ASSERT_TRUE(WriteJpegPage(path, page));
            JpegPage stored;
            ASSERT_TRUE(ReadJpegPage(path, &stored));
            ASSERT_EQ(stored.strip, page.strip);
            ASSERT_EQ(stored.tables, page.tables);
            EXPECT_EQ(CTIFFUty::PageReadsBack(path, int(kSmallWidth), int(kSmallLength)),
                      kind.colour ? d.colourReadsBack : d.greyReadsBack);
        }
    }
}
