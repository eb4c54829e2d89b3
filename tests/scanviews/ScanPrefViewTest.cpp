// The scan-settings form: what a stored document shows, the opening corrections, free space,
// the scan log, the output sub-folder, the print-sheet folder, the timers, drops and the preview
// dialog it makes.
#include "ScanPrefFixture.h"
#include "scanparam/PageLogList.h"
#include "scanviews/CPreviewDlg.h"
#include "scanviews/ScanResultLog.h"
#include "support/EventCounter.h"
#include "support/FixtureImages.h"

#include "platform/FileLock.h"
#include "platform/StringTable.h"
#include "platform/UiRefresh.h"
#include "support/TestEnvironment.h"
#include <QDateTime>
#include <QDialog>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <sys/file.h>

using scanpreftest::ScanPrefFixture;

namespace {

// Adds no code of its own: it gives the tests below their suite name, while view, doc, host,
// engine, frame and saveFolder come from the base fixture.
class ScanPrefView : public ScanPrefFixture {};

} // namespace

// Fills a parameter block, opens it as a stored document and reads the result back through numeric
// control ids. The block is complete before OpenStored, so what the controls show comes from the
// opening itself and not from later edits.
TEST_F(ScanPrefView, StoredFileShowsEverySettingInItsControl) {
    CScanParam p = StoredParam();
    p.m_preview = 0;
    p.m_saveToSubfolder = 1;
    p.m_lprPrint = 1;
    p.m_despeckle = 1;
    p.m_despeckleSize = 7;
    p.m_autoDeskew = 1;
    p.m_outputType = 1;
    p.m_rotationMode = 2;
    p.m_pjSheetPrint = 1;
    // Zero-based: index 2 shows as "3" in field 1035, selects list row 2 and puts that row's name
    // into field 1038. The count of 4 is shown as it is.
    p.m_currentIndex = 2;
    p.m_nameCount = 4;
    p.m_fileNames[1] = QStringLiteral("plan-b");
    p.m_multipageNames[3] = QStringLiteral("bundle-d");
    // The view is tested along with the result because the lines below dereference it; ASSERT
    // leaves the test here instead of crashing on a null pointer.
    ASSERT_TRUE(OpenStored(p) && view);
    ASSERT_TRUE(view->InitialUpdateDone());

    struct Case {
        int id;
        int expected;
    };
    for (const Case& c : {Case{1045, 0}, Case{1027, 1}, Case{1039, 0}, Case{1030, 1}, Case{1029, 1},
                          Case{1028, 1}, Case{1050, 1}})
        EXPECT_EQ(Check(c.id)->isChecked(), c.expected != 0) << c.id;
    // The block holds list positions, not sizes: a stored m_despeckleSize of 7 selects entry 7,
    // while the last of the 30 entries, position 29, is labelled "30x30".
    for (const Case& c : {Case{1031, 7}, Case{1126, 1}, Case{1034, 2}, Case{1025, 0}})
        EXPECT_EQ(Combo(c.id)->currentIndex(), c.expected) << c.id;
    EXPECT_EQ(Combo(1031)->count(), 30);
    EXPECT_EQ(Combo(1031)->itemText(29), QStringLiteral("30x30"));
    EXPECT_EQ(Edit(1048)->text(), saveFolder);
    EXPECT_EQ(Edit(1035)->text(), QStringLiteral("3"));
    EXPECT_EQ(Edit(1036)->text(), QStringLiteral("4"));
    ASSERT_EQ(view->NameList()->topLevelItemCount(), 4);
    // Column 0 is the row number counted from 1, padded to four digits and followed by two blanks,
    // so row 1 reads "0002  ". Columns 1 and 2 hold the file name and the multipage name.
    EXPECT_EQ(view->NameListText(1, 0), QStringLiteral("0002  "));
    EXPECT_EQ(view->NameListText(1, 1), QStringLiteral("plan-b"));
    EXPECT_EQ(view->NameListText(3, 2), QStringLiteral("bundle-d"));
    // This document is not in multipage mode, so the name field repeats column 1 of the current
    // row; MultipageDocumentSelectsTheNamesStillToUse expects column 2 instead.
    EXPECT_EQ(Edit(1038)->text(), view->NameListText(2, 1));
    EXPECT_TRUE(view->NameList()->topLevelItem(2)->isSelected());
    // isVisibleTo asks whether the control would appear if the view were shown. isVisible would be
    // false for a control in a window not on screen, and the check would then prove nothing.
    EXPECT_FALSE(view->Control(1049)->isVisibleTo(view));

    // The tab widget holds the log page and the three setting pages; the log list is the
    // document's.
    ASSERT_NE(view->Tabs(), nullptr);
    ASSERT_EQ(view->Tabs()->count(), 4);
    EXPECT_EQ(view->Tabs()->tabText(0), QStringLiteral("ログ"));
    EXPECT_EQ(view->Tabs()->tabText(3), QStringLiteral("色別濃度調整"));
    EXPECT_EQ(doc->m_pLogList.data(), view->LogList());
    EXPECT_EQ(doc->m_pActiveView.data(), view);
}

// Follows an edit from the control into the parameter block, into the file and back into a second
// document. The job-mode part in the middle checks that the same click can be led to another
// block.
TEST_F(ScanPrefView, EditsLandInTheActiveBlockAndSurviveSaveAndReopen) {
    CScanParam p = StoredParam();
    p.m_nameCount = 3;
    ASSERT_TRUE(OpenStored(p) && view);

    Check(1029)->click();
    Combo(1031)->setCurrentIndex(4);
    // setCurrentIndex does not emit activated, which QComboBox keeps for a choice made by the
    // user. Emitting it by hand stands for that choice.
    emit Combo(1031)->activated(4);
    Check(1027)->click();
    Combo(1126)->setCurrentIndex(1);
    emit Combo(1126)->activated(1);
    EXPECT_EQ(doc->m_scanParam.m_despeckle, 1);
    EXPECT_EQ(doc->m_scanParam.m_despeckleSize, 4);
    EXPECT_EQ(doc->m_scanParam.m_saveToSubfolder, 1);
    EXPECT_EQ(doc->m_scanParam.m_outputType, 1);
    EXPECT_TRUE(doc->IsModified());
    // Renames in the list itself. The check for it comes after the reopening, where both the list
    // and m_fileNames[1] must hold the new name.
    view->NameList()->topLevelItem(1)->setText(1, QStringLiteral("renamed"));

    // In CSV job mode the job's block takes the edits; the document's stays.
    CScanParam job(doc->m_scanParam);
    // The document gets a pointer to a local copy, so the two blocks can be told apart: after the
    // click m_autoDeskew is 1 in the copy and still 0 in the document's block.
    doc->m_pScanjobParam = &job;
    doc->m_csvJobMode = 1;
    Check(1028)->click();
    EXPECT_EQ(job.m_autoDeskew, 1);
    EXPECT_EQ(doc->m_scanParam.m_autoDeskew, 0);
    // The mode goes off before the pointer is cleared, so the document is not left in job mode
    // with a null block. The pointer must go as well, since job ends with this test.
    doc->m_csvJobMode = 0;
    doc->m_pScanjobParam = nullptr;

    const QString path = QDir(testenv::NewFolder()).filePath(QStringLiteral("again.vl3"));
    ASSERT_TRUE(doc->DoSave(path));
    // Copied before the document closes, because the comparison after the reopening needs the
    // bytes when the first document may be gone.
    const QByteArray saved = doc->m_scanParam.BlockBytes();
    doc->OnCloseDocument();
    // Carries out pending deleteLater calls now. Without it, objects of the closed document could
    // live on into the reopening, as no event loop runs in between.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    auto* reopened = static_cast<CScanPrefDoc*>(tmpl.OpenDocumentFile(path, &area));
    ASSERT_NE(reopened, nullptr);
    // The fixture has to take over the new document first: view, Check and Combo below are meant
    // to reach its controls, not those of the closed one.
    Take(reopened);
    EXPECT_EQ(reopened->m_scanParam.BlockBytes(), saved);
    EXPECT_EQ(view->NameListText(1, 1), QStringLiteral("renamed"));
    EXPECT_EQ(reopened->m_scanParam.m_fileNames.value(1), QStringLiteral("renamed"));
    EXPECT_TRUE(Check(1029)->isChecked());
    EXPECT_EQ(Combo(1126)->currentIndex(), 1);
}

// A scan session numbers the pages that wait for their text from 1 again, so the rows of a second
// scan carry the tickets of the first scan's rows: each row takes the note of its own page, and
// the rows as noted are what the document's result log keeps and shows again when reopened.
TEST_F(ScanPrefView, EachScansRowsTakeTheNotesOfTheirOwnPagesIntoTheSavedLog) {
    CScanParam p = StoredParam();
    p.m_nameCount = 4;
    p.m_outputType = 1; // PDF
    ASSERT_TRUE(OpenStored(p) && view);
    auto* log = view->LogList();
    // Reads column 3 of the log, the result text, anew at each call, so the same lambda serves
    // before and after the notes arrive.
    auto rowText = [&](int row) { return log->model()->index(row, 3).data().toString(); };
    const QString waiting = LoadResString(7403);
    const QString saved = PageResultText(0);

    for (int scan = 0; scan < 2; ++scan) {
        SCOPED_TRACE(scan + 1);
        for (int page = 0; page < 2; ++page) {
            // The second scan goes on below the first: scan 0 fills rows 0 and 1, scan 1 fills
            // rows 2 and 3.
            const int row = 2 * scan + page;
            doc->m_scanParam.m_currentIndex = row;
            ScanLogRowData data;
            // Tickets start again at 1, so the four rows end up with 1, 2, 1, 2. A search that
            // took the first row with a matching ticket would hit row 0 again in the second scan.
            data.textTicket = page + 1;
            view->AddLogRow(data);
            ASSERT_TRUE(testenv::WriteFileBytes(
                saveFolder + u'/' + view->NameListText(row, 1) + QStringLiteral(".pdf"), "%PDF-1.4\n"));
        }
        EXPECT_EQ(rowText(2 * scan), waiting);
        EXPECT_EQ(rowText(2 * scan + 1), waiting);
        // The pages go into their files in their order; a note already taken is not taken again.
        view->NoteLogRowTextLayer(1, 0, QString());
        view->NoteLogRowTextLayer(2, 0, QString());
        // Repeats ticket 1 with a result other than 0. Were it taken, a row with that ticket would
        // change its text and the loop below would fail.
        view->NoteLogRowTextLayer(1, 2, QString());
        // Covers the rows of earlier scans too: two rows after the first scan, four after the
        // second, so a note that lands on an old row is noticed.
        for (int row = 0; row < 2 * scan + 2; ++row)
            EXPECT_EQ(rowText(row), saved) << "row " << row + 1;
    }

    const QString path = doc->GetPathName();
    testenv::ClearBoxes();
    // The answer has to be queued before DoSave, which raises the question while it runs.
    testenv::ExpectBoxes({IDYES}); // the result log is saved too
    ASSERT_TRUE(doc->DoSave(path));
    // The log is read as UTF-8 with CR LF line ends. The empty piece behind the last line end is
    // skipped; otherwise four rows would give five entries.
    const QStringList lines = QString::fromUtf8(testenv::ReadFileBytes(ResultLogPathFor(path)))
                                  .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    // value(3) gives an empty string for a line with too few fields, so a damaged line fails the
    // comparison instead of reading past the list.
    for (const QString& line : lines)
        EXPECT_EQ(SplitResultLine(line).value(3), saved) << line.toStdString();

    CloseDocument();
    auto* reopened = static_cast<CScanPrefDoc*>(tmpl.OpenDocumentFile(path, &area));
    ASSERT_NE(reopened, nullptr);
    Take(reopened);
    ASSERT_EQ(view->LogList()->model()->rowCount(), 4);
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(view->LogList()->model()->index(row, 3).data().toString(), saved) << "row " << row + 1;
        EXPECT_EQ(view->m_logRows.value(row).result, 0) << "row " << row + 1;
    }
}

// Runs a table of stored settings through the opening, one document per case. A type that cannot
// stand falls back to 0, while the two rows that expect 2 and 3 guard against correcting too much.
TEST_F(ScanPrefView, OpeningCorrectsOutputTypesTheSettingsCannotHold) {
    struct Case {
        int colorMode, multipage, outputType;
        bool kvdAvailable;
        int expected;
    };
    const Case cases[] = {
        {0, 0, 2, true, 0},  // JPEG with black-and-white
        {1, 0, 2, true, 0},  // JPEG with black-and-white (halftone)
        {3, 1, 2, true, 0},  // JPEG with multipage
        {3, 0, 2, true, 2},  // JPEG in full colour, single page, stays
        {3, 0, 3, false, 0}, // KVD without the KVD library
        {3, 0, 3, true, 3},  // KVD with it stays
    };
    for (const Case& c : cases) {
        // Set before the document is opened, since both the correction and the entries of the type
        // list depend on it during the opening.
        host.m_kvdAvailable = c.kvdAvailable;
        CScanParam p = StoredParam();
        p.m_colorMode = c.colorMode;
        p.m_multipage = c.multipage;
        p.m_outputType = c.outputType;
        ASSERT_TRUE(OpenStored(p) && view);
        // The block and the control are checked separately: correcting one alone would show a type
        // other than the one the scan uses.
        EXPECT_EQ(doc->m_scanParam.m_outputType, c.expected) << c.colorMode << c.multipage << c.outputType;
        EXPECT_EQ(Combo(1126)->currentIndex(), c.expected);
        EXPECT_EQ(Combo(1126)->findText(QStringLiteral("KVD")) >= 0, c.kvdAvailable);
        CloseDocument();
    }
    // The corrections are made without telling the user: no message box came up in the whole
    // table.
    EXPECT_TRUE(testenv::Boxes().empty());
}

TEST_F(ScanPrefView, FreeSpaceInWholeMegabytesOrOneDecimalBelowOne) {
    ASSERT_TRUE(NewDocument() && view);
    struct Case {
        quint64 bytes;
        const char* text;
    };
    // The cases sit at the edges: 419431 bytes are just under 0.4 MB and round to "0.4", exactly
    // 1048576 drops the decimal and gives "1", and 5 GB plus 999 bytes gives "5120", the rest
    // being cut off.
    for (const Case& c :
         {Case{419431, "0.4"}, Case{0, "0.0"}, Case{1048576, "1"}, Case{(quint64(5) << 30) + 999, "5120"}}) {
        // Replaces the disk query, so the result does not depend on the machine; it must be in
        // place before UpdateFreeSpace asks.
        SetFreeSpaceQueryForTest([&](const QString&, quint64& free) {
            free = c.bytes;
            return true;
        });
        view->UpdateFreeSpace();
        EXPECT_EQ(Edit(1024)->text(), QString::fromLatin1(c.text));
    }
}

TEST_F(ScanPrefView, ScanLogIsNamedAfterTheTitleBeforeItsFirstDot) {
    ASSERT_TRUE(NewDocument() && view);
    // Clears the whole fixed array first, so no bytes of an earlier, longer path remain behind the
    // new one.
    std::memset(doc->m_scanParam.m_saveFolder, 0, sizeof doc->m_scanParam.m_saveFolder);
    CopyToFixed(doc->m_scanParam.m_saveFolder, saveFolder);
    doc->SetTitle(QStringLiteral("site.plan.vl3"));
    EXPECT_EQ(view->GetScanLogPath(), saveFolder + QStringLiteral("/site.log"));
    doc->SetTitle(QStringLiteral("plain"));
    EXPECT_EQ(view->GetScanLogPath(), saveFolder + QStringLiteral("/plain.log"));
    // With the sub-folder switch, the log lies in the scan's output folder.
    doc->m_scanParam.m_saveToSubfolder = 1;
    // Set by hand because PrepareOutputFolder is not called here: the log path is built from the
    // folder the document has noted.
    doc->m_outputFolder = saveFolder + QStringLiteral("/plain1214101010");
    EXPECT_EQ(view->GetScanLogPath(), doc->m_outputFolder + QStringLiteral("/plain.log"));
}

TEST_F(ScanPrefView, ScanLogIsHeldOnlyWhenItExistsAndNobodyElseHoldsIt) {
    ASSERT_TRUE(NewDocument() && view);
    std::memset(doc->m_scanParam.m_saveFolder, 0, sizeof doc->m_scanParam.m_saveFolder);
    CopyToFixed(doc->m_scanParam.m_saveFolder, saveFolder);
    const QString log = view->GetScanLogPath();

    // A missing log is not an error and is not created by this call; the view just holds none.
    view->ReopenScanLog(); // missing
    EXPECT_EQ(view->ScanLog(), nullptr);

    ASSERT_TRUE(testenv::WriteFileBytes(log, "row\r\n"));
    QFile other(log);
    ASSERT_TRUE(other.open(QIODevice::ReadWrite));
    // flock locks belong to the open file, not to the process, so this second handle really
    // competes with the view's although both live in one process. LOCK_NB makes a failure show at
    // once instead of blocking the test.
    ASSERT_EQ(::flock(other.handle(), LOCK_EX | LOCK_NB), 0);
    view->ReopenScanLog(); // held elsewhere
    EXPECT_EQ(view->ScanLog(), nullptr);
    // Closing the handle gives up its lock, so the next attempt finds the file free.
    other.close();

    view->ReopenScanLog();
    ASSERT_NE(view->ScanLog(), nullptr);
    EXPECT_TRUE(view->ScanLog()->isOpen());
    // The view's own hold counts as "elsewhere" here, for the same reason: the check is made
    // through another open of the file.
    EXPECT_TRUE(CFileLock::IsHeldElsewhere(log));
    view->CloseScanLog();
    EXPECT_EQ(view->ScanLog(), nullptr);
    EXPECT_FALSE(CFileLock::IsHeldElsewhere(log));
}

TEST_F(ScanPrefView, OutputSubfolderIsMadeOncePerScanAndMadeAgainWhenRemoved) {
    ASSERT_TRUE(NewDocument() && view);
    std::memset(doc->m_scanParam.m_saveFolder, 0, sizeof doc->m_scanParam.m_saveFolder);
    CopyToFixed(doc->m_scanParam.m_saveFolder, saveFolder);
    doc->m_scanParam.m_saveToSubfolder = 1;
    doc->SetTitle(QStringLiteral("site.plan.vl3"));

    // Marks a scan that still waits for its folder. PrepareOutputFolder clears the mark and sets
    // m_subfolderLogOpen, and the cleared mark is what lets the second call below keep the folder.
    view->m_subfolderPending = 1;
    const QDateTime before = QDateTime::currentDateTime();
    const QString folder = view->PrepareOutputFolder();
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_EQ(folder, doc->m_outputFolder);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(view->m_subfolderPending, 0);
    EXPECT_EQ(view->m_subfolderLogOpen, 1);
    const QString name = QFileInfo(folder).fileName();
    EXPECT_EQ(QFileInfo(folder).path(), saveFolder);
    // The title up to its first dot, then ten digits: month, day, hour, minute and second with two
    // digits each.
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^site\\d{10}$")).match(name).hasMatch())
        << name.toStdString();
    // The clock may move to the next second during the call, so the time before and the time after
    // are both accepted; mid(4) below cuts off "site".
    const QString stamps[] = {before.toString(QStringLiteral("MMddhhmmss")),
                              after.toString(QStringLiteral("MMddhhmmss"))};
    EXPECT_TRUE(name.mid(4) == stamps[0] || name.mid(4) == stamps[1]);

    // The same scan keeps its folder; a removed folder comes back.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // With no folder pending, the call keeps the noted path and does not form a new time stamp; it
    // just makes the directory again.
    EXPECT_EQ(view->PrepareOutputFolder(), folder);
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST_F(ScanPrefView, PrintSheetFolderOnlyForARowOfTheTable) {
    ASSERT_TRUE(NewDocument() && view);
    // Checked before rows 3 and 99 are written. The table size also sets the limits of the cases
    // below.
    ASSERT_EQ(host.m_pjSheetFolders.size(), 100u);
    CopyToFixed(host.m_pjSheetFolders[3].folderPath, QStringLiteral("/srv/sheets/three"));
    CopyToFixed(host.m_pjSheetFolders[99].folderPath, QStringLiteral("/srv/sheets/last"));
    struct Case {
        int index;
        const char* path;
    };
    // Valid rows run from 0 to 99: 99 is the last, 100 the first one outside. Row 0 is valid but
    // unfilled, so it gives an empty path just as the bad indices do.
    for (const Case& c : {Case{-1, ""}, Case{100, ""}, Case{150, ""}, Case{3, "/srv/sheets/three"},
                          Case{99, "/srv/sheets/last"}, Case{0, ""}}) {
        doc->m_scanParam.m_pjSheetFolder = c.index;
        EXPECT_EQ(view->GetPJSheetFolder(), QString::fromLatin1(c.path)) << c.index;
    }
}

TEST_F(ScanPrefView, ColourCopyDocumentSwitchesViewsWithinASecond) {
    ASSERT_TRUE(NewDocument(true) && view);
    ASSERT_EQ(doc->m_scanParam.m_cmsDocument, 1);
    // The switch is made by a timer, so the test has to let events run until the view at position
    // 4 is active; afterwards that timer must have stopped.
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame->GetActiveView() == frame->GetViews().value(4); },
                                testenv::kWaitDeadlineMs));
    EXPECT_FALSE(view->Timer(CScanPrefView::kTimerColourCopy)->isActive());
}

TEST_F(ScanPrefView, CsvJobDocumentStaysInTheSettingsViewUntilItLeavesCsvJobMode) {
    ASSERT_TRUE(NewDocument() && view);
    doc->m_scanParam.m_cmsDocument = 1;
    doc->m_csvJobMode = 1;
    // The colour-copy check leaves the view, and its timer rests.
    view->OnTimer(CScanPrefView::kTimerColourCopy);
    // Lets a switch that was merely posted take place, so that it would be seen here.
    QCoreApplication::processEvents();
    EXPECT_EQ(frame->GetActiveView(), view);
    EXPECT_FALSE(view->Timer(CScanPrefView::kTimerColourCopy)->isActive());
    // Out of CSV job mode, the next announced change brings the check back, and the switch.
    doc->m_csvJobMode = 0;
    // Writing the flags straight into the document announces nothing, so the request is needed to
    // wake the resting check.
    CUiRefresh::Request();
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame->GetActiveView() == frame->GetViews().value(4); },
                                testenv::kWaitDeadlineMs));
    doc->m_scanParam.m_cmsDocument = 0;
}

TEST_F(ScanPrefView, TimersRunOnlyWhileAScanRuns) {
    ASSERT_TRUE(NewDocument() && view);
    QTimer* freeSpace = view->Timer(CScanPrefView::kTimerFreeSpace);
    QTimer* switches = view->Timer(CScanPrefView::kTimerPrintSwitches);
    // A new document first runs its colour-copy check. Waiting until that timer rests keeps the
    // set-up apart from the idle state examined next.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->Timer(CScanPrefView::kTimerColourCopy)->isActive(); },
                                testenv::kWaitDeadlineMs));
    EXPECT_FALSE(freeSpace->isActive());
    EXPECT_FALSE(switches->isActive());
    QWidget* start = view->Control(1042);
    // A scan started elsewhere is announced: the start button follows at once, and the timers
    // watch the scan.
    engine.m_scanning = 1;
    CUiRefresh::Request();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !start->isEnabled(); }, testenv::kWaitDeadlineMs));
    EXPECT_TRUE(freeSpace->isActive());
    EXPECT_TRUE(switches->isActive());
    // Its end comes from the scan thread without an announcement: a tick sees it, the button
    // comes back and both timers rest.
    engine.m_scanning = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !freeSpace->isActive() && !switches->isActive(); },
                                testenv::kWaitDeadlineMs));
    EXPECT_TRUE(start->isEnabled());
}

TEST_F(ScanPrefView, FreeSpaceAndReadyTextFollowAnnouncedChanges) {
    ASSERT_TRUE(NewDocument() && view);
    auto* status = qobject_cast<QLabel*>(view->Control(1043));
    auto* freeSpace = qobject_cast<QLineEdit*>(view->Control(1024));
    ASSERT_TRUE(status && freeSpace);
    // Puts in a different status text and empties the free-space field, so the expected contents
    // can come only from the refresh.
    view->SetStatusText(2206);
    freeSpace->clear();
    CUiRefresh::Request();
    // One wait serves both fields: the status text is compared straight afterwards, so it has to
    // be in place by the time the free space is filled in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !freeSpace->text().isEmpty(); }, testenv::kWaitDeadlineMs));
    EXPECT_EQ(status->text(), QStringLiteral("読み取り開始ボタンで開始できます。"));
}

TEST_F(ScanPrefView, DroppedFilesOpenAsDocumentsUntilACsvList) {
    ASSERT_TRUE(NewDocument() && view);
    QStringList loaded;
    CScanPrefView::SetNameListCsvLoader([&](CScanPrefView*, const QString& path) { loaded << path; });
    // Files are taken in their order up to the first list: two open as documents, "names.CSV"
    // matches despite its capitals and goes to the loader, and the two behind it are dropped, the
    // second list included.
    view->OnDropFiles({QStringLiteral("/d/page.tif"), QStringLiteral("/d/plan.vl3"),
                       QStringLiteral("/d/names.CSV"), QStringLiteral("/d/after.tif"),
                       QStringLiteral("/d/more.csv")});
    EXPECT_EQ(host.m_openedDocuments,
              (QStringList{QStringLiteral("/d/page.tif"), QStringLiteral("/d/plan.vl3")}));
    EXPECT_EQ(loaded, QStringList{QStringLiteral("/d/names.CSV")});

    // A ".csv" first: the list only.
    host.m_openedDocuments.clear();
    loaded.clear();
    view->OnDropFiles({QStringLiteral("/d/names.csv"), QStringLiteral("/d/page.tif")});
    EXPECT_TRUE(host.m_openedDocuments.isEmpty());
    EXPECT_EQ(loaded.size(), 1);
}

TEST_F(ScanPrefView, DropOnTheViewThatRunsTheScanDoesNothing) {
    ASSERT_TRUE(NewDocument() && view);
    // Both flags matter: a scan is running and this view owns it. With the owner flag cleared
    // below, the same drop opens its file, and the count of 1 shows that the first drop added
    // nothing.
    view->m_scanOwner = 1;
    engine.m_scanning = 1;
    view->OnDropFiles({QStringLiteral("/d/page.tif")});
    EXPECT_TRUE(host.m_openedDocuments.isEmpty());
    // Another view takes drops while the scan runs.
    view->m_scanOwner = 0;
    view->OnDropFiles({QStringLiteral("/d/page.tif")});
    engine.m_scanning = 0;
    EXPECT_EQ(host.m_openedDocuments.size(), 1);
}

TEST_F(ScanPrefView, PreviewDialogIsMadeHiddenForTheDocument) {
    QPointer<QDialog> made;
    // Must be installed before NewDocument, as the dialog is made during the view's set-up. It
    // shows the dialog on purpose, so the view has to hide it for the test to pass.
    CScanPrefView::SetPreviewDialogMaker([&](CScanPrefView* owner) {
        made = new QDialog(owner);
        made->show();
        return made.data();
    });
    ASSERT_TRUE(NewDocument() && view);
    ASSERT_FALSE(made.isNull());
    EXPECT_EQ(doc->m_pPreviewDlg.data(), made.data());
    EXPECT_FALSE(made->isVisible());
    EXPECT_EQ(host.m_endProgramCalls, 0);
}

// No maker is installed here, so this covers the built-in one: a CPreviewDlg that points back to
// its document.
TEST_F(ScanPrefView, TheDocumentGetsItsOwnHiddenPreviewDialog) {
    ASSERT_TRUE(NewDocument() && view);
    auto* dialog = qobject_cast<CPreviewDlg*>(doc->m_pPreviewDlg.data());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->m_pDoc, doc);
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(ScanPrefView, PreviewDialogThatCannotBeMadeEndsTheProgram) {
    struct Case {
        const char* what;
        CScanPrefView::PreviewDialogMaker maker;
    };
    // Two ways to fail, one expected outcome. The written return type is needed for the first: a
    // lambda that just throws would be deduced as returning void and would not fit the maker's
    // type.
    const Case cases[] = {
        {"throws", [](CScanPrefView*) -> QDialog* { throw std::runtime_error("no dialog"); }},
        {"null", [](CScanPrefView*) -> QDialog* { return nullptr; }},
    };
    for (const Case& c : cases) {
        CScanPrefView::SetPreviewDialogMaker(c.maker);
        testenv::ClearBoxes();
        // Reset for each case, so the expected single call is that of the present document. The
        // host counts the request to end, which lets the test go on.
        host.m_endProgramCalls = 0;
        testenv::ExpectBoxes({IDOK});
        ASSERT_TRUE(NewDocument() && view) << c.what;
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{106}) << c.what;
        // The flags also carry the button set; the mask leaves just the icon bits for the
        // comparison.
        EXPECT_EQ(testenv::Boxes().back().request.flags & MB_ICONMASK, unsigned(MB_ICONERROR));
        EXPECT_EQ(host.m_endProgramCalls, 1) << c.what;
        EXPECT_TRUE(doc->m_pPreviewDlg.isNull());
        // The rest of the set-up is skipped: no timers run.
        EXPECT_FALSE(view->Timer(CScanPrefView::kTimerFreeSpace)->isActive());
        CloseDocument();
    }
}

TEST_F(ScanPrefView, StartButtonFollowsTheScanState) {
    ASSERT_TRUE(NewDocument() && view);
    QWidget* start = view->Control(1042);
    struct Case {
        int scanning, owner, inScannerCall;
        bool expected;
    };
    // The button is usable when nothing scans, or when this view owns the scan and the button
    // serves to stop it. A scan owned by another view, {1, 0, 0}, disables it; being inside a
    // scanner call does not.
    for (const Case& c :
         {Case{0, 0, 0, true}, Case{1, 0, 0, false}, Case{1, 1, 0, true}, Case{1, 1, 1, true}}) {
        engine.m_scanning = c.scanning;
        engine.m_inScannerCall = c.inScannerCall;
        view->m_scanOwner = c.owner;
        // Starts from the opposite state, so a tick that changed nothing would fail.
        start->setEnabled(!c.expected);
        view->OnTimer(CScanPrefView::kTimerPrintSwitches);
        EXPECT_EQ(start->isEnabled(), c.expected) << c.scanning << c.owner << c.inScannerCall;
    }
    // A scan thread that still runs counts as a scan.
    engine.m_scanning = 0;
    engine.m_inScannerCall = 0;
    view->m_scanOwner = 0;
    // The scanning flag is already 0 and the view owns nothing, so the running thread alone has to
    // disable the button.
    host.m_scanThreadRunning = true;
    view->OnTimer(CScanPrefView::kTimerPrintSwitches);
    EXPECT_FALSE(start->isEnabled());
}

// The status line shows every text whole. The texts of a running scan fit beside the start
// button and leave the form's layout alone; a longer one has the form made as wide as it needs.
TEST_F(ScanPrefView, StatusLineMovesTheFormOnlyForTextsWiderThanItsRow) {
    ASSERT_TRUE(NewDocument() && view);
    auto* status = qobject_cast<QLabel*>(view->Control(1043));
    auto* box = view->findChild<QWidget*>(QStringLiteral("IDC_1044"));
    ASSERT_TRUE(status && box);
    // The form must be on screen, since layouts of hidden widgets are not worked through and no
    // widths could be compared.
    view->window()->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->isVisible(); }, testenv::kWaitDeadlineMs));
    // Each relayout asks for one of the layout above it: a few rounds see the window's through.
    const auto settle = [] {
        for (int round = 0; round < 10; ++round) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
    };
    // Works off the layout of the first showing before the counter is attached, so that only
    // changes of text are counted.
    settle();
    EventCounter relayouts(QEvent::LayoutRequest);
    box->installEventFilter(&relayouts);
    // Swaps the two texts twice, so the line changes in both directions and a relayout on growing
    // or on shrinking would be seen.
    for (const int id : {2203, 2201, 2203, 2201}) {
        view->SetStatusText(id);
        settle();
        EXPECT_EQ(status->text(), LoadResString(id));
        EXPECT_GE(status->width(), status->sizeHint().width()) << id;
    }
    EXPECT_EQ(relayouts.count, 0);
    // The text is doubled to make it wider than the row. Now a relayout is required, and the box's
    // minimum width must cover the whole text.
    const QString longText = LoadResString(2047) + LoadResString(2047);
    view->ShowStatusLine(longText);
    settle();
    EXPECT_EQ(status->text(), longText);
    EXPECT_GT(relayouts.count, 0);
    EXPECT_GE(box->minimumSizeHint().width(), status->sizeHint().width());
}

TEST_F(ScanPrefView, TextsThatChangeEveryPageRepaintOnlyThemselves) {
    ASSERT_TRUE(NewDocument() && view);
    quint64 freeBytes = quint64(900) << 20;
    SetFreeSpaceQueryForTest([&](const QString&, quint64& free) {
        free = freeBytes;
        return true;
    });
    view->window()->show();
    // A window that is not exposed gets no paint events, so the count of 0 at the end would mean
    // nothing. The rounds below then use up the first paints.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents();
    // The group boxes and the pane below the texts: none of them is painted again.
    EventCounter below(QEvent::Paint);
    for (const char* name : {"IDC_1044", "grp_read", "IDC_1046", "settingsPane", "CScanPrefView"}) {
        // findChild looks at descendants only, so the view, which is in the list itself, has to be
        // matched by its own name.
        QWidget* w = view->objectName() == QLatin1String(name) ? view : view->findChild<QWidget*>(name);
        ASSERT_TRUE(w) << name;
        w->installEventFilter(&below);
    }
    const struct {
        int id;
        std::function<void()> change;
        QString shown;
    } cases[] = {
        {1043, [&] { view->SetStatusText(2203); }, LoadResString(2203)},
        {1043, [&] { view->SetStatusText(2201); }, LoadResString(2201)},
        {1024,
         [&] {
             // 900 MB become 874 MB, so the shown figure really changes; the query above reads
             // freeBytes by reference and sees the new value.
             freeBytes = quint64(874) << 20;
             view->UpdateFreeSpace();
         },
         QStringLiteral("874")},
        {1035, [&] { Edit(1035)->setText(QStringLiteral("12")); }, QStringLiteral("12")},
        {1038, [&] { Edit(1038)->setText(QStringLiteral("page-0012")); }, QStringLiteral("page-0012")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EventCounter own(QEvent::Paint);
        QWidget* field = view->Control(c.id);
        ASSERT_TRUE(field);
        // Attached before the change, so its paint cannot be missed, and taken off at the end of
        // the round because the counter lives no longer than that.
        field->installEventFilter(&own);
        c.change();
        ASSERT_TRUE(QTest::qWaitFor([&] { return own.count > 0; }, testenv::kWaitDeadlineMs));
        const auto* label = qobject_cast<QLabel*>(field);
        EXPECT_EQ(label ? label->text() : qobject_cast<QLineEdit*>(field)->text(), c.shown);
        field->removeEventFilter(&own);
    }
    // Counted over all five changes. Qt also paints what lies behind a child that is not opaque,
    // so a field that lost its opaque background would raise this count.
    EXPECT_EQ(below.count, 0);
}

TEST_F(ScanPrefView, StatusAndPageResultTexts) {
    ASSERT_TRUE(NewDocument() && view);
    auto* status = qobject_cast<QLabel*>(view->Control(1043));
    view->SetStatusText(2206);
    EXPECT_FALSE(status->text().isEmpty());
    view->OnTimer(CScanPrefView::kTimerFreeSpace); // idle: the ready text
    EXPECT_EQ(status->text(), QStringLiteral("読み取り開始ボタンで開始できます。"));
    view->SetStatusText(999999); // a missing text empties the line
    EXPECT_TRUE(status->text().isEmpty());

    struct Case {
        int result;
        const char* text;
    };
    for (const Case& c : {Case{0, "スキャン完了"}, Case{1, "メモリ不足"}, Case{2, "保存エラー"},
                          Case{3, "読み込みサイズエラー"}, Case{4, "保存キャンセル"}, Case{7, "unchanged"}}) {
        // The text is passed in and overwritten only for a known result: 7 has no text of its own,
        // so the caller's "unchanged" must survive.
        QString text = QStringLiteral("unchanged");
        CScanPrefView::GetPageResultText(c.result, text);
        EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.result;
    }
}

TEST_F(ScanPrefView, MultipageDocumentSelectsTheNamesStillToUse) {
    // Set before the opening, which makes the selection. With index 2 of 5 names, rows 2, 3 and 4
    // are selected and the used rows 0 and 1 are not.
    host.m_selectAllInMultipage = true;
    CScanParam p = StoredParam();
    p.m_multipage = 1;
    p.m_nameCount = 5;
    p.m_currentIndex = 2;
    ASSERT_TRUE(OpenStored(p) && view);
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(view->NameList()->topLevelItem(row)->isSelected(), row >= 2) << row;
    // In multipage mode the name field shows column 2, the multipage name, instead of the file
    // name in column 1.
    EXPECT_EQ(Edit(1038)->text(), view->NameListText(2, 2));
}

TEST_F(ScanPrefView, OpenFolderShowsTheSaveFolderWithOrWithoutShift) {
    ASSERT_TRUE(NewDocument() && view);
    std::memset(doc->m_scanParam.m_saveFolder, 0, sizeof doc->m_scanParam.m_saveFolder);
    CopyToFixed(doc->m_scanParam.m_saveFolder, saveFolder);
    QStringList opened;
    // Records the folder in place of opening it, so both clicks can be compared: with and without
    // Shift the same path must arrive, once per click.
    CScanPrefView::SetFolderOpener([&](const QString& folder) { opened << folder; });
    QTest::mouseClick(view->Control(1023), Qt::LeftButton);
    QTest::mouseClick(view->Control(1023), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(opened, (QStringList{saveFolder, saveFolder}));
}
