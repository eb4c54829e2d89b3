// The command-line modes of the program itself: conversions between TIFF, PDF and KVD with their
// exit codes, the usage box, and no window in any of these modes.
#include "app/AppCommands.h"
#include "app/Velmora4App.h"
#include "platform/SettingsStore.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int RunProgram(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(testenv::InstallDir() + QStringLiteral("/velmora"), args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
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
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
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

TEST(CommandLineProgram, FailedConversionLeavesTheEarlierTarget) {
    const QString folder = testenv::NewFolder();
    // A source named like a PDF that holds no PDF, over a target the user keeps.
    const QString bad = folder + QStringLiteral("/scan.pdf");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is not a pdf at all");
    f.close();
    const QString target = folder + QStringLiteral("/scan.tif");
    const QByteArray kept = ReadAll(TwoPageTiff(folder));
    ASSERT_TRUE(QFile::rename(folder + QStringLiteral("/in.tif"), target));
    EXPECT_EQ(RunProgram({QStringLiteral("/c0"), bad}), 5);
    EXPECT_EQ(ReadAll(target), kept);
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".br.tif")));

    // "/W" keeps an existing target even when the conversion would succeed.
    const QString tiff = TwoPageTiff(folder);
    const QString pdf = folder + QStringLiteral("/in.pdf");
    QFile p(pdf);
    ASSERT_TRUE(p.open(QIODevice::WriteOnly));
    p.write("earlier");
    p.close();
    EXPECT_EQ(RunProgram({QStringLiteral("/c1"), tiff, QStringLiteral("/W")}), 0);
    EXPECT_EQ(ReadAll(pdf), "earlier");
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
            EXPECT_EQ(usage.text.count(u'\n'), 16);
            EXPECT_EQ(usage.flags & MB_ICONMASK, unsigned(MB_ICONINFORMATION));
        }
    }
}
