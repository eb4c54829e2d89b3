#pragma once

#include "docparts/ScanLogList.h"
#include "outputcore/OutputRecords.h"
#include "platform/View.h"
#include "scanengine/ScanOwner.h"
#include "scanparam/ScanFormView.h"
#include "scanviews/ScanResultLog.h"
#include "scanviews/SessionWorkEntries.h"

#include <QList>
#include <QSize>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>

class CDropEdit;
class CLogEntryCommands;
class CNameListShortcuts;
class CMyListCtrl;
class CMyProgressCtrl;
class CPageLogList;
class CPageSetup1;
class CPageSetup2;
class CPageSetup3;
class CPrintSheetMarker;
class CScanParam;
class CScanNamingHandlers;
class CScanThread;
class CSteadyLabelSlot;
class CScanPrefDoc;
class CViewPageHost;
class TextQueueProgress;
class QCheckBox;
class QComboBox;
class QDialog;
class QFile;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTimer;

// The scan-settings form of a settings document: save folder and free space, output type,
// cleaning and print switches, the file-name list, the status line and progress bar, and a tab
// widget with the result log and the three setting pages. Every control edits the parameters in
// force for the view (the CSV job's in CSV job mode, else the document's own) directly. Controls
// are named "IDC_<id>" after the program's control ids.
class CScanPrefView : public CView, public IScanFormView, public ScanOwner {
    Q_OBJECT
public:
    // Timer ids: print switches (every 500 ms), free space (1000 ms), the switch to the colour
    // copy view (100 ms).
    enum TimerId { kTimerPrintSwitches = 100, kTimerFreeSpace = 1000, kTimerColourCopy = 1500 };

    explicit CScanPrefView(CDocument* document, QWidget* parent = nullptr);
    ~CScanPrefView() override;

    // A maker of the document's preview dialog in place of the real CPreviewDlg (a test seam); it
    // may throw or return null when the dialog cannot be made. Empty: the real dialog is made.
    using PreviewDialogMaker = std::function<QDialog*(CScanPrefView* owner)>;
    static void SetPreviewDialogMaker(PreviewDialogMaker maker);
    // How the name list is loaded from a dropped ".csv" file (installed by the CSV name-list
    // loader; without one the file is ignored).
    using NameListCsvLoader = std::function<void(CScanPrefView* view, const QString& path)>;
    static void SetNameListCsvLoader(NameListCsvLoader loader);
    // How the folder-choice dialog asks for a folder (tests); returns "" when cancelled.
    using FolderChooser = std::function<QString(CScanPrefView* view, const QString& startFolder)>;
    static void SetFolderChooser(FolderChooser chooser);
    // How a folder is shown in the file manager (tests); the default opens it on the desktop.
    static void SetFolderOpener(std::function<void(const QString& folder)> opener);
    // Fills an output-type list: "TIFF", "PDF", "JPEG" and, with the KVD library, "KVD".
    static void FillOutputTypeList(QComboBox* combo);

    void OnInitialUpdate() override;
    bool InitialUpdateDone() const { return m_initialUpdateDone; }

    CScanPrefDoc* Document() const;
    CScanPrefDoc* Document() override { return std::as_const(*this).Document(); }
    // The parameters in force for the view, or null.
    CScanParam* Params() const;

    // ---- IScanFormView ----
    void StoreNameList() override;
    void UpdateColorModeControls() override;
    QString FileNameText() const override;
    QComboBox* RotationList() const override { return m_rotation; }
    void SetFileNameText(const QString& name) override;
    void SetSelectedRowFileName(const QString& name) override;
    QWidget* ProgressCtrl() const override;
    void EnableStartButton(bool enable) override;
    bool RunsScan() const override { return m_scanOwner != 0; }
    bool IsStopping() const override { return m_stopping != 0; }
    QAbstractItemView* LogList() const override;
    // The log list's right click and double click (a double click with Shift opens the row in
    // the external viewer).
    void ShowLogContextMenu() override;
    void OpenLogEntry() override;
    void OpenLogEntry(Qt::KeyboardModifiers modifiers);
    // The form's commands: Enter (1) in the naming edits, and the log commands on the selected
    // rows (LPR print 32813, open 32852, external viewer 32853, conversion to multipage 32854);
    // true when the command was handled here.
    bool OnCommand(int command, long lParam);
    // The Edit menu on the focused edit field (57634, 57635, 57637, 57643) and its enabling.
    bool OnEditCommand(int command);
    bool OnUpdateEditCommand(int command) const;
    // Close, Save, Save As and the standard-settings commands: enabled only while no scan runs or
    // stops.
    bool OnUpdateNotScanning(int command) const;
    CLogEntryCommands* LogCommands() const { return m_logCommands.get(); }
    CNameListShortcuts* NameShortcuts() const { return m_nameShortcuts.get(); }
    // How the external viewer program is chosen when none can be read (tests); "" when cancelled.
    using ViewerChooser = std::function<QString(CScanPrefView* view)>;
    static void SetViewerChooser(ViewerChooser chooser);

    // ---- operations other parts use ----
    void SetStatusText(int stringId);
    void UpdateFreeSpace();
    // A dropped folder becomes the save folder; false (message 1021) when the path does not fit.
    bool SetSaveFolder(const QString& path);
    int CountPrintDestinations() const;
    // False when a listed name is too long for the folder (that row is then selected and shown).
    bool CheckNameLengths(const QString& folder);
    bool CheckNameLengths();
    QString GetScanLogPath() const;
    void ReopenScanLog();
    void CloseScanLog();
    // Makes the scan's time-stamped output sub-folder (once per scan) or makes it again; returns
    // the document's output folder.
    QString PrepareOutputFolder() override;
    QString GetPJSheetFolder() const;
    QString GetPJSheetFolder() override { return std::as_const(*this).GetPJSheetFolder(); }
    static void GetPageResultText(int result, QString& text);
    // Text of the file-name list at a row: column 1 the single-page name, 2 the multipage name.
    QString NameListText(int row, int column) const;
    QString NameListText(int row, int column) override {
        return std::as_const(*this).NameListText(row, column);
    }

    // ---- the scan owner's page operations (the signatures of ScanOwner; the engine's bridge
    // runs them on the UI thread) ----
    // Queues a page of that length and width (0.1 mm) to the destinations of its size class.
    void QueueOutputBySize(int lengthTenthMm, int widthTenthMm, const ftpQueryList& job) override;
    // Appends the result-log row of a handed-over page, then its line of the scan log (only with
    // the scan log switched on; message 2138 when it cannot be written).
    void AddLogRow(const ScanLogRowData& row) override;
    void NoteLogRowTextLayer(int ticket, int pageResult, const QString& note) override;
    bool ShowTextQueueProgress(int done, int total) override;
    void AppendScanLogLine() override;
    // The rows' result log (null before the initial update).
    ScanResultLog* ResultLog() const { return m_resultLog.get(); }
    // Enabling of the log menu's items for the current selection and state.
    ScanResultLog::MenuState LogMenuState() const;

    // ---- the scan owner (the engine's bridge runs these on the UI thread) ----
    ScanOwnerKind Kind() const override { return ScanOwnerKind::SettingsView; }
    CScanParam* ViewScanParam() override { return Params(); }
    QString DocumentTitle() const override;
    void ShowStatusText(int stringId, long lParam) override;
    void ShowStatusLine(const QString& text) override;
    void ControlSysMenu(int wParam, long lParam) override { OnControlSysMenu(wParam, lParam); }
    void SetProgressPos(int pos) override;
    void SetProgressRange(int low, int high) override;
    void SetBusyCursor(bool on) override;
    void StorePageSettings(const tagScanParamBlock& block) override;
    PreviewHost* Preview() override;
    void ShowNameRow(int row, bool multipage) override;
    int TakePreviewState() override;
    void DisableNameControls() override;
    void BringMainWindowToFront() override;
    void ShowSerialMaxRow(int nameCount, int currentIndex, bool multipage) override;
    void SetNameListText(int row, int column, const QString& text) override;
    void OnScanFinished() override;
    void TerminateScan() override { OnTerminateScan(0, 0); }
    void ReleaseLogFileReferences() override;

    // ---- starting and stopping a scan ----
    // Button 1042: starts a scan when none runs, else stops the running one.
    void OnStartStopScan();
    int OnControlSysMenu(int wParam, long lParam);
    int OnScanJobDisplayMessage(int wParam, long lParam);
    int OnTerminateScan(int wParam, long lParam);
    // The scan thread of the program (one at a time; null when none was started).
    static CScanThread* CurrentScanThread();
    // Called with every new scan thread before it starts (tests set its session here).
    static void SetScanThreadSetup(std::function<void(CScanThread&)> setup);
    bool HoldsPrintSheetMarker() const;
    // The view's settings into the preview dialog, and back.
    void CopySettingsToPreview();
    void CopySettingsFromPreview();
    // The controls that follow the scanning state.
    virtual void EnableScanStateControls();

    // ---- handlers ----
    // The timers' work: print switches (kTimerPrintSwitches), free space and ready text
    // (kTimerFreeSpace), the switch to the colour copy view (kTimerColourCopy); each ends with
    // the start button. The first two also run after every announced change (OnUiRefresh), and
    // on their timers only while a scan runs or stops.
    virtual void OnTimer(int id);
    void OnUiRefresh();
    int OnChangeFormView();
    void OnDropFiles(const QStringList& paths);
    void OnPreviewCheck();
    void OnCopyModeChange();
    void OnBrowseFolder();
    void OnOpenFolder();
    void OnSubfolderCheck();
    void OnOutputTypeChange();
    void OnAutoDeskewCheck();
    void OnDespeckleCheck();
    void OnDespeckleSizeChange();
    void OnLprPrintCheck();
    void OnLprSettings();
    void OnPjSheetPrintCheck();
    void OnPjSheetSettings();
    virtual void OnCsvLinkage();
    virtual void OnSaveStandardSettings();
    virtual void OnResetStandardSettings();
    // The file-name group (start row, serial maximum, save file name, multipage switch, the
    // name list from a CSV file).
    void OnKillfocusStartRow();
    void OnKillfocusSerialMax();
    void OnKillfocusSaveName();
    void OnMultipage();
    void OnNameListFromCsv();
    void LoadNameListFromCsv(const QString& path);
    CScanNamingHandlers* NamingHandlers() const { return m_naming; }

    // ---- the name list display ----
    void FillNameList();
    void InitNameFields();
    void ApplyMultipageListMode();
    void ClearNameSelection();

    // A control of the form by its id (null for an unknown id).
    QWidget* Control(int id) const;
    QTabWidget* Tabs() const { return m_tabs; }
    CMyListCtrl* NameList() const { return m_nameList; }
    QFile* ScanLog() const { return m_pScanLog; }
    QTimer* Timer(int id) const;

    QList<scanLogList> m_logRows;
    int m_scanOwner = 0;
    CPageLogList* m_pageLog = nullptr;
    CPageSetup1* m_pageSetup1 = nullptr;
    CPageSetup2* m_pageSetup2 = nullptr;
    CPageSetup3* m_pageSetup3 = nullptr;
    int m_fileColumnWidth = 0;
    int m_multipageColumnWidth = 0;
    int m_stopping = 0;
    // Set while the start/stop button waits out the pause after a start.
    bool m_startPause = false;
    // Set while the scan engine has the wait cursor shown for this view.
    bool m_busyCursor = false;
    int m_subfolderLogOpen = 0;
    QFile* m_pScanLog = nullptr; // owned; held open with an exclusive lock
    int m_subfolderPending = 0;
    int m_saveNameGuard = 0;

protected:
    // The form's controls by their ids; a control the form does not have is null.
    struct FormControls {
        CMyProgressCtrl* IDC_1001;
        QPushButton *IDC_1022, *IDC_1023, *IDC_1032, *IDC_1033, *IDC_1040, *IDC_1042, *IDC_1051;
        QLineEdit *IDC_1024, *IDC_1035, *IDC_1036, *IDC_1038;
        QComboBox *IDC_1025, *IDC_1031, *IDC_1034, *IDC_1126;
        QCheckBox *IDC_1027, *IDC_1028, *IDC_1029, *IDC_1030, *IDC_1039, *IDC_1045, *IDC_1050;
        CMyListCtrl* IDC_1037;
        QWidget *IDC_1041, *IDC_1049;
        QLabel* IDC_1043;
        CDropEdit* IDC_1048;
        // The status line's place in the form: its text changes leave the form's layout alone.
        CSteadyLabelSlot* statusSlot;
    };
    // A view of another form of the same kind (the simple colour copy view): `setUpForm` builds
    // its controls on the view.
    CScanPrefView(CDocument* document, QWidget* parent, const std::function<void(QWidget*)>& setUpForm);

    // ---- steps of the initial update both scan views take ----
    // Once only, with a document and its parameters: the anchors and the base class's update;
    // false when there is nothing to update.
    bool BeginInitialUpdate();
    // The name list's columns, the folder buttons' images and the tab widget with the log page
    // and the three setting pages.
    void SetUpNameListAndTabs();
    // Name edit, preview switch, save folder, free space, start button and status text.
    void ShowStartFields();
    // The subfolder, multipage and cleaning switches and the despeckle sizes.
    void ShowCleaningSwitches();
    // The output types, with the corrections of what a stored file may hold.
    void ShowOutputTypes();
    // The result log from the document's result file.
    void RestoreResultLog();
    // In multipage mode the names still to use are selected.
    void SelectRemainingMultipageNames();
    // The start button while a scan runs or none does (`idleEnabled`).
    void UpdateStartButton(bool idleEnabled);
    // What a new result-log row is built from, besides the session's row data.
    LogRowInputs LogInputs() const;

    // ---- the start and stop of a scan: where the colour copy view differs ----
    // Start step 3: the print-sheet marker (the colour copy view: its hot folder's media list).
    virtual bool PrepareStartOutputs();
    // The checks of the names and the save folder apply (the colour copy view saves optionally).
    virtual bool SavesScannedFiles() const { return true; }
    // Just before the new scan thread starts.
    virtual void BeforeScanThreadStarts() {}
    // After a stopped scan thread has ended.
    virtual void AfterStopWait();

    bool event(QEvent* event) override;
    // The form's size with nothing scrolled away; its scroll area takes over in a smaller window.
    QSize sizeHint() const override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    FormControls* m_ui;
    CMyListCtrl* m_nameList;
    CDropEdit* m_saveFolderEdit;
    CMyProgressCtrl* m_progress;
    QComboBox* m_copyMode; // null in a form without the reading mode
    QComboBox* m_outputType;
    QComboBox* m_despeckleSize;
    QComboBox* m_rotation;
    QTimer* m_timer100;
    QTimer* m_timer1000;
    QTimer* m_timer1500;
    // Set by the initial update: from then on the form follows announced changes.
    bool m_followsChanges = false;
    // A CSV job document's switch to the colour copy view waits for the end of CSV job mode.
    bool m_colourCopyCheckPending = false;
    bool m_inHandler = false; // re-entry guard of handlers that show messages

    // The initial update's last step: the form follows announced changes from now on.
    void StartFollowingChanges();
    // The print-switch and free-space timers run while a scan runs or stops, and stop after it.
    void FollowScanActivity();
    void SelectRow(int row);
    void MarkModified();
    // Writes a control's value into a field of the parameters in force and marks the document
    // modified.
    void StoreParam(int32_t tagScanParamBlock::*field, int value);
    // Shows a message that refuses a choice and puts a combo box back to the stored value.
    void Refuse(int messageId, QComboBox* combo, int storedIndex);

    bool m_initialUpdateDone = false;
    std::unique_ptr<ScanResultLog> m_resultLog;
    std::unique_ptr<TextQueueProgress> m_textQueueProgress; // the wait for the last pages' text
    std::unique_ptr<CLogEntryCommands> m_logCommands;
    std::unique_ptr<CNameListShortcuts> m_nameShortcuts;

private:
    void ConnectHandlers();
    bool MakePreviewDialog();
    // Takes a chosen folder after its checks; false when refused (the old folder stays).
    bool AcceptChosenFolder(const QString& folder);
    void SelectFirstColorMode();

    QTabWidget* m_tabs = nullptr;
    CViewPageHost* m_pageHost = nullptr;
    CScanNamingHandlers* m_naming = nullptr;

    std::unique_ptr<CPrintSheetMarker> m_pDummyFile;
    bool m_startGuard = false;
    bool m_stopWaitBusy = false;

    // The start's checks in their order; false when one refused the start (its message shown).
    bool CheckStart();
    bool CheckDuplicateNames();
    bool CheckSaveFolder();
    void StartScan();
    void StopScan();
    // The end of a session this form started, from its thread's finished signal: the form is the
    // scan's owner no more (its document can close) and stores the row it shows.
    void OnSessionEnded(int session, CScanThread* thread);
    void StoreShownStartRow();
    void ReleaseMarker();
    int m_sessionSerial = 0;           // counts the sessions this form started
    CSessionWorkEntries m_workEntries; // what its sessions left in the work folder
};

// Greys (gray true) or enables the close commands of the view's frame and the main window.
void GrayCloseCommands(QWidget* view, bool gray);
// The stop of a scan view: pumps the UI thread's events in rounds of at most 200 ms, ended early
// by the thread's end (its calls to the view run inside the pump), until the scan thread has
// finished; the view's close commands stay greyed meanwhile. busyFlag guards against a nested wait.
// A session that shows no sign of life for CScanThread::StopSilenceLimitMs() is abandoned (slot
// emptied) with message 2051, so that the view can close.
void WaitForStoppedScan(QWidget* view, std::unique_ptr<CScanThread>& slot, bool& busyFlag);
// The pause after a scan view has started its session before its start/stop button takes clicks
// again, so that the second click of a double click cannot stop the session the first started.
inline constexpr int kStartButtonPauseMs = 300;
// The start of a scan view's session: a finished thread left in slot is disposed of, a new one
// for the owner is made there (setup, when given, runs on it first) and started; the application
// learns of it and the other idle views' start buttons are disabled.
void BeginScanSession(std::unique_ptr<CScanThread>& slot, ScanOwner& owner,
                      const std::function<void(CScanThread&)>& setup);
