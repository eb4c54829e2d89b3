#pragma once

#include <atomic>
#include <functional>
#include <memory>

class QThread;

// Runs a scan session's body on a thread of its own. The UI thread waits for its end in a nested
// event loop (rounds of at most 200 ms, ended at once by the thread's finished signal), never by
// blocking on the thread: the session's bridge calls and message boxes run inside that loop.
class CScanWorker {
public:
    CScanWorker();
    ~CScanWorker(); // waits for a body still running, pumping as WaitForEnd does

    // Starts the body (once).
    void Start(std::function<void()> body);
    bool Finished() const { return m_finished.load(); }
    // Pumps the UI thread's events until the body has returned. True when it returned; false when
    // this wait was entered again from inside the pump (the outer wait goes on waiting).
    bool WaitForEnd();

private:
    std::unique_ptr<QThread> m_thread;
    std::atomic<bool> m_finished{false};
    bool m_waiting = false;
};
