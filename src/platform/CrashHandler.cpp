#include "platform/CrashHandler.h"

#include <QDir>
#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kPathMax = 4096;
constexpr int kMaxArgs = 32;

// Two path buffers: the handler reads the one the index names while the other is rewritten.
char g_paths[2][kPathMax];
std::atomic<int> g_pathIndex{-1};

// The crash-box command as argv arrays, prepared beforehand; the last slot points at the path.
char g_programArgStore[kMaxArgs][kPathMax];
char* g_argv[2][kMaxArgs + 2];
std::atomic<int> g_argc{0};
// The line for standard error, as the bytes before and after the dump's path.
char g_reportBefore[kPathMax];
char g_reportAfter[kPathMax];
std::atomic<bool> g_report{false};
std::atomic<bool> g_inHandler{false};

std::mutex g_setupMutex;
QString g_folder;
CrashDumpNameFormatter g_formatter;
// Left unzeroed: its pages are first touched by a handler running on it, not by every start.
thread_local std::unique_ptr<char[]> t_altStack;

void WriteAll(int fd, const char* s, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, s, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        s += w;
        n -= static_cast<size_t>(w);
    }
}

void WriteStr(int fd, const char* s) {
    WriteAll(fd, s, std::strlen(s));
}

void WriteInt(int fd, long v) {
    char buf[24];
    int i = sizeof(buf);
    const bool neg = v < 0;
    unsigned long u = neg ? static_cast<unsigned long>(-v) : static_cast<unsigned long>(v);
    do {
        buf[--i] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u && i > 1);
    if (neg)
        buf[--i] = '-';
    WriteAll(fd, buf + i, sizeof(buf) - static_cast<size_t>(i));
}

const char* SignalName(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

void Handler(int sig, siginfo_t* info, void*) {
    // A second fault while writing the dump goes straight to the default action.
    if (g_inHandler.exchange(true)) {
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    const int idx = g_pathIndex.load();
    if (idx >= 0) {
        const char* path = g_paths[idx];
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            WriteStr(fd, "Velmora crash dump\nsignal: ");
            WriteInt(fd, sig);
            WriteStr(fd, " (");
            WriteStr(fd, SignalName(sig));
            WriteStr(fd, ")\ncode: ");
            WriteInt(fd, info ? info->si_code : 0);
            WriteStr(fd, "\npid: ");
            WriteInt(fd, ::getpid());
            WriteStr(fd, "\nbacktrace:\n");
            void* frames[64];
            const int n = ::backtrace(frames, 64);
            ::backtrace_symbols_fd(frames, n, fd);
            ::fsync(fd);
            ::close(fd);
        }
        if (g_report.load()) {
            WriteStr(STDERR_FILENO, g_reportBefore);
            WriteStr(STDERR_FILENO, path);
            WriteStr(STDERR_FILENO, g_reportAfter);
            WriteStr(STDERR_FILENO, "\n");
        }
        const int argc = g_argc.load();
        if (argc > 0) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                sigset_t none;
                sigemptyset(&none);
                ::sigprocmask(SIG_SETMASK, &none, nullptr);
                const int null = ::open("/dev/null", O_RDWR);
                if (null >= 0) {
                    for (int fd = 0; fd <= 2; ++fd)
                        ::dup2(null, fd);
                    if (null > 2)
                        ::close(null);
                }
                ::execv(g_argv[idx][0], g_argv[idx]);
                ::_exit(127);
            }
        }
    }
    // Default action: the signal is blocked while the handler runs, so it ends the process as
    // soon as the handler returns (for a fault the instruction faults again).
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Copies bytes into a path buffer with their terminating NUL and nothing more: the buffers are
// read as C strings, and clearing a whole buffer would touch pages of them at every start.
void CopyTerminated(char (&buffer)[kPathMax], const QByteArray& bytes) {
    const size_t n = std::min<size_t>(bytes.size(), kPathMax - 1);
    std::memcpy(buffer, bytes.constData(), n);
    buffer[n] = '\0';
}

// Copies the path into the spare buffer, then publishes it (the crash-box argv of each buffer
// already ends with a pointer to that buffer).
void PublishLocked(const QString& path) {
    const int next = g_pathIndex.load() == 0 ? 1 : 0;
    CopyTerminated(g_paths[next], QFile::encodeName(path));
    g_pathIndex.store(next);
}

QString ComputePathLocked() {
    if (!g_formatter)
        return QString();
    const QString name = g_formatter(QDateTime::currentDateTime());
    if (name.isEmpty() || name.contains(u'/'))
        return QString();
    return g_folder + u'/' + name;
}
} // namespace

bool InstallCrashHandler(const QString& dumpFolder, CrashDumpNameFormatter nameFormatter) {
    std::lock_guard lock(g_setupMutex);
    if (dumpFolder.isEmpty() || !QDir().mkpath(dumpFolder))
        return false;
    g_folder = QDir(dumpFolder).absolutePath();
    g_formatter = std::move(nameFormatter);
    const QString path = ComputePathLocked();
    const QByteArray encoded = QFile::encodeName(path);
    if (path.isEmpty() || static_cast<size_t>(encoded.size()) >= kPathMax)
        return false;
    PublishLocked(path);

    // backtrace() loads its unwinder on first use, which allocates: do that now, not in the handler.
    void* warm[4];
    ::backtrace(warm, 4);

    // A separate stack lets the handler run after a stack overflow on this thread.
    PrepareCrashHandlerForThread();
    struct sigaction sa {};
    sa.sa_sigaction = Handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals)
        ::sigaction(sig, &sa, nullptr);
    g_inHandler.store(false);
    return true;
}

void PrepareCrashHandlerForThread() {
    if (t_altStack)
        return;
    const size_t size = std::max<size_t>(SIGSTKSZ, 64 * 1024);
    t_altStack.reset(new char[size]);
    stack_t ss{};
    ss.ss_sp = t_altStack.get();
    ss.ss_size = size;
    ::sigaltstack(&ss, nullptr);
}

void RefreshCrashDumpName() {
    std::lock_guard lock(g_setupMutex);
    const QString path = ComputePathLocked();
    if (!path.isEmpty() && static_cast<size_t>(QFile::encodeName(path).size()) < kPathMax)
        PublishLocked(path);
}

void SetCrashBoxCommand(const QString& program, const QStringList& arguments) {
    std::lock_guard lock(g_setupMutex);
    g_argc.store(0);
    if (program.isEmpty() || arguments.size() + 1 >= kMaxArgs)
        return;
    QStringList all = arguments;
    all.prepend(program);
    for (int i = 0; i < all.size(); ++i) {
        CopyTerminated(g_programArgStore[i], QFile::encodeName(all[i]));
        for (auto& argv : g_argv)
            argv[i] = g_programArgStore[i];
    }
    const int argc = static_cast<int>(all.size());
    for (int b = 0; b < 2; ++b) {
        g_argv[b][argc] = g_paths[b];
        g_argv[b][argc + 1] = nullptr;
    }
    g_argc.store(argc);
}

void SetCrashReportLine(const QString& text) {
    std::lock_guard lock(g_setupMutex);
    g_report.store(false);
    if (text.isEmpty())
        return;
    const qsizetype at = text.indexOf(QStringLiteral("%1"));
    const QString before = at < 0 ? text : text.left(at);
    const QString after = at < 0 ? QString() : text.mid(at + 2);
    CopyTerminated(g_reportBefore, before.toUtf8());
    CopyTerminated(g_reportAfter, after.toUtf8());
    g_report.store(true);
}

QString CrashDumpPath() {
    const int idx = g_pathIndex.load();
    return idx < 0 ? QString() : QFile::decodeName(g_paths[idx]);
}

void UninstallCrashHandler() {
    for (int sig : kSignals)
        ::signal(sig, SIG_DFL);
}
