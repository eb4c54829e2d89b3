#include "platform/ChildProcess.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

namespace {

// A process that has ended but is not yet reaped still answers kill(pid, 0).
bool IsZombie(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close > 0 && text.size() > close + 2 && text.at(close + 2) == 'Z';
}

} // namespace

TEST(ChildProcess, ArgumentsPassLiterallyWithoutAShell) {
    QByteArray out;
    // printf prints its second argument between brackets: a shell would have split it, run "b"
    // and substituted "$(c)".
    EXPECT_EQ(RunChildProcess(QStringLiteral("/usr/bin/printf"),
                              {QStringLiteral("[%s]"), QStringLiteral("a;b $(c)")}, &out),
              0);
    EXPECT_EQ(out, QByteArray("[a;b $(c)]"));
}

TEST(ChildProcess, ExitCodeMissingProgramAndTimeout) {
    EXPECT_EQ(RunChildProcess(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 7")}),
              7);
    EXPECT_EQ(RunChildProcess(QStringLiteral("/nonexistent/tolvex"), {QStringLiteral("TEST")}), -1);
    EXPECT_EQ(RunChildProcess(QStringLiteral("/bin/sleep"), {QStringLiteral("10")}, nullptr, 200), -1);
}

TEST(ChildProcess, PolledRunGivesExitCodeOrKillsOnCancel) {
    EXPECT_EQ(RunChildProcessPolled(QStringLiteral("/bin/sh"),
                                    {QStringLiteral("-c"), QStringLiteral("exit 3")}, [] { return false; }),
              3);
    EXPECT_EQ(RunChildProcessPolled(QStringLiteral("/nonexistent/colprof"), {}, [] { return false; }), -1);
    // The cancel test is asked while the program runs; once it says yes the program is gone: the
    // run returns long before the program (which outlasts the tests' deadline) would have ended.
    int asked = 0;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(RunChildProcessPolled(QStringLiteral("/bin/sleep"),
                                    {QString::number(testenv::kWaitDeadlineMs / 1000 + 20)},
                                    [&] { return ++asked == 3; }),
              kChildProcessCancelled);
    EXPECT_EQ(asked, 3);
    EXPECT_LT(timer.elapsed(), testenv::kWaitDeadlineMs);
}

// A program stopped at its limit or on cancel takes the processes it started with it: a script's
// own child would otherwise live on, holding the script's output open.
TEST(ChildProcess, StoppedProgramTakesItsChildrenWithIt) {
    const QString pidFile = QDir::temp().filePath(QStringLiteral("velmora-child-%1.pid").arg(::getpid()));
    // The script names its child in a file that appears whole (written beside, then renamed), so
    // that a stop while it writes leaves no half-written number.
    const QString script = QStringLiteral("sleep %2 & echo $! > '%1.part' && mv '%1.part' '%1'; wait")
                               .arg(pidFile)
                               .arg(testenv::kWaitDeadlineMs / 1000 + 20);
    const auto grandchildGone = [&] {
        QFile f(pidFile);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const pid_t pid = f.readAll().trimmed().toInt();
        f.close();
        QFile::remove(pidFile);
        if (pid <= 0)
            return false;
        // The killed child is reaped by its parent's parent (init), which may take a while.
        return testenv::WaitUntil([pid] { return ::kill(pid, 0) != 0 || IsZombie(pid); });
    };
    // A limit that ends before the script has started its child (a busy machine) tests nothing:
    // the run is made again with a longer limit until the child was there to be stopped.
    bool childStarted = false;
    for (int limitMs = 2000; !childStarted && limitMs <= testenv::kWaitDeadlineMs; limitMs *= 4) {
        QFile::remove(pidFile + QStringLiteral(".part"));
        EXPECT_EQ(
            RunChildProcess(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, nullptr, limitMs), -1);
        childStarted = QFile::exists(pidFile);
    }
    ASSERT_TRUE(childStarted) << "the script never started its child";
    EXPECT_TRUE(grandchildGone()) << "the timed-out script's child still runs";
    EXPECT_EQ(RunChildProcessPolled(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script},
                                    [&] { return QFile::exists(pidFile); }),
              kChildProcessCancelled);
    EXPECT_TRUE(grandchildGone()) << "the cancelled script's child still runs";
    QFile::remove(pidFile + QStringLiteral(".part"));
}
