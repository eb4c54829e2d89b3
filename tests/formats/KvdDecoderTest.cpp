// CKVDDecoder against our KVD library: loading, version flags, TIFF/JPEG -> KVD -> TIFF round
// trips, appended and red-black pages, and every error path with its message.

#include "formats/CKVDDecoder.h"
#include "formats/JTConv.h"
#include "formats/KvdResult.h"
#include "formats/TIFF2JPEG.h"
#include "platform/MessageBox.h"
#include "platform/SettingsStore.h"
#include "platform/StringTable.h"
#include "support/FixtureImages.h"
#include "support/KvdLayout.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/file.h>
#include <thread>
#include <tiffio.h>
#include <unistd.h>

using fixtures::Kind;
using KVDCONVERTER::CKVDDecoder;

namespace {

QString TestLibraryFolder() {
    return testenv::BuildDir() + "/kvdapi-test";
}

// Points the machine setting "installpath" at a folder holding libkvdapi.so.
void UseLibrary(const QString& folder) {
    CSettingsStore(CSettingsStore::Machine).PutString(QString(), "installpath", folder);
}

class KvdTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseLibrary(TestLibraryFolder());
        qunsetenv("KVDAPI_FAIL");
        qunsetenv("KVDAPI_VERSION");
        KVDCONVERTER::KvdSettings s;
        s.kd6Compatible = 0;
        s.kvdNewApi = 1;
        KVDCONVERTER::SetKvdSettings(s);
        CKVDDecoder::SetFreeSpaceProbe({});
        dir = testenv::NewFolder("kvd");
    }
    void TearDown() override {
        qunsetenv("KVDAPI_FAIL");
        CKVDDecoder::SetFreeSpaceProbe({});
    }
    QString dir;
};

// The decoded pixels of a JPEG page as the decoding path makes them.
fixtures::ReadPage DecodedJpeg(const QString& tiff, const QString& folder) {
    fixtures::ReadPage got;
    const QString jpeg = folder + "/expect.jpg";
    const QString back = folder + "/expect.tif";
    CTIFF2JPEG(60).Convert(nullptr, tiff, jpeg);
    CJTConv().JpegToTIFF(nullptr, jpeg, back, 1, nullptr);
    fixtures::ReadTiffPage(back, 0, got);
    return got;
}

// Pixels of a red-black page as palette indexes 0 white, 1 red, 2 black.
std::vector<uint8_t> RedBlackIndexes(const fixtures::ReadPage& p) {
    std::vector<uint8_t> out;
    for (uint8_t v : p.pixels) {
        const bool red = p.red[v] > 60000 && p.green[v] < 1000;
        const bool white = p.red[v] > 60000 && p.green[v] > 60000;
        out.push_back(white ? 0 : red ? 1 : 2);
    }
    return out;
}

bool SameBilevel(const fixtures::ReadPage& got, const fixtures::Page& expected) {
    if (got.width != expected.width || got.height != expected.height || got.bitsPerSample != 1)
        return false;
    return got.pixels == expected.pixels || [&] {
        fixtures::Page masked = expected;
        const int pad = (8 - expected.width % 8) % 8;
        for (int y = 0; y < expected.height && pad; ++y)
            masked.pixels[size_t(y * expected.BytesPerRow() + expected.BytesPerRow() - 1)] &=
                uint8_t(0xFF << pad);
        return got.pixels == masked.pixels;
    }();
}

int PageCount(const QString& kvd) {
    CKVDDecoder dec;
    kvdDocumentInfoRec info{};
    int prot = 0;
    return dec.GetDocumentInfo(kvd, info, prot) ? info.pageCount : -1;
}

// Files the writing of a KVD document left beside it ("<name>.<something>").
QStringList LeftBeside(const QString& kvd) {
    const QFileInfo info(kvd);
    return QDir(info.absolutePath()).entryList({info.fileName() + QStringLiteral(".*")}, QDir::Files);
}

} // namespace

TEST_F(KvdTest, LoadsFromTheInstallationFolderNeverTheCurrentDirectory) {
    // First (before any copy is loaded in this process): an installation folder without the
    // library and a current directory that holds one.
    const QString empty = testenv::NewFolder("empty");
    const QString cwd = testenv::NewFolder("cwd");
    ASSERT_TRUE(QFile::copy(TestLibraryFolder() + "/libkvdapi.so", cwd + "/libkvdapi.so"));
    UseLibrary(empty);
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(cwd));
    {
        CKVDDecoder dec;
        EXPECT_FALSE(dec.IsLoaded());
        EXPECT_EQ(dec.m_apiVersion7, 0);
        QString src = dir + "/a.tif";
        ASSERT_TRUE(fixtures::WriteTiff(src, {fixtures::MakePage(Kind::Bilevel, 640, 480)}));
        EXPECT_NE(dec.CreateFromImage(src, dir + "/a.kvd"), 0);
        EXPECT_NE(dec.DecodeToTIFF(dir + "/a.kvd", dir + "/a2.tif"), 0);
        EXPECT_FALSE(QFile::exists(dir + "/a.kvd"));
    }
    QDir::setCurrent(before);
    // The installed library is the production one: version 7 or later, all entry points.
    UseLibrary(testenv::InstallDir());
    {
        CKVDDecoder installed;
        EXPECT_TRUE(installed.IsLoaded());
        EXPECT_TRUE(installed.LibraryFile().startsWith(testenv::InstallDir()));
        EXPECT_EQ(installed.m_apiVersion7, 1);
        EXPECT_TRUE(installed.QualifiesForNewApi());
    }
}

TEST_F(KvdTest, VersionFlags) {
    struct Case {
        const char* version;
        int kd6;
        int newFormat, v7, v70;
        bool newApi;
    };
    const std::vector<Case> cases = {
        {"7.0", 0, 1, 1, 1, false},
        {"7.2.2", 0, 1, 1, 0, true},
        {"7.2.1", 0, 1, 1, 0, false},
        {"7.3", 1, 0, 1, 0, true},
        {"6.5", 0, 0, 0, 0, false},
        {"7", 0, 0, 0, 0, false},
        {"8.1.0", 0, 1, 1, 0, true},
        // Empty pieces count, as the settings loader counts them: "7." is 7.0, "7..3" is 7.0.3.
        {"7.", 0, 1, 1, 1, false},
        {"7..3", 0, 1, 1, 1, false},
    };
    for (const auto& c : cases) {
        qputenv("KVDAPI_VERSION", c.version);
        KVDCONVERTER::KvdSettings s;
        s.kd6Compatible = c.kd6;
        KVDCONVERTER::SetKvdSettings(s);
        CKVDDecoder dec;
        EXPECT_EQ(dec.m_newFormat, c.newFormat) << c.version;
        EXPECT_EQ(dec.m_apiVersion7, c.v7) << c.version;
        EXPECT_EQ(dec.m_apiVersion70, c.v70) << c.version;
        EXPECT_EQ(dec.QualifiesForNewApi(), c.newApi) << c.version;
    }
}

TEST_F(KvdTest, OnePageBilevelSourceIsKeptAndComesBackByteForByte) {
    // A 1-bit A4 page at 400 dpi, Group 4 as the library stores it.
    QString src = dir + "/a4.tif";
    const auto page = fixtures::MakePage(Kind::Bilevel, 3307, 4677, COMPRESSION_CCITTFAX4, 0, 400);
    ASSERT_TRUE(fixtures::WriteTiff(src, {page}));
    const QString kvd = dir + "/a4.kvd";
    std::vector<std::tuple<int, int, int>> calls;
    {
        CKVDDecoder dec;
        ASSERT_EQ(dec.CreateFromImage(src, kvd, [&](int a, int b, int c) { calls.emplace_back(a, b, c); }),
                  0);
    }
    EXPECT_TRUE(QFile::exists(src));
    EXPECT_EQ(std::get<0>(calls.front()), 0);
    EXPECT_EQ(std::get<0>(calls.back()), 2);
    CKVDDecoder dec;
    kvdPageInfoRec info{};
    ASSERT_EQ(dec.GetPageInfo(kvd, info, 1), 1);
    EXPECT_NEAR(info.widthHmm, 21000, 2);
    EXPECT_NEAR(info.heightHmm, 29700, 2);
    EXPECT_EQ(info.scale, 100000);
    const QString out = dir + "/a4.out.tif";
    ASSERT_EQ(dec.DecodeToTIFF(kvd, out), 0);
    EXPECT_EQ(testenv::ReadFileBytes(out), testenv::ReadFileBytes(src));
}

TEST_F(KvdTest, EveryPageKindRoundTrips) {
    // Grey and colour TIFF pages saved uncompressed, so the decoded pages can be compared exactly.
    CSettingsStore(CSettingsStore::User).PutInt("Settings", "TIFF_COMPRESSIONTYPE_GRAY", 0);
    // A multi-page TIFF of every page kind into a new document, then a JPEG file appended.
    const auto bw = fixtures::MakePage(Kind::Bilevel, 1000, 1400, COMPRESSION_NONE, 1);
    const auto grey = fixtures::MakePage(Kind::Grey, 800, 600, COMPRESSION_NONE, 2);
    const auto rgb = fixtures::MakePage(Kind::Rgb, 700, 900, COMPRESSION_LZW, 3);
    const auto rb = fixtures::MakePage(Kind::RedBlackPalette, 900, 700, COMPRESSION_PACKBITS, 4);
    QString src = dir + "/mixed.tif";
    ASSERT_TRUE(fixtures::WriteTiff(src, {bw, grey, rgb, rb}));
    const QString kvd = dir + "/mixed.kvd";
    {
        CKVDDecoder dec;
        ASSERT_EQ(dec.CreateFromImage(src, kvd), 0);
    }
    EXPECT_EQ(PageCount(kvd), 4);
    QString jpg = dir + "/photo.jpg";
    const auto photo = fixtures::MakePage(Kind::Rgb, 640, 480, COMPRESSION_NONE, 5);
    ASSERT_TRUE(fixtures::WriteJpeg(jpg, photo));
    {
        CKVDDecoder dec;
        QString source = jpg;
        ASSERT_EQ(dec.CreateFromImage(source, kvd), 0);
        EXPECT_EQ(source, jpg + ".tif");
        EXPECT_FALSE(QFile::exists(jpg + ".tif"));
    }
    ASSERT_EQ(PageCount(kvd), 5);

    const QString out = dir + "/mixed.out.tif";
    CKVDDecoder dec;
    std::vector<std::tuple<int, int, int>> calls;
    ASSERT_EQ(dec.DecodeToTIFF(kvd, out, [&](int a, int b, int c) { calls.emplace_back(a, b, c); }), 0);
    // (0, 0, n), (1, p, n) for each page, (1, i, c) for each page file, then (2, 0, 0).
    std::vector<std::tuple<int, int, int>> expected = {{0, 0, 5}};
    for (int pg = 1; pg <= 5; ++pg)
        expected.emplace_back(1, pg, 5);
    for (int i = 0; i < 5; ++i)
        expected.emplace_back(1, i, 5);
    expected.emplace_back(2, 0, 0);
    EXPECT_EQ(calls, expected);
    ASSERT_EQ(fixtures::TiffPageCount(out), 5);
    fixtures::ReadPage p;
    ASSERT_TRUE(fixtures::ReadTiffPage(out, 0, p));
    EXPECT_TRUE(SameBilevel(p, bw));
    // Grey and colour pages go through JPEG: they equal the JPEG the page was stored as.
    const QString g1 = dir + "/g1.tif";
    ASSERT_TRUE(fixtures::WriteTiff(g1, {grey}));
    ASSERT_TRUE(fixtures::ReadTiffPage(out, 1, p));
    EXPECT_EQ(p.pixels, DecodedJpeg(g1, testenv::NewFolder("e")).pixels);
    const QString c1 = dir + "/c1.tif";
    ASSERT_TRUE(fixtures::WriteTiff(c1, {rgb}));
    ASSERT_TRUE(fixtures::ReadTiffPage(out, 2, p));
    EXPECT_EQ(p.samplesPerPixel, 3);
    EXPECT_EQ(p.pixels, DecodedJpeg(c1, testenv::NewFolder("e")).pixels);
    // The red-black page comes back as the same white/red/black page.
    ASSERT_TRUE(fixtures::ReadTiffPage(out, 3, p));
    ASSERT_EQ(p.photometric, PHOTOMETRIC_PALETTE);
    EXPECT_EQ(RedBlackIndexes(p), rb.pixels);
    ASSERT_TRUE(fixtures::ReadTiffPage(out, 4, p));
    EXPECT_EQ(p.width, 640);
    EXPECT_EQ(p.samplesPerPixel, 3);
}

TEST_F(KvdTest, RedBlackPagesAppendedThroughMergeOrAsBlackPlane) {
    const auto first = fixtures::MakePage(Kind::Bilevel, 800, 600, COMPRESSION_CCITTFAX4, 1);
    const auto rb = fixtures::MakePage(Kind::RedBlackPalette, 800, 600, COMPRESSION_NONE, 2);
    QString firstPath = dir + "/first.tif";
    ASSERT_TRUE(fixtures::WriteTiff(firstPath, {first}));
    QString rbPath = dir + "/rb.tif";
    ASSERT_TRUE(fixtures::WriteTiff(rbPath, {rb}));

    for (const QString& lib : {TestLibraryFolder(), testenv::BuildDir() + "/kvdapi-nomulti"}) {
        UseLibrary(lib);
        const bool multi = lib == TestLibraryFolder();
        SCOPED_TRACE(multi ? "with the multi-image entry" : "without it");
        const QString kvd = dir + (multi ? "/multi.kvd" : "/plain.kvd");
        {
            CKVDDecoder dec;
            EXPECT_EQ(dec.m_canCreateFromMultipleImages, multi ? 1 : 0);
            QString a = firstPath, b = rbPath;
            ASSERT_EQ(dec.CreateFromImage(a, kvd), 0);
            ASSERT_EQ(dec.CreateFromImage(b, kvd), 0);
        }
        EXPECT_EQ(LeftBeside(kvd), QStringList());
        ASSERT_EQ(PageCount(kvd), 2);
        const QString out = kvd + ".tif";
        CKVDDecoder dec;
        ASSERT_EQ(dec.DecodeToTIFF(kvd, out), 0);
        fixtures::ReadPage p;
        ASSERT_TRUE(fixtures::ReadTiffPage(out, 0, p));
        EXPECT_TRUE(SameBilevel(p, first));
        ASSERT_TRUE(fixtures::ReadTiffPage(out, 1, p));
        if (multi) {
            ASSERT_EQ(p.photometric, PHOTOMETRIC_PALETTE);
            EXPECT_EQ(RedBlackIndexes(p), rb.pixels);
        } else {
            // Only the black plane: black pixels stay, red ones become white.
            fixtures::Page black = fixtures::MakePage(Kind::Bilevel, 800, 600);
            std::fill(black.pixels.begin(), black.pixels.end(), 0);
            for (int y = 0; y < 600; ++y)
                for (int x = 0; x < 800; ++x)
                    if (rb.pixels[size_t(y * 800 + x)] == 2)
                        black.pixels[size_t(y * black.BytesPerRow() + x / 8)] |= uint8_t(0x80 >> (x % 8));
            EXPECT_TRUE(SameBilevel(p, black));
        }
    }
    // Without the newer interface a red-black page is not decoded.
    KVDCONVERTER::KvdSettings s;
    s.kvdNewApi = 0;
    KVDCONVERTER::SetKvdSettings(s);
    UseLibrary(TestLibraryFolder());
    CKVDDecoder dec;
    EXPECT_EQ(dec.DecodeToTIFF(dir + "/multi.kvd", dir + "/old.tif"), 33);
    EXPECT_FALSE(QFile::exists(dir + "/old.tif"));
}

// Red-black pages among other pages, more of them than one merge takes: every page keeps its
// place and its planes, into a new document and after the pages of an existing one, and nothing
// of the parts is left.
TEST_F(KvdTest, ManyRedBlackPagesAmongOtherPagesKeepTheirOrder) {
    std::vector<fixtures::Page> pages;
    for (int i = 0; i < 150; ++i) {
        // Runs of red-black pages and of 1-bit pages of different lengths, red-black first.
        const bool redBlack = i % 5 != 2 && i % 7 != 3;
        pages.push_back(redBlack ? fixtures::MakePage(Kind::RedBlackPalette, 400, 300, COMPRESSION_LZW, i)
                                 : fixtures::MakePage(Kind::Bilevel, 320, 280, COMPRESSION_CCITTFAX4, i));
    }
    QString source = dir + "/mixed.tif";
    ASSERT_TRUE(fixtures::WriteTiff(source, pages));
    const auto first = fixtures::MakePage(Kind::Bilevel, 360, 300, COMPRESSION_CCITTFAX4, 999);
    QString firstPath = dir + "/first.tif";
    ASSERT_TRUE(fixtures::WriteTiff(firstPath, {first}));

    for (const bool append : {false, true}) {
        SCOPED_TRACE(append ? "after an existing page" : "a new document");
        const QString kvd = dir + (append ? "/appended.kvd" : "/new.kvd");
        if (append) {
            CKVDDecoder dec;
            QString a = firstPath;
            ASSERT_EQ(dec.CreateFromImage(a, kvd), 0);
        }
        {
            CKVDDecoder dec;
            QString src = source;
            ASSERT_EQ(dec.CreateFromImage(src, kvd), 0);
        }
        EXPECT_EQ(LeftBeside(kvd), QStringList());
        const int offset = append ? 1 : 0;
        ASSERT_EQ(PageCount(kvd), int(pages.size()) + offset);
        const QString out = dir + "/back.tif";
        ASSERT_EQ(CKVDDecoder().DecodeToTIFF(kvd, out), 0);
        fixtures::ReadPage p;
        if (append) {
            ASSERT_TRUE(fixtures::ReadTiffPage(out, 0, p));
            EXPECT_TRUE(SameBilevel(p, first));
        }
        for (size_t i = 0; i < pages.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(fixtures::ReadTiffPage(out, int(i) + offset, p));
            if (pages[i].kind == Kind::RedBlackPalette) {
                ASSERT_EQ(p.photometric, PHOTOMETRIC_PALETTE);
                EXPECT_EQ(RedBlackIndexes(p), pages[i].pixels);
            } else {
                EXPECT_TRUE(SameBilevel(p, pages[i]));
            }
        }
    }
}

TEST_F(KvdTest, FailedRedBlackAppendLeavesTheDocumentWhole) {
    QString firstPath = dir + "/first.tif";
    ASSERT_TRUE(
        fixtures::WriteTiff(firstPath, {fixtures::MakePage(Kind::Bilevel, 800, 600, COMPRESSION_CCITTFAX4)}));
    QString rbPath = dir + "/rb.tif";
    ASSERT_TRUE(fixtures::WriteTiff(rbPath, {fixtures::MakePage(Kind::RedBlackPalette, 800, 600)}));
    const QString kvd = dir + "/doc.kvd";
    {
        CKVDDecoder dec;
        ASSERT_EQ(dec.CreateFromImage(firstPath, kvd), 0);
    }
    const QByteArray before = testenv::ReadFileBytes(kvd);
    struct Case {
        const char* library; // folder below the build tree
        const char* fail;
        int code;
    };
    // A library without the merge entry point gives the code of a missing entry point.
    const std::vector<Case> cases = {
        {"kvdapi-test", "KVD_MergeKvdFiles=0x80070027", 20},
        {"kvdapi-test", "KVD_CreateKvdFromMultipleImageFiles=0x8007000E", 17},
        {"kvdapi-nomerge", "", 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.library) + " " + c.fail);
        UseLibrary(testenv::BuildDir() + "/" + c.library);
        qputenv("KVDAPI_FAIL", c.fail);
        CKVDDecoder dec;
        QString src = rbPath;
        EXPECT_EQ(dec.CreateFromImage(src, kvd), c.code);
        EXPECT_EQ(testenv::ReadFileBytes(kvd), before);
        EXPECT_EQ(LeftBeside(kvd), QStringList());
    }
}

TEST_F(KvdTest, PalettePagesThatAreNotRedBlackKeepTheirColours) {
    // A palette page of blue and green: not split into planes, kept as a colour page.
    fixtures::Page page = fixtures::MakePage(Kind::RedBlackPalette, 600, 400);
    QString src = dir + "/bluegreen.tif";
    {
        TIFF* tif = TIFFOpen(QFile::encodeName(src).constData(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 600);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 400);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 200.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 200.0f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        std::vector<uint16_t> r(256, 0), g(256, 0), b(256, 0);
        b[0] = 65535;               // blue
        g[1] = 65535;               // green
        r[2] = g[2] = b[2] = 65535; // white
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
        for (int y = 0; y < 400; ++y)
            TIFFWriteScanline(tif, page.pixels.data() + y * 600, uint32_t(y), 0);
        TIFFClose(tif);
    }
    const QString kvd = dir + "/bg.kvd";
    CKVDDecoder dec;
    ASSERT_EQ(dec.CreateFromImage(src, kvd), 0);
    kvdPageInfoRec info{};
    ASSERT_EQ(dec.GetPageInfo(kvd, info, 1), 1);
    EXPECT_EQ(info.colorKind, KVD_COLOR_RGB);
    ASSERT_EQ(dec.DecodeToTIFF(kvd, dir + "/bg.out.tif"), 0);
    fixtures::ReadPage p;
    ASSERT_TRUE(fixtures::ReadTiffPage(dir + "/bg.out.tif", 0, p));
    ASSERT_EQ(p.samplesPerPixel, 3);
    // A pixel well inside a run of index 0 is blue.
    int blue = 0;
    for (int i = 0; i < 600 * 400; ++i)
        if (page.pixels[size_t(i)] == 0 && p.pixels[size_t(i) * 3 + 2] > 200 && p.pixels[size_t(i) * 3] < 60)
            ++blue;
    EXPECT_GT(blue, 0);
}

TEST_F(KvdTest, PagesOutsideTheSizeLimitsAreScaledToThePaper) {
    struct Case {
        int w, h, dpi;
        int newFormat; // kd6Compatible = !newFormat
        int expectResult;
        int expectScale; // 0: compute, -1: 100000
    };
    // A 10 mm strip, 600 x 100 mm with and without the new format, and a page needing < 8 %.
    const std::vector<Case> cases = {
        {79, 1654, 200, 0, 0, 0},   // 10 x 210 mm
        {4724, 787, 200, 0, 0, 0},  // 600 x 100 mm, largest side 500
        {4724, 787, 200, 1, 0, -1}, // the new format allows 2400 mm
        {8000, 8000, 10, 0, 32, 0}, // 20 m square: below 8 %
    };
    int n = 0;
    for (const auto& c : cases) {
        KVDCONVERTER::KvdSettings s;
        s.kd6Compatible = c.newFormat ? 0 : 1;
        s.kvdNewApi = 1;
        KVDCONVERTER::SetKvdSettings(s);
        QString src = dir + QString("/s%1.tif").arg(n);
        const QString kvd = dir + QString("/s%1.kvd").arg(n++);
        ASSERT_TRUE(fixtures::WriteTiff(
            src, {fixtures::MakePage(Kind::Bilevel, c.w, c.h, COMPRESSION_CCITTFAX4, 0, c.dpi)}));
        CKVDDecoder dec;
        ASSERT_EQ(dec.m_newFormat, c.newFormat);
        ASSERT_EQ(dec.CreateFromImage(src, kvd), c.expectResult) << c.w << "x" << c.h;
        if (c.expectResult != 0) {
            EXPECT_FALSE(QFile::exists(kvd));
            continue;
        }
        kvdPageInfoRec info{};
        ASSERT_EQ(dec.GetPageInfo(kvd, info, 1), 1);
        int expected = 100000;
        if (c.expectScale == 0) {
            const double pw = 297 * c.dpi / 25.4, ph = 420 * c.dpi / 25.4;
            const double sx = c.w <= c.h ? pw / c.w : ph / c.w;
            const double sy = c.w <= c.h ? ph / c.h : pw / c.h;
            expected = int(std::min(sx, sy) * 100000 + 0.5);
        }
        EXPECT_EQ(info.scale, expected) << c.w << "x" << c.h;
    }
}

// A conversion puts its pages into the document through one open handle and one save; a
// document that exists is opened again and appended to. Written in parts, the document is the one
// written in one go, byte for byte, and the pages it held stay as they were. Every page is read
// back by the library and, through the container's layout, by libtiff.
TEST_F(KvdTest, PagesAppendedInPartsGiveTheDocumentWrittenInOneGo) {
    std::vector<fixtures::Page> pages;
    for (int i = 0; i < 6; ++i)
        pages.push_back(
            fixtures::MakePage(Kind::Bilevel, 640 + 8 * i, 400, COMPRESSION_CCITTFAX4, i + 1, 300));
    struct Case {
        const char* name;
        std::vector<size_t> parts; // pages of each conversion
        bool kept = false;         // one decoder keeps the target open from part to part
        size_t sameAs = 0;         // the case whose document this one must equal byte for byte
    };
    // A one-page 1-bit source is its own page image, so documents made a page a file are compared
    // with each other.
    const Case cases[] = {
        {"one go", {6}},
        {"appended after reopening", {4, 2}},
        {"three parts", {2, 2, 2}},
        {"three parts, kept open between them", {2, 2, 2}, true},
        {"a page a file", {1, 1, 1, 1, 1, 1}, false, 4},
        {"a page a file, kept open", {1, 1, 1, 1, 1, 1}, true, 4},
    };
    std::vector<QByteArray> documents;
    for (size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(cases[c].name);
        const QString kvd = dir + QStringLiteral("/doc%1.kvd").arg(c);
        QByteArray file;
        size_t first = 0;
        std::optional<CKVDDecoder> keeper;
        if (cases[c].kept) {
            keeper.emplace();
            keeper->KeepTargetOpen();
        }
        for (const size_t count : cases[c].parts) {
            QString src = dir + QStringLiteral("/part%1.tif").arg(first);
            ASSERT_TRUE(
                fixtures::WriteTiff(src, {pages.begin() + long(first), pages.begin() + long(first + count)}));
            CKVDDecoder own;
            CKVDDecoder& dec = keeper ? *keeper : own;
            ASSERT_EQ(dec.CreateFromImage(src, kvd), 0) << dec.RefusalReason().toStdString();
            const QByteArray now = testenv::ReadFileBytes(kvd);
            if (keeper && !file.isEmpty()) {
                // Kept open: the file stays as the first part made it until the one save.
                EXPECT_EQ(now, file);
            } else {
                // Past the 32-byte header (which counts the pages) the pages it held come first,
                // unchanged.
                if (!file.isEmpty()) {
                    ASSERT_GT(now.size(), file.size());
                    EXPECT_EQ(now.mid(32, file.size() - 32), file.mid(32));
                }
                file = now;
            }
            first += count;
        }
        if (keeper) {
            // A decoder that ends without the save leaves the target as it was.
            const QString copy = dir + QStringLiteral("/unsaved%1.kvd").arg(c);
            ASSERT_EQ(keeper->SaveKeptTarget(), 0);
            file = testenv::ReadFileBytes(kvd);
            ASSERT_TRUE(testenv::WriteFileBytes(copy, file));
            {
                CKVDDecoder unsaved;
                unsaved.KeepTargetOpen();
                QString src = dir + QStringLiteral("/part0.tif");
                ASSERT_EQ(unsaved.CreateFromImage(src, copy), 0);
            }
            EXPECT_EQ(testenv::ReadFileBytes(copy), file);
        }
        documents.push_back(file);
        EXPECT_EQ(file, documents[cases[c].sameAs]);

        kvdlayout::Document doc;
        ASSERT_TRUE(kvdlayout::Parse(file, doc));
        ASSERT_EQ(doc.pages.size(), pages.size());
        const QString back = dir + "/back.tif";
        ASSERT_EQ(CKVDDecoder().DecodeToTIFF(kvd, back), 0);
        ASSERT_EQ(fixtures::TiffPageCount(back), int(pages.size()));
        for (size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(doc.pages[i].storage, 1u) << i;
            EXPECT_EQ(doc.pages[i].dpi, 300u) << i;
            const QString stored = dir + "/stored.tif";
            ASSERT_TRUE(testenv::WriteFileBytes(stored, doc.pages[i].images[0]));
            fixtures::ReadPage got;
            ASSERT_TRUE(fixtures::ReadTiffPage(stored, 0, got));
            EXPECT_TRUE(SameBilevel(got, pages[i])) << "stored page " << i;
            ASSERT_TRUE(fixtures::ReadTiffPage(back, int(i), got));
            EXPECT_TRUE(SameBilevel(got, pages[i])) << "decoded page " << i;
        }
    }
}

TEST_F(KvdTest, CreationRefusals) {
    QString src = dir + "/p.tif";
    ASSERT_TRUE(fixtures::WriteTiff(src, {fixtures::MakePage(Kind::Bilevel, 800, 600)}));
    const QString kvd = dir + "/r.kvd";
    CKVDDecoder dec;
    // Not enough room in the temporary folder for twice the source.
    const qint64 size = QFileInfo(src).size();
    CKVDDecoder::SetFreeSpaceProbe([&](const QString&) { return int64_t(2 * size - 1); });
    EXPECT_EQ(dec.CreateFromImage(src, kvd), 37);
    CKVDDecoder::SetFreeSpaceProbe({});
    // A source held open by another process.
    const int fd = ::open(QFile::encodeName(src).constData(), O_RDONLY);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(dec.CreateFromImage(src, kvd), 1);
    ::close(fd);
    // Not an image, and a page wider than 65535 pixels.
    QString junk = dir + "/junk.tif";
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a tiff");
    }
    EXPECT_EQ(dec.CreateFromImage(junk, kvd), 34);
    QString wide = dir + "/wide.tif";
    ASSERT_TRUE(
        fixtures::WriteTiff(wide, {fixtures::MakePage(Kind::Bilevel, 65536, 2, COMPRESSION_CCITTFAX4)}));
    EXPECT_EQ(dec.CreateFromImage(wide, kvd), 35);
    EXPECT_FALSE(QFile::exists(kvd));
}

TEST_F(KvdTest, AppendWaitsWhileAnotherProcessHoldsTheDocument) {
    QString src = dir + "/p.tif";
    ASSERT_TRUE(
        fixtures::WriteTiff(src, {fixtures::MakePage(Kind::Bilevel, 800, 600, COMPRESSION_CCITTFAX4)}));
    const QString kvd = dir + "/held.kvd";
    CKVDDecoder dec;
    ASSERT_EQ(dec.CreateFromImage(src, kvd), 0);
    const int fd = ::open(QFile::encodeName(kvd).constData(), O_RDONLY);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    std::thread release([fd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        ::close(fd);
    });
    QElapsedTimer t;
    t.start();
    const int r = dec.CreateFromImage(src, kvd);
    release.join();
    EXPECT_EQ(r, 0);
    EXPECT_GE(t.elapsed(), 350);
    EXPECT_EQ(PageCount(kvd), 2);
}

TEST_F(KvdTest, DecodingSpecialDocuments) {
    QString src = dir + "/p.tif";
    const auto page = fixtures::MakePage(Kind::Bilevel, 640, 480, COMPRESSION_NONE, 7, 0);
    ASSERT_TRUE(fixtures::WriteTiff(src, {page}));
    const QString kvd = dir + "/one.kvd";
    CKVDDecoder dec;
    ASSERT_EQ(dec.CreateFromImage(src, kvd), 0);
    const QByteArray doc = testenv::ReadFileBytes(kvd);
    ASSERT_GT(doc.size(), 96);

    // A page without a stored image is drawn by the library as a PDF page.
    qputenv("KVDAPI_FAIL", "KVD_GetCompressedPageImage=0x80040004");
    ASSERT_EQ(dec.DecodeToTIFF(kvd, dir + "/conv.tif"), 0);
    fixtures::ReadPage p;
    ASSERT_TRUE(fixtures::ReadTiffPage(dir + "/conv.tif", 0, p));
    EXPECT_TRUE(SameBilevel(p, page));
    EXPECT_NEAR(p.xdpi, 400.0f, 3.0f); // no resolution: drawn at 400 dpi
    qunsetenv("KVDAPI_FAIL");

    auto writeDoc = [&](const QString& name, uint32_t pages, bool isProtected) {
        QByteArray out = doc.left(32);
        out[12] = isProtected ? 1 : 0;
        const QByteArray pageBytes = doc.mid(32);
        for (int i = 0; i < 4; ++i)
            out[16 + i] = char((pages >> (8 * i)) & 0xFF);
        for (uint32_t i = 0; i < pages; ++i)
            out += pageBytes;
        QFile f(dir + "/" + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(out);
        return dir + "/" + name;
    };
    // No pages: success and no TIFF.
    EXPECT_EQ(dec.DecodeToTIFF(writeDoc("empty.kvd", 0, false), dir + "/empty.tif"), 0);
    EXPECT_FALSE(QFile::exists(dir + "/empty.tif"));
    // 10001 pages: refused before any page is touched; 10000 is decoded.
    std::vector<int> phases;
    EXPECT_EQ(dec.DecodeToTIFF(writeDoc("many.kvd", 10001, false), dir + "/many.tif",
                               [&](int a, int, int) { phases.push_back(a); }),
              31);
    EXPECT_TRUE(phases.empty());
    // A protected document.
    kvdDocumentInfoRec info{};
    int prot = 0;
    const QString locked = writeDoc("locked.kvd", 1, true);
    EXPECT_EQ(dec.GetDocumentInfo(locked, info, prot), 0);
    EXPECT_EQ(prot, 1);
    EXPECT_EQ(dec.DecodeToTIFF(locked, dir + "/locked.tif"), 23);
    EXPECT_EQ(dec.GetDocumentInfo(kvd, info, prot), 1);
    EXPECT_EQ(prot, 0);
    EXPECT_EQ(info.pageCount, 1);
}

TEST_F(KvdTest, TenThousandPagesAreDecoded) {
    QString src = dir + "/p.tif";
    ASSERT_TRUE(
        fixtures::WriteTiff(src, {fixtures::MakePage(Kind::Bilevel, 16, 16, COMPRESSION_CCITTFAX4, 0, 10)}));
    const QString kvd = dir + "/one.kvd";
    CKVDDecoder dec;
    ASSERT_EQ(dec.CreateFromImage(src, kvd), 0);
    QByteArray doc = testenv::ReadFileBytes(kvd);
    QByteArray out = doc.left(32);
    const uint32_t pages = 10000;
    for (int i = 0; i < 4; ++i)
        out[16 + i] = char((pages >> (8 * i)) & 0xFF);
    for (uint32_t i = 0; i < pages; ++i)
        out += doc.mid(32);
    QFile f(dir + "/10000.kvd");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(out);
    f.close();
    ASSERT_EQ(dec.DecodeToTIFF(dir + "/10000.kvd", dir + "/10000.tif"), 0);
    EXPECT_EQ(fixtures::TiffPageCount(dir + "/10000.tif"), 10000);
}

// Every error answer of the library reaches the caller as its code, and the code's message.
TEST_F(KvdTest, LibraryErrorsShowTheirMessages) {
    QString src = dir + "/p.tif";
    ASSERT_TRUE(
        fixtures::WriteTiff(src, {fixtures::MakePage(Kind::Bilevel, 800, 600, COMPRESSION_CCITTFAX4)}));
    QString grey = dir + "/g.tif";
    ASSERT_TRUE(fixtures::WriteTiff(grey, {fixtures::MakePage(Kind::Grey, 800, 600)}));
    const QString base = dir + "/base.kvd";
    {
        CKVDDecoder dec;
        ASSERT_EQ(dec.CreateFromImage(src, base), 0);
    }
    struct Case {
        const char* fail;
        bool append; // append to base, else create a new document
        int code;
        int message;
    };
    const std::vector<Case> creation = {
        {"KVD_CreateKvdFromImageFile=0x80070057", false, 21, 2020},
        {"KVD_CreateKvdFromImageFile=0x8000FFFF", false, 29, 2020},
        {"KVD_CreateKvdFromImageFile=0x8007007B", false, 22, 2021},
        {"KVD_CreateKvdFromImageFile=0x80040005", false, 30, 2021},
        {"KVD_CreateKvdFromImageFile=0x80070020", false, 19, 0},
        {"KVD_OpenDocumentHandle=0x80040003", true, 23, 2021},
        {"KVD_GetDocumentInformation=0x800E0004", true, 25, 2021},
        {"KVD_CreateKvdFromImageFileAndInsertDocument=0x800E0005", true, 26, 2021},
        {"KVD_SaveDocument=0x80070027", true, 20, 0},
        {"KVD_SaveDocument=0x80001156", true, 27, 2021},
        {"KVD_SaveDocument=0x800E0010", true, 28, 2021},
    };
    for (const auto& c : creation) {
        qputenv("KVDAPI_FAIL", c.fail);
        testenv::ClearBoxes();
        testenv::AnswerAllBoxes(IDOK);
        CKVDDecoder dec;
        const QString target = c.append ? base : dir + "/new.kvd";
        QFile::remove(dir + "/new.kvd");
        QString s = c.fail[4] == 'S' ? grey : src;
        const int r = dec.CreateFromImage(s, target);
        EXPECT_EQ(r, c.code) << c.fail;
        ShowKvdResultMessage(r);
        EXPECT_EQ(testenv::BoxIds(), c.message ? std::vector<int>({c.message}) : std::vector<int>())
            << c.fail;
    }
    qunsetenv("KVDAPI_FAIL");
    EXPECT_EQ(PageCount(base), 1); // failed appends added nothing

    // A failed JPEG source leaves no converted file behind.
    qputenv("KVDAPI_FAIL", "KVD_CreateKvdFromImageFile=0x8007000E");
    const QString jpg = dir + "/photo.jpg";
    ASSERT_TRUE(fixtures::WriteJpeg(jpg, fixtures::MakePage(fixtures::Kind::Rgb, 640, 480)));
    {
        CKVDDecoder dec;
        QString s = jpg;
        EXPECT_EQ(dec.CreateFromImage(s, dir + "/photo.kvd"), 17);
        EXPECT_FALSE(QFile::exists(jpg + ".tif"));
        EXPECT_FALSE(QFile::exists(dir + "/photo.kvd"));
    }
    qunsetenv("KVDAPI_FAIL");

    const std::vector<Case> decoding = {
        {"KVD_OpenDocumentHandle=0x80070002", false, 13, 2013},
        {"KVD_OpenDocumentHandle=0x80040003", false, 23, 2010},
        {"KVD_GetPageInformation=0x8007000B", false, 16, 2013},
        {"KVD_GetCompressedPageImage=0x80040001", false, 34, 2012},
        {"KVD_GetCompressedPageImage=0x80040004,KVD_ConvertPageToImageFile=0x8007000E", false, 34, 2012},
    };
    for (const auto& c : decoding) {
        qputenv("KVDAPI_FAIL", c.fail);
        testenv::ClearBoxes();
        testenv::AnswerAllBoxes(IDOK);
        CKVDDecoder dec;
        const int r = dec.DecodeToTIFF(base, dir + "/d.tif");
        EXPECT_EQ(r, c.code) << c.fail;
        EXPECT_FALSE(QFile::exists(dir + "/d.tif"));
        ShowKvdDecodeMessage(r, base);
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>({c.message})) << c.fail;
    }
}

// A one-page 1-bit source is handed to the library as it is; no failure of the creation, at any
// point, may let the decoder delete it afterwards.
TEST_F(KvdTest, AFailedCreationNeverDeletesTheSource) {
    QString src = dir + "/keep.tif";
    ASSERT_TRUE(
        fixtures::WriteTiff(src, {fixtures::MakePage(Kind::Bilevel, 800, 600, COMPRESSION_CCITTFAX4)}));
    const QByteArray original = testenv::ReadFileBytes(src);
    struct Case {
        int throwAtCall; // the progress call that throws (1-based), 0: none
        const char* fail;
    };
    // Calls: (0,0,1) (1,0,0) (2,0,0) of the check pass, then (0,0,1) (1,0,0) of the creation pass.
    const std::vector<Case> cases = {
        {1, nullptr}, {2, nullptr}, {4, nullptr}, {5, nullptr}, {0, "KVD_CreateKvdFromImageFile=0x8007000E"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.throwAtCall);
        if (c.fail)
            qputenv("KVDAPI_FAIL", c.fail);
        {
            CKVDDecoder dec;
            int calls = 0;
            QString s = src;
            const int r = dec.CreateFromImage(s, dir + "/keep.kvd", [&](int, int, int) {
                if (++calls == c.throwAtCall)
                    throw std::runtime_error("progress display failed");
            });
            EXPECT_NE(r, 0);
        }
        qunsetenv("KVDAPI_FAIL");
        EXPECT_EQ(testenv::ReadFileBytes(src), original);
    }
}

// The progress of a creation: the check pass, for a source of several pages the page-image pass
// running straight into the creation pass, and one end.
TEST_F(KvdTest, CreationProgressFollowsItsPasses) {
    using Call = std::tuple<int, int, int>;
    struct Case {
        int pages;
        std::vector<Call> expected;
    };
    const std::vector<Case> cases = {
        {1, {{0, 0, 1}, {1, 0, 0}, {2, 0, 0}, {0, 0, 1}, {1, 0, 0}, {2, 0, 0}}},
        {2,
         {{0, 0, 2},
          {1, 0, 0},
          {1, 1, 0},
          {2, 0, 0},
          {0, 0, 2},
          {1, 0, 0},
          {1, 1, 0},
          {0, 0, 2},
          {1, 0, 0},
          {1, 1, 0},
          {2, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pages);
        QString src = dir + QString("/p%1.tif").arg(c.pages);
        ASSERT_TRUE(fixtures::WriteTiff(
            src, std::vector<fixtures::Page>(
                     size_t(c.pages), fixtures::MakePage(Kind::Bilevel, 800, 600, COMPRESSION_CCITTFAX4))));
        std::vector<Call> calls;
        CKVDDecoder dec;
        ASSERT_EQ(dec.CreateFromImage(src, dir + QString("/p%1.kvd").arg(c.pages),
                                      [&](int a, int b, int n) { calls.emplace_back(a, b, n); }),
                  0);
        EXPECT_EQ(calls, c.expected);
    }
}

// A refusal found by a conversion on a worker thread reaches the box shown on this thread: the
// reason goes with the decoder's result, whichever thread shows it. A 20 m square page is past
// the 8 % the library scales down to, a 2.5 mm page past 400 % up.
TEST_F(KvdTest, RefusalsNameTheReasonFromAWorkerThread) {
    const struct {
        const char* name;
        int w, h, dpi;
        int result;
        const char* reason;
    } cases[] = {
        {"20 m square", 8000, 8000, 10, 32, "2 ページ目 (20320.0 × 20320.0 mm)"},
        {"2.5 mm square", 40, 40, 400, 32, "2 ページ目 (2.5 × 2.5 mm)"},
        {"65536 pixels wide", 65536, 2, 200, 35, "2 ページ目"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString src = dir + "/w.tif";
        const QString kvd = dir + "/w.kvd";
        ASSERT_TRUE(fixtures::WriteTiff(
            src, {fixtures::MakePage(Kind::Bilevel, 800, 600, COMPRESSION_CCITTFAX4),
                  fixtures::MakePage(Kind::Bilevel, c.w, c.h, COMPRESSION_CCITTFAX4, 0, c.dpi)}));
        CKVDDecoder dec;
        int result = -1;
        std::thread worker([&] { result = dec.CreateFromImage(src, kvd); });
        worker.join();
        ASSERT_EQ(result, c.result);
        EXPECT_TRUE(dec.RefusalReason().contains(QString::fromUtf8(c.reason)))
            << dec.RefusalReason().toStdString();
        EXPECT_FALSE(QFile::exists(kvd));

        testenv::ClearBoxes();
        testenv::AnswerAllBoxes(IDOK);
        ShowKvdResultMessage(result, dec.RefusalReason());
        ASSERT_EQ(testenv::Boxes().size(), 1u);
        const QString text = testenv::Boxes()[0].request.text;
        EXPECT_TRUE(text.startsWith(LoadResString(KvdCreateMessageId(result)))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.reason))) << text.toStdString();

        // A conversion that succeeds afterwards carries no reason from the one before.
        QString good = dir + "/g.tif";
        ASSERT_TRUE(fixtures::WriteTiff(good, {fixtures::MakePage(Kind::Bilevel, 800, 600)}));
        std::thread again([&] { result = dec.CreateFromImage(good, dir + "/g.kvd"); });
        again.join();
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(dec.RefusalReason().isEmpty());
    }
}
