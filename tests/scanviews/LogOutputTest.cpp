// LPR print of result-log rows (32813): one output job per saved row, each with a private copy of
// the row's file (a PDF or KVD row turned into a TIFF), queued in list order.
#include "LogEntryFixture.h"
#include "base/CHeldFile.h"
#include "outputcore/OutputQueue.h"
#include "scanviews/LogEntryCommands.h"
#include "scanviews/ScanCMSView.h"
#include "support/KvdTestLibrary.h"

#include <QComboBox>
#include <QDir>
#include <fcntl.h>
#include <unistd.h>

using fixtures::Kind;
using logentrytest::LogEntryFixture;

namespace {

// Returns bare names, sorted and without subfolders, so two results can be compared as whole
// lists.
QStringList WorkFiles() {
    return QDir(GetTempWorkPath()).entryList(QDir::Files, QDir::Name);
}

// Puts a private output queue and a canned print dialog under the row commands. A test sets up
// rows, calls Print() and reads the result from Queued(). It can compare the work folder with
// before to see which files the command left behind.
class LogOutput : public LogEntryFixture {
protected:
    void SetUp() override {
        LogEntryFixture::SetUp();
        SetOutputQueue(&queue);
        engine.m_ownerName = QStringLiteral("鈴木");
        // Result 1 lets the print go ahead; the cancel test uses 2.
        choice.result = 1;
        choice.copies = 2;
        CopyToFixed(choice.lprServer.serverName, "127.0.0.1");
        CopyToFixed(choice.lprServer.queueName, "rawq");
        // The lambda reads choice when the dialog is run, so a test can still change the result or
        // the copies after SetUp().
        host.m_logLprPrintDialog = [this] { return choice; };
        // Taken last, so files that exist once the setup is done are not counted as output of a
        // print.
        before = WorkFiles();
    }
    // The queue is a member of this fixture, so the global pointer to it has to be cleared before
    // the fixture goes. The held file in the scan test is a local of the test body and has already
    // ended here, so its pointer is dropped before the base class cleans up.
    void TearDown() override {
        SetOutputQueue(nullptr);
        engine.m_scanning = 0;
        engine.m_nameListFile = nullptr;
        LogEntryFixture::TearDown();
    }
    // Copies the list under the queue's own lock, so the tests can look through the jobs
    // afterwards without holding it.
    std::vector<ftpQueryList> Queued() const {
        std::lock_guard lock(queue.m_outputLock);
        return queue.m_outputQueue;
    }
    // Passes on the command's own result: true also when one row was reported and skipped, false
    // when the run stopped early.
    bool Print() { return view->OnCommand(CLogEntryCommands::kCmdLprPrint, 0); }

    COutputQueue queue;
    LprPrintChoice choice;
    QStringList before;
};

// The first argument of AddRow() decides whether a row is printed: 0 and 3 are queued here, 1 is
// passed over. Three selected rows therefore give two jobs, a before c.
TEST_F(LogOutput, SavedRowsAreQueuedInListOrderEachWithItsOwnCopy) {
    const QString a = Tiff(QStringLiteral("a.tif"), {three[0]});
    const QString b = Tiff(QStringLiteral("b.tif"), {three[1]});
    const QString c = Tiff(QStringLiteral("c.tif"), {three[2]});
    AddRow(0, a);
    AddRow(1, b); // not saved
    AddRow(3, c);
    SelectAll();
    ASSERT_TRUE(Print());
    EXPECT_EQ(host.m_logLprPrintDialogRuns, 1);
    const std::vector<ftpQueryList> jobs = Queued();
    ASSERT_EQ(jobs.size(), 2u);
    const QString sources[] = {a, c};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // The job keeps the path of the original for its name, while FileToSend() below points to
        // the copy.
        EXPECT_EQ(jobs[i].NamePath(), sources[i]);
        EXPECT_EQ(jobs[i].page, 0);
        EXPECT_EQ(jobs[i].copies, 2);
        EXPECT_EQ(jobs[i].allPages, 0);
        EXPECT_STREQ(jobs[i].lprServer.queueName, "rawq");
        EXPECT_EQ(jobs[i].hotFolder.serverPath[0], '\0');
        // The scan-settings view names the settings' default owner.
        EXPECT_EQ(jobs[i].OwnerName(), QStringLiteral("鈴木"));
        const QString sent = jobs[i].FileToSend();
        EXPECT_TRUE(QFileInfo(sent).fileName().startsWith(QStringLiteral("ftptemp")));
        // absolutePath() ends without a slash and the work path ends with one, so it is added
        // before comparing.
        EXPECT_EQ(QFileInfo(sent).absolutePath() + u'/', GetTempWorkPath());
        EXPECT_EQ(testenv::ReadFileBytes(sent), testenv::ReadFileBytes(sources[i]));
    }
    // Two jobs must not share a copy, even when they are queued by one command.
    EXPECT_NE(jobs[0].FileToSend(), jobs[1].FileToSend());
    EXPECT_TRUE(testenv::Boxes().empty());
}

TEST_F(LogOutput, APageOfAMultipageFileNamesItsPageAndTheMultipageFile) {
    const QString m = Tiff(QStringLiteral("m.tif"), three);
    // Page 2 of a multipage file. A row added without these two arguments gives a job with page 0,
    // as in the test above.
    AddRow(0, m, 2, true);
    SelectAll();
    ASSERT_TRUE(Print());
    const std::vector<ftpQueryList> jobs = Queued();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].page, 2);
    EXPECT_EQ(jobs[0].NamePath(), m);
    // All three pages are copied; the page to print is carried only by the job's page number.
    EXPECT_EQ(fixtures::TiffPageCount(jobs[0].FileToSend()), 3);
}

TEST_F(LogOutput, APdfRowIsSentAsATiffThatKeepsItsRedLayer) {
    const QString pdf = RedLayerPdf(QStringLiteral("marks.pdf"));
    AddRow(0, pdf);
    SelectAll();
    ASSERT_TRUE(Print());
    const std::vector<ftpQueryList> jobs = Queued();
    ASSERT_EQ(jobs.size(), 1u);
    const QString sent = jobs[0].FileToSend();
    EXPECT_TRUE(sent.endsWith(QStringLiteral(".tif")));
    EXPECT_EQ(RedBlackMismatches(sent, 0), 0);
    // Only the TIFF to send stays in the work folder: the PDF copy and the red plane are gone.
    QStringList added = WorkFiles();
    // Subtracting the earlier names leaves just what this print created, whatever was in the
    // folder before.
    for (const QString& f : before)
        added.removeAll(f);
    EXPECT_EQ(added, QStringList{QFileInfo(sent).fileName()});
}

TEST_F(LogOutput, AKvdRowOfAMultipageFileIsQueuedAsAGearTiff) {
    UseKvdTestLibrary();
    // Pages of a size the KVD library takes (about A4 at 100 dpi).
    const QString source =
        Tiff(QStringLiteral("src.tif"), {fixtures::MakePage(Kind::Bilevel, 800, 1100, 1, 1, 100),
                                         fixtures::MakePage(Kind::Bilevel, 848, 1100, 1, 2, 100)});
    const QString kvd = files + QStringLiteral("/doc.kvd");
    KVDCONVERTER::CKVDDecoder decoder;
    QString from = source;
    ASSERT_EQ(decoder.CreateFromImage(from, kvd), 0);
    // Two rows of one file take different ways: the multipage row becomes a .gear.tif with both
    // pages, the single-page row an ordinary .tif.
    AddRow(0, kvd, 2, true);
    AddRow(0, kvd); // the same file as a single-page row
    SelectAll();
    ASSERT_TRUE(Print());
    const std::vector<ftpQueryList> jobs = Queued();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_TRUE(jobs[0].FileToSend().endsWith(QStringLiteral(".gear.tif")));
    EXPECT_EQ(jobs[0].page, 2);
    EXPECT_EQ(fixtures::TiffPageCount(jobs[0].FileToSend()), 2);
    // A .gear.tif name also ends in .tif, so this check alone would not tell the two kinds apart;
    // the next one does.
    EXPECT_TRUE(jobs[1].FileToSend().endsWith(QStringLiteral(".tif")));
    EXPECT_FALSE(jobs[1].FileToSend().endsWith(QStringLiteral(".gear.tif")));
}

TEST_F(LogOutput, ARowThatCannotBecomeATiffIsReportedAndTheNextStillQueued) {
    const QString broken = files + QStringLiteral("/broken.pdf");
    // The file has a PDF ending and a PDF header but no document behind them, so it exists and can
    // be read, and fails only when it is converted.
    ASSERT_TRUE(testenv::WriteFileBytes(broken, "%PDF-1.3\nnot really a document\n"));
    const QString c = Tiff(QStringLiteral("c.tif"), {three[2]});
    AddRow(0, broken);
    AddRow(0, c);
    SelectAll();
    // The answer has to be in place before Print(), because the message comes up while the command
    // runs.
    testenv::ExpectBoxes({IDOK});
    ASSERT_TRUE(Print());
    ASSERT_EQ(testenv::BoxIds(), std::vector<int>{2139});
    EXPECT_TRUE(testenv::Boxes()[0].request.text.contains(broken));
    const std::vector<ftpQueryList> jobs = Queued();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].NamePath(), c);
    // Nothing of the broken row is left in the work folder.
    QStringList added = WorkFiles();
    for (const QString& f : before)
        added.removeAll(f);
    EXPECT_EQ(added, QStringList{QFileInfo(jobs[0].FileToSend()).fileName()});
}

TEST_F(LogOutput, CancelOrNoCopiesQueueNothing) {
    AddRow(0, Tiff(QStringLiteral("a.tif"), {three[0]}));
    SelectAll();
    // Each pair breaks one condition only: 2 with one copy is a cancelled dialog, 1 with zero
    // copies is an accepted dialog with nothing to print.
    for (const auto& [result, copies] : {std::pair{2, 1}, std::pair{1, 0}}) {
        choice.result = result;
        choice.copies = copies;
        Print();
        EXPECT_TRUE(Queued().empty());
        // No copy of the row's file may be left either, so the folder must match the first
        // snapshot exactly.
        EXPECT_EQ(WorkFiles(), before);
    }
    EXPECT_TRUE(testenv::Boxes().empty());
}

TEST_F(LogOutput, TooLittleTemporarySpaceStopsWith2003) {
    AddRow(0, Tiff(QStringLiteral("a.tif"), {three[0]}));
    AddRow(0, Tiff(QStringLiteral("b.tif"), {three[1]}));
    SelectAll();
    // Reports 16 bytes free, less than either TIFF needs.
    SetFreeSpaceQueryForTest([](const QString&, quint64& bytes) {
        bytes = 16;
        return true;
    });
    testenv::ExpectBoxes({IDOK});
    EXPECT_FALSE(Print());
    // There are two rows but a single 2003, so the first shortage ends the run instead of being
    // reported for each row.
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2003});
    EXPECT_TRUE(Queued().empty());
}

// The first row is queued, the second has no file and ends the run, and the third is not reached:
// one job out of three rows. A file that exists but cannot be converted behaves differently, as it
// is reported and the run goes on.
TEST_F(LogOutput, AMissingFileStopsQuietlyAndKeepsEarlierJobs) {
    AddRow(0, Tiff(QStringLiteral("a.tif"), {three[0]}));
    AddRow(0, files + QStringLiteral("/gone.tif"));
    AddRow(0, Tiff(QStringLiteral("c.tif"), {three[2]}));
    SelectAll();
    EXPECT_FALSE(Print());
    EXPECT_EQ(Queued().size(), 1u);
    EXPECT_TRUE(testenv::Boxes().empty());
}

// The descriptor of this process open on the file (-1: none), found through /proc.
int DescriptorOn(const QString& path) {
    // Both sides are made canonical, so a symbolic link in the path does not hide a match. The
    // file has to exist, since canonicalFilePath() is empty for a missing one.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    for (const QFileInfo& fd :
         QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files)) {
        // An entry in this folder is a link named after the descriptor number, and its target is
        // the open file.
        if (QFileInfo(fd.symLinkTarget()).canonicalFilePath() == canonical)
            return fd.fileName().toInt();
    }
    return -1;
}

TEST_F(LogOutput, DuringAScanTheHeldMultipageFileIsReadThroughItsOwnOpen) {
    const QString m = Tiff(QStringLiteral("m.tif"), three);
    CHeldFile held;
    ASSERT_TRUE(held.Open(m));
    const int fd = DescriptorOn(m);
    ASSERT_GE(fd, 0);
    // Moves the held file to an odd position. Reading through this descriptor, or rewinding it,
    // would leave some other value than 37 for the check after the print.
    ASSERT_EQ(::lseek(fd, 37, SEEK_SET), 37);
    engine.m_nameListFile = &held;
    engine.m_scanning = 1;
    AddRow(0, m, 3, true);
    SelectAll();
    ASSERT_TRUE(Print());
    // The session's file keeps its position and its hold.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 37);
    EXPECT_TRUE(held.IsOpen());
    const std::vector<ftpQueryList> jobs = Queued();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].page, 3);
    EXPECT_EQ(testenv::ReadFileBytes(jobs[0].FileToSend()), testenv::ReadFileBytes(m));
    // The snapshot of the held file is gone again.
    EXPECT_TRUE(QDir(GetUserTempFolder()).entryList({QStringLiteral("tmul*")}, QDir::Files).isEmpty());
}

// The colour copy view runs the same commands with its owner combo's text as the owner; the
// shared commands take that from the view.
TEST_F(LogOutput, TheColourCopyViewsOwnerIsItsComboText) {
    QTreeWidget list;
    QList<scanLogList> rows;
    ScanResultLog log(&list, rows);
    QComboBox owners;
    owners.addItems({QStringLiteral("山田"), QStringLiteral("佐藤")});
    owners.setCurrentIndex(1);
    CLogEntryCommands::ViewSide side;
    side.settingsView = false;
    // Asked anew for each print, so the same commands object gives 佐藤 first and an empty owner
    // after the combo is cleared.
    side.ownerName = [&owners] { return owners.currentIndex() >= 0 ? owners.currentText() : QString(); };
    CLogEntryCommands commands(&list, log, rows, side);
    log.Append(MakeLogRow(0, Tiff(QStringLiteral("a.tif"), {three[0]})));
    list.topLevelItem(0)->setSelected(true);
    ASSERT_TRUE(commands.OnCommand(CLogEntryCommands::kCmdLprPrint));
    owners.setCurrentIndex(-1); // no entry chosen: no owner
    ASSERT_TRUE(commands.OnCommand(CLogEntryCommands::kCmdLprPrint));
    const std::vector<ftpQueryList> jobs = Queued();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].OwnerName(), QStringLiteral("佐藤"));
    EXPECT_EQ(jobs[1].OwnerName(), QString());
}

// The colour copy view's own 32813 names the owner chosen in its owner combo, none without a choice,
// not the settings' default owner.
TEST_F(LogOutput, TheColourCopyViewPrintsItsRowsForTheChosenOwner) {
    // Set before the document is made, so that the new view finds both names for its combo.
    host.m_ownerNames = {QStringLiteral("山田"), QStringLiteral("佐藤")};
    ASSERT_NE(NewDocument(true), nullptr);
    auto* cms = static_cast<CScanCMSView*>(frame->GetViews().value(4));
    ASSERT_NE(cms, nullptr);
    doc->ShowSimpleColourCopyView();
    // Print() goes through view, so from here the command runs in the colour copy view.
    view = cms;
    auto* owners = qobject_cast<QComboBox*>(cms->Control(1049));
    ASSERT_EQ(owners->count(), 2);
    owners->setCurrentIndex(1);
    AddRow(0, Tiff(QStringLiteral("a.tif"), {three[0]}));
    SelectAll();
    ASSERT_TRUE(Print());
    owners->setCurrentIndex(-1);
    ASSERT_TRUE(Print());
    const std::vector<ftpQueryList> jobs = Queued();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].OwnerName(), QStringLiteral("佐藤"));
    EXPECT_EQ(jobs[1].OwnerName(), QString());
    EXPECT_EQ(jobs[0].copies, 2);
}

} // namespace
