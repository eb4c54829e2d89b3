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
    enum class WaitEnd { Ended, Reentered, GaveUp };

    CScanWorker();
    // Waits for a body still running, pumping as WaitForEnd does. Joins the thread only once the
    // body has returned; a body that cannot be waited for here (a wait for it is in progress
    // further up the stack) keeps its thread, which deletes itself when the body returns.
    ~CScanWorker();

    // Starts the body (once).
    void Start(std::function<void()> body);
    bool Finished() const { return m_finished->load(); }
    // True while a wait for the body is in progress on the UI thread.
    bool Waiting() const { return m_waiting; }
    // Pumps the UI thread's events until the body has returned. True when it returned; false when
    // this wait was entered again from inside the pump (the outer wait goes on waiting).
    bool WaitForEnd();
    // The same, but `giveUp` (asked after each round of the pump) may end the wait early.
    WaitEnd Wait(const std::function<bool()>& giveUp);

private:
    std::unique_ptr<QThread> m_thread;
    std::shared_ptr<std::atomic<bool>> m_finished;
    bool m_waiting = false;
};
