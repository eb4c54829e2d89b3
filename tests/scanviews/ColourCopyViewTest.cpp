// The colour copy view's own controls: copies, hot folder, sort and reverse order, saving, owner,
// re-copy, standard settings, and closing while another document's scan collects its pages.
#include "ColourCopyFixture.h"

#include "platform/StringTable.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QTimer>

using namespace colourcopytest;

namespace {

// Works the colour copy view the way a user does: set a control by its id or change the host's hot
// folder table, call the handler or timer tick that reacts, then compare the parameter block P()
// with what the controls show. Fields of P() and the engine's scanning flag are often written
// directly, which tells the view nothing, so an update call or a tick has to follow before
// anything is checked. Tests that need a running scan install a session factory first and hold the
// session with a flag of their own.
class ColourCopyView : public ColourCopyFixture {
protected:
    // Gives null when the id belongs to another kind of control, so use it for push buttons only;
    // labels such as 1043 need their own cast.
    QPushButton* Button(int id) const { return qobject_cast<QPushButton*>(cms->Control(id)); }
    QStringList ComboItems(int id) const {
        QStringList items;
        for (int i = 0; i < Combo(id)->count(); ++i)
            items << Combo(id)->itemText(i);
        return items;
    }
};

TEST_F(ColourCopyView, CopiesAreHeldBetweenOneAndNinetyNine) {
    struct Case {
        const char* typed;
        // The count expected after clamping: "150" comes down to 99, "0" and "-3" go up to 1, and
        // an empty edit counts as 1.
        int copies;
    } cases[] = {{"0", 1}, {"-3", 1}, {"150", 99}, {"99", 99}, {"7", 7}, {"", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Leaving the edit, and reading the hot-folder choice, both take the copies.
        Edit(1097)->setText(QString::fromLatin1(c.typed));
        cms->OnKillfocusCopies();
        EXPECT_EQ(P().m_copies, c.copies);
        EXPECT_EQ(Edit(1097)->text(), QString::number(c.copies));
        // A value none of the cases expects. Without it the first half would already have stored
        // the right count, and the second half would pass even if GetHotFolderSetting ignored the
        // edit.
        P().m_copies = 50;
        // Typed again because leaving the edit rewrote the text, for example from "150" to "99".
        Edit(1097)->setText(QString::fromLatin1(c.typed));
        cms->GetHotFolderSetting();
        EXPECT_EQ(P().m_copies, c.copies);
        // The slider has to follow the edit, so both show the clamped count.
        EXPECT_EQ(cms->findChild<QAbstractSlider*>(QStringLiteral("IDC_1014"))->value(), c.copies);
    }
    // Two characters can be typed.
    Edit(1097)->clear();
    // Real key events meet a limit that setText passed by: "150" reached the view whole above and
    // became 99, while the third key of "123" is dropped here.
    QTest::keyClicks(Edit(1097), QStringLiteral("123"));
    EXPECT_EQ(Edit(1097)->text(), QStringLiteral("12"));
}

TEST_F(ColourCopyView, TheHotFolderListNamesRowsByAliasOrPathAndTheFirstRowOfANameIsUsed) {
    const QString p1 = NewHotFolder(QStringLiteral("h1")), p2 = NewHotFolder(QStringLiteral("h2")),
                  p3 = NewHotFolder(QStringLiteral("h3"));
    // The table keeps its 100 rows, and rows without a path are left out of the list. List
    // positions and table rows therefore differ: list items 0, 1 and 2 come from table rows 0, 2
    // and 3.
    host.m_hotFolders.assign(100, hotFolderServerList{});
    host.m_hotFolders[0] = HotFolderRow(p1, QStringLiteral("A"));
    host.m_hotFolders[1] = HotFolderRow(QString(), QStringLiteral("no folder"));
    host.m_hotFolders[2] = HotFolderRow(p2, QString());
    host.m_hotFolders[3] = HotFolderRow(p3, QStringLiteral("A"));
    cms->FillHotFolderCombo();
    EXPECT_EQ(ComboItems(1078), (QStringList{QStringLiteral("A"), p2, QStringLiteral("A")}));

    struct Case {
        int item;
        // The folder is looked up by the shown name, not by position. Item 2 is the second "A", so
        // it yields p1 from table row 0 and not p3, although the stored choice stays 2.
        QString folder;
    } cases[] = {{0, p1}, {1, p2}, {2, p1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        Choose(1078, c.item);
        EXPECT_EQ(P().m_hotFolderAlias, c.item);
        EXPECT_EQ(FromFixed(cms->GetHotFolderSetting().serverPath), c.folder);
    }
    // The sort and reverse choices travel with the record.
    SetSwitches(true, true);
    const hotFolderServerList r = cms->GetHotFolderSetting();
    EXPECT_EQ(r.collate, 1);
    EXPECT_EQ(r.reverse, 1);
}

TEST_F(ColourCopyView, WithoutAHotFolderTheStartButtonStaysDisabled) {
    host.m_hotFolders.assign(100, hotFolderServerList{});
    cms->FillHotFolderCombo();
    EXPECT_EQ(Combo(1078)->count(), 0);
    // The tick, not the filling of the list, is what this test relies on to bring the start button
    // up to date.
    cms->OnTimer(CScanPrefView::kTimerFreeSpace);
    EXPECT_FALSE(Button(1042)->isEnabled());
    EXPECT_EQ(FromFixed(cms->GetHotFolderSetting().serverPath), QString());

    // Row 5 with empty rows before it: a gap in the table must not end the search for folders.
    host.m_hotFolders[5] = HotFolderRow(hot, QStringLiteral("カラー1"));
    cms->FillHotFolderCombo();
    cms->OnTimer(CScanPrefView::kTimerFreeSpace);
    EXPECT_TRUE(Button(1042)->isEnabled());
}

TEST_F(ColourCopyView, SortAndReverseAreOfferedOnlyForBlackAndWhite) {
    // Mode 0 is black-and-white. It is applied before the switches are set, because in full colour
    // they would be disabled and cleared.
    P().m_colorMode = 0;
    cms->UpdateColorModeControls();
    SetSwitches(true, true);
    // Full colour with scan only: both switched off, cleared and disabled.
    P().m_colorMode = 3;
    P().m_copyMode = 0;
    // Both the boxes and the stored values must be cleared. If only the boxes were, the record
    // handed to the hot folder could still ask for sorting or reverse order.
    cms->UpdateColorModeControls();
    for (int id : {1099, 1100}) {
        EXPECT_FALSE(Check(id)->isChecked()) << id;
        EXPECT_FALSE(Check(id)->isEnabled()) << id;
    }
    EXPECT_EQ(P().m_collate, 0);
    EXPECT_EQ(P().m_reverseOrder, 0);
    // Back to black-and-white: offered again, still off.
    P().m_colorMode = 0;
    // Going back enables the boxes but must not bring the earlier ticks back; the user chooses
    // again.
    cms->UpdateColorModeControls();
    for (int id : {1099, 1100}) {
        EXPECT_FALSE(Check(id)->isChecked()) << id;
        EXPECT_TRUE(Check(id)->isEnabled()) << id;
    }
}

TEST_F(ColourCopyView, TheNamingControlsFollowTheSaveSwitch) {
    const std::vector<int> naming = {1022, 1023, 1027, 1126, 1035, 1036, 1037, 1038, 1039, 1040};
    // A new colour copy document does not save: the naming controls start disabled.
    EXPECT_EQ(P().m_saveScans, 0);
    EXPECT_FALSE(Check(1095)->isChecked());
    for (int id : naming)
        EXPECT_FALSE(cms->Control(id)->isEnabled()) << id;
    // A click changes the box and runs its handler, so the parameter and the naming controls
    // change together.
    Check(1095)->click();
    EXPECT_EQ(P().m_saveScans, 1);
    for (int id : naming)
        EXPECT_TRUE(cms->Control(id)->isEnabled()) << id;
    // While a scan runs only the open-folder button is offered.
    engine.m_scanning = 1;
    // Writing the engine's flag raises no event in the view, so the handler is called by hand to
    // work the controls out again. The save box is still ticked, which leaves the scan as the
    // reason for the disabling.
    cms->OnSaveScansCheck();
    for (int id : naming)
        EXPECT_EQ(cms->Control(id)->isEnabled(), id == 1023) << id;
    // Back to idle before the fixture closes the document.
    engine.m_scanning = 0;
}

TEST_F(ColourCopyView, RecopyIsOfferedWhileTheKeptSetExistsAndNoScanRuns) {
    EXPECT_FALSE(Button(1094)->isEnabled());
    // A real file is needed, since the offer depends on the set being on disk and not just on a
    // path being stored.
    const QString kept = testenv::NewFolder(QStringLiteral("kept")) + QStringLiteral("/set.tif");
    ASSERT_TRUE(fixtures::WriteTiff(kept, {fixtures::MakePage(fixtures::Kind::Bilevel, 16, 16)}));
    // Setting it announces the change; the refresh offers it.
    cms->SetCopyFilePath(kept);
    // The change arrives through the event loop, so the test waits for the button instead of
    // checking it straight after the call.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Button(1094)->isEnabled(); }, testenv::kWaitDeadlineMs));
    engine.m_scanning = 1;
    cms->OnTimer(CScanPrefView::kTimerPrintSwitches);
    EXPECT_FALSE(Button(1094)->isEnabled());
    engine.m_scanning = 0;
    cms->OnTimer(CScanPrefView::kTimerPrintSwitches);
    EXPECT_TRUE(Button(1094)->isEnabled());
    // The stored path stays as it is; only the file goes. The next tick must notice that by
    // looking at the disk.
    QFile::remove(kept);
    cms->OnTimer(CScanPrefView::kTimerPrintSwitches);
    EXPECT_FALSE(Button(1094)->isEnabled());
}

TEST_F(ColourCopyView, OwnerListAndHotFolderSettings) {
    EXPECT_EQ(ComboItems(1049), host.m_ownerNames);
    EXPECT_EQ(Combo(1049)->currentIndex(), P().m_ownerIndex);
    Choose(1049, 1);
    EXPECT_EQ(P().m_ownerIndex, 1);
    EXPECT_EQ(cms->OwnerComboText(), QStringLiteral("設計部"));

    // The settings dialog: Cancel changes nothing, OK fills the list again from the new table.
    const QString second = NewHotFolder(QStringLiteral("second"));
    host.m_hotFolderSettings = [&] {
        host.m_hotFolders[1] = HotFolderRow(second, QStringLiteral("カラー2"));
        return false;
    };
    Button(1096)->click();
    EXPECT_EQ(ComboItems(1078), QStringList{QStringLiteral("カラー1")});
    // This time the table is not touched. The second folder appears only because OK reads the
    // table again, including the row written during the cancelled call.
    host.m_hotFolderSettings = [] { return true; };
    Button(1096)->click();
    EXPECT_EQ(ComboItems(1078), (QStringList{QStringLiteral("カラー1"), QStringLiteral("カラー2")}));
}

TEST_F(ColourCopyView, StandardSettingsCommandsTouchOnlyTheColourCopyStandard) {
    // Emptied first, so any write to the scan-settings standard by the save or the reset would
    // show in the last check.
    host.m_savedDefaults.clear();
    P().m_copies = 9;
    cms->OnSaveStandardSettings();
    EXPECT_EQ(host.m_savedDefaultsCms, P().BlockBytes());

    // Starts off, so the reset has to raise the flag itself to get the colour copy defaults, and
    // has to put it back afterwards.
    DefaultScanParamHost().m_creatingCms = false;
    cms->OnResetStandardSettings();
    EXPECT_FALSE(DefaultScanParamHost().m_creatingCms); // put back as it was
    CScanParam expected;
    // The expected block is built under the same flag, which is lowered again at once so that it
    // does not affect later documents.
    DefaultScanParamHost().m_creatingCms = true;
    expected.SetDefaults(false);
    DefaultScanParamHost().m_creatingCms = false;
    EXPECT_EQ(host.m_savedDefaultsCms, expected.BlockBytes());
    EXPECT_EQ(expected.m_colorMode, 3);          // the built-in colour copy defaults
    EXPECT_TRUE(host.m_savedDefaults.isEmpty()); // the scan-settings standard is untouched
}

TEST_F(ColourCopyView, StartChecksTheHotFoldersMediaListAndTheSaveFolderOnlyWhenSaving) {
    std::atomic<int> endNow{0};
    // Each scan thread gets a held session in place of a real one, so a scan that starts keeps
    // running until the test stops it. The factory must be in place before the start command
    // creates the thread.
    CScanPrefView::SetScanThreadSetup([&endNow](CScanThread& t) {
        t.SetSessionFactory([&endNow](CScanBridge& b, ScanOwnerKind k) {
            return std::make_unique<HeldSession>(b, k, endNow);
        });
    });
    const QString missing = testenv::NewFolder(QStringLiteral("gone")) + QStringLiteral("/not/there");
    struct Case {
        const char* what;
        bool mediaList;
        bool save;
        // The answers queued for message boxes, in order. The ids in the next field are the boxes
        // that must really appear, so an unexpected question fails the case as well.
        std::vector<int> answers;
        std::vector<int> boxes;
        bool starts;
    } cases[] = {
        {"no media list in the hot folder", false, false, {IDOK}, {198}, false},
        {"not saving: the missing save folder is not asked about", true, false, {}, {}, true},
        {"saving: the missing save folder is asked about", true, true, {IDNO}, {1022}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The two folders differ in the media list: the bare one exists but has none, which must
        // stop the start with box 198.
        const QString folder =
            c.mediaList ? NewHotFolder(QStringLiteral("hot")) : testenv::NewFolder(QStringLiteral("bare"));
        host.m_hotFolders[0] = HotFolderRow(folder, QStringLiteral("カラー1"));
        SetUpScan({QStringLiteral("a")}, c.save);
        std::memset(P().m_saveFolder, 0, sizeof P().m_saveFolder);
        // Written after SetUpScan, so the missing path is the one in force when the scan is
        // started.
        CopyToFixed(P().m_saveFolder, missing);
        testenv::ClearBoxes();
        testenv::ExpectBoxes(c.answers);
        cms->OnStartStopScan();
        EXPECT_EQ(testenv::BoxIds(), c.boxes);
        EXPECT_EQ(engine.m_scanning.load() != 0, c.starts);
        EXPECT_EQ(cms->RunsScan(), c.starts);
        if (c.starts) {
            // The same command starts and stops, depending on whether a scan is running, and the
            // button's text must return to the start wording.
            cms->OnStartStopScan(); // stop
            EXPECT_FALSE(engine.m_scanning.load());
            EXPECT_EQ(Button(1042)->text(), QStringLiteral("読み取り開始"));
        }
        // Holds for all three cases: neither skipping the question nor answering No may create the
        // folder.
        EXPECT_FALSE(QFileInfo::exists(missing));
    }
    endNow = 1;
}

TEST_F(ColourCopyView, ClosingAnIdleDocumentKeepsTheStagingFileAnotherScanCollects) {
    // The first document's last copy kept the staging file.
    const QString staging = GetHotFolderTempMultipagePath();
    // The fixture's doc and cms move on to the newest document, so the first one is remembered
    // here to be closed later.
    CScanPrefDoc* idle = doc;
    CScanCMSView* idleView = cms;
    ASSERT_TRUE(fixtures::WriteTiff(staging, {fixtures::MakePage(fixtures::Kind::Bilevel, 16, 16)}));
    idleView->SetCopyFilePath(staging);

    // A second document's sort scan runs and collects pages into the staging file.
    std::atomic<int> endNow{0};
    NewColourCopyDocument();
    // Sorting exists only in black-and-white, so the mode must be changed and applied before the
    // switch is set.
    P().m_colorMode = 0;
    cms->UpdateColorModeControls();
    SetSwitches(true, false);
    CScanPrefView::SetScanThreadSetup([&endNow](CScanThread& t) {
        t.SetSessionFactory([&endNow](CScanBridge& b, ScanOwnerKind k) {
            return std::make_unique<HeldSession>(b, k, endNow);
        });
    });
    cms->OnStartStopScan();
    ASSERT_TRUE(engine.m_scanning.load());
    // The view's timer keeps re-copy off during the scan.
    cms->OnTimer(CScanPrefView::kTimerPrintSwitches);
    EXPECT_FALSE(Button(1094)->isEnabled());
    // Two pages of 32 by 24 replace the single 16 by 16 page, so the file now clearly belongs to
    // the running scan and not to the idle document.
    const fixtures::Page collected = fixtures::MakePage(fixtures::Kind::Bilevel, 32, 24, 1, 7);
    ASSERT_TRUE(fixtures::WriteTiff(staging, {collected, collected}));
    const QByteArray before = testenv::ReadFileBytes(staging);

    // CloseDocument works on doc, so pointing it at the first document closes that one, while cms
    // still refers to the view that is scanning.
    doc = idle;
    CloseDocument();
    // The idle document holds the same path as its kept set and would normally delete it on
    // closing. Doing so during the scan would lose the pages collected so far.
    EXPECT_EQ(testenv::ReadFileBytes(staging), before);

    cms->OnStartStopScan(); // stop
    endNow = 1;
    EXPECT_FALSE(engine.m_scanning.load());
    // Without a scan a closing document removes the set it kept.
    NewColourCopyDocument();
    // The same path and the same closing, but with no scan running, which shows that the scan
    // alone protected the file.
    cms->SetCopyFilePath(staging);
    CloseDocument();
    EXPECT_FALSE(QFileInfo::exists(staging));
}

} // namespace

namespace {

TEST_F(ColourCopyView, TheIdleStatusAndTheStartButtonsTipSayWhatIsMissing) {
    const QString second = NewHotFolder(QStringLiteral("second"));
    struct Case {
        const char* what;
        std::vector<hotFolderServerList> folders;
        int chosen; // the stored choice of the list
        int textId; // the status text and, unless ready, the tip
        bool startEnabled;
    } cases[] = {
        {"no hot folder", std::vector<hotFolderServerList>(100), -1, 610, false},
        {"none chosen", {HotFolderRow(hot, QStringLiteral("カラー1"))}, -1, 611, false},
        {"one chosen",
         {HotFolderRow(hot, QStringLiteral("カラー1")), HotFolderRow(second, QString())},
         1,
         600,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.m_hotFolders = c.folders;
        // The cases list only the rows they need; the table is brought back to its usual 100, and
        // the added empty rows do not show in the list.
        host.m_hotFolders.resize(100);
        // Set before the list is filled, because filling selects the item from the stored choice;
        // -1 selects none.
        P().m_hotFolderAlias = c.chosen;
        cms->FillHotFolderCombo();
        cms->OnTimer(CScanPrefView::kTimerFreeSpace);
        EXPECT_EQ(Button(1042)->isEnabled(), c.startEnabled);
        EXPECT_EQ(qobject_cast<QLabel*>(cms->Control(1043))->text(), LoadResString(c.textId));
        // The tip explains a disabled button only. In the ready case the status still shows text
        // 600, but the tip is empty.
        EXPECT_EQ(Button(1042)->toolTip(), c.startEnabled ? QString() : LoadResString(c.textId));
    }
}

TEST_F(ColourCopyView, HotFoldersChangedElsewhereReachTheListAndTheChoiceFollowsItsFolder) {
    const QString other = NewHotFolder(QStringLiteral("other")),
                  added = NewHotFolder(QStringLiteral("added"));
    host.m_hotFolders.assign(100, hotFolderServerList{});
    host.m_hotFolders[0] = HotFolderRow(other, QStringLiteral("モノクロ"));
    host.m_hotFolders[1] = HotFolderRow(hot, QStringLiteral("カラー1"));
    P().m_hotFolderAlias = 1;
    cms->FillHotFolderCombo();
    // Cleared after the setup, so the check below sees only what the timer's refresh does to the
    // document.
    doc->SetModifiedFlag(false);

    // A hot folder added from the File menu shows up with the next tick.
    host.m_hotFolders[2] = HotFolderRow(added, QStringLiteral("カラー2"));
    cms->OnTimer(CScanPrefView::kTimerFreeSpace);
    EXPECT_EQ(ComboItems(1078), (QStringList{QStringLiteral("モノクロ"), QStringLiteral("カラー1"),
                                             QStringLiteral("カラー2")}));
    EXPECT_EQ(FromFixed(cms->GetHotFolderSetting().serverPath), hot);
    EXPECT_FALSE(doc->IsModified()) << "an unchanged choice leaves the document as it was";

    // The first row removed: the chosen folder moved up a place and stays chosen.
    host.m_hotFolders[0] = hotFolderServerList{};
    // With table row 0 empty, the chosen folder moves from list position 1 to 0. The stored choice
    // must become 0; keeping 1 would silently send copies to the folder added last.
    cms->OnTimer(CScanPrefView::kTimerFreeSpace);
    EXPECT_EQ(Combo(1078)->currentText(), QStringLiteral("カラー1"));
    EXPECT_EQ(P().m_hotFolderAlias, 0);
    EXPECT_EQ(FromFixed(cms->GetHotFolderSetting().serverPath), hot);

    // The chosen folder removed: no folder is chosen, and no copy can start to another one.
    host.m_hotFolders[1] = hotFolderServerList{};
    // One folder is left at position 0, the same number as the stored choice. Keeping the number
    // would pick a folder the user never chose, so the choice becomes -1.
    cms->OnTimer(CScanPrefView::kTimerFreeSpace);
    EXPECT_EQ(ComboItems(1078), QStringList{QStringLiteral("カラー2")});
    EXPECT_EQ(Combo(1078)->currentIndex(), -1);
    EXPECT_FALSE(Button(1042)->isEnabled());
}

TEST_F(ColourCopyView, TheCopyGroupsControlsLieInsideTheirFrameWithoutOverlapping) {
    // Geometry is final only once the window is shown and the pending layout events have run;
    // before that the rectangles mean nothing.
    cms->window()->resize(1000, 640);
    cms->window()->show();
    QApplication::processEvents();
    for (const char* group : {"grp_copy", "grp_save", "IDC_1046", "IDC_1044"}) {
        SCOPED_TRACE(group);
        auto* box = cms->findChild<QGroupBox*>(QString::fromLatin1(group));
        ASSERT_NE(box, nullptr);
        // The frame's title and border stay clear: the contents start below the title.
        QStyleOptionGroupBox option;
        // The style option is filled in by hand because QGroupBox keeps its own initialiser
        // protected. Title, parts and line width must be set for the style to work out the label's
        // place.
        option.initFrom(box);
        option.text = box->title();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        option.lineWidth = 1;
        const QRect label =
            box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        QList<QWidget*> shown;
        // Direct children only: their geometry is in the box's coordinates, as the label rectangle
        // is. Deeper widgets are measured from their own parents.
        for (QWidget* w : box->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (w->isVisibleTo(box))
                shown << w;
        // Without this an empty group would pass, since the loops below would check nothing.
        ASSERT_FALSE(shown.isEmpty());
        for (QWidget* w : shown) {
            const std::string name = w->objectName().toStdString();
            EXPECT_TRUE(box->rect().contains(w->geometry())) << name;
            EXPECT_FALSE(!box->title().isEmpty() && w->geometry().intersects(label))
                << name << " covers the title";
            for (QWidget* o : shown)
                EXPECT_FALSE(o != w && o->geometry().intersects(w->geometry()))
                    << name << " overlaps " << o->objectName().toStdString();
        }
    }
}

} // namespace
