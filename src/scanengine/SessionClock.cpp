/*
 * Gives scan sessions a monotonic millisecond clock and a blocking sleep through one shared
 * object.
 */
#include "scanengine/SessionClock.h"

#include <chrono>
#include <thread>

namespace {

class CSteadySessionClock : public SessionClock {
public:
    int64_t NowMs() override {
        using namespace std::chrono;
        // The count starts at an arbitrary point, so only the difference between two readings
        // means anything.
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    void SleepMs(int ms) override {
        if (ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

} // namespace

SessionClock& SteadySessionClock() {
    static CSteadySessionClock clock;
    return clock;
}
