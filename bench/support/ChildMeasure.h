#pragma once

#include <chrono>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs one benchmark step in a child process, so the peak memory measured is the step's own.
namespace bench_support {

struct Measure {
    double seconds = 0;
    long peakKb = 0;       // maximum resident set size
    double cpuSeconds = 0; // user and system time of the child and the processes it waited for
    int status = -1;       // exit code, -1 when the child did not exit normally
};

// Runs f in a child process and measures its wall time and peak resident memory.
inline Measure InChild(const std::function<int()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0)
        _exit(f());
    Measure m;
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.peakKb = ru.ru_maxrss;
    m.cpuSeconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                   double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

} // namespace bench_support
