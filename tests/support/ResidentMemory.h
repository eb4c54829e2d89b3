#pragma once

#include <cstdint>
#include <cstdio>
#include <unistd.h>

namespace testenv {

// This process's resident memory now (/proc/self/statm), in bytes; -1 when it cannot be read.
inline int64_t ResidentBytes() {
    long size = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    const bool read = std::fscanf(statm, "%ld %ld", &size, &resident) == 2;
    std::fclose(statm);
    return read ? int64_t(resident) * ::sysconf(_SC_PAGESIZE) : -1;
}

} // namespace testenv
