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
// UI waits for it pumping (WaitForEnd); Delete joins the finished thread.
class CScanThread : public QObject {
    Q_OBJECT
public:
    using SessionFactory = std::function<std::unique_ptr<CUSBKESTRA>(CScanBridge&, ScanOwnerKind)>;

    // Made on the UI thread.
    explicit CScanThread(ScanOwner& owner, QObject* parent = nullptr);
    ~CScanThread() override; // as Delete

    // The usual start: a thread in `current` that nobody deleted is deleted first, then a new one
    // for the owner is made there and started. `setup` may set a factory or a clock before it runs.
    static CScanThread* Begin(std::unique_ptr<CScanThread>& current, ScanOwner& owner,
                              const std::function<void(CScanThread&)>& setup = {});
    // Joins a finished thread (a running one is waited for, pumping) and deletes it.
    static void Delete(std::unique_ptr<CScanThread>& thread);

    // Replaces the session the thread builds (tests); before Start.
    void SetSessionFactory(SessionFactory factory) { m_factory = std::move(factory); }
    void SetClock(SessionClock* clock) { m_clock = clock; }
    void Start();
    // Pumps the UI thread's events until the session has ended; false when entered again from
    // inside its own pump.
    bool WaitForEnd();

    CSyncEvent& FinishedEvent() { return m_hFinished; }
    int Running() const { return m_running.load(); }
    CScanBridge& Bridge() { return m_bridge; }

signals:
    void finished();

private:
    void RunScanSession();

    ScanOwner& m_pOwnerView;
    CScanBridge m_bridge;
    CScanWorker m_worker;
    std::atomic<int> m_running{1};
    CSyncEvent m_hFinished{true, false};
    SessionFactory m_factory;
    SessionClock* m_clock = nullptr;
};
