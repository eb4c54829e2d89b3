#pragma once

#include "outputcore/OutputRecords.h"
#include "platform/SyncEvent.h"

#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// A job the worker could not send. It stays until the user has seen it: the status bar names it,
// and its file (a private copy, kept under a work-folder name of its own) can be sent again.
struct OutputFailure {
    int id = 0;       // given by the queue
    ftpQueryList job; // its file is the kept copy (empty when none could be kept); for an LPR
                      // job `copies` counts the copies that did not go out
    int result = 0;   // OutputResult
    QString jobName;  // as the status bar showed it while the job was sent
    QString destination;
    QString detail; // what the LPR client said, or why it was not run; may be empty
};

// The output queue: producers on the UI thread and on the scan thread append job records to the
// incoming list, the output worker moves them to its working list and sends them one at a time.
// Both lists and the worker's status text are guarded by one lock, held only while records are
// moved, appended or removed.
//
// The application object owns the one queue (it derives from this class) and installs it with
// SetOutputQueue at its construction, so subsystems below the application reach it through
// OutputQueue() without knowing the application.
class COutputQueue {
public:
    COutputQueue() = default;
    COutputQueue(const COutputQueue&) = delete;
    COutputQueue& operator=(const COutputQueue&) = delete;
    virtual ~COutputQueue() = default;

    // The owner the calibration's test-chart ticket names: the application's current owner name;
    // none without an application.
    virtual QString TicketOwnerName() const { return QString(); }
    // The file of an ICC profile of the application's profile store by its name; empty when the
    // store has no such profile (and without an application).
    virtual QString FindIccProfilePath(const QString& /*name*/) const { return QString(); }

    // Appends a job to the incoming list under the queue lock: the only way a job enters the
    // queue. The job's file belongs to the queue from here on.
    void QueueOutputJob(const ftpQueryList& job);
    // Test seam: called with every job appended, under the queue lock, right after the append
    // (so in append order); it must not call back into the queue. Empty removes it.
    using AppendObserver = std::function<void(const ftpQueryList& job)>;
    void SetAppendObserverForTest(AppendObserver observer);
    // Holds taken by producers at the moment (COutputHold); the worker takes nothing over while
    // it is above 0.
    int OutputHoldCount() const { return m_outputHold.load(); }
    // The copies of every queued job (both lists), summed under the queue lock.
    int QueuedCopies() const;
    QString OutputJobName() const;
    void SetOutputJobName(const QString& name);
    // Jobs waiting to be sent, the one being sent included.
    int PendingOutputJobs() const;
    // The worker's rest: while both lists are empty and the status text is the idle one (" "),
    // nothing changes until a job is appended or the worker is told to end; this blocks until
    // then (at once when there is work). Both append and end set m_outputWake.
    void WaitWhileIdle();
    // True while the worker rests in WaitWhileIdle.
    bool OutputWorkerResting() const;

    // Failed jobs, oldest first; the worker adds them, the user resolves them.
    void AddOutputFailure(OutputFailure failure);
    std::vector<OutputFailure> OutputFailures() const;
    std::optional<OutputFailure> FirstOutputFailure() const;
    // The user has seen a failure: it leaves the list, and its kept file is queued again as a new
    // job (`resend`, when the file is still there) or deleted. False when no failure has that id.
    bool ResolveOutputFailure(int id, bool resend);

    mutable std::mutex m_outputLock;
    std::vector<ftpQueryList> m_outputQueue;     // incoming
    std::vector<ftpQueryList> m_outputWorkQueue; // the worker's
    QString m_outputJobName;                     // status text of the output worker
    std::atomic<int> m_outputResult{0};          // last result, for the status bar
    std::atomic<int> m_outputBusy{0};
    std::atomic<int> m_outputThreadRun{0};
    std::atomic<int> m_outputThreadEnded{0};
    CSyncEvent m_outputWake{false, false};

private:
    friend class COutputHold;
    // Counted: every COutputHold adds one for its lifetime, so two producers holding at once
    // never release each other.
    std::atomic<int> m_outputHold{0};
    AppendObserver m_appendObserver;             // guarded by m_outputLock
    bool m_outputResting = false;                // guarded by m_outputLock
    std::vector<OutputFailure> m_outputFailures; // guarded by m_outputLock
    int m_lastFailureId = 0;                     // guarded by m_outputLock
};

// The queue in force, or null when none is installed (tools and tests without an application).
COutputQueue* OutputQueue();
// Installs the queue (null removes it). The caller keeps ownership.
void SetOutputQueue(COutputQueue* queue);
