#include "ocr/OcrMemoryBudget.h"

#include "ocr/OcrEngine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {
// A page's share, in bytes a pixel by the page's kind, and a fixed part: the bitmap the program
// loaded (1/8, 1/2, 1 or 3 bytes), Tesseract's copy of it in the host (Leptonica's 1, 8 or 32
// bits), the grey and black-and-white images Tesseract makes of it, and the outlines and layout
// it finds. Measured on A4 pages of text at 300 dpi with Japanese and English loaded, the host's
// peak above what its engine keeps between pages: 21 MiB for a 1-bit page, 38 MiB grey, 71 MiB
// colour, beside the program's bitmap (1, 8 and 25 MiB).
constexpr int64_t kPageFixedBytes = int64_t(4) << 20;
int64_t PageBytesPerPixelTimes8(int bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1:
        return 20;
    case 24:
    case 32:
        return 90;
    default:
        return 42;
    }
}
// What Tesseract's recognition keeps between pages, a language: its network's working buffers
// and its beam search, grown to a page's longest lines (measured on A4 pages at 300 dpi: 5 MiB
// for eng, 6 for jpn, 10 for jpn+eng above the languages as loaded).
constexpr int64_t kKeptBytesPerLanguage = int64_t(6) << 20;
// The page assumed before a pool has seen one: A4 at 300 dpi, 1 bit (a document).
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
    if (bytes <= 0)
        return;
    int64_t& cost = m_engineCost[key];
    cost = std::max(cost, bytes);
}

int64_t COcrMemoryBudget::LoadedEngineCost(int64_t loadedBytes, int languages) {
    return loadedBytes + std::max(1, languages) * kKeptBytesPerLanguage;
}

int64_t COcrMemoryBudget::WorkerShare(const QString& key, int64_t pageCost) const {
    const int64_t cost = EngineCost(key);
    return cost == 0 ? 0 : cost + std::max(TypicalPageCost(), pageCost);
}

int64_t COcrMemoryBudget::TypicalPageCost() {
    return PageCost(kTypicalPageWidth, kTypicalPageHeight);
}

int64_t COcrMemoryBudget::TryHoldWorker(const QString& key, bool force, int64_t pageCost) {
    const int64_t share = WorkerShare(key, pageCost);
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

bool COcrMemoryBudget::TryAddHeld(int64_t bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_held + bytes > m_limit)
        return false;
    m_held += bytes;
    return true;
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

int64_t COcrMemoryBudget::PageCost(int64_t width, int64_t height, int bitsPerPixel) {
    return kPageFixedBytes + PageBytesPerPixelTimes8(bitsPerPixel) * width * height / 8;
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
