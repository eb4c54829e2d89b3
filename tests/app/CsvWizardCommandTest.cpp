// Command 32005 runs the CSV link wizard that the application installs at start-up; the new
// job reaches the job list view's loader.
#include "AppCoreTestSupport.h"
#include "app/MainFrame.h"
#include "app/SettingsCommands.h"
#include "app/Velmora4App.h"
#include "base/AppPaths.h"
#include "csvjob/CCSVWizard.h"
#include "csvjob/CWizPP1.h"
#include "csvjob/CWizPP5.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QTimer>
#include <gtest/gtest.h>

// Feeds a two-row CSV through the modal wizard and checks the job that results. SendCommand blocks
// while the wizard is open, so a polling timer started beforehand fills in the pages from inside
// the modal event loop. Once the command returns, the test compares the path handed to the load
// hook and the files in the in-progress folder.
TEST(CsvJobWizardCommand, FinishedWizardLeavesAJobForTheListView) {
    ResetSettingsDialogs();
    CVelmora4App app;
    ASSERT_TRUE(appcoretest::StartHeadless(app));
    app.m_CSV_CAT_STRING = QStringLiteral("_");

    const QString path = testenv::NewFolder() + QStringLiteral("/orders.csv");
    {
        // The end of this block destroys f, which flushes and closes the CSV before the wizard
        // needs it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("A1,x\r\nA2,y\r\n");
    }
    QString loaded;
    // Assignment binds tighter than the comma, so this stores the job path and then returns true.
    SettingsDialogs().loadJobInActiveView = [&](CVelmora4App&, const QString& job) {
        return loaded = job, true;
    };
    bool drove = false;
    // Drives the wizard once it runs modally (the timer keeps looking until it does).
    QTimer driver;
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* w = qobject_cast<CCSVWizard*>(QApplication::activeModalWidget());
        if (!w)
            return;
        // Stopped before the steps below so that later ticks cannot repeat them.
        driver.stop();
        w->m_page1->m_path->setText(path);
        w->next();
        // Columns 0 and 1 both go into the name, so the row "A1,x" is expected as "A1_x", joined
        // by the "_" set above.
        w->m_saveNameColumnUsed[0] = w->m_saveNameColumnUsed[1] = 1;
        w->m_resultColumnUsed[1] = 1;
        // With the next() above this makes five moves; a page that refuses to advance leaves drove
        // false.
        for (int i = 0; i < 4; ++i)
            w->next();
        w->m_page6->m_start->setChecked(false);
        drove = w->currentId() == CCSVWizard::Page6;
        w->button(QWizard::FinishButton)->click();
        if (w->isVisible()) // a refusal kept it open: end it rather than hang
            w->done(QDialog::Rejected);
    });
    driver.start();
    ASSERT_TRUE(app.m_pMainFrame->SendCommand(ID_CSV_WIZARD));
    EXPECT_TRUE(drove);
    EXPECT_EQ(StandInCalls(QStringLiteral("csvwizard")), 0);
    EXPECT_EQ(loaded, GetJobInProgressFolder() + QStringLiteral("orders.csv"));
    QFile rows(GetJobInProgressFolder() + QStringLiteral("orders.csv"));
    ASSERT_TRUE(rows.open(QIODevice::ReadOnly));
    // Both files are opened without text translation, so the CRLF endings are compared byte for
    // byte.
    EXPECT_EQ(rows.readAll(), QStringLiteral("A1_x,未実施\r\nA2_y,未実施\r\n").toUtf8());
    EXPECT_TRUE(QFile::exists(GetJobInProgressFolder() + QStringLiteral("orders.prm")));
    EXPECT_TRUE(QFile::exists(GetJobInProgressFolder() + QStringLiteral("orders.vl3")));
    app.ExitInstance();
    // The load hook refers to the local variable loaded, so it must not stay installed past this
    // scope.
    ResetSettingsDialogs();
}
