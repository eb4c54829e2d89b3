#pragma once

#include <QDateTime>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Keeps the crash handler's prepared dump name on the current local minute. The handler cannot
// format the time when a signal arrives, so the name is prepared in advance; a thread of its own
// renews it right after every minute boundary, also while the UI thread is busy. The thread
// stops cooperatively when the keeper is destroyed.
class CCrashDumpNameKeeper {
public:
    using Clock = std::function<QDateTime()>;
    using Refresh = std::function<void()>;

    // Renews at once, then after each minute boundary of clock(). The defaults are the local
    // time and the crash handler's RefreshCrashDumpName.
    explicit CCrashDumpNameKeeper(Clock clock = {}, Refresh refresh = {});
    ~CCrashDumpNameKeeper();
    CCrashDumpNameKeeper(const CCrashDumpNameKeeper&) = delete;
    CCrashDumpNameKeeper& operator=(const CCrashDumpNameKeeper&) = delete;

    // Milliseconds from t to the start of the next minute (1 to 60000).
    static int MsUntilNextMinute(const QDateTime& t);

private:
    void Run();

    Clock m_clock;
    Refresh m_refresh;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};
