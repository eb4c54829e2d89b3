// "/p0" through the program itself: a file printed over LPR from the command line, with the
// program's exit codes, the named file left alone and no temporary file left behind.
#include "base/DiskUtils.h"
#include "platform/SettingsStore.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"
#include "support/TestLpd.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <set>

namespace {

// Runs the installed program to its end and returns its exit code. A run that does not finish or
// does not exit normally gives -1, so it can't pass for one of the codes the tests expect.
int RunProgram(const QStringList& args, const QString& path = QString()) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    // A null path keeps the inherited environment. Any other value replaces PATH as a whole rather
    // than adding to it, so a folder without programs hides the print client; the program itself
    // is still found because it is started by its path, not by name.
    if (!path.isNull()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), path);
        p.setProcessEnvironment(env);
    }
    p.start(testenv::InstallDir() + QStringLiteral("/velmora"), args);
    if (!testenv::FinishProcess(p))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// LPR settings 1 to 3 as the program stores them; setting 5 stays empty.
void WriteLprSettings(int port) {
    CSettingsStore user(CSettingsStore::User);
    const struct {
        int row;
        const char *server, *alias, *queue;
    } rows[] = {{0, "127.0.0.1", "printer one", "rawq"},
                {1, "127.0.0.1", "rawq", "nosuchqueue"},
                {2, "127.0.0.1", "", "rawq"}};
    for (const auto& r : rows) {
        const QString n = QString::number(r.row);
        user.PutString(QStringLiteral("FTP_SERVERS"), QStringLiteral("FTP_SERVER#") + n,
                       QString::fromLatin1(r.server));
        user.PutString(QStringLiteral("FTP_SERVERS"), QStringLiteral("FTP_ALIAS#") + n,
                       QString::fromLatin1(r.alias));
        user.PutString(QStringLiteral("FTP_SERVERS"), QStringLiteral("FTP_QUENAME#") + n,
                       QString::fromLatin1(r.queue));
    }
    // The port goes to the machine store, under an empty section name, while the three rows above
    // go to the user store.
    CSettingsStore(CSettingsStore::Machine).PutInt(QString(), QStringLiteral("lprport"), port);
}

// Every file below the program's private temporary folder.
std::set<QString> TemporaryFiles() {
    std::set<QString> files;
    QDirIterator it(GetUserTempFolder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(it.next());
    return files;
}

// Writes drawing.tif with two pages that differ in kind and size, so a test can tell which page
// arrived. When pages is given it receives the source pages for comparing pixels.
QString LzwTiff(const QString& folder, std::vector<fixtures::Page>* pages = nullptr) {
    const QString path = folder + QStringLiteral("/drawing.tif");
    std::vector<fixtures::Page> p = {fixtures::MakePage(fixtures::Kind::Bilevel, 300, 200, 5, 1),
                                     fixtures::MakePage(fixtures::Kind::Grey, 120, 80, 5, 2)};
    EXPECT_TRUE(fixtures::WriteTiff(path, p));
    if (pages)
        *pages = p;
    return path;
}

// A well-formed PDF whose one page draws no image.
QString PdfWithoutImages(const QString& folder) {
    QByteArray pdf = "%PDF-1.4\n";
    std::vector<qsizetype> offsets;
    const char* objects[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"};
    for (int i = 0; i < 3; ++i) {
        // The offset is taken before the object is appended, since the cross-reference table must
        // point at the object's first byte. The header is 9 bytes long, so object 1 gets offset 9.
        offsets.push_back(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 4\n0000000000 65535 f \n";
    // A cross-reference entry has to be exactly 20 bytes, hence the padding to ten digits and the
    // blank before the line end: offset 9 becomes "0000000009 00000 n " and a newline.
    for (qsizetype o : offsets)
        pdf += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    const QString path = folder + QStringLiteral("/empty.pdf");
    EXPECT_TRUE(testenv::WriteFileBytes(path, pdf));
    return path;
}

} // namespace

TEST(CommandLineLpr, PrintsACopyOfTheNamedTiffWithTheFirstSetting) {
    CTestLpd lpd;
    START_TEST_LPD_OR_SKIP(lpd);
    WriteLprSettings(lpd.Port());
    const QString folder = testenv::NewFolder();
    std::vector<fixtures::Page> pages;
    const QString tiff = LzwTiff(folder, &pages);
    const QByteArray before = testenv::ReadFileBytes(tiff);

    EXPECT_EQ(RunProgram({QStringLiteral("/p0"), tiff}), 0);
    const std::vector<QByteArray> jobs = lpd.WaitForJobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    const QString arrived = folder + QStringLiteral("/arrived.tif");
    ASSERT_TRUE(testenv::WriteFileBytes(arrived, jobs[0]));
    ASSERT_EQ(fixtures::TiffPageCount(arrived), 2);
    for (int i = 0; i < 2; ++i) {
        fixtures::ReadPage page;
        ASSERT_TRUE(fixtures::ReadTiffPage(arrived, i, page));
        // 32773 is PackBits in the TIFF standard. Together with the pixel check below it shows
        // that the pages were re-encoded for the printer without losing content.
        EXPECT_EQ(page.compression, 32773);
        EXPECT_EQ(page.pixels, pages[static_cast<size_t>(i)].pixels) << "page " << i + 1;
    }
    // The named file is the user's: same name, same bytes, nothing beside it.
    EXPECT_EQ(testenv::ReadFileBytes(tiff), before);
    // arrived.tif is the test's own file, written above into the same folder; beyond it only the
    // source may be there.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files),
              QStringList({QStringLiteral("arrived.tif"), QStringLiteral("drawing.tif")}));
    EXPECT_TRUE(TemporaryFiles().empty());
    // Only one job: nothing arrives later.
    QThread::msleep(300);
    EXPECT_EQ(lpd.Jobs().size(), 1u);
}

TEST(CommandLineLpr, PrintsTheFirstPageOfAPdf) {
    CTestLpd lpd;
    START_TEST_LPD_OR_SKIP(lpd);
    WriteLprSettings(lpd.Port());
    const QString folder = testenv::NewFolder();
    std::vector<fixtures::Page> pages;
    const QString tiff = LzwTiff(folder, &pages);
    // Makes drawing.pdf beside the TIFF. This runs before the snapshot of temporary files, so that
    // only the print is measured.
    ASSERT_EQ(RunProgram({QStringLiteral("/C1"), tiff}), 0);
    const QString pdf = folder + QStringLiteral("/drawing.pdf");
    const QByteArray before = testenv::ReadFileBytes(pdf);
    const std::set<QString> temporary = TemporaryFiles();

    EXPECT_EQ(RunProgram({QStringLiteral("/p0"), pdf, QStringLiteral("/s3")}), 0);
    const std::vector<QByteArray> jobs = lpd.WaitForJobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    const QString arrived = folder + QStringLiteral("/arrived.tif");
    ASSERT_TRUE(testenv::WriteFileBytes(arrived, jobs[0]));
    // The PDF comes from a two-page TIFF, so a count of 1 proves that the second page was left
    // out.
    EXPECT_EQ(fixtures::TiffPageCount(arrived), 1);
    fixtures::ReadPage page;
    ASSERT_TRUE(fixtures::ReadTiffPage(arrived, 0, page));
    EXPECT_EQ(page.width, pages[0].width);
    EXPECT_EQ(page.height, pages[0].height);
    EXPECT_EQ(page.pixels, pages[0].pixels);
    EXPECT_EQ(testenv::ReadFileBytes(pdf), before);
    EXPECT_EQ(TemporaryFiles(), temporary);
}

TEST(CommandLineLpr, RefusalsEndWithTheirCodesAndLeaveNoTemporaryFile) {
    // No server is started in this test, so a case that gets as far as connecting finds nobody
    // listening.
    WriteLprSettings(CTestLpd::FreePort());
    const QString folder = testenv::NewFolder();
    const QString tiff = LzwTiff(folder);
    const QString empty = PdfWithoutImages(folder);
    // An empty folder as PATH: no rlpr.
    const QString noClient = testenv::NewFolder(QStringLiteral("nobin"));
    ASSERT_EQ(RunProgram({QStringLiteral("/C1"), tiff}), 0);
    const QString pdf = folder + QStringLiteral("/drawing.pdf");
    const std::set<QString> temporary = TemporaryFiles();
    const QByteArray tiffBytes = testenv::ReadFileBytes(tiff);

    // The codes tell the stages apart: 10 for a setting that can't be used, 9 for a PDF with no
    // page to print, 11 when the print itself fails. A null path leaves the normal PATH in place.
    const struct {
        const char* what;
        QStringList args;
        QString path;
        int exitCode;
    } cases[] = {
        {"setting 5 is empty", {QStringLiteral("/p0"), tiff, QStringLiteral("/s5")}, QString(), 10},
        {"setting 0", {QStringLiteral("/p0"), tiff, QStringLiteral("/s0")}, QString(), 10},
        {"setting 101", {QStringLiteral("/p0"), pdf, QStringLiteral("/s101")}, QString(), 10},
        {"PDF without image pages", {QStringLiteral("/p0"), empty}, QString(), 9},
        {"no rlpr, TIFF", {QStringLiteral("/p0"), tiff}, noClient, 11},
        {"no rlpr, PDF through a temporary TIFF", {QStringLiteral("/p0"), pdf}, noClient, 11},
        // Nothing listens on the port.
        {"server unreachable", {QStringLiteral("/p0"), tiff}, QString(), 11},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunProgram(c.args, c.path), c.exitCode) << c.what;
        // Compared after each case, so a leftover file is reported against the case that made it.
        EXPECT_EQ(TemporaryFiles(), temporary) << c.what;
    }
    EXPECT_EQ(testenv::ReadFileBytes(tiff), tiffBytes);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files),
              QStringList({QStringLiteral("drawing.pdf"), QStringLiteral("drawing.tif"),
                           QStringLiteral("empty.pdf")}));
}

// The server is running and its port is stored, so here 11 comes from the refused queue and not
// from a failed connection.
TEST(CommandLineLpr, RefusedJobEndsWith11) {
    CTestLpd lpd;
    START_TEST_LPD_OR_SKIP(lpd);
    WriteLprSettings(lpd.Port());
    const QString folder = testenv::NewFolder();
    const QString tiff = LzwTiff(folder);
    const std::set<QString> temporary = TemporaryFiles();
    // Setting 2 names a queue the server does not have.
    EXPECT_EQ(RunProgram({QStringLiteral("/p0"), tiff, QStringLiteral("/s2")}), 11);
    EXPECT_EQ(TemporaryFiles(), temporary);
    EXPECT_TRUE(lpd.Jobs().empty());
}
