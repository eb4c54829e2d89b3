#include "platform/ChildProcess.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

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
    // The cancel test is asked while the program runs; once it says yes the program is gone.
    int asked = 0;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(RunChildProcessPolled(QStringLiteral("/bin/sleep"), {QStringLiteral("30")},
                                    [&] { return ++asked == 3; }),
              kChildProcessCancelled);
    EXPECT_EQ(asked, 3);
    EXPECT_LT(timer.elapsed(), 10000);
}
