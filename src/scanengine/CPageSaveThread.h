#pragma once

#include <atomic>
#include <functional>
#include <thread>

// A page's save that goes on beside the scan on a thread of its own (a copy of the page file, or
// the decoding of its JPEG stream with the converter run after it). The work touches only its
// files and the processes it starts, never the session or its owner; it is told through
// `abandon` when the session gives it up. Made, polled, waited for and destroyed on one thread.
class CPageSaveThread {
public:
    using Work = std::function<int(const std::atomic<bool>& abandon)>;

    CPageSaveThread() = default;
    // Work still going is given up (abandon set) and waited for.
    ~CPageSaveThread();
    CPageSaveThread(const CPageSaveThread&) = delete;
    CPageSaveThread& operator=(const CPageSaveThread&) = delete;

    void Start(Work work);
    // True once the work has ended (never blocks).
    bool Ended() const;
    // Waits for the work: what it answered.
    int Finish();

private:
    std::thread m_thread;
    std::atomic<bool> m_ended{true};
    std::atomic<bool> m_abandon{false};
    std::atomic<int> m_result{-1};
};
