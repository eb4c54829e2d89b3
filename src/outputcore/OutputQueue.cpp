/*
 * Keeps the output jobs, the worker's status text and the failed jobs under one mutex, and lets an
 * idle worker sleep until a job arrives. QueueOutputJob sets the wake event when WaitWhileIdle has
 * marked the worker as resting; both handle that mark under the lock, so no append is missed
 * between the idle check and the wait. A failed job waits in a list of its own and returns through
 * QueueOutputJob when it is sent again.
 */
#include "outputcore/OutputQueue.h"

#include "platform/UiRefresh.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <climits>

namespace {
std::atomic<COutputQueue*> g_queue{nullptr};
} // namespace

void COutputQueue::QueueOutputJob(const ftpQueryList& job) {
    {
        std::lock_guard lock(m_outputLock);
        m_outputQueue.push_back(job);
        if (m_appendObserver)
            m_appendObserver(job);
        // Only a resting worker is woken: a worker in its half-second cycle keeps its pace.
        if (m_outputResting) {
            // Cleared at once, so further appends before the worker runs again do not set the
            // event a second time.
            m_outputResting = false;
            m_outputWake.Set();
        }
    }
    // The status bar counts the copies waiting.
    CUiRefresh::Request();
}

void COutputQueue::WaitWhileIdle() {
    {
        std::lock_guard lock(m_outputLock);
        // The status text counts as well: with any text but " " the worker does not rest, even
        // when both lists are empty.
        if (!m_outputQueue.empty() || !m_outputWorkQueue.empty() || m_outputJobName != QLatin1String(" "))
            return;
        m_outputResting = true;
    }
    // A wake set between the unlock and this wait stays set (the event is not lost).
    m_outputWake.Wait(-1);
    std::lock_guard lock(m_outputLock);
    m_outputResting = false;
}

bool COutputQueue::OutputWorkerResting() const {
    std::lock_guard lock(m_outputLock);
    return m_outputResting;
}

void COutputQueue::SetAppendObserverForTest(AppendObserver observer) {
    std::lock_guard lock(m_outputLock);
    m_appendObserver = std::move(observer);
}

int COutputQueue::QueuedCopies() const {
    std::lock_guard lock(m_outputLock);
    // Summed in 64 bits and clamped, because an int sum could overflow: two jobs of 2,000,000,000
    // copies give 2,147,483,647.
    long long sum = 0;
    for (const ftpQueryList& j : m_outputQueue)
        sum += j.copies;
    for (const ftpQueryList& j : m_outputWorkQueue)
        sum += j.copies;
    return static_cast<int>(std::clamp<long long>(sum, INT_MIN, INT_MAX));
}

QString COutputQueue::OutputJobName() const {
    std::lock_guard lock(m_outputLock);
    return m_outputJobName;
}

void COutputQueue::SetOutputJobName(const QString& name) {
    std::lock_guard lock(m_outputLock);
    m_outputJobName = name;
}

int COutputQueue::PendingOutputJobs() const {
    std::lock_guard lock(m_outputLock);
    return static_cast<int>(m_outputQueue.size() + m_outputWorkQueue.size());
}

void COutputQueue::AddOutputFailure(OutputFailure failure) {
    {
        std::lock_guard lock(m_outputLock);
        // Ids count up from 1 and are not reused after a failure is resolved, so an id a caller
        // has kept does not come to mean a later failure.
        failure.id = ++m_lastFailureId;
        m_outputFailures.push_back(std::move(failure));
    }
    // The status bar names the failure.
    CUiRefresh::Request();
}

std::vector<OutputFailure> COutputQueue::OutputFailures() const {
    std::lock_guard lock(m_outputLock);
    return m_outputFailures;
}

std::optional<OutputFailure> COutputQueue::FirstOutputFailure() const {
    std::lock_guard lock(m_outputLock);
    if (m_outputFailures.empty())
        return std::nullopt;
    return m_outputFailures.front();
}

bool COutputQueue::ResolveOutputFailure(int id, bool resend) {
    OutputFailure failure;
    {
        std::lock_guard lock(m_outputLock);
        const auto it = std::find_if(m_outputFailures.begin(), m_outputFailures.end(),
                                     [id](const OutputFailure& f) { return f.id == id; });
        if (it == m_outputFailures.end())
            return false;
        // Taken out while the lock is held, so of two calls with the same id only one handles the
        // file. The lock must be free again before QueueOutputJob, which takes the same
        // non-recursive mutex.
        failure = std::move(*it);
        m_outputFailures.erase(it);
    }
    const QString file = failure.job.FileToSend();
    // A resend with no copies left goes to the other branch, and the kept file is deleted.
    if (resend && !file.isEmpty() && QFileInfo(file).isFile() && failure.job.copies > 0)
        QueueOutputJob(failure.job);
    else if (!file.isEmpty())
        QFile::remove(file);
    return true;
}

COutputQueue* OutputQueue() {
    return g_queue.load();
}

void SetOutputQueue(COutputQueue* queue) {
    g_queue.store(queue);
}
