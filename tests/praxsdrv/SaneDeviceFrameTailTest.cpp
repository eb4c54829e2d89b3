// The last bytes of a frame wait for the threads its backend started with it: everything before
// them is asked for as it comes, the tail only once those threads have ended (or the wait is over).

#include "praxsdrv/CSaneFrameTail.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

SANE_Parameters Frame(int lines, int bytesPerLine) {
    SANE_Parameters p{};
    p.format = SANE_FRAME_GRAY;
    p.last_frame = SANE_TRUE;
    p.lines = lines;
    p.bytes_per_line = bytesPerLine;
    p.pixels_per_line = bytesPerLine;
    p.depth = 8;
    return p;
}

// A thread as a backend starts one at sane_start: it tells its id and ends when let go.
struct BackendThread {
    std::atomic<int> tid{0};
    std::atomic<bool> letGo{false};
    std::thread thread;

    void Start() {
        thread = std::thread([this] {
            tid = int(syscall(SYS_gettid));
            while (!letGo)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        });
        while (tid == 0)
            std::this_thread::yield();
    }
    ~BackendThread() {
        letGo = true;
        if (thread.joinable())
            thread.join();
    }
};

TEST(SaneDeviceFrameTail, TailIsReadOnlyAfterTheThreadsOfTheStartHaveEnded) {
    CSaneFrameTail tail; // the wait the device uses
    BackendThread backend;
    tail.BeforeStart();
    backend.Start();
    tail.Started(Frame(1000, 100)); // 100,000 bytes
    // Everything but the tail comes as asked, in reads of any size.
    EXPECT_EQ(tail.NextLength(1 << 20), 100000 - int(CSaneFrameTail::kTailBytes));
    tail.Took(60000);
    EXPECT_EQ(tail.NextLength(1 << 20), 40000 - int(CSaneFrameTail::kTailBytes));
    EXPECT_EQ(tail.NextLength(1000), 1000);
    tail.Took(40000 - int(CSaneFrameTail::kTailBytes));
    // The tail: only once the backend's thread is gone, however long it takes to go (a loaded
    // machine may not run it for a while).
    std::atomic<bool> letGoGiven{false};
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        letGoGiven = true;
        backend.letGo = true;
    });
    EXPECT_EQ(tail.NextLength(1 << 20), 1 << 20);
    EXPECT_TRUE(letGoGiven);
    EXPECT_FALSE(CSaneFrameTail::Alive(backend.tid));
    later.join();
    // Waited for once a frame.
    EXPECT_EQ(tail.NextLength(1 << 20), 1 << 20);
}

TEST(SaneDeviceFrameTail, ThreadThatOutlivesTheWaitDoesNotHoldTheFrame) {
    CSaneFrameTail tail(50);
    BackendThread backend;
    tail.BeforeStart();
    backend.Start();
    tail.Started(Frame(10, 100));
    EXPECT_EQ(tail.NextLength(4096), 4096); // the whole frame is its tail
    EXPECT_TRUE(CSaneFrameTail::Alive(backend.tid));
}

TEST(SaneDeviceFrameTail, CancelEndsTheWaitForTheTail) {
    // A wait as long as the tests' deadline: only the cancel ends it before that.
    CSaneFrameTail tail(testenv::kWaitDeadlineMs);
    BackendThread backend; // never ends by itself during the case
    tail.BeforeStart();
    backend.Start();
    tail.Started(Frame(10, 100));
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        tail.Cancel();
    });
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(tail.NextLength(4096), 4096);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(testenv::kWaitDeadlineMs))
        << "waited out the deadline";
    EXPECT_TRUE(CSaneFrameTail::Alive(backend.tid));
    canceller.join();
    // The next frame waits again.
    tail.BeforeStart();
    BackendThread next;
    next.Start();
    tail.Started(Frame(10, 100));
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        next.letGo = true;
    });
    EXPECT_EQ(tail.NextLength(4096), 4096);
    EXPECT_FALSE(CSaneFrameTail::Alive(next.tid));
    later.join();
}

TEST(SaneDeviceFrameTail, NothingIsHeldBackWithoutNewThreadsOrAKnownLength) {
    BackendThread before;
    before.Start(); // a thread of the process that was there before the start is not waited for
    struct Case {
        const char* name;
        bool threadWithTheStart;
        int lines;
    };
    for (const Case c : {Case{"no thread came with the start", false, 1000},
                         Case{"length not known (a hand scanner)", true, -1}}) {
        SCOPED_TRACE(c.name);
        CSaneFrameTail tail(testenv::kWaitDeadlineMs);
        BackendThread backend;
        tail.BeforeStart();
        if (c.threadWithTheStart)
            backend.Start();
        tail.Started(Frame(c.lines, 100));
        EXPECT_EQ(tail.NextLength(1 << 20), 1 << 20);
        tail.Took(99990);
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(tail.NextLength(1 << 20), 1 << 20);
        EXPECT_LT(std::chrono::steady_clock::now() - asked,
                  std::chrono::milliseconds(testenv::kWaitDeadlineMs))
            << "waited for a thread";
    }
}

TEST(SaneDeviceFrameTail, ThreadsAreThoseOfThisProcess) {
    const std::vector<int> before = CSaneFrameTail::Threads();
    EXPECT_NE(std::find(before.begin(), before.end(), int(getpid())), before.end());
    BackendThread backend;
    backend.Start();
    const std::vector<int> with = CSaneFrameTail::Threads();
    EXPECT_NE(std::find(with.begin(), with.end(), backend.tid.load()), with.end());
    EXPECT_TRUE(CSaneFrameTail::Alive(backend.tid));
    backend.letGo = true;
    backend.thread.join();
    // The join returns once the thread has let go of its stack; the kernel removes its entry a
    // moment later.
    EXPECT_TRUE(testenv::WaitUntil([&] { return !CSaneFrameTail::Alive(backend.tid); }));
}

} // namespace
