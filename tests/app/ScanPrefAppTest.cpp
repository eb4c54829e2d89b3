// The scan-settings form in the running program: documents opened through File-New and File-Open,
// the standard settings in the per-user store, drops that open documents, the print dialogs and
// the end of the program when the preview dialog cannot be made.
#include "AppCoreTestSupport.h"
#include "OutputDialogsFixture.h"
#include "app/AppCommands.h"
#include "app/ChildFrame.h"
#include "app/SettingsCommands.h"
#include "app/Velmora4App.h"
#include "controls/CMyListCtrl.h"
#include "platform/DocTemplate.h"
#include "platform/SettingsStore.h"
#include "platform/TextCodec.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanparam/ScanPrefFiles.h"
#include "scanviews/ScanPrefView.h"
#include "support/TestEnvironment.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// A started program (headless) with the scan-settings view of the document it opened.
class ScanPrefApp : public OutputDialogsApp {
protected:
    // The preview maker is set through a static function and would otherwise reach the next test.
    // Boxes raised while the base class shuts down are answered with No; the answer goes back to 0
    // only after that.
    void TearDown() override {
        CScanPrefView::SetPreviewDialogMaker({});
        testenv::AnswerAllBoxes(IDNO);
        OutputDialogsApp::TearDown();
        testenv::AnswerAllBoxes(0);
    }
    // Follows the chain from document to frame to view. Each step gives null when the one before
    // did, so a test need only check view to know that all three are there.
    void Take(CDocument* d) {
        doc = qobject_cast<CScanPrefDoc*>(d);
        frame = doc ? qobject_cast<CChildFrame*>(doc->GetOwnFrame()) : nullptr;
        view = frame ? static_cast<CScanPrefView*>(frame->m_pScanPrefView) : nullptr;
    }

    CScanPrefDoc* doc = nullptr;
    // Hides the member of the same name in the base fixture: in these tests frame is the
    // document's child frame, not the main window.
    CChildFrame* frame = nullptr;
    CScanPrefView* view = nullptr;
};

// Adds nothing to the fixture, but its name is part of the full test name that the preview test
// passes to RunSelf, so a rename has to be made there too.
class ScanPrefView : public ScanPrefApp {};
class ScanPrefControls : public ScanPrefApp {};

} // namespace

TEST_F(ScanPrefView, FileOpenShowsTheStoredSettingsAndSaveKeepsTheEditedNames) {
    CScanParam p;
    p.SetDefaults(false);
    FillNewNames(p);
    const QString folder = testenv::NewFolder(QStringLiteral("save"));
    // Clearing the whole array first leaves no remains of an earlier, longer folder behind the
    // copied text.
    std::memset(p.m_saveFolder, 0, sizeof p.m_saveFolder);
    CopyToFixed(p.m_saveFolder, folder);
    p.m_outputType = 1;
    // The form shows this value as a square one larger: 12 is expected as "13x13" in the combo box
    // below.
    p.m_despeckleSize = 12;
    p.m_nameCount = 3;
    p.m_fileNames[2] = QStringLiteral("third");
    QByteArray image;
    ASSERT_TRUE(BuildPrefFileImage(p, image));
    const QString path = QDir(testenv::NewFolder()).filePath(QStringLiteral("site.plan.vl3"));
    ASSERT_TRUE(testenv::WriteFileBytes(path, image));

    Take(AppOpenChosenFile(app, path));
    ASSERT_TRUE(view && view->InitialUpdateDone());
    EXPECT_EQ(qobject_cast<QComboBox*>(view->Control(1126))->currentIndex(), 1);
    EXPECT_EQ(qobject_cast<QComboBox*>(view->Control(1031))->currentText(), QStringLiteral("13x13"));
    EXPECT_EQ(qobject_cast<QLineEdit*>(view->Control(1048))->text(), folder);
    EXPECT_EQ(view->NameListText(2, 1), QStringLiteral("third"));
    // The log goes to the save folder and takes the document's name up to its first dot:
    // site.plan.vl3 gives site.log, not site.plan.log.
    EXPECT_EQ(view->GetScanLogPath(), folder + QStringLiteral("/site.log"));

    // Only the list widget is changed here. Finding "first" in the saved file shows that saving
    // collects the names from the view.
    view->NameList()->topLevelItem(0)->setText(1, QStringLiteral("first"));
    ASSERT_TRUE(doc->DoSave(path));
    CScanParam reread;
    ASSERT_TRUE(reread.Load(path));
    // The settings block takes the first 1820 bytes of the file. The page lines with the file
    // names follow it and are read in a second step.
    ReadPageLines(testenv::ReadFileBytes(path).mid(1820), reread);
    EXPECT_EQ(reread.BlockBytes(), doc->m_scanParam.BlockBytes());
    EXPECT_EQ(reread.m_fileNames.value(0), QStringLiteral("first"));
    EXPECT_EQ(reread.m_fileNames.value(2), QStringLiteral("third"));
}

TEST_F(ScanPrefView, FileNewShowsTheFormAndAColourCopyDocumentSwitchesViews) {
    Take(AppFileNew(app, false));
    ASSERT_TRUE(view && view->InitialUpdateDone());
    EXPECT_EQ(frame->GetActiveView(), view);
    EXPECT_EQ(view->objectName(), QStringLiteral("CScanPrefView"));

    Take(AppFileNew(app, true));
    ASSERT_TRUE(view);
    // The switch to the other view is not expected at once, so the event loop runs until the frame
    // reports it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame->GetActiveView() == frame->m_pScanCMSView; },
                                testenv::kWaitDeadlineMs));
}

TEST_F(ScanPrefView, DroppedImageOpensAsAnImageDocument) {
    Take(AppFileNew(app, false));
    ASSERT_TRUE(view);
    const QString image = testenv::NewFolder() + QStringLiteral("/page.tif");
    appcoretest::WriteImageFile(image);
    // The count is compared with its value before the drop, so documents already open do not
    // matter.
    const auto before = app.m_pImageDocTemplate->GetDocuments().size();
    view->OnDropFiles({image});
    EXPECT_EQ(app.m_pImageDocTemplate->GetDocuments().size(), before + 1);
}

TEST_F(ScanPrefView, PreviewDialogThatCannotBeMadeClosesTheDocumentAndEndsTheProgram) {
    // Once the program has quit, every later event loop of the process (modal dialogs among them)
    // returns at once, so the end of the program is checked in a process of its own.
    if (!qEnvironmentVariableIsSet(appcoretest::kChildVar)) {
        // The parent process only starts the same test again and expects exit code 0; the child's
        // output becomes the failure text. Everything after this branch runs in the child.
        QString output;
        EXPECT_EQ(appcoretest::RunSelf(
                      QStringLiteral(
                          "ScanPrefView.PreviewDialogThatCannotBeMadeClosesTheDocumentAndEndsTheProgram"),
                      QProcessEnvironment(), &output),
                  0)
            << output.toStdString();
        return;
    }
    // The maker throws instead of returning a dialog, which stands for a preview dialog that
    // cannot be made.
    CScanPrefView::SetPreviewDialogMaker(
        [](CScanPrefView*) -> QDialog* { throw std::runtime_error("no dialog"); });
    testenv::ExpectBoxes({IDOK});
    Take(AppFileNew(app, false));
    // A QPointer turns null when the document is deleted, which the last check relies on. The
    // plain pointer in doc would be left dangling.
    QPointer<CScanPrefDoc> made = doc;
    ASSERT_FALSE(made.isNull());
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{106});
    EXPECT_EQ(app.m_quitting, 1);

    // The posted close and quit request end the event loop by themselves.
    QEventLoop loop;
    // The deadline ends the loop with 7, so a result of 0 can only come from the program's own
    // quit request.
    QTimer::singleShot(testenv::kWaitDeadlineMs, &loop, [&] { loop.exit(7); });
    EXPECT_EQ(loop.exec(), 0);
    // Objects given to deleteLater may still be waiting when the loop has ended; sending these
    // events now lets the document really go before it is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(made.isNull());
}

TEST_F(ScanPrefControls, StandardSettingsCommandsWriteTheRegistryValue) {
    Take(AppFileNew(app, false));
    ASSERT_TRUE(view);
    doc->m_scanParam.m_resolution = 300;
    view->OnSaveStandardSettings();
    CSettingsStore store;
    const QByteArray saved = store.GetBinary(QStringLiteral("Settings"), QStringLiteral("defaultPrefSets"));
    ASSERT_EQ(saved.size(), 1820);
    EXPECT_EQ(saved, doc->m_scanParam.BlockBytes());

    // Resetting replaces the stored defaults with the built-in ones but leaves the open document
    // alone: its resolution stays 300.
    view->OnResetStandardSettings();
    const QByteArray reset = store.GetBinary(QStringLiteral("Settings"), QStringLiteral("defaultPrefSets"));
    CScanParam builtIn;
    builtIn.SetDefaults(false);
    EXPECT_EQ(reset, builtIn.BlockBytes());
    EXPECT_EQ(doc->m_scanParam.m_resolution, 300);
}

TEST_F(ScanPrefControls, PrintButtonsRunTheApplicationsDialogs) {
    Take(AppFileNew(app, false));
    ASSERT_TRUE(view);
    doc->m_scanParam.m_lprSettings[0] = 5;
    doc->m_scanParam.m_pjSheetFolder = 1;
    // The replacement stands in for the dialog and returns true as if confirmed. It changes the
    // block through the reference, so the document's first value should go from 5 to 6.
    SettingsDialogs().printSettings = [&](QWidget*, CVelmora4App& a, int32_t(&block)[25]) {
        EXPECT_EQ(&a, &app);
        block[0] = 6;
        return true;
    };
    // The same for the sheet choice: the row is handed over by reference, and the document's 1
    // should become 4.
    SettingsDialogs().pjSheetSelect = [&](QWidget*, CVelmora4App&, int& row) {
        row = 4;
        return true;
    };
    view->OnLprSettings();
    view->OnPjSheetSettings();
    EXPECT_EQ(doc->m_scanParam.m_lprSettings[0], 6);
    EXPECT_EQ(doc->m_scanParam.m_pjSheetFolder, 4);
}
