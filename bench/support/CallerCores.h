#pragma once

// The cores the benchmark was given (its own affinity, as `taskset` or a batch system set it), so
// that the runs it starts stay on them: a benchmark pinned to two cores beside other work must
// not put its children on cores it was not given.

#include <sched.h>
#include <string>
#include <vector>

namespace bench_support {

// The cores this process may run on, in ascending order.
inline std::vector<int> CallerCores() {
    std::vector<int> cores;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set))
                cores.push_back(c);
    }
    return cores;
}

// The cores as taskset's list ("2,3,6").
inline std::string CoreList(const std::vector<int>& cores) {
    std::string list;
    for (const int c : cores)
        list += (list.empty() ? "" : ",") + std::to_string(c);
    return list;
}

} // namespace bench_support
