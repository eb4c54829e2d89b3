#pragma once
// The one deadline of a session's stop. While a session runs, the driver can ask it whether it is
// being stopped; from the moment it first says so, every wait for the SANE device that follows (a
// call to the device's host process, a cancel waiting for the reader) ends within one cancel
// deadline in all, however many of them there are. A device still holding on then is given up.

#include <cstdint>
#include <functional>

class CSaneStopDeadline {
public:
    // The running session's question; answers a token for Remove. A later Install replaces it.
    static int Install(std::function<bool()> stopped);
    // Removes the question installed with `token` (a question installed since stays).
    static void Remove(int token);
    // Milliseconds left of the stop's deadline (0 once it has passed); -1 while no stop is under way.
    static int64_t RemainingMs();
    // A stop is under way and its deadline has passed.
    static bool Passed() { return RemainingMs() == 0; }
};
