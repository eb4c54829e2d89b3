#include "ocr/OcrPool.h"

#include "imaging/ImagingTypes.h"
#include "imaging/PageBitmap.h"
#include "ocr/OcrEngine.h"

#include <algorithm>
#include <chrono>

namespace {
std::mutex g_pumpMutex;
std::function<void()> g_pump;
std::atomic<int> g_pagesRead{0};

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

void SetOcrWaitPump(std::function<void()> pump) {
    std::lock_guard<std::mutex> lock(g_pumpMutex);
    g_pump = std::move(pump);
}

int COcrPool::DefaultWorkers() {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::max(1, cores - 1);
}

COcrPool::COcrPool(const COcrSettings& settings, int workers) : m_settings(settings) {
    if (workers <= 0)
        workers = settings.workers > 0 ? settings.workers : DefaultWorkers();
    m_workerCount = workers;
}

COcrPool::~COcrPool() {
    Stop();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
    }
    m_jobReady.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

void COcrPool::Submit(PageLoader load) {
    auto job = std::make_shared<Job>();
    job->load = std::move(load);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
        // Workers start as pages come, up to the pool's size.
        const size_t waiting = static_cast<size_t>(
            std::count_if(m_jobs.begin(), m_jobs.end(), [](const auto& j) { return !j->started; }));
        if (m_threads.size() < static_cast<size_t>(m_workerCount) && waiting > 0)
            m_threads.emplace_back([this] { Work(); });
    }
    m_jobReady.notify_one();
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

void COcrPool::Work() {
    COcrEngine engine;
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_jobReady.wait(lock, [&] {
                return m_closing ||
                       std::any_of(m_jobs.begin(), m_jobs.end(), [](const auto& j) { return !j->started; });
            });
            if (m_closing)
                return;
            for (auto& j : m_jobs) {
                if (!j->started) {
                    job = j;
                    break;
                }
            }
            job->started = true;
        }
        Result result;
        if (m_stop.load()) {
            result.result = OcrStopped;
        } else if ((result.result = engine.Load(m_settings.languages, m_settings.dataPath)) == OcrOk) {
            CPageBitmap bitmap;
            if (!job->load || job->load(bitmap) != ImgOk)
                result.result = OcrFailed;
            else {
                ++g_pagesRead;
                result.result = engine.Recognize(bitmap, m_settings.timeLimitMs, &m_stop, result.text);
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            job->result = std::move(result);
            job->done = true;
        }
        m_jobDone.notify_all();
    }
}
