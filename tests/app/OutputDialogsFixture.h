#pragma once

#include "AppCoreTestSupport.h"
#include "app/MainFrame.h"
#include "app/SettingsCommands.h"
#include "app/Velmora4App.h"
#include "platform/SettingsStore.h"
#include "platform/TextCodec.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

// A started application whose menu commands open the real dialogs.
class OutputDialogsApp : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test starts from an empty per-user store, whatever an earlier test stored.
        QFile::remove(CSettingsStore().FileName());
        ResetSettingsDialogs();
        testenv::ClearBoxes();
        ASSERT_TRUE(appcoretest::StartHeadless(app));
        frame = app.m_pMainFrame;
    }
    void TearDown() override {
        for (const char* name : {"lpr", "cms", "pjsheet", "profiles"})
            EXPECT_EQ(StandInCalls(QLatin1String(name)), 0) << name;
        app.ExitInstance();
        ResetSettingsDialogs();
    }
    CVelmora4App app;
    CMainFrame* frame = nullptr;
};

// A started application whose main window is shown; a question left open at the end (closing a
// document) is answered No.
class ShownAppTest : public OutputDialogsApp {
protected:
    void TearDown() override {
        testenv::AnswerAllBoxes(IDNO);
        OutputDialogsApp::TearDown();
        testenv::AnswerAllBoxes(0);
    }
    // Shows the main window and lets it settle.
    void ShowFrame() {
        ASSERT_NE(frame, nullptr);
        frame->show();
        Settle();
    }
    // Lets the window system and the queued work of the last step settle.
    static void Settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            QTest::qWait(20);
        }
    }
};

// Runs `drive` on the modal dialog of type D once the event loop has shown it.
template <typename D> void WhenShown(std::function<void(D*)> drive) {
    QTimer::singleShot(0, [drive] {
        auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        drive(dialog);
    });
}

inline divFTPserverList LprRow(const char* server, const char* alias = "", const char* queue = "") {
    divFTPserverList r{};
    CopyToFixed(r.serverName, QString::fromUtf8(server));
    CopyToFixed(r.aliasName, QString::fromUtf8(alias));
    CopyToFixed(r.queueName, QString::fromUtf8(queue));
    return r;
}

inline hotFolderServerList HotRow(const QString& path, const QString& alias = QString()) {
    hotFolderServerList r;
    r.Init();
    CopyToFixed(r.serverPath, path);
    CopyToFixed(r.aliasname, alias);
    return r;
}
