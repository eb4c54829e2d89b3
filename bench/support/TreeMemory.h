#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The memory of a group of processes: the benchmark's children and everything they start (the
// program and its OCR hosts), sampled while they run. Proportional set sizes add up without
// counting the pages the processes share (their libraries) more than once.
namespace bench_support {

struct TreeSample {
    int64_t pssKb = 0;
    int64_t rssKb = 0;
    int processes = 0;
};

inline int64_t StatusValueKb(const QString& file, const char* field) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix(field);
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Every process below `root` (not root itself), summed.
inline TreeSample SampleBelow(pid_t root) {
    std::map<pid_t, pid_t> parent;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (rest.size() > 1)
            parent[pid] = rest[1].toInt();
    }
    TreeSample s;
    for (const auto& [pid, ppid] : parent) {
        pid_t p = ppid;
        while (p > 1 && p != root) {
            const auto it = parent.find(p);
            p = it == parent.end() ? 0 : it->second;
        }
        if (p != root)
            continue;
        const QString dir = QStringLiteral("/proc/%1/").arg(pid);
        s.pssKb += StatusValueKb(dir + QStringLiteral("smaps_rollup"), "Pss:");
        s.rssKb += StatusValueKb(dir + QStringLiteral("status"), "VmRSS:");
        ++s.processes;
    }
    return s;
}

struct TreeMeasure {
    double seconds = 0;
    double peakPssMiB = 0; // the highest sum seen
    double peakRssMiB = 0;
    int peakProcesses = 0;
    bool ok = true; // every child ended with 0
};

// Starts the jobs (each a function run in a forked child, returning its exit code), at most
// `parallel` at a time, and samples the memory of all of them and what they start every 20 ms.
inline TreeMeasure RunJobs(const std::vector<std::function<int()>>& jobs, int parallel) {
    TreeMeasure m;
    const auto t0 = std::chrono::steady_clock::now();
    size_t next = 0;
    std::set<pid_t> running;
    while (next < jobs.size() || !running.empty()) {
        while (next < jobs.size() && int(running.size()) < parallel) {
            const std::function<int()>& job = jobs[next++];
            const pid_t pid = fork();
            if (pid == 0)
                _exit(job());
            running.insert(pid);
        }
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(-1, &status, WNOHANG)) > 0) {
            running.erase(done);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                m.ok = false;
        }
        const TreeSample s = SampleBelow(getpid());
        m.peakPssMiB = std::max(m.peakPssMiB, double(s.pssKb) / 1024.0);
        m.peakRssMiB = std::max(m.peakRssMiB, double(s.rssKb) / 1024.0);
        m.peakProcesses = std::max(m.peakProcesses, s.processes);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return m;
}

} // namespace bench_support
