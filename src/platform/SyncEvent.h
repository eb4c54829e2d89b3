#pragma once

#include <condition_variable>
#include <mutex>

// A waitable event in the classic sense: manual-reset events stay set until reset, auto-reset
// events release one waiter and reset themselves.
class CSyncEvent {
public:
    explicit CSyncEvent(bool manualReset = false, bool initiallySet = false);

    void Set();
    void Reset();
    // Waits until the event is set or the timeout (milliseconds, negative = for ever) passes.
    // Returns true when the event was set.
    bool Wait(int timeoutMs = -1);
    bool IsSet() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_manualReset;
    bool m_set;
};
