/*
 * Runs a thread that sleeps until just past the next minute and then calls the refresh, until the
 * destructor sets the stop flag and joins it.
 */
#include "app/CrashDumpNameKeeper.h"

#include "platform/CrashHandler.h"

#include <chrono>

namespace {
// A little past the boundary, so the renewal never reads the old minute.
constexpr int kPastBoundaryMs = 20;
} // namespace

CCrashDumpNameKeeper::CCrashDumpNameKeeper(Clock clock, Refresh refresh)
    : m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); })),
      m_refresh(refresh ? std::move(refresh) : Refresh([] { RefreshCrashDumpName(); })) {
    m_refresh();
    m_thread = std::thread([this] { Run(); });
}

CCrashDumpNameKeeper::~CCrashDumpNameKeeper() {
    {
        std::lock_guard guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

int CCrashDumpNameKeeper::MsUntilNextMinute(const QDateTime& t) {
    const QTime time = t.time();
    // At 10:15:42.250 this is 60000 - 42250 = 17750; exactly on a minute it is the full 60000.
    return 60000 - (time.second() * 1000 + time.msec());
}

void CCrashDumpNameKeeper::Run() {
    std::unique_lock guard(m_lock);
    for (;;) {
        const auto wait = std::chrono::milliseconds(MsUntilNextMinute(m_clock()) + kPastBoundaryMs);
        if (m_wake.wait_for(guard, wait, [this] { return m_stop; }))
            return;
        // The refresh runs unlocked so the destructor can set the flag meanwhile; the next wait
        // tests the flag before sleeping.
        guard.unlock();
        m_refresh();
        guard.lock();
    }
}
