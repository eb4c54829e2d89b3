#pragma once

#include "platform/SyncEvent.h"
#include "scanengine/CScanBridge.h"
#include "scanengine/CScanWorker.h"
#include "scanengine/ScanOwner.h"

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>

class CUSBKESTRA;
class SessionClock;

// The thread of one scan session. Its owner is fixed when it is made, before it runs. The thread
// builds the driver session, runs it, stops the scanner and hands the end over to its owner; then
// it sets its finished event, signals finished() and returns (it does not wait to be ended). The
// UI waits for it pumping (WaitForEnd, WaitForStop); Delete joins the finished thread.
//
// The object is only ever deleted once its session has ended: a Delete entered from inside a
// wait for the same thread (a timer or a closing view during the stop's pumped wait) is carried
// out when that wait is over, and a session left behind (Abandon) deletes itself when it ends.
class CScanThread : public QObject {
    Q_OBJECT
public:
    using SessionFactory = std::function<std::unique_ptr<CUSBKESTRA>(CScanBridge&, ScanOwnerKind)>;
    enum class StopWait { Ended, Reentered, Silent };

    // Made on the UI thread.
    explicit CScanThread(ScanOwner& owner, QObject* parent = nullptr);
    ~CScanThread() override; // only through Delete or Abandon

    // The usual start: a thread in `current` that nobody deleted is deleted first, then a new one
    // for the owner is made there and started. `setup` may set a factory or a clock before it runs.
    static CScanThread* Begin(std::unique_ptr<CScanThread>& current, ScanOwner& owner,
                              const std::function<void(CScanThread&)>& setup = {});
    // Joins a finished thread (a running one is waited for, pumping) and deletes it; `thread` is
    // empty afterwards. Entered from inside a wait for the same thread, the deletion is left to
    // the end of that wait, and a session still running no longer calls its owner (the caller
    // may be the owner going away) and takes this as its stop.
    static void Delete(std::unique_ptr<CScanThread>& thread);
    // Leaves a session that does not end behind: it no longer calls its owner, takes this as its
    // stop, and is deleted when it ends. `thread` is empty afterwards.
    static void Abandon(std::unique_ptr<CScanThread>& thread);

    // Replaces the session the thread builds (tests); before Start.
    void SetSessionFactory(SessionFactory factory) { m_factory = std::move(factory); }
    void SetClock(SessionClock* clock) { m_clock = clock; }
    void Start();
    // Pumps the UI thread's events until the session has ended; false when entered again from
    // inside its own pump.
    bool WaitForEnd();
    // The wait of a stop: as WaitForEnd, but gives up (Silent) once the session has gone
    // `silenceMs` without a sign of life (a call to its owner; time in a box the user answers
    // counts as life).
    StopWait WaitForStop(int silenceMs, const std::function<void()>& eachRound = {});
    // How long a stop waits for a silent session (60 s; tests shorten it, 0 restores it).
    static int StopSilenceLimitMs();
    static void SetStopSilenceLimitForTest(int ms);

    CSyncEvent& FinishedEvent() { return m_hFinished; }
    int Running() const { return m_running.load(); }
    CScanBridge& Bridge() { return m_bridge; }

signals:
    void finished();

private:
    void RunScanSession();
    // Deletes the object once the session has ended and no wait for it is in progress.
    void DeleteWhenEnded();
    void DeleteIfDoneLater();
    void DeleteIfDone();

    ScanOwner& m_pOwnerView;
    CScanBridge m_bridge;
    CScanWorker m_worker;
    std::atomic<int> m_running{1};
    CSyncEvent m_hFinished{true, false};
    SessionFactory m_factory;
    SessionClock* m_clock = nullptr;
    bool m_deleteWhenEnded = false;
};
