#pragma once

// The output worker run in tests as the application runs it, and waits on its progress.
#include "output/OutputQueueWorker.h"
#include "outputcore/OutputHold.h"
#include "outputcore/OutputQueue.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace workertest {

inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = testenv::kWaitDeadlineMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}

// The worker thread on a queue, started and stopped as the application does.
class CRunningWorker {
public:
    explicit CRunningWorker(COutputQueue& queue) : m_queue(queue) {
        m_queue.m_outputThreadRun = 1;
        m_thread = std::thread(OutputQueueThreadProc, &m_queue);
    }
    ~CRunningWorker() {
        m_queue.m_outputThreadRun = 0;
        m_queue.m_outputWake.Set();
        m_thread.join();
    }

private:
    COutputQueue& m_queue;
    std::thread m_thread;
};

inline bool TakenOver(const COutputQueue& q) {
    std::lock_guard lock(q.m_outputLock);
    return q.m_outputQueue.empty();
}

inline bool AllSent(const COutputQueue& q) {
    std::lock_guard lock(q.m_outputLock);
    return q.m_outputQueue.empty() && q.m_outputWorkQueue.empty() && q.m_outputBusy.load() == 0;
}

// Appends the job and waits until the worker has sent it. The queue is held from the takeover
// on, so the status of this job (result, job name) stays readable until the hold goes.
inline std::unique_ptr<COutputHold> SendAndHold(COutputQueue& q, const ftpQueryList& job) {
    q.QueueOutputJob(job);
    EXPECT_TRUE(WaitUntil([&] { return TakenOver(q); }));
    auto hold = std::make_unique<COutputHold>(&q);
    EXPECT_TRUE(WaitUntil([&] { return AllSent(q); }));
    return hold;
}

} // namespace workertest
