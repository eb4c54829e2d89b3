// The document a start opens (the new Untitled1, or a settings file named on the command line)
// is the active document at once: the File menu serves it and Ctrl+S saves it, before the user has
// clicked any window.
#include "AppCoreTestSupport.h"
#include "app/MainFrame.h"
#include "app/Velmora4App.h"
#include "platform/DocTemplate.h"
#include "platform/SettingsStore.h"
#include "scanparam/ScanParam.h"
#include "scanparam/ScanPrefDoc.h"
#include "support/TestEnvironment.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Starts the program inside each test and checks that the document it opens can be used at once.
// SetUp only prepares a clean settings file and install folder, because Start must first receive
// the arguments of the test. Start initialises the application, shows the frame and waits until it
// is active; the tests then press Ctrl+S and read the saved file back.
class StartupDocumentMenu : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings left by an earlier test would otherwise influence this start.
        QFile::remove(CSettingsStore().FileName());
        testenv::ClearBoxes();
        appcoretest::SetInstallPath(appcoretest::MakeFakeInstall(0));
    }
    void TearDown() override {
        CScanPrefDoc::SetSavePathPrompt({});
        // A document left modified may ask to be saved when the application exits, so No must be
        // set before ExitInstance.
        testenv::AnswerAllBoxes(IDNO);
        app.ExitInstance();
        testenv::AnswerAllBoxes(0);
    }
    // Starts with the given arguments and shows the main window as the start does, active.
    bool Start(const QStringList& arguments) {
        AppStartOptions options;
        options.headless = true;
        options.startupLockWaitMs = 5000;
        options.arguments = arguments;
        if (app.InitInstance(options) != AppStartEnd::Running)
            return false;
        frame = app.m_pMainFrame;
        frame->show();
        frame->activateWindow();
        // Qt serves a window's shortcuts only while that window is active, so Ctrl+S would be lost
        // without this wait.
        return QTest::qWaitForWindowActive(frame);
    }
    bool Enabled(int id) {
        frame->UpdateCommandUI();
        return frame->Command(id) && frame->Command(id)->isEnabled();
    }
    void PressCtrlS() {
        // The key goes to the widget that has the focus, as a user's would, or to the frame if
        // none has it.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : frame;
        QTest::keyClick(target, Qt::Key_S, Qt::ControlModifier);
    }
    static int StoredResolution(const QString& path) {
        CScanParam p;
        return p.Load(path) ? int(p.m_resolution) : -1;
    }

    CVelmora4App app;
    CMainFrame* frame = nullptr;
};

TEST_F(StartupDocumentMenu, NewDocumentOfTheStartIsServedAndCtrlSSavesIt) {
    ASSERT_TRUE(Start({}));
    const QList<CDocument*> docs = app.m_pScanDocTemplate->GetDocuments();
    // Started without arguments, the program opens exactly one document, which makes first() below
    // valid.
    ASSERT_EQ(docs.size(), 1);
    auto* doc = qobject_cast<CScanPrefDoc*>(docs.first());
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(frame->ActiveDocument(), doc);
    for (int id : {ID_FILE_CLOSE, ID_FILE_SAVE, ID_FILE_SAVE_AS})
        EXPECT_TRUE(Enabled(id)) << id;

    const QString path = testenv::NewFolder(QStringLiteral("startup")) + QStringLiteral("/first.vl3");
    int asked = 0;
    CScanPrefDoc::SetSavePathPrompt([&](CScanPrefDoc* d) {
        EXPECT_EQ(d, doc);
        ++asked;
        return path;
    });
    doc->m_scanParam.m_resolution = 300;
    doc->SetModifiedFlag();
    PressCtrlS();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(StoredResolution(path), 300);
    EXPECT_FALSE(doc->IsModified());
}

TEST_F(StartupDocumentMenu, SettingsFileNamedAtTheStartIsSavedInPlaceByCtrlS) {
    const QString path = testenv::NewFolder(QStringLiteral("startup")) + QStringLiteral("/named.vl3");
    {
        // The file must exist before Start, which receives its path as the only argument.
        CScanParam p;
        p.m_resolution = 200;
        ASSERT_TRUE(p.Save(path));
    }
    ASSERT_TRUE(Start({path}));
    auto* doc = qobject_cast<CScanPrefDoc*>(frame->ActiveDocument());
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->GetPathName(), path);
    for (int id : {ID_FILE_CLOSE, ID_FILE_SAVE, ID_FILE_SAVE_AS})
        EXPECT_TRUE(Enabled(id)) << id;

    // Being asked for a path at all is a failure here; the empty answer then cancels that save.
    CScanPrefDoc::SetSavePathPrompt([](CScanPrefDoc*) {
        ADD_FAILURE() << "a named document is saved without asking";
        return QString();
    });
    doc->m_scanParam.m_resolution = 600;
    doc->SetModifiedFlag();
    PressCtrlS();
    // Reading 600 back from the same path shows that the 200 written before the start was replaced
    // in place.
    EXPECT_EQ(StoredResolution(path), 600);
    EXPECT_FALSE(doc->IsModified());
}

} // namespace
