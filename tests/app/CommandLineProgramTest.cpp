// The command-line modes of the program itself: conversions between TIFF, PDF and KVD with their
// exit codes, the usage box, and no window in any of these modes.
#include "app/AppCommands.h"
#include "app/Velmora4App.h"
#include "platform/SettingsStore.h"
#include "platform/StringTable.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <tiffio.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

// The program as a script on a server starts it: without a display of any kind.
QProcessEnvironment WithoutDisplay() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    return env;
}

int RunProgram(const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.setProcessEnvironment(env);
    p.start(testenv::InstallDir() + QStringLiteral("/velmora"), args);
    if (!testenv::FinishProcess(p))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QString TwoPageTiff(const QString& folder) {
    const QString path = folder + QStringLiteral("/in.tif");
    // Pages of about A4 size: the KVD writer fits pages to its paper only within 8 % to 400 %.
    std::vector<fixtures::Page> pages = {fixtures::MakePage(fixtures::Kind::Bilevel, 1700, 2400, 4, 1, 200.0),
                                         fixtures::MakePage(fixtures::Kind::Grey, 850, 1200, 1, 2, 100.0)};
    EXPECT_TRUE(fixtures::WriteTiff(path, pages));
    return path;
}

bool QpdfCheck(const QString& pdf) {
    QProcess p;
    p.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf});
    return testenv::FinishProcess(p) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A one-page PDF whose image is 16 x 8 plain 1-bit samples; with `encrypted` its trailer names
// a standard security handler (empty user password), as scanners and office programs write.
QString SmallPdf(const QString& path, bool encrypted) {
    const std::string samples(16, '\x55');
    std::string pdf =
        "%PDF-1.4\n"
        "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
        "2 0 obj << /Type /Pages /Kids [ 3 0 R ] /Count 1 >> endobj\n"
        "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [ 0 0 12 6 ] "
        "/Resources << /XObject << /Im5 5 0 R >> >> /Contents 4 0 R >> endobj\n"
        "4 0 obj << /Length 27 >>\nstream\nq 12 0 0 6 0 0 cm /Im5 Do Q\nendstream\nendobj\n"
        "5 0 obj << /Type /XObject /Subtype /Image /Width 16 /Height 8 /BitsPerComponent 1 "
        "/ColorSpace /DeviceGray /Length 16 >>\nstream\n" +
        samples +
        "\nendstream\nendobj\n"
        "9 0 obj << /Filter /Standard /V 2 /R 3 /Length 128 /O <00> /U <00> /P -3904 >> endobj\n"
        "trailer\n<< /Size 10 /Root 1 0 R" +
        std::string(encrypted ? " /Encrypt 9 0 R /ID [ <01> <01> ]" : "") + " >>\n%%EOF\n";
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(pdf.data(), qint64(pdf.size()));
    return path;
}

// The exit code the application object gives for a command line, started in this process the
// way the program starts it for every other mode. The KVD library is found in the build's
// installation, as the program finds it beside itself.
int FullStartExitCode(const QStringList& args) {
    CSettingsStore(CSettingsStore::Machine)
        .PutString(QString(), QStringLiteral("installpath"), testenv::InstallDir());
    CVelmora4App app;
    AppStartOptions options;
    options.headless = true;
    options.startupLockWaitMs = 5000;
    options.arguments = args;
    options.analyseCommandLine = [&args](CVelmora4App& a, int* mode) {
        return AnalyzeStartCommandLine(a, args, mode);
    };
    EXPECT_EQ(app.InitInstance(options), AppStartEnd::EndedNoWindow) << args.join(u' ').toStdString();
    return app.ExitInstance();
}

QString FileWith(const QString& path, const QByteArray& bytes) {
    EXPECT_TRUE(testenv::WriteFileBytes(path, bytes));
    return path;
}

} // namespace

TEST(CommandLineProgram, ConvertsBetweenTiffPdfAndKvdWithExitCodes) {
    const QString folder = testenv::NewFolder();
    const QString tiff = TwoPageTiff(folder);

    // TIFF -> PDF beside the source, a well-formed two-page PDF.
    ASSERT_EQ(RunProgram({QStringLiteral("/C1"), tiff}), 0);
    const QString pdf = folder + QStringLiteral("/in.pdf");
    ASSERT_TRUE(QFileInfo(pdf).isFile());
    EXPECT_TRUE(QpdfCheck(pdf));

    // PDF -> TIFF to a named target: both pages come back.
    const QString back = folder + QStringLiteral("/back.tif");
    ASSERT_EQ(RunProgram({QStringLiteral("/c0"), pdf, QStringLiteral("/D:") + back}), 0);
    EXPECT_EQ(fixtures::TiffPageCount(back), 2);

    // TIFF -> KVD, then KVD -> TIFF and KVD -> PDF.
    ASSERT_EQ(RunProgram({QStringLiteral("/c2"), tiff}), 0);
    const QString kvd = folder + QStringLiteral("/in.kvd");
    ASSERT_TRUE(QFileInfo(kvd).isFile());
    const QString fromKvd = folder + QStringLiteral("/fromkvd.tif");
    ASSERT_EQ(RunProgram({QStringLiteral("/c0"), kvd, QStringLiteral("/d:"), fromKvd}), 0);
    EXPECT_EQ(fixtures::TiffPageCount(fromKvd), 2);
    const QString kvdPdf = folder + QStringLiteral("/fromkvd.pdf");
    ASSERT_EQ(RunProgram({QStringLiteral("/c1"), kvd, QStringLiteral("/d:") + kvdPdf}), 0);
    EXPECT_TRUE(QpdfCheck(kvdPdf));

    // PDF -> KVD through a work file.
    const QString pdfKvd = folder + QStringLiteral("/frompdf.kvd");
    EXPECT_EQ(RunProgram({QStringLiteral("/C2"), pdf, QStringLiteral("/D:") + pdfKvd}), 0);
    EXPECT_TRUE(QFileInfo(pdfKvd).size() > 0);

    // Refusals and failures.
    EXPECT_EQ(RunProgram({QStringLiteral("/c0"), tiff}), 5);
    EXPECT_EQ(RunProgram({QStringLiteral("/c1"), folder + QStringLiteral("/missing.tif")}), 1);
    EXPECT_EQ(
        RunProgram({QStringLiteral("/c1"), tiff, QStringLiteral("/d:") + folder + QStringLiteral("/x.TIF")}),
        6);
    EXPECT_EQ(RunProgram({QStringLiteral("/c1"), tiff,
                          QStringLiteral("/d:") + folder + QStringLiteral("/no/x.pdf")}),
              2);
    EXPECT_EQ(
        RunProgram({QStringLiteral("/c1"), tiff, QStringLiteral("/d:"), folder + QStringLiteral("/a?b.pdf")}),
        7);
}

// Runs a tool in a folder; true when it ends with 0.
bool Tool(const QString& folder, const QString& program, const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(program, args);
    return p.waitForFinished(testenv::kWaitDeadlineMs) && p.exitStatus() == QProcess::NormalExit &&
           p.exitCode() == 0;
}

// JPEG images inside PDFs that are sampled otherwise than a TIFF JPEG page states it: one component
// sampled 2 x 2 (cjpeg's -sample, and Ghostscript's grey conversion, which always writes it), and
// colour sampled Y 1 x 1, Cb 2 x 2, Cr 1 x 1. "/C0" and "/C2" convert them with exit 0, where they
// used to be refused as undecodable with exit 5.
TEST(CommandLineProgram, JpegImagesOfAnySamplingInPdfsConvert) {
    const QString folder = testenv::NewFolder();
    // A 400 x 300 picture of flat patches (106 x 79 mm at img2pdf's 96 dpi, a page the KVD writer
    // takes as it is).
    QByteArray ppm = "P6\n400 300\n255\n";
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            const int patch = (x / 40 + y / 30) % 3;
            ppm += char(patch == 0 ? 230 : 40);
            ppm += char(patch == 1 ? 200 : 60);
            ppm += char(patch == 2 ? 180 : 90);
        }
    ASSERT_TRUE(testenv::WriteFileBytes(folder + QStringLiteral("/in.ppm"), ppm));
    const QString cjpeg = QStringLiteral("cjpeg"), img2pdf = QStringLiteral("img2pdf");
    auto jpegPdf = [&](const QString& name, const QStringList& sampling) {
        return Tool(folder, cjpeg,
                    sampling + QStringList{QStringLiteral("-outfile"), name + QStringLiteral(".jpg"),
                                           QStringLiteral("in.ppm")}) &&
               Tool(folder, img2pdf,
                    {name + QStringLiteral(".jpg"), QStringLiteral("-o"), name + QStringLiteral(".pdf")});
    };
    ASSERT_TRUE(jpegPdf(QStringLiteral("grey22"),
                        {QStringLiteral("-grayscale"), QStringLiteral("-sample"), QStringLiteral("2x2")}));
    ASSERT_TRUE(
        jpegPdf(QStringLiteral("colour121"), {QStringLiteral("-sample"), QStringLiteral("1x1,2x2,1x1")}));
    ASSERT_TRUE(jpegPdf(QStringLiteral("colour"), {}));
    ASSERT_TRUE(Tool(folder, QStringLiteral("gs"),
                     {QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
                      QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=pdfwrite"),
                      QStringLiteral("-sColorConversionStrategy=Gray"),
                      QStringLiteral("-sOutputFile=gsgrey.pdf"), QStringLiteral("colour.pdf")}));
    for (const char* name : {"grey22", "colour121", "gsgrey"}) {
        SCOPED_TRACE(name);
        const QString pdf = folder + u'/' + QLatin1String(name) + QStringLiteral(".pdf");
        const QString tiff = folder + u'/' + QLatin1String(name) + QStringLiteral(".tif");
        EXPECT_EQ(RunProgram({QStringLiteral("/C0"), pdf, QStringLiteral("/D:") + tiff}), 0);
        EXPECT_EQ(fixtures::TiffPageCount(tiff), 1);
        const QString kvd = folder + u'/' + QLatin1String(name) + QStringLiteral(".kvd");
        EXPECT_EQ(RunProgram({QStringLiteral("/C2"), pdf, QStringLiteral("/D:") + kvd}), 0);
        EXPECT_GT(QFileInfo(kvd).size(), 0);
    }
}

TEST(CommandLineProgram, FailedConversionLeavesTheEarlierTarget) {
    const QString folder = testenv::NewFolder();
    // A source named like a PDF that holds no PDF, over a target the user keeps.
    const QString bad = folder + QStringLiteral("/scan.pdf");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is not a pdf at all");
    f.close();
    const QString target = folder + QStringLiteral("/scan.tif");
    const QByteArray kept = testenv::ReadFileBytes(TwoPageTiff(folder));
    ASSERT_TRUE(QFile::rename(folder + QStringLiteral("/in.tif"), target));
    EXPECT_EQ(RunProgram({QStringLiteral("/c0"), bad}), 4);
    EXPECT_EQ(testenv::ReadFileBytes(target), kept);
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".br.tif")));

    // "/W" keeps an existing target even when the conversion would succeed.
    const QString tiff = TwoPageTiff(folder);
    const QString pdf = folder + QStringLiteral("/in.pdf");
    QFile p(pdf);
    ASSERT_TRUE(p.open(QIODevice::WriteOnly));
    p.write("earlier");
    p.close();
    EXPECT_EQ(RunProgram({QStringLiteral("/c1"), tiff, QStringLiteral("/W")}), 0);
    EXPECT_EQ(testenv::ReadFileBytes(pdf), "earlier");
    EXPECT_EQ(RunProgram({QStringLiteral("/c1"), tiff}), 0);
    EXPECT_TRUE(QpdfCheck(pdf));
}

TEST(CommandLineProgram, ModesOfTheirOwnOpenNoWindow) {
    const QString folder = testenv::NewFolder();
    const QString tiff = TwoPageTiff(folder);
    struct Case {
        QStringList args;
        int exitCode;
        std::vector<int> boxes;
    };
    const Case cases[] = {
        {{QStringLiteral("/c1"), tiff}, 0, {}},
        {{QStringLiteral("/c0"), tiff}, 5, {}},
        {{QStringLiteral("/?")}, 0, {0}},
    };
    for (const Case& c : cases) {
        testenv::ClearBoxes();
        testenv::ExpectBoxes(std::vector<int>(c.boxes.size(), IDOK));
        CVelmora4App app;
        AppStartOptions options;
        options.headless = true;
        options.startupLockWaitMs = 5000;
        options.arguments = c.args;
        options.analyseCommandLine = [&c](CVelmora4App& a, int* mode) {
            return AnalyzeStartCommandLine(a, c.args, mode);
        };
        EXPECT_EQ(app.InitInstance(options), AppStartEnd::EndedNoWindow);
        EXPECT_EQ(app.m_exitCode, c.exitCode);
        EXPECT_EQ(app.m_pMainWnd, nullptr);
        EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
        EXPECT_EQ(testenv::BoxIds(), c.boxes);
        if (!c.boxes.empty()) {
            const MessageBoxRequest& usage = testenv::Boxes().front().request;
            EXPECT_TRUE(
                usage.text.startsWith(QStringLiteral("コマンドライン書式の説明\n\n[LPRプリントを行う]")));
            EXPECT_EQ(usage.text.count(u'\n'), 18); // "/T:" and the version have lines of their own
            EXPECT_EQ(usage.flags & MB_ICONMASK, unsigned(MB_ICONINFORMATION));
        }
    }
}

// An encrypted PDF is refused as a source that cannot be read: the conversion writes no target
// and leaves an earlier target byte for byte. The same PDF without its /Encrypt entry converts.
TEST(CommandLineProgram, EncryptedPdfIsRefusedAndTheEarlierTargetStays) {
    const QString folder = testenv::NewFolder();
    const QString out = folder + QStringLiteral("/out.tif");
    const QString plain = SmallPdf(folder + QStringLiteral("/plain.pdf"), false);
    ASSERT_EQ(RunProgram({QStringLiteral("/C0"), plain, QStringLiteral("/D:") + out}), 0);
    EXPECT_EQ(fixtures::TiffPageCount(out), 1);
    ASSERT_TRUE(QFile::remove(out));

    const QString enc = SmallPdf(folder + QStringLiteral("/enc.pdf"), true);
    EXPECT_EQ(RunProgram({QStringLiteral("/C0"), enc, QStringLiteral("/D:") + out}), 4);
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_EQ(
        RunProgram({QStringLiteral("/C2"), enc, QStringLiteral("/D:") + folder + QStringLiteral("/x.kvd")}),
        4);
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/x.kvd")));

    const QByteArray earlier = testenv::ReadFileBytes(TwoPageTiff(folder));
    ASSERT_TRUE(QFile::rename(folder + QStringLiteral("/in.tif"), out));
    EXPECT_EQ(RunProgram({QStringLiteral("/C0"), enc, QStringLiteral("/D:") + out}), 4);
    EXPECT_EQ(testenv::ReadFileBytes(out), earlier);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 3); // the two PDFs and out.tif
}

// A conversion needs no display: with no display variables at all every kind of conversion
// writes its target and ends with 0.
TEST(CommandLineProgram, ConvertsWithoutAnyDisplay) {
    const QString folder = testenv::NewFolder();
    const QString tiff = TwoPageTiff(folder);
    const QString pdf = folder + QStringLiteral("/in.pdf");
    ASSERT_EQ(RunProgram({QStringLiteral("/C1"), tiff}, WithoutDisplay()), 0);
    EXPECT_TRUE(QpdfCheck(pdf));

    const QString back = folder + QStringLiteral("/back.tif");
    ASSERT_EQ(RunProgram({QStringLiteral("/C0"), pdf, QStringLiteral("/D:") + back}, WithoutDisplay()), 0);
    EXPECT_EQ(fixtures::TiffPageCount(back), 2);

    const QString kvd = folder + QStringLiteral("/in.kvd");
    ASSERT_EQ(RunProgram({QStringLiteral("/c2"), tiff, QStringLiteral("/W")}, WithoutDisplay()), 0);
    EXPECT_GT(QFileInfo(kvd).size(), 0);
    const QString fromKvd = folder + QStringLiteral("/fromkvd.pdf");
    ASSERT_EQ(RunProgram({QStringLiteral("/c1"), kvd, QStringLiteral("/d:"), fromKvd}, WithoutDisplay()), 0);
    EXPECT_TRUE(QpdfCheck(fromKvd));
}

// The conversion program loads no window, print or network library: a conversion that a script runs
// file by file pays for every library loaded at start. A library batch that puts a window user
// beside what the conversion takes would bring them back without any other test noticing.
TEST(CommandLineProgram, ConversionProgramLoadsNoWindowLibraries) {
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"),
                  {QStringLiteral("-d"), testenv::InstallDir() + QStringLiteral("/velmora")});
    ASSERT_TRUE(testenv::FinishProcess(readelf));
    ASSERT_EQ(readelf.exitCode(), 0) << readelf.readAllStandardError().constData();
    const QByteArray dynamic = readelf.readAllStandardOutput();
    EXPECT_TRUE(dynamic.contains("[libQt6Core.so.6]")) << dynamic.constData();
    for (const char* library : {"libQt6Gui", "libQt6Widgets", "libQt6PrintSupport", "libQt6Network",
                                "libQt6Xml", "liblept", "liblcms2", "libpraxsdrv"})
        EXPECT_FALSE(dynamic.contains(QByteArray("[") + library))
            << library << " is loaded by every conversion";
    // Text recognition runs in a host program of its own: no conversion loads Tesseract or what
    // it brings (Leptonica with its GIF reader, libarchive, curl), directly or through another
    // library. (OpenMP's runtime comes with Qt's own BLAKE2 library, not with Tesseract.)
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {testenv::InstallDir() + QStringLiteral("/velmora")});
    ASSERT_TRUE(testenv::FinishProcess(ldd));
    ASSERT_EQ(ldd.exitCode(), 0) << ldd.readAllStandardError().constData();
    const QByteArray loaded = ldd.readAllStandardOutput();
    for (const char* library : {"libtesseract", "liblept", "libarchive", "libcurl", "libgif"})
        EXPECT_FALSE(loaded.contains(library)) << library << " is loaded by every conversion";
}

// Bad input ends a conversion started without a display with the same exit code as a start of the
// whole application object, and leaves an earlier target as it was.
TEST(CommandLineProgram, BadInputEndsAsOnTheFullStart) {
    const QString folder = testenv::NewFolder();
    const QString tiff = TwoPageTiff(folder);
    const QByteArray earlier("an earlier target");
    const QString kept = FileWith(folder + QStringLiteral("/kept.pdf"), earlier);
    const QString notPdf = FileWith(folder + QStringLiteral("/notpdf.pdf"), "this is not a pdf at all");
    const QString notTiff = FileWith(folder + QStringLiteral("/nottiff.tif"), "this is not a tiff at all");
    const QString notKvd = FileWith(folder + QStringLiteral("/notkvd.kvd"), "this is not a kvd at all");
    const QString to = QStringLiteral("/D:") + folder;
    struct Case {
        const char* what;
        QStringList args;
        int exitCode;
    };
    const Case cases[] = {
        {"missing source", {QStringLiteral("/c1"), folder + QStringLiteral("/missing.tif")}, 1},
        {"no source named", {QStringLiteral("/c1")}, 1},
        {"refused combination", {QStringLiteral("/c0"), tiff}, 5},
        {"same type as the source", {QStringLiteral("/c1"), tiff, to + QStringLiteral("/x.TIF")}, 6},
        {"invalid target name",
         {QStringLiteral("/c1"), tiff, QStringLiteral("/d:"), folder + QStringLiteral("/a?b.pdf")},
         7},
        {"target folder missing", {QStringLiteral("/c1"), tiff, to + QStringLiteral("/no/x.pdf")}, 2},
        // Nobody, not even the superuser, creates files in /proc.
        {"unwritable target folder",
         {QStringLiteral("/c1"), tiff, QStringLiteral("/D:/proc/velmora-out.pdf")},
         8},
        {"/W with an existing target",
         {QStringLiteral("/c1"), tiff, QStringLiteral("/D:") + kept, QStringLiteral("/W")},
         0},
        {"undecodable PDF", {QStringLiteral("/c0"), notPdf}, 4},
        {"undecodable TIFF", {QStringLiteral("/c1"), notTiff, QStringLiteral("/D:") + kept}, 4},
        {"undecodable KVD", {QStringLiteral("/c0"), notKvd}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RunProgram(c.args, WithoutDisplay()), c.exitCode);
        EXPECT_EQ(FullStartExitCode(c.args), c.exitCode);
        EXPECT_EQ(testenv::ReadFileBytes(kept), earlier);
    }
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/velmora-out.pdf")));
    const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left.size(), 5) << left.join(u' ').toStdString(); // the inputs and kept.pdf only
}

// The user's format settings decide how a conversion without the application object writes, as
// they do on the full start: here the byte order and the 1-bit compression of a TIFF made from a
// two-page KVD document.
TEST(CommandLineProgram, ConversionFollowsTheStoredFormatSettings) {
    const QString folder = testenv::NewFolder();
    const QString tiff = TwoPageTiff(folder);
    const QString kvd = folder + QStringLiteral("/in.kvd");
    ASSERT_EQ(RunProgram({QStringLiteral("/c2"), tiff}, WithoutDisplay()), 0);
    struct Case {
        int byteOrderIntel;
        int compressionType; // 1-bit TIFF pages
        const char* header;
        uint16_t compression;
    };
    const Case cases[] = {
        {1, 5, "II", COMPRESSION_CCITTFAX4},
        {0, 0, "MM", COMPRESSION_NONE},
        {0, 2, "MM", COMPRESSION_PACKBITS},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header + std::to_string(c.compressionType));
        {
            CSettingsStore store;
            store.PutInt(QStringLiteral("Settings"), QStringLiteral("TIFF_BYTE_ORDER_INTEL"),
                         c.byteOrderIntel);
            store.PutInt(QStringLiteral("Settings"), QStringLiteral("TIFF_COMPRESSIONTYPE"),
                         c.compressionType);
        }
        const QString light = folder + QStringLiteral("/light%1.tif").arg(n);
        const QString full = folder + QStringLiteral("/full%1.tif").arg(n++);
        ASSERT_EQ(RunProgram({QStringLiteral("/c0"), kvd, QStringLiteral("/D:") + light}, WithoutDisplay()),
                  0);
        ASSERT_EQ(FullStartExitCode({QStringLiteral("/c0"), kvd, QStringLiteral("/D:") + full}), 0);
        for (const QString& out : {light, full}) {
            EXPECT_EQ(testenv::ReadFileBytes(out).left(2), QByteArray(c.header));
            fixtures::ReadPage page;
            ASSERT_TRUE(fixtures::ReadTiffPage(out, 0, page));
            EXPECT_EQ(page.bitsPerSample, 1);
            EXPECT_EQ(page.compression, c.compression);
            EXPECT_EQ(fixtures::TiffPageCount(out), 2);
        }
    }
    CSettingsStore store;
    store.Remove(QStringLiteral("Settings"), QStringLiteral("TIFF_BYTE_ORDER_INTEL"));
    store.Remove(QStringLiteral("Settings"), QStringLiteral("TIFF_COMPRESSIONTYPE"));
}

// Printing from the command line says what happened: a print that printed nothing ends with 1 and
// one line on standard error naming the cause, whether the arguments were short of what it needs
// or the print itself could not run. No printer is reachable here (the print system's server is
// pointed at nothing), so nothing is printed on a machine that has printers either.
TEST(CommandLineProgram, PrintsThatPrintNothingEndWithOneAndSayWhy) {
    const QString folder = testenv::NewFolder();
    const QString tiff = TwoPageTiff(folder);
    const QString missing = folder + QStringLiteral("/missing.tif");
    const QString notImage = FileWith(folder + QStringLiteral("/notes.txt"), "not an image");
    const QString damaged = FileWith(folder + QStringLiteral("/damaged.tif"), "not a tiff at all");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("CUPS_SERVER"), folder + QStringLiteral("/no-print-server"));
    const CStringTable& texts = CStringTable::Instance();
    struct Case {
        const char* what;
        QStringList args;
        QString said;
    };
    const Case cases[] = {
        {"no default printer", {QStringLiteral("/p"), tiff}, texts.Text(7921).arg(tiff)},
        {"no file named", {QStringLiteral("/p")}, texts.Text(6910)},
        {"file missing", {QStringLiteral("/p"), missing}, texts.Text(6919).arg(missing)},
        {"file that is no image", {QStringLiteral("/p"), notImage}, texts.Text(7923).arg(notImage)},
        // What opening it would have shown in a box is the reason, in brackets after the line.
        {"damaged file",
         {QStringLiteral("/p"), damaged},
         texts.Text(7923).arg(damaged) + QStringLiteral(" (")},
        {"printer not fully named",
         {QStringLiteral("/pt"), tiff, QStringLiteral("prn")},
         texts.Text(7602).arg("prn")},
        {"file missing, printer named",
         {QStringLiteral("/pt"), missing, QStringLiteral("prn"), QStringLiteral("drv"),
          QStringLiteral("port")},
         texts.Text(6919).arg(missing)},
        {"no such printer",
         {QStringLiteral("/pt"), tiff, QStringLiteral("no-such-printer"), QStringLiteral("drv"),
          QStringLiteral("port")},
         texts.Text(7604).arg("no-such-printer")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(testenv::InstallDir() + QStringLiteral("/velmora"), c.args);
        ASSERT_TRUE(testenv::FinishProcess(p)) << "the print waits for ever";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 1);
        // The program's own lines (the window system may add warnings of its own).
        QStringList lines = QString::fromUtf8(p.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
        lines.removeIf([](const QString& l) { return !l.startsWith(QLatin1String("velmora:")); });
        ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
        if (c.said.endsWith(u'(')) {
            EXPECT_TRUE(lines.front().startsWith(QStringLiteral("velmora: ") + c.said))
                << lines.front().toStdString();
            EXPECT_TRUE(lines.front().endsWith(u')')) << lines.front().toStdString();
        } else {
            EXPECT_EQ(lines.front(), QStringLiteral("velmora: ") + c.said);
        }
    }
}
