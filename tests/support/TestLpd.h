#pragma once

#include "support/TestEnvironment.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <sys/types.h>
#include <vector>

// A line-printer daemon for one test: LPRng's lpd on 127.0.0.1 and a free port below 32768
// (rlpr reads its port as a signed 16-bit number), with raw queues whose jobs are captured byte
// for byte, one numbered file per job. lpd reads only /etc/lprng/lpd.conf, so it runs in a private
// mount namespace with the test's own configuration mounted there, as an ordinary user ("nobody")
// of an inner user namespace, and in a PID namespace of its own: ending the daemon ends every
// process it started. The daemon is ended when the object goes, and when the test process dies.
class CTestLpd {
public:
    explicit CTestLpd(QStringList queues = {QStringLiteral("rawq")});
    ~CTestLpd();
    CTestLpd(const CTestLpd&) = delete;
    CTestLpd& operator=(const CTestLpd&) = delete;

    // Starts the daemon and waits until it accepts connections. Returns an empty string when it
    // runs, else the reason it cannot run on this machine (the caller skips the test with it).
    QString Start();
    void Stop();
    int Port() const { return m_port; }

    // The data of the jobs that queue has received so far, in arrival order.
    std::vector<QByteArray> Jobs(const QString& queue = QStringLiteral("rawq")) const;
    // Waits (at most timeoutMs) until the queue has received at least `count` jobs; returns the
    // jobs received by then.
    std::vector<QByteArray> WaitForJobs(int count, const QString& queue = QStringLiteral("rawq"),
                                        int timeoutMs = testenv::kWaitDeadlineMs) const;

    // A loopback port below 32768 where nothing listens at the moment.
    static int FreePort();
    // Why the daemon cannot run here (empty when it can): LPRng missing, user namespaces refused.
    static QString Unavailable();

private:
    bool Launch(int port);
    QString m_root;
    QStringList m_queues;
    int m_port = 0;
    pid_t m_pid = -1;
};

// Starts `lpd` (a CTestLpd) or skips the test, naming the reason.
#define START_TEST_LPD_OR_SKIP(lpd)                                                                          \
    do {                                                                                                     \
        const QString why_ = (lpd).Start();                                                                  \
        if (!why_.isEmpty())                                                                                 \
            GTEST_SKIP() << why_.toStdString();                                                              \
    } while (0)
