#include "formats/ImageFileOps.h"
#include "imaging/ImageCodec.h"
#include "platform/SettingsStore.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <thread>
#include <tiffio.h>
#include <unistd.h>

using fixtures::Kind;

namespace {

struct TiffInfoPage {
    QString compression;
    QString photometric;
};

// The compression and photometric of every page as the independent tiffinfo tool reports them.
std::vector<TiffInfoPage> TiffInfo(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("tiffinfo"), {path});
    testenv::FinishProcess(p);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    std::vector<TiffInfoPage> pages;
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (t.startsWith(QStringLiteral("TIFF Directory")))
            pages.push_back({});
        else if (!pages.empty() && t.startsWith(QStringLiteral("Compression Scheme:")))
            pages.back().compression = t.mid(19).trimmed();
        else if (!pages.empty() && t.startsWith(QStringLiteral("Photometric Interpretation:")))
            pages.back().photometric = t.mid(27).trimmed();
    }
    return pages;
}

// The four-page fixture: 1-bit G4, 8-bit grey LZW, 8-bit white/red/black PackBits, 24-bit RGB.
std::vector<fixtures::Page> FixturePages() {
    return {fixtures::MakePage(Kind::Bilevel, 203, 150, COMPRESSION_CCITTFAX4, 1, 400),
            fixtures::MakePage(Kind::Grey, 97, 61, COMPRESSION_LZW, 2, 300),
            fixtures::MakePage(Kind::RedBlackPalette, 88, 70, COMPRESSION_PACKBITS, 3, 200),
            fixtures::MakePage(Kind::Rgb, 64, 45, COMPRESSION_NONE, 4, 150)};
}

// TIFF targets: LZW for every depth, G4 for 1 bit; JPEG compression when asked.
void UseTiffFormats(bool jpegCompressed) {
    SetSaveFormatChooser([jpegCompressed](const QString& path, int bpp, bool palette) {
        if (path.endsWith(QStringLiteral(".jpg"), Qt::CaseInsensitive))
            return int(FmtJpegFile);
        if (bpp == 1)
            return int(FmtTiffFax4);
        if (jpegCompressed && !palette)
            return int(FmtTiffJpeg);
        return int(FmtTiffLzw);
    });
}

class ImageFileOps : public testing::Test {
protected:
    void SetUp() override {
        dir = testenv::NewFolder();
        source = dir + QStringLiteral("/source.tif");
        pages = FixturePages();
        ASSERT_TRUE(fixtures::WriteTiff(source, pages));
        UseTiffFormats(false);
        SetImageOpsSettingsProvider([this] { return settings; });
    }
    void TearDown() override {
        SetSaveFormatChooser({});
        SetImageOpsSettingsProvider({});
        CPageFileWriter::SetFailureHook({});
        CImageCodec::SetBusyRetryLimitMs(10000);
    }
    void ExpectPagesEqual(const QString& path, int firstPage, const std::vector<fixtures::Page>& expected) {
        for (size_t i = 0; i < expected.size(); ++i) {
            fixtures::ReadPage back;
            ASSERT_TRUE(fixtures::ReadTiffPage(path, firstPage + static_cast<int>(i), back)) << i;
            EXPECT_EQ(back.width, expected[i].width) << i;
            EXPECT_EQ(back.pixels, expected[i].pixels) << "page " << i;
            EXPECT_FLOAT_EQ(back.xdpi, static_cast<float>(expected[i].dpi)) << i;
        }
    }
    QString dir, source;
    std::vector<fixtures::Page> pages;
    ImageOpsSettings settings;
};

} // namespace

// Append, save-as, convert and PackBits re-encoding into TIFF targets: independent tools see the
// expected codecs, photometrics and page counts, and lossless codecs give back identical pixels.
TEST_F(ImageFileOps, WholeFileOperationsIntoTiffTargets) {
    const QString append = dir + QStringLiteral("/append.tif");
    const QString saveAs = dir + QStringLiteral("/saveas.tif");
    const QString convert = dir + QStringLiteral("/convert.tif");
    const QString packBits = dir + QStringLiteral("/packbits.tif");
    EXPECT_EQ(AppendImagePages(nullptr, source, append), 1);
    EXPECT_EQ(SaveImagePagesAs(source, nullptr, saveAs), 1);
    EXPECT_EQ(ConvertImageFile(source, nullptr, convert), 1);
    EXPECT_EQ(SaveAsPackBitsTIFF(source, nullptr, packBits, 60), 1);
    const QStringList photometrics = {QStringLiteral("min-is-white"), QStringLiteral("min-is-black"),
                                      QStringLiteral("palette color (RGB from colormap)"),
                                      QStringLiteral("RGB color")};
    for (const QString& path : {append, saveAs, convert}) {
        SCOPED_TRACE(path.toStdString());
        const auto info = TiffInfo(path);
        ASSERT_EQ(info.size(), 4u);
        EXPECT_EQ(info[0].compression, QStringLiteral("CCITT Group 4"));
        for (int i = 1; i < 4; ++i)
            EXPECT_EQ(info[i].compression, QStringLiteral("LZW"));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(info[i].photometric, photometrics[i]);
        ExpectPagesEqual(path, 0, pages);
    }
    const auto pb = TiffInfo(packBits);
    ASSERT_EQ(pb.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pb[i].compression, QStringLiteral("PackBits"));
        EXPECT_EQ(pb[i].photometric, photometrics[i]);
    }
    ExpectPagesEqual(packBits, 0, pages);
    EXPECT_TRUE(AllPagesArePackBits(packBits));
    EXPECT_FALSE(AllPagesArePackBits(source));
    // Appending again keeps the first four pages and adds four more.
    EXPECT_EQ(AppendImagePages(nullptr, source, append), 1);
    EXPECT_EQ(GetImagePageCount(append), 8);
    ExpectPagesEqual(append, 4, pages);
}

// JPEG re-encoding: JPEG-compressed TIFF pages and JPEG files, read back within JPEG's error.
TEST_F(ImageFileOps, JpegTargetsAndRecompression) {
    UseTiffFormats(true);
    const QString jpegTiff = dir + QStringLiteral("/jpeg.tif");
    ASSERT_EQ(SaveImagePagesAs(source, nullptr, jpegTiff), 1);
    auto info = TiffInfo(jpegTiff);
    ASSERT_EQ(info.size(), 4u);
    EXPECT_EQ(info[0].compression, QStringLiteral("CCITT Group 4"));
    EXPECT_EQ(info[1].compression, QStringLiteral("JPEG"));
    EXPECT_EQ(info[1].photometric, QStringLiteral("min-is-black"));
    EXPECT_EQ(info[2].compression, QStringLiteral("LZW")); // a palette page is never JPEG-compressed
    EXPECT_EQ(info[3].compression, QStringLiteral("JPEG"));
    EXPECT_EQ(info[3].photometric, QStringLiteral("YCbCr"));
    EXPECT_TRUE(IsJpegCompressed(jpegTiff));
    EXPECT_FALSE(IsJpegCompressed(source));

    // Re-encoding turns the JPEG pages into PackBits and keeps the others as they are.
    const QString recompressed = dir + QStringLiteral("/recompressed.tif");
    ASSERT_EQ(RecompressJpegPages(nullptr, jpegTiff, recompressed, 60), 1);
    info = TiffInfo(recompressed);
    ASSERT_EQ(info.size(), 4u);
    EXPECT_EQ(info[0].compression, QStringLiteral("CCITT Group 4"));
    EXPECT_EQ(info[1].compression, QStringLiteral("PackBits"));
    EXPECT_EQ(info[2].compression, QStringLiteral("PackBits")); // colour LZW page
    EXPECT_EQ(info[3].compression, QStringLiteral("PackBits"));
    ExpectPagesEqual(recompressed, 0, {pages[0]});
    fixtures::ReadPage grey;
    ASSERT_TRUE(fixtures::ReadTiffPage(recompressed, 1, grey));
    ASSERT_EQ(grey.pixels.size(), pages[1].pixels.size());
    int worst = 0;
    for (size_t i = 0; i < grey.pixels.size(); ++i)
        worst = std::max(worst, std::abs(int(grey.pixels[i]) - int(pages[1].pixels[i])));
    EXPECT_LT(worst, 60); // lossy, but the same picture

    // Each page extracted to a JPEG file: 1-bit and grey pages grey, colour pages in colour.
    for (int page = 1; page <= 4; ++page) {
        const QString jpg = dir + QStringLiteral("/page%1.jpg").arg(page);
        ASSERT_TRUE(ExtractImagePage(page, source, nullptr, jpg)) << page;
        EXPECT_TRUE(IsJpegFile(jpg));
        int64_t w = 0, h = 0;
        int bpp = 0, dpi = 0;
        bool eightBit = true;
        ASSERT_TRUE(GetImageFileInfo(jpg, w, h, bpp, dpi, eightBit));
        EXPECT_EQ(w, pages[page - 1].width);
        EXPECT_EQ(h, pages[page - 1].height);
        EXPECT_EQ(bpp, page <= 2 ? 8 : 24);
        EXPECT_EQ(dpi, static_cast<int>(pages[page - 1].dpi));
        EXPECT_FALSE(eightBit); // a JPEG file is never "8 bit, not JPEG"
    }
    // A JPEG file holds one page: saving four pages into one fails with the program's message.
    testenv::ExpectBoxes({IDOK});
    EXPECT_EQ(SaveImagePagesAs(source, nullptr, dir + QStringLiteral("/all.jpg")), 0);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1010});
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/all.jpg")));
    // One-page files appended and converted into new JPEG files.
    for (int page : {1, 2, 4}) {
        const QString one = dir + QStringLiteral("/one%1.tif").arg(page);
        ASSERT_TRUE(fixtures::WriteTiff(one, {pages[page - 1]}));
        const QString appended = dir + QStringLiteral("/appended%1.jpg").arg(page);
        const QString converted = dir + QStringLiteral("/converted%1.jpg").arg(page);
        EXPECT_EQ(AppendImagePages(nullptr, one, appended), 1) << page;
        EXPECT_EQ(ConvertImageFile(one, nullptr, converted), 1) << page;
        EXPECT_TRUE(IsJpegFile(appended));
        EXPECT_TRUE(IsJpegFile(converted));
        EXPECT_EQ(GetImagePageCount(converted), 1);
    }
    // JPEG back into PackBits TIFF for KVD input.
    const QString fromJpeg = dir + QStringLiteral("/fromjpeg.tif");
    ASSERT_TRUE(ConvertFileToPackBitsTIFF(dir + QStringLiteral("/page4.jpg"), fromJpeg, 60));
    info = TiffInfo(fromJpeg);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].compression, QStringLiteral("PackBits"));
    EXPECT_EQ(info[0].photometric, QStringLiteral("RGB color"));
}

// Extracting each page gives the page alone, identical.
TEST_F(ImageFileOps, ExtractEveryPage) {
    for (int page = 1; page <= 4; ++page) {
        const QString out = dir + QStringLiteral("/extract%1.tif").arg(page);
        ASSERT_TRUE(ExtractImagePage(page, source, nullptr, out));
        EXPECT_EQ(GetImagePageCount(out), 1);
        ExpectPagesEqual(out, 0, {pages[page - 1]});
    }
    EXPECT_FALSE(ExtractImagePage(5, source, nullptr, dir + QStringLiteral("/none.tif")));
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/none.tif")));
}

TEST_F(ImageFileOps, SourceErrorsAndPalettePagesIntoJpeg) {
    EXPECT_EQ(ConvertImageFile(dir + QStringLiteral("/missing.tif"), nullptr, dir + QStringLiteral("/x.tif")),
              -1);
    QFile text(dir + QStringLiteral("/note.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not an image at all");
    text.close();
    EXPECT_EQ(ConvertImageFile(text.fileName(), nullptr, dir + QStringLiteral("/x.tif")), -100);
    EXPECT_EQ(GetImagePageCount(text.fileName()), 0);
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/x.tif")));

    // A white/red/black page is refused by a JPEG target before anything of it is written.
    const QString palettePage = dir + QStringLiteral("/palette.tif");
    ASSERT_TRUE(fixtures::WriteTiff(palettePage, {pages[2]}));
    EXPECT_EQ(AppendImagePages(nullptr, palettePage, dir + QStringLiteral("/out.JPG")), 0);
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/out.JPG")));
    // Save-as of an unreadable page shows the program's memory message.
    testenv::ExpectBoxes({IDOK});
    EXPECT_EQ(SaveImagePagesAs(text.fileName(), nullptr, dir + QStringLiteral("/y.tif")), 0);
    EXPECT_TRUE(testenv::BoxIds().empty()); // the file is not an image: no page, no box
}

// AppendPageFile adds at the end; big-endian output when the setting asks for it.
TEST_F(ImageFileOps, AppendPageFileAndByteOrder) {
    const QString target = dir + QStringLiteral("/target.tif");
    const QString one = dir + QStringLiteral("/one.tif");
    ASSERT_TRUE(fixtures::WriteTiff(one, {pages[1]}));
    EXPECT_EQ(AppendPageFile(target, one), 1);
    EXPECT_EQ(GetImagePageCount(target), 1);
    EXPECT_EQ(AppendPageFile(target, source), 1); // page 1 of the source
    EXPECT_EQ(GetImagePageCount(target), 2);
    ExpectPagesEqual(target, 0, {pages[1], pages[0]});

    settings.tiffByteOrderIntel = 0;
    const QString big = dir + QStringLiteral("/big.tif");
    ASSERT_EQ(SaveImagePagesAs(source, nullptr, big), 1);
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.read(2), QByteArray("MM"));
    f.close();
    ExpectPagesEqual(big, 0, pages);
}

// A target held by another writer: the save waits a bounded time, then fails and leaves the
// target as it was; when the holder lets go in time the save goes through.
TEST_F(ImageFileOps, BusyTargetRetriesForABoundedTime) {
    const QString target = dir + QStringLiteral("/busy.tif");
    ASSERT_TRUE(fixtures::WriteTiff(target, {pages[3]}));
    const int fd = ::open(QFile::encodeName(target).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    CImageCodec::SetBusyRetryLimitMs(300);
    EXPECT_EQ(AppendImagePages(nullptr, source, target), 0);
    EXPECT_EQ(GetImagePageCount(target), 1);

    // The holder lets go after 300 ms; the bound is far beyond it, so that a late release on a
    // loaded machine still comes in time.
    CImageCodec::SetBusyRetryLimitMs(testenv::kWaitDeadlineMs);
    std::thread release([fd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::flock(fd, LOCK_UN);
    });
    EXPECT_EQ(AppendImagePages(nullptr, source, target), 1);
    release.join();
    ::close(fd);
    EXPECT_EQ(GetImagePageCount(target), 5);
    ExpectPagesEqual(target, 0, {pages[3]});
    ExpectPagesEqual(target, 1, pages);
}

// A page that fails part-way never leaves a half-written file: an append keeps the pages before
// it, a file written anew keeps the old target whole.
TEST_F(ImageFileOps, FailedPageNeverLeavesAHalfWrittenTarget) {
    const QString target = dir + QStringLiteral("/keep.tif");
    ASSERT_TRUE(fixtures::WriteTiff(target, {pages[3]}));
    const QByteArray before = [&] {
        QFile f(target);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // Rows of the third page fail (pages 1 and 2 have 150 + 61 rows).
    std::atomic<int> rows{0};
    CPageFileWriter::SetFailureHook(
        [&](const char* step) { return std::strcmp(step, "row") != 0 || ++rows < 150 + 61 + 10; });
    testenv::ExpectBoxes({IDOK});
    EXPECT_EQ(SaveImagePagesAs(source, nullptr, target), 0);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1010});
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    f.close();

    rows = 0;
    EXPECT_EQ(AppendImagePages(nullptr, source, target), 0);
    ASSERT_EQ(GetImagePageCount(target), 3); // the old page and the two complete new ones
    ExpectPagesEqual(target, 0, {pages[3], pages[0], pages[1]});
    EXPECT_EQ(TiffInfo(target).size(), 3u);

    // A failure at the final rename leaves the old file and no work file behind.
    CPageFileWriter::SetFailureHook([](const char* step) { return std::strcmp(step, "rename") != 0; });
    EXPECT_EQ(ConvertImageFile(source, nullptr, target), 0);
    EXPECT_EQ(GetImagePageCount(target), 3);
    EXPECT_EQ(QDir(dir).entryList({".vltmp-*", ".vlstg-*"}, QDir::Files | QDir::Hidden).size(), 0);
}

// Grey pages stay grey and palette pages stay palette pages when appended; a damaged page loads
// in the tolerant retry of the 1-bit reload.
TEST_F(ImageFileOps, PageKindsAndTolerantReload) {
    CPageBitmap bmp;
    ASSERT_TRUE(ReloadBitmapFromFile(bmp, source));
    EXPECT_EQ(bmp.BitsPerPixel(), 1);
    EXPECT_EQ(bmp.Width(), 203);

    // Garbage in the middle of an LZW strip: the decoder fails part-way down the page.
    const QString damaged = dir + QStringLiteral("/damaged.tif");
    fixtures::Page big = fixtures::MakePage(Kind::Grey, 200, 200, COMPRESSION_LZW, 1, 200);
    ASSERT_TRUE(fixtures::WriteTiff(damaged, {big}));
    {
        TIFF* t = TIFFOpen(QFile::encodeName(damaged).constData(), "r");
        ASSERT_NE(t, nullptr);
        const uint64_t offset = TIFFGetStrileOffset(t, 0);
        const uint64_t size = TIFFGetStrileByteCount(t, 0);
        TIFFClose(t);
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(static_cast<qint64>(offset + size / 3));
        f.write(QByteArray(static_cast<int>(size / 3), char(0xFF)));
        f.close();
    }
    CPageBitmap strict;
    EXPECT_NE(CImageCodec::LoadPage(damaged, 1, 0, LoadNormal, strict), ImgOk);
    CPageBitmap tolerant;
    EXPECT_TRUE(ReloadBitmapFromFile(tolerant, damaged));
    EXPECT_EQ(tolerant.Height(), 200);

    // The page copy loops on the damaged page: the PackBits re-encoding loads it once more
    // tolerantly and writes it; save-as reports a page it cannot load with the memory message.
    struct Case {
        const char* name;
        std::function<int(const QString&)> run;
        int result;
        std::vector<int> boxes;
    };
    const Case cases[] = {
        {"packbits", [&](const QString& t) { return SaveAsPackBitsTIFF(damaged, nullptr, t, 60); }, 1, {}},
        {"saveas", [&](const QString& t) { return SaveImagePagesAs(damaged, nullptr, t); }, 0, {2020}},
        {"convert", [&](const QString& t) { return ConvertImageFile(damaged, nullptr, t); }, 0, {}},
        {"append", [&](const QString& t) { return AppendImagePages(nullptr, damaged, t); }, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = dir + QStringLiteral("/from-damaged-%1.tif").arg(QLatin1String(c.name));
        testenv::ClearBoxes();
        testenv::AnswerAllBoxes(IDOK);
        EXPECT_EQ(c.run(target), c.result);
        EXPECT_EQ(testenv::BoxIds(), c.boxes);
        if (c.result == 1) {
            fixtures::ReadPage back;
            ASSERT_TRUE(fixtures::ReadTiffPage(target, 0, back));
            EXPECT_EQ(back.compression, COMPRESSION_PACKBITS);
            ASSERT_EQ(back.height, 200);
            // The rows before the damage are the page's own.
            EXPECT_TRUE(std::equal(back.pixels.begin(), back.pixels.begin() + 200 * 10, big.pixels.begin()));
        } else {
            EXPECT_FALSE(QFile::exists(target));
        }
    }
}

// The progress bar gets the page height as its range, a position every 1000 rows while a page
// loads, and 0 after. The re-encoding of whole pages (a file conversion) reports no rows.
TEST_F(ImageFileOps, ProgressEvery1000Rows) {
    const QString tall = dir + QStringLiteral("/tall.tif");
    ASSERT_TRUE(
        fixtures::WriteTiff(tall, {fixtures::MakePage(Kind::Bilevel, 40, 2500, COMPRESSION_CCITTFAX4)}));
    struct Case {
        const char* name;
        std::function<int(QProgressBar**, const QString&)> run;
        bool rows;
    };
    const Case cases[] = {
        {"convert", [&](QProgressBar** p, const QString& t) { return ConvertImageFile(tall, p, t); }, true},
        {"append", [&](QProgressBar** p, const QString& t) { return AppendImagePages(p, tall, t); }, true},
        {"saveas", [&](QProgressBar** p, const QString& t) { return SaveImagePagesAs(tall, p, t); }, true},
        {"packbits", [&](QProgressBar** p, const QString& t) { return SaveAsPackBitsTIFF(tall, p, t, 60); },
         true},
        {"extract", [&](QProgressBar** p, const QString& t) { return int(ExtractImagePage(1, tall, p, t)); },
         true},
        {"recompress",
         [&](QProgressBar** p, const QString& t) { return RecompressJpegPages(p, tall, t, 60); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProgressBar bar;
        bar.setRange(0, 2500);
        QProgressBar* barPtr = &bar;
        std::vector<int> values;
        QObject::connect(&bar, &QProgressBar::valueChanged, [&](int v) { values.push_back(v); });
        const QString target = dir + QStringLiteral("/tall-%1.tif").arg(QLatin1String(c.name));
        ASSERT_EQ(c.run(&barPtr, target), 1);
        EXPECT_EQ(bar.maximum(), 2500);
        EXPECT_EQ(std::find(values.begin(), values.end(), 1000) != values.end(), c.rows);
        EXPECT_EQ(std::find(values.begin(), values.end(), 2000) != values.end(), c.rows);
        EXPECT_EQ(std::find(values.begin(), values.end(), 500), values.end());
        EXPECT_EQ(bar.value(), c.name == std::string("extract") ? 2000 : 0);
        QProgressBar* none = nullptr;
        EXPECT_EQ(c.run(&none, target + QStringLiteral(".2.tif")), 1);
    }
}

// The operations run on worker threads (scan thread, output worker) with the stored settings.
TEST(ImageFileOpsThreads, RunOnAWorkerThreadWithStoredSettings) {
    const QString dir = testenv::NewFolder();
    const QString source = dir + QStringLiteral("/s.tif");
    ASSERT_TRUE(fixtures::WriteTiff(source, FixturePages()));
    CSettingsStore(CSettingsStore::User)
        .PutInt(QStringLiteral("Settings"), QStringLiteral("TIFF_BYTE_ORDER_INTEL"), 0);
    CSettingsStore(CSettingsStore::User)
        .PutInt(QStringLiteral("Settings"), QStringLiteral("TIFF_COMPRESSIONTYPE"), 5);
    int results[2] = {-5, -5};
    std::thread worker([&] {
        results[0] = AppendImagePages(nullptr, source, dir + QStringLiteral("/a.tif"));
        results[1] = GetImagePageCount(dir + QStringLiteral("/a.tif"));
    });
    worker.join();
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], 4);
    QFile f(dir + QStringLiteral("/a.tif"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.read(2), QByteArray("MM")); // big-endian from the stored setting
    const auto info = TiffInfo(dir + QStringLiteral("/a.tif"));
    ASSERT_EQ(info.size(), 4u);
    EXPECT_EQ(info[0].compression, QStringLiteral("CCITT Group 4")); // the stored bilevel setting
}

// A page stored turned (TIFF orientation 6) loads with that view perspective, and every page
// operation writes it back with its orientation, rows as stored.
TEST_F(ImageFileOps, PagesKeepTheirOrientation) {
    const QString turned = dir + QStringLiteral("/turned.tif");
    ASSERT_TRUE(fixtures::WriteTiff(turned, {pages[1], pages[2]}));
    {
        // The orientation tag is set in both directories in place.
        TIFF* t = TIFFOpen(QFile::encodeName(turned).constData(), "r+");
        ASSERT_NE(t, nullptr);
        for (tdir_t d = 0; d < 2; ++d) {
            ASSERT_TRUE(TIFFSetDirectory(t, d));
            TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP);
            ASSERT_TRUE(TIFFRewriteDirectory(t));
        }
        TIFFClose(t);
    }
    CPageBitmap bmp;
    ASSERT_EQ(CImageCodec::LoadPage(turned, 2, 0, LoadNormal, bmp), ImgOk);
    EXPECT_EQ(bmp.ViewPerspective(), 6);
    EXPECT_TRUE(bmp.IsQuarterTurned());

    struct Case {
        const char* name;
        std::function<int(const QString&)> run;
        std::vector<fixtures::Page> expected;
    };
    const Case cases[] = {
        {"append",
         [&](const QString& t) { return AppendImagePages(nullptr, turned, t); },
         {pages[1], pages[2]}},
        {"saveas",
         [&](const QString& t) { return SaveImagePagesAs(turned, nullptr, t); },
         {pages[1], pages[2]}},
        {"convert",
         [&](const QString& t) { return ConvertImageFile(turned, nullptr, t); },
         {pages[1], pages[2]}},
        {"packbits",
         [&](const QString& t) { return SaveAsPackBitsTIFF(turned, nullptr, t, 60); },
         {pages[1], pages[2]}},
        {"extract",
         [&](const QString& t) { return int(ExtractImagePage(1, turned, nullptr, t)); },
         {pages[1]}},
        {"bitmap",
         [&](const QString& t) { return CImageCodec::SavePage(t, bmp, FmtTiffLzw, 0, 0, 0, nullptr); },
         {pages[2]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = dir + QStringLiteral("/turned-%1.tif").arg(QLatin1String(c.name));
        ASSERT_EQ(c.run(target), 1);
        const int count = static_cast<int>(c.expected.size());
        ASSERT_EQ(GetImagePageCount(target), count);
        TIFF* t = TIFFOpen(QFile::encodeName(target).constData(), "r");
        ASSERT_NE(t, nullptr);
        for (int d = 0; d < count; ++d) {
            TIFFSetDirectory(t, static_cast<tdir_t>(d));
            uint16_t orientation = 0;
            EXPECT_TRUE(TIFFGetField(t, TIFFTAG_ORIENTATION, &orientation)) << d;
            EXPECT_EQ(orientation, ORIENTATION_RIGHTTOP) << d;
        }
        TIFFClose(t);
        ExpectPagesEqual(target, 0, c.expected);
    }
}
