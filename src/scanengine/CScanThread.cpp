#include "scanengine/CScanThread.h"

#include "platform/MessageBox.h"
#include "scanengine/CScanPageSession.h"
#include "scanengine/CUSBKESTRA.h"
#include "scanparam/ScanParam.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <atomic>

CScanThread::CScanThread(ScanOwner& owner, QObject* parent)
    : QObject(parent), m_pOwnerView(owner), m_bridge(owner) {}

namespace {
constexpr int kStopSilenceLimitMs = 60000;
std::atomic<int> g_stopSilenceLimitMs{0};
// A round of the pump that lasted this long had a box or another modal loop in it.
constexpr qint64 kModalRoundMs = 1000;
} // namespace

CScanThread::~CScanThread() {
    // Reached only once the session has ended (Delete, Abandon); CScanWorker's destructor joins.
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
    CScanThread* t = thread.release();
    if (t->m_worker.Waiting()) {
        // Entered from inside a wait for this thread: waiting here is refused, and blocking would
        // deadlock with a session inside a bridge call. The wait in progress ends it.
        if (!t->m_worker.Finished())
            t->m_bridge.Detach();
        t->DeleteWhenEnded();
        return;
    }
    if (!t->m_worker.Finished())
        t->m_worker.WaitForEnd();
    delete t;
}

void CScanThread::Abandon(std::unique_ptr<CScanThread>& thread) {
    if (!thread)
        return;
    CScanThread* t = thread.release();
    t->m_bridge.Detach();
    t->DeleteWhenEnded();
}

void CScanThread::DeleteWhenEnded() {
    if (!m_deleteWhenEnded) {
        m_deleteWhenEnded = true;
        // finished() comes from the scan thread: queued to this (UI) thread.
        connect(this, &CScanThread::finished, this, &CScanThread::DeleteIfDone);
    }
    DeleteIfDoneLater();
}

void CScanThread::DeleteIfDoneLater() {
    // Queued: the caller (a wait that has just ended) is done with the object by then. A call
    // still queued when the object goes is dropped with it.
    QMetaObject::invokeMethod(this, &CScanThread::DeleteIfDone, Qt::QueuedConnection);
}

void CScanThread::DeleteIfDone() {
    // A wait for this thread still on the stack asks again when it ends.
    // The session's end is its finished event (set before finished() is signalled); the worker
    // joins what is left of the thread.
    if (m_deleteWhenEnded && m_hFinished.IsSet() && !m_worker.Waiting())
        delete this;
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
    const bool ended = m_worker.WaitForEnd();
    if (m_deleteWhenEnded && ended)
        DeleteIfDoneLater(); // a Delete came in while this wait pumped
    return ended;
}

int CScanThread::StopSilenceLimitMs() {
    const int ms = g_stopSilenceLimitMs.load();
    return ms > 0 ? ms : kStopSilenceLimitMs;
}

void CScanThread::SetStopSilenceLimitForTest(int ms) {
    g_stopSilenceLimitMs.store(ms);
}

CScanThread::StopWait CScanThread::WaitForStop(int silenceMs, const std::function<void()>& eachRound) {
    QElapsedTimer clock;
    clock.start();
    qint64 lastRound = 0;
    qint64 lastLife = 0;
    int activity = m_bridge.Activity();
    const CScanWorker::WaitEnd end = m_worker.Wait([&] {
        if (eachRound)
            eachRound();
        const qint64 now = clock.elapsed();
        const int seen = m_bridge.Activity();
        if (seen != activity || now - lastRound >= kModalRoundMs) {
            activity = seen;
            lastLife = now;
        }
        lastRound = now;
        return now - lastLife >= silenceMs;
    });
    if (m_deleteWhenEnded && end != CScanWorker::WaitEnd::Reentered)
        DeleteIfDoneLater(); // a Delete came in while this wait pumped
    switch (end) {
    case CScanWorker::WaitEnd::Ended:
        return StopWait::Ended;
    case CScanWorker::WaitEnd::Reentered:
        return StopWait::Reentered;
    case CScanWorker::WaitEnd::GaveUp:
        break;
    }
    return StopWait::Silent;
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
