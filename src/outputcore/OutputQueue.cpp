#include "outputcore/OutputQueue.h"

#include <algorithm>
#include <climits>

namespace {
std::atomic<COutputQueue*> g_queue{nullptr};
} // namespace

void COutputQueue::QueueOutputJob(const ftpQueryList& job) {
    std::lock_guard lock(m_outputLock);
    m_outputQueue.push_back(job);
    if (m_appendObserver)
        m_appendObserver(job);
}

void COutputQueue::SetAppendObserverForTest(AppendObserver observer) {
    std::lock_guard lock(m_outputLock);
    m_appendObserver = std::move(observer);
}

int COutputQueue::QueuedCopies() const {
    std::lock_guard lock(m_outputLock);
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

COutputQueue* OutputQueue() {
    return g_queue.load();
}

void SetOutputQueue(COutputQueue* queue) {
    g_queue.store(queue);
}
