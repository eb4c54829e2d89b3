/*
 * Runs the settings commands: each calls a dialog through one shared table of functions, and most
 * then put the outcome into the application and the per-user store. That table is filled on first
 * use with the runners built here, and an entry can be replaced at run time. For the server and
 * folder tables the dialog edits a copy, which is taken back only on OK. Those tables are brought
 * to 100 rows before the dialog and again after it, because the loops that store them index the
 * rows by number. Two of the selection dialogs get callbacks that run the LPR and print-sheet
 * commands from inside them.
 */
#include "app/SettingsCommands.h"

#include "app/Velmora4App.h"
#include "base/AppPaths.h"
#include "docparts/CStrAnnDlg.h"
#include "imagedoc/CFileRenameDlg.h"
#include "output/CCMSDlg.h"
#include "output/CCalibWizardSheet.h"
#include "output/CFtpDlg.h"
#include "output/CPJSelectDlg.h"
#include "output/CPJSheetSetupDlg.h"
#include "output/CProfileDlg.h"
#include "output/CSelectFTPDlg.h"
#include "outputcore/OutputDestinations.h"
#include "platform/SettingsStore.h"
#include "platform/TextCodec.h"
#include "platform/WaitCursor.h"
#include "scanparam/CustomSizeDlg.h"
#include "scanparam/ScanPageSettings.h"

#include <QApplication>
#include <QHash>
#include <QWidget>

namespace {

const QString kSettings = QStringLiteral("Settings");
constexpr int kRows = 100;

QHash<QString, int>& Calls() {
    static QHash<QString, int> calls;
    return calls;
}

// Makes a runner that ignores its arguments, counts the call under the name and gives the same
// result each time. With a default CsvWizardResult, finished is false, so RunCsvWizardCommand ends
// as after a cancel.
template <typename R, typename... A> std::function<R(A...)> StandIn(const char* name, R result) {
    const QString key = QLatin1String(name);
    return [key, result](A...) {
        ++Calls()[key];
        return result;
    };
}

// Only "csvwizard" and "scannerinfo" count their calls; loadJobInActiveView just answers false,
// and the other entries run real dialogs.
SettingsDialogRunners StandIns() {
    SettingsDialogRunners r;
    r.lprSettings = [](QWidget* parent, LprSettingsData& d) {
        return CFtpDlg::Run(parent, d.enabled, d.rows);
    };
    r.cmsSettings = [](QWidget* parent, CmsSettingsData& d) {
        CCMSDlg dialog(d.rows, d.paperAliases, d.profiles, {}, {}, parent);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        // Reached only after OK, so a cancel leaves the caller's rows and aliases as they were.
        // The profiles are only offered for choice and are not taken back.
        d.rows = dialog.Rows();
        d.paperAliases = dialog.PaperAliases();
        return true;
    };
    r.pjSheetSettings = [](QWidget* parent, PjSheetSettingsData& d) {
        return CPJSheetSetupDlg::Run(parent, d.enabled, d.rows);
    };
    // Works on the application's own size table and resolution instead of a copy, so there is
    // nothing to hand back here; RunCustomSizeCommand stores both after OK.
    r.customSize = [](QWidget* parent, CVelmora4App& app) {
        CCustomSizeDlg dialog(app.m_stdSizes, app.m_baseResolution, CurrentScanPageSettings().m_scanner,
                              parent);
        return dialog.exec() == QDialog::Accepted;
    };
    r.csvWizard = StandIn<CsvWizardResult, QWidget*>("csvwizard", CsvWizardResult{});
    r.loadJobInActiveView = [](CVelmora4App&, const QString&) { return false; };
    // The counterpart of StandIn for runners without a result, since StandIn needs a value to
    // return.
    auto plain = [](const char* name) {
        const QString key = QLatin1String(name);
        return std::function<void(QWidget*)>([key](QWidget*) { ++Calls()[key]; });
    };
    r.scannerInfo = plain("scannerinfo");
    r.colourProfiles = [](QWidget* parent, CVelmora4App& app) {
        CProfileDlg dialog(app.m_iccProfiles, app.m_hotFolderServers, parent);
        dialog.exec();
    };
    r.calibrationWizard = [](QWidget* parent, CVelmora4App& app) {
        CCalibWizardSheet wizard(app.m_iccProfiles, app.m_hotFolderServers, parent);
        wizard.exec();
    };
    r.fileNameTool = [](QWidget* parent, CVelmora4App& app) {
        // The tool works on a local record. The kvd flags and the byte order only go in; the two
        // folders and the thumbnail switch also come back.
        FileRenameSettings settings;
        settings.folderPath = app.m_FILERENAME_FOLDERPATH;
        settings.convertFolderPath = app.m_CONVERT_FOLDERPATH;
        settings.enableThumbs = app.m_ENABLE_THUMBVIEW_FILENAMEDLG;
        settings.kvdAvailable = app.m_kvdAvailable != 0;
        settings.kvdNewApi = app.m_kvdNewApi != 0;
        settings.tiffByteOrderIntel = app.m_TIFF_BYTE_ORDER_INTEL;
        {
            // The inner block destroys the dialog before the record is read back.
            CFileRenameDlg dialog(settings, parent);
            dialog.exec();
        }
        // Copied back however the dialog ended, because the result of exec() is not looked at.
        // This changes the application's values only; nothing is written to the store here.
        app.m_FILERENAME_FOLDERPATH = settings.folderPath;
        app.m_CONVERT_FOLDERPATH = settings.convertFolderPath;
        app.m_ENABLE_THUMBVIEW_FILENAMEDLG = settings.enableThumbs;
    };
    r.textStampSettings = &CStrAnnDlg::Run;
    r.printSettings = [](QWidget* parent, CVelmora4App& app, int32_t(&block)[25]) {
        CSelectFTPDlg dialog(
            block,
            [&app] {
                // The list is built anew at each call, so servers changed through the LPR command
                // below show up the next time the dialog asks for it.
                return ListDestinations(app.m_lprServers, app.m_hotFolderServers, app.m_ENABLEFTPPRINT != 0);
            },
            [&app](QWidget* owner) { RunLprSettingsCommand(app, owner); }, parent);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        dialog.TakeSettings(block);
        return true;
    };
    r.pjSheetSelect = [](QWidget* parent, CVelmora4App& app, int& row) {
        // As with the print settings, the folders come from a callback, so a change made through
        // the print-sheet command is seen at the next call.
        CPJSelectDlg dialog(
            row, [&app] { return app.m_pjSheetFolders; },
            [&app](QWidget* owner) { RunPjSheetSettingsCommand(app, owner); }, parent);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        row = dialog.chosenRow;
        return true;
    };
    return r;
}

// True during a scan or while the print preview is up; the size, scanner information and file-name
// commands then return without opening their dialog.
bool Busy(const CVelmora4App& app) {
    return app.m_scanning || app.m_printPreviewActive;
}

// The pattern must hold exactly one int conversion. Rows count from 0: "FTP_SERVER#%d" with 7
// gives "FTP_SERVER#7".
QString Row(const char* pattern, int n) {
    return QString::asprintf(pattern, n);
}

} // namespace

// Returns the table itself, not a copy: assigning to an entry changes what every later command
// runs.
SettingsDialogRunners& SettingsDialogs() {
    static SettingsDialogRunners runners = StandIns();
    return runners;
}

void ResetSettingsDialogs() {
    SettingsDialogs() = StandIns();
    Calls().clear();
}

// A name that was never counted gives 0 and is not added to the map.
int StandInCalls(const QString& dialog) {
    return Calls().value(dialog);
}

void RunLprSettingsCommand(CVelmora4App& app, QWidget* parent) {
    LprSettingsData data;
    data.enabled = app.m_ENABLEFTPPRINT;
    data.rows = app.m_lprServers;
    // A shorter table is filled up with empty rows and a longer one is cut, so the dialog gets
    // exactly 100.
    data.rows.resize(kRows, divFTPserverList{});
    if (!SettingsDialogs().lprSettings(parent, data))
        return;
    CWaitCursor wait;
    app.m_ENABLEFTPPRINT = data.enabled;
    app.m_outputResult = 0; // the status bar forgets the last output error
    // The dialog may have changed the number of rows. Both tables are sized again because the loop
    // reads one and assigns to the other by index.
    data.rows.resize(kRows, divFTPserverList{});
    app.m_lprServers.resize(kRows, divFTPserverList{});
    for (int n = 0; n < kRows; ++n) {
        divFTPserverList& row = data.rows[n];
        // Done before the row is copied, so the application and the store get the same text.
        TerminateFixed(row.serverName);
        TerminateFixed(row.aliasName);
        TerminateFixed(row.queueName);
        app.m_lprServers[n] = row;
    }
    // Hundreds of values: written to the file together.
    CSettingsStore store(CSettingsStore::User, CSettingsStore::Batched);
    store.PutInt(kSettings, QStringLiteral("ENABLEFTPPRINT"), app.m_ENABLEFTPPRINT);
    const QString section = QStringLiteral("FTP_SERVERS");
    // Empty rows are written too; otherwise a server the user cleared would keep its old values in
    // the store.
    for (int n = 0; n < kRows; ++n) {
        const divFTPserverList& row = app.m_lprServers[n];
        store.PutString(section, Row("FTP_SERVER#%d", n), FromFixed(row.serverName));
        store.PutString(section, Row("FTP_QUENAME#%d", n), FromFixed(row.queueName));
        store.PutString(section, Row("FTP_ALIAS#%d", n), FromFixed(row.aliasName));
    }
}

bool RunCmsSettingsCommand(CVelmora4App& app, QWidget* parent) {
    CmsSettingsData data;
    data.rows = app.m_hotFolderServers;
    data.rows.resize(kRows, hotFolderServerList{});
    data.paperAliases = app.m_paperAliases;
    // The shared pointer keeps these lists alive for as long as the dialog uses them.
    data.profiles = app.m_iccProfiles.Snapshot();
    if (!SettingsDialogs().cmsSettings(parent, data))
        return false;
    CWaitCursor wait;
    // Over a thousand values: written to the file together.
    CSettingsStore store(CSettingsStore::User, CSettingsStore::Batched);
    const QString section = QStringLiteral("HOTFOLDER_SERVERS");
    // The order is that of the paperAliases array: index 0 is stored as ALIAS_BOND, index 6 as
    // ALIAS_RIPSW. Reordering one without the other would store names under the wrong paper.
    static const char* const kAliases[7] = {"ALIAS_BOND",  "ALIAS_GLOSSY",  "ALIAS_COAT", "ALIAS_FILM1",
                                            "ALIAS_FILM2", "ALIAS_TRACING", "ALIAS_RIPSW"};
    app.m_paperAliases = data.paperAliases;
    for (int i = 0; i < 7; ++i)
        store.PutString(section, QLatin1String(kAliases[i]), app.m_paperAliases[i]);
    data.rows.resize(kRows, hotFolderServerList{});
    app.m_hotFolderServers = data.rows;
    for (int n = 0; n < kRows; ++n) {
        // A reference into the application's table, so the texts are terminated in place before
        // they are written.
        hotFolderServerList& row = app.m_hotFolderServers[n];
        TerminateFixed(row.serverPath);
        TerminateFixed(row.iccfilename);
        TerminateFixed(row.aliasname);
        // These numbers are stored as decimal text, not with PutInt. The lambda is made anew for
        // each row and uses that row's n.
        auto putNumber = [&](const char* pattern, int value) {
            store.PutString(section, Row(pattern, n), QString::number(value));
        };
        store.PutString(section, Row("HOTFOLER_serverPath#%d", n), FromFixed(row.serverPath));
        store.PutString(section, Row("HOTFOLER_iccfilename#%d", n), FromFixed(row.iccfilename));
        store.PutString(section, Row("HOTFOLER_aliasname#%d", n), FromFixed(row.aliasname));
        putNumber("HOTFOLER_iccUsage#%d", row.iccUsage);
        putNumber("HOTFOLER_paperType#%d", row.paperType);
        putNumber("HOTFOLER_colorMode#%d", row.colorMode);
        putNumber("HOTFOLER_colorModeColor#%d", row.colorModeColor);
        putNumber("HOTFOLER_colorModeBW#%d", row.colorModeBW);
        putNumber("HOTFOLER_inkEconomy#%d", row.inkEconomy);
        putNumber("HOTFOLER_stackerMode#%d", row.stackerMode);
        putNumber("HOTFOLER_isExternalCMS#%d", row.isExternalCMS);
    }
    return true;
}

void RunPjSheetSettingsCommand(CVelmora4App& app, QWidget* parent) {
    PjSheetSettingsData data;
    data.enabled = app.m_ENABLEPJSHEETPRINT;
    data.rows = app.m_pjSheetFolders;
    data.rows.resize(kRows, pjSheetFolderList{});
    if (!SettingsDialogs().pjSheetSettings(parent, data))
        return;
    // A hundred values: written to the file together.
    CSettingsStore store(CSettingsStore::User, CSettingsStore::Batched);
    app.m_ENABLEPJSHEETPRINT = data.enabled;
    store.PutInt(kSettings, QStringLiteral("ENABLEPJSHEETPRINT"), app.m_ENABLEPJSHEETPRINT);
    data.rows.resize(kRows, pjSheetFolderList{});
    app.m_pjSheetFolders = data.rows;
    // The three-digit pattern pads the number: row 7 is stored as "PJ_FOLDERPATH#007".
    for (int n = 0; n < kRows; ++n) {
        TerminateFixed(app.m_pjSheetFolders[n].folderPath);
        store.PutString(QStringLiteral("PJ_FOLDERPATH"), Row("PJ_FOLDERPATH#%03d", n),
                        FromFixed(app.m_pjSheetFolders[n].folderPath));
    }
}

void RunCustomSizeCommand(CVelmora4App& app, QWidget* parent) {
    if (Busy(app))
        return;
    if (!SettingsDialogs().customSize(parent, app))
        return;
    CSettingsStore store;
    store.PutBinary(kSettings, QStringLiteral("SheetSizeTable"), app.m_stdSizes.ToImage());
    // Copied to a 32-bit local so that exactly four bytes are stored, in the machine's byte order:
    // 600 becomes 58 02 00 00 on a little-endian one.
    const int32_t resolution = app.m_baseResolution;
    store.PutBinary(kSettings, QStringLiteral("baseResolution"),
                    QByteArray(reinterpret_cast<const char*>(&resolution), sizeof resolution));
}

void RunCsvWizardCommand(CVelmora4App& app, QWidget* parent) {
    const CsvWizardResult result = SettingsDialogs().csvWizard(parent);
    if (!result.finished)
        return;
    // The two parts are joined without a separator, so the folder has to end with one. The answer
    // is not used: the main window comes to the front whether or not a view took the job.
    SettingsDialogs().loadJobInActiveView(app, GetJobInProgressFolder() + result.jobName);
    if (QWidget* main = app.m_pMainWnd) {
        main->raise();
        main->activateWindow();
    }
}

void RunScannerInfoCommand(CVelmora4App& app, QWidget* parent) {
    if (Busy(app))
        return;
    SettingsDialogs().scannerInfo(parent);
}

void RunColourProfilesCommand(CVelmora4App& app, QWidget* parent) {
    SettingsDialogs().colourProfiles(parent, app);
}
void RunCalibrationCommand(CVelmora4App& app, QWidget* parent) {
    SettingsDialogs().calibrationWizard(parent, app);
}
void RunFileNameToolCommand(CVelmora4App& app, QWidget* parent) {
    if (Busy(app))
        return;
    SettingsDialogs().fileNameTool(parent, app);
}
