#include "scanengine/CScanThread.h"

#include "platform/MessageBox.h"
#include "scanengine/CScanPageSession.h"
#include "scanengine/CUSBKESTRA.h"
#include "scanparam/ScanParam.h"

#include <QFileInfo>

CScanThread::CScanThread(ScanOwner& owner, QObject* parent)
    : QObject(parent), m_pOwnerView(owner), m_bridge(owner) {}

CScanThread::~CScanThread() {
    // CScanWorker's destructor waits for a body still running (pumping) and joins the thread.
}

CScanThread* CScanThread::Begin(std::unique_ptr<CScanThread>& current, ScanOwner& owner,
                                const std::function<void(CScanThread&)>& setup) {
    if (current)
        Delete(current);
    current = std::make_unique<CScanThread>(owner);
    if (setup)
        setup(*current);
    current->Start();
    return current.get();
}

void CScanThread::Delete(std::unique_ptr<CScanThread>& thread) {
    if (!thread)
        return;
    if (!thread->m_hFinished.IsSet())
        thread->WaitForEnd();
    thread.reset();
}

void CScanThread::Start() {
    m_worker.Start([this] {
        RunScanSession();
        m_hFinished.Set();
        m_running.store(0);
        emit finished();
    });
}

bool CScanThread::WaitForEnd() {
    return m_worker.WaitForEnd();
}

void CScanThread::RunScanSession() {
    const ScanOwnerKind kind = m_pOwnerView.Kind();
    std::unique_ptr<CUSBKESTRA> session =
        m_factory ? m_factory(m_bridge, kind) : std::make_unique<CScanPageSession>(m_bridge, kind);
    if (m_clock)
        session->SetClock(*m_clock);
    session->Init();
    m_bridge.Call([](ScanOwner& o) { o.ControlSysMenu(1, 0); });
    session->RunSession();
    session->Stop();

    if (session->m_serialMaxReached) {
        if (kind == ScanOwnerKind::SettingsView || kind == ScanOwnerKind::ColourCopyView) {
            const CScanParam* p = session->m_pParam;
            const int count = p ? p->m_nameCount : 0;
            const int index = p ? p->m_currentIndex : 0;
            const bool multipage = p && p->m_multipage;
            m_bridge.Call([&](ScanOwner& o) { o.ShowSerialMaxRow(count, index, multipage); });
        }
        AppMessageBoxId(2119, MB_OK | MB_ICONINFORMATION);
        session->m_serialMaxReached = 0;
    }
    if (session->m_hStopped)
        session->m_hStopped->Wait();

    switch (kind) {
    case ScanOwnerKind::CheckinView:
        m_bridge.Call([](ScanOwner& o) { o.OnScanFinished(); });
        break;
    case ScanOwnerKind::SettingsView:
        m_bridge.Call([](ScanOwner& o) {
            o.OnScanFinished();
            o.TerminateScan();
        });
        break;
    case ScanOwnerKind::ColourCopyView:
        m_bridge.Call([](ScanOwner& o) {
            o.SendCopiesToHotFolder();
            o.TerminateScan();
        });
        break;
    case ScanOwnerKind::Calibration: {
        bool cancelled = false;
        ChartAnalysisStep analysis;
        m_bridge.Call([&](ScanOwner& o) {
            cancelled = o.CalibrationCancelled();
            analysis = o.ChartAnalysis();
        });
        const QString chart = session->GetFileName();
        if (!cancelled && !chart.isEmpty() && QFileInfo::exists(chart)) {
            m_bridge.Call([](ScanOwner& o) { o.ControlSysMenu(2, 0); });
            QString profile;
            // The analysis runs here, on the scan thread; it touches no widget.
            const int result = analysis ? analysis(chart, &profile) : -1;
            m_bridge.Call([&](ScanOwner& o) {
                o.ControlSysMenu(3, result);
                if (result == 0)
                    o.SetCalibrationProfilePath(profile);
            });
        }
        break;
    }
    }
    m_bridge.Call([](ScanOwner& o) { o.ControlSysMenu(0, 0); });
    if (kind == ScanOwnerKind::SettingsView)
        m_bridge.Call([](ScanOwner& o) { o.ReleaseLogFileReferences(); });
    session.reset(); // closes the saved page files the session held
}
