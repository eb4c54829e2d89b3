// Files opened read-only through tiffsupport read through a window of the file: every page reads
// the same as through libtiff's own reading, a file cut short under an open handle fails as it
// does there, and no descriptor is left open.

#include "imaging/BufferedTiffInput.h"
#include "imaging/TiffSupport.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

namespace {

struct PageLayout {
    uint32_t width = 0, height = 0;
    uint16_t bitsPerSample = 8, samples = 1, photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_NONE;
    uint32_t rowsPerStrip = 0; // 0: the page in one strip
    std::string description;   // stored outside the directory entries when longer than 4 bytes
};

// A fixed pattern of each page's bytes, different from page to page.
std::vector<uint8_t> PagePixels(const PageLayout& p, int seed) {
    const size_t rowBytes = (size_t(p.width) * p.bitsPerSample * p.samples + 7) / 8;
    std::vector<uint8_t> pixels(rowBytes * p.height);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const size_t x = i % rowBytes, y = i / rowBytes;
        // Bilevel pages get strokes a fax coder compresses; the rest vary byte by byte.
        pixels[i] = p.bitsPerSample == 1 ? uint8_t((x + y + seed) % 5 == 0 ? 0xF0 : 0x00)
                                         : uint8_t(x * 7 + y * 13 + seed * 29);
    }
    return pixels;
}

// Writes the pages with libtiff in `mode` ("wl", "wb", "w8l", "w8b").
bool WritePages(const QString& path, const char* mode, const std::vector<PageLayout>& pages) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), mode);
    if (!tif)
        return false;
    bool ok = true;
    for (size_t k = 0; k < pages.size() && ok; ++k) {
        const PageLayout& p = pages[k];
        const uint32_t rows = p.rowsPerStrip ? p.rowsPerStrip : p.height;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bitsPerSample);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 200.0f + float(k));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f - float(k));
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        if (!p.description.empty())
            TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, p.description.c_str());
        const std::vector<uint8_t> pixels = PagePixels(p, int(k));
        const size_t rowBytes = pixels.size() / p.height;
        for (uint32_t y = 0, s = 0; y < p.height && ok; y += rows, ++s) {
            const size_t n = rowBytes * std::min(rows, p.height - y);
            ok = TIFFWriteEncodedStrip(tif, s, const_cast<uint8_t*>(pixels.data() + rowBytes * y),
                                       tmsize_t(n)) >= 0;
        }
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

// What a page reads as: its tags, where its strips lie and its decoded strips.
struct PageFacts {
    uint32_t width = 0, length = 0, rowsPerStrip = 0;
    uint16_t bitsPerSample = 0, samples = 0, compression = 0, photometric = 0, unit = 0;
    float xres = 0, yres = 0;
    std::string description;
    std::vector<uint64_t> offsets, counts;
    std::vector<int> stripRead;  // per strip: 1 decoded, 0 failed
    std::vector<uint8_t> pixels; // the strips that decoded, one after the other
    bool operator==(const PageFacts&) const = default;
};

void PrintTo(const PageFacts& f, std::ostream* os) {
    *os << f.width << "x" << f.length << ", " << f.bitsPerSample << " bits x " << f.samples << ", coding "
        << f.compression << ", \"" << f.description << "\", " << f.stripRead.size() << " strips, "
        << std::count(f.stripRead.begin(), f.stripRead.end(), 1) << " read, " << f.pixels.size() << " bytes";
}

PageFacts Facts(TIFF* tif) {
    PageFacts f;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f.length);
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &f.rowsPerStrip);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &f.bitsPerSample);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &f.samples);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &f.compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &f.photometric);
    TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &f.unit);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &f.xres);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &f.yres);
    const char* text = nullptr;
    if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) && text)
        f.description = text;
    const uint32_t strips = TIFFNumberOfStrips(tif);
    std::vector<uint8_t> strip(size_t(TIFFStripSize(tif)));
    for (uint32_t s = 0; s < strips; ++s) {
        f.offsets.push_back(TIFFGetStrileOffset(tif, s));
        f.counts.push_back(TIFFGetStrileByteCount(tif, s));
        const tmsize_t n = TIFFReadEncodedStrip(tif, s, strip.data(), tmsize_t(strip.size()));
        f.stripRead.push_back(n >= 0 ? 1 : 0);
        if (n > 0)
            f.pixels.insert(f.pixels.end(), strip.begin(), strip.begin() + n);
    }
    return f;
}

// libtiff's own reading of the file, unmapped, with its errors counted.
TIFF* OpenPlain(const QString& path, tiffsupport::ErrorState* errors) {
    TIFFOpenOptions* opts = tiffsupport::NewOpenOptions(errors);
    TIFF* tif = TIFFOpenExt(QFile::encodeName(path).constData(), "rm", opts);
    TIFFOpenOptionsFree(opts);
    return tif;
}

// The directory offsets of the file's directories, read by plain libtiff.
std::vector<uint64_t> DirectoryOffsets(const QString& path) {
    std::vector<uint64_t> offsets;
    tiffsupport::ErrorState errors;
    TIFF* tif = OpenPlain(path, &errors);
    if (!tif)
        return offsets;
    do
        offsets.push_back(TIFFCurrentDirOffset(tif));
    while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return offsets;
}

int OpenDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

} // namespace

// Every page of multi-page files in each byte order, classic and BigTIFF, reads the same through
// the window as through libtiff's own reads: strips larger and smaller than the window, values
// stored outside their directory, a directory whose entries run past the end of the window that
// held its entry count, pages listed in order and then visited out of order.
TEST(TiffSupportBufferedRead, EveryPageReadsAsThroughLibtiffOwnReads) {
    const QString dir = testenv::NewFolder();
    const uint32_t big = uint32_t(CBufferedTiffInput::kWindow) + 4096; // bytes of a strip past the window
    struct Variant {
        const char* name;
        const char* mode;
        uint64_t countBytes, entryBytes; // the directory's entry count and one entry
    };
    const Variant variants[] = {
        {"classic, little-endian", "wl", 2, 12},
        {"classic, big-endian", "wb", 2, 12},
        {"BigTIFF, little-endian", "w8l", 8, 20},
        {"BigTIFF, big-endian", "w8b", 8, 20},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        std::vector<PageLayout> pages = {
            // Two strips larger than the window (libtiff reads a page stored uncompressed in one
            // strip in pieces of its own, so these pages have two).
            {big / 300, 600, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 300, "a page in large strips"},
            // Strips of 512 bytes, LZW-coded, their offsets and counts stored outside the entries.
            {256, 64, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 2, ""},
            // A Group 4 page.
            {1200, 1600, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 0, "fax"},
            // 16-bit samples, swapped to the reader's byte order.
            {100, 50, 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 10, ""},
            // Its strip is larger than the window, so its directory is read into a window of its
            // own; the next page's strip is sized below so that the next directory's entry count
            // ends inside that window and its entries past it.
            {big / 250, 500, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 250,
             "before the straddling directory"},
            {1000, 1, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 0, "the straddling directory"},
            {200, 150, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 16, ""},
            // One row a little smaller than the window, not starting on a window boundary.
            {uint32_t(CBufferedTiffInput::kWindow) - 2, 1, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 0,
             ""},
        };
        const QString path = dir + QStringLiteral("/pages-%1.tif").arg(QString::fromLatin1(v.mode));
        ASSERT_TRUE(WritePages(path, v.mode, pages));
        std::vector<uint64_t> at = DirectoryOffsets(path);
        ASSERT_EQ(at.size(), pages.size());
        const uint64_t windowEnd =
            (at[4] & ~(CBufferedTiffInput::kWindowAlign - 1)) + CBufferedTiffInput::kWindow;
        // Page 5's one-row strip grows by as many bytes as its directory has to move for the
        // entry count to end two bytes before the end of page 4's window.
        pages[5].width += uint32_t(windowEnd - v.countBytes - 2 - at[5]);
        ASSERT_TRUE(WritePages(path, v.mode, pages));
        at = DirectoryOffsets(path);
        ASSERT_EQ(at.size(), pages.size());
        ASSERT_GE(at[5], windowEnd - CBufferedTiffInput::kWindow);
        ASSERT_LE(at[5] + v.countBytes, windowEnd);
        ASSERT_GT(at[5] + v.countBytes + v.entryBytes, windowEnd);

        tiffsupport::ErrorState plainErrors, errors;
        TIFF* plain = OpenPlain(path, &plainErrors);
        TIFF* tif = tiffsupport::Open(path, "r", &errors);
        ASSERT_TRUE(plain && tif);
        ASSERT_TRUE(TIFFSetDirectory(plain, 7));
        ASSERT_GT(TIFFGetStrileOffset(plain, 0) % CBufferedTiffInput::kWindowAlign, 2u);
        EXPECT_NE(TIFFGetReadProc(tif), TIFFGetReadProc(plain))
            << "the handle does not read through a window";
        // The descriptor callers pread from is the file's.
        struct stat byName {
        }, byHandle{};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &byName), 0);
        ASSERT_EQ(::fstat(TIFFFileno(tif), &byHandle), 0);
        EXPECT_EQ(byHandle.st_ino, byName.st_ino);

        // Listed as the conversions list them: one directory after the other, no strip read.
        const std::vector<tdir_t> listed = tiffsupport::PageDirectories(tif);
        EXPECT_EQ(listed.size(), pages.size());
        std::vector<PageFacts> expected;
        for (tdir_t d = 0; d < tdir_t(pages.size()); ++d) {
            ASSERT_TRUE(TIFFSetDirectory(plain, d));
            expected.push_back(Facts(plain));
            const std::vector<uint8_t> written = PagePixels(pages[d], int(d));
            EXPECT_EQ(expected.back().pixels, written) << "page " << d;
        }
        for (const tdir_t d : {6, 0, 7, 5, 2, 4, 1, 3, 5, 6}) {
            ASSERT_TRUE(TIFFSetDirectory(tif, d)) << "page " << d;
            EXPECT_EQ(Facts(tif), expected[d]) << "page " << d;
        }
        EXPECT_EQ(errors.errors, 0) << errors.last;
        TIFFClose(tif);
        TIFFClose(plain);
    }
}

// A file cut short under an open handle: what lies past the new end is not served from what the
// handle read before, and the page fails as it does through libtiff's own reads, with an error.
TEST(TiffSupportBufferedRead, FileCutShortUnderTheHandleFailsAsLibtiffDoes) {
    const QString dir = testenv::NewFolder();
    const uint32_t big = uint32_t(CBufferedTiffInput::kWindow) * 2;
    const std::vector<PageLayout> pages = {
        {64, 64, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 0, "first"},
        {big / 400, 400, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 300, "second"},
        {big / 400, 400, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 300, "third"},
        {256, 256, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 16, "fourth"},
    };
    struct Case {
        const char* name;
        tdir_t page;
        bool directoryReadFirst; // the page's directory is read before the file is cut
        int cutAt;               // 0: in the page's first strip, 1: in its directory's entries
    };
    const Case cases[] = {
        {"the directory of a later page cut off", 2, false, 0},
        {"a directory cut inside its entries", 2, false, 1},
        {"a strip larger than the window cut after its directory was read", 2, true, 0},
        {"strips smaller than the window cut after their directory was read", 3, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + QStringLiteral("/cut.tif");
        ASSERT_TRUE(WritePages(path, "wl", pages));
        const std::vector<uint64_t> at = DirectoryOffsets(path);
        ASSERT_EQ(at.size(), pages.size());
        uint64_t firstStrip = 0;
        {
            tiffsupport::ErrorState errors;
            TIFF* tif = OpenPlain(path, &errors);
            ASSERT_TRUE(tif && TIFFSetDirectory(tif, c.page));
            firstStrip = TIFFGetStrileOffset(tif, 0);
            TIFFClose(tif);
        }
        const uint64_t cut = c.cutAt == 0 ? firstStrip + 100 : at[c.page] + 6;

        tiffsupport::ErrorState plainErrors, errors;
        TIFF* plain = OpenPlain(path, &plainErrors);
        TIFF* tif = tiffsupport::Open(path, "r", &errors);
        ASSERT_TRUE(plain && tif);
        // Every page read once, then back to the first: what the handle read of the later page
        // is no longer where it reads now.
        for (TIFF* h : {plain, tif}) {
            EXPECT_EQ(TIFFNumberOfDirectories(h), pages.size());
            for (tdir_t d = 0; d < tdir_t(pages.size()); ++d) {
                ASSERT_TRUE(TIFFSetDirectory(h, d));
                ASSERT_TRUE(std::ranges::all_of(Facts(h).stripRead, [](int r) { return r == 1; }));
            }
            ASSERT_TRUE(TIFFSetDirectory(h, c.directoryReadFirst ? c.page : 0));
        }
        ASSERT_EQ(plainErrors.errors + errors.errors, 0);

        ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), off_t(cut)), 0);
        const bool plainSet = c.directoryReadFirst || TIFFSetDirectory(plain, c.page);
        const bool set = c.directoryReadFirst || TIFFSetDirectory(tif, c.page);
        EXPECT_EQ(set, plainSet);
        if (set && plainSet) {
            const PageFacts plainFacts = Facts(plain);
            const PageFacts facts = Facts(tif);
            EXPECT_EQ(facts, plainFacts);
            EXPECT_TRUE(std::ranges::any_of(facts.stripRead, [](int r) { return r == 0; }))
                << "the cut page read whole";
        }
        EXPECT_GT(plainErrors.errors, 0);
        EXPECT_GT(errors.errors, 0);
        TIFFClose(tif);
        TIFFClose(plain);
    }
}

// Opening and closing leaves the process's descriptors as they were, whether the open succeeds or
// the file is refused: not a TIFF file, empty, or its first directory past its end.
TEST(TiffSupportBufferedRead, OpenAndCloseLeaveNoDescriptorOpen) {
    const QString dir = testenv::NewFolder();
    const QString good = dir + QStringLiteral("/good.tif");
    ASSERT_TRUE(WritePages(good, "wl", {{32, 32, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 0, ""}}));
    const QByteArray header("II*\0\xF0\xFF\0\0", 8); // the first directory far past the end
    struct Case {
        const char* name;
        QByteArray bytes;
        bool opens;
    };
    const Case cases[] = {
        {"a TIFF file", testenv::ReadFileBytes(good), true},
        {"a text file", QByteArray("not an image at all\n"), false},
        {"an empty file", QByteArray(), false},
        {"a header whose first directory lies past the end", header, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + QStringLiteral("/file.tif");
        ASSERT_TRUE(testenv::WriteFileBytes(path, c.bytes));
        const int before = OpenDescriptors();
        tiffsupport::ErrorState errors;
        TIFF* tif = tiffsupport::Open(path, "r", &errors);
        EXPECT_EQ(tif != nullptr, c.opens);
        if (tif) {
            EXPECT_EQ(OpenDescriptors(), before + 1);
            TIFFClose(tif);
        }
        EXPECT_EQ(OpenDescriptors(), before);
    }
}
