#pragma once
// Holds back the last bytes of a SANE frame until the threads the backend started with the frame
// have ended.
//
// Backends built on SANE's thread helper (SANE's own test backend among them) read a frame on a
// thread of their own, which they end with an asynchronous pthread_cancel in the sane_read that
// hands out the frame's last bytes. That thread has then just written those bytes and is on its
// way out, freeing its memory; cancelled there, it can leave a lock of the C library held (malloc's,
// the loader's) and the process hangs on it, in that sane_read or a later call. Once it has written
// the last bytes it ends on its own within moments, so the frame's last piece is read after that:
// everything but the last kTailBytes is read as it comes, then the backend's new threads are waited
// for, then the rest. On a loaded machine that moment can be long, so the wait is as long as a
// cancel may take (kWaitMs), and a cancel ends it at once: the sane_read that follows then finds
// the frame cancelled.

#include <sane/sane.h>

#include <atomic>
#include <cstdint>
#include <vector>

class CSaneFrameTail {
public:
    static constexpr int64_t kTailBytes = 4096; // well inside a pipe, so the writer can finish
    static constexpr int kWaitMs = 10000;       // the cancel deadline

    explicit CSaneFrameTail(int waitMs = kWaitMs) : m_waitMs(waitMs) {}

    // Just before sane_start: the threads of this process.
    void BeforeStart();
    // After a successful sane_start and sane_get_parameters: the threads that came with the start,
    // and the frame's length (unknown when lines < 0; nothing is then held back).
    void Started(const SANE_Parameters& params);
    // How much the next sane_read may ask for, at most `maxLength`; before the frame's tail, waits
    // for the backend's threads.
    int NextLength(int maxLength);
    // What a sane_read handed out.
    void Took(int n) { m_taken += n; }
    // From any thread: the frame is being cancelled; a wait for the tail ends now. Holds until the
    // next BeforeStart.
    void Cancel() { m_cancelled = true; }

    // The threads of this process (their ids, sorted).
    static std::vector<int> Threads();
    // Whether the thread `tid` of this process is still there.
    static bool Alive(int tid);

private:
    int m_waitMs;
    std::vector<int> m_before;
    std::vector<int> m_started; // threads that came with the start
    int64_t m_total = -1;
    int64_t m_taken = 0;
    std::atomic<bool> m_cancelled{false};
};
