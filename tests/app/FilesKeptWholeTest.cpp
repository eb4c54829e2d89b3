// Files the program writes are kept whole and right: a conversion killed at any moment leaves
// the earlier target as it was, the leftovers of killed runs go with the next write into their
// folder, new files get the modes the umask gives, pages of 2, 4 and 16 bits and palette pages
// convert to what they show, a small file that claims a huge page is refused without taking the
// memory, page-structure changes keep the pages they leave as stored and end the undo that would
// bring the old structure back, a failed write-back is shown as such, and a join takes a source
// whole or not at all. Every input is made here.
#include "AppCoreTestSupport.h"
#include "ImageWindowAppFixture.h"
#include "app/Velmora4App.h"
#include "formats/ImageFileOps.h"
#include "formats/PdfImageObjects.h"
#include "formats/TextStamp.h"
#include "formats/TiffToPdf.h"
#include "imagedoc/CFileMergeRun.h"
#include "imagedoc/CFileRenameDlg.h"
#include "imagedoc/CInserpageDlg.h"
#include "imagedoc/CSwapPageDlg.h"
#include "imagedoc/ImageViewPages.h"
#include "imaging/AllocationLimit.h"
#include "imaging/PageFileWriter.h"
#include "platform/DocTemplate.h"
#include "platform/MessageBox.h"
#include "platform/SettingsStore.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTest>
#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

namespace {

// Conversions run the program; the image-document cases work in a main window with the image
// template, pages editable.
class FilesKeptWhole : public ImageWindowAppTest {
protected:
    void SetUp() override {
        app.m_canEditImage = 1;
        ImageWindowAppTest::SetUp();
    }
    void TearDown() override {
        CPageFileWriter::SetFailureHook({});
        ImageWindowAppTest::TearDown();
    }
};

QString Program() {
    return testenv::InstallDir() + QStringLiteral("/velmora");
}

// Runs the program; the process is handed to `whileRunning` right after it started.
int RunProgram(const QStringList& args, mode_t umaskValue = 022,
               const std::function<void(QProcess&)>& whileRunning = {}) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.setChildProcessModifier([umaskValue] { ::umask(umaskValue); });
    p.start(Program(), args);
    if (!p.waitForStarted(testenv::kWaitDeadlineMs))
        return -1;
    if (whileRunning)
        whileRunning(p);
    if (!testenv::FinishProcess(p))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

mode_t ModeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Our temporary files left in a folder.
QStringList Temporaries(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".vltmp-*"), QStringLiteral(".vlstg-*")},
                                  QDir::Files | QDir::Hidden);
}

bool QpdfCheck(const QString& pdf) {
    return testenv::RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}) == 0;
}

// A deep page written with libtiff as the page kinds the program meets: samples of `bits`
// (sample(x, y) gives each), grey or palette (colour map of 16-bit values).
struct DeepPage {
    int bits = 4;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    int width = 37, height = 23;
    std::function<int(int x, int y)> sample;
    std::vector<uint16_t> red, green, blue;
};

bool WriteDeepTiff(const QString& path, const DeepPage& page) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(page.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(page.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(page.bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(8));
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 100.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 100.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (page.photometric == PHOTOMETRIC_PALETTE)
        TIFFSetField(tif, TIFFTAG_COLORMAP, page.red.data(), page.green.data(), page.blue.data());
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)), 0);
    bool ok = true;
    for (int y = 0; y < page.height && ok; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < page.width; ++x) {
            const int v = page.sample(x, y);
            if (page.bits == 16) {
                const uint16_t s = uint16_t(v);
                std::memcpy(row.data() + 2 * x, &s, 2);
            } else if (page.bits == 8) {
                row[size_t(x)] = uint8_t(v);
            } else {
                const int perByte = 8 / page.bits;
                row[size_t(x / perByte)] |= uint8_t(v << (8 - page.bits * (x % perByte + 1)));
            }
        }
        ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) == 1;
    }
    TIFFClose(tif);
    return ok;
}

// The colour a page shows at (x, y): a grey level, or the palette entry scaled to 8 bits.
QRgb Shown(const DeepPage& page, int x, int y) {
    const int v = page.sample(x, y);
    if (page.photometric == PHOTOMETRIC_PALETTE) {
        auto to8 = [](uint16_t c) { return (int(c) * 255 + 32767) / 65535; };
        return qRgb(to8(page.red[size_t(v)]), to8(page.green[size_t(v)]), to8(page.blue[size_t(v)]));
    }
    const int top = (1 << page.bits) - 1;
    const int level = (v * 255 + top / 2) / top;
    const int g = page.photometric == PHOTOMETRIC_MINISWHITE ? 255 - level : level;
    return qRgb(g, g, g);
}

// A colour map of 2^bits entries whose 16-bit values are no multiples of 257, so that the scale
// to 8 bits shows in every entry.
void FillColourMap(DeepPage& page) {
    const int n = 1 << page.bits;
    for (int i = 0; i < n; ++i) {
        page.red.push_back(uint16_t((i * 40503 + 1000) & 0xFFFF));
        page.green.push_back(uint16_t((i * 22307 + 33000) & 0xFFFF));
        page.blue.push_back(uint16_t(65535 - ((i * 9973) & 0xFFFF)));
    }
}

// A column of `pdfimages -list` for the only image of a PDF: 5 the colour space ("gray", "index",
// "rgb"), 8 the encoding ("jpeg", "image" ...).
QString PdfImageColumn(const QString& pdf, int column) {
    QByteArray out;
    if (testenv::RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}, &out) != 0)
        return QStringLiteral("<pdfimages failed>");
    const QList<QByteArray> lines = out.split('\n');
    if (lines.size() < 3)
        return QStringLiteral("<no image>");
    return QString::fromLatin1(lines[2].simplified().split(' ').value(column));
}

// The pixels of the only image of a PDF, as pdfimages extracts them.
QImage PdfImagePixels(const QString& pdf) {
    const QString prefix = QFileInfo(pdf).absolutePath() + QStringLiteral("/extracted");
    if (testenv::RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-png"), pdf, prefix}) != 0)
        return QImage();
    return QImage(prefix + QStringLiteral("-000.png")).convertToFormat(QImage::Format_RGB32);
}

// Pixels other than what the page shows; -1 for another size.
int PixelMismatches(const QImage& image, const DeepPage& page) {
    if (image.width() != page.width || image.height() != page.height)
        return -1;
    int bad = 0;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            bad += (image.pixel(x, y) & 0xFFFFFF) != (Shown(page, x, y) & 0xFFFFFF);
    return bad;
}

// A source whose conversion writes its target in several steps: six uncompressed colour pages
// (26 MB), so that a kill tied to the writer's progress lands while the target is written.
QString SlowSource(const QString& folder) {
    const QString path = folder + QStringLiteral("/big.tif");
    std::vector<fixtures::Page> pages;
    for (int i = 0; i < 6; ++i)
        pages.push_back(fixtures::MakePage(fixtures::Kind::Rgb, 1200, 1200, 1, i + 1, 200.0));
    EXPECT_TRUE(fixtures::WriteTiff(path, pages));
    return path;
}

long PeakKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A new TIFF file with the header of a 1-bit Group 4 page of one strip.
TIFF* OpenBilevelG4(const QString& path, uint32_t width, uint32_t height) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    return tif;
}

// A 1-bit Group 4 TIFF whose header claims width x height and whose strip is a few bytes.
QString ClaimedHugeTiff(const QString& path, uint32_t width, uint32_t height) {
    TIFF* tif = OpenBilevelG4(path, width, height);
    const char junk[16] = {0x26, static_cast<char>(0xA0), 0x11, 0x22};
    TIFFWriteRawStrip(tif, 0, const_cast<char*>(junk), sizeof junk);
    TIFFClose(tif);
    return path;
}

// A small JPEG (baseline or progressive) whose frame header claims 65500 x 65500 pixels.
QString ClaimedHugeJpeg(const QString& path, bool progressive) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = 16;
    c.image_height = 16;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(16 * 3, 0x80);
    while (c.next_scanline < 16) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    QByteArray data(reinterpret_cast<const char*>(mem), qsizetype(size));
    jpeg_destroy_compress(&c);
    std::free(mem);
    // The frame header (SOF0 or SOF2): length(2) precision(1) height(2) width(2).
    for (qsizetype i = 0; i + 9 < data.size(); ++i) {
        if (uchar(data[i]) == 0xFF && (uchar(data[i + 1]) == 0xC0 || uchar(data[i + 1]) == 0xC2)) {
            data[i + 5] = char(0xFF);
            data[i + 6] = char(0xDC);
            data[i + 7] = char(0xFF);
            data[i + 8] = char(0xDC);
            break;
        }
    }
    testenv::WriteFileBytes(path, data);
    return path;
}

// ---- the table ----

// A conversion killed at any moment leaves the target either as it was or whole and new; the
// next conversion into the folder removes what the killed ones left there.
TEST_F(FilesKeptWhole, ConversionKilledMidwayLeavesTheTargetWhole) {
    const QString folder = testenv::NewFolder(QStringLiteral("killed"));
    const QString source = SlowSource(folder);
    const QString target = folder + QStringLiteral("/kept.pdf");
    const QString reference = folder + QStringLiteral("/reference.pdf");
    QElapsedTimer whole;
    whole.start();
    ASSERT_EQ(RunProgram({QStringLiteral("/C1"), source, QStringLiteral("/D:") + reference}), 0);
    const qint64 fullMs = whole.elapsed();
    const QByteArray earlier = "%PDF-1.3 the user's earlier file, kept as it is\n";

    // Every new target is kept aside and checked by qpdf at the end, the checks side by side.
    const QString copies = testenv::NewFolder(QStringLiteral("whole"));
    std::vector<testenv::ToolRun> checks{{QStringLiteral("qpdf"), {QStringLiteral("--check"), reference}}};
    QStringList checked{QStringLiteral("the reference")};
    int oldKept = 0, newWhole = 0;
    auto check = [&](const QString& round) {
        const QByteArray now = testenv::ReadFileBytes(target);
        if (now == earlier) {
            ++oldKept;
        } else {
            EXPECT_EQ(now.size(), QFileInfo(reference).size());
            const QString copy = copies + QStringLiteral("/%1.pdf").arg(++newWhole);
            EXPECT_TRUE(testenv::WriteFileBytes(copy, now));
            checks.push_back({QStringLiteral("qpdf"), {QStringLiteral("--check"), copy}});
            checked << round;
        }
    };
    // Kills tied to the writer's own progress: once its temporary beside the target holds a
    // share of the finished file's bytes (0: as soon as it appears). These land while the file
    // is being written however busy the machine is; a run that ends first is left alone.
    const qint64 finalSize = QFileInfo(reference).size();
    for (const double share : {0.0, 0.3, 0.7}) {
        SCOPED_TRACE(share);
        ASSERT_TRUE(testenv::WriteFileBytes(target, earlier));
        RunProgram({QStringLiteral("/C1"), source, QStringLiteral("/D:") + target}, 022, [&](QProcess& p) {
            const qint64 want = qint64(share * double(finalSize));
            while (p.state() != QProcess::NotRunning) {
                for (const QString& name : Temporaries(folder)) {
                    if (QFileInfo(folder + QLatin1Char('/') + name).size() >= want) {
                        p.kill();
                        return;
                    }
                }
                p.waitForFinished(2);
            }
        });
        check(QStringLiteral("killed at a share of %1").arg(share));
    }
    // Kills at moments of the whole run's time, reading included; the last lands after the end.
    for (const double at : {0.05, 0.2, 0.4, 0.6, 0.8, 0.95, 1.2}) {
        SCOPED_TRACE(at);
        ASSERT_TRUE(testenv::WriteFileBytes(target, earlier));
        RunProgram({QStringLiteral("/C1"), source, QStringLiteral("/D:") + target}, 022, [&](QProcess& p) {
            QTest::qWait(int(fullMs * at));
            p.kill(); // SIGKILL, and nothing once the program has ended
        });
        check(QStringLiteral("killed at %1 of the time").arg(at));
    }
    EXPECT_GT(oldKept, 0) << "no kill landed before the conversion ended";

    // The next write into the folder clears what the killed runs left; nothing of a finished
    // conversion stays behind.
    ASSERT_EQ(RunProgram({QStringLiteral("/C1"), source, QStringLiteral("/D:") + target}), 0);
    checks.push_back({QStringLiteral("qpdf"), {QStringLiteral("--check"), target}});
    checked << QStringLiteral("the last conversion");
    EXPECT_EQ(Temporaries(folder), QStringList());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{QStringLiteral("big.tif"), QStringLiteral("kept.pdf"),
                           QStringLiteral("reference.pdf")}));
    const std::vector<int> codes = testenv::RunToolsSideBySide(checks);
    for (size_t i = 0; i < codes.size(); ++i)
        EXPECT_EQ(codes[i], 0) << checked[qsizetype(i)].toStdString()
                               << ": a part-written file took the target's place";
    testenv::RemoveNewFolders();
}

// Files written for the user get 0666 & ~umask, as an ordinary open(O_CREAT) gives them; a file
// that replaces another keeps that one's bits.
TEST_F(FilesKeptWhole, WrittenFilesTakeTheUmaskModes) {
    struct Case {
        mode_t umask;
        mode_t mode;
    };
    for (const Case& c : {Case{022, 0644}, Case{077, 0600}, Case{002, 0664}}) {
        SCOPED_TRACE(c.umask);
        const QString folder = testenv::NewFolder(QStringLiteral("modes"));
        const QString tiff = folder + QStringLiteral("/page.tif");
        // About A4 at 50 dpi: the KVD writer takes pages near its paper size only.
        ASSERT_TRUE(
            fixtures::WriteTiff(tiff, {fixtures::MakePage(fixtures::Kind::Grey, 413, 584, 5, 0, 50.0)}));
        const QString pdf = folder + QStringLiteral("/page.pdf");
        ASSERT_EQ(RunProgram({QStringLiteral("/C1"), tiff}, c.umask), 0);
        EXPECT_EQ(ModeOf(pdf), c.mode);
        const QString back = folder + QStringLiteral("/back.tif");
        ASSERT_EQ(RunProgram({QStringLiteral("/C0"), pdf, QStringLiteral("/D:") + back}, c.umask), 0);
        EXPECT_EQ(ModeOf(back), c.mode);
        const QString kvd = folder + QStringLiteral("/page.kvd");
        ASSERT_EQ(RunProgram({QStringLiteral("/C2"), tiff}, c.umask), 0);
        EXPECT_EQ(ModeOf(kvd), c.mode);
        // Converted again over a file with bits of its own: those stay.
        ASSERT_EQ(::chmod(QFile::encodeName(pdf).constData(), 0640), 0);
        ASSERT_EQ(RunProgram({QStringLiteral("/C1"), tiff}, c.umask), 0);
        EXPECT_EQ(ModeOf(pdf), 0640u);
    }
}

// Pages of 2, 4 and 16 bits and palette pages become PDF images of what they show, pixel for
// pixel: grey stays grey, palettes keep their colours exactly (16-bit colour-map values scaled
// to 8 bits, not one step too bright), and the file is a PDF whenever it is named one.
TEST_F(FilesKeptWhole, DeepAndPalettePagesConvertPixelForPixel) {
    struct Case {
        const char* name;
        int bits;
        uint16_t photometric;
        const char* colour; // what the PDF image must be
    };
    // Grey images go into the PDF without loss (the default would be JPEG).
    CSettingsStore().PutInt(QStringLiteral("Settings"), QStringLiteral("PDF_COMPRESSIONTYPE_GRAY"), 0);
    const Case cases[] = {
        {"grey2", 2, PHOTOMETRIC_MINISBLACK, "gray"},   {"grey4", 4, PHOTOMETRIC_MINISBLACK, "index"},
        {"white4", 4, PHOTOMETRIC_MINISWHITE, "index"}, {"palette2", 2, PHOTOMETRIC_PALETTE, "index"},
        {"palette4", 4, PHOTOMETRIC_PALETTE, "index"},  {"palette8", 8, PHOTOMETRIC_PALETTE, "index"},
        {"grey16", 16, PHOTOMETRIC_MINISBLACK, "gray"}, {"white16", 16, PHOTOMETRIC_MINISWHITE, "gray"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = testenv::NewFolder(QString::fromLatin1(c.name));
        DeepPage page;
        page.bits = c.bits;
        page.photometric = c.photometric;
        const int top = c.bits == 16 ? 65535 : (1 << c.bits) - 1;
        page.sample = [top](int x, int y) {
            return top == 65535 ? (x * 1777 + y * 2311) % 65536 : (x + 3 * y) % (top + 1);
        };
        if (c.photometric == PHOTOMETRIC_PALETTE)
            FillColourMap(page);
        const QString tiff = folder + QStringLiteral("/page.tif");
        ASSERT_TRUE(WriteDeepTiff(tiff, page));
        const QString pdf = folder + QStringLiteral("/page.pdf");
        ASSERT_EQ(RunProgram({QStringLiteral("/C1"), tiff, QStringLiteral("/D:") + pdf}), 0);
        EXPECT_TRUE(testenv::ReadFileBytes(pdf).startsWith("%PDF-"));
        EXPECT_TRUE(QpdfCheck(pdf));
        EXPECT_EQ(PdfImageColumn(pdf, 5), QLatin1String(c.colour));
        EXPECT_EQ(PixelMismatches(PdfImagePixels(pdf), page), 0);

        // The TIFF-to-PDF writer that copies page data as it stands gives the exact colours.
        if (c.photometric == PHOTOMETRIC_PALETTE) {
            PdfPageSource src;
            ASSERT_EQ(tiff_openPDFSource(src, tiff), 1);
            const QString direct = folder + QStringLiteral("/direct.pdf");
            QString error;
            EXPECT_EQ(WritePdfDocument(direct, {PdfDocumentPage{&src, 0, nullptr, 0}}, nullptr, &error), 1)
                << error.toStdString();
            tiff_closePDFSource(src);
            EXPECT_EQ(PixelMismatches(PdfImagePixels(direct), page), 0);
        }
    }
    CSettingsStore().Remove(QStringLiteral("Settings"), QStringLiteral("PDF_COMPRESSIONTYPE_GRAY"));
}

// Child process of the next case: opens the files named in FILES_KEPT_WHOLE_OPEN as a later
// start would hand them over and reports the boxes shown and the peak memory.
TEST(FilesKeptWholeChild, OpensHandedOverFiles) {
    if (!qEnvironmentVariableIsSet(appcoretest::kChildVar) ||
        !qEnvironmentVariableIsSet("FILES_KEPT_WHOLE_OPEN"))
        GTEST_SKIP() << "runs only as a child of FilesKeptWhole.HugeClaimedPagesAreRefused";
    testenv::AnswerAllBoxes(IDOK);
    CVelmora4App app;
    ASSERT_TRUE(appcoretest::StartHeadless(app));
    const long before = PeakKilobytes();
    for (const QString& file : qEnvironmentVariable("FILES_KEPT_WHOLE_OPEN").split(u'|'))
        app.OpenRecentFile(file);
    QStringList report;
    for (const testenv::RecordedBox& box : testenv::Boxes())
        report << QStringLiteral("box %1").arg(box.request.stringId);
    for (CDocTemplate* tmpl : {app.m_pImageDocTemplate})
        report << QStringLiteral("open %1").arg(tmpl->GetDocuments().size());
    report << QStringLiteral("grew %1").arg((PeakKilobytes() - before) / 1024);
    std::printf("REPORT %s\n", qPrintable(report.join(u',')));
    std::fflush(stdout);
    app.ExitInstance();
}

// A small file whose header claims a huge page is refused at once with the message for a page
// that cannot be loaded, without the memory growing; a long roll that fits opens.
TEST_F(FilesKeptWhole, HugeClaimedPagesAreRefused) {
    const QString folder = testenv::NewFolder(QStringLiteral("huge"));
    const QString tiff = ClaimedHugeTiff(folder + QStringLiteral("/claims.tif"), 200000, 200000);
    const QString baseline = ClaimedHugeJpeg(folder + QStringLiteral("/claims.jpg"), false);
    const QString progressive = ClaimedHugeJpeg(folder + QStringLiteral("/claims-p.jpg"), true);
    ASSERT_LT(QFileInfo(tiff).size(), 1024);
    ASSERT_LT(QFileInfo(progressive).size(), 8192);
    // A roll of 914 mm x 15 m at 200 dpi, 1 bit: white, a few kilobytes as Group 4.
    const QString roll = folder + QStringLiteral("/roll.tif");
    {
        const uint32_t w = 7197, h = 118110;
        TIFF* tif = OpenBilevelG4(roll, w, h);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 200.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 200.0f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        std::vector<uint8_t> row((w + 7) / 8, 0);
        for (uint32_t y = 0; y < h; ++y)
            ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
        TIFFClose(tif);
    }
    // The default limit is an eighth of the machine's memory: the claimed pages are beyond it on
    // any machine this runs on short of one with 40 GB and more.
    if (PageFitsAllocationLimit(200000, 200000, 1) || PageFitsAllocationLimit(65500, 65500, 24))
        GTEST_SKIP() << "this machine could hold the claimed pages";
    EXPECT_TRUE(PageFitsAllocationLimit(7197, 118110, 1));

    struct Case {
        QString file;
        const char* report;
    };
    const Case cases[] = {{tiff, "box 1011,open 0"},
                          {baseline, "box 1011,open 0"},
                          {progressive, "box 1011,open 0"},
                          {roll, "open 1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        QProcessEnvironment env;
        env.insert(QStringLiteral("FILES_KEPT_WHOLE_OPEN"), c.file);
        QString output;
        ASSERT_EQ(
            appcoretest::RunSelf(QStringLiteral("FilesKeptWholeChild.OpensHandedOverFiles"), env, &output), 0)
            << output.toStdString();
        const qsizetype at = output.indexOf(QStringLiteral("REPORT "));
        ASSERT_GE(at, 0) << output.toStdString();
        const QString report = output.mid(at + 7).section(u'\n', 0, 0).trimmed();
        EXPECT_TRUE(report.startsWith(QLatin1String(c.report))) << report.toStdString();
        // The roll's page is about 100 MB; a refused page takes nothing worth counting.
        const int grewMb = report.section(QStringLiteral("grew "), 1).toInt();
        EXPECT_LT(grewMb, c.file == roll ? 600 : 200) << report.toStdString();
    }
}

// ---- image documents and the file-name tool ----

// The width of numbered page i: the page order of a file reads back from its widths.
int WidthOf(int page) {
    return 64 + 8 * page;
}

std::vector<int> PageOrder(const QString& path) {
    std::vector<int> order;
    for (int i = 0; i < fixtures::TiffPageCount(path); ++i) {
        fixtures::ReadPage page;
        order.push_back(fixtures::ReadTiffPage(path, i, page) ? (page.width - 64) / 8 : 0);
    }
    return order;
}

// A page as it is stored in a TIFF file: its compression, width and the bytes of its strips.
QByteArray StoredPage(TIFF* tif) {
    uint16_t compression = 0;
    uint32_t width = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    QByteArray stored = QByteArray::number(compression) + ':' + QByteArray::number(width) + ':';
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        QByteArray strip(qsizetype(TIFFGetStrileByteCount(tif, s)), '\0');
        if (TIFFReadRawStrip(tif, s, strip.data(), strip.size()) != strip.size())
            return QByteArray("<unreadable strip>");
        stored += strip;
    }
    return stored;
}

std::vector<QByteArray> StoredPages(const QString& path) {
    std::vector<QByteArray> pages;
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return pages;
    do
        pages.push_back(StoredPage(tif));
    while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

// A TIFF of numbered pages firstPage.. (grey, LZW) of which page `broken` (1-based, 0: none) holds
// LZW data that cannot be decoded.
QString NumberedTiff(const QString& path, int firstPage, int count, int broken = 0) {
    std::vector<fixtures::Page> pages;
    for (int i = 0; i < count; ++i)
        pages.push_back(
            fixtures::MakePage(fixtures::Kind::Grey, WidthOf(firstPage + i), 40, COMPRESSION_LZW, i));
    EXPECT_TRUE(fixtures::WriteTiff(path, pages));
    if (broken > 0) {
        TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
        uint64_t offset = 0, size = 0;
        if (tif && TIFFSetDirectory(tif, tdir_t(broken - 1))) {
            offset = TIFFGetStrileOffset(tif, 0);
            size = TIFFGetStrileByteCount(tif, 0);
        }
        if (tif)
            TIFFClose(tif);
        QFile f(path);
        EXPECT_TRUE(size > 0 && f.open(QIODevice::ReadWrite) && f.seek(qint64(offset)));
        f.write(QByteArray(qsizetype(size), char(0xFF))); // codes no LZW table holds
    }
    return path;
}

// Pages a structure change does not touch keep the bytes they are stored with (no decoding and
// compressing again): deleting a page, moving one with the dialog, and dragging several.
TEST_F(FilesKeptWhole, PagesAStructureChangeLeavesKeepTheirStoredBytes) {
    using fixtures::Kind;
    const std::vector<fixtures::Page> pages = {
        fixtures::MakePage(Kind::Rgb, WidthOf(1), 40, COMPRESSION_LZW, 1),
        fixtures::MakePage(Kind::Bilevel, WidthOf(2), 40, COMPRESSION_CCITTFAX4, 2),
        fixtures::MakePage(Kind::Grey, WidthOf(3), 40, COMPRESSION_ADOBE_DEFLATE, 3),
        fixtures::MakePage(Kind::Rgb, WidthOf(4), 40, COMPRESSION_JPEG, 4),
        fixtures::MakePage(Kind::RedBlackPalette, WidthOf(5), 40, COMPRESSION_PACKBITS, 5),
    };
    struct Case {
        const char* name;
        int current;
        std::function<void(CViewTIFF*)> change;
        std::vector<int> order;
    };
    const Case cases[] = {
        {"delete page 3", 3, [](CViewTIFF* v) { v->OnCommand(32808); }, {1, 2, 4, 5}},
        {"move page 2 after page 4",
         2,
         [](CViewTIFF* v) {
             v->Pages().m_runSwapDialog = [](CSwapPageDlg& dlg) {
                 dlg.m_n = 4;
                 dlg.m_before = 0;
                 return true;
             };
             v->OnCommand(32809);
         },
         {1, 3, 4, 2, 5}},
        {"drag pages 1 and 4 before page 3",
         1,
         [](CViewTIFF* v) {
             v->MovePages({v->m_pDoc->m_workFile, 3, {1, 0, 0, 1, 0}});
         },
         {2, 1, 4, 3, 5}},
    };
    testenv::AnswerAllBoxes(IDYES);
    const QString folder = testenv::NewFolder(QStringLiteral("stored"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = folder + QStringLiteral("/%1.tif").arg(c.current);
        ASSERT_TRUE(fixtures::WriteTiff(file, pages));
        CRQ9TIFFDoc* doc = OpenActive(file);
        ASSERT_NE(doc, nullptr);
        doc->m_pView->GoToPage(c.current);
        const std::vector<QByteArray> before = StoredPages(doc->m_workFile);
        ASSERT_EQ(before.size(), 5u);
        c.change(doc->m_pView);
        const std::vector<QByteArray> after = StoredPages(doc->m_workFile);
        ASSERT_EQ(after.size(), c.order.size());
        EXPECT_EQ(doc->m_pageCount, int(c.order.size()));
        for (size_t i = 0; i < after.size(); ++i)
            EXPECT_TRUE(after[i] == before[size_t(c.order[i] - 1)]) << "page " << i + 1;
        doc->OnCloseDocument();
    }
}

bool UndoEnabled(CViewTIFF* v) {
    bool enabled = false, checked = false;
    v->UpdateCommand(57643, enabled, checked);
    return enabled;
}

// A page-structure change ends the undo of the stamp on all pages: undo afterwards cannot swap in
// the copy of the working file made before the stamp, with the old page count.
TEST_F(FilesKeptWhole, APageStructureChangeEndsTheUndoOfTheStampOnAllPages) {
    const QString folder = testenv::NewFolder(QStringLiteral("undo"));
    const QString two = NumberedTiff(folder + QStringLiteral("/two.tif"), 6, 2);
    struct Case {
        const char* name;
        int pages;
        std::function<void(CViewTIFF*)> change;
        int count;
    };
    const Case cases[] = {
        {"delete page 3 of 5", 5,
         [](CViewTIFF* v) {
             v->GoToPage(3);
             v->OnCommand(32808);
         },
         4},
        {"insert 2 pages into 3", 3,
         [&](CViewTIFF* v) {
             v->Pages().m_runInsertDialog = [](CInserpageDlg&) { return true; };
             v->InsertFile(two, 2);
         },
         5},
    };
    TextStampRecord stamp;
    stamp.corner = 0;
    stamp.text = QStringLiteral("STAMP");
    stamp.fontName = QStringLiteral("DejaVu Sans");
    SetViewerStampRecordProvider([&] { return stamp; });
    testenv::AnswerAllBoxes(IDYES);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pages big enough for the stamp.
        const QString file = folder + QStringLiteral("/doc%1.tif").arg(c.pages);
        ASSERT_TRUE(fixtures::WriteTiff(
            file, std::vector<fixtures::Page>(size_t(c.pages), fixtures::MakePage(fixtures::Kind::Grey, 1200,
                                                                                  900, COMPRESSION_LZW))));
        CRQ9TIFFDoc* doc = OpenActive(file);
        ASSERT_NE(doc, nullptr);
        CViewTIFF* v = doc->m_pView;
        v->OnCommand(32870);
        const QString copy = v->m_allPagesBackup;
        ASSERT_FALSE(copy.isEmpty());
        ASSERT_TRUE(UndoEnabled(v));
        c.change(v);
        EXPECT_EQ(doc->m_pageCount, c.count);
        EXPECT_FALSE(UndoEnabled(v));
        EXPECT_FALSE(QFile::exists(copy));
        const QByteArray work = testenv::ReadFileBytes(doc->m_workFile);
        v->OnCommand(57643);
        EXPECT_TRUE(testenv::ReadFileBytes(doc->m_workFile) == work);
        EXPECT_EQ(fixtures::TiffPageCount(doc->m_workFile), int(doc->m_pageCount));
        doc->OnCloseDocument();
    }
    SetViewerStampRecordProvider({});
}

// An edit that cannot be written into the working copy is not kept: the user is told, the view
// shows the page the working copy holds, and there is nothing to undo.
TEST_F(FilesKeptWhole, AFailedWriteBackShowsThePageTheWorkingCopyHolds) {
    const QString folder = testenv::NewFolder(QStringLiteral("writeback"));
    CRQ9TIFFDoc* doc = OpenActive(NumberedTiff(folder + QStringLiteral("/three.tif"), 1, 3));
    ASSERT_NE(doc, nullptr);
    CViewTIFF* v = doc->m_pView;
    v->GoToPage(2);
    const QByteArray work = testenv::ReadFileBytes(doc->m_workFile);
    ASSERT_EQ(doc->m_bitmap.Width(), WidthOf(2));
    // The undo copy is written first; the write-back of the turned page fails as on a full disk.
    int syncs = 0;
    CPageFileWriter::SetFailureHook(
        [&](const char* step) { return std::strcmp(step, "sync") != 0 || ++syncs < 2; });
    testenv::ClearBoxes();
    testenv::AnswerAllBoxes(IDOK);
    v->OnCommand(32301);
    CPageFileWriter::SetFailureHook({});
    ASSERT_EQ(syncs, 2);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2043});
    EXPECT_TRUE(testenv::ReadFileBytes(doc->m_workFile) == work);
    EXPECT_EQ(doc->m_bitmap.Width(), WidthOf(2)) << "the turned page is still shown";
    EXPECT_EQ(doc->m_bitmap.Height(), 40);
    EXPECT_EQ(doc->m_width, WidthOf(2));
    EXPECT_FALSE(UndoEnabled(v));
    // A later edit that is written goes through as usual.
    v->OnCommand(32301);
    EXPECT_EQ(doc->m_bitmap.Height(), WidthOf(2));
    EXPECT_FALSE(testenv::ReadFileBytes(doc->m_workFile) == work);
    doc->OnCloseDocument();
}

// A source that fails part-way adds nothing to a join: the user answers Yes to going on without
// it, and the result holds the other sources' pages only, for a TIFF and for a PDF result.
TEST_F(FilesKeptWhole, AJoinTakesEachSourceWholeOrNotAtAll) {
    const QString folder = testenv::NewFolder(QStringLiteral("join"));
    NumberedTiff(folder + QStringLiteral("/a.tif"), 1, 3, 3);
    NumberedTiff(folder + QStringLiteral("/b.tif"), 4, 2);
    // The broken page fails after the pages before it went in.
    const QString probe = folder + QStringLiteral("/probe/p.tif");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(probe).path()));
    EXPECT_EQ(AppendImagePages(nullptr, folder + QStringLiteral("/a.tif"), probe), 0);
    ASSERT_EQ(PageOrder(probe), (std::vector<int>{1, 2}));

    for (const char* ext : {".tif", ".pdf"}) {
        SCOPED_TRACE(ext);
        const QString target = folder + QStringLiteral("/joined") + QLatin1String(ext);
        testenv::ClearBoxes();
        testenv::AnswerAllBoxes(IDYES);
        FileRenameSettings settings;
        CFileMergeRun run(settings);
        const auto outcome = run.Run({{folder + "/", "a.tif"}, {folder + "/", "b.tif"}}, target, nullptr);
        EXPECT_EQ(outcome, CFileMergeRun::Written);
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{4512});
        if (QLatin1String(ext) == QLatin1String(".tif")) {
            EXPECT_EQ(PageOrder(target), (std::vector<int>{4, 5}));
        } else {
            QByteArray list;
            ASSERT_EQ(testenv::RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), target}, &list),
                      0);
            QList<int> widths;
            for (const QByteArray& line : list.split('\n').mid(2))
                if (!line.trimmed().isEmpty())
                    widths << line.simplified().split(' ').value(3).toInt();
            EXPECT_EQ(widths, (QList<int>{WidthOf(4), WidthOf(5)}));
        }
    }
}

} // namespace
