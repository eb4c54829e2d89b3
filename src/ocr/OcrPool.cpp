#include "ocr/OcrPool.h"

#include "imaging/ImagingTypes.h"
#include "imaging/PageBitmap.h"
#include "ocr/OcrEngine.h"
#include "ocr/OcrMemoryBudget.h"

#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {
std::mutex g_pumpMutex;
std::function<void()> g_pump;
std::atomic<int> g_pagesRead{0};
std::atomic<int> g_workersStarted{0};
std::atomic<int> g_idleTimeMs{0};
// How long a worker waits for a page before it ends and frees its engine: long enough that a
// scanner's pace between pages does not load engines again and again.
constexpr int kIdleTimeMs = 10 * 1000;

void RunPump() {
    std::function<void()> pump;
    {
        std::lock_guard<std::mutex> lock(g_pumpMutex);
        pump = g_pump;
    }
    if (pump)
        pump();
}
} // namespace

int OcrPagesRead() {
    return g_pagesRead.load();
}

int OcrWorkersStarted() {
    return g_workersStarted.load();
}

void SetOcrWaitPump(std::function<void()> pump) {
    std::lock_guard<std::mutex> lock(g_pumpMutex);
    g_pump = std::move(pump);
}

int COcrPool::UsableCores() {
    // The cores the process may run on (taskset, a container's CPU set), not those of the machine.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return count;
    }
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int COcrPool::DefaultWorkers() {
    // VELMORA_OCR_WORKERS, a whole number from 1, sets the workers of every pool that is not given
    // its own number (a benchmark compares one worker with all; a shared machine may want fewer).
    bool set = false;
    const int asked = qEnvironmentVariableIntValue("VELMORA_OCR_WORKERS", &set);
    if (set && asked > 0)
        return asked;
    return std::max(1, UsableCores() - 1);
}

COcrPool::COcrPool(const COcrSettings& settings, int workers) : m_settings(settings) {
    if (workers <= 0)
        workers = settings.workers > 0 ? settings.workers : DefaultWorkers();
    m_workerCount = workers;
    m_key = COcrMemoryBudget::Key(settings.languages, settings.dataPath);
}

COcrPool::~COcrPool() {
    Stop();
    std::vector<std::unique_ptr<Worker>> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
        workers = std::move(m_workers);
    }
    m_jobReady.notify_all();
    for (const auto& worker : workers)
        worker->thread.join();
}

int COcrPool::IdleTimeMs() {
    const int ms = g_idleTimeMs.load();
    return ms > 0 ? ms : kIdleTimeMs;
}

void COcrPool::SetIdleTimeForTest(int ms) {
    g_idleTimeMs.store(ms);
}

void COcrPool::Submit(PageLoader load) {
    auto job = std::make_shared<Job>();
    job->load = std::move(load);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
        Grow();
    }
    m_jobReady.notify_one();
}

void COcrPool::Grow() {
    if (m_closing)
        return;
    // Workers that have ended have nothing left to do but return.
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if ((*it)->ended) {
            (*it)->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
    // Workers start as pages come, up to the pool's size and one per page not yet read; the
    // first always, the others while the budget holds their engines.
    const int unread =
        static_cast<int>(std::count_if(m_jobs.begin(), m_jobs.end(), [](const auto& j) { return !j->done; }));
    // Beyond the first, workers wait until a page of the pool has shown what pages cost.
    while (m_running < m_workerCount && m_running < unread && (m_running == 0 || m_pageCost > 0)) {
        const int64_t share = COcrMemoryBudget::Instance().TryHoldWorker(m_key, m_running == 0, m_pageCost);
        if (share < 0)
            break;
        auto worker = std::make_unique<Worker>();
        Worker* self = worker.get();
        worker->thread = std::thread([this, self, share] { Work(*self, share); });
        m_workers.push_back(std::move(worker));
        ++m_running;
        m_mostRunning = std::max(m_mostRunning, m_running);
        ++g_workersStarted;
    }
}

void COcrPool::ReleaseIdleWorkers() {
    std::vector<std::unique_ptr<Worker>> leaving;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A worker idle while no page waits to be started has nothing to come back for.
        const bool unstarted =
            std::any_of(m_jobs.begin(), m_jobs.end(), [](const auto& j) { return !j->started; });
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            Worker& worker = **it;
            if (!worker.ended && !(worker.idle && !worker.quit && !unstarted)) {
                ++it;
                continue;
            }
            if (!worker.ended) {
                worker.quit = true;
                --m_running;
            }
            leaving.push_back(std::move(*it));
            it = m_workers.erase(it);
        }
    }
    m_jobReady.notify_all();
    // An idle worker only frees its engine and gives its share back before it returns.
    for (const auto& worker : leaving)
        worker->thread.join();
}

int COcrPool::Workers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mostRunning;
}

int COcrPool::RunningWorkers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

int COcrPool::Pending() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_jobs.size());
}

bool COcrPool::NextReady() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_jobs.empty() && m_jobs.front()->done;
}

bool COcrPool::TakeNext(Result& out) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_jobs.empty())
        return false;
    while (!m_jobs.front()->done) {
        if (m_jobDone.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::timeout ||
            !m_jobs.front()->done) {
            lock.unlock();
            RunPump();
            lock.lock();
        }
    }
    out = std::move(m_jobs.front()->result);
    m_jobs.pop_front();
    return true;
}

void COcrPool::Stop() {
    m_stop.store(true);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& job : m_jobs) {
        if (!job->started) {
            job->started = true;
            job->done = true;
            job->result.result = OcrStopped;
        }
    }
    m_jobDone.notify_all();
}

void COcrPool::Work(Worker& self, int64_t engineShare) {
    // Linux gives each thread its own nice value; a worker takes the pool's before it starts its
    // engine's host, which inherits it, whichever thread started the worker.
    if (m_workerNice > 0) {
        const auto tid = static_cast<id_t>(::gettid());
        const int now = getpriority(PRIO_PROCESS, tid);
        if (now < m_workerNice)
            setpriority(PRIO_PROCESS, tid, m_workerNice);
    }
    // A worker lets each page go once its host has it and then waits while Tesseract reads: the
    // page's memory goes back to the system rather than staying with the thread.
    CPageBitmap::MapPageBuffersOnThisThread(true);
    ReadPages(self, engineShare);
    // The engine is gone: its share goes back.
    COcrMemoryBudget::Instance().Release(engineShare);
    malloc_trim(0);
    std::lock_guard<std::mutex> lock(m_mutex);
    self.ended = true;
}

void COcrPool::ReadPages(Worker& self, int64_t& engineShare) {
    COcrMemoryBudget& budget = COcrMemoryBudget::Instance();
    COcrEngine engine;
    // Loads the engine's languages in its host (again after a host ended in a page). An engine
    // tells what an engine of its language set takes: the host's resident memory once its
    // languages are loaded, with what recognition will keep; the pool may then start the workers
    // the budget holds. Each page read measures it again (OcrEngine::KeptBytes).
    const int languages = static_cast<int>(COcrEngine::SplitLanguages(m_settings.languages).size());
    auto load = [&] {
        const int rc = engine.Load(m_settings.languages, m_settings.dataPath);
        if (rc == OcrOk)
            budget.RecordEngineCost(
                m_key, COcrMemoryBudget::LoadedEngineCost(
                           std::max<int64_t>(engine.LoadedBytes(), int64_t(1) << 20), languages));
        return rc;
    };
    // The worker's share follows the measure of its engine.
    auto adjustShare = [&] {
        int64_t pageCost = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            pageCost = m_pageCost;
        }
        const int64_t share = budget.WorkerShare(m_key, pageCost);
        if (share == 0 || share == engineShare)
            return;
        // A share is raised when the pool's pages turn out costlier than the typical page, so that
        // further workers start only as far as pages like them fit; a share that would take the
        // budget past its limit stays (such pages are charged one by one as they are read).
        if (engineShare == 0)
            budget.AddHeld(share);
        else if (share < engineShare)
            budget.Release(engineShare - share);
        else if (!budget.TryAddHeld(share - engineShare))
            return;
        engineShare = share;
        std::lock_guard<std::mutex> lock(m_mutex);
        Grow();
    };
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            const bool woken = m_jobReady.wait_for(lock, std::chrono::milliseconds(IdleTimeMs()), [&] {
                return m_closing || self.quit ||
                       std::any_of(m_jobs.begin(), m_jobs.end(), [](const auto& j) { return !j->started; });
            });
            if (m_closing || self.quit)
                return;
            if (!woken) {
                // Idle for a while: the engine and its share are freed for others.
                --m_running;
                return;
            }
            for (auto& j : m_jobs) {
                if (!j->started) {
                    job = j;
                    break;
                }
            }
            job->started = true;
            self.idle = false;
        }
        Result result;
        if (m_stop.load()) {
            result.result = OcrStopped;
        } else if ((result.result = load()) == OcrOk) {
            adjustShare();
            CPageBitmap bitmap;
            if (!job->load || job->load(bitmap) != ImgOk) {
                result.result = OcrFailed;
            } else {
                // The page is charged what it costs before it is read: its bitmap here and as
                // Tesseract holds it, by size and kind, beyond the page of the worker's share.
                const int64_t cost =
                    COcrMemoryBudget::PageCost(bitmap.Width(), bitmap.Height(), bitmap.BitsPerPixel());
                const int64_t pageShare =
                    std::max<int64_t>(0, cost - std::max<int64_t>(0, engineShare - budget.EngineCost(m_key)));
                const bool held = budget.HoldPage(pageShare, m_stop);
                if (held) {
                    // The pool's latest page tells what the pages of its further workers cost; they
                    // start once this page's own share is held.
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_pageCost = cost;
                    Grow();
                }
                if (!held) {
                    result.result = OcrStopped;
                } else {
                    ++g_pagesRead;
                    // The page's pixels are let go once the host has them: while Tesseract reads,
                    // a worker holds no page here.
                    result.result = engine.Recognize(bitmap, m_settings.timeLimitMs, &m_stop, result.text,
                                                     [&bitmap] { bitmap.Free(); });
                    budget.ReleasePage(pageShare);
                    budget.RecordEngineCost(m_key, engine.KeptBytes());
                    // The worker's share follows the pool's pages before any other worker starts.
                    adjustShare();
                }
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            job->result = std::move(result);
            job->done = true;
            self.idle = true;
            // Shares other pools gave back meanwhile may hold another worker now.
            Grow();
        }
        m_jobDone.notify_all();
        malloc_trim(0);
    }
}
