#include "ocr/OcrMemoryBudget.h"

#include "ocr/OcrEngine.h"

#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {
// A page's share: Tesseract's images, outlines and layout of an A4 page at 300 dpi (8.7 million
// pixels, whatever their depth) come to about 22 MiB on their own, and to about 30 MiB a worker
// when seven workers read such pages side by side (what the threads' heaps keep between pages):
// three bytes a pixel and 4 MiB.
constexpr int64_t kPageBytesPerPixel = 3;
constexpr int64_t kPageFixedBytes = int64_t(4) << 20;
// The page assumed when a pool decides on another worker: A4 at 300 dpi.
constexpr int64_t kTypicalPageWidth = 2480;
constexpr int64_t kTypicalPageHeight = 3508;
} // namespace

QString COcrMemoryBudget::Key(const QString& languages, const QString& dataPath) {
    return (dataPath.isEmpty() ? COcrEngine::DefaultDataPath() : dataPath) + u'|' + languages;
}

COcrMemoryBudget& COcrMemoryBudget::Instance() {
    static COcrMemoryBudget budget;
    return budget;
}

void COcrMemoryBudget::SetLimit(int64_t bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_limit = bytes > 0 ? bytes : kDefaultBytes;
    m_released.notify_all();
}

int64_t COcrMemoryBudget::Limit() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_limit;
}

int64_t COcrMemoryBudget::Held() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
}

int64_t COcrMemoryBudget::EngineCost(const QString& key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_engineCost.find(key);
    return it == m_engineCost.end() ? 0 : it->second;
}

void COcrMemoryBudget::RecordEngineCost(const QString& key, int64_t bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (bytes > 0)
        m_engineCost.emplace(key, bytes);
}

int64_t COcrMemoryBudget::WorkerShare(const QString& key) const {
    const int64_t cost = EngineCost(key);
    return cost == 0 ? 0 : cost + TypicalPageCost();
}

int64_t COcrMemoryBudget::TypicalPageCost() {
    return PageCost(kTypicalPageWidth, kTypicalPageHeight);
}

int64_t COcrMemoryBudget::TryHoldWorker(const QString& key, bool force) {
    const int64_t share = WorkerShare(key);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!force && (share == 0 || m_held + share > m_limit))
        return -1;
    m_held += share;
    return share;
}

void COcrMemoryBudget::AddHeld(int64_t bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held += bytes;
}

void COcrMemoryBudget::Release(int64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held -= bytes;
    }
    m_released.notify_all();
}

bool COcrMemoryBudget::HoldPage(int64_t bytes, const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (bytes > 0 && m_pagesReading > 0 && m_held + bytes > m_limit) {
        if (stop.load())
            return false;
        m_released.wait_for(lock, std::chrono::milliseconds(50));
    }
    m_held += bytes;
    ++m_pagesReading;
    return true;
}

void COcrMemoryBudget::ReleasePage(int64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held -= bytes;
        --m_pagesReading;
    }
    m_released.notify_all();
}

int64_t COcrMemoryBudget::PageCost(int64_t width, int64_t height) {
    return kPageFixedBytes + kPageBytesPerPixel * width * height;
}

int64_t COcrMemoryBudget::ResidentBytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return 0;
    long long size = 0, resident = 0;
    const bool read = std::fscanf(f, "%lld %lld", &size, &resident) == 2;
    std::fclose(f);
    return read ? resident * int64_t(sysconf(_SC_PAGESIZE)) : 0;
}
