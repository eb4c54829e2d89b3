// Command 32003 opens the file-name tool on the application's settings and takes them back.
#include "AppCoreTestSupport.h"
#include "app/AppCommands.h"
#include "app/MainFrame.h"
#include "app/SettingsCommands.h"
#include "app/Velmora4App.h"
#include "controls/CMyListCtrl.h"
#include "imagedoc/CFileRenameDlg.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Runs each test against a started headless application; the dialog settings are reset on both
// sides so that no test sees what another left.
class FileNameToolCommand : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSettingsDialogs();
        appcoretest::SetInstallPath(appcoretest::MakeFakeInstall(0));
        AppStartOptions options;
        options.headless = true;
        options.startupLockWaitMs = 5000;
        // A fatal failure here skips the test body, while TearDown still runs; frame is then still
        // null.
        ASSERT_EQ(app.InitInstance(options), AppStartEnd::Running);
        frame = app.m_pMainFrame;
    }
    void TearDown() override {
        app.ExitInstance();
        ResetSettingsDialogs();
    }
    CVelmora4App app;
    CMainFrame* frame = nullptr;
};

} // namespace

TEST_F(FileNameToolCommand, OpensOnTheLastFolderAndStoresTheNewOne) {
    const QString first = testenv::NewFolder(QStringLiteral("first"));
    const QString second = testenv::NewFolder(QStringLiteral("second"));
    // Each folder holds one file with a name of its own, so the listed names tell which folder the
    // tool opened on.
    ASSERT_TRUE(fixtures::WriteTiff(first + QStringLiteral("/a.tif"),
                                    {fixtures::MakePage(fixtures::Kind::Bilevel, 32, 32)}));
    ASSERT_TRUE(fixtures::WriteTiff(second + QStringLiteral("/b.tif"),
                                    {fixtures::MakePage(fixtures::Kind::Bilevel, 32, 32)}));
    app.m_FILERENAME_FOLDERPATH = first;
    // Starts at 0 so that the single toggle below must come back as 1.
    app.m_ENABLE_THUMBVIEW_FILENAMEDLG = 0;
    QStringList listed;
    // Queued before the command is sent, because SendCommand blocks while the modal tool is open;
    // the timer fires inside the tool's event loop.
    QTimer::singleShot(0, [&] {
        auto* tool = qobject_cast<CFileRenameDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(tool, nullptr);
        // Read before the folder is changed, so the list shows what the stored setting gave.
        for (int i = 0; i < tool->m_list->topLevelItemCount(); ++i)
            listed << tool->m_list->topLevelItem(i)->text(0);
        tool->m_folderBox->setText(second);
        tool->OnRefresh();
        tool->OnToggleThumbnails();
        // Closing ends the modal loop and lets SendCommand return to the checks.
        tool->Button(CFileRenameDlg::kClose)->click();
    });
    ASSERT_TRUE(frame->SendCommand(ID_FILENAME_TOOL));
    EXPECT_EQ(listed, QStringList{QStringLiteral("a.tif")});
    EXPECT_EQ(app.m_FILERENAME_FOLDERPATH, second);
    EXPECT_EQ(app.m_ENABLE_THUMBVIEW_FILENAMEDLG, 1);
}
