/*
 * Builds a waitable event from a flag, a mutex and a condition variable. The flag keeps the state,
 * so a Set that comes before the Wait is not lost, and several Sets before one Wait count as one.
 */
#include "platform/SyncEvent.h"

#include <chrono>

CSyncEvent::CSyncEvent(bool manualReset, bool initiallySet)
    : m_manualReset(manualReset), m_set(initiallySet) {}

void CSyncEvent::Set() {
    {
        std::lock_guard lock(m_mutex);
        m_set = true;
    }
    if (m_manualReset)
        m_cv.notify_all();
    else
        m_cv.notify_one();
}

void CSyncEvent::Reset() {
    std::lock_guard lock(m_mutex);
    m_set = false;
}

bool CSyncEvent::Wait(int timeoutMs) {
    std::unique_lock lock(m_mutex);
    if (timeoutMs < 0)
        m_cv.wait(lock, [this] { return m_set; });
    else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_set; }))
        return false;
    // Cleared under the lock that saw it set, so no second waiter passes on the same Set.
    if (!m_manualReset)
        m_set = false;
    return true;
}

bool CSyncEvent::IsSet() const {
    std::lock_guard lock(m_mutex);
    return m_set;
}
