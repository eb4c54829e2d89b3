#pragma once

#include "scanengine/ScanOwner.h"

#include <QString>
#include <QWizardPage>
#include <memory>

class CCalibWizardSheet;
class CMyProgressCtrl;
class CScanThread;
class QLabel;
class QPushButton;

// Page 2 of the calibration wizard: scans the printed chart and has it analysed. It owns the scan
// session it starts and is reached by the scan thread only through the engine's bridge, so every
// ScanOwner method runs here on the UI thread; the analysis itself runs on the scan thread.
class CCalibWizard2 : public QWizardPage, public ScanOwner {
    Q_OBJECT
public:
    explicit CCalibWizard2(CCalibWizardSheet* sheet);
    ~CCalibWizard2() override;

    // Button 1074: start a scan, or stop the running one.
    void OnStartScan();
    bool OnQueryCancel();

    QString ProfilePath() const { return m_profilePath; }
    int Stopped() const { return m_stopped; }
    CMyProgressCtrl* readingBar() const { return m_readingBar; }
    CMyProgressCtrl* calibrationBar() const { return m_calibBar; }
    QPushButton* scanButton() const { return m_button; }
    QLabel* statusText() const { return m_status; }

    // ---- ScanOwner ----
    ScanOwnerKind Kind() const override { return ScanOwnerKind::Calibration; }
    CScanParam* ViewScanParam() override { return nullptr; }
    QString DocumentTitle() const override { return QString(); }
    void ShowStatusText(int stringId, long lParam) override;
    void ControlSysMenu(int stage, long result) override;
    void SetProgressPos(int pos) override;
    void StorePageSettings(const tagScanParamBlock&) override {}
    PreviewHost* Preview() override { return nullptr; }
    bool CalibrationCancelled() override { return m_stopped != 0; }
    ChartAnalysisStep ChartAnalysis() override;
    void SetCalibrationProfilePath(const QString& path) override { m_profilePath = path; }

    // The status text of an analysis result (empty for a cancel and unknown results).
    static QString ResultText(int result);

signals:
    // A stage of the scan thread's report has been handled (1 started, 2 analysing, 3 analysed
    // with its result, 0 the thread's run is over).
    void stageHandled(int stage, int result);

protected:
    void initializePage() override;
    bool validatePage() override;

private:
    void StopScan();
    // Waits for the scan thread's end, keeping the UI's events flowing, and deletes it.
    void WaitForThread();

    CCalibWizardSheet* m_sheet;
    QLabel* m_intro;
    CMyProgressCtrl* m_readingBar;
    CMyProgressCtrl* m_calibBar;
    QPushButton* m_button;
    QLabel* m_status;
    QString m_profilePath;
    int m_stopped = 0;
    std::unique_ptr<CScanThread> m_thread;
};
