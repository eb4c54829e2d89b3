// A small second process for the platform tests: it takes a role given on its command line so
// the tests can show behaviour across processes (locks, the instance handover, crashes).
#include "platform/CrashHandler.h"
#include "platform/FileLock.h"
#include "platform/LocalInstanceServer.h"
#include "platform/NamedLock.h"

#include <QCoreApplication>
#include <QFile>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <thread>

namespace {
// Recursion without end (the flag is never set) that the optimiser cannot turn into a loop.
volatile bool g_stop = false;
int Recurse(int depth) {
    if (g_stop)
        return 0;
    volatile char pad[4096];
    pad[0] = static_cast<char>(depth);
    return Recurse(depth + 1) + pad[0];
}

void WaitForStdinClose() {
    std::string line;
    std::getline(std::cin, line);
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString role = args.value(0);

    if (role == QLatin1String("send") && args.size() >= 2) {
        // The arguments after the service name, as the bytes this process was given.
        QList<QByteArray> raw;
        for (int i = 3; i < argc; ++i)
            raw.append(QByteArray(argv[i]));
        return CLocalInstanceClient::Send(args[1], raw, 5000) ? 0 : 1;
    }

    if (role == QLatin1String("lock") && args.size() == 2) {
        CNamedLock lock(args[1]);
        if (!lock.TryLock()) {
            std::puts("busy");
            return 1;
        }
        std::puts("locked");
        std::fflush(stdout);
        WaitForStdinClose();
        return 0;
    }

    if (role == QLatin1String("flock") && args.size() == 3) {
        CFileLock lock;
        const auto mode = args[2] == QLatin1String("shared") ? CFileLock::Shared : CFileLock::Exclusive;
        if (!lock.Open(args[1], mode)) {
            std::puts("busy");
            return 1;
        }
        std::puts("held");
        std::fflush(stdout);
        WaitForStdinClose();
        return 0;
    }

    if (role == QLatin1String("probe") && args.size() == 2)
        return CFileLock::IsHeldElsewhere(args[1]) ? 1 : 0;

    if (role == QLatin1String("crash") && args.size() >= 3) {
        if (!InstallCrashHandler(args[1], [](const QDateTime&) { return QStringLiteral("test-CRASH.DMP"); }))
            return 2;
        if (args.size() >= 4)
            SetCrashBoxCommand(
                QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(args.size() == 5 ? "crashboxstreams" : "crashbox"), args[3]});
        // With a fifth argument: the line for standard error, and a box that tells where its
        // standard streams lead.
        if (args.size() == 5)
            SetCrashReportLine(args[4]);
        // No core file from the deliberate crash.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        const int sig = args[2].toInt();
        auto crash = [sig] {
            if (sig == SIGSEGV) {
                // Runs out of stack: the handler must still work on its own stack.
                PrepareCrashHandlerForThread();
                Recurse(1);
            }
            std::raise(sig);
        };
        // Crash on a worker thread, as a scan thread would.
        std::thread worker(crash);
        worker.join();
        return 3;
    }

    if (role == QLatin1String("crashboxstreams") && args.size() == 3) {
        QFile f(args[1]);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        QStringList targets;
        for (int fd = 0; fd <= 2; ++fd)
            targets << QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
        f.write((targets.join(u' ') + u'\n' + args[2]).toUtf8());
        return 0;
    }

    if (role == QLatin1String("crashbox") && args.size() == 3) {
        QFile f(args[1]);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(args[2].toUtf8());
        return 0;
    }
    std::fprintf(stderr, "unknown role\n");
    return 64;
}
