// Multipage scans on the scan thread: pages go into one file per multipage name (written page by
// page, or collected and built when the scan ends), the target is held while the scan runs, and a
// file that would pass the size limit is continued in a numbered file.

#include "PageFixture.h"
#include "PagePixels.h"

#include "base/AppPaths.h"
#include "formats/CKVDDecoder.h"
#include "formats/CPDFParse.h"
#include "formats/ImageFileOps.h"
#include "formats/PdfAppendWriter.h"
#include "formats/PdfPageFormatHandler.h"
#include "platform/FileLock.h"
#include "platform/SettingsStore.h"
#include "scanengine/ScanEngineHost.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <optional>
#include <sys/stat.h>

using namespace pagetest;

namespace {

// Returns standard output followed by standard error, so a failed check can print what the tool
// said. A tool that crashed gives exit code -1, which no check for 0 accepts.
QString RunTool(const QString& program, const QStringList& args, int* exitCode) {
    QProcess p;
    p.start(program, args);
    testenv::FinishProcess(p);
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

// Sheets that differ (their number of text lines), so that the page order shows.
std::vector<praxssim::SheetDescription> DistinctSheets(int count) {
    std::vector<praxssim::SheetDescription> list;
    for (int i = 0; i < count; ++i) {
        praxssim::SheetDescription s = A6Sheet();
        // Sheet 0 gets 1 text line and no red mark, sheet 1 gets 3 lines and 1 mark, sheet 2 gets
        // 5 lines and 2 marks, so no two sheets of a list are described alike.
        s.generate.textLines = 1 + 2 * i;
        s.generate.redMarks = i;
        list.push_back(s);
    }
    return list;
}

// Adds multipage output to the page tests, plus helpers that take a finished file apart into one
// TIFF per page. Several tests call SetUp and TearDown themselves for each case of a loop. The
// fixture object stays the same through such a loop, so those tests clear the owner's lists by
// hand.
class EngineMultipage : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        RegisterPdfPageFormats(); // the imaging layer's PDF pages, as the program registers them
        owner.param.m_multipage = 1;
        UseKvdTestLibrary();
        // Direct writing is the starting point; a test that wants the TIFF built at the end of the
        // scan turns the setting on afterwards.
        ScanEnd(false);
    }
    void TearDown() override {
        // A test's opener may refer to that test's local variables, which are gone by now, so it
        // must not stay installed.
        SetPdfAppendOpener({});
        ScanEnd(false);
        // Drops pages that were collected but not built into a file, so they cannot turn up in the
        // next case.
        owner.doc.ClearMultipageGroups();
        PageTest::TearDown();
    }
    // Goes through the settings store and not through a member, so the value would outlast the
    // test if TearDown did not set it back.
    static void ScanEnd(bool on) {
        CSettingsStore().PutInt("Settings", "CreateTIFFMultipageOnScanEnd", on ? 1 : 0);
    }
    // For tests that need particular sheets, where Feed takes just a number of them.
    void FeedSheets(const std::vector<praxssim::SheetDescription>& sheets) {
        praxssim::SetRefillSheets(sheets, true);
        praxssim::SetFeeder(sheets);
    }
    // Joins the name as it stands, so one with a folder in it, such as "missing/Plan", points
    // below the save folder.
    QString Target(const QString& name, const char* ext = ".tif") const {
        return saveFolder + "/" + name + ext;
    }
    // The pages of a TIFF file, one file each, in order.
    QStringList SplitPages(const QString& tiff) {
        // tiffsplit appends letters in rising order to the prefix (paaa.tif, paab.tif), so sorting
        // by name gives the page order. The new folder keeps pages of an earlier split out of the
        // list.
        const QString out = testenv::NewFolder("split");
        int code = 0;
        RunTool("tiffsplit", {tiff, out + "/p"}, &code);
        EXPECT_EQ(code, 0);
        QStringList pages;
        for (const QString& f : QDir(out).entryList({"p*.tif"}, QDir::Files, QDir::Name))
            pages << out + "/" + f;
        return pages;
    }
    // The images of a PDF, one TIFF file each, in order; the file passes qpdf's check.
    QStringList PdfPages(const QString& pdf) {
        int code = 0;
        const QString check = RunTool("qpdf", {"--check", pdf}, &code);
        EXPECT_EQ(code, 0) << check.toStdString();
        const QString out = testenv::NewFolder("pdfimages");
        // pdfimages numbers its files from img-000, so name order is image order. Its exit code is
        // not checked here; missing images show when the caller compares the number of pages.
        RunTool("pdfimages", {"-tiff", pdf, out + "/img"}, &code);
        QStringList pages;
        for (const QString& f : QDir(out).entryList({"img-*.tif"}, QDir::Files, QDir::Name))
            pages << out + "/" + f;
        return pages;
    }
    // Each page equals its own sheet, in order.
    static void ExpectSheets(const QStringList& pages,
                             const std::vector<praxssim::SheetDescription>& sheets) {
        // The count comes first because the loop uses the page index to pick the sheet. A failed
        // assertion leaves this helper but not the test that called it.
        ASSERT_EQ(pages.size(), int(sheets.size()));
        for (int i = 0; i < pages.size(); ++i) {
            SCOPED_TRACE(i);
            praxssim::Raster page;
            std::string error;
            ASSERT_TRUE(LoadPageRgb(pages[i], &page, &error)) << error;
            // The comparison returns a description of the difference, and an empty one means that
            // the page matches.
            EXPECT_EQ(CompareWithSheet(page, sheets[size_t(i)], 0, 0.0), "");
        }
    }
};

// One output format and the way its file comes about. With builtAtScanEnd the pages are collected
// during the scan, and the target appears when FinishScan is called.
struct FormatCase {
    const char* name;
    int outputType; // 0 TIFF, 1 PDF, 3 KVD
    bool builtAtScanEnd;
};

// A class of its own, so that the plain EngineMultipage tests are not repeated for each format.
class EngineMultipageFormats : public EngineMultipage, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(EngineMultipageFormats, ThreePagesLandInOneFileInOrderAndPixelEqual) {
    const FormatCase c = GetParam();
    // Indexed by output type, so the unused .jpg entry has to stay: without it type 3 would run
    // past the end instead of reaching .kvd.
    static const char* kExt[] = {".tif", ".pdf", ".jpg", ".kvd"};
    const char* ext = kExt[c.outputType];
    owner.param.m_outputType = c.outputType;
    // The setting matters to TIFF alone here. KVD is expected to be collected without it, so it
    // stays off for that case.
    ScanEnd(c.outputType == 0 && c.builtAtScanEnd);
    const auto sheets = DistinctSheets(3);
    FeedSheets(sheets);
    bool fileDuringScan = false;
    // Runs while the scan is still going, which is the time to catch a target that was created too
    // early.
    owner.onLogRow = [&] {
        if (c.builtAtScanEnd && QFileInfo::exists(Target("Plan", ext)))
            fileDuringScan = true;
    };
    RunScan();
    // The message is evaluated only when the assertion fails, so front() is not called on an empty
    // list.
    ASSERT_TRUE(testenv::BoxIds().empty()) << testenv::BoxIds().front();
    ASSERT_EQ(owner.rows.size(), 3u);
    EXPECT_FALSE(fileDuringScan) << "the target was written while the scan ran";
    // Counts the pages collected for the target and not yet built: 3 for the formats built at the
    // end, and 0 for those that have already written theirs.
    EXPECT_EQ(owner.doc.GetMultipagePageCount(Target("Plan", ext)), c.builtAtScanEnd ? 3 : 0);
    if (c.builtAtScanEnd) { // the view's end of the scan
        // RunScan ends without building the file, so the test does the view's part before it looks
        // into the folder.
        ASSERT_EQ(owner.doc.FinishScan(), 1);
    }
    EXPECT_EQ(SavedFiles(), QStringList{QStringLiteral("Plan") + ext});

    // Each format's own reader, then the pages one by one.
    const QString target = Target("Plan", ext);
    QStringList pages;
    int code = 0;
    if (c.outputType == 0) {
        // The text is searched as well as the exit code, and it includes what tiffinfo wrote to
        // standard error.
        const QString info = RunTool("tiffinfo", {target}, &code);
        EXPECT_EQ(code, 0) << info.toStdString();
        EXPECT_FALSE(info.contains("Error")) << info.toStdString();
        pages = SplitPages(target);
    } else if (c.outputType == 1) {
        const QString check = RunTool("qpdf", {"--check", target}, &code);
        EXPECT_EQ(code, 0) << check.toStdString();
        const QString out = testenv::NewFolder("pdfimages");
        RunTool("pdfimages", {"-tiff", target, out + "/img"}, &code);
        for (const QString& f : QDir(out).entryList({"img-*.tif"}, QDir::Files, QDir::Name))
            pages << out + "/" + f;
    } else {
        // KVD pages are checked by way of a multipage TIFF that is then split. The two decoder
        // calls report success differently: GetDocumentInfo with 1, DecodeToTIFF with 0.
        KVDCONVERTER::CKVDDecoder decoder;
        kvdDocumentInfoRec info{};
        int isProtected = 0;
        ASSERT_EQ(decoder.GetDocumentInfo(target, info, isProtected), 1);
        const QString tiff = testenv::NewFolder("kvd") + "/all.tif";
        ASSERT_EQ(decoder.DecodeToTIFF(target, tiff), 0);
        pages = SplitPages(tiff);
    }
    ASSERT_EQ(pages.size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        praxssim::Raster page;
        std::string error;
        ASSERT_TRUE(LoadPageRgb(pages[i], &page, &error)) << error;
        EXPECT_EQ(CompareWithSheet(page, sheets[i], 0, 0.0), "");
        // Also compares with the next sheet in the ring (page 2 with sheet 0). If that matched
        // too, the check above could not notice pages in the wrong order.
        EXPECT_NE(CompareWithSheet(page, sheets[(i + 1) % 3], 0, 0.0), "")
            << "the sheets cannot be told apart";
    }
}

// The name becomes part of the test's name, for which GoogleTest accepts letters, digits and
// underscores, so a new case must keep to those and be unique.
INSTANTIATE_TEST_SUITE_P(Targets, EngineMultipageFormats,
                         ::testing::Values(FormatCase{"TiffDirect", 0, false},
                                           FormatCase{"TiffAtScanEnd", 0, true}, FormatCase{"Pdf", 1, false},
                                           FormatCase{"Kvd", 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A multipage PDF is written whole with its first page and grows by one update after its bytes
// for each further page: every sheet is in the file exactly once, in order.
TEST_F(EngineMultipage, PdfGetsEverySheetExactlyOnceOneUpdatePerPage) {
    owner.param.m_outputType = 1;
    const auto sheets = DistinctSheets(6);
    FeedSheets(sheets);
    RunScan();
    ASSERT_TRUE(testenv::BoxIds().empty()) << testenv::BoxIds().front();
    EXPECT_EQ(owner.rows.size(), 6u);
    EXPECT_EQ(SavedFiles(), QStringList{QStringLiteral("Plan.pdf")});
    const QString target = Target("Plan", ".pdf");
    // The first page's whole file has one startxref and each appended update brings another: 1 + 5
    // = 6. A file rewritten for each page would not add up to that.
    EXPECT_EQ(testenv::ReadFileBytes(target).count("startxref"), 6);
    ExpectSheets(PdfPages(target), sheets);
    // The program's own parser must find the six pages as well, not only the external tools.
    CPDFParse pdf(target, false);
    ASSERT_EQ(pdf.IsValid(), 1);
    EXPECT_EQ(pdf.Pages().m_pages.size(), 6u);
}

// A page whose append fails is reported and not stored; the pages before it stay in a sound file
// and the pages after it are added to it.
TEST_F(EngineMultipage, FailedPdfAppendIsReportedAndTheFileStaysWhole) {
    owner.param.m_outputType = 1;
    const auto sheets = DistinctSheets(4);
    FeedSheets(sheets);
    std::atomic<int> opens{0};
    // The first page creates the file without this opener, so the calls belong to the pages after
    // it: call 1 to sheets[1], call 2, which fails, to sheets[2], and call 3 to sheets[3]. The
    // counter is atomic because the scan does not run on the test's thread.
    SetPdfAppendOpener(
        [&opens](const char* path) { return ++opens == 2 ? nullptr : std::fopen(path, "r+b"); });
    testenv::AnswerAllBoxes(IDOK);
    RunScan();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{3536});
    EXPECT_EQ(owner.rows.size(), 3u) << "the page that was not stored got a log row";
    // Leaving out sheets[2] alone shows that the failure neither harmed the earlier pages nor
    // stopped the later one.
    ExpectSheets(PdfPages(Target("Plan", ".pdf")), {sheets[0], sheets[1], sheets[3]});
}

TEST_F(EngineMultipage, ChangedNameRetargetsTheHeldFileAndFreesTheOld) {
    // Row 0 keeps the default name Plan, so the name changes between the first and the second
    // page.
    owner.multipageNames[1] = "Site";
    Feed(2);
    std::vector<std::pair<bool, bool>> held; // (Plan held, Site held) at each log row
    owner.onLogRow = [&] {
        // Both names are looked at in the same moment, so a row at which both files or neither
        // were held would show up in the pairs.
        held.emplace_back(CFileLock::IsHeldElsewhere(Target("Plan")),
                          CFileLock::IsHeldElsewhere(Target("Site")));
        // The host points to the name list file while the scan runs and is back at null after it,
        // as checked at the end.
        EXPECT_EQ(DefaultScanEngineHost().m_nameListFile != nullptr, true);
    };
    RunScan();
    ASSERT_EQ(owner.rows.size(), 2u);
    EXPECT_EQ(held, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}));
    EXPECT_EQ(owner.rows[1].filePath, Target("Site"));
    EXPECT_FALSE(CFileLock::IsHeldElsewhere(Target("Site"))) << "the session's end lets go";
    EXPECT_EQ(DefaultScanEngineHost().m_nameListFile, nullptr);
}

TEST_F(EngineMultipage, TargetHeldByAnotherProgramStopsTheScanBeforeAnySheet) {
    ASSERT_TRUE(testenv::WriteFileBytes(Target("Plan"), "held elsewhere"));
    QProcess holder;
    // flock takes an exclusive lock and keeps it while sleep runs, which is meant to be far longer
    // than the scan takes.
    holder.start("flock", {"-x", Target("Plan"), "sleep", "60"});
    ASSERT_TRUE(holder.waitForStarted(testenv::kWaitDeadlineMs));
    // A started process need not have its lock yet. Scanning before the lock shows would let the
    // scan take the file first.
    ASSERT_TRUE(testenv::WaitUntil([&] { return CFileLock::IsHeldElsewhere(Target("Plan")); }));
    Feed(1);
    testenv::ExpectBoxes({IDOK});
    RunScan();
    holder.kill();
    holder.waitForFinished(testenv::kWaitDeadlineMs);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2042});
    EXPECT_TRUE(owner.rows.empty());
    // The refusal has to come before the feeder moves: the one sheet is still there, and the other
    // program's file keeps its bytes.
    EXPECT_EQ(praxssim::SheetsInFeeder(), 1) << "a sheet was scanned";
    EXPECT_EQ(testenv::ReadFileBytes(Target("Plan")), QByteArray("held elsewhere"));
}

TEST_F(EngineMultipage, FirstPdfPageThatCannotBeWrittenIsNotStored) {
    owner.param.m_outputType = 1;
    owner.multipageNames[0] = "missing/Plan"; // a folder that does not exist
    Feed(1);
    testenv::AnswerAllBoxes(IDOK);
    RunScan();
    ASSERT_FALSE(testenv::BoxIds().empty());
    // Only the last message is compared, so others may come before it.
    EXPECT_EQ(testenv::BoxIds().back(), 3536);
    EXPECT_TRUE(owner.rows.empty()) << "a page that was not stored got a log row";
    EXPECT_FALSE(QFileInfo::exists(Target("missing/Plan", ".pdf")));
}

TEST_F(EngineMultipage, SplitAtTheLimitStartsTheNextNumberedName) {
    // The names to start with, the files in the way, and the name the second page must go to. For
    // Plan-07 with Plan-08.tif present, number 08 is skipped and the page lands in Plan-09. A-1 is
    // not read as numbered and gets a suffix of its own, A-1-01.
    struct Case {
        const char* name;
        int outputType;
        QString firstName;
        QStringList existing; // files already in the folder
        QString splitName;
    } cases[] = {
        {"plain name", 0, "Plan", {}, "Plan-01"},
        {"numbered name", 0, "Plan-01", {}, "Plan-02"},
        {"next number taken", 0, "Plan-07", {"Plan-08.tif"}, "Plan-09"},
        {"three characters never count as numbered", 0, "A-1", {}, "A-1-01"},
        {"pdf", 1, "Plan", {}, "Plan-01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The owner lives through the whole loop, so rows of the case before would spoil the count
        // of two below.
        owner.rows.clear();
        owner.param.m_outputType = c.outputType;
        const char* ext = c.outputType == 1 ? ".pdf" : ".tif";
        // The same name in each row means that nothing but the size limit can cause a change of
        // file.
        for (int i = 0; i < owner.multipageNames.size(); ++i)
            owner.multipageNames[i] = c.firstName;
        for (const QString& f : c.existing)
            ASSERT_TRUE(testenv::WriteFileBytes(saveFolder + "/" + f, "x"));
        // With a limit of one byte a second page cannot fit into the file, so two sheets are
        // enough for exactly one split.
        CScanPageSession::SetMultipageSplitLimitForTest(1);
        Feed(2);
        testenv::ExpectBoxes({IDOK});
        RunScan();
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2024});
        EXPECT_TRUE(testenv::Boxes().back().request.text.endsWith(c.splitName));
        ASSERT_EQ(owner.rows.size(), 2u);
        EXPECT_EQ(owner.rows[1].filePath, Target(c.splitName, ext));
        EXPECT_EQ(GetImagePageCount(Target(c.firstName, ext)), 1);
        EXPECT_EQ(GetImagePageCount(Target(c.splitName, ext)), 1);
        // The new name is written to the rows from the second on, so later pages follow it, while
        // row 0 keeps the name its page was stored under.
        EXPECT_EQ(owner.multipageNames.mid(1), QStringList(owner.multipageNames.size() - 1, c.splitName));
        TearDown();
    }
}

// The second split counts on from the name the first one made: Plan, then Plan-01, then Plan-02.
// Each of the three files is over the one-byte limit, so three sheets give two messages.
TEST_F(EngineMultipage, SplitNamesFollowOneAnother) {
    CScanPageSession::SetMultipageSplitLimitForTest(1);
    Feed(3);
    testenv::ExpectBoxes({IDOK, IDOK});
    RunScan();
    EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{2024, 2024}));
    // Plan.tif is expected last because '-' sorts before '.'.
    EXPECT_EQ(SavedFiles(), QStringList({"Plan-01.tif", "Plan-02.tif", "Plan.tif"}));
    EXPECT_EQ(owner.multipageNames[2], "Plan-02");
}

TEST_F(EngineMultipage, ExactlyTheLimitStaysOneByteMoreSplits) {
    // With a held file and a next page of 1000 bytes each, the limit is 2000 for 0 and 1999 for 1.
    // The sum of 2000 still fits the first and is one byte too many for the second.
    for (const qint64 over : {0, 1}) {
        SCOPED_TRACE(over);
        SetUp();
        owner.rows.clear();
        Feed(2);
        // After the first page: the held file and the next page (same sheet, same size) together.
        owner.onLogRow = [&] {
            // Set while no row is stored yet, so the second page's row cannot move the limit. The
            // sizes are taken from the files themselves because they are not known before the
            // scan.
            if (owner.rows.empty())
                CScanPageSession::SetMultipageSplitLimitForTest(QFileInfo(Target("Plan")).size() +
                                                                QFileInfo(NewestWorkPage()).size() - over);
        };
        // A message is expected for the split alone; without one, both pages go into Plan.
        if (over)
            testenv::ExpectBoxes({IDOK});
        RunScan();
        ASSERT_EQ(owner.rows.size(), 2u);
        EXPECT_EQ(GetImagePageCount(Target("Plan")), over ? 1 : 2);
        EXPECT_EQ(QFileInfo::exists(Target("Plan-01")), over == 1);
        TearDown();
    }
}

// Which list a check-in page goes to depends on the job: none for a single-page job, the run's
// list for a multipage one, and the re-check-in list for a re-check-in, where one result page is
// also dropped.
TEST_F(EngineMultipage, CheckinPageGoesToTheJobsPageLists) {
    struct Case {
        const char* name;
        bool multipageJob, recheckin;
        int runPages, recheckinPages, dropped;
    } cases[] = {{"single-page job: no list", false, false, 0, 0, 0},
                 {"multipage run", true, false, 1, 0, 0},
                 {"re-check-in", true, true, 0, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        owner.kind = ScanOwnerKind::CheckinView;
        owner.checkinJob = true;
        owner.jobMultipage = c.multipageJob;
        owner.recheckin = c.recheckin;
        // These belong to the owner, which is shared by the three cases, so they start from empty
        // each time.
        owner.runPages.clear();
        owner.recheckinPages.clear();
        owner.droppedResultPages = 0;
        Feed(1);
        RunScan();
        EXPECT_EQ(owner.runPages.size(), c.runPages);
        EXPECT_EQ(owner.recheckinPages.size(), c.recheckinPages);
        EXPECT_EQ(owner.droppedResultPages, c.dropped);
        // At most one of the two lists has an entry, so joining them covers each case; for the
        // single-page job the loop has nothing to do.
        const QStringList pages = owner.runPages + owner.recheckinPages;
        for (const QString& p : pages)
            EXPECT_TRUE(QFileInfo::exists(p)) << "the job's page file is gone";
        EXPECT_TRUE(SavedFiles().isEmpty()) << "a check-in page went to the save folder";
        TearDown();
    }
}

} // namespace

// A multipage target that is a named pipe or a device link is named (61697) and left as it is,
// whether it is there when the scan starts (no sheet is read) or a later page's name (the pages
// before it stay in their file, the scan ends after it); nothing waits in the pipe.
TEST_F(EngineMultipage, PipesAndDevicesAreRefusedWithoutWaiting) {
    const FormatCase formats[] = {
        {"TiffDirect", 0, false}, {"TiffAtScanEnd", 0, true}, {"Pdf", 1, false}, {"Kvd", 3, true}};
    static const char* kExt[] = {".tif", ".pdf", ".jpg", ".kvd"};
    // Four formats, two kinds of node and two moments make 16 cases, each with its own SetUp and
    // TearDown.
    for (const FormatCase& f : formats)
        for (const bool fifo : {true, false})
            for (const bool atStart : {true, false}) {
                SCOPED_TRACE(std::string(f.name) + (fifo ? " pipe" : " device") +
                             (atStart ? " at the start" : " as the second page's name"));
                SetUp();
                owner.rows.clear();
                owner.param.m_outputType = f.outputType;
                ScanEnd(f.outputType == 0 && f.builtAtScanEnd);
                const char* ext = kExt[f.outputType];
                const QString node = Target("Node", ext);
                // Opening a pipe can block until the other end is opened, and /dev/zero never
                // comes to an end when read, so treating either as an ordinary file could hang the
                // scan.
                if (fifo)
                    ASSERT_EQ(::mkfifo(QFile::encodeName(node).constData(), 0600), 0);
                else
                    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), node));
                // At the start, each row names the node. Otherwise the first page goes to Plan and
                // the node is met with the second page.
                for (int i = 0; i < owner.multipageNames.size(); ++i)
                    owner.multipageNames[i] = i == 0 && !atStart ? "Plan" : "Node";
                Feed(3);
                testenv::AnswerAllBoxes(IDOK);
                // A FIFO the scan should wait in after all gets a writer that comes and goes, and
                // the test fails instead of hanging (a device link is unblocked by nothing).
                std::optional<testenv::PipeWatchdog> watchdog;
                if (fifo)
                    watchdog.emplace(node);
                RunScan();
                // True for the formats built at the end of the scan once their first page was
                // accepted. Without FinishScan, Plan would not exist for the page count below.
                if (owner.doc.GetMultipagePageCount(Target("Plan", ext)) > 0) {
                    EXPECT_EQ(owner.doc.FinishScan(), 1); // the view's end of the scan
                }
                if (watchdog) {
                    EXPECT_FALSE(watchdog->Finish()) << "the scan waited in the pipe";
                }
                // Exactly one message, so the refusal is not repeated for the sheets that are
                // left.
                EXPECT_EQ(testenv::BoxIds(), std::vector<int>{61697});
                ASSERT_FALSE(testenv::Boxes().empty());
                EXPECT_TRUE(testenv::Boxes()[0].request.text.contains(node));
                struct stat st {};
                // lstat looks at the link itself. stat would follow it to /dev/zero and could not
                // show whether the link is still there.
                ASSERT_EQ(::lstat(QFile::encodeName(node).constData(), &st), 0);
                EXPECT_TRUE(fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode)) << "the node was replaced";
                if (atStart) {
                    EXPECT_TRUE(owner.rows.empty());
                    // All three sheets are still in the feeder, so the node was refused before any
                    // paper moved.
                    EXPECT_EQ(praxssim::SheetsInFeeder(), 3) << "a sheet was scanned";
                } else {
                    ASSERT_EQ(owner.rows.size(), 1u) << "the scan went on past the refused page";
                    QString plan = Target("Plan", ext);
                    // The page count is taken from a TIFF, so a KVD file is decoded into one
                    // first.
                    if (f.outputType == 3) {
                        const QString tiff = testenv::NewFolder("kvd") + "/all.tif";
                        ASSERT_EQ(KVDCONVERTER::CKVDDecoder().DecodeToTIFF(plan, tiff), 0);
                        plan = tiff;
                    }
                    EXPECT_EQ(GetImagePageCount(plan), 1) << "the first page is not in its file";
                }
                TearDown();
                // Removes the pipe or the link itself; the device that the link points to is not
                // touched.
                QFile::remove(node);
            }
}
