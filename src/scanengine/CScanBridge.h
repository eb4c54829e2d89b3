#pragma once

#include <QObject>
#include <atomic>
#include <functional>

class ScanOwner;

// The one crossing between a scan thread and the UI thread. It lives on the UI thread; the scan
// session hands it the calls meant for its owner and the owner's preview, and they run there in
// the order they were made. A call whose order or answer matters blocks the scan thread until
// the UI thread has run it; progress positions are only queued. Owners and previews therefore
// run on the UI thread and need no thread handling of their own.
//
// An owner that lets go of a session before it has ended (it is closed, or the session no
// longer answers a stop) detaches it: calls not yet run, and every later call, leave the owner
// alone, and the session takes the detach as its stop.
class CScanBridge : public QObject {
public:
    // Made on the UI thread. The owner outlives the bridge, or detaches it first.
    explicit CScanBridge(ScanOwner& owner, QObject* parent = nullptr);

    // Runs fn on the UI thread and waits until it has run. Refused on the UI thread itself,
    // where waiting would block the thread that has to run it: false, fn not run. False, fn not
    // run, once the owner has detached the session.
    bool Call(const std::function<void(ScanOwner&)>& fn);
    // Queues fn for the UI thread and returns at once.
    void Post(std::function<void(ScanOwner&)> fn);

    // UI thread: the owner is never called again.
    void Detach() { m_detached.store(true); }
    bool Detached() const { return m_detached.load(); }
    // Grows with every call the session makes: a sign that it is alive.
    int Activity() const { return m_activity.load(); }

    // Blocking calls refused so far.
    int RefusedCalls() const { return m_refused.load(); }

private:
    ScanOwner& m_owner;
    std::atomic<int> m_refused{0};
    std::atomic<bool> m_detached{false};
    std::atomic<int> m_activity{0};
};
