#pragma once

#include "outputcore/OutputRecords.h"
#include "platform/SyncEvent.h"

#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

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
    AppendObserver m_appendObserver; // guarded by m_outputLock
};

// The queue in force, or null when none is installed (tools and tests without an application).
COutputQueue* OutputQueue();
// Installs the queue (null removes it). The caller keeps ownership.
void SetOutputQueue(COutputQueue* queue);
