// The check-in view scanning the sheets of a CSV job with the real scan thread, the real driver
// library and the simulated scanner: start rows and skips, multipage runs, the engine's refusals,
// the reading options and the stop.
#include "CsvViewsFixture.h"
#include "docparts/DocPartsHost.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QPlainTextEdit>
#include <QRadioButton>

using namespace csvviewstest;

namespace {

// Runs the check-in view through scan sessions by clicking its controls, then compares list cells,
// job states and message box ids. A typical test starts a job, sets parameters in P(), feeds
// sheets, clicks start and waits for the session's end or for a preview to answer. The list cells
// and the entries in Jobs() describe the same sheets, so many tests check both. ExpectBoxes has to
// come before the action that raises a box, because it supplies the answers in order. The fixture
// classes add nothing of their own and group the tests.
class CheckinView : public CsvViewsFixture {};
class CheckinViewOptions : public CsvViewsFixture {};
class CheckinViewMultipage : public CsvViewsFixture {};

TEST_F(CheckinView, ListShowsThePendingSheetsWithTheirCells) {
    StartJob({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
             {kCsvStatusNotDone, kCsvStatusDone, kCsvStatusNotDone});
    // Sheet b is done already, so the list holds a and c, and list row 1 carries job row 2 as its
    // row data.
    ASSERT_EQ(List()->RowCount(), 2);
    EXPECT_EQ(List()->columnCount(), 4); // skip, save name, result, one progress column
    EXPECT_EQ(List()->GetCellText(1, 0), "a");
    EXPECT_EQ(List()->GetCellText(1, 1), "c");
    EXPECT_EQ(List()->GetCellText(2, 1), kCsvStatusNotDone);
    EXPECT_EQ(List()->GetCellText(3, 1), "p2");
    EXPECT_EQ(List()->GetRowData(1), 2); // the progress row
    EXPECT_EQ(List()->GetCellCheck(0, 0), 0);
    EXPECT_TRUE(Checkin()->StatusText().startsWith(QStringLiteral("読み取り開始行を選択して、")));
}

TEST_F(CheckinView, StartingOnRowTwoSkipsRowOneAndTheSessionEndsAfterTheLastSheet) {
    StartJob({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    // Three sheets are fed but b and c need two, so the session ends because the list has run out
    // and not because the feeder is empty.
    Feed(3);
    SelectRow(1);
    ClickStart();
    // Control 1 both starts and stops; its text tells which of the two a click would do.
    EXPECT_EQ(CheckinCtl<QPushButton>(1)->text(), QStringLiteral("読み取り中止"));
    EXPECT_FALSE(List()->isEnabled());
    ASSERT_TRUE(WaitSessionEnd());
    // Handles what is still queued for this thread before the view is read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(testenv::Boxes().empty());
    EXPECT_EQ(States(), (QList<int>{CCheckinjob::Skipped, CCheckinjob::Scanned, CCheckinjob::Scanned}));
    EXPECT_TRUE(Jobs().GetJob(0)->m_pages.isEmpty()); // nothing was read for row 1
    for (int row : {1, 2}) {
        EXPECT_EQ(List()->GetCellText(2, row), QStringLiteral("スキャン完了"));
        EXPECT_EQ(List()->GetCell(row, 2)->image, 1);
        const QString page = Jobs().GetJob(row)->GetLastPageFile();
        EXPECT_TRUE(QFileInfo::exists(page)) << row;
    }
    EXPECT_FALSE(DefaultScanEngineHost().m_scanning.load());
    EXPECT_EQ(CheckinCtl<QPushButton>(1)->text(), QStringLiteral("読み取り開始"));
    EXPECT_TRUE(List()->isEnabled());
    EXPECT_TRUE(Checkin()->StatusText().startsWith(QStringLiteral("チェックイン作業は全て完了しました。")));
}

// A check-in's scanned sheets wait in the program's work folder until they are delivered. A scan
// that another document's settings form runs meanwhile, and its stop, leave them as they were.
TEST_F(CheckinView, ScannedSheetsOutliveAnotherDocumentsScanAndItsStop) {
    StartJob({QStringLiteral("a"), QStringLiteral("b")});
    Feed(2);
    ClickStart();
    ASSERT_TRUE(WaitSessionEnd());
    QCoreApplication::processEvents();
    ASSERT_EQ(States(), (QList<int>{CCheckinjob::Scanned, CCheckinjob::Scanned}));
    // The paths would stay equal even if a file were overwritten, so the contents are kept too and
    // compared after the other scan was stopped.
    QStringList pages;
    QList<QByteArray> bytes;
    for (int row : {0, 1}) {
        pages << Jobs().GetJob(row)->GetLastPageFile();
        bytes << testenv::ReadFileBytes(pages.last());
        // An empty snapshot would make the comparison at the end prove nothing.
        ASSERT_FALSE(bytes.last().isEmpty()) << row;
    }

    // The other document's form reads one sheet into "x" and is stopped while it waits for more.
    auto* other = static_cast<CScanPrefDoc*>(tmpl.OpenDocumentFile(QString(), &area));
    ASSERT_NE(other, nullptr);
    auto* form = static_cast<CScanPrefView*>(other->GetOwnFrame()->GetViews().value(0));
    ASSERT_NE(form, nullptr);
    CScanParam& p = other->m_scanParam;
    p.m_preview = 0;
    p.m_multipage = 0;
    p.m_outputType = 0;
    const QString otherFolder = testenv::NewFolder(QStringLiteral("other"));
    // Clears the whole buffer first, so that nothing of a longer earlier path can remain behind
    // the new one.
    std::memset(p.m_saveFolder, 0, sizeof p.m_saveFolder);
    CopyToFixed(p.m_saveFolder, otherFolder);
    // Three names but one sheet in the feeder: after x the scan waits for y, and that waiting scan
    // is what the stop has to end.
    p.m_fileNames = {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")};
    p.m_nameCount = 3;
    p.m_currentIndex = 0;
    form->InitNameFields();
    Feed(1);
    form->OnStartStopScan();
    ASSERT_TRUE(DefaultScanEngineHost().m_scanning.load()) << "the other form's scan did not start";
    ASSERT_TRUE(WaitFor([&] {
        return QFileInfo::exists(otherFolder + QStringLiteral("/x.tif")) && praxssim::SheetsInFeeder() == 0;
    }));
    // The file x.tif can exist while a scanner call is still running, so the stop is held back
    // until m_inScannerCall reads 0.
    ASSERT_TRUE(WaitFor([] { return DefaultScanEngineHost().m_inScannerCall.load() == 0; }));
    form->OnStartStopScan(); // stop
    EXPECT_FALSE(DefaultScanEngineHost().m_scanning.load());

    for (int row : {0, 1})
        EXPECT_EQ(testenv::ReadFileBytes(pages[row]), bytes[row]) << "check-in page " << row + 1;
    EXPECT_EQ(States(), (QList<int>{CCheckinjob::Scanned, CCheckinjob::Scanned}));
}

TEST_F(CheckinView, DoubleClickOnStartDoesNotStopTheNewSession) {
    StartJob({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    Feed(3);
    ClickStart();
    // The start disables its own button at once. This is what keeps the second click from being
    // taken as a stop.
    EXPECT_FALSE(CheckinCtl<QPushButton>(1)->isEnabled());
    ClickStart(); // the second click of a double click
    ASSERT_TRUE(WaitSessionEnd());
    QCoreApplication::processEvents();
    // A stop would have left sheets unread.
    EXPECT_EQ(States(), (QList<int>{CCheckinjob::Scanned, CCheckinjob::Scanned, CCheckinjob::Scanned}));
    // The button need not be enabled yet when the session ends, so this is waited for and not just
    // checked.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return CheckinCtl<QPushButton>(1)->isEnabled(); }, testenv::kWaitDeadlineMs));
}

TEST_F(CheckinView, StartRefusals) {
    struct Case {
        const char* name;
        QList<int> boxes; // rows whose skip box is checked
        int message;
    };
    // Box 3510 answers a list with every row skipped, 3514 a list in which no sheet is waiting.
    // Neither case may create a thread or set m_scanning.
    for (const Case& c : {Case{"every box checked", {0, 1}, 3510}, Case{"nothing waiting", {}, 3514}}) {
        SCOPED_TRACE(c.name);
        StartJob({QStringLiteral("a"), QStringLiteral("b")});
        // The states are changed after StartJob has filled the list, so the rows are still shown
        // although none of their sheets is waiting.
        if (c.message == 3514)
            for (int i = 0; i < Jobs().GetCount(); ++i)
                Jobs().GetJob(i)->m_state = CCheckinjob::Scanned;
        for (int row : c.boxes)
            ClickBox(row);
        // Drops the boxes recorded in the round before, so that BoxIds holds this round's box
        // alone.
        testenv::ClearBoxes();
        testenv::ExpectBoxes({IDOK});
        ClickStart();
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{c.message});
        EXPECT_EQ(Checkin()->ScanThread(), nullptr);
        EXPECT_FALSE(DefaultScanEngineHost().m_scanning.load());
        if (c.message == 3510) {
            // The refusal does not undo the skips: both sheets keep the state that their boxes
            // gave them.
            EXPECT_EQ(States(), (QList<int>{CCheckinjob::Skipped, CCheckinjob::Skipped}));
        }
        EXPECT_TRUE(CheckinCtl<QPushButton>(1)->isEnabled());
    }
}

TEST_F(CheckinView, SkipBoxesFollowTheSheetStates) {
    StartJob({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    Jobs().GetJob(0)->m_state = CCheckinjob::Scanned;
    struct Case {
        int row, box, state;
    };
    // A scanned sheet clears its box again; a waiting one is skipped and comes back.
    for (const Case& c : {Case{0, 0, CCheckinjob::Scanned}, Case{1, 1, CCheckinjob::Skipped},
                          Case{1, 0, CCheckinjob::NotDone}, Case{2, 1, CCheckinjob::Skipped}}) {
        // The clicks build on each other: row 1 goes from NotDone to Skipped and back with its two
        // clicks. Row 2 is left skipped, which gives the clear command below something to undo.
        ClickBox(c.row);
        EXPECT_EQ(List()->GetCellCheck(c.row, 0), c.box) << c.row;
        EXPECT_EQ(Jobs().GetJob(c.row)->m_state, c.state) << c.row;
    }
    // Menu 373's command clears every skip.
    Checkin()->OnClearAllSkips();
    EXPECT_EQ(List()->GetCellCheck(2, 0), 0);
    EXPECT_EQ(States(), (QList<int>{CCheckinjob::Scanned, CCheckinjob::NotDone, CCheckinjob::NotDone}));
}

TEST_F(CheckinView, AnotherDocumentsScanKeepsTheStartButtonDisabled) {
    StartJob({QStringLiteral("a")});
    // Both flags are set by hand, which looks like a running scan although this view has no scan
    // thread.
    DefaultScanViewsHost().m_scanThreadRunning = true;
    DefaultScanEngineHost().m_scanning = 1;
    // The timer handler is called directly, so the result does not depend on when the timer fires.
    Checkin()->OnTimer(CCheckinFormView::kTimerStartButton);
    EXPECT_FALSE(CheckinCtl<QPushButton>(1)->isEnabled());
    // A session this view ran before does not let it take over another owner's scan.
    Checkin()->m_scanRunning = 1;
    Checkin()->OnTimer(CCheckinFormView::kTimerStartButton);
    EXPECT_FALSE(CheckinCtl<QPushButton>(1)->isEnabled());
    // Called directly because a disabled button takes no click. The handler has to refuse by
    // itself, and no thread may appear.
    Checkin()->OnStartStop();
    EXPECT_EQ(Checkin()->ScanThread(), nullptr);
    DefaultScanEngineHost().m_scanning = 0;
    DefaultScanViewsHost().m_scanThreadRunning = false;
    Checkin()->OnTimer(CCheckinFormView::kTimerStartButton);
    EXPECT_TRUE(CheckinCtl<QPushButton>(1)->isEnabled());
}

TEST_F(CheckinView, StopWhileThePreviewWaitsEndsTheSessionAndLeavesTheViewUsable) {
    StartJob({QStringLiteral("a"), QStringLiteral("b")});
    // With the preview on, the thread stops at a page until it gets an answer, so the session can
    // be stopped in the middle of a question.
    P().m_preview = 1;
    Checkin()->OnChangeFormView(false);
    Feed(2);
    ClickStart();
    ASSERT_TRUE(WaitForPreview());
    // The scan thread waits for an answer while the stop waits for the thread, pumping.
    Stop();
    EXPECT_EQ(Checkin()->ScanThread(), nullptr);
    EXPECT_EQ(Checkin()->m_stopping, 0);
    EXPECT_EQ(Checkin()->m_scanRunning, 0);
    EXPECT_EQ(DefaultScanViewsHost().m_stopInProgress, 0);
    // The current value is back at 0 while the highest one is 1: the stop was entered, and the
    // pumping inside it did not enter it a second time.
    EXPECT_EQ(DefaultScanViewsHost().m_maxStopInProgress, 1);
    EXPECT_EQ(CheckinCtl<QPushButton>(1)->text(), QStringLiteral("読み取り開始"));
    EXPECT_TRUE(CheckinCtl<QPushButton>(1)->isEnabled());
    EXPECT_TRUE(List()->isEnabled());
    // No page was answered before the stop, so b cannot have been scanned. The state of a is not
    // pinned down here.
    EXPECT_NE(Jobs().GetJob(1)->m_state, CCheckinjob::Scanned);
    // It starts again and scans what is left.
    P().m_preview = 0;
    Checkin()->OnChangeFormView(false);
    Feed(2);
    ClickStart();
    ASSERT_TRUE(WaitSessionEnd());
    QCoreApplication::processEvents();
    EXPECT_EQ(Jobs().CountScannedJobs(), 2);
}

TEST_F(CheckinView, ScanAgainWithASheetReadAheadIsRefused) {
    StartJob({QStringLiteral("a"), QStringLiteral("b")});
    P().m_preview = 1;
    Checkin()->OnChangeFormView(false);
    Feed(2);
    ClickStart();
    ASSERT_TRUE(WaitForPreview());
    // The refusal needs a second sheet that was read while the first is on show. Without this wait
    // the answer could come too early and be accepted.
    ASSERT_TRUE(WaitFor([this] { return doc->m_readAheadCount.load() > 0; }));
    testenv::ExpectBoxes({IDOK});
    // Answer 2 asks for the page to be scanned again; 1193, used further down, saves it.
    Answer(2);
    ASSERT_TRUE(WaitFor([] { return !testenv::Boxes().empty(); }));
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2041});
    // The page is still there to be saved; the second one follows.
    ASSERT_TRUE(WaitForPreview());
    Answer(1193);
    ASSERT_TRUE(WaitFor([this] { return Jobs().GetJob(0)->m_state == CCheckinjob::Scanned; }));
    ASSERT_TRUE(WaitForPreview());
    Answer(1193);
    ASSERT_TRUE(WaitSessionEnd());
    EXPECT_EQ(Jobs().CountScannedJobs(), 2);
    // One page: the refused request neither removed the page nor added a second one.
    EXPECT_EQ(Jobs().GetJob(0)->m_pages.size(), 1);
}

TEST_F(CheckinView, DoNotSaveSkipsTheSheet) {
    StartJob({QStringLiteral("a"), QStringLiteral("b")});
    P().m_preview = 1;
    Checkin()->OnChangeFormView(false);
    // One sheet for two jobs: after a is skipped the session stays open for b and has to be
    // stopped by hand.
    Feed(1);
    ClickStart();
    ASSERT_TRUE(WaitForPreview());
    Answer(4);
    ASSERT_TRUE(WaitFor([this] { return Jobs().GetJob(0)->m_state == CCheckinjob::Skipped; }));
    EXPECT_EQ(List()->GetCellText(2, 0), QStringLiteral("スキップ"));
    // Skipping counts as finishing the sheet, so the view moves on and asks for b.
    EXPECT_EQ(Checkin()->m_currentRow, 1);
    EXPECT_TRUE(Checkin()->StatusText().startsWith(QStringLiteral("読み取り対象：b")));
    Stop(); // the feeder is empty
    EXPECT_EQ(Checkin()->ScanThread(), nullptr);
}

TEST_F(CheckinViewMultipage, PagesGoToOneSheetUntilTheRunIsClosed) {
    StartJob({QStringLiteral("a"), QStringLiteral("b")});
    P().m_multipage = 1;
    // m_multipage was written without using the radio button. OnChangeFormView brings the controls
    // in line with it, as the next check shows.
    Checkin()->OnChangeFormView(false);
    ASSERT_TRUE(CheckinCtl<QRadioButton>(1007)->isChecked());
    QStringList prompts;
    auto* status = CheckinCtl<QPlainTextEdit>(1015);
    // Collects the page number from each prompt for sheet a. The label searched for is 11
    // characters long with its final space, so mid(at + 11) starts at the number. A text change
    // that shows the same number again adds nothing.
    QObject::connect(status, &QPlainTextEdit::textChanged, status, [&] {
        const QString t = status->toPlainText();
        const int at = t.indexOf(QStringLiteral("マルチページ：ページ "));
        if (at >= 0 && t.startsWith(QStringLiteral("読み取り対象：a")) &&
            (prompts.isEmpty() || prompts.last() != t.mid(at + 11)))
            prompts << t.mid(at + 11);
    });
    Feed(3);
    ClickStart();
    ASSERT_TRUE(WaitFor([this] { return Jobs().GetJob(0)->m_runPages.size() == 3; }));
    // m_runPageNo is the page asked for next: with three pages stored it stands at 4.
    ASSERT_TRUE(WaitFor([this] { return Checkin()->m_runPageNo == 4; }));
    // A prompt for page 4 may have been collected by now, so the first three are compared and the
    // rest is ignored.
    EXPECT_EQ(prompts.mid(0, 3), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(Jobs().GetJob(0)->m_state, CCheckinjob::NotDone); // the run stays open
    EXPECT_EQ(List()->GetCellText(2, 0), QStringLiteral("ページ追加中"));
    // Closing the run finishes the sheet and moves on to b.
    QTest::mouseClick(CheckinCtl<QPushButton>(1008), Qt::LeftButton);
    EXPECT_EQ(Jobs().GetJob(0)->m_state, CCheckinjob::Scanned);
    EXPECT_EQ(Jobs().GetJob(0)->m_multipageRun, 1);
    EXPECT_EQ(List()->GetCellText(2, 0), QStringLiteral("スキャン完了"));
    // Image 2 marks a sheet that was closed as a multipage run; a single page gets image 1.
    EXPECT_EQ(List()->GetCell(0, 2)->image, 2);
    EXPECT_EQ(Checkin()->m_currentRow, 1);
    // With the run closed, no job is recorded as having one open, and -1 stands for that.
    EXPECT_EQ(Checkin()->m_openRunJob, -1);
    EXPECT_TRUE(Checkin()->StatusText().contains(QStringLiteral("読み取り対象：b")));
    Stop();
    EXPECT_EQ(Checkin()->ScanThread(), nullptr);
}

TEST_F(CheckinViewMultipage, ARunClosedAfterOnePageIsASinglePageSheet) {
    StartJob({QStringLiteral("a")});
    P().m_multipage = 1;
    Checkin()->OnChangeFormView(false);
    Feed(1);
    ClickStart();
    // The view asks for page 2, so page 1 is stored and the run can be closed with one page in it.
    ASSERT_TRUE(WaitFor([this] { return Checkin()->m_runPageNo == 2; }));
    // The last sheet's run closed: nothing is left, so the session ends.
    QTest::mouseClick(CheckinCtl<QPushButton>(1008), Qt::LeftButton);
    ASSERT_TRUE(WaitSessionEnd());
    QCoreApplication::processEvents();
    const tagCheckin* e = Jobs().GetJob(0);
    EXPECT_EQ(e->m_state, CCheckinjob::Scanned);
    // The flag follows the number of pages and not the option: m_multipage is still 1, but one
    // page gives 0 here and the single-page image.
    EXPECT_EQ(e->m_multipageRun, 0);
    EXPECT_EQ(e->m_pages.size(), 1);
    EXPECT_EQ(List()->GetCell(0, 2)->image, 1);
}

TEST_F(CheckinViewMultipage, DoNotSaveInAMultipageRunIsRefused) {
    StartJob({QStringLiteral("a")});
    P().m_multipage = 1;
    P().m_preview = 1;
    Checkin()->OnChangeFormView(false);
    Feed(1);
    ClickStart();
    ASSERT_TRUE(WaitForPreview());
    // The box is expected before the answer is given, since the scan may raise it at once.
    testenv::ExpectBoxes({IDOK});
    Answer(4);
    ASSERT_TRUE(WaitFor([] { return !testenv::Boxes().empty(); }));
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2045});
    EXPECT_NE(Jobs().GetJob(0)->m_state, CCheckinjob::Skipped);
    // After the refusal the same page is offered again, and saving it puts it into the run as its
    // first page.
    ASSERT_TRUE(WaitForPreview());
    Answer(1193);
    ASSERT_TRUE(WaitFor([this] { return Jobs().GetJob(0)->m_runPages.size() == 1; }));
    Stop();
    EXPECT_EQ(Checkin()->ScanThread(), nullptr);
    // The stop closed the run.
    EXPECT_EQ(Jobs().GetJob(0)->m_state, CCheckinjob::Scanned);
}

TEST_F(CheckinViewOptions, OutputTypeRefusals) {
    StartJob({QStringLiteral("a")});
    // A red-black page among the scanned sheets.
    const QString redBlack = folder + QStringLiteral("/redblack.tif");
    ASSERT_TRUE(fixtures::WriteTiff(redBlack, {fixtures::MakePage(fixtures::Kind::RedBlackPalette, 32, 32)}));
    struct Case {
        const char* name;
        int copyMode, colorMode, multipage;
        bool redBlackSheet;
        int choice, message, result;
    };
    // A result of 0 means that the choice falls back to TIFF, and a message of 0 that no box
    // appears. The red-black sheet has both: JPEG is turned down without a word. Colour without
    // any of these obstacles keeps the choice, 2.
    const std::vector<Case> cases = {
        {"JPEG while copying", 1, 2, 0, false, 2, 2062, 0},
        {"JPEG in black-and-white", 0, 0, 0, false, 2, 2509, 0},
        {"JPEG multipage", 0, 2, 1, false, 2, 2512, 0},
        {"JPEG with a red-black sheet", 0, 2, 0, true, 2, 0, 0},
        {"JPEG in colour", 0, 2, 0, false, 2, 0, 2},
        {"KVD red-black on the old interface", 0, 4, 0, false, 3, 2518, 0},
    };
    DefaultScanViewsHost().m_kvdAvailable = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        P().m_outputType = 0;
        P().m_copyMode = c.copyMode;
        P().m_colorMode = c.colorMode;
        P().m_multipage = c.multipage;
        tagCheckin* e = Jobs().GetJob(0);
        // What is already scanned counts for this rule, so the red-black case needs a Scanned
        // entry with a real page file. The others start with a waiting entry and no pages.
        e->m_state = c.redBlackSheet ? CCheckinjob::Scanned : CCheckinjob::NotDone;
        e->m_colorScan = 1;
        e->m_pages = c.redBlackSheet ? QStringList{redBlack} : QStringList{};
        auto* combo = CheckinCtl<QComboBox>(1126);
        {
            // Rebuilding the entries changes the current index, and the view must not take that
            // for a choice.
            const QSignalBlocker block(combo);
            combo->clear();
            combo->addItems({"TIFF", "PDF", "JPEG", "KVD"});
            combo->setCurrentIndex(0);
        }
        testenv::ClearBoxes();
        if (c.message)
            testenv::ExpectBoxes({IDOK});
        combo->setCurrentIndex(c.choice);
        // Qt sends activated when the user picks an entry and not for setCurrentIndex, so the test
        // sends it itself.
        emit combo->activated(c.choice);
        EXPECT_EQ(testenv::BoxIds(), c.message ? std::vector<int>{c.message} : std::vector<int>{});
        EXPECT_EQ(P().m_outputType, c.result);
        EXPECT_EQ(combo->currentIndex(), c.result);
        e->m_pages.clear();
    }
}

TEST_F(CheckinViewOptions, MultipageWithJpegIsRefusedAndRotationPresetsWriteTheWords) {
    StartJob({QStringLiteral("a")});
    // Colour mode 2 and JPEG are allowed together, so the refusal below comes from the multipage
    // choice alone.
    P().m_colorMode = 2;
    P().m_outputType = 2;
    testenv::ExpectBoxes({IDOK});
    QTest::mouseClick(CheckinCtl<QRadioButton>(1007), Qt::LeftButton);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2512});
    // The click had already moved the selection, so a refusal has to put the button for single
    // pages back as well as leave the parameter at 0.
    EXPECT_TRUE(CheckinCtl<QRadioButton>(1006)->isChecked());
    EXPECT_EQ(P().m_multipage, 0);

    auto* rotation = CheckinCtl<QComboBox>(1034);
    rotation->setCurrentIndex(2);
    emit rotation->activated(2);
    EXPECT_EQ(P().m_rotationMode, 2);
    // The preset does not write one value everywhere: entries 0 and 4 get different words. Preset
    // 0 sets all of them back to 0.
    EXPECT_EQ(P().m_rotationBySize[0], 0x12492492u);
    EXPECT_EQ(P().m_rotationBySize[4], 0x02490492u);
    // The preview dialog has its own rotation box under the same id, and it has to follow a choice
    // made in the view.
    EXPECT_EQ(PreviewDialog()->Ctl<QComboBox>(1034)->currentIndex(), 2);
    rotation->setCurrentIndex(0);
    emit rotation->activated(0);
    for (uint32_t w : P().m_rotationBySize)
        EXPECT_EQ(w, 0u);
}

TEST_F(CheckinViewOptions, CompleteAndAbort) {
    StartJob({QStringLiteral("a"), QStringLiteral("b")});
    testenv::ExpectBoxes({IDOK});
    // Neither sheet has been read, so completing is refused with box 3504 and the view stays.
    QTest::mouseClick(CheckinCtl<QPushButton>(1001), Qt::LeftButton);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{3504});
    EXPECT_EQ(Shown(), Checkin());
    // No at the abort question keeps the view; Yes goes back to the job list.
    testenv::ClearBoxes();
    // The answers are used up in order: No for the first click, Yes for the second.
    testenv::ExpectBoxes({IDNO, IDYES});
    QTest::mouseClick(CheckinCtl<QPushButton>(1011), Qt::LeftButton);
    EXPECT_EQ(Shown(), Checkin());
    QTest::mouseClick(CheckinCtl<QPushButton>(1011), Qt::LeftButton);
    EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{3503, 3503}));
    EXPECT_EQ(Shown(), JobView());
}

TEST_F(CheckinViewOptions, DetailTabIsHiddenAtFirstAndToggles) {
    StartJob({QStringLiteral("a")});
    area.show();
    ASSERT_TRUE(WaitFor([this] { return Checkin()->Tabs()->isHidden(); }));
    EXPECT_EQ(CheckinCtl<QPushButton>(1110)->text(), QStringLiteral("詳細設定を開く"));
    QTest::mouseClick(CheckinCtl<QPushButton>(1110), Qt::LeftButton);
    EXPECT_FALSE(Checkin()->Tabs()->isHidden());
    EXPECT_EQ(CheckinCtl<QPushButton>(1110)->text(), QStringLiteral("詳細設定を閉じる"));
    // The choice is also kept in the views host and not just in the tab's own visibility.
    EXPECT_TRUE(DefaultCsvViewsHost().m_checkinTabShown);
}

} // namespace

namespace {

// The status bar as the application's frame would show it.
class StatusBarRecorder : public CDocPartsHostValues {
public:
    // The overrides store what they are given, so the test can compare the order of the calls and
    // not just the last value.
    void SetStatusText(const QString& text) override { texts << text; }
    void BeginStatusProgress(int total) override { totals << total; }
    void SetStatusProgress(int position) override { positions << position; }
    void EndStatusProgress() override { ++ends; }
    QStringList texts;
    QList<int> totals, positions;
    int ends = 0;
};

TEST_F(CheckinView, FillingTheListShowsItsPassInTheStatusBarAndResetsIt) {
    StatusBarRecorder bar;
    // The recorder has to be in place before StartJob, because the list is filled during that
    // call.
    SetDocPartsHost(&bar);
    StartJob({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
             {kCsvStatusDone, kCsvStatusNotDone, kCsvStatusNotDone});
    // The recorder is a local object, so the host pointer is taken back before it goes out of
    // scope.
    SetDocPartsHost(nullptr);
    EXPECT_EQ(bar.totals, QList<int>{3}); // over the job's progress rows
    // The text is shown once and then replaced by an empty one, which leaves the status bar as it
    // was before.
    EXPECT_EQ(bar.texts, (QStringList{QStringLiteral("処理中"), QString()}));
    EXPECT_EQ(bar.ends, 1);
    ASSERT_FALSE(bar.positions.isEmpty());
    EXPECT_EQ(bar.positions.last(), 0);
}

} // namespace
