#pragma once

#include <QString>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/BenchPages.h"
#include "support/TreeMemory.h"

// The peak resident size of one program's own process, without the processes it starts (a
// program with OCR hosts: the hosts' memory is not the program's). The program runs traced so
// that it stops on its way out, still holding its memory, and its high-water mark (VmHWM) is read
// there; a sample taken while it runs could miss its last moments.
namespace bench_support {

struct OwnPeak {
    double seconds = 0;
    int64_t peakKb = 0; // 0 when it could not be read
    bool ok = false;    // the program ended with 0
};

inline OwnPeak RunOwnPeak(const std::vector<std::string>& args) {
    OwnPeak m;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return m;
    if (pid == 0) {
        if (FILE* null = std::fopen("/dev/null", "w")) {
            dup2(fileno(null), 1);
            dup2(fileno(null), 2);
        }
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(126);
        raise(SIGSTOP); // waits here until the parent has set the options
        _exit(Exec(args));
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
        m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return m;
    }
    // The children the program starts are not traced; its own exit stops it once more.
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    const QString statusFile = QStringLiteral("/proc/%1/status").arg(pid);
    for (;;) {
        if (waitpid(pid, &status, 0) != pid)
            break;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            break;
        }
        if (!WIFSTOPPED(status))
            continue;
        int pass = WSTOPSIG(status);
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            m.peakKb = StatusValueKb(statusFile, "VmHWM:");
            pass = 0;
        } else if (pass == SIGTRAP) {
            pass = 0; // the stop after exec
        }
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(pass)));
    }
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return m;
}

} // namespace bench_support
