// The application's command table, driven through the main frame as a person would: new
// documents, File-Open with its dialog, path-based opening, recent files and the about box.
#include "app/AppCommands.h"
#include "AppCoreTestSupport.h"
#include "app/CEnvSet.h"
#include "app/MainFrame.h"
#include "app/Velmora4App.h"
#include "base/AppPaths.h"
#include "platform/DocTemplate.h"
#include "platform/Document.h"
#include "platform/SettingsStore.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Names that are not images get a one-byte file, enough where only the path or its ending matters.
// A failed ASSERT leaves only this helper, so the calling test still runs on.
void Touch(const QString& path) {
    // Image files are real images, so that the image documents open them.
    if (appcoretest::WriteImageFileIfImage(path))
        return;
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}

// A settings file as the program writes it: a new settings document saved and closed.
void WriteSettingsFile(CVelmora4App& app, const QString& path) {
    // An empty path makes a new document, and the null parent leaves the choice of window to the
    // template.
    CDocument* doc = app.m_pScanDocTemplate->OpenDocumentFile(QString(), nullptr);
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(doc->DoSave(path));
    doc->OnCloseDocument();
    // Delivers pending deleteLater requests at once, so that nothing of the closed document
    // lingers when the test opens the same path again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Keeps the template's own document order, which the tests rely on when they take last() as the
// newest document.
QStringList Paths(CDocTemplate* tmpl) {
    QStringList paths;
    for (CDocument* d : tmpl->GetDocuments())
        paths << d->GetPathName();
    return paths;
}

// Each test gets its own application, started without a screen and shut down by ExitInstance
// before the member is destroyed. The frame pointer is borrowed from the application and is set
// only once the start has succeeded.
class AppCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(appcoretest::StartHeadless(app));
        frame = app.m_pMainFrame;
        dir = testenv::NewFolder();
    }
    void TearDown() override { app.ExitInstance(); }

    // Chooses a file in the File-Open dialog the command shows, with the filter of an index.
    void ChooseInFileOpen(const QString& path, int filter = -1) {
        // The timer has to be armed before the command is sent: the dialog blocks in its own event
        // loop, and the lambda runs inside that loop. The path and filter are captured by value,
        // the fixture by pointer.
        QTimer::singleShot(0, [=, this] {
            auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            seenFilters = dlg->nameFilters();
            // The preselected filter is noted before the next step may change it, so seenFilter
            // tells what the program offered and not what the test chose.
            seenFilter = dlg->nameFilters().indexOf(dlg->selectedNameFilter());
            // A negative index keeps the offered filter.
            if (filter >= 0)
                dlg->selectNameFilter(dlg->nameFilters().at(filter));
            dlg->setDirectory(QFileInfo(path).absolutePath());
            // The child is looked up by the object name Qt gives the name field of its own dialog
            // widget; a native dialog would have no such child.
            dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QFileInfo(path).fileName());
            dlg->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->click();
            // A dialog still open after the click has refused the file. Rejecting it ends the
            // modal loop, which would otherwise hold the test for ever.
            if (dlg->isVisible()) {
                ADD_FAILURE() << "the dialog did not take " << path.toStdString();
                dlg->reject();
            }
        });
        ASSERT_TRUE(frame->SendCommand(ID_FILE_OPEN));
    }

    CVelmora4App app;
    CMainFrame* frame = nullptr;
    QString dir;
    QStringList seenFilters;
    int seenFilter = -1;
};

} // namespace

// The rules are read straight from the application's fields, so this test sets them by hand and
// starts neither a frame nor any documents.
TEST(AppCommandRules, EnablingFollowsScanningPreviewAndDocumentCount) {
    CVelmora4App app;
    struct State {
        int scanning, preview, docs;
    };
    // The order of these states is the column order of the table below: state s is compared with
    // expected[s].
    const State states[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 5}};
    // Expected per state: idle, scanning, print preview, five settings documents.
    const std::vector<std::pair<int, std::array<bool, 4>>> table = {
        {ID_FILE_NEW, {true, false, false, false}},       {ID_FILE_NEW_CMS, {true, false, false, false}},
        {ID_FILE_OPEN, {true, false, false, true}},       {ID_ENV_SETTINGS, {true, false, false, true}},
        {ID_SCANNER_INFO, {true, false, false, true}},    {ID_STDSIZE_CORRECTION, {true, false, false, true}},
        {ID_CALIBRATION, {true, false, false, true}},     {ID_APP_EXIT, {true, false, false, true}},
        {ID_FILE_PRINT_SETUP, {true, false, true, true}}, {ID_PJSHEET_SETTINGS, {true, false, true, true}},
        {ID_CSV_LINK, {true, false, true, true}},         {ID_LPR_SETTINGS, {true, true, true, true}},
        {ID_CMS_SETTINGS, {true, true, true, true}},      {ID_APP_ABOUT, {true, true, true, true}},
    };
    // The last state shows how narrow the document limit is: with five documents only the two
    // commands for new documents go off, while File-Open and the settings commands stay on.
    for (int s = 0; s < 4; ++s) {
        app.m_scanning = states[s].scanning;
        app.m_printPreviewActive = states[s].preview;
        app.m_scanDocCount = states[s].docs;
        for (const auto& [id, expected] : table)
            EXPECT_EQ(IsAppCommandEnabled(app, id), expected[s]) << "command " << id << " state " << s;
    }
    // The count was set with no documents behind it, so it returns to zero before the application
    // is destroyed.
    app.m_scanDocCount = 0;
}

TEST_F(AppCommands, SixthSettingsDocumentIsRefused) {
    // The start made one new settings document.
    ASSERT_EQ(app.m_scanDocCount, 1);
    // Four more documents on top of the first reach the limit of five. Both kinds, plain and CMS,
    // count towards the same total.
    EXPECT_TRUE(frame->SendCommand(ID_FILE_NEW));
    EXPECT_TRUE(frame->SendCommand(ID_FILE_NEW_CMS));
    // The creation mark is down again once the command returns, so the next plain document is not
    // taken for a CMS one.
    EXPECT_EQ(app.m_creatingCMS, 0);
    EXPECT_TRUE(frame->SendCommand(ID_FILE_NEW));
    EXPECT_TRUE(frame->SendCommand(ID_FILE_NEW));
    EXPECT_EQ(app.m_scanDocCount, 5);
    // The enabled state of the actions is brought up to date here, before it is read.
    frame->UpdateCommandUI();
    EXPECT_FALSE(frame->Command(ID_FILE_NEW)->isEnabled());
    EXPECT_FALSE(frame->Command(ID_FILE_NEW_CMS)->isEnabled());
    EXPECT_FALSE(frame->SendCommand(ID_FILE_NEW));
    // Calling the handler directly passes by the disabled menu entry, which shows that the handler
    // keeps the limit itself.
    EXPECT_EQ(AppFileNew(app, false), nullptr);
    EXPECT_EQ(AppFileNew(app, true), nullptr);
    EXPECT_EQ(app.m_scanDocCount, 5);
    EXPECT_EQ(frame->MdiArea()->subWindowList().size(), 5);
    // Closing one makes room again.
    app.m_pScanDocTemplate->GetDocuments().first()->OnCloseDocument();
    // The first call lets the posted work of the closing run, the second carries out the
    // deletions; the count is read only after both.
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(app.m_scanDocCount, 4);
    EXPECT_TRUE(frame->SendCommand(ID_FILE_NEW));
}

TEST_F(AppCommands, FileOpenSendsEachKindToItsTemplate) {
    // Availability is set before the first dialog opens, because the list of filters depends on
    // it.
    app.m_kvdAvailable = 1;
    appcoretest::InstallKvdLibrary(GetInstallPath());
    for (const char* name : {"page.tif", "doc.pdf", "photo.jpg", "book.kvd"})
        Touch(dir + u'/' + QLatin1String(name));
    WriteSettingsFile(app, dir + "/job.vl3");
    // Only "job.vl3" begins with "jo", so it alone is picked under filter 1, the settings files;
    // the other four go through filter 0.
    for (const char* name : {"page.tif", "doc.pdf", "photo.jpg", "book.kvd", "job.vl3"})
        ChooseInFileOpen(dir + u'/' + QLatin1String(name), name[0] == 'j' && name[1] == 'o' ? 1 : 0);
    EXPECT_EQ(Paths(app.m_pImageDocTemplate),
              QStringList({dir + "/page.tif", dir + "/doc.pdf", dir + "/photo.jpg", dir + "/book.kvd"}));
    // The new document made at the start is in this list too, so the opened file is looked for at
    // the end.
    EXPECT_EQ(Paths(app.m_pScanDocTemplate).last(), dir + "/job.vl3");
    EXPECT_TRUE(testenv::Boxes().empty());
    // The filter offered first follows the kind opened last, and names KVD when it is available.
    EXPECT_EQ(seenFilter, 0);
    // Both values come from the fifth dialog, noted before it switched to filter 1. The file
    // opened before it was book.kvd, hence the offered index 0.
    EXPECT_TRUE(seenFilters.at(0).contains(QStringLiteral("*.kvd")));
    ChooseInFileOpen(dir + "/job.vl3"); // already open: its frame comes to the front
    // This call passed no filter, so index 1 is the program's own choice after job.vl3 was opened.
    EXPECT_EQ(seenFilter, 1);
    EXPECT_EQ(Paths(app.m_pScanDocTemplate).count(dir + "/job.vl3"), 1);
    EXPECT_EQ(frame->ActiveDocument()->GetPathName(), dir + "/job.vl3");
}

TEST_F(AppCommands, FileOpenComparesOnlyTheLastThreeCharacters) {
    Touch(dir + "/long.tiff");
    Touch(dir + "/doc.kvd");
    app.m_kvdAvailable = 0;
    // The answers are laid down in advance, one OK for each refusal message that is to come.
    testenv::ExpectBoxes({IDOK, IDOK});
    app.m_kvdAvailable = 1; // the dialog offers every file kind
    ChooseInFileOpen(dir + "/long.tiff");
    // With KVD switched off the ending "kvd" is refused as well, although the dialog itself still
    // takes the typed name.
    app.m_kvdAvailable = 0;
    ChooseInFileOpen(dir + "/doc.kvd");
    // The last three characters of "long.tiff" are "iff", not "tif", so it ends in the same
    // message 1000 as the unavailable KVD file.
    EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{1000, 1000}));
    EXPECT_EQ(testenv::Boxes()[0].request.flags & MB_ICONMASK, unsigned(MB_ICONERROR));
    EXPECT_TRUE(app.m_pImageDocTemplate->GetDocuments().isEmpty());
    // The path-based open takes the whole extension: ".tiff" is an image.
    EXPECT_NE(AppOpenDocumentFile(app, dir + "/long.tiff"), nullptr);
}

TEST_F(AppCommands, OpenDocumentFileRoutesRefusesAndActivates) {
    Touch(dir + "/notes.txt");
    WriteSettingsFile(app, dir + "/plan.vl3");
    Touch(dir + "/scan.tif");
    // The link's name has no extension, so its kind can only be told from the target.
    QFile::link(dir + "/plan.vl3", dir + "/shortcut");
    testenv::ExpectBoxes({IDOK, IDOK});
    EXPECT_EQ(AppOpenDocumentFile(app, dir + "/missing.tif"), nullptr);
    EXPECT_EQ(AppOpenDocumentFile(app, dir + "/notes.txt"), nullptr);
    // The two refusals differ: 1043 for a file that does not exist, 1000 for one of an unknown
    // kind.
    EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{1043, 1000}));
    EXPECT_TRUE(testenv::Boxes()[0].request.text.endsWith(dir + "/missing.tif"));

    // A symbolic link stands for its target: a settings file opens a settings document.
    CDocument* viaLink = AppOpenDocumentFile(app, dir + "/shortcut");
    ASSERT_NE(viaLink, nullptr);
    EXPECT_EQ(viaLink->GetPathName(), dir + "/plan.vl3");
    // The same file again (directly or through the link) only activates it.
    AppOpenDocumentFile(app, dir + "/scan.tif");
    // Null here means that no new document was made, the same value a refusal gives. The checks of
    // the active document and of the path count below tell the two apart. Opening scan.tif first
    // took the settings document out of the front, so its return there is a real activation.
    EXPECT_EQ(AppOpenDocumentFile(app, dir + "/plan.vl3"), nullptr);
    // The extra "/./" checks that differently written paths to one file are recognised as the
    // same.
    EXPECT_EQ(AppOpenDocumentFile(app, dir + "/./shortcut"), nullptr);
    EXPECT_EQ(frame->ActiveDocument(), viaLink);
    EXPECT_EQ(Paths(app.m_pScanDocTemplate).count(dir + "/plan.vl3"), 1);

    // A link whose target is gone resolves to nothing and is refused like an unknown kind.
    QFile::link(dir + "/gone.vl3", dir + "/dangling");
    // The string starts non-empty so that the check below can see it being cleared on failure.
    QString target = QStringLiteral("x");
    EXPECT_FALSE(ResolveShortcut(target, dir + "/dangling"));
    EXPECT_TRUE(target.isEmpty());
    // An ordinary file is not a link, so this is false even though the file exists.
    EXPECT_FALSE(ResolveShortcut(target, dir + "/scan.tif"));
    EXPECT_TRUE(ResolveShortcut(target, dir + "/shortcut"));
    EXPECT_EQ(target, dir + "/plan.vl3");

    // Refused without a word while scanning or in print preview.
    const std::function<void(int)> flags[] = {[&](int v) { app.m_scanning = v; },
                                              [&](int v) { app.m_printPreviewActive = v; }};
    // Each flag is raised alone. The missing file would bring up message 1043 if the refusal came
    // any later than the flag check, so the box count staying at two proves the silence.
    for (const auto& setFlag : flags) {
        setFlag(1);
        EXPECT_EQ(AppOpenDocumentFile(app, dir + "/missing.tif"), nullptr);
        setFlag(0);
    }
    EXPECT_EQ(testenv::Boxes().size(), 2u);
}

TEST_F(AppCommands, RecentFilesListTheLastOpenedFirst) {
    Touch(dir + "/a.tif");
    Touch(dir + "/b.pdf");
    AppOpenDocumentFile(app, dir + "/a.tif");
    AppOpenDocumentFile(app, dir + "/b.pdf");
    // The list is newest first, the reverse of the order of opening.
    EXPECT_EQ(app.m_recentFiles.Entries(), QStringList({dir + "/b.pdf", dir + "/a.tif"}));
    // Its menu entry opens the file again after it was closed.
    app.m_pImageDocTemplate->GetDocuments().first()->OnCloseDocument();
    QApplication::processEvents();
    // The menu entries are rebuilt from the list before they are counted and used.
    frame->RefreshRecentFiles();
    ASSERT_EQ(frame->RecentFileActions().size(), 2);
    // Entry 1 is a.tif, the older of the two and the document just closed; b.pdf is still open at
    // entry 0.
    frame->RecentFileActions().at(1)->trigger();
    EXPECT_TRUE(Paths(app.m_pImageDocTemplate).contains(dir + "/a.tif"));
}

TEST_F(AppCommands, AboutBoxShowsTheBuildVersion) {
    EXPECT_EQ(AboutVersionText(), QStringLiteral("Ver 2.2.00"));
    // Armed before the command, since the about box blocks until accept() is called from within
    // its own loop.
    QTimer::singleShot(0, [] {
        auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(about, nullptr);
        EXPECT_EQ(about->findChild<QLabel*>(QStringLiteral("ctl1053"))->text(), QStringLiteral("Ver 2.2.00"));
        about->accept();
    });
    EXPECT_TRUE(frame->SendCommand(ID_APP_ABOUT));
}

TEST_F(AppCommands, PrinterMustBeOfferedBySystem) {
    // A copy, against which the refused calls are compared: neither an unknown name nor an empty
    // one may disturb the current selection.
    const CPrinterSelection before = app.m_printer;
    EXPECT_FALSE(SetAppPrinter(app, QStringLiteral("no such printer"), QStringLiteral("lp9")));
    EXPECT_FALSE(SetAppPrinter(app, QString(), QString()));
    EXPECT_EQ(app.m_printer.valid, before.valid);
    EXPECT_EQ(app.m_printer.printerName, before.printerName);
    // A machine without printers has no name to offer, so the accepting half runs only where one
    // exists.
    if (!app.m_printers.Names().isEmpty()) {
        const QString name = app.m_printers.Names().first();
        EXPECT_TRUE(SetAppPrinter(app, name, QStringLiteral("port")));
        EXPECT_EQ(app.m_printer.printerName, name);
        // The driver is not among the arguments; the selection gets this fixed name for it.
        EXPECT_EQ(app.m_printer.driver, QStringLiteral("winspool"));
    }
}

TEST_F(AppCommands, EnvironmentSettingsOpenFromTheMenuExceptWhileScanning) {
    app.m_scanning = 1;
    EXPECT_FALSE(frame->SendCommand(ID_ENV_SETTINGS));
    // No timer is waiting to close a dialog here, so one that opened would block the test at this
    // call.
    RunEnvSettingsCommand(app, frame); // the handler refuses too: no dialog, nothing written
    app.m_scanning = 0;
    bool shown = false;
    // Capturing by reference is sound because the lambda runs while SendCommand is still waiting
    // in the dialog, with `shown` alive.
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CEnvSet*>(QApplication::activeModalWidget());
        shown = dlg != nullptr;
        if (dlg)
            dlg->reject();
    });
    EXPECT_TRUE(frame->SendCommand(ID_ENV_SETTINGS));
    EXPECT_TRUE(shown);
    // The dialog was left by reject(), so the absent key shows that neither the refused call nor
    // the cancelled dialog stored this setting.
    EXPECT_FALSE(CSettingsStore().Contains(QStringLiteral("Settings"), QStringLiteral("KVD_PREF")));
}
