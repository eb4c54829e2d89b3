#pragma once

#include "platform/Document.h"
#include "scanviews/ScanPrefView.h"

class CPageEdit;
class QAbstractSlider;

// The simple colour copy form of a settings document: the scan-settings form's reading and naming
// controls, and the copy controls (hot folder, copies, sort, reverse order, saving the scanned
// files too, owner) whose pages go to the hot folder of a colour printing server. The view shares
// the scan-settings view's code and differs where colour copies need it: it makes no preview
// dialog (it uses the document's), has no LPR or print-sheet output, saves files only when asked,
// and sends the collected set of a sorted or reversed copy at the end of the scan.
class CScanCMSView : public CScanPrefView {
    Q_OBJECT
public:
    explicit CScanCMSView(CDocument* document, QWidget* parent = nullptr);
    ~CScanCMSView() override;

    void OnInitialUpdate() override;
    void OnTimer(int id) override;
    void UpdateColorModeControls() override;
    void EnableScanStateControls() override;
    void OnCsvLinkage() override;
    void OnSaveStandardSettings() override;
    void OnResetStandardSettings() override;

    // The hot-folder list: one item per configured hot folder (alias, else folder path); the
    // selection follows the settings.
    void FillHotFolderCombo();
    // Brings the hot-folder list up to date with the configured hot folders (changed from the
    // File menu or another window) and keeps the chosen folder chosen; a folder that is gone
    // leaves no choice, never another folder.
    void RefreshHotFolderCombo();
    // The status text the idle view shows: ready, or what is missing before a copy can start.
    int IdleStatusTextId() const;
    // The chosen hot folder with the copies, sort and reverse choices; the copies are taken from
    // edit 1097 (clamped, shown again and stored in the settings).
    hotFolderServerList GetHotFolderSetting() override;
    QString OwnerComboText() override;
    void SetCopyFilePath(const QString& path) override;
    // The file the last copy kept for re-copy ("" when none).
    QString CopyFilePath() const { return m_copyFilePath; }

    // ---- the scan owner ----
    ScanOwnerKind Kind() const override { return ScanOwnerKind::ColourCopyView; }
    // The result-log row of a colour copy page: its send and save result.
    void AddLogRow(const ScanLogRowData& row) override;
    // The end of a colour copy scan: the controls come back, and a sorted or reversed set
    // collected during the scan goes to the hot folder.
    void SendCopiesToHotFolder() override;

    // ---- handlers ----
    void OnHotFolderSettings();
    void OnHotFolderSelChange();
    void OnOwnerSelChange();
    void OnCollateCheck();
    void OnReverseOrderCheck();
    void OnKillfocusCopies();
    void OnSaveScansCheck();
    // Sends the kept set again through the output queue.
    void OnRecopy();

protected:
    bool PrepareStartOutputs() override;
    bool SavesScannedFiles() const override;
    void BeforeScanThreadStarts() override;
    void AfterStopWait() override {}

private:
    void ConnectCopyHandlers();
    // The save folder, sub-folder, output type and file-name controls follow `enable`.
    void EnableNamingControls(bool enable);
    // What the copies of a set are sent under: the last log row's file name, else the name the
    // current row of the name list gives.
    QString CopyJobName() const;
    ftpQueryList CopyJobModel();

    QString m_copyFilePath;
    QComboBox* m_hotFolder;
    CPageEdit* m_copies;
    QAbstractSlider* m_copiesSpin;
    QCheckBox* m_collate;
    QCheckBox* m_reverse;
    QCheckBox* m_saveScans;
    QComboBox* m_owner;
    QPushButton* m_recopy;
};
