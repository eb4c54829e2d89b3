/*
 * Runs one converter process from Start, through polling with Ended, to Finish, all against a
 * single deadline fixed at the start. Ended only looks, while Finish collects the exit code or
 * kills the run when time is up. m_finished is true whenever no run is left to collect, so Finish
 * can be repeated and returns the same code.
 */
#include "scanengine/CPageConverterRun.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <algorithm>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void KillGroup(QProcess& proc) {
    const qint64 pid = proc.processId();
    // A pid of 0 would make kill signal the program's own group.
    if (pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
    proc.kill();
    proc.waitForFinished(2000);
}

} // namespace

CPageConverterRun::CPageConverterRun() = default;

CPageConverterRun::~CPageConverterRun() {
    if (m_process && !m_finished)
        KillGroup(*m_process);
}

bool CPageConverterRun::Start(const QString& program, const QStringList& arguments, int timeoutMs) {
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(program);
    m_process->setArguments(arguments);
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    m_process->setStandardInputFile(QProcess::nullDevice());
    // The child leads its own group, so its pid is also the group id KillGroup signals.
    m_process->setChildProcessModifier([] { ::setpgid(0, 0); });
    m_deadlineMs = QDeadlineTimer::current().deadline() + std::max(timeoutMs, 0);
    m_process->start();
    m_finished = !m_process->waitForStarted(10000);
    m_exitCode = -1;
    return !m_finished;
}

bool CPageConverterRun::Ended() {
    if (m_finished || !m_process || QDeadlineTimer::current().deadline() >= m_deadlineMs)
        return true;
    const qint64 pid = m_process->processId();
    if (pid <= 0)
        return true;
    // Looked at without reaping it: the process stays QProcess's to collect.
    siginfo_t info{};
    // While the process still runs, WNOHANG returns 0 and si_pid stays at the zero set above.
    if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return true;
    return info.si_pid != 0;
}

int CPageConverterRun::Finish() {
    if (m_finished || !m_process)
        return m_exitCode;
    m_finished = true;
    const int64_t left = std::max<int64_t>(m_deadlineMs - QDeadlineTimer::current().deadline(), 0);
    if (!m_process->waitForFinished(int(std::min<int64_t>(left, INT32_MAX)))) {
        KillGroup(*m_process);
        return m_exitCode = -1;
    }
    m_exitCode = m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    return m_exitCode;
}
