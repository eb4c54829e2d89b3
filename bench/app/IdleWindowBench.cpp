// The window program's cost while nothing happens: processor time and wake-ups over a stretch
// of idle time, read from /proc, with the program started as a user would start it.
#include "platform/ProcessorTime.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Context switches of every thread of the process by thread id: each is a wake-up or a
// preemption.
std::map<std::string, long long> ContextSwitches(pid_t pid) {
    // An empty map comes back when the task folder cannot be opened. The keys are thread ids as
    // /proc names them, so two readings can be matched thread by thread.
    std::map<std::string, long long> counts;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir)
        return counts;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        // A thread may end between the listing and this open; it is then left out, not entered
        // with a count of zero.
        FILE* f = std::fopen((tasks + '/' + entry->d_name + "/status").c_str(), "r");
        if (!f)
            continue;
        char line[256];
        long long n = 0, total = 0;
        // sscanf matches from the start of the line, so the first pattern cannot take the
        // nonvoluntary line. A thread with 120 voluntary and 5 nonvoluntary switches is entered as
        // 125.
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "voluntary_ctxt_switches: %lld", &n) == 1 ||
                std::sscanf(line, "nonvoluntary_ctxt_switches: %lld", &n) == 1)
                total += n;
        std::fclose(f);
        counts[entry->d_name] = total;
    }
    closedir(dir);
    return counts;
}

// The switches between two readings of the threads alive at the second one (a thread that ended
// in between takes its count with it; one that began counts from zero).
long long SwitchesBetween(const std::map<std::string, long long>& before,
                          const std::map<std::string, long long>& after) {
    long long total = 0;
    // With 50 switches before and 80 after for thread 10, and a new thread 11 at 7, the total is
    // 30 + 7 = 37.
    for (const auto& [tid, count] : after) {
        const auto it = before.find(tid);
        total += count - (it == before.end() ? 0 : it->second);
    }
    return total;
}

int Threads(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir)
        return -1;
    int n = 0;
    // Names starting with a dot add 0, which keeps "." and ".." out of the count.
    while (const dirent* entry = readdir(dir))
        n += entry->d_name[0] != '.';
    closedir(dir);
    return n;
}

// Starts the program with a home, runtime and temporary folder of its own under `base`, on the
// offscreen platform, without SANE backends (the simulated scanner only).
pid_t Start(const std::string& program, const std::string& base) {
    // The empty first entry is `base` itself, which main has already made with mkdtemp; that mkdir
    // fails harmlessly, as results are not checked here.
    for (const char* sub : {"", "/home", "/runtime", "/tmp", "/sane", "/config-dirs"})
        mkdir((base + sub).c_str(), 0700);
    // SANE takes its list of backends from dll.conf in SANE_CONFIG_DIR, so an empty file names
    // none.
    if (FILE* f = std::fopen((base + "/sane/dll.conf").c_str(), "w"))
        std::fclose(f);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // From here on this is the child. Clearing first means the program sees only the variables set
    // below, and nothing of the caller's session such as its display.
    clearenv();
    const std::string home = base + "/home";
    setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
    setenv("LANG", "C.UTF-8", 1);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (base + "/config-dirs").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (base + "/runtime").c_str(), 1);
    setenv("TMPDIR", (base + "/tmp").c_str(), 1);
    setenv("SANE_CONFIG_DIR", (base + "/sane").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // execl returns only when it fails. _exit then leaves without flushing the stdio buffers
    // copied by fork, which could otherwise print table lines a second time.
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    std::perror(program.c_str());
    _exit(127);
}

// Asks with SIGTERM and polls 100 times at 100 ms, about 10 seconds, before SIGKILL. Each way out
// has waited for the child, so no zombie stays behind while the next program is measured.
void Stop(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

void RemoveTree(const std::string& path) {
    // The path stands in single quotes for the shell, so it must not contain one itself; the names
    // main makes from its template do not.
    const std::string command = "rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", path.c_str());
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 60;
    int settle = 15;
    std::vector<std::string> programs;
    for (int i = 1; i < argc; ++i) {
        // An option counts only with a value after it; other arguments are programs. `--seconds 30
        // a b` measures a and then b, 30 seconds each.
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--settle") && i + 1 < argc)
            settle = std::atoi(argv[++i]);
        else
            programs.emplace_back(argv[i]);
    }
    if (programs.empty()) {
        char self[4096];
        // readlink does not terminate the string, so the length it returns sets the end.
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        const std::string exe = n > 0 ? std::string(self, size_t(n)) : std::string();
        // build/bench/app/bench_idle_window -> build/velmora/velmora-gui
        programs.push_back(exe.substr(0, exe.rfind('/')) + "/../../velmora/velmora-gui");
    }
    std::printf("| program | settle s | measured s | processor ms | processor s per s | wake-ups per s | "
                "threads at the end |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    int status = 0;
    for (const std::string& program : programs) {
        // mkdtemp writes the final name over the X's, so this must be a writable array, made
        // afresh for each program.
        char base[] = "/tmp/velmora-idle-XXXXXX";
        if (!mkdtemp(base)) {
            std::perror("mkdtemp");
            return 1;
        }
        const pid_t pid = Start(program, base);
        // Start-up work is meant to fall into this wait, before the first readings.
        std::this_thread::sleep_for(std::chrono::seconds(settle));
        const int64_t cpu0 = ProcessorMsOf(pid);
        const auto switches0 = ContextSwitches(pid);
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const int64_t cpu1 = ProcessorMsOf(pid);
        const auto switches1 = ContextSwitches(pid);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const int threads = Threads(pid);
        // Zero means the child still runs. If it has ended, this call reaps it, and Stop must then
        // not be called on the id. Until this point an ended child keeps its id, so the readings
        // above cannot come from another process.
        const bool alive = waitpid(pid, nullptr, WNOHANG) == 0;
        if (alive && cpu0 >= 0 && cpu1 >= 0) {
            // For example, 120 ms of processor time over 60 seconds gives 0.12 / 60 = 0.00200
            // processor seconds per second.
            std::printf("| %s | %d | %.1f | %lld | %.5f | %.2f | %d |\n", program.c_str(), settle, wall,
                        static_cast<long long>(cpu1 - cpu0), double(cpu1 - cpu0) / 1000.0 / wall,
                        double(SwitchesBetween(switches0, switches1)) / wall, threads);
        } else {
            std::printf("| %s | the program ended before the measurement was through | | | | | |\n",
                        program.c_str());
            status = 1;
        }
        // Shows each row as soon as it is measured, even when the output goes to a pipe or file.
        std::fflush(stdout);
        if (alive)
            Stop(pid);
        RemoveTree(base);
    }
    return status;
}
