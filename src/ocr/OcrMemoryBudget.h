#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

// The memory the OCR of the process may take, shared by every pool of OCR workers: each worker
// holds the share of its Tesseract engine (what its host process holds of its own with the
// languages loaded) and of a page for its life, and the share of a larger or costlier page
// beyond that while it reads it. The page of a worker's share is the typical page (A4, 1 bit)
// until its pool has loaded a page, then the larger of the two: a pool of colour pages starts
// fewer workers than one of documents. A pool starts another worker only while its share fits
// beside those held, and a worker starts reading a larger page only while the excess fits (at
// once when nothing else is being read, so that every page is read at last).
//
// A page costs what it takes while it is read (PageCost): its bitmap in the program, Tesseract's
// copy in the host and what Tesseract makes of it, by size and kind. What an engine takes is
// measured per process and language set: its host's own memory once loaded, with what
// recognition keeps between pages, then once it has read a page (the largest measure stands);
// the libraries' pages, which every host shares, are not counted per worker.
class COcrMemoryBudget {
public:
    static COcrMemoryBudget& Instance();
    // What names an engine's languages here: its data folder (empty: Tesseract's) and languages.
    static QString Key(const QString& languages, const QString& dataPath);

    // The whole budget in bytes (kDefaultBytes unless set).
    static constexpr int64_t kDefaultBytes = int64_t(448) << 20;
    void SetLimit(int64_t bytes);
    int64_t Limit() const;
    // The shares held now.
    int64_t Held() const;

    // What an engine with these languages takes (key: Key()); 0 while not measured.
    int64_t EngineCost(const QString& key) const;
    // Records a measure of what an engine with these languages takes: the largest measure stands
    // (an engine keeps more once it has read a page, and more after a page of longer lines).
    void RecordEngineCost(const QString& key, int64_t bytes);
    // What an engine takes by its host's measure once loaded, before it has read a page: the
    // buffers Tesseract's recognition keeps from its first page on (about 5 MiB a language) are
    // counted in from the start, so that the workers started before any page was read fit too.
    static int64_t LoadedEngineCost(int64_t loadedBytes, int languages);
    // What a worker holds for its life: its engine and the share of a page (the typical page, A4
    // at 300 dpi and 1 bit, or a costlier one its pool has seen), so that every worker can read
    // such a page at any time; 0 while not measured.
    int64_t WorkerShare(const QString& key) const { return WorkerShare(key, 0); }
    int64_t WorkerShare(const QString& key, int64_t pageCost) const;
    static int64_t TypicalPageCost();
    // Holds one more worker's share when it fits beside those held (always when force is set;
    // never, unless forced, while the engine was not measured): the share held, or -1.
    int64_t TryHoldWorker(const QString& key, bool force, int64_t pageCost = 0);
    void AddHeld(int64_t bytes);
    // Holds bytes more when they fit beside those held: false, holding nothing, otherwise.
    bool TryAddHeld(int64_t bytes);
    void Release(int64_t bytes);

    // Waits until a page's share beyond the typical page's fits beside those held (at once when
    // no page is being read), then holds it; false, holding nothing, when stop is set meanwhile.
    bool HoldPage(int64_t bytes, const std::atomic<bool>& stop);
    void ReleasePage(int64_t bytes);

    // The share of a page of width x height pixels while it is read: its bitmap in the program and
    // what its host takes for it (Tesseract's copy of it, its grey and black-and-white images and its
    // layout), by the page's bits a pixel (1, 4, 8 or 24).
    static int64_t PageCost(int64_t width, int64_t height, int bitsPerPixel);
    // The same for a page of the typical kind (a 1-bit document).
    static int64_t PageCost(int64_t width, int64_t height) { return PageCost(width, height, 1); }
    // The process's resident memory in bytes (0 when it cannot be read).
    static int64_t ResidentBytes();

private:
    COcrMemoryBudget() = default;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    int64_t m_limit = kDefaultBytes;
    int64_t m_held = 0;
    int m_pagesReading = 0; // pages being read
    std::map<QString, int64_t> m_engineCost;
};
