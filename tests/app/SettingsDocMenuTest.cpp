// The settings document's File menu in the running program: Close, Save, Save As and the two
// standard-settings commands reach the active document and its scan view (scan settings or simple
// colour copy), and are greyed while a scan runs or a stopped scan still ends.
#include "OutputDialogsFixture.h"
#include "app/AppCommands.h"
#include "app/ChildFrame.h"
#include "platform/DocTemplate.h"
#include "platform/SettingsStore.h"
#include "scanparam/ScanParam.h"
#include "scanparam/ScanPrefDoc.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Runs the File menu commands against real settings documents in the started program. Open creates
// a document and waits until its view is active, because the commands act on the active document
// and choose the stored value by its view. Tests then send commands through the frame and check
// the files on disk, the settings store and the template's list of documents. The save path prompt
// and the box answers are shared settings outside the fixture, so TearDown puts them back around
// the base class's shutdown.
class SettingsDocMenu : public OutputDialogsApp {
protected:
    void TearDown() override {
        CScanPrefDoc::SetSavePathPrompt({});
        app.m_scanning = 0;
        app.m_scanStopping = 0;
        // No must be in force before the base TearDown, so that a save question for a document
        // left modified gets an answer during shutdown. The standing answer is set back to 0 only
        // afterwards.
        testenv::AnswerAllBoxes(IDNO);
        OutputDialogsApp::TearDown();
        testenv::AnswerAllBoxes(0);
    }
    // A new settings document, active and showing its scan view (the colour copy view for a simple
    // colour copy document).
    CScanPrefDoc* Open(bool colourCopy) {
        // Each step tolerates a null result, so a document that could not be created comes back as
        // null and the caller's ASSERT_NE stops the test.
        auto* doc = qobject_cast<CScanPrefDoc*>(AppFileNew(app, colourCopy));
        auto* own = doc ? qobject_cast<CChildFrame*>(doc->GetOwnFrame()) : nullptr;
        if (!own)
            return nullptr;
        CView* shown = colourCopy ? own->m_pScanCMSView : own->m_pScanPrefView;
        // The view may become active only after events have been handled, so this runs the event
        // loop until it does or the deadline passes.
        if (!QTest::qWaitFor([&] { return own->GetActiveView() == shown; }, testenv::kWaitDeadlineMs))
            return nullptr;
        return frame->ActiveDocument() == doc ? doc : nullptr;
    }
    bool Enabled(int id) {
        // An action keeps its last enabled state until the frame updates it, so the update must
        // come before the question. An id without an action counts as disabled.
        frame->UpdateCommandUI();
        return frame->Command(id) && frame->Command(id)->isEnabled();
    }
    static QByteArray Stored(const char* value) {
        return CSettingsStore().GetBinary(QStringLiteral("Settings"), QLatin1String(value));
    }
    static int StoredResolution(const QString& path) {
        CScanParam p;
        // A file that cannot be loaded gives -1, which matches none of the resolutions the tests
        // expect, so a missing file fails the comparison.
        return p.Load(path) ? int(p.m_resolution) : -1;
    }

    static constexpr int kCommands[] = {ID_FILE_CLOSE, ID_FILE_SAVE, ID_FILE_SAVE_AS,
                                        ID_SAVE_STANDARD_SETTINGS, ID_RESET_STANDARD_SETTINGS};
};

TEST_F(SettingsDocMenu, TheFileMenuListsTheCommandsWithTheirTexts) {
    QMenu* file = nullptr;
    // Finds the File menu by the New command it contains and not by its title, so the test does
    // not depend on the title's wording.
    for (QAction* a : frame->menuBar()->actions())
        if (a->menu() && a->menu()->actions().contains(frame->Command(ID_FILE_NEW)))
            file = a->menu();
    ASSERT_NE(file, nullptr);
    const std::pair<int, const char*> texts[] = {{ID_FILE_CLOSE, "閉じる(&C)"},
                                                 {ID_FILE_SAVE, "上書き保存(&S)"},
                                                 {ID_FILE_SAVE_AS, "名前を付けて保存(&A)..."},
                                                 {ID_SAVE_STANDARD_SETTINGS, "標準設定として保存"},
                                                 {ID_RESET_STANDARD_SETTINGS, "標準設定を初期値に戻す"}};
    for (const auto& [id, text] : texts) {
        SCOPED_TRACE(id);
        ASSERT_NE(frame->Command(id), nullptr);
        EXPECT_TRUE(file->actions().contains(frame->Command(id)));
        EXPECT_EQ(frame->Command(id)->text(), QString::fromUtf8(text));
    }
    EXPECT_EQ(frame->Command(ID_FILE_SAVE)->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
}

TEST_F(SettingsDocMenu, SaveWritesTheActiveDocumentAndSaveAsAsksForAPath) {
    for (bool colourCopy : {false, true}) {
        SCOPED_TRACE(colourCopy ? "colour copy" : "scan settings");
        CScanPrefDoc* doc = Open(colourCopy);
        ASSERT_NE(doc, nullptr);
        const QString folder = testenv::NewFolder(QStringLiteral("menu"));
        // One answer for each expected question: the first Save, the first Save As, and an empty
        // path that stands for Cancel.
        QStringList answers = {folder + QStringLiteral("/first.vl3"), folder + QStringLiteral("/second.vl3"),
                               QString()};
        int asked = 0;
        CScanPrefDoc::SetSavePathPrompt([&](CScanPrefDoc* d) {
            EXPECT_EQ(d, doc);
            ++asked;
            // The check for an empty list keeps an unexpected extra question from taking an answer
            // that is not there; it is treated as Cancel and shows up in the count.
            return answers.isEmpty() ? QString() : answers.takeFirst();
        });

        // A document never saved asks for its path once; later saves go to that file.
        doc->m_scanParam.m_resolution = 300;
        doc->SetModifiedFlag();
        ASSERT_TRUE(frame->SendCommand(ID_FILE_SAVE));
        EXPECT_EQ(asked, 1);
        const QString first = folder + QStringLiteral("/first.vl3");
        EXPECT_EQ(doc->GetPathName(), first);
        EXPECT_EQ(StoredResolution(first), 300);
        EXPECT_FALSE(doc->IsModified());
        // The modified flag is deliberately not set again here: Save must write 400 to the known
        // path even though the document counts as unmodified.
        doc->m_scanParam.m_resolution = 400;
        ASSERT_TRUE(frame->SendCommand(ID_FILE_SAVE));
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(StoredResolution(first), 400);

        // Save As asks every time and the document follows the new file; cancelled, nothing changes.
        doc->m_scanParam.m_resolution = 600;
        ASSERT_TRUE(frame->SendCommand(ID_FILE_SAVE_AS));
        EXPECT_EQ(asked, 2);
        const QString second = folder + QStringLiteral("/second.vl3");
        EXPECT_EQ(doc->GetPathName(), second);
        EXPECT_EQ(StoredResolution(second), 600);
        EXPECT_EQ(StoredResolution(first), 400);
        // This 200 must never reach the disk. After the cancelled Save As the second file still
        // holds 600, the path is unchanged and the document is still modified.
        doc->m_scanParam.m_resolution = 200;
        doc->SetModifiedFlag();
        ASSERT_TRUE(frame->SendCommand(ID_FILE_SAVE_AS));
        EXPECT_EQ(asked, 3);
        EXPECT_EQ(doc->GetPathName(), second);
        EXPECT_EQ(StoredResolution(second), 600);
        EXPECT_TRUE(doc->IsModified());
        // The prompt refers to this round's local variables, so it has to be removed before they
        // go out of scope.
        CScanPrefDoc::SetSavePathPrompt({});
    }
}

TEST_F(SettingsDocMenu, SaveAsDialogGivesANameTypedWithoutExtensionItsExtension) {
    CScanPrefDoc* doc = Open(false);
    ASSERT_NE(doc, nullptr);
    const QString folder = testenv::NewFolder(QStringLiteral("typed"));
    // Registered before the command is sent, since the modal file dialog keeps SendCommand from
    // returning until it is accepted.
    WhenShown<QFileDialog>([folder](QFileDialog* dialog) {
        dialog->setDirectory(folder);
        dialog->selectFile(QStringLiteral("plan"));
        // QFileDialog makes accept() protected, so it is called through QDialog, where it is
        // public. The call is virtual and still runs the file dialog's own version.
        static_cast<QDialog*>(dialog)->accept(); // the dialog's own check of the typed name runs
    });
    ASSERT_TRUE(frame->SendCommand(ID_FILE_SAVE_AS));
    const QString saved = folder + QStringLiteral("/plan.vl3");
    EXPECT_EQ(doc->GetPathName(), saved);
    EXPECT_EQ(StoredResolution(saved), int(doc->m_scanParam.m_resolution));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/plan")));
}

TEST_F(SettingsDocMenu, CloseClosesTheActiveDocumentAfterItsSaveQuestion) {
    // The program starts with a settings document of its own.
    const auto started = app.m_pScanDocTemplate->GetDocuments().size();
    // A QPointer turns null when its document is deleted, so the test can tell a closed document
    // from an open one without touching freed memory.
    QPointer<CScanPrefDoc> doc = Open(false);
    ASSERT_FALSE(doc.isNull());
    // A modified document asks first; Cancel keeps it open.
    doc->m_scanParam.m_resolution = 300;
    doc->SetModifiedFlag();
    testenv::ExpectBoxes({IDCANCEL});
    ASSERT_TRUE(frame->SendCommand(ID_FILE_CLOSE));
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{61699});
    // Deletions requested with deleteLater wait for the event loop. Forcing them here means a
    // document closed in spite of Cancel would really be gone before the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(doc.isNull());
    EXPECT_EQ(app.m_pScanDocTemplate->GetDocuments().size(), started + 1);

    // Forgets the boxes recorded so far, so the second close starts with a fresh answer. No
    // discards the change and lets the document go.
    testenv::ClearBoxes();
    testenv::ExpectBoxes({IDNO});
    ASSERT_TRUE(frame->SendCommand(ID_FILE_CLOSE));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(doc.isNull());
    EXPECT_EQ(app.m_pScanDocTemplate->GetDocuments().size(), started);

    // Without a settings document the commands have nothing to act on.
    testenv::AnswerAllBoxes(IDNO);
    // Closes whatever is still open, including the document from the start, until the command
    // greys itself. The limit of 10 ends the loop if a close has no effect.
    for (int left = 10; left > 0 && Enabled(ID_FILE_CLOSE); --left) {
        frame->SendCommand(ID_FILE_CLOSE);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_TRUE(app.m_pScanDocTemplate->GetDocuments().isEmpty());
    for (int id : kCommands) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(Enabled(id));
    }
}

TEST_F(SettingsDocMenu, CommandsAreGreyedWhileAScanRunsOrEnds) {
    const auto started = app.m_pScanDocTemplate->GetDocuments().size();
    struct Case {
        int scanning, stopping;
        bool enabled;
    };
    for (bool colourCopy : {false, true}) {
        SCOPED_TRACE(colourCopy ? "colour copy" : "scan settings");
        CScanPrefDoc* doc = Open(colourCopy);
        ASSERT_NE(doc, nullptr);
        // Normal running, a scan in progress, and a stopped scan that has not ended yet. Either
        // flag alone must be enough to grey all five commands.
        for (const Case& c : {Case{0, 0, true}, Case{1, 0, false}, Case{0, 1, false}}) {
            SCOPED_TRACE(testing::Message() << "scanning " << c.scanning << " stopping " << c.stopping);
            app.m_scanning = c.scanning;
            app.m_scanStopping = c.stopping;
            for (int id : kCommands) {
                SCOPED_TRACE(id);
                EXPECT_EQ(Enabled(id), c.enabled);
            }
            // A greyed command does not run from its key or the menu either.
            if (!c.enabled) {
                EXPECT_FALSE(frame->SendCommand(ID_SAVE_STANDARD_SETTINGS));
                EXPECT_FALSE(frame->SendCommand(ID_FILE_CLOSE));
            }
        }
        app.m_scanning = 0;
        app.m_scanStopping = 0;
    }
    // Shows that the refused save left no trace in the store for either kind of document.
    EXPECT_TRUE(Stored("defaultPrefSets").isEmpty());
    EXPECT_TRUE(Stored("defaultPrefSetsCMS").isEmpty());
    // One document was opened in each of the two rounds and the refused Close removed neither,
    // hence two more than at the start.
    EXPECT_EQ(app.m_pScanDocTemplate->GetDocuments().size(), started + 2);
}

TEST_F(SettingsDocMenu, StandardSettingsGoToTheValueOfTheActiveView) {
    CScanPrefDoc* settings = Open(false);
    ASSERT_NE(settings, nullptr);
    settings->m_scanParam.m_resolution = 300;
    ASSERT_TRUE(frame->SendCommand(ID_SAVE_STANDARD_SETTINGS));
    EXPECT_EQ(Stored("defaultPrefSets"), settings->m_scanParam.BlockBytes());
    EXPECT_TRUE(Stored("defaultPrefSetsCMS").isEmpty());
    // Reset writes the built-in defaults to the store but leaves the open document alone, which is
    // why its resolution is still expected to be 300 below.
    ASSERT_TRUE(frame->SendCommand(ID_RESET_STANDARD_SETTINGS));
    CScanParam builtIn;
    builtIn.SetDefaults(false);
    EXPECT_EQ(Stored("defaultPrefSets"), builtIn.BlockBytes());
    EXPECT_EQ(settings->m_scanParam.m_resolution, 300);

    // Opening the colour copy document makes its view the active one, so the same command now
    // writes to the CMS value.
    CScanPrefDoc* cms = Open(true);
    ASSERT_NE(cms, nullptr);
    cms->m_scanParam.m_resolution = 400;
    ASSERT_TRUE(frame->SendCommand(ID_SAVE_STANDARD_SETTINGS));
    const QByteArray stored = Stored("defaultPrefSetsCMS");
    ASSERT_EQ(stored.size(), 1820);
    EXPECT_EQ(stored, cms->m_scanParam.BlockBytes());
    // The plain value still holds the defaults from the reset, so saving from the colour copy view
    // did not spill over into it.
    EXPECT_EQ(Stored("defaultPrefSets"), builtIn.BlockBytes());
}

} // namespace
