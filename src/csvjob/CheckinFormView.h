#pragma once

#include "platform/Document.h"
#include "platform/View.h"
#include "scanengine/ScanOwner.h"
#include "scanparam/ScanFormView.h"

#include <QHash>
#include <functional>
#include <memory>

class CCheckinjob;
class CMyProgressCtrl;
class CPageSetup1;
class CPageSetup2;
class CPageSetup3;
class CPreviewDlg;
class CScanjob;
class CScanParam;
class CScanPrefDoc;
class CScanThread;
class CViewPageHost;
class CXListCtrl;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QTabWidget;
class QTimer;

// The check-in view of a settings document in CSV job mode: the sheets of the check-in job list
// with their skip boxes, the reading options of the CSV job's parameters, and the scan sessions
// that read the sheets one after the other. It owns its sessions as the scan engine's check-in
// owner: every call of the scan thread reaches it through the engine's bridge on the UI thread.
// In re-check-in mode only the sheets marked for a second scan are listed, and each row's data
// is its entry's index.
class CCheckinFormView : public CView, public IScanFormView, public ScanOwner {
    Q_OBJECT
public:
    enum TimerId { kTimerRunButtons = 100, kTimerStartButton = 1000, kTimerHideTab = 200 };

    explicit CCheckinFormView(CDocument* document, QWidget* parent = nullptr);
    ~CCheckinFormView() override;

    void OnInitialUpdate() override;

    // Called with every new scan thread before it starts (tests set its session here).
    static void SetScanThreadSetup(std::function<void(CScanThread&)> setup);
    // The view's scan thread (null when none exists).
    CScanThread* ScanThread() const { return m_pScanThread.get(); }

    // ---- handlers ----
    void OnChangeFormView(bool recheckin);
    void OnStartStop();
    void OnComplete();
    void OnAbort();
    void OnCloseRun();
    void OnSinglePage();
    void OnMultipage();
    void OnPreviewCheck();
    void OnDeskewCheck();
    void OnDespeckleCheck();
    void OnDespeckleSize();
    void OnRotationChange();
    void OnRotationBySize();
    void OnOutputTypeChange();
    void OnCopyModeChange();
    void OnColumnFilterChange();
    void OnToggleDetailTab();
    void OnCheckboxClicked(int row, int column);
    // Command 32855 of menu 373: every checked skip box of a skipped sheet is cleared.
    void OnClearAllSkips();
    // Command 32004: asks 3508 and leaves CSV job mode.
    void OnLeaveCsvMode();
    // The timers' work (run buttons, start button); also run after every announced change, and on
    // the timers only while a scan runs or stops.
    void OnTimer(int id);
    void OnUiRefresh();
    void FollowScanActivity();
    // The sheet prompt for row m_currentRow: save name, then the page number of a multipage run
    // or the single-page note (withPage false: neither).
    QString SheetPrompt(bool withPage) const;

    // ---- IScanFormView ----
    void UpdateControlStates() override;
    QWidget* ProgressCtrl() const override;
    void EnableStartButton(bool enable) override;
    bool RunsScan() const override { return m_scanRunning != 0; }
    bool IsStopping() const override { return m_stopping != 0; }
    bool OnCsvLinkCommand() override {
        OnLeaveCsvMode();
        return true;
    }

    // ---- ScanOwner (run on the UI thread by the engine's bridge) ----
    ScanOwnerKind Kind() const override { return ScanOwnerKind::CheckinView; }
    CScanParam* ViewScanParam() override { return Params(); }
    QString DocumentTitle() const override;
    void ShowStatusText(int stringId, long lParam) override;
    void ShowStatusLine(const QString& text) override;
    void ControlSysMenu(int wParam, long lParam) override;
    void SetProgressPos(int) override {}
    void StorePageSettings(const tagScanParamBlock& block) override;
    PreviewHost* Preview() override;
    CScanPrefDoc* Document() override { return Doc(); }
    void BringMainWindowToFront() override;
    bool InRecheckinMode() override { return m_recheckinMode != 0; }
    void AppendRecheckinPage(const QString& pageFile) override;
    void DropLastResultPage() override;
    void AppendMultipageRunPage(const QString& pageFile) override;
    void OnScanFinished() override;
    bool HasCheckinJob() override;
    QString TakeNextJob(const QString& pageFile) override;
    bool JobScansMultipage() override;
    bool OnJobScanned() override;
    bool SkipCurrentJob() override;
    void AbortScanningJob() override;

    // A control by its id (null for an unknown id).
    QWidget* Control(int id) const { return m_controls.value(id); }
    CXListCtrl* List() const { return m_list; }
    QString StatusText() const;
    QTabWidget* Tabs() const { return m_tabs; }
    QTimer* Timer(int id) const;

    int m_recheckinMode = 0;
    int m_currentRow = 0;
    int m_runPageNo = 1;
    int m_openRunJob = -1;
    int m_scanRunning = 0;
    int m_stopping = 0;
    // The form-view notifications received (normal and re-check-in mode).
    int m_changeFormViewCount = 0;
    int m_changeFormViewRescanCount = 0;

protected:
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    CScanPrefDoc* Doc() const;
    CScanjob* Job() const;
    CCheckinjob* Jobs() const;
    CScanParam* Params() const;
    CPreviewDlg* PreviewDialog() const;
    template <class T> T* Add(int id, T* widget);
    void BuildControls();
    void FillList();
    void SetStatusText(const QString& text);
    void SetStatusTextId(int id);
    // The entry a row shows (row index in normal mode, row data in re-check-in mode); -1 none.
    int EntryOfRow(int row) const;
    // The row that shows an entry; -1 when none (in re-check-in mode only rows with a clear skip box count).
    int RowOfEntry(int entry, bool clearBoxOnly) const;
    void SelectRow(int row);
    // The next sheet after a page, a skip or a closed run: m_currentRow follows it when found.
    bool ChooseNextSheet();
    // The entry the engine's page belongs to.
    int CurrentEntry() const;
    bool AnyRowWaiting() const;
    // Closes the open multipage run; endSession clears the scanning flag when no sheet is left.
    void CloseOpenRun(bool endSession);
    void StartScan();
    void StopScan();
    // The list, combos 1054, 1025 and 1126 and buttons 1001 and 1011 follow the scanning state.
    void EnableIdleControls(bool idle);
    void CopySettingsToPreview();
    void CopySettingsFromPreview();
    void ShowDetailTab(bool shown);
    // Shows a refusal and puts the combo box back to the stored value.
    void Refuse(int messageId, QComboBox* combo, int storedIndex);
    void SelectFirstColorMode();

    QHash<int, QWidget*> m_controls;
    CXListCtrl* m_list = nullptr;
    QPushButton* m_start = nullptr;
    QRadioButton* m_single = nullptr;
    QRadioButton* m_multi = nullptr;
    QCheckBox* m_preview = nullptr;
    QCheckBox* m_deskew = nullptr;
    QCheckBox* m_despeckle = nullptr;
    QComboBox* m_despeckleSize = nullptr;
    QComboBox* m_rotation = nullptr;
    QPushButton* m_rotateBySize = nullptr;
    QComboBox* m_outputType = nullptr;
    QComboBox* m_copyMode = nullptr;
    QComboBox* m_columnFilter = nullptr;
    QPushButton* m_detailButton = nullptr;
    QTabWidget* m_tabs = nullptr;
    QScrollArea* m_tabScroll = nullptr; // holds m_tabs
    QPlainTextEdit* m_statusText = nullptr;
    QLabel* m_engineStatus = nullptr;
    CMyProgressCtrl* m_progress = nullptr;
    CViewPageHost* m_pageHost = nullptr;
    CPageSetup1* m_pageSetup1 = nullptr;
    CPageSetup2* m_pageSetup2 = nullptr;
    CPageSetup3* m_pageSetup3 = nullptr;
    QTimer* m_timer100 = nullptr;
    QTimer* m_timer1000 = nullptr;
    QTimer* m_timer200 = nullptr;
    bool m_followsChanges = false; // from the initial update on
    std::unique_ptr<CScanThread> m_pScanThread;
    bool m_stopWaitBusy = false;
    bool m_inHandler = false;
    bool m_shownOnce = false;
};
