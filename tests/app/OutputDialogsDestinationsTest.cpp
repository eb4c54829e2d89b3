// The one numbering of destinations and the dialogs that choose from it.
#include "OutputDialogsFixture.h"
#include "app/AppCommands.h"
#include "output/CPJSelectDlg.h"
#include "output/CPJSheetSetupDlg.h"
#include "output/CSelPageCMS.h"
#include "output/CSelPageFTP.h"
#include "output/CSelectFTPDlg.h"
#include "outputcore/OutputDestinations.h"
#include "platform/SettingsStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <cstring>

namespace {

using OutputDialogsDestinations = OutputDialogsApp;

// LPR settings 1 and 4 and hot folders 2 and 7 filled; row 2 of the LPR list has an alias only.
struct Lists {
    // Both lists have 100 rows, and the tests address them by 0-based row, so "LPR setting 4" is
    // lpr[3] and "hot folder 7" is hot[6].
    std::vector<divFTPserverList> lpr = std::vector<divFTPserverList>(100);
    std::vector<hotFolderServerList> hot = std::vector<hotFolderServerList>(100);
    Lists() {
        // HotRow calls Init() before copying the empty path and alias, so unused rows hold the
        // same defaults as the filled ones.
        for (auto& h : hot)
            h = HotRow(QString());
        lpr[0] = LprRow("lp1.local", "一階");
        // An alias without a server name must not count as a destination. That is why index 1
        // resolves to row 3 below, not to row 1.
        lpr[1] = LprRow("", "alias only");
        lpr[3] = LprRow("lp4.local");
        hot[1] = HotRow(QStringLiteral("/srv/hot2"), QStringLiteral("ホット2"));
        hot[6] = HotRow(QStringLiteral("/srv/hot7"));
    }
};

// Collects the item texts in display order, so one comparison checks the content, order and number
// of entries.
QStringList Texts(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// Looks at the raw bytes of the record, so it passes only when no field at all has been written
// with a nonzero value.
bool IsZero(const void* p, size_t size) {
    const auto* b = static_cast<const unsigned char*>(p);
    return std::all_of(b, b + size, [](unsigned char c) { return c == 0; });
}

} // namespace

// Walks the shared numbering: usable LPR rows first, then hot folders with a path. With LPR on,
// rows 0 and 3 take indexes 0 and 1, so index 2 is the first hot folder, row 1. With LPR off the
// hot folders start at 0. An index past the end or below zero gives None, row -1 and an empty
// text. The text is the alias if there is one, otherwise the server name or path.
TEST(OutputDialogsResolver, OneNumberingForEveryList) {
    const Lists l;
    struct Case {
        bool lprOn;
        int index;
        OutputDestination::Kind kind;
        int row;
        const char* text;
    } cases[] = {
        {true, 0, OutputDestination::Lpr, 0, "一階"},
        {true, 1, OutputDestination::Lpr, 3, "lp4.local"},
        {true, 2, OutputDestination::HotFolder, 1, "ホット2"},
        {true, 3, OutputDestination::HotFolder, 6, "/srv/hot7"},
        {true, 4, OutputDestination::None, -1, ""},
        {false, 0, OutputDestination::HotFolder, 1, "ホット2"},
        {false, 1, OutputDestination::HotFolder, 6, "/srv/hot7"},
        {false, 2, OutputDestination::None, -1, ""},
        {false, -1, OutputDestination::None, -1, ""},
    };
    for (const Case& c : cases) {
        const OutputDestination d = ResolveDestination(l.lpr, l.hot, c.lprOn, c.index);
        // The streamed LPR flag and index identify the failing table entry, since all cases share
        // these lines.
        EXPECT_EQ(d.kind, c.kind) << c.lprOn << " " << c.index;
        EXPECT_EQ(d.row, c.row) << c.lprOn << " " << c.index;
        EXPECT_EQ(d.text, QString::fromUtf8(c.text)) << c.lprOn << " " << c.index;
    }
}

TEST_F(OutputDialogsDestinations, ApplicationAccessorFollowsTheNumbering) {
    const Lists l;
    app.m_lprServers = l.lpr;
    app.m_hotFolderServers = l.hot;
    // This flag decides whether the LPR rows take up indexes. The same folder is therefore number
    // 2 while it is on and number 0 once it is off.
    app.m_ENABLEFTPPRINT = 1;
    EXPECT_EQ(FromFixed(app.GetHotFolderServer(2).serverPath), "/srv/hot2");
    EXPECT_EQ(FromFixed(app.GetHotFolderServer(1).serverPath), ""); // an LPR index names no folder
    app.m_ENABLEFTPPRINT = 0;
    EXPECT_EQ(FromFixed(app.GetHotFolderServer(0).serverPath), "/srv/hot2");
}

TEST(OutputDialogsSelPage, ThirdItemIsTheFirstHotFolderWithNoLprRecord) {
    const Lists l;
    // The third argument turns the LPR entries on; the fourth says whether there is more than one
    // page to print, which the all-pages box depends on.
    CSelPageFTP dialog(l.lpr, l.hot, true, false);
    EXPECT_EQ(Texts(dialog.destinationList()),
              QStringList({QStringLiteral("一階"), "lp4.local", QStringLiteral("ホット2"), "/srv/hot7"}));
    EXPECT_FALSE(dialog.allPagesBox()->isEnabled()); // one page only
    dialog.copiesEdit()->setValue(3);
    dialog.destinationList()->setCurrentIndex(2);
    dialog.printButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.copies, 3);
    EXPECT_EQ(FromFixed(dialog.hotResult.serverPath), "/srv/hot2");
    // Only the record of the chosen kind is filled. The LPR record stays all zero, so a caller can
    // tell which kind was picked.
    EXPECT_TRUE(IsZero(&dialog.lprResult, sizeof dialog.lprResult));

    CSelPageFTP lprOff(l.lpr, l.hot, false, true);
    EXPECT_EQ(Texts(lprOff.destinationList()), QStringList({QStringLiteral("ホット2"), "/srv/hot7"}));
    EXPECT_TRUE(lprOff.allPagesBox()->isEnabled());
    lprOff.allPagesBox()->setChecked(true);
    // Nothing is selected by hand here, so getting /srv/hot2 also shows that the list opens on its
    // first entry.
    lprOff.printButton()->click();
    EXPECT_EQ(lprOff.allPages, 1);
    EXPECT_EQ(FromFixed(lprOff.hotResult.serverPath), "/srv/hot2");
}

TEST(OutputDialogsSelPage, NothingOfferedKeepsPrintDisabled) {
    Lists l;
    for (auto& h : l.hot)
        h = HotRow(QString());
    // The LPR rows are still filled, but with LPR off they are not offered, and the emptied hot
    // folders leave no entry at all.
    CSelPageFTP ftp(l.lpr, l.hot, false, false);
    EXPECT_EQ(ftp.destinationList()->count(), 0);
    EXPECT_FALSE(ftp.printButton()->isEnabled());
    // The server check would succeed, so the disabled button can only come from the empty list.
    CSelPageCMS cms(l.hot, false, [](hotFolderServerList&) { return true; });
    EXPECT_FALSE(cms.printButton()->isEnabled());
}

TEST(OutputDialogsSelPage, ColourCopyTakesTheFirstOfEqualAliasesAndWaitsForTheServer) {
    Lists l;
    // Gives row 6 the same alias as row 1, so the two list entries can't be told apart by their
    // text.
    l.hot[6] = HotRow(QStringLiteral("/srv/hot7"), QStringLiteral("ホット2"));
    bool reachable = false;
    QString checked;
    // The lambda captures by reference: changing reachable later alters the answer of the next
    // check, and checked records which folder the dialog asked about.
    CSelPageCMS dialog(l.hot, false, [&](hotFolderServerList& rec) {
        checked = FromFixed(rec.serverPath);
        return reachable;
    });
    dialog.show();
    ASSERT_EQ(dialog.destinationList()->count(), 2);
    // Picks the second of the two equal entries. The record is looked up by its text and the first
    // match wins, so the check still receives /srv/hot2.
    dialog.destinationList()->setCurrentIndex(1);
    dialog.printButton()->click();
    EXPECT_EQ(checked, "/srv/hot2");
    EXPECT_TRUE(dialog.isVisible()); // the server check failed: the dialog stays
    reachable = true;
    dialog.printButton()->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(FromFixed(dialog.hotResult.serverPath), "/srv/hot2");
}

TEST_F(OutputDialogsDestinations, PrintSettingsRoundTripTheirNumbers) {
    const Lists l;
    app.m_lprServers = l.lpr;
    app.m_hotFolderServers = l.hot;
    app.m_ENABLEFTPPRINT = 1;
    int32_t block[25];
    for (int i = 0; i < 25; ++i)
        block[i] = i % 4; // copies 0..3, list indexes 0..3
    // The value 77 marks entries that no control uses. It must survive the round trip, so a write
    // to a wrong index shows up.
    for (int unused : {3, 9, 16, 23})
        block[unused] = 77;
    // A nonzero first entry opens the dialog with the distribute box checked, which enables the
    // grid and disables the common copies.
    block[0] = 1;
    int32_t original[25];
    std::copy(std::begin(block), std::end(block), original);

    // Cancel leaves the block alone.
    WhenShown<CSelectFTPDlg>([](CSelectFTPDlg* d) {
        // This edit has to be discarded: a cancelled dialog must return false and write nothing to
        // the block.
        d->gridCopies(0, 0)->setValue(9);
        d->reject();
    });
    EXPECT_FALSE(SettingsDialogs().printSettings(frame, app, block));
    EXPECT_TRUE(std::equal(std::begin(block), std::end(block), original));

    // The LPR settings reached from the dialog add a server; the lists are filled again.
    SettingsDialogs().lprSettings = [](QWidget*, LprSettingsData& d) {
        // Stands in for the LPR dialog being accepted with a new server in row 5. Usable LPR rows
        // are then 0, 3 and 5, so with two hot folders each list grows from 4 to 5 entries.
        d.rows[5] = LprRow("lp6.local");
        return true;
    };
    WhenShown<CSelectFTPDlg>([](CSelectFTPDlg* d) {
        EXPECT_TRUE(d->distributeBox()->isChecked());
        EXPECT_FALSE(d->commonCopies()->isEnabled());
        EXPECT_TRUE(d->gridCopies(2, 4)->isEnabled());
        EXPECT_EQ(d->list(1)->count(), 4);
        d->lprButton()->click();
        EXPECT_EQ(d->list(1)->count(), 5);
        EXPECT_EQ(d->list(3)->currentIndex(), 0); // stored index 24 % 4
        d->distributeBox()->click();
        EXPECT_TRUE(d->commonCopies()->isEnabled());
        EXPECT_FALSE(d->list(2)->isEnabled());
        d->commonCopies()->setValue(12);
        // Index 4 exists only after the refill. It now means the hot folder in row 6, which was
        // index 3 before the new server moved the hot folders up by one.
        d->list(0)->setCurrentIndex(4);
        // Distribution is off by now, yet the grid value is still stored: block[13] goes from 13 %
        // 4 = 1 to 0.
        d->gridCopies(1, 2)->setValue(0);
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == "OK")
                b->click();
    });
    ASSERT_TRUE(SettingsDialogs().printSettings(frame, app, block));
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[1], 12);
    EXPECT_EQ(block[2], 4);
    EXPECT_EQ(block[13], 0);
    // Copies and list indexes that were not touched must come back as they were, even though the
    // lists were refilled while the dialog was open.
    for (int i : {4, 5, 10, 11, 17, 24})
        EXPECT_EQ(block[i], original[i]) << i;
    for (int unused : {3, 9, 16, 23})
        EXPECT_EQ(block[unused], 77) << unused;
}

TEST_F(OutputDialogsDestinations, PrintSheetFolderChosenByRow) {
    // Zeroing every record leaves just the two folders set below, so the expected entries don't
    // depend on what startup loaded.
    std::memset(app.m_pjSheetFolders.data(), 0, app.m_pjSheetFolders.size() * sizeof(pjSheetFolderList));
    CopyToFixed(app.m_pjSheetFolders[1].folderPath, QStringLiteral("/srv/pj2"));
    CopyToFixed(app.m_pjSheetFolders[4].folderPath, QStringLiteral("/srv/pj5"));
    struct Case {
        int incoming;
        int item;
        const char* path;
    } cases[] = {{4, 1, "/srv/pj5"}, {2, 0, "/srv/pj2"}, {-1, 0, "/srv/pj2"}};
    // The dialog shows 1-based numbers of the configured rows only: rows 1 and 4 appear as "2" and
    // "5". Incoming row 4 therefore selects item 1, and -1, which matches no row, falls back to
    // item 0.
    for (const Case& c : cases) {
        int row = c.incoming;
        WhenShown<CPJSelectDlg>([&c](CPJSelectDlg* d) {
            EXPECT_EQ(Texts(d->numberList()), QStringList({"2", "5"}));
            EXPECT_EQ(d->numberList()->currentIndex(), c.item) << c.incoming;
            EXPECT_EQ(d->pathEdit()->text(), c.path);
            d->numberList()->setCurrentIndex(1);
            EXPECT_EQ(d->pathEdit()->text(), "/srv/pj5");
            d->okButton()->click();
        });
        ASSERT_TRUE(SettingsDialogs().pjSheetSelect(frame, app, row));
        // The result is the 0-based row, not the item index: item 1, shown as "5", comes back as
        // 4.
        EXPECT_EQ(row, 4);
    }

    // No folder configured: OK does nothing.
    std::memset(app.m_pjSheetFolders.data(), 0, app.m_pjSheetFolders.size() * sizeof(pjSheetFolderList));
    int row = 1;
    WhenShown<CPJSelectDlg>([](CPJSelectDlg* d) {
        EXPECT_EQ(d->pathEdit()->text(), "");
        d->okButton()->click();
        EXPECT_TRUE(d->isVisible());
        d->reject();
    });
    EXPECT_FALSE(SettingsDialogs().pjSheetSelect(frame, app, row));
    // After Cancel the caller's row keeps the value it came in with.
    EXPECT_EQ(row, 1);
}

TEST_F(OutputDialogsDestinations, PrintSheetSetupNeedsAPathWhileOn) {
    const QString longPath = QStringLiteral("/") + QString(222, u'p'); // 223 characters
    app.m_ENABLEPJSHEETPRINT = 0;
    // Queues the answer for the single message box expected, the one raised by OK while no path is
    // set.
    testenv::ExpectBoxes({IDOK});
    WhenShown<CPJSheetSetupDlg>([longPath](CPJSheetSetupDlg* d) {
        EXPECT_FALSE(d->list()->isEnabled());
        d->enableBox()->click();
        EXPECT_EQ(d->list()->currentRow(), 0);
        d->okButton()->click();
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{235});
        EXPECT_TRUE(d->isVisible());
        d->pathEdit()->setText(longPath + QStringLiteral("cut"));
        EXPECT_EQ(d->pathEdit()->text(), longPath); // the edit takes 223 characters
        // Moving to another row is what writes the edited path into the row being left, here
        // column 1 of row 0.
        d->list()->setCurrentCell(3, 0);
        EXPECT_EQ(d->list()->item(0, 1)->text(), longPath);
        d->okButton()->click();
    });
    ASSERT_TRUE(frame->SendCommand(ID_PJSHEET_SETTINGS));
    EXPECT_EQ(app.m_ENABLEPJSHEETPRINT, 1);
    EXPECT_EQ(FromFixed(app.m_pjSheetFolders[0].folderPath), longPath);
    EXPECT_EQ(
        CSettingsStore().GetString(QStringLiteral("PJ_FOLDERPATH"), QStringLiteral("PJ_FOLDERPATH#000")),
        longPath);

    // Switched off, the folders stay.
    WhenShown<CPJSheetSetupDlg>([](CPJSheetSetupDlg* d) {
        // The box is on when the dialog reopens, so this click switches it off; OK is then
        // accepted.
        d->enableBox()->click();
        d->okButton()->click();
    });
    ASSERT_TRUE(frame->SendCommand(ID_PJSHEET_SETTINGS));
    EXPECT_EQ(app.m_ENABLEPJSHEETPRINT, 0);
    EXPECT_EQ(FromFixed(app.m_pjSheetFolders[0].folderPath), longPath);
}
