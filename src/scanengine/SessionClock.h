#pragma once

#include <cstdint>

// The time source of a scan session: a millisecond clock and a sleep. Every wait and limit of the
// session goes through it, so tests can run minutes of session time at once.
class SessionClock {
public:
    virtual ~SessionClock() = default;
    virtual int64_t NowMs() = 0;
    virtual void SleepMs(int ms) = 0;
};

// The steady clock and a real sleep of the calling thread.
SessionClock& SteadySessionClock();
