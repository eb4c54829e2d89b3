/*
 * Runs a private lpd for a test and reads back what it printed. Start asks a cached probe whether
 * this machine can run it, then calls Launch on random ports until one attempt holds. Launch
 * writes a configuration into a new folder, forks unshare and polls the port until it answers.
 * Each queue's filter script leaves its jobs as files under m_root, which Jobs and WaitForJobs
 * read without talking to lpd, so captured jobs stay readable after Stop.
 */
#include "support/TestLpd.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char kLpd[] = "/usr/sbin/lpd";
const char kConf[] = "/etc/lprng/lpd.conf";

bool WriteFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Binds without listening and closes at once, so the answer holds only for that moment. A socket
// that cannot be created counts as a port in use.
bool PortIsFree(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return false;
    const sockaddr_in a = Loopback(port);
    const bool free = ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return free;
}

// A completed connect is the whole test: the connection is closed again without sending a request.
bool Accepts(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return false;
    const sockaddr_in a = Loopback(port);
    const bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// The exit code alone is not enough: a removed package whose configuration remains is still known
// to dpkg, with the status "deinstall ok config-files", which lacks "ok installed".
bool PackageInstalled(const QString& name) {
    QProcess p;
    p.start(QStringLiteral("dpkg-query"), {QStringLiteral("-W"), QStringLiteral("-f=${Status}"), name});
    return testenv::FinishProcess(p) && p.exitCode() == 0 &&
           p.readAllStandardOutput().contains("ok installed");
}

QString FindUnavailableReason() {
    if (!QFileInfo(QString::fromLatin1(kLpd)).isExecutable() ||
        !QFileInfo::exists(QString::fromLatin1(kConf))) {
        QStringList clients;
        for (const char* p : {"cups-bsd", "cups-client", "lpr"})
            if (PackageInstalled(QString::fromLatin1(p)))
                clients << QString::fromLatin1(p);
        if (!clients.isEmpty())
            return QStringLiteral("LPRng's lpd is not installed: it conflicts with the installed %1, so "
                                  "scripts/bootstrap leaves it out")
                .arg(clients.join(QStringLiteral(", ")));
        return QStringLiteral("LPRng's lpd (/usr/sbin/lpd) is not installed; scripts/bootstrap installs it");
    }
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        return QStringLiteral("unshare (util-linux) is not on PATH");
    // A trial run with the namespace options Launch uses, since only trying shows whether the
    // kernel allows them. -f belongs to -p: the process calling unshare stays in its old PID
    // namespace, and only its children enter the new one.
    QProcess p;
    p.start(unshare, {QStringLiteral("-r"), QStringLiteral("-m"), QStringLiteral("-p"), QStringLiteral("-f"),
                      QStringLiteral("true")});
    if (!testenv::FinishProcess(p) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("the kernel refuses user namespaces to this user (unshare -r -m -p -f: %1)")
            .arg(QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
    return QString();
}

} // namespace

CTestLpd::CTestLpd(QStringList queues) : m_queues(std::move(queues)) {}

CTestLpd::~CTestLpd() {
    Stop();
}

QString CTestLpd::Unavailable() {
    // Probed once per test process; lpd installed or removed later in the run goes unnoticed.
    static const QString reason = FindUnavailableReason();
    return reason;
}

QString CTestLpd::Start() {
    const QString reason = Unavailable();
    if (!reason.isEmpty())
        return reason;
    // Another test may take a port between the probe and lpd's bind: lpd then ends, and another
    // port is tried.
    for (int attempt = 0; attempt < 8; ++attempt)
        if (Launch(FreePort()))
            return QString();
    // Each attempt makes a new folder, so the path named here is that of the last one.
    return QStringLiteral("FAILED: lpd did not start (see %1/lpd.log)").arg(m_root);
}

int CTestLpd::FreePort() {
    for (;;) {
        // bounded() excludes its upper end, so the ports run from 20000 to 32699.
        const int port = 20000 + static_cast<int>(QRandomGenerator::global()->bounded(12700));
        if (PortIsFree(port))
            return port;
    }
}

bool CTestLpd::Launch(int port) {
    // m_pid holds a single process: starting another without ending the first would leave that one
    // running with nothing to stop it.
    Stop();
    m_root = testenv::NewFolder(QStringLiteral("lpd"));
    const QString conf = m_root + QStringLiteral("/conf");
    const QString log = m_root + QStringLiteral("/lpd.log");
    QDir().mkpath(conf);

    QByteArray config = ReadFile(QString::fromLatin1(kConf));
    // The machine's own configuration comes first and the test's settings are appended. The
    // leading newline keeps the first of them off a last line that has no line end.
    config += "\nlpd_listen_port=127.0.0.1%" + QByteArray::number(port) + "\n";
    const QByteArray c = QFile::encodeName(conf);
    config += "lockfile=" + c + "/lpd.lock\n";
    config += "printcap_path=" + c + "/printcap\n";
    config += "lpd_printcap_path=" + c + "/printcap\n";
    config += "lpd_perms_path=" + c + "/lpd.perms\n";
    config += "unix_socket_path=off\n";
    QByteArray printcap;
    // A queue name goes unescaped into paths, a quoted shell string and a printcap entry, so it
    // must be a plain word without quotes, slashes or colons.
    for (const QString& q : m_queues) {
        const QByteArray spool = QFile::encodeName(m_root + QStringLiteral("/spool/") + q);
        const QByteArray out = QFile::encodeName(m_root + QStringLiteral("/out/") + q);
        const QByteArray script = c + "/capture-" + q.toLatin1() + ".sh";
        QDir().mkpath(QString::fromLocal8Bit(spool));
        QDir().mkpath(QString::fromLocal8Bit(out));
        // Each job's data into a numbered file of its own, renamed into place once complete.
        const QByteArray body =
            "#!/bin/sh\nd='" + out +
            "'\nn=0\nwhile [ -e \"$d/job$n\" ] || [ -e \"$d/job$n.part\" ]; do n=$((n+1)); done\n"
            "cat > \"$d/job$n.part\" && mv \"$d/job$n.part\" \"$d/job$n\"\n";
        if (!WriteFile(QString::fromLocal8Bit(script), body))
            return false;
        // A newly written file has no execute permission, and lpd runs this one as a program.
        QFile::setPermissions(QString::fromLocal8Bit(script), QFile::ReadOwner | QFile::WriteOwner |
                                                                  QFile::ExeOwner | QFile::ReadOther |
                                                                  QFile::ExeOther);
        // For rawq this gives "rawq:sd=<root>/spool/rawq:lp=|<root>/conf/capture-rawq.sh:sh:mx=0":
        // jobs are piped to the script, without a banner page (sh) and without a size limit
        // (mx=0).
        printcap += q.toLatin1() + ":sd=" + spool + ":lp=|" + script + ":sh:mx=0\n";
    }
    if (!WriteFile(conf + QStringLiteral("/lpd.conf"), config) ||
        !WriteFile(conf + QStringLiteral("/lpd.perms"), "DEFAULT ACCEPT\n") ||
        !WriteFile(conf + QStringLiteral("/printcap"), printcap) || !WriteFile(log, QByteArray()))
        return false;

    // Everything the child needs is prepared before the fork: only exec-safe calls follow it.
    const QByteArray unshare = QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("unshare")));
    // Mounting needs the root identity that the outer -r gives; the inner unshare then changes it
    // to 65534 before lpd starts. Both exec steps keep the same process, so lpd becomes the first
    // process of the PID namespace. It must stay in the foreground (-F), because the kernel kills
    // the whole namespace when that process ends.
    const QByteArray inner = "mount --bind '" + c +
                             "' /etc/lprng && exec unshare --map-user=65534 "
                             "--map-group=65534 " +
                             QByteArray(kLpd) + " -F -P off -L '" + QFile::encodeName(log) + "'";
    const QByteArray output = QFile::encodeName(m_root + QStringLiteral("/lpd.out"));
    // execv searches no PATH, so the first entry is the full path found above. The pointers borrow
    // from unshare and inner, which must live until the exec.
    const char* argv[] = {unshare.constData(), "-r",   "-m", "-p", "-f", "--kill-child", "sh", "-c",
                          inner.constData(),   nullptr};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // Own process group, so the whole group can be ended; ended with the test process.
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died between fork and prctl, its death signal was missed for good. The
        // child then has another parent, which the comparison with the pid taken before the fork
        // reveals.
        if (::getppid() != parent)
            ::_exit(127);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in >= 0)
            ::dup2(in, 0);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    m_pid = pid;
    m_port = port;

    QElapsedTimer timer;
    timer.start();
    // The child's end is checked before the port: if another program took the port, a connection
    // would succeed although lpd has already gone. waitpid also reaps the child, so m_pid is
    // cleared to keep Stop from signalling a number the system may reuse.
    while (timer.elapsed() < testenv::kWaitDeadlineMs) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1; // ended: the port was taken, or lpd refused to start
            return false;
        }
        if (Accepts(port))
            return true;
        QThread::msleep(50);
    }
    // The deadline passed with the process alive but not accepting, so it still has to be ended.
    Stop();
    return false;
}

void CTestLpd::Stop() {
    // This guard matters beyond saving work: kill with -1 signals every process the user may
    // signal, and with 0 the test's own group. It also makes repeated calls harmless.
    if (m_pid <= 0)
        return;
    // The namespace's first process follows unshare (--kill-child), and every process of the
    // PID namespace follows that one.
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
    // Waiting reaps the child. Both signals come first, as its number cannot be reused until then.
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

std::vector<QByteArray> CTestLpd::Jobs(const QString& queue) const {
    std::vector<QByteArray> jobs;
    const QString out = m_root + QStringLiteral("/out/") + queue;
    // The script takes the first free number, so the files run from job0 without gaps and the
    // first missing one ends the list. A job still being written is named job0.part, for example,
    // and is not seen. An unknown queue gives an empty list.
    for (int n = 0;; ++n) {
        const QString path = out + QStringLiteral("/job") + QString::number(n);
        if (!QFileInfo::exists(path))
            break;
        jobs.push_back(ReadFile(path));
    }
    return jobs;
}

std::vector<QByteArray> CTestLpd::WaitForJobs(int count, const QString& queue, int timeoutMs) const {
    QElapsedTimer timer;
    timer.start();
    // Looks once before any sleep, so a timeout of 0 still returns the jobs already there. The
    // result can hold more or fewer than count; the caller has to check its size.
    std::vector<QByteArray> jobs = Jobs(queue);
    while (static_cast<int>(jobs.size()) < count && timer.elapsed() < timeoutMs) {
        QThread::msleep(50);
        jobs = Jobs(queue);
    }
    return jobs;
}
