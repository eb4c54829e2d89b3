#pragma once

#include "app/RecentFileList.h"
#include "base/CSheetTableMarloe.h"
#include "base/CStdSizeTable.h"
#include "base/StringPatternRec.h"
#include "formats/StoredFormatSettings.h"
#include "output/EnumPrinters.h"
#include "output/PrinterConfig.h"
#include "outputcore/IccProfileStore.h"
#include "outputcore/OutputQueue.h"
#include "outputcore/OutputRecords.h"
#include "platform/SyncEvent.h"
#include "scanengine/ScanEngineHost.h"
#include "scanparam/ScannerInfo.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CAppDocPartsHost;
class CAppImageDocHost;
class CAppImageSubmitHost;
class CAppImagePrintHost;
class CAppScanEngineHost;
class CAppViewerFrameHost;
class CAppViewerHost;
class CAppScanViewsHost;
class CAppCsvViewsHost;
class CAppPreviewDlgHost;
class CAppScanParamHost;
class CDocTemplate;
class CLocalInstanceServer;
class CSessionEnd;
class CMainFrame;
class CNamedLock;
class CVelmora4App;
class CScanParam;
class CScanThread;
class CSettingsStore;
class QFile;
class CHeldFile;
class QWidget;
class QToolBar;

// The main window placement, kept as the 44-byte record the settings store holds
// ("WindowPosition"): length, flags, show state, minimised and maximised positions and the
// normal rectangle.
struct tagWindowPlacement {
    uint32_t length;
    uint32_t flags;
    uint32_t showCmd; // 1 normal, 2 minimised, 3 maximised
    int32_t minX, minY;
    int32_t maxX, maxY;
    int32_t left, top, right, bottom;
};
static_assert(sizeof(tagWindowPlacement) == 44);

// KVD save options of the environment dialog: six ints ("KVD_PREF").
struct CKVDPref {
    int32_t values[6] = {0, 1, 1, 0, 297, 420};
};
static_assert(sizeof(CKVDPref) == 24);

// The printer and file named by a command-line print request.
struct CCommandLineInfo {
    QString fileName;
    QString printerName;
    QString driverName;
    QString portName;
    int shellCommand = 0;
};

// How far and how InitInstance runs. Tests run it headless: no window is shown and nothing
// blocks on the event loop.
struct AppStartOptions {
    // The arguments after the program name, and the same as the bytes the process was given
    // (file names exactly as the file system holds them; when empty, made from `arguments`).
    QStringList arguments;
    QList<QByteArray> rawArguments;
    // Creates the main frame hidden (tests grab it without a screen).
    bool headless = false;
    // Start-up serialisation waits at most this long for another start (negative: for ever).
    int startupLockWaitMs = -1;
    // Analyses the command line: returns the analysis result and sets the mode (-1: no option
    // of its own, 1/2 printing done, 13 usage shown, other modes end the start). The command-line
    // module installs it; without one every start is a normal start.
    std::function<int(CVelmora4App&, int* mode)> analyseCommandLine;
};

// How InitInstance ended.
enum class AppStartEnd {
    Running,       // TRUE with the main frame
    EndedNoWindow, // TRUE without a main frame (usage, LPR printing, conversion)
    Failed,        // FALSE (installation check, direct print done, handover, frame failure)
};

// The one application object: every setting, every long-lived list, the output queue and the
// start-up and shutdown of the program. Reached through g_pApp.
class CVelmora4App : public QObject, public COutputQueue, public CStoredFormatSettings {
    Q_OBJECT
public:
    CVelmora4App();
    ~CVelmora4App() override;

    // ---- start-up and shutdown ----
    AppStartEnd InitInstance(const AppStartOptions& options);
    // Ends the output worker, saves the printer and writes the window and view settings back.
    // Returns the exit code to end the process with.
    int ExitInstance();
    // The end from outside and the recovery of its kept work (made by InitInstance).
    CSessionEnd* SessionEnd() const { return m_sessionEnd.get(); }
    // 1 when tolvex, its library and the KVD library are present and "tolvex TEST" succeeds;
    // else 0 after message 105 or 106.
    int CheckInstallation();
    // Starts the program hidden, waits for it and returns its exit code (-1 when it cannot start).
    static int RunHiddenProcess(const QString& program, const QStringList& arguments);
    // Command-line printing on a Windows-style printer: makes a main frame, opens the file and
    // prints it through the image view. 1, or 0 when the frame cannot be made.
    int StartDirectPrint(const CCommandLineInfo& info);
    // Registers the context menus before the frame state is loaded.
    void PreLoadState();

    // ---- settings ----
    // The fixed scanner capabilities written over the record's constructor values, then the
    // series sizes of the standard-size table from the scanner's paper list.
    void InitScannerInfoDefaults();
    void LoadSettings();
    // Hands the settings that the file writers and page operations follow to them; called after
    // the settings are loaded and whenever a settings dialog changes them.
    void ApplyFormatSettings();
    int SaveDefaultPrefSets(const CScanParam& param);
    int SaveDefaultPrefSetsCMS(const CScanParam& param);
    // Creates additional.ini with its five defaults when it does not exist. The path is returned.
    QString EnsureAdditionalIni();

    // ---- destination lists ----
    divFTPserverList GetLprServer(int n) const;
    hotFolderServerList GetHotFolderServer(int n) const;
    QString GetCurrentOwnerName() const;
    QString TicketOwnerName() const override { return GetCurrentOwnerName(); }
    QString FindIccProfilePath(const QString& name) const override {
        return m_iccProfiles.FindProfilePath(name);
    }
    int FindNextMediaKey(int start) const;
    // Writes the owner names as "ownername%03d" and removes stored names past the count.
    void SaveOwnerNames();

    // ---- single-instance handover (server side) ----
    // Brings the main window to the front and opens every file a later start named
    // (".tif", ".pdf", ".jpg", ".kvd", ".vl3"); each argument is one whole file name as bytes.
    // Handovers are taken one at a time and never while a box or another modal window is up: one
    // that arrives meanwhile waits its turn.
    void OnHandoverArguments(const QList<QByteArray>& arguments);
    // Handovers received and not yet taken.
    int PendingHandoverCount() const { return int(m_pendingHandovers.size()); }
    // Opens a file of the recent-file list (as a handed-over name would); a file that is gone
    // leaves the list.
    void OpenRecentFile(const QString& path);
    // Activates the frame of an open document with this path; false when none is open.
    bool ActivateOpenDocument(const QString& path);
    // Brings the main window to the front (restored, raised, activated).
    void ActivateMainWindow();
    // Opening a document by path with a template; the app commands replace these hooks.
    std::function<bool(const QString& path)> m_activateOpenDocument;
    std::function<void(CDocTemplate* tmpl, const QString& path)> m_openDocumentWithTemplate;

    // ---- output queue (COutputQueue: QueueOutputJob, QueuedCopies, the lists and flags) ----
    bool OutputWorkerRunning() const { return m_outputThread.joinable(); }

    // ---- framework members ----
    QString m_pszAppName;
    QList<QByteArray> m_handoverArguments; // what a later start hands to the running instance
    QPointer<QWidget> m_pMainWnd;
    QPointer<CMainFrame> m_pMainFrame;
    int m_exitCode = 0; // the code the process ends with
    // Context menus registered by PreLoadState: name -> menu resource ids.
    QList<QPair<QString, QList<int>>> m_contextMenus;
    CPrinterSelection m_printer; // the application's printer (device mode and names)

    // ---- start-up state ----
    bool m_settingsLoaded = false;  // LoadSettings ran in this process
    bool m_mainWindowShown = false; // the main frame was shown in this process
    bool m_runningInstance = false; // this process holds the instance lock
    CDocTemplate* m_pScanDocTemplate = nullptr;
    CDocTemplate* m_pImageDocTemplate = nullptr;
    int m_quitting = 1;
    int m_directPrint = 0;
    CCommandLineInfo m_cmdInfo;
    tagWindowPlacement m_WindowPosition{};
    CScanParam* m_pDefaultPrefSets = nullptr;
    CScanParam* m_pDefaultPrefSetsCMS = nullptr;
    int m_creatingCMS = 0;
    // Shared with the scan thread, which reads and writes them through the scan engine's host.
    std::atomic<int> m_scanning{0};
    CScanThread* m_pScanThread = nullptr;
    std::atomic<int> m_calibCancel{0}; // the calibration analysis stops when set
    std::atomic<int> m_inScannerCall{0};
    std::atomic<int>& m_scanColorMode = g_scanColorMode; // written by the scan session
    std::atomic<int> m_previewWaiting{0};
    CHeldFile* m_pNameListFile = nullptr; // the running scan's multipage target (the session owns it)
    int m_printPreviewActive = 0;
    int m_scanDocCount = 0;
    int m_imageDocCount = 0;
    short m_openDocHint = 1;
    int m_scanStopping = 0;
    QPointer<QWidget> m_pBusyProgressCtrl;
    QPointer<QWidget> m_pToolProgressCtrl;
    QPointer<QToolBar> m_pImageToolBar;

    // ---- owned objects ----
    CStdSizeTable m_stdSizes; // m_stdSizeTable and m_stdSizeTable2
    CScannerInfo m_scannerInfo;
    CSheetTableMarloe m_sheetTable;
    StringPatternRec m_StringPatternRecViewer;
    StringPatternRec m_StringPatternRecScan;
    tagIccProfileStore m_iccProfiles;
    CEnumPrinters m_printers;
    CKVDPref m_kvdPref;
    CRecentFileList m_recentFiles{10};

    // ---- destination lists ----
    std::vector<divFTPserverList> m_lprServers;
    std::vector<hotFolderServerList> m_hotFolderServers;
    std::vector<pjSheetFolderList> m_pjSheetFolders;
    std::array<QString, 7> m_paperAliases;
    QStringList m_ownerNames;
    int m_DefaultOwnerIndex = 0;
    QStringList m_ripMediaKeys;
    QStringList m_ripMediaValues;

    // ---- per-user settings ----
    int m_thumbnailSize[2] = {128, 128};
    int m_RELEASE_TIME = 5;
    int m_ENABLE_RELEASE = 0;
    int m_ENABLE_LOGFILE = 0;
    int m_ENABLE_AUTOSAVE_PREVIEW = 0;
    // The format settings (m_TIFF_COMPRESSIONTYPE ..., m_KD6_COMPATIBLE) are those of the base
    // CStoredFormatSettings.
    QString m_EXTERNAL_VIEWER;
    int m_ENABLEFTPPRINT = 0;
    int m_ENABLEPJSHEETPRINT = 0;
    QString m_scannerDevice;        // SCANNER_DEVICE: the SANE device scanned from, "" the simulated scanner
    int m_scannerStallSeconds = 60; // SCANNER_STALL_SECONDS: a SANE device silent this long is named
    int m_baseResolution = 400;
    int m_displayMode = 0;
    int m_canEditImage = 0;
    int m_previewAll = 1;
    int m_previewScale = 50;
    int m_previewPosition = 0;
    int m_TRIM_IMAGE_FRAME_WIDTH = 25;
    int m_CSV_ENABLE_CHECKOUTVIEW = 1;
    int m_CSV_MAX_FILENAME_LENGTH = 128;
    QString m_CSV_CAT_STRING = QStringLiteral("-");
    QString m_CSV_RESULT_EXTSTR = QStringLiteral(".att");
    int m_SAVE_DOCTYPE = 0;
    int m_ENABLE_THUMBVIEW = 1;
    int m_ENABLE_THUMBVIEW_FILENAMEDLG = 0;
    int m_CSVOTHERSETTING = 0;
    QString m_CSVRQPSETTING;
    QString m_FILERENAME_FOLDERPATH;
    QString m_CONVERT_FOLDERPATH;
    int m_kvdAvailable = 0;
    int m_kvdNewApi = 0;
    QString m_CSVFROMFILEPATH;
    int m_DISPLAY_PREVIEW_TABVIEW = 1;
    int m_DISPLAY_CHECKIN_TABVIEW = 0;
    uint8_t m_nCompressionLeve = 128;
    int m_EnableShrinkPrint = 1;
    int m_FillpatPreview = 0;
    int m_StrpatPreview = 0;
    int m_StrpatOnScan = 0;
    int m_ActionModeSpeed = 1;
    int m_imgQualityFilterType[8] = {};
    int m_imgDotRemovalBR = 0;
    int m_imgDotRemovalGC = 0;
    int m_DisplayHighResCheckout = 1;
    int m_DisplayHighResCheckoutThumb = 0;
    int m_DisplayHighResFileRename = 1;
    int m_DisplayHighResFileRenameThumb = 0;
    int m_DisplayHighResPreview = 1;
    int m_DisplayHighRes = 1;
    int m_DisplayHighResThumb = 0;
    int m_enableRawTrasnfer = 0;
    int m_SelectALLFnameInMultiPagemode = 0;

    // The KVD library's version check (split out so it can be tested without a library).
    // Sets m_kvdAvailable and m_kvdNewApi from a version text; hasMultiImageEntry tells
    // whether the library offers KVD_CreateKvdFromMultipleImageFiles.
    void ApplyKvdVersion(const QString& versionText, bool hasMultiImageEntry);

private:
    void ProbeKvdLibrary();
    void LoadSheetSizeTable(const CSettingsStore& store);
    void LoadStringPatternRecs(const CSettingsStore& store);
    bool HandOverOrBecomeInstance();
    void ReadWindowPlacement();
    void ApplyWindowPlacement(bool show);
    bool ProcessShellCommand(const AppStartOptions& options);
    void WriteBackSettings();
    void LoadDestinationLists(const CSettingsStore& store);
    void LoadOwnerNames(const CSettingsStore& store);
    void LoadDefaultPrefSets(const CSettingsStore& store);
    void StartOutputWorker();
    void StopOutputWorker();
    void CleanWorkFolders();
    void RunPendingHandovers();
    void OpenHandedOverFiles(const QList<QByteArray>& arguments);
    void InstallHosts();
    void RemoveHosts();

    std::thread m_outputThread;
    QList<QList<QByteArray>> m_pendingHandovers; // in order of arrival
    bool m_takingHandovers = false;              // a handover is being taken (boxes may be up)
    bool m_handoverRetryQueued = false;          // a later try is queued while a modal window is up
    std::unique_ptr<CNamedLock> m_startupLock;
    std::unique_ptr<CNamedLock> m_instanceLock;
    std::unique_ptr<CLocalInstanceServer> m_instanceServer;
    std::unique_ptr<CSessionEnd> m_sessionEnd;
    std::unique_ptr<CDocTemplate> m_scanTemplateOwner;
    std::unique_ptr<CDocTemplate> m_imageTemplateOwner;
    // The role interfaces the libraries below the application reach it through.
    std::unique_ptr<CAppScanParamHost> m_scanParamHost;
    std::unique_ptr<CAppImageDocHost> m_imageDocHost;
    std::unique_ptr<CAppImageSubmitHost> m_imageSubmitHost;
    std::unique_ptr<CAppImagePrintHost> m_imagePrintHost;
    std::unique_ptr<CAppScanEngineHost> m_scanEngineHost;
    std::unique_ptr<CAppDocPartsHost> m_docPartsHost;
    std::unique_ptr<CAppViewerHost> m_viewerHost;
    std::unique_ptr<CAppViewerFrameHost> m_viewerFrameHost;
    std::unique_ptr<CAppScanViewsHost> m_scanViewsHost;
    std::unique_ptr<CAppCsvViewsHost> m_csvViewsHost;
    std::unique_ptr<CAppPreviewDlgHost> m_previewDlgHost;
};

// The application object (set by its constructor, cleared by its destructor).
extern CVelmora4App* g_pApp;
