/*
 * Scans the printed test chart and has a profile made from it, with one button that both starts
 * and stops the scan. OnStartScan sets the shared flags and starts a CScanThread with this page as
 * its owner; ControlSysMenu then turns each reported stage into button, bar and status changes.
 * ChartAnalysis supplies the step that runs CCalibScan, whose progress returns through the
 * thread's bridge. Next is accepted only with no scan running and a profile path present, which is
 * then passed to the sheet.
 */
#include "output/CCalibWizard2.h"

#include "controls/CMyProgressCtrl.h"
#include "output/CCalibScan.h"
#include "output/CCalibWizardSheet.h"
#include "output/CalibCancel.h"
#include "output/CalibProgress.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "platform/WaitCursor.h"
#include "scanengine/CScanThread.h"
#include "scanengine/ScanEngineHost.h"

#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The analysis' progress on the calibration bar: each call is queued through the scan engine's
// bridge to the UI thread; the scan thread never waits for it.
class CBridgedProgress : public ICalibProgress {
public:
    CBridgedProgress(CScanBridge& bridge, CMyProgressCtrl* bar) : m_bridge(bridge), m_bar(bar) {}
    void StartAnimation() override {
        // The lambda captures the bar and not this, because the queued call may run after the
        // analysis has ended and this object is gone.
        m_bridge.Post([bar = m_bar](ScanOwner&) { bar->StartAnimation(); });
    }
    void StopAnimation() override {
        m_bridge.Post([bar = m_bar](ScanOwner&) { bar->StopAnimation(); });
    }
    void SetRange(int lower, int upper) override {
        m_bridge.Post([bar = m_bar, lower, upper](ScanOwner&) { bar->setRange(lower, upper); });
    }
    void SetPos(int pos) override {
        m_bridge.Post([bar = m_bar, pos](ScanOwner&) { bar->setValue(pos); });
    }

private:
    CScanBridge& m_bridge;
    CMyProgressCtrl* m_bar;
};

std::atomic<int>& Scanning() {
    return ScanEngineHost().Scanning();
}

void ResetBar(CMyProgressCtrl* bar) {
    bar->StopAnimation();
    bar->setValue(bar->minimum());
}

} // namespace

CCalibWizard2::CCalibWizard2(CCalibWizardSheet* sheet) : QWizardPage(sheet), m_sheet(sheet) {
    setTitle(QStringLiteral("キャリブレーションウィザード  2 / 3"));
    m_intro = new QLabel(
        QStringLiteral("\n プリントしたテストチャートを読み取りします。\n\n "
                       "「読み取り開始」ボタンを押下してから、テストチャートを読み込ませてください。\n "
                       "※テストチャートは、矢印の方向に読み込ませてください。\n"),
        this);
    m_intro->setObjectName(QStringLiteral("static1075"));
    m_intro->setWordWrap(true);
    m_readingBar = new CMyProgressCtrl(this);
    m_readingBar->setObjectName(QStringLiteral("progress1076"));
    m_calibBar = new CMyProgressCtrl(this);
    m_calibBar->setObjectName(QStringLiteral("progress1002"));
    m_button = new QPushButton(LoadResString(1027), this);
    m_button->setObjectName(QStringLiteral("button1074"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("static1078"));
    m_status->setWordWrap(true);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("読み取り処理"), this), 0, 0);
    grid->addWidget(m_readingBar, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("キャリブレーション処理"), this), 1, 0);
    grid->addWidget(m_calibBar, 1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_intro);
    layout->addWidget(m_button, 0, Qt::AlignLeft);
    layout->addLayout(grid);
    layout->addWidget(m_status);
    connect(m_button, &QPushButton::clicked, this, &CCalibWizard2::OnStartScan);
}

CCalibWizard2::~CCalibWizard2() {
    // A wizard torn down while its scan runs stops the scan first; the thread must not outlive
    // the owner it reports to.
    if (m_thread) {
        Scanning().store(0);
        m_stopped = 1;
        // The thread may already be past the scan and in the analysis, which is stopped by this
        // flag.
        CalibCancelFlag().store(1);
        CScanThread::Delete(m_thread);
    }
}

void CCalibWizard2::initializePage() {
    m_sheet->SetNavigation(true, true);
}

bool CCalibWizard2::validatePage() {
    if (Scanning().load() != 0)
        return false;
    if (m_profilePath.isEmpty()) {
        AppMessageBoxId(193, MB_OK | MB_ICONERROR);
        return false;
    }
    m_sheet->profilePath = m_profilePath;
    return true;
}

// Waits between BeginThreadWait and EndThreadWait, which reports whether a close was asked for
// meanwhile. The zero timer lets the caller, such as StopScan, finish with the widgets before the
// sheet is rejected.
void CCalibWizard2::WaitForThread() {
    if (!m_thread)
        return;
    m_sheet->BeginThreadWait();
    m_thread->WaitForEnd();
    const bool closeAsked = m_sheet->EndThreadWait();
    CScanThread::Delete(m_thread); // never a plain delete: a wait for it may be in progress
    if (closeAsked)                // a close asked for while waiting runs now that the wait is over
        QTimer::singleShot(0, m_sheet, &CCalibWizardSheet::reject);
}

void CCalibWizard2::StopScan() {
    ResetBar(m_readingBar);
    ResetBar(m_calibBar);
    Scanning().store(0);
    m_stopped = 1;
    // A click handled during the wait would find the flag at 0 and start a new scan, so the button
    // stays off until the thread is gone.
    m_button->setEnabled(false);
    WaitForThread();
    m_button->setText(LoadResString(1027));
    m_sheet->SetNavigation(true, true);
    m_sheet->SetCancelEnabled(true);
    m_button->setEnabled(true);
}

void CCalibWizard2::OnStartScan() {
    if (Scanning().load() != 0) {
        StopScan();
        return;
    }
    // An earlier profile is given up only after a yes; otherwise file and path stay as they are.
    // Clearing the path makes validatePage refuse Next until there is a new one.
    if (!m_profilePath.isEmpty()) {
        if (AppMessageBoxId(194, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
            return;
        QFile::remove(m_profilePath);
        m_profilePath.clear();
    }
    m_stopped = 0;
    ResetBar(m_readingBar);
    ResetBar(m_calibBar);
    // Stage 0 clears the scanning flag but keeps the thread object, so the one from the last scan
    // is deleted here.
    if (m_thread)
        CScanThread::Delete(m_thread);
    m_thread = std::make_unique<CScanThread>(static_cast<ScanOwner&>(*this));
    m_button->setText(LoadResString(1025));
    // Both flags are set before Start: a cancel flag left at 1 by an earlier run would otherwise
    // stop the new analysis.
    Scanning().store(1);
    CalibCancelFlag().store(0);
    m_thread->Start();
}

bool CCalibWizard2::OnQueryCancel() {
    if (!m_sheet->CancelEnabled())
        return false;
    if (AppMessageBoxId(170, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return false;
    CWaitCursor wait;
    if (Scanning().load() != 0)
        StopScan();
    // A thread can still be held while the scanning flag is 0; it is ended here before the sheet
    // may close.
    if (m_thread) {
        CalibCancelFlag().store(1);
        WaitForThread();
    }
    return true;
}

// The cases are the values of CCalibScan::Result, so 9, a chart mismatch, shows string 187. A
// cancelled run (8) takes the default, and its empty text clears the status line.
QString CCalibWizard2::ResultText(int result) {
    switch (result) {
    case 0:
        return LoadResString(185);
    case 1:
        return LoadResString(192);
    case 2:
        return LoadResString(186);
    case 4:
        return LoadResString(188);
    case 5:
        return LoadResString(189);
    case 6:
        return LoadResString(190);
    case 7:
        return LoadResString(191);
    case 9:
        return LoadResString(187);
    case 10:
        return LoadResString(195);
    default:
        return QString();
    }
}

void CCalibWizard2::ShowStatusText(int stringId, long) {
    const QString text = LoadResString(stringId);
    if (text != m_status->text())
        m_status->setText(text);
}

void CCalibWizard2::SetProgressPos(int pos) {
    m_readingBar->setValue(pos);
}

// Stage 1 locks navigation and cancelling but leaves the button on, so that it can stop the scan;
// stage 2 turns the button off too. Stages 3 and 0 release everything. The signal goes out last,
// so a receiver finds the page already updated.
void CCalibWizard2::ControlSysMenu(int stage, long result) {
    switch (stage) {
    case 1: // the scan has started
        m_sheet->SetNavigation(false, false);
        m_sheet->SetCancelEnabled(false);
        m_button->setEnabled(true);
        break;
    case 2: // the scan is over and the analysis starts
        m_sheet->SetCancelEnabled(false);
        m_readingBar->setValue(m_readingBar->maximum());
        ShowStatusText(184, 0);
        m_calibBar->StartAnimation();
        m_button->setEnabled(false);
        break;
    case 3: // the analysis is over
        m_calibBar->StopAnimation();
        m_calibBar->setValue(m_calibBar->maximum());
        m_status->setText(ResultText(static_cast<int>(result)));
        // The bar stays full only on success: result 5, for example, shows string 189 over an
        // empty bar.
        if (result != 0)
            m_calibBar->setValue(m_calibBar->minimum());
        m_button->setEnabled(true);
        m_sheet->SetNavigation(true, true);
        m_sheet->SetCancelEnabled(true);
        break;
    case 0: // the scan thread's run is over
        m_button->setText(LoadResString(1027));
        m_button->setEnabled(true);
        Scanning().store(0);
        m_sheet->SetNavigation(true, true);
        m_sheet->SetCancelEnabled(true);
        break;
    default:
        break;
    }
    emit stageHandled(stage, static_cast<int>(result));
}

// Call this once m_thread exists: the bridge is fetched now, not when the step runs, and without a
// thread the step works without progress. The step holds plain pointers, so the bridge and the bar
// must outlive it.
ChartAnalysisStep CCalibWizard2::ChartAnalysis() {
    CScanBridge* bridge = m_thread ? &m_thread->Bridge() : nullptr;
    CMyProgressCtrl* bar = m_calibBar;
    return [bridge, bar](const QString& chart, QString* profile) {
        // Declared before scan and so destroyed after it, because scan keeps only the raw pointer.
        std::unique_ptr<CBridgedProgress> progress;
        CCalibScan scan;
        if (bridge) {
            progress = std::make_unique<CBridgedProgress>(*bridge, bar);
            scan.SetProgress(progress.get());
        }
        const int result = scan.Run(chart);
        if (profile)
            *profile = scan.GetProfilePath();
        return result;
    };
}
