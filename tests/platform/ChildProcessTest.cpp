#include "platform/ChildProcess.h"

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
