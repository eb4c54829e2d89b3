#pragma once

#include "outputcore/OutputRecords.h"
#include "platform/SyncEvent.h"

#include <QString>
#include <atomic>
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

    // Appends a job to the incoming list under the queue lock.
    void QueueOutputJob(const ftpQueryList& job);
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
    std::atomic<int> m_outputHold{0}; // set by a producer around a batch
    std::atomic<int> m_outputThreadRun{0};
    std::atomic<int> m_outputThreadEnded{0};
    CSyncEvent m_outputWake{false, false};
};

// The queue in force, or null when none is installed (tools and tests without an application).
COutputQueue* OutputQueue();
// Installs the queue (null removes it). The caller keeps ownership.
void SetOutputQueue(COutputQueue* queue);
