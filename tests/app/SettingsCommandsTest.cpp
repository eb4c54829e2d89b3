// The settings and tool commands: what each hands to its dialog, takes back on OK and writes.
#include "app/SettingsCommands.h"
#include "AppCoreTestSupport.h"
#include "app/AppCommands.h"
#include "app/MainFrame.h"
#include "app/Velmora4App.h"
#include "base/AppPaths.h"
#include "controls/CMyListCtrl.h"
#include "imagedoc/CFileRenameDlg.h"
#include "platform/SettingsStore.h"
#include "platform/TextCodec.h"
#include "scanparam/CustomSizeDlg.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

class SettingsCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSettingsDialogs();
        ASSERT_TRUE(appcoretest::StartHeadless(app));
        frame = app.m_pMainFrame;
    }
    void TearDown() override {
        app.ExitInstance();
        ResetSettingsDialogs();
    }
    CVelmora4App app;
    CMainFrame* frame = nullptr;
    CSettingsStore store;
};

// Command 32003 opens the file-name tool on the application's settings and takes them back.
class FileNameToolCommand : public SettingsCommands {};

} // namespace

TEST_F(SettingsCommands, LprSettingsTakenBackOnOkOnly) {
    // Row 3 is a marker: it must survive Cancel and be blank after OK. The output result of 6
    // serves the same way, kept by Cancel and set to 0 by OK.
    CopyToFixed(app.m_lprServers[3].serverName, QStringLiteral("old"));
    app.m_outputResult = 6;
    int seenEnabled = -1;
    size_t seenRows = 0;
    SettingsDialogs().lprSettings = [&](QWidget*, LprSettingsData& d) {
        seenEnabled = d.enabled;
        seenRows = d.rows.size();
        d.enabled = 1;
        // Blanks all the rows before filling row 7, so that OK has to replace the whole table and
        // not just merge the filled row.
        for (auto& row : d.rows)
            row = divFTPserverList{};
        CopyToFixed(d.rows[7].serverName, QStringLiteral("printhost"));
        CopyToFixed(d.rows[7].queueName, QStringLiteral("raw"));
        CopyToFixed(d.rows[7].aliasName, QStringLiteral("二階"));
        return false; // Cancel first
    };
    ASSERT_TRUE(frame->SendCommand(ID_LPR_SETTINGS));
    EXPECT_EQ(seenEnabled, 0);
    EXPECT_EQ(seenRows, 100u);
    EXPECT_EQ(FromFixed(app.m_lprServers[3].serverName), QStringLiteral("old"));
    EXPECT_EQ(app.m_outputResult.load(), 6);
    EXPECT_FALSE(store.Contains(QStringLiteral("Settings"), QStringLiteral("ENABLEFTPPRINT")));

    // Keeps a copy of the first hook, since the next line overwrites it. The wrapper repeats the
    // same edits, and its comma expression discards the false and returns true, so Cancel and OK
    // differ only in the answer.
    auto cancel = SettingsDialogs().lprSettings;
    SettingsDialogs().lprSettings = [&](QWidget* w, LprSettingsData& d) { return cancel(w, d), true; };
    app.m_scanning = 1; // the LPR settings stay reachable during a scan
    ASSERT_TRUE(frame->SendCommand(ID_LPR_SETTINGS));
    app.m_scanning = 0;
    EXPECT_EQ(app.m_ENABLEFTPPRINT, 1);
    EXPECT_EQ(app.m_outputResult.load(), 0);
    EXPECT_EQ(FromFixed(app.m_lprServers[3].serverName), QString());
    EXPECT_EQ(store.GetInt(QStringLiteral("Settings"), QStringLiteral("ENABLEFTPPRINT"), 0), 1);
    const QStringList keys = store.Keys(QStringLiteral("FTP_SERVERS"));
    // 100 rows with three values each (server, queue and alias) give 300 keys. Blank rows are
    // written too, and indexes run from 0 to 99 without padding.
    EXPECT_EQ(keys.size(), 300);
    EXPECT_TRUE(keys.contains(QStringLiteral("FTP_QUENAME#99")));
    EXPECT_EQ(store.GetString(QStringLiteral("FTP_SERVERS"), QStringLiteral("FTP_SERVER#7")), "printhost");
    EXPECT_EQ(store.GetString(QStringLiteral("FTP_SERVERS"), QStringLiteral("FTP_ALIAS#7")), "二階");
    // What was written is what the next start reads.
    CVelmora4App* current = g_pApp;
    {
        CVelmora4App next;
        next.LoadSettings();
        EXPECT_EQ(FromFixed(next.m_lprServers[7].queueName), QStringLiteral("raw"));
        EXPECT_EQ(next.m_ENABLEFTPPRINT, 1);
    }
    // Puts back the pointer saved before the second application was constructed. That application
    // is destroyed by now, so the global must not be left referring to it during TearDown.
    g_pApp = current;
}

TEST_F(SettingsCommands, HotFolderAndPrintSheetValues) {
    SettingsDialogs().cmsSettings = [](QWidget*, CmsSettingsData& d) {
        d.paperAliases[6] = QStringLiteral("RIP設定");
        CopyToFixed(d.rows[7].serverPath, QStringLiteral("//rip/hot"));
        CopyToFixed(d.rows[7].iccfilename, QStringLiteral("Gloss"));
        d.rows[7].iccUsage = 2;
        d.rows[7].paperType = 4;
        d.rows[7].isExternalCMS = 1;
        d.rows[7].collate = 1; // per job: not written
        return true;
    };
    SettingsDialogs().pjSheetSettings = [](QWidget*, PjSheetSettingsData& d) {
        d.enabled = 1;
        CopyToFixed(d.rows[7].folderPath, QStringLiteral("/srv/sheets"));
        return true;
    };
    ASSERT_TRUE(frame->SendCommand(ID_CMS_SETTINGS));
    ASSERT_TRUE(frame->SendCommand(ID_PJSHEET_SETTINGS));
    const QString hot = QStringLiteral("HOTFOLDER_SERVERS");
    EXPECT_EQ(store.GetString(hot, QStringLiteral("ALIAS_RIPSW")), QStringLiteral("RIP設定"));
    // Key names are matched letter by letter, HOTFOLER_ included. A changed spelling would no
    // longer find values already stored under these names.
    EXPECT_EQ(store.GetString(hot, QStringLiteral("HOTFOLER_iccUsage#7")), QStringLiteral("2"));
    EXPECT_EQ(store.GetString(hot, QStringLiteral("HOTFOLER_paperType#7")), QStringLiteral("4"));
    EXPECT_EQ(store.GetString(hot, QStringLiteral("HOTFOLER_serverPath#7")), QStringLiteral("//rip/hot"));
    // Seven values that belong to no row, ALIAS_RIPSW among them, plus eleven for each of 100
    // rows: 1107 keys. If a per-job value such as collate were stored as well, the count would
    // rise to 1207.
    EXPECT_EQ(store.Keys(hot).size(), 7 + 100 * 11);
    // Print sheet keys pad the row number to three digits, so row 7 is #007, unlike the hot folder
    // keys. The check for a missing #7 guards against the two forms being mixed.
    EXPECT_EQ(store.GetString(QStringLiteral("PJ_FOLDERPATH"), QStringLiteral("PJ_FOLDERPATH#007")),
              QStringLiteral("/srv/sheets"));
    EXPECT_FALSE(store.Contains(QStringLiteral("PJ_FOLDERPATH"), QStringLiteral("PJ_FOLDERPATH#7")));
    EXPECT_EQ(store.GetInt(QStringLiteral("Settings"), QStringLiteral("ENABLEPJSHEETPRINT"), 0), 1);
    CVelmora4App* current = g_pApp;
    {
        CVelmora4App next;
        next.LoadSettings();
        const hotFolderServerList row = next.m_hotFolderServers[7];
        EXPECT_EQ(FromFixed(row.iccfilename), QStringLiteral("Gloss"));
        EXPECT_EQ(row.isExternalCMS, 1);
        EXPECT_EQ(FromFixed(next.m_pjSheetFolders[7].folderPath), QStringLiteral("/srv/sheets"));
    }
    g_pApp = current;
}

TEST_F(SettingsCommands, StandardSizeCorrectionWritesTableAndResolution) {
    int calls = 0;
    // This hook edits the application itself and not a copy of its data, so the command's
    // remaining work after OK is to write the table and the resolution.
    SettingsDialogs().customSize = [&](QWidget*, CVelmora4App& a) {
        ++calls;
        a.m_baseResolution = 600;
        a.m_stdSizes.m_stdSizeTable[3].widthTenthMm = 2101;
        return true;
    };
    // An open print preview blocks the command at two levels: the frame refuses to send it, and
    // the handler returns without opening the dialog. The call count of 0 below covers both
    // attempts.
    app.m_printPreviewActive = 1;
    EXPECT_FALSE(frame->SendCommand(ID_STDSIZE_CORRECTION));
    RunCustomSizeCommand(app, nullptr); // refused by the handler too
    app.m_printPreviewActive = 0;
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(frame->SendCommand(ID_STDSIZE_CORRECTION));
    const QByteArray table = store.GetBinary(QStringLiteral("Settings"), QStringLiteral("SheetSizeTable"));
    // The table is stored as one binary block whose first four bytes hold the number 129. The size
    // is asserted first, so the copy below cannot read past a short or missing value.
    ASSERT_EQ(table.size(), 2468);
    int32_t tag = 0;
    // Copied with memcpy because the bytes of a QByteArray should not be read through an int
    // pointer. The value is taken in the machine's own byte order.
    std::memcpy(&tag, table.constData(), 4);
    EXPECT_EQ(tag, 129);
    const QByteArray res = store.GetBinary(QStringLiteral("Settings"), QStringLiteral("baseResolution"));
    ASSERT_EQ(res.size(), 4);
    int32_t resolution = 0;
    std::memcpy(&resolution, res.constData(), 4);
    EXPECT_EQ(resolution, 600);
}

TEST_F(SettingsCommands, WizardAndToolStandIns) {
    QString loaded;
    // The wizard hands back only the bare name job7. The command has to put the job-in-progress
    // folder in front before loading, and the expected path joins the two without adding a
    // separator.
    SettingsDialogs().csvWizard = [](QWidget*) { return CsvWizardResult{true, QStringLiteral("job7")}; };
    SettingsDialogs().loadJobInActiveView = [&](CVelmora4App&, const QString& path) {
        return loaded = path, true;
    };
    ASSERT_TRUE(frame->SendCommand(ID_CSV_WIZARD));
    EXPECT_EQ(loaded, GetJobInProgressFolder() + QStringLiteral("job7"));

    // The dialogs of later subsystems are stand-ins that record each call.
    SettingsDialogs().colourProfiles = [](QWidget*, CVelmora4App&) {};
    int calibrations = 0;
    SettingsDialogs().calibrationWizard = [&](QWidget*, CVelmora4App&) { ++calibrations; };
    int fileTools = 0;
    SettingsDialogs().fileNameTool = [&](QWidget*, CVelmora4App&) { ++fileTools; };
    for (int id : {ID_SCANNER_INFO, ID_COLOR_PROFILES, ID_CALIBRATION, ID_FILENAME_TOOL})
        EXPECT_TRUE(frame->SendCommand(id)) << id;
    // During a scan all four commands must be refused. The direct call to the scanner handler then
    // goes round the frame's check, so the handler has to refuse by itself.
    app.m_scanning = 1;
    for (int id : {ID_SCANNER_INFO, ID_COLOR_PROFILES, ID_CALIBRATION, ID_FILENAME_TOOL})
        EXPECT_FALSE(frame->SendCommand(id)) << id;
    RunScannerInfoCommand(app, nullptr);
    app.m_scanning = 0;
    // The count of 1 comes from the first loop alone; neither the refused commands nor the direct
    // handler call may add to it. The same holds for the calibration and file tool counters.
    EXPECT_EQ(StandInCalls(QStringLiteral("scannerinfo")), 1);
    EXPECT_EQ(calibrations, 1);
    EXPECT_EQ(fileTools, 1);
}

TEST_F(SettingsCommands, StandardSizeCorrectionDialogConfirmed) {
    app.m_baseResolution = 300;
    // The timer is set before the command because the modal dialog blocks SendCommand. It confirms
    // the dialog without editing anything, so this covers the real dialog's path from OK to the
    // store.
    QTimer::singleShot(0, [] {
        auto* dlg = qobject_cast<CCustomSizeDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        dlg->OnOK();
    });
    ASSERT_TRUE(frame->SendCommand(ID_STDSIZE_CORRECTION));
    // Compares with the application's state after OK and not with fixed numbers, so the test holds
    // whatever values the dialog settles on, provided that memory and store agree.
    EXPECT_EQ(store.GetBinary(QStringLiteral("Settings"), QStringLiteral("SheetSizeTable")),
              app.m_stdSizes.ToImage());
    const QByteArray res = store.GetBinary(QStringLiteral("Settings"), QStringLiteral("baseResolution"));
    ASSERT_EQ(res.size(), 4);
    int32_t resolution = 0;
    std::memcpy(&resolution, res.constData(), 4);
    EXPECT_EQ(resolution, app.m_baseResolution);
}

TEST_F(FileNameToolCommand, OpensOnTheLastFolderAndStoresTheNewOne) {
    const QString first = testenv::NewFolder(QStringLiteral("first"));
    const QString second = testenv::NewFolder(QStringLiteral("second"));
    ASSERT_TRUE(fixtures::WriteTiff(first + QStringLiteral("/a.tif"),
                                    {fixtures::MakePage(fixtures::Kind::Bilevel, 32, 32)}));
    ASSERT_TRUE(fixtures::WriteTiff(second + QStringLiteral("/b.tif"),
                                    {fixtures::MakePage(fixtures::Kind::Bilevel, 32, 32)}));
    // Known starting values: the tool must open on the first folder, and one toggle of the
    // thumbnails must turn 0 into 1.
    app.m_FILERENAME_FOLDERPATH = first;
    app.m_ENABLE_THUMBVIEW_FILENAMEDLG = 0;
    QStringList listed;
    QTimer::singleShot(0, [&] {
        auto* tool = qobject_cast<CFileRenameDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(tool, nullptr);
        // Reads the list before the folder is changed. Finding a.tif alone proves that the tool
        // started on the application's stored folder.
        for (int i = 0; i < tool->m_list->topLevelItemCount(); ++i)
            listed << tool->m_list->topLevelItem(i)->text(0);
        // Setting the text stands for typing a folder; OnRefresh then works with it. The tool is
        // left by its Close button, and the new folder and thumbnail choice must still reach the
        // application.
        tool->m_folderBox->setText(second);
        tool->OnRefresh();
        tool->OnToggleThumbnails();
        tool->Button(CFileRenameDlg::kClose)->click();
    });
    ASSERT_TRUE(frame->SendCommand(ID_FILENAME_TOOL));
    EXPECT_EQ(listed, QStringList{QStringLiteral("a.tif")});
    EXPECT_EQ(app.m_FILERENAME_FOLDERPATH, second);
    EXPECT_EQ(app.m_ENABLE_THUMBVIEW_FILENAMEDLG, 1);
}
