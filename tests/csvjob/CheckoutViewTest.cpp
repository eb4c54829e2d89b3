// The check-out view: its sheets with their re-check-in and LPR boxes, menu 374, the output-type
// rules, the "multi" preview of a multipage run, deleting a sheet, and the exits (check-out,
// re-check-in, abort) after a check-in on the simulated scanner.
#include "CheckoutFixture.h"
#include "support/FixtureImages.h"
#include "viewer/CImageFileView.h"
#include "viewer/CImageFrameWnd.h"

#include <QCheckBox>
#include <QDateTime>
#include <QRadioButton>

using namespace csvviewstest;

namespace {

// Exercises the check-out view on sheets that the fixture fills with page files, and the ways out
// of it to the job list or back to check-in. Scanned() builds the entries and shows the view; the
// tests then click boxes and buttons or send menu commands, and compare the rows with the job
// entries behind them. Skipped entries get no row, so a row number is not always an entry number.
// Showing a multipage run builds a preview file, which the view reuses and removes on leaving.
// Some tests also run scanner sessions around the check-out.
class CheckoutView : public CheckoutFixture {};
class CheckoutViewExits : public CheckoutFixture {};

TEST_F(CheckoutView, RowsShowTheScannedSheetsWithTheirBoxes) {
    Scanned({{fixtures::Kind::Rgb, 0, CCheckinjob::Scanned},
             {fixtures::Kind::Rgb, 0, CCheckinjob::Skipped},
             {fixtures::Kind::Rgb, 2, CCheckinjob::WaitRecheckin}});
    // Entry 1 is skipped and has no row, so row 1 carries entry 2. Waiting for re-check-in does
    // not hide a sheet; it shows as a checked box.
    ASSERT_EQ(Rows()->RowCount(), 2);
    EXPECT_EQ(Rows()->GetRowData(1), 2);
    EXPECT_EQ(Rows()->GetCellText(2, 1), "s2");
    EXPECT_EQ(Rows()->GetCellText(3, 1), QStringLiteral("スキャン完了"));
    EXPECT_EQ(Rows()->GetCell(1, 3)->image, 2);
    EXPECT_EQ(Rows()->GetCellText(4, 1), "p2");
    EXPECT_EQ(Rows()->GetCellCheck(0, 0), 0);
    EXPECT_EQ(Rows()->GetCellCheck(1, 0), 1);
    EXPECT_EQ(Ctl<QLineEdit>(1012)->text(), saveFolder);
    EXPECT_TRUE(Ctl<QPushButton>(5)->isEnabled());
    // Row 0 is shown in the viewer.
    EXPECT_EQ(Checkout()->m_shownFile, Jobs().GetJob(0)->GetLastPageFile());
    EXPECT_EQ(Checkout()->ImageView()->m_pageCount, 1);
}

TEST_F(CheckoutView, RecheckinBoxesAndMenu374) {
    Scanned({{}, {}, {}});
    struct Step {
        const char* name;
        std::function<void()> act;
        QList<int> states;
    };
    // The steps run on one list, each starting from the states the last one left. State 2 is a
    // scanned sheet, 4 one marked for re-check-in.
    const std::vector<Step> steps = {
        {"box of row 1 on", [&] { Box(1, 0); }, {2, 4, 2}},
        {"box of row 1 off", [&] { Box(1, 0); }, {2, 2, 2}},
        {"all on", [&] { Checkout()->OnMenuCommand(32859); }, {4, 4, 4}},
        {"one off, all on again",
         [&] {
             // Turning one box off first gives the command a mixed list: {2, 4, 4} has to become
             // {4, 4, 4}. A command that toggled each row would give {4, 2, 2}.
             Box(0, 0);
             Checkout()->OnMenuCommand(32859);
         },
         {4, 4, 4}},
        {"all off", [&] { Checkout()->OnMenuCommand(32858); }, {2, 2, 2}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        EXPECT_EQ(States(), s.states);
        // The mark is held in the cell, in m_state and in m_recheckin, and the three have to agree
        // after every step.
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(Rows()->GetCellCheck(r, 0), s.states[r] == 4 ? 1 : 0);
            EXPECT_EQ(Jobs().GetJob(r)->m_recheckin, s.states[r] == 4 ? 1 : 0);
        }
    }
}

TEST_F(CheckoutView, LprBoxesNeedADestination) {
    Scanned({{}, {}});
    // Without destinations: one box and "all on" are refused alike.
    testenv::ExpectBoxes({IDOK, IDOK});
    Box(0, 1);
    EXPECT_EQ(Rows()->GetCellCheck(0, 1), 0);
    // The command covers both rows but raises one box, so two ids are recorded in all: one for the
    // click and one for this.
    Checkout()->OnMenuCommand(32857);
    EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{3520, 3520}));
    EXPECT_EQ(Rows()->GetCellCheck(1, 1), 0);
    EXPECT_EQ(Jobs().GetJob(1)->m_sendOutput, 0);
    // No destination is chosen as long as the list of them is empty; this is reported as -1.
    EXPECT_EQ(Checkout()->Destination(), -1);

    UseOneDestination();
    // The new destination is in the host's list only. Refreshing the view makes it the current
    // one, with index 0.
    Checkout()->OnChangeFormView();
    EXPECT_EQ(Checkout()->Destination(), 0);
    Box(0, 1);
    EXPECT_EQ(Jobs().GetJob(0)->m_sendOutput, 1);
    // Row 0 is on already and row 1 is off. The command sets both and does not toggle row 0 back.
    Checkout()->OnMenuCommand(32857);
    EXPECT_EQ(Jobs().GetJob(1)->m_sendOutput, 1);
    EXPECT_EQ(Rows()->GetCellCheck(1, 1), 1);
    Checkout()->OnMenuCommand(32856);
    EXPECT_EQ(Jobs().GetJob(0)->m_sendOutput, 0);
    EXPECT_EQ(Rows()->GetCellCheck(0, 1), 0);
}

TEST_F(CheckoutView, OutputTypeRefusals) {
    struct Case {
        const char* name;
        Sheet sheet;
        bool marked; // the sheet is marked for re-check-in
        int choice, result;
    };
    // A marked sheet does not count against the choice: the two-page run that rules out JPEG in
    // the first case allows it once it is marked.
    const std::vector<Case> cases = {
        {"JPEG for a multipage run", {fixtures::Kind::Rgb, 2}, false, 2, 0},
        {"JPEG for black-and-white", {fixtures::Kind::Bilevel, 0}, false, 2, 0},
        {"JPEG for red-black pages", {fixtures::Kind::RedBlackPalette, 0}, false, 2, 0},
        {"JPEG for a marked multipage run", {fixtures::Kind::Rgb, 2}, true, 2, 2},
        {"JPEG for colour", {fixtures::Kind::Rgb, 0}, false, 2, 2},
        {"PDF for a multipage run", {fixtures::Kind::Rgb, 2}, false, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case builds its own job, so the scan job and the entries of the case before are
        // dropped first.
        SetDocScanjob(*doc, nullptr);
        Jobs().RemoveAll();
        Scanned({c.sheet});
        if (c.marked)
            Box(0, 0);
        P().m_outputType = 0;
        auto* combo = Ctl<QComboBox>(1126);
        combo->setCurrentIndex(c.choice);
        emit combo->activated(c.choice);
        // Unlike in the check-in view, a refusal raises no box here. The parameter and the combo
        // just go back to 0.
        EXPECT_TRUE(testenv::Boxes().empty());
        EXPECT_EQ(P().m_outputType, c.result);
        EXPECT_EQ(combo->currentIndex(), c.result);
    }
}

TEST_F(CheckoutView, DeletingTheSelectedSheetDeletesItsFilesAndLeavesItsRowNotDone) {
    // Entry 0 was skipped (no row), so row 1 shows entry 2.
    Scanned({{fixtures::Kind::Rgb, 0, CCheckinjob::Skipped}, {}, {}});
    ASSERT_EQ(Rows()->RowCount(), 2);
    Pick(1);
    const QString deleted = Jobs().GetJob(2)->GetLastPageFile();
    // Entry 1 has the same number as the picked row. If the row were used as an entry index, this
    // file would be the one to go.
    const QString kept = Jobs().GetJob(1)->GetLastPageFile();
    // The first command is answered with No and must leave the file in place; the second one
    // deletes it.
    testenv::ExpectBoxes({IDNO, IDYES});
    Checkout()->OnMenuCommand(32860);
    EXPECT_TRUE(QFileInfo::exists(deleted));
    Checkout()->OnMenuCommand(32860);
    EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{3533, 3533}));
    EXPECT_FALSE(QFileInfo::exists(deleted));
    EXPECT_TRUE(QFileInfo::exists(kept));
    // The entry is gone, but the row of the CSV job stays at index 2 and reads not done.
    ASSERT_EQ(Jobs().GetCount(), 2);
    EXPECT_EQ(Rows()->RowCount(), 1);
    EXPECT_EQ(Job()->GetCell(1, 2), kCsvStatusNotDone);
}

TEST_F(CheckoutView, ViewerPagesZoomAndTheReusedMultiPreview) {
    Scanned({{fixtures::Kind::Rgb, 3}, {}});
    const tagCheckin* run = Jobs().GetJob(0);
    // Nothing has to ask for the preview: showing the view with the run in its first row has built
    // it already.
    const QString preview = run->m_previewFile;
    ASSERT_FALSE(preview.isEmpty());
    // The name comes from the run's first page, with multi added before the extension and in the
    // same folder: p0-0.tif gives p0-0multi.tif.
    EXPECT_EQ(preview, QFileInfo(run->m_runPages.first()).path() + QStringLiteral("/p0-0multi.tif"));
    EXPECT_EQ(fixtures::TiffPageCount(preview), 3);
    EXPECT_EQ(Checkout()->m_shownFile, preview);
    CImageFileView* view = Checkout()->ImageView();
    EXPECT_EQ(view->m_pageCount, 3);
    // On page 1 there is no page before, so 1026 is off and 1027 is on. On the last page it is
    // 1027 that goes off.
    EXPECT_FALSE(Ctl<QPushButton>(1026)->isEnabled());
    EXPECT_TRUE(Ctl<QPushButton>(1027)->isEnabled());
    QTest::mouseClick(Ctl<QPushButton>(1031), Qt::LeftButton);
    EXPECT_EQ(view->m_currentPage, 3);
    EXPECT_EQ(Ctl<QLineEdit>(1072)->text(), "3");
    EXPECT_FALSE(Ctl<QPushButton>(1027)->isEnabled());
    // There are three pages, so 9 is out of range and the view stays on page 3. The 2 typed next
    // is in range and is followed.
    Ctl<QLineEdit>(1072)->setText(QStringLiteral("9"));
    Checkout()->OnPageBoxEntered();
    EXPECT_EQ(view->m_currentPage, 3);
    Ctl<QLineEdit>(1072)->setText(QStringLiteral("2"));
    Checkout()->OnPageBoxEntered();
    EXPECT_EQ(view->m_currentPage, 2);

    // The next sheet and back: the preview is shown again from the same file.
    const QDateTime built = QFileInfo(preview).lastModified();
    QTest::mouseClick(Ctl<QPushButton>(1025), Qt::LeftButton);
    EXPECT_EQ(Checkout()->m_shownFile, Jobs().GetJob(1)->GetLastPageFile());
    QTest::mouseClick(Ctl<QPushButton>(1024), Qt::LeftButton);
    EXPECT_EQ(Checkout()->m_shownFile, preview);
    EXPECT_EQ(QFileInfo(preview).lastModified(), built);
    EXPECT_EQ(run->m_previewFile, preview);
    // The viewer only turns its picture.
    const QByteArray before = testenv::ReadFileBytes(preview);
    QTest::mouseClick(Ctl<QPushButton>(32301), Qt::LeftButton);
    // Pages count from 1 and the vector from 0, hence the minus 1. One click makes one turn.
    EXPECT_EQ(view->m_pageRotation.at(size_t(view->m_currentPage - 1)), 1);
    EXPECT_EQ(testenv::ReadFileBytes(preview), before);
}

TEST_F(CheckoutView, AStoppedPreviewBuildLeavesNoFile) {
    Scanned({{fixtures::Kind::Rgb, 2}, {}});
    // Back to the second sheet; the run's preview is gone and one of its pages is held.
    QTest::mouseClick(Ctl<QPushButton>(1025), Qt::LeftButton);
    tagCheckin* run = Jobs().GetJob(0);
    // Lets go of the image before the file is removed, in case the frame still holds it.
    Checkout()->ImageFrame()->ReleaseImage();
    QFile::remove(run->m_previewFile);
    // The path is copied before the field is cleared. The empty field makes the view build the
    // preview anew, and the copy is needed to look for leftovers.
    const QString preview = run->m_previewFile;
    run->m_previewFile.clear();
    CFileLock hold;
    // The second page is locked and the first is not, so the build can begin and then fails part
    // of the way, when a half-written file could remain.
    ASSERT_TRUE(hold.Open(run->m_runPages.at(1), CFileLock::Exclusive));
    // No at box 3534 gives the build up.
    testenv::ExpectBoxes({IDNO});
    QTest::mouseClick(Ctl<QPushButton>(1024), Qt::LeftButton);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{3534});
    EXPECT_FALSE(QFileInfo::exists(preview));
    // Looks for any name containing multi, so a partial file under another name than the final one
    // would be found too.
    EXPECT_EQ(QDir(QFileInfo(preview).path()).entryList({QStringLiteral("*multi*")}, QDir::Files).size(), 0);
    EXPECT_TRUE(run->m_previewFile.isEmpty());
}

TEST_F(CheckoutViewExits, CopiesPathLengthAndRefusals) {
    Scanned({{}, {}});
    struct Case {
        QString typed;
        int copies;
    };
    // The number of copies is kept within 1 to 99: 0 and an empty box give 1, 150 gives 99, and 7
    // is taken as typed.
    for (const Case& c : {Case{"0", 1}, Case{"150", 99}, Case{"7", 7}, Case{"", 1}}) {
        Ctl<QLineEdit>(1261)->setText(c.typed);
        EXPECT_EQ(Checkout()->Copies(), c.copies) << c.typed.toStdString();
    }
    // A save name too long for the folder: nothing is checked out.
    Jobs().GetJob(1)->m_saveName = QString(252 - saveFolder.size(), u'n');
    testenv::ExpectBoxes({IDOK, IDOK});
    QTest::mouseClick(Ctl<QPushButton>(5), Qt::LeftButton);
    EXPECT_EQ(Shown(), Checkout());
    // The first sheet has a name that fits, yet it is not checked out either: the lengths are
    // checked before any sheet is delivered.
    EXPECT_EQ(Job()->GetCell(1, 0), kCsvStatusNotDone);
    // Re-check-in with no sheet marked.
    QTest::mouseClick(Ctl<QPushButton>(1002), Qt::LeftButton);
    EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{3543, 3522}));
    EXPECT_TRUE(testenv::Boxes()[0].request.text.contains(Jobs().GetJob(1)->m_saveName));
    EXPECT_EQ(Shown(), Checkout());
    Jobs().GetJob(1)->m_saveName.chop(1);
    // Called directly, so the limit is tested without starting a real check-out.
    EXPECT_TRUE(Checkout()->CheckSavePathLengths());
}

TEST_F(CheckoutViewExits, AbortAsksAndDropsThePreviews) {
    Scanned({{fixtures::Kind::Rgb, 2}});
    const QString preview = Jobs().GetJob(0)->m_previewFile;
    ASSERT_TRUE(QFileInfo::exists(preview));
    testenv::ExpectBoxes({IDNO, IDYES});
    QTest::mouseClick(Ctl<QPushButton>(1004), Qt::LeftButton);
    EXPECT_EQ(Shown(), Checkout());
    QTest::mouseClick(Ctl<QPushButton>(1004), Qt::LeftButton);
    EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{3521, 3521}));
    EXPECT_EQ(Shown(), JobView());
    // Aborting goes back to the job list but does not leave CSV job mode.
    EXPECT_EQ(doc->m_csvJobMode, 1);
    EXPECT_FALSE(QFileInfo::exists(preview));
    // The preview that was on show is deleted, so the view must not keep its path.
    EXPECT_TRUE(Checkout()->m_shownFile.isEmpty());
    EXPECT_EQ(Jobs().GetCount(), 1); // the entries stay until the next check-in
}

// Check-in on the scanner, check-out with a multipage run, re-check-in of one sheet, check-out
// again: the result files are written and the rows are done.
TEST_F(CheckoutViewExits, CheckinCheckoutRecheckinAndCheckoutAgain) {
    StartJob({QStringLiteral("a"), QStringLiteral("b")});
    // Sheet a as a multipage run of two pages.
    P().m_multipage = 1;
    Checkin()->OnChangeFormView(false);
    Feed(2);
    ClickStart();
    ASSERT_TRUE(WaitFor([this] { return Jobs().GetJob(0)->m_runPages.size() == 2; }));
    QTest::mouseClick(CheckinCtl<QPushButton>(1008), Qt::LeftButton);
    // Turns multipage off while the session is running. This comes before the next sheet is fed;
    // otherwise b would become an open run and the session would not end by itself.
    QTest::mouseClick(CheckinCtl<QRadioButton>(1006), Qt::LeftButton);
    Feed(1);
    ASSERT_TRUE(WaitSessionEnd());
    QCoreApplication::processEvents();
    ASSERT_EQ(States(), (QList<int>{CCheckinjob::Scanned, CCheckinjob::Scanned}));

    QTest::mouseClick(CheckinCtl<QPushButton>(1001), Qt::LeftButton);
    ASSERT_EQ(Shown(), Checkout());
    ASSERT_EQ(Rows()->RowCount(), 2);
    // The file on show is the preview built from the run, which is why it has both pages.
    EXPECT_EQ(fixtures::TiffPageCount(Checkout()->m_shownFile), 2);

    // b goes back for a second scan.
    Box(1, 0);
    // Taken now because the entry points to the new page after the second scan.
    const QString firstB = Jobs().GetJob(1)->GetLastPageFile();
    QTest::mouseClick(Ctl<QPushButton>(1002), Qt::LeftButton);
    ASSERT_EQ(Shown(), Checkin());
    EXPECT_EQ(Checkin()->m_recheckinMode, 1);
    ASSERT_EQ(List()->RowCount(), 1);
    // The re-check-in list holds the marked sheet alone, so its row 0 stands for job row 1.
    EXPECT_EQ(List()->GetRowData(0), 1);
    EXPECT_EQ(List()->GetCellText(2, 0), QStringLiteral("再度チェックイン"));
    Feed(1);
    ClickStart();
    ASSERT_TRUE(WaitSessionEnd());
    QCoreApplication::processEvents();
    EXPECT_EQ(Jobs().GetJob(1)->m_state, CCheckinjob::Scanned);
    QTest::mouseClick(CheckinCtl<QPushButton>(1001), Qt::LeftButton);
    ASSERT_EQ(Shown(), Checkout());
    const QString secondB = Jobs().GetJob(1)->GetLastPageFile();
    EXPECT_NE(secondB, firstB);
    // The second scan replaces the first: the old page file is gone once the new one has been
    // accepted.
    EXPECT_FALSE(QFileInfo::exists(firstB));

    QTest::mouseClick(Ctl<QPushButton>(5), Qt::LeftButton);
    EXPECT_TRUE(testenv::Boxes().empty());
    EXPECT_EQ(Shown(), JobView());
    // The result files take the sheets' names: the run arrives as one file with two pages, b as
    // one with a single page.
    EXPECT_EQ(fixtures::TiffPageCount(saveFolder + QStringLiteral("/a.tif")), 2);
    EXPECT_EQ(fixtures::TiffPageCount(saveFolder + QStringLiteral("/b.tif")), 1);
    EXPECT_EQ(Job()->GetCell(1, 0), kCsvStatusDone);
    EXPECT_EQ(Job()->GetCell(1, 1), kCsvStatusDone);
}

} // namespace

namespace {

// Command 32004 in either view asks 3508 before the document leaves CSV job mode.
TEST_F(CheckoutViewExits, LeavingCsvModeAsksInBothViews) {
    for (bool checkout : {false, true}) {
        SCOPED_TRACE(checkout ? "check-out" : "check-in");
        // Both passes share one document, so the job of the first is cleared away before the
        // second is set up.
        SetDocScanjob(*doc, nullptr);
        Jobs().RemoveAll();
        if (checkout)
            Scanned({{fixtures::Kind::Rgb, 2}});
        else
            StartJob({QStringLiteral("a")});
        CView* view = Shown();
        const QString preview = checkout ? Jobs().GetJob(0)->m_previewFile : QString();
        testenv::ClearBoxes();
        testenv::ExpectBoxes({IDNO, IDYES});
        doc->OnCsvLinkCommand();
        // The first answer is No: the same view has to be on show, still in CSV job mode. The Yes
        // that follows leads to the frame's first view.
        EXPECT_EQ(Shown(), view);
        EXPECT_EQ(doc->m_csvJobMode, 1);
        doc->OnCsvLinkCommand();
        EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{3508, 3508}));
        EXPECT_EQ(doc->m_csvJobMode, 0);
        EXPECT_EQ(Shown(), frame->GetViews().value(0));
        if (checkout) {
            // The previews are removed on this way out as well, not just on an abort.
            EXPECT_FALSE(QFileInfo::exists(preview));
        }
    }
}

} // namespace

namespace {

// The zoom box, the zoom buttons and the keypad keys change the viewer's zoom within 0 to 100.
TEST_F(CheckoutView, ZoomBoxButtonsAndKeypad) {
    Scanned({{fixtures::Kind::Bilevel, 0, CCheckinjob::Scanned, 2400, 3200}});
    CImageFileView* view = Checkout()->ImageView();
    auto* zoom = Ctl<QComboBox>(1070);
    EXPECT_EQ(view->m_zoomPercent, 0);
    // At 0 the button 32204 is off and at 100 it is 32203, so each end of the range disables the
    // button that would go past it.
    EXPECT_FALSE(Ctl<QPushButton>(32204)->isEnabled());
    zoom->setCurrentIndex(5);
    emit zoom->activated(5);
    EXPECT_EQ(view->m_zoomPercent, 100);
    EXPECT_EQ(zoom->currentText(), "100%");
    EXPECT_FALSE(Ctl<QPushButton>(32203)->isEnabled());
    EXPECT_TRUE(Ctl<QPushButton>(1034)->isEnabled());
    struct Case {
        QString typed;
        int zoom;
    };
    // Typed values are brought into the range: -5 gives 0 and 250 gives 100. The -1 comes last to
    // leave the zoom at 0, so that the plus key has room to raise it.
    for (const Case& c : {Case{"-5", 0}, Case{"250", 100}, Case{"-1", 0}}) {
        zoom->setEditText(c.typed);
        Checkout()->OnZoomTextEntered();
        EXPECT_EQ(view->m_zoomPercent, c.zoom) << c.typed.toStdString();
    }
    area.show();
    area.activateWindow();
    // Focus, and with it the key press, needs an active window, so the test waits for that first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&area));
    Rows()->setFocus();
    const int before = view->m_zoomPercent;
    // The key goes to the sheet list and not to the viewer: the keypad has to work while the list
    // has the focus.
    QTest::keyClick(Rows(), Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_GT(view->m_zoomPercent, before);
}

} // namespace

namespace {

// Uses the check-out fixture because a re-check-in starts from the check-out view, with sheets
// that have pages already.
class CheckinViewRecheckin : public CheckoutFixture {};

// "Do not save" in re-check-in mode: the sheet is skipped, the page just taken goes, its earlier
// result stays, and no run is recorded as open (m_openRunJob is only set by a scanned page).
TEST_F(CheckinViewRecheckin, DoNotSaveSkipsTheSheetAndOpensNoRun) {
    Scanned({{}, {}});
    // Marks both sheets, so the re-check-in list has two rows and can move on to s1 after the
    // first is skipped.
    Checkout()->OnMenuCommand(32859);
    QTest::mouseClick(Ctl<QPushButton>(1002), Qt::LeftButton);
    ASSERT_EQ(Shown(), Checkin());
    ASSERT_EQ(Checkin()->m_recheckinMode, 1);
    ASSERT_EQ(List()->RowCount(), 2);
    // Kept to show that the skip, and later the abort, leave the sheet with its first page.
    const QString earlier = Jobs().GetJob(0)->GetLastPageFile();
    QTest::mouseClick(CheckinCtl<QCheckBox>(1045), Qt::LeftButton); // preview on
    Feed(1);
    ClickStart();
    ASSERT_TRUE(WaitForPreview());
    Answer(4);
    ASSERT_TRUE(WaitFor([this] { return Jobs().GetJob(0)->m_state == CCheckinjob::Skipped; }));
    EXPECT_EQ(Checkin()->m_openRunJob, -1);
    EXPECT_EQ(Jobs().GetJob(0)->m_pages, QStringList{earlier});
    EXPECT_EQ(List()->GetCellText(2, 0), QStringLiteral("スキップ"));
    EXPECT_EQ(Checkin()->m_currentRow, 1);
    EXPECT_TRUE(Checkin()->StatusText().startsWith(QStringLiteral("読み取り対象：s1")));
    Stop();
    EXPECT_EQ(Checkin()->ScanThread(), nullptr);
    // Aborting the re-check-in returns both sheets to their earlier results.
    testenv::ExpectBoxes({IDYES});
    QTest::mouseClick(CheckinCtl<QPushButton>(1011), Qt::LeftButton);
    // In re-check-in mode the abort button asks with 3502 and returns to the check-out view, where
    // a normal check-in asks with 3503 and goes to the job list.
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{3502});
    EXPECT_EQ(Shown(), Checkout());
    // Sheet 0 was skipped and sheet 1 still waiting when the abort came, yet both are Scanned
    // again.
    EXPECT_EQ(States(), (QList<int>{CCheckinjob::Scanned, CCheckinjob::Scanned}));
    EXPECT_EQ(Jobs().GetJob(0)->GetLastPageFile(), earlier);
}

} // namespace
