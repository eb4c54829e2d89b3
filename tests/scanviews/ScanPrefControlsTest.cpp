// The controls of the scan-settings form: refused choices, the cleaning switches, the print
// switches, the folder choice, the standard settings and the name list display.
#include "ScanPrefFixture.h"
#include "controls/CDropEdit.h"
#include "platform/FileLock.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QStorageInfo>
#include <QTimer>
#include <QTreeWidget>

using scanpreftest::ScanPrefFixture;

namespace {

// Both helpers go through doc, which is null until NewDocument or OpenStored has run, so each test
// asserts that call first.
class ScanPrefControls : public ScanPrefFixture {
protected:
    // A reference to the document's live settings. Writing through it bypasses the controls, so a
    // test must refresh the view, fire the timer handler or raise a control's signal before the
    // form reacts.
    CScanParam& P() { return doc->m_scanParam; }
    void SetSaveFolder(const QString& folder) {
        // The whole field is zeroed first so that no tail of a longer earlier path can survive
        // behind the new one.
        std::memset(P().m_saveFolder, 0, sizeof P().m_saveFolder);
        CopyToFixed(P().m_saveFolder, folder);
    }
};

} // namespace

// Each row sets up a combination of modes, picks an output type as a user would and checks that
// the settings, the combo box, the modified flag and the message agree.
TEST_F(ScanPrefControls, OutputTypeRefusalsKeepThePreviousChoice) {
    struct Case {
        int copyMode, colorMode, multipage, kvdNewApi, choice;
        int message; // 0 = taken
    };
    // Traced for the fifth row: JPEG (2) with multipage on raises 2512, so output type and combo
    // both return to 0 and the document stays unmodified. The eighth row raises nothing, so both
    // end at 3.
    const Case cases[] = {
        {0, 3, 0, 0, 2, 0},    // JPEG, full colour, scan only, single page
        {0, 2, 0, 0, 2, 0},    // JPEG, greyscale
        {0, 0, 0, 0, 2, 2509}, // JPEG, black-and-white
        {0, 4, 0, 0, 2, 2509}, // JPEG, red-black
        {0, 3, 1, 0, 2, 2512}, // JPEG, multipage
        {2, 3, 0, 0, 2, 2062}, // JPEG while copying
        {0, 4, 0, 0, 3, 2518}, // KVD, red-black, older KVD library
        {0, 5, 0, 1, 3, 0},    // KVD, red-black, newer library
        {0, 0, 1, 0, 1, 0},    // PDF always
    };
    // Set before the document exists, so the view is already built with KVD on offer.
    host.m_kvdAvailable = true;
    ASSERT_TRUE(NewDocument() && view);
    for (const Case& c : cases) {
        host.m_kvdNewApi = c.kvdNewApi != 0;
        P().m_copyMode = c.copyMode;
        P().m_colorMode = c.colorMode;
        P().m_multipage = c.multipage;
        // Settings and combo are put back to 0 together, since 0 is the previous choice that a
        // refusal has to restore. A value left by the row before would hide a wrong restore.
        P().m_outputType = 0;
        Combo(1126)->setCurrentIndex(0);
        // Cleared after the set-up, so that only the choice itself can mark the document.
        doc->SetModifiedFlag(false);
        testenv::ClearBoxes();
        if (c.message)
            testenv::ExpectBoxes({IDOK});
        Choose(1126, c.choice);
        const int expected = c.message ? 0 : c.choice;
        EXPECT_EQ(P().m_outputType, expected) << c.choice << " mode " << c.colorMode;
        EXPECT_EQ(Combo(1126)->currentIndex(), expected);
        // A refused choice must not mark the document, otherwise closing would ask to save a
        // change that never happened.
        EXPECT_EQ(doc->IsModified(), c.message == 0);
        EXPECT_EQ(testenv::BoxIds(), c.message ? std::vector<int>{c.message} : std::vector<int>{});
        if (c.message) {
            EXPECT_EQ(testenv::Boxes().back().request.flags & MB_ICONMASK, unsigned(MB_ICONERROR));
        }
    }
}

TEST_F(ScanPrefControls, CopyModeRefusesJpegAndClearsRedBlackForKvd) {
    ASSERT_TRUE(NewDocument() && view);
    P().m_colorMode = 3;
    P().m_outputType = 2;
    testenv::ExpectBoxes({IDOK});
    // With JPEG as output type any copying is refused with 2062, the same message the output type
    // box gives when JPEG is picked while copying. The two checks guard one rule from both sides.
    Choose(1025, 1);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2062});
    EXPECT_EQ(P().m_copyMode, 0);
    EXPECT_EQ(Combo(1025)->currentIndex(), 0);

    // KVD with red-black (4) is allowed while only scanning. Switching to copy mode 2 is accepted,
    // but the colour mode falls back to 0.
    P().m_outputType = 3;
    P().m_colorMode = 4;
    Choose(1025, 2);
    EXPECT_EQ(P().m_copyMode, 2);
    EXPECT_EQ(P().m_colorMode, 0);
}

TEST_F(ScanPrefControls, ScanOnlyColourDisablesTheCleaningSwitchesKeepingTheirStates) {
    CScanParam p = StoredParam();
    p.m_despeckle = 1;
    p.m_autoDeskew = 1;
    p.m_colorMode = 0;
    ASSERT_TRUE(OpenStored(p) && view);
    // Black-and-white is the starting point where all three cleaning controls are usable, so the
    // later disabling can only come from the colour mode.
    for (int id : {1028, 1029, 1031})
        EXPECT_TRUE(view->Control(id)->isEnabled()) << id;

    P().m_colorMode = 3; // full colour, scan only
    // The colour mode was written straight into the settings, so the view learns of it only
    // through this refresh.
    doc->RefreshActiveView();
    for (int id : {1028, 1029, 1031})
        EXPECT_FALSE(view->Control(id)->isEnabled()) << id;
    // Disabled does not mean cleared: ticks and stored values both stay, so a return to
    // black-and-white finds the cleaning choices as they were.
    EXPECT_TRUE(Check(1028)->isChecked());
    EXPECT_TRUE(Check(1029)->isChecked());
    EXPECT_EQ(P().m_despeckle, 1);
    EXPECT_EQ(P().m_autoDeskew, 1);
    EXPECT_TRUE(view->Control(1034)->isEnabled());
    EXPECT_TRUE(view->Control(1033)->isEnabled());

    // JPEG, then black-and-white: the output type becomes TIFF without a message.
    Choose(1126, 2);
    ASSERT_EQ(P().m_outputType, 2);
    // Output type 2 with colour mode 0 is the pair the output type box refuses with 2509. Reached
    // from the colour side, it is resolved on refresh by falling back to 0.
    P().m_colorMode = 0;
    doc->RefreshActiveView();
    EXPECT_EQ(P().m_outputType, 0);
    EXPECT_EQ(Combo(1126)->currentIndex(), 0);
    EXPECT_TRUE(testenv::Boxes().empty());
}

TEST_F(ScanPrefControls, DespeckleSwitchEnablesItsSizeBox) {
    ASSERT_TRUE(NewDocument() && view);
    P().m_colorMode = 0;
    doc->RefreshActiveView();
    // setChecked does not emit clicked, so this fixes the starting state without running the click
    // handler. The next click then certainly switches on.
    Check(1029)->setChecked(false);
    Check(1029)->click();
    EXPECT_EQ(P().m_despeckle, 1);
    EXPECT_TRUE(view->Control(1031)->isEnabled());
    Check(1029)->click();
    EXPECT_EQ(P().m_despeckle, 0);
    EXPECT_FALSE(view->Control(1031)->isEnabled());
}

TEST_F(ScanPrefControls, PrintSheetSwitchIsTurnedOffAgainWithMultipage) {
    ASSERT_TRUE(NewDocument() && view);
    host.m_pjSheetPrintEnabled = true;
    // The timer handler is called directly instead of waiting for a tick. It brings the switches
    // in line with the host flag, which was changed after the view was built.
    view->OnTimer(CScanPrefView::kTimerPrintSwitches);
    // Asserted because click() does nothing on a disabled button, and the checks below would then
    // pass without testing anything.
    ASSERT_TRUE(view->Control(1050)->isEnabled());
    P().m_multipage = 1;
    testenv::ExpectBoxes({IDOK});
    // The click ticks the box before the handler runs, so with multipage on the handler has to
    // untick it again besides showing 238.
    Check(1050)->click();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{238});
    EXPECT_FALSE(Check(1050)->isChecked());
    EXPECT_EQ(P().m_pjSheetPrint, 0);

    P().m_multipage = 0;
    Check(1050)->click();
    EXPECT_EQ(P().m_pjSheetPrint, 1);
    // 1051 follows the print sheet switch, and its state is worked out on the timer tick, not in
    // the click.
    view->OnTimer(CScanPrefView::kTimerPrintSwitches);
    EXPECT_TRUE(view->Control(1051)->isEnabled());
    // No switching while a scan runs.
    engine.m_scanning = 1;
    view->OnTimer(CScanPrefView::kTimerPrintSwitches);
    // The flag lives in an engine host shared by the whole program, so it is lowered as soon as
    // the handler has read it.
    engine.m_scanning = 0;
    EXPECT_FALSE(view->Control(1050)->isEnabled());
    EXPECT_FALSE(view->Control(1051)->isEnabled());
}

TEST_F(ScanPrefControls, LprSwitchNeedsAPrintDestination) {
    host.m_lprPrintEnabled = false;
    CopyToFixed(host.m_lprServers[2].serverName, QStringLiteral("printhost")); // ignored: LPR off
    CScanParam p = StoredParam();
    p.m_lprPrint = 1;
    ASSERT_TRUE(OpenStored(p) && view);
    view->OnTimer(CScanPrefView::kTimerPrintSwitches);
    // Count by step: the server name alone gives 0 while LPR printing is off, the hot folder makes
    // it 1, and switching LPR on lets the waiting server name count as well, giving 2.
    EXPECT_EQ(view->CountPrintDestinations(), 0);
    EXPECT_FALSE(view->Control(1030)->isEnabled());
    EXPECT_FALSE(view->Control(1032)->isEnabled());

    CopyToFixed(host.m_hotFolders[5].serverPath, QStringLiteral("/srv/hot"));
    view->OnTimer(CScanPrefView::kTimerPrintSwitches);
    EXPECT_EQ(view->CountPrintDestinations(), 1);
    EXPECT_TRUE(view->Control(1030)->isEnabled());
    EXPECT_TRUE(view->Control(1032)->isEnabled());
    host.m_lprPrintEnabled = true;
    EXPECT_EQ(view->CountPrintDestinations(), 2);

    // 1032 needs two things, a destination and the LPR switch. Here the destinations remain and
    // only the switch goes off.
    P().m_lprPrint = 0;
    view->OnTimer(CScanPrefView::kTimerPrintSwitches);
    EXPECT_FALSE(view->Control(1032)->isEnabled());
}

TEST_F(ScanPrefControls, PrintAndPrintSheetSettingsTakenBackOnOkOnly) {
    ASSERT_TRUE(NewDocument() && view);
    P().m_lprSettings[4] = 11;
    P().m_pjSheetFolder = 2;
    // Captured by reference, so the same two host callbacks first act as a cancelled dialog and
    // later as a confirmed one.
    bool ok = false;
    host.m_printSettings = [&](int32_t(&block)[25]) {
        EXPECT_EQ(block[4], 11);
        // The block is altered even when the answer is cancel. The document must therefore keep 11
        // until OK, and the second round, which expects 11 again, shows that nothing leaked from
        // the first.
        block[4] = 42;
        return ok;
    };
    host.m_pjSheetSelect = [&](int& row) {
        EXPECT_EQ(row, 2);
        row = 7;
        return ok;
    };
    view->OnLprSettings();
    view->OnPjSheetSettings();
    EXPECT_EQ(P().m_lprSettings[4], 11);
    EXPECT_EQ(P().m_pjSheetFolder, 2);
    ok = true;
    view->OnLprSettings();
    view->OnPjSheetSettings();
    EXPECT_EQ(P().m_lprSettings[4], 42);
    EXPECT_EQ(P().m_pjSheetFolder, 7);
}

TEST_F(ScanPrefControls, FolderChoiceRefusalsKeepTheOldFolderAndLog) {
    ASSERT_TRUE(NewDocument() && view);
    SetSaveFolder(saveFolder);
    doc->SetTitle(QStringLiteral("plan.vl3"));
    // The log must exist under the document's title, plan.vl3 giving plan.log, before
    // ReopenScanLog is called, so that there is an open log to lose.
    ASSERT_TRUE(testenv::WriteFileBytes(saveFolder + QStringLiteral("/plan.log"), "x\r\n"));
    view->ReopenScanLog();
    // The pointer is kept to compare later: a refusal must leave this very log object in place,
    // not close it and open another.
    QFile* heldLog = view->ScanLog();
    ASSERT_NE(heldLog, nullptr);
    Edit(1048)->setText(saveFolder);
    doc->SetModifiedFlag(false);

    // Read by the chooser at call time, so each case below only assigns a new folder. An empty
    // string stands for a cancelled dialog.
    QString chosen;
    CScanPrefView::SetFolderChooser([&](CScanPrefView*, const QString& start) {
        EXPECT_EQ(start, saveFolder);
        return chosen;
    });
    // Shared check after every refusal: stored folder, shown text, open log and modified flag must
    // all be as before.
    const auto unchanged = [&](const char* what) {
        EXPECT_EQ(FromFixed(P().m_saveFolder), saveFolder) << what;
        EXPECT_EQ(Edit(1048)->text(), saveFolder) << what;
        EXPECT_EQ(view->ScanLog(), heldLog) << what;
        EXPECT_FALSE(doc->IsModified()) << what;
    };

    // Write probe refused.
    chosen = testenv::NewFolder(QStringLiteral("locked"));
    SetFolderWritableProbeForTest([](const QString&) { return false; });
    testenv::ExpectBoxes({IDOK});
    view->OnBrowseFolder();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2516});
    EXPECT_TRUE(testenv::Boxes().back().request.text.startsWith(chosen));
    unchanged("probe");
    // The probe is reset before the next case, which raises the same 2516. Left in place, it could
    // be the cause instead of the volume.
    SetFolderWritableProbeForTest({});

    // A volume that is not ready: its mount point is named.
    testenv::ClearBoxes();
    SetFreeSpaceQueryForTest([](const QString&, quint64&) { return false; });
    testenv::ExpectBoxes({IDOK});
    view->OnBrowseFolder();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2516});
    EXPECT_TRUE(testenv::Boxes().back().request.text.startsWith(QStorageInfo(chosen).rootPath()));
    unchanged("not ready");
    SetFreeSpaceQueryForTest({});

    // A name that no longer fits below the chosen folder: its row is selected.
    testenv::ClearBoxes();
    QString deep = testenv::NewFolder(QStringLiteral("deep"));
    // Stops at 200 or a little more, so the folder itself still fits the field and only a file
    // name can make the path too long.
    while (deep.size() < 200)
        deep += QStringLiteral("/abcdefghij");
    ASSERT_TRUE(QDir().mkpath(deep));
    chosen = deep;
    // The name is sized to the remainder: a folder of 205 characters gets a name of 55, which
    // makes 260 before any separator is counted.
    view->NameList()->topLevelItem(3)->setText(1, QString(260 - deep.size(), u'n'));
    // Starts with no row selected, so a selection on row 3 can only come from the refusal.
    view->ClearNameSelection();
    testenv::ExpectBoxes({IDOK});
    view->OnBrowseFolder();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1021});
    EXPECT_TRUE(view->NameList()->topLevelItem(3)->isSelected());
    EXPECT_EQ(view->NameList()->currentItem(), view->NameList()->topLevelItem(3));
    unchanged("too long");

    // Cancelled: nothing changes.
    testenv::ClearBoxes();
    chosen.clear();
    view->OnBrowseFolder();
    EXPECT_TRUE(testenv::Boxes().empty());
    unchanged("cancel");
}

TEST_F(ScanPrefControls, ChosenFolderBecomesTheSaveFolderWithItsLog) {
    ASSERT_TRUE(NewDocument() && view);
    SetSaveFolder(saveFolder);
    doc->SetTitle(QStringLiteral("plan.vl3"));
    const QString target = testenv::NewFolder(QStringLiteral("target"));
    ASSERT_TRUE(testenv::WriteFileBytes(target + QStringLiteral("/plan.log"), "x\r\n"));
    // A symbolic link is followed to its folder.
    const QString link = testenv::NewFolder(QStringLiteral("links")) + QStringLiteral("/to-target");
    ASSERT_TRUE(QFile::link(target, link));
    CScanPrefView::SetFolderChooser([&](CScanPrefView*, const QString&) { return link; });
    SetFreeSpaceQueryForTest([](const QString&, quint64& free) {
        // 3 shifted left by 20 is 3145728 bytes, which the free space field 1024 must show as 3,
        // in units of 1048576 bytes.
        free = quint64(3) << 20;
        return true;
    });
    doc->SetModifiedFlag(false);
    view->OnBrowseFolder();
    EXPECT_TRUE(testenv::Boxes().empty());
    // Compared in canonical form because the settings must hold the link's target, and the test
    // folder may itself lie below a link.
    EXPECT_EQ(FromFixed(P().m_saveFolder), QFileInfo(target).canonicalFilePath());
    EXPECT_EQ(Edit(1048)->text(), FromFixed(P().m_saveFolder));
    ASSERT_NE(view->ScanLog(), nullptr);
    EXPECT_EQ(QFileInfo(view->ScanLog()->fileName()).canonicalFilePath(),
              QFileInfo(target + QStringLiteral("/plan.log")).canonicalFilePath());
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(Edit(1024)->text(), QStringLiteral("3"));
}

TEST_F(ScanPrefControls, FolderPathTooLongForTheFieldIsRefused) {
    ASSERT_TRUE(NewDocument() && view);
    SetSaveFolder(saveFolder);
    // 5 + 300 = 305 characters, more than the 260-byte field holds. The folder need not exist, as
    // the length alone is enough for the refusal.
    QString longPath = QStringLiteral("/tmp/") + QString(300, u'x');
    testenv::ExpectBoxes({IDOK});
    EXPECT_FALSE(view->SetSaveFolder(longPath));
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1021});
    EXPECT_EQ(FromFixed(P().m_saveFolder), saveFolder);

    // A path that fits is taken whole, without marking the document.
    doc->SetModifiedFlag(false);
    const QString other = testenv::NewFolder(QStringLiteral("other"));
    EXPECT_TRUE(view->SetSaveFolder(other));
    EXPECT_EQ(FromFixed(P().m_saveFolder), other);
    // SetSaveFolder leaves the modified flag alone. After a folder is browsed the document is
    // marked, so that marking belongs to the browse path.
    EXPECT_FALSE(doc->IsModified());
}

TEST_F(ScanPrefControls, StandardSettingsCommandsHandOverOnlyTheirBlock) {
    CScanParam p = StoredParam();
    p.m_resolution = 300;
    p.m_despeckleSize = 9;
    ASSERT_TRUE(OpenStored(p) && view);
    // The document's own block, also in CSV job mode.
    CScanParam job(doc->m_scanParam);
    // A job that differs from the document in one value, 600 against 300, so handing over the
    // wrong block would show in the byte comparison.
    job.m_resolution = 600;
    doc->m_pScanjobParam = &job;
    doc->m_csvJobMode = 1;
    view->OnSaveStandardSettings();
    doc->m_csvJobMode = 0;
    // job is a local object while the document lives until TearDown, so the pointer is taken back
    // before it can dangle.
    doc->m_pScanjobParam = nullptr;
    ASSERT_EQ(host.m_savedDefaults.size(), 1820);
    EXPECT_EQ(host.m_savedDefaults, doc->m_scanParam.BlockBytes());

    // Resetting replaces only the defaults kept by the host. The open document keeps its own 300
    // and 9.
    view->OnResetStandardSettings();
    CScanParam builtIn;
    builtIn.SetDefaults(false);
    EXPECT_EQ(host.m_savedDefaults, builtIn.BlockBytes());
    EXPECT_EQ(doc->m_scanParam.m_despeckleSize, 9);
    EXPECT_EQ(doc->m_scanParam.m_resolution, 300);
}

TEST_F(ScanPrefControls, MultipageShowsOnlyTheMultipageColumn) {
    ASSERT_TRUE(NewDocument() && view);
    QTreeWidget* list = view->NameList();
    // An unusual width, so that finding 190 again after the round trip proves the column's width
    // was remembered while it was hidden.
    list->setColumnWidth(1, 190);
    P().m_multipage = 1;
    view->ApplyMultipageListMode();
    EXPECT_TRUE(list->isColumnHidden(1));
    EXPECT_FALSE(list->isColumnHidden(2));
    EXPECT_EQ(list->columnWidth(2), 275);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(view->FileNameText(), view->NameListText(P().m_currentIndex, 2));

    P().m_multipage = 0;
    view->ApplyMultipageListMode();
    EXPECT_FALSE(list->isColumnHidden(1));
    EXPECT_EQ(list->columnWidth(1), 190);
    EXPECT_TRUE(list->isColumnHidden(2));
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(view->FileNameText(), view->NameListText(P().m_currentIndex, 1));
}

TEST_F(ScanPrefControls, PreviewSwitchedOffDuringAScanWarnsAboutCleaning) {
    ASSERT_TRUE(NewDocument() && view);
    P().m_preview = 1;
    // Box and setting are both put to on by hand, so the click below is a switch-off.
    Check(1045)->setChecked(true);
    P().m_despeckle = 1;
    engine.m_scanning = 1;
    testenv::ExpectBoxes({IDOK});
    Check(1045)->click();
    engine.m_scanning = 0;
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2513});
    // The message only warns: the preview is switched off all the same and the document is marked.
    EXPECT_EQ(P().m_preview, 0);
    EXPECT_TRUE(doc->IsModified());
    // Not scanning: no message.
    testenv::ClearBoxes();
    // Two clicks, on and off again. The second repeats the switch-off from above with cleaning
    // still set, so the silence comes from no scan running.
    Check(1045)->click();
    Check(1045)->click();
    EXPECT_TRUE(testenv::Boxes().empty());
}

TEST_F(ScanPrefControls, CsvLinkageShowsTheJobListInCsvJobMode) {
    ASSERT_TRUE(NewDocument() && view);
    view->OnCsvLinkage();
    EXPECT_EQ(doc->m_csvJobMode, 1);
    // Index 1 is the first view the fixture's frame adds after the scan settings. Frame and
    // document must agree on the active view.
    EXPECT_EQ(frame->GetActiveView(), frame->GetViews().value(1));
    EXPECT_EQ(doc->m_pActiveView.data(), frame->GetViews().value(1));
}

TEST_F(ScanPrefControls, FolderDialogOffersOkOnlyForAWritableFolder) {
    ASSERT_TRUE(NewDocument() && view);
    SetSaveFolder(saveFolder);
    const QString locked = testenv::NewFolder(QStringLiteral("locked"));
    SetFolderWritableProbeForTest([&](const QString& folder) { return folder != locked; });
    // Both start with the opposite of the expected result, so the test fails if the timer callback
    // never reaches the dialog.
    bool okForLocked = true, okForSave = false;
    // OnBrowseFolder blocks in the dialog's own event loop, so the callback is queued beforehand
    // and runs once that loop is turning.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        QPushButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
        // Emitting the signal by hand stands for the user moving to a folder in the list, upon
        // which the button is enabled or disabled.
        emit dialog->currentChanged(locked);
        okForLocked = ok->isEnabled();
        emit dialog->currentChanged(saveFolder);
        okForSave = ok->isEnabled();
        dialog->reject();
    });
    view->OnBrowseFolder();
    EXPECT_FALSE(okForLocked);
    EXPECT_TRUE(okForSave);
    EXPECT_EQ(FromFixed(P().m_saveFolder), saveFolder);
}

TEST_F(ScanPrefControls, DroppedFolderBecomesTheSaveFolderUnlessItsPathIsTooLong) {
    ASSERT_TRUE(NewDocument() && view);
    SetSaveFolder(saveFolder);
    auto* edit = qobject_cast<CDropEdit*>(view->Control(1048));
    ASSERT_NE(edit, nullptr);
    edit->setText(saveFolder);

    const QString dropped = testenv::NewFolder(QStringLiteral("dropped"));
    EXPECT_TRUE(edit->OnDropFiles({dropped}));
    EXPECT_EQ(FromFixed(P().m_saveFolder), dropped);
    EXPECT_EQ(edit->text(), dropped);

    // A folder whose path does not fit the 260-byte field is refused whole, never cut.
    QString deep = testenv::NewFolder(QStringLiteral("deep"));
    // Measured in UTF-8 bytes, because that is what the field limits. Each added part is 5
    // characters but 13 bytes, so a 40-byte start reaches 300 bytes after 20 parts with only 140
    // characters. A check that counted characters would let it through.
    while (deep.toUtf8().size() < 300)
        deep += QStringLiteral("/フォルダ");
    ASSERT_TRUE(QDir().mkpath(deep));
    testenv::ExpectBoxes({IDOK});
    edit->OnDropFiles({deep});
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1021});
    EXPECT_EQ(FromFixed(P().m_saveFolder), dropped);
    // The edit must also show the folder still in force, not the refused one.
    EXPECT_EQ(edit->text(), dropped);
}
