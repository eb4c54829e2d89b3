/*
 * Holds one process-wide question and the moment it was first seen answered yes, all under one
 * mutex. The clock starts at the first RemainingMs call that sees the stop, so later waits share
 * what is left.
 */
#include "praxsdrv/CSaneStopDeadline.h"

#include "praxsdrv/CSaneSheetReader.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace {

struct StopState {
    std::mutex mutex;
    std::function<bool()> stopped;
    int token = 0;
    bool since = false; // a stop is under way, seen at `at`
    std::chrono::steady_clock::time_point at;
};

StopState& State() {
    static StopState state;
    return state;
}

} // namespace

int CSaneStopDeadline::Install(std::function<bool()> stopped) {
    StopState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stopped = std::move(stopped);
    s.since = false;
    // Each install gets a new number, so a Remove with an older token changes nothing.
    return ++s.token;
}

void CSaneStopDeadline::Remove(int token) {
    StopState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (token != s.token)
        return;
    s.stopped = nullptr;
    s.since = false;
}

int64_t CSaneStopDeadline::RemainingMs() {
    StopState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Asked with the mutex held, so the question must not call back into this class.
    if (!s.stopped || !s.stopped()) {
        s.since = false;
        return -1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!s.since) {
        s.since = true;
        s.at = now;
    }
    const int64_t spent = std::chrono::duration_cast<std::chrono::milliseconds>(now - s.at).count();
    // With a deadline of 10000, 2500 ms spent leaves 7500; 12000 spent gives 0, since a negative
    // result would read as no stop.
    return std::max<int64_t>(CSaneSheetReader::CancelDeadlineMs() - spent, 0);
}
