// The two dialogs the result log's LPR print and conversion to multipage run in the program: the
// LPR print dialog over the application's destinations, and the save dialog whose file types
// follow the KVD features.
#include "OutputDialogsFixture.h"
#include "app/AppCommands.h"
#include "app/AppScanViewsHost.h"
#include "app/MainFrame.h"
#include "app/SaveDialogHooks.h"
#include "app/Velmora4App.h"
#include "controls/CMyListCtrl.h"
#include "output/CSelPageFTP.h"
#include "platform/ChildFrameBase.h"
#include "platform/StringTable.h"
#include "platform/TextCodec.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanviews/EditCommands.h"
#include "scanviews/ScanCMSView.h"
#include "scanviews/ScanPrefView.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

TEST(LogOutput, TheLprDialogHandsOverTheChosenServerAndCopies) {
    CVelmora4App app;
    app.m_ENABLEFTPPRINT = 1;
    app.m_lprServers.assign(100, divFTPserverList{});
    CopyToFixed(app.m_lprServers[0].serverName, "printhost");
    CopyToFixed(app.m_lprServers[0].queueName, "lp");
    CAppScanViewsHost host(app);

    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<CSelPageFTP*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(dialog->allPagesBox()->isEnabled());
        dialog->copiesEdit()->setValue(3);
        dialog->printButton()->click();
    });
    const LprPrintChoice chosen = host.RunLogLprPrintDialog(nullptr);
    EXPECT_EQ(chosen.result, 1);
    EXPECT_EQ(chosen.copies, 3);
    EXPECT_STREQ(chosen.lprServer.serverName, "printhost");
    EXPECT_EQ(chosen.hotFolder.serverPath[0], '\0');

    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    EXPECT_EQ(host.RunLogLprPrintDialog(nullptr).result, 2);
}

TEST(LogMerge, TheSaveDialogOffersKvdOnlyWithTheKvdFeatures) {
    CVelmora4App app;
    CAppScanViewsHost host(app);
    const QString folder = testenv::NewFolder(QStringLiteral("save"));
    for (const int kvd : {0, 1}) {
        SCOPED_TRACE(kvd);
        app.m_kvdAvailable = kvd;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CSaveFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), LoadResString(4508));
            EXPECT_EQ(dialog->nameFilters().size(), kvd ? 3 : 2);
            EXPECT_EQ(dialog->CurrentFilterIndex(), 1);
            if (!kvd) {
                dialog->reject();
                return;
            }
            dialog->setDirectory(folder);
            dialog->NameEdit()->setText(QStringLiteral("joined"));
            dialog->accept(); // the name takes the TIFF extension and is offered again
            dialog->accept();
        });
        const QString chosen = host.RunMultipageSaveDialog(nullptr);
        EXPECT_EQ(chosen, kvd ? folder + QStringLiteral("/joined.tif") : QString());
    }
}

namespace {

class EditMenuApp : public OutputDialogsApp {
protected:
    // The main window shown and active, and the scan view of the settings document that `command`
    // made once it shows (null when none does).
    CScanPrefView* NewDocumentView(int command) {
        frame->show();
        frame->activateWindow();
        if (!QTest::qWaitForWindowActive(frame) || !frame->SendCommand(command))
            return nullptr;
        auto* doc = qobject_cast<CScanPrefDoc*>(frame->ActiveDocument());
        CChildFrameBase* own = doc ? doc->GetOwnFrame() : nullptr;
        const bool colourCopy = command == ID_FILE_NEW_CMS;
        auto shown = [own, colourCopy]() -> CScanPrefView* {
            auto* view = qobject_cast<CScanPrefView*>(own->GetActiveView());
            return view && (qobject_cast<CScanCMSView*>(view) != nullptr) == colourCopy ? view : nullptr;
        };
        return own && QTest::qWaitFor([&] { return shown() != nullptr; }, testenv::kWaitDeadlineMs) ? shown()
                                                                                                    : nullptr;
    }
    // A click into the edit, as the user gives it the focus; its window becomes the active one.
    static void ClickInto(QLineEdit* edit) {
        QTest::mouseClick(edit, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
};

} // namespace

// The main window's Edit menu reaches the edit that has the focus in the active settings window.
TEST_F(EditMenuApp, EditCommandsReachTheFocusedEditOfTheScanSettingsForm) {
    CScanPrefView* view = NewDocumentView(ID_FILE_NEW);
    ASSERT_NE(view, nullptr);
    auto* edit = qobject_cast<QLineEdit*>(view->Control(1038));
    ASSERT_NE(edit, nullptr);
    view->NameList()->clearSelection();
    ClickInto(edit);
    ASSERT_EQ(QApplication::focusWidget(), edit);
    edit->setText(QStringLiteral("plan-a"));
    edit->selectAll();
    frame->UpdateCommandUI();
    EXPECT_TRUE(frame->Command(CEditCommands::kCopy)->isEnabled());
    EXPECT_TRUE(frame->SendCommand(CEditCommands::kCopy));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("plan-a"));
    EXPECT_TRUE(frame->SendCommand(CEditCommands::kCut));
    EXPECT_EQ(edit->text(), QString());
    edit->deselect();
    frame->UpdateCommandUI();
    EXPECT_FALSE(frame->Command(CEditCommands::kCopy)->isEnabled());
    EXPECT_TRUE(frame->Command(CEditCommands::kUndo)->isEnabled());
    EXPECT_TRUE(frame->SendCommand(CEditCommands::kUndo));
    EXPECT_EQ(edit->text(), QStringLiteral("plan-a"));
}

// In a colour copy window the Edit menu reaches the colour copy form's focused edit the same way.
TEST_F(EditMenuApp, EditCommandsReachTheFocusedEditOfTheColourCopyForm) {
    CScanPrefView* view = NewDocumentView(ID_FILE_NEW_CMS);
    ASSERT_NE(view, nullptr);
    // The naming edits are in use while the scanned files are saved.
    QTest::mouseClick(qobject_cast<QCheckBox*>(view->Control(1095)), Qt::LeftButton);
    auto* edit = qobject_cast<QLineEdit*>(view->Control(1038));
    ASSERT_TRUE(edit && edit->isEnabled());
    view->NameList()->clearSelection();
    ClickInto(edit);
    ASSERT_EQ(QApplication::focusWidget(), edit);
    edit->setText(QStringLiteral("copy-b"));
    edit->selectAll();
    EXPECT_TRUE(frame->SendCommand(CEditCommands::kCopy));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("copy-b"));
    edit->setText(QStringLiteral("x"));
    edit->end(false);
    EXPECT_TRUE(frame->SendCommand(CEditCommands::kPaste));
    EXPECT_EQ(edit->text(), QStringLiteral("xcopy-b"));
}
