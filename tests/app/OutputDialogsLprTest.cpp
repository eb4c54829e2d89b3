// The LPR settings dialog, opened through its menu command.
#include "OutputDialogsFixture.h"
#include "app/AppCommands.h"
#include "output/CFtpDlg.h"
#include "platform/SettingsStore.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTest>

namespace {

using OutputDialogsLpr = OutputDialogsApp;

// Columns are 0 for the row number, 1 server, 2 queue and 3 alias. The cell must have an item,
// which holds for empty rows too.
QString Cell(CFtpDlg* d, int row, int column) {
    return d->list()->item(row, column)->text();
}

// Turns LPR on and fills rows 0 to 4 with s1 to s5, all with queue "q" and no alias.
void FillFive(CVelmora4App& app) {
    app.m_ENABLEFTPPRINT = 1;
    const char* servers[] = {"s1", "s2", "s3", "s4", "s5"};
    for (int n = 0; n < 5; ++n)
        app.m_lprServers[n] = LprRow(servers[n], "", "q");
}

} // namespace

TEST_F(OutputDialogsLpr, DeleteMovesRowsUpAndOkStoresThem) {
    FillFive(app);
    WhenShown<CFtpDlg>([](CFtpDlg* d) {
        EXPECT_EQ(d->list()->currentRow(), 0); // LPR on: row 1 selected
        EXPECT_EQ(d->serverEdit()->text(), "s1");
        d->list()->setCurrentCell(2, 0);
        // Removes s3 from row 2: s4 and s5 move up and row 4 becomes empty. A blank row is added
        // at the end, so the list keeps its 100 rows, and the selection stays on row 2, now s4.
        d->deleteAction()->trigger();
        EXPECT_EQ(Cell(d, 2, 1), "s4");
        EXPECT_EQ(Cell(d, 3, 1), "s5");
        EXPECT_EQ(Cell(d, 4, 1), "");
        EXPECT_EQ(d->list()->rowCount(), 100);
        EXPECT_EQ(Cell(d, 99, 0), "100");
        EXPECT_EQ(Cell(d, 99, 1), "");
        EXPECT_EQ(d->list()->currentRow(), 2);
        EXPECT_EQ(d->serverEdit()->text(), "s4");

        // An edit is written into the row being left, and Enter writes without closing.
        d->aliasEdit()->setText(QStringLiteral("四番"));
        d->list()->setCurrentCell(3, 0);
        EXPECT_EQ(Cell(d, 2, 3), QStringLiteral("四番"));
        d->queueEdit()->setText(QStringLiteral("raw"));
        // Enter usually presses a dialog's default button. Here it must only write the queue into
        // row 3 and leave the dialog open.
        QTest::keyClick(d, Qt::Key_Return);
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(Cell(d, 3, 2), "raw");
        d->okButton()->click();
    });
    ASSERT_TRUE(frame->SendCommand(ID_LPR_SETTINGS));
    EXPECT_EQ(FromFixed(app.m_lprServers[2].serverName), "s4");
    EXPECT_EQ(FromFixed(app.m_lprServers[2].aliasName), QStringLiteral("四番"));
    EXPECT_EQ(FromFixed(app.m_lprServers[3].queueName), "raw");
    EXPECT_EQ(FromFixed(app.m_lprServers[4].serverName), "");

    // Reads the settings file through a separate QSettings object, so the keys are checked as
    // stored, with 0-based row numbers.
    QSettings fresh(CSettingsStore().FileName(), QSettings::IniFormat);
    EXPECT_EQ(fresh.value("FTP_SERVERS/FTP_SERVER#2").toString(), "s4");
    EXPECT_EQ(fresh.value("FTP_SERVERS/FTP_ALIAS#2").toString(), QStringLiteral("四番"));
    EXPECT_EQ(fresh.value("FTP_SERVERS/FTP_QUENAME#3").toString(), "raw");
    EXPECT_EQ(fresh.value("FTP_SERVERS/FTP_SERVER#4").toString(), "");
}

TEST_F(OutputDialogsLpr, OkWithoutAnyServerAsks139UntilLprIsOff) {
    app.m_ENABLEFTPPRINT = 1;
    // A row with only an alias doesn't count as a server, so OK is refused with box 139 as long as
    // LPR is on.
    app.m_lprServers[0] = LprRow("", "alias only");
    testenv::ExpectBoxes({IDOK});
    WhenShown<CFtpDlg>([](CFtpDlg* d) {
        d->okButton()->click();
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{139});
        d->enableBox()->click(); // off: OK closes even with no server
        // Switching LPR off also clears the selection.
        EXPECT_EQ(d->list()->currentRow(), -1);
        d->okButton()->click();
    });
    ASSERT_TRUE(frame->SendCommand(ID_LPR_SETTINGS));
    EXPECT_EQ(app.m_ENABLEFTPPRINT, 0);
    EXPECT_EQ(FromFixed(app.m_lprServers[0].aliasName), "alias only"); // the rows are kept
}

TEST_F(OutputDialogsLpr, CancelUndoesPastesAndDeletes) {
    FillFive(app);
    // A copy of the whole list, taken before the dialog opens, to compare against after Cancel.
    const auto before = app.m_lprServers;
    WhenShown<CFtpDlg>([](CFtpDlg* d) {
        // The enabled state of the menu actions is refreshed by this call, so it is repeated after
        // the selection changes.
        d->UpdateMenuState();
        EXPECT_FALSE(d->pasteAction()->isEnabled()); // nothing copied yet
        // Copies row 0, which is selected when the dialog opens with LPR on; that is why s1 is
        // pasted into row 7.
        d->copyAction()->trigger();
        d->list()->setCurrentCell(7, 0);
        d->UpdateMenuState();
        EXPECT_FALSE(d->copyAction()->isEnabled()); // an empty row cannot be copied
        EXPECT_TRUE(d->pasteAction()->isEnabled());
        d->pasteAction()->trigger();
        EXPECT_EQ(Cell(d, 7, 1), "s1");
        EXPECT_EQ(d->serverEdit()->text(), "s1");
        d->list()->setCurrentCell(0, 0);
        d->deleteAction()->trigger();
        EXPECT_EQ(Cell(d, 0, 1), "s2");
        d->reject();
    });
    // The command reports success even though the dialog was cancelled, so the result says nothing
    // about whether settings changed.
    ASSERT_TRUE(frame->SendCommand(ID_LPR_SETTINGS));
    for (int n = 0; n < 100; ++n)
        EXPECT_EQ(FromFixed(app.m_lprServers[n].serverName), FromFixed(before[n].serverName)) << n;
    // The fixture starts each test with an empty store, so a single key in this section would mean
    // that Cancel had saved something.
    EXPECT_TRUE(CSettingsStore().Keys(QStringLiteral("FTP_SERVERS")).isEmpty());
}
