// Command 32000 opens the scanner information dialog that the application installs at start-up.
#include "AppCoreTestSupport.h"
#include "app/MainFrame.h"
#include "app/SettingsCommands.h"
#include "app/Velmora4App.h"
#include "praxsdrv/PraxsSimControl.h"
#include "scanengine/CScsiTest.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

class ScannerInfoDialogCommand : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSettingsDialogs();
        praxssim::ResetDevice();
        app = std::make_unique<CVelmora4App>(); // installs the application's dialogs
        ASSERT_TRUE(appcoretest::StartHeadless(*app));
        frame = app->m_pMainFrame;
    }
    void TearDown() override {
        app->ExitInstance();
        app.reset();
        ResetSettingsDialogs();
        praxssim::ResetDevice();
    }
    std::unique_ptr<CVelmora4App> app;
    CMainFrame* frame = nullptr;
};

} // namespace

TEST_F(ScannerInfoDialogCommand, OpensTheDialogWithTheScannerRevision) {
    QString revision;
    // Queued before the command is sent: the modal dialog holds SendCommand until accept() runs,
    // so only its own event loop can fire this callback.
    QTimer::singleShot(0, [&] {
        auto* dialog = dynamic_cast<CScsiTest*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        revision = dialog->FieldText(1128);
        dialog->accept();
    });
    ASSERT_TRUE(frame->SendCommand(ID_SCANNER_INFO));
    EXPECT_EQ(revision, QStringLiteral("0.1.10"));
    EXPECT_EQ(praxssim::CallCount("zscClose"), 1);
    EXPECT_EQ(StandInCalls(QStringLiteral("scannerinfo")), 0);
}

TEST_F(ScannerInfoDialogCommand, DisabledWhileAScanRuns) {
    app->m_scanning = 1;
    EXPECT_FALSE(frame->SendCommand(ID_SCANNER_INFO));
    // Calls the handler directly, past the greyed command, so its own scan check must also keep
    // the device unopened.
    RunScannerInfoCommand(*app, nullptr);
    app->m_scanning = 0;
    EXPECT_EQ(praxssim::CallCount("zscOpenMulti"), 0);
}
