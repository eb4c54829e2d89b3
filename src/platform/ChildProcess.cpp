/*
 * Runs a program to its end while the caller blocks, either under a time limit or polling a cancel
 * callback. Both ways start the child in its own process group with empty standard input, and stop
 * it through KillGroup. The result is the exit code, or -1 for a failed start or a crash.
 */
#include "platform/ChildProcess.h"

#include <QProcess>

#include <signal.h>
#include <unistd.h>

namespace {

// Each child leads a process group of its own, so that a program stopped at its limit is
// stopped with everything it started (a script's own children would otherwise live on and keep
// its output open).
void StartInOwnGroup(QProcess& proc) {
    // Runs in the child before the program is loaded, making the group's id equal to the child's
    // pid.
    proc.setChildProcessModifier([] { ::setpgid(0, 0); });
    proc.start();
}

void KillGroup(QProcess& proc, int waitMs) {
    const qint64 pid = proc.processId();
    // A negative pid addresses the group: pid 4321 becomes kill(-4321). Pid 0, given when nothing
    // runs, would hit the caller's own group.
    if (pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
    proc.kill();
    proc.waitForFinished(waitMs);
}

} // namespace

int RunChildProcess(const QString& program, const QStringList& arguments, QByteArray* standardOutput,
                    int timeoutMs) {
    QProcess proc;
    proc.setProgram(program);
    proc.setArguments(arguments);
    if (!standardOutput)
        proc.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    proc.setStandardInputFile(QProcess::nullDevice());
    StartInOwnGroup(proc);
    if (!proc.waitForStarted(10000))
        return -1;
    // Any negative limit means waiting forever. On a timeout standardOutput is left unchanged.
    if (!proc.waitForFinished(timeoutMs < 0 ? -1 : timeoutMs)) {
        KillGroup(proc, 2000);
        return -1;
    }
    if (standardOutput)
        *standardOutput = proc.readAllStandardOutput();
    if (proc.exitStatus() != QProcess::NormalExit)
        return -1;
    return proc.exitCode();
}

int RunChildProcessPolled(const QString& program, const QStringList& arguments,
                          const std::function<bool()>& cancelled, int pollMs, QByteArray* output,
                          const QString& workingDirectory) {
    QProcess proc;
    proc.setProgram(program);
    proc.setArguments(arguments);
    proc.setProcessChannelMode(output ? QProcess::MergedChannels : QProcess::ForwardedChannels);
    if (!workingDirectory.isEmpty())
        proc.setWorkingDirectory(workingDirectory);
    proc.setStandardInputFile(QProcess::nullDevice());
    StartInOwnGroup(proc);
    if (!proc.waitForStarted(10000))
        return -1;
    // False means the interval passed or the child had already ended, which the state check tells
    // apart. The callback is asked once per interval, so with pollMs 200 a cancel can wait about
    // 200 ms.
    while (!proc.waitForFinished(pollMs > 0 ? pollMs : 50)) {
        if (proc.state() == QProcess::NotRunning)
            break;
        if (cancelled && cancelled()) {
            KillGroup(proc, 5000);
            if (output)
                *output = proc.readAll();
            return kChildProcessCancelled;
        }
    }
    if (output)
        *output = proc.readAll();
    if (proc.exitStatus() != QProcess::NormalExit)
        return -1;
    return proc.exitCode();
}
