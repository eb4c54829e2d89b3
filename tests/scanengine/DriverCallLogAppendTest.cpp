// The driver call log when several writers append at once: two sessions on two threads and two
// processes keep every line, each whole.

#include "EngineFixture.h"

#include "base/AppPaths.h"
#include "platform/SettingsStore.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QRegularExpression>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace enginetest;

namespace {

// Lets two writers append to one log file at the same time and checks that no line is lost or
// torn. The fixture deletes the log and stores level 2 under "usbiflog" before a test, and puts 0
// back after it. Each test gives its writers different call names, waits until both have ended and
// only then has the file counted. The total shows lost or extra lines, the count for each name
// shows damaged ones.
void SetLevel(int level) {
    CSettingsStore(CSettingsStore::Machine)
        .PutString(QString(), QStringLiteral("usbiflog"), QString::number(level));
}

class DriverCallLogAppend : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        QFile::remove(GetDriverLogPath());
        SetLevel(2);
    }
    void TearDown() override {
        SetLevel(0);
        EngineTest::TearDown();
    }

    // Lines of the log: how many there are, and how many of each writer are whole.
    struct Counted {
        int lines = 0;
        std::map<QString, int> wholeByCall;
    };
    static Counted CountLines() {
        Counted c;
        QFile f(GetDriverLogPath());
        if (!f.open(QIODevice::ReadOnly))
            return c;
        // Anchored at both ends, so a line with another writer's text mixed in still adds to the
        // total but to no writer's count.
        static const QRegularExpression whole(
            QStringLiteral("^\\d{4}/\\d\\d/\\d\\d_\\d\\d:\\d\\d:\\d\\d:\\d{3},(writer\\d),ZSC_OK,$"));
        // The text after the last newline is empty and is skipped: "a\nb\n" splits into three
        // parts and counts as two lines.
        for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
            ++c.lines;
            const QRegularExpressionMatch m = whole.match(line);
            if (m.hasMatch())
                ++c.wholeByCall[m.captured(1)];
        }
        return c;
    }
};

} // namespace

TEST_F(DriverCallLogAppend, TwoSessionsOnTwoThreadsKeepEveryLine) {
    constexpr int kLines = 2000;
    CScanBridge bridgeA(owner), bridgeB(owner);
    TestSession a(bridgeA, ScanOwnerKind::SettingsView, record);
    TestSession b(bridgeB, ScanOwnerKind::SettingsView, record);
    auto write = [](TestSession& s, const QString& name) {
        for (int i = 0; i < kLines; ++i)
            s.LogDriverCall(0, name);
    };
    // std::thread copies its arguments, so std::ref is needed for each thread to log through the
    // session itself.
    std::thread ta(write, std::ref(a), QStringLiteral("writer1"));
    std::thread tb(write, std::ref(b), QStringLiteral("writer2"));
    ta.join();
    tb.join();
    Counted c = CountLines();
    EXPECT_EQ(c.lines, 2 * kLines);
    EXPECT_EQ(c.wholeByCall["writer1"], kLines);
    EXPECT_EQ(c.wholeByCall["writer2"], kLines);
}

TEST_F(DriverCallLogAppend, TwoProcessesKeepEveryLine) {
    constexpr int kLines = 3000;
    CScanBridge bridge(owner);
    TestSession session(bridge, ScanOwnerKind::SettingsView, record);
    pid_t children[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        // The child gets a copy of the session's memory, so an ordinary in-process mutex could not
        // keep the two writers apart here.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child writes its lines through a session of its own copy and leaves at once,
            // running none of the test program's exit handling.
            const QString name = QStringLiteral("writer%1").arg(i + 1);
            for (int n = 0; n < kLines; ++n)
                session.LogDriverCall(0, name);
            ::_exit(0);
        }
        children[i] = pid;
    }
    for (const pid_t pid : children) {
        int status = -1;
        // Each child gets its own 120 seconds, counted from when its turn to be awaited comes.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        pid_t done = 0;
        // WNOHANG returns 0 while the child still runs. An error returns -1 and ends the loop with
        // status still -1, which WIFEXITED does not take for a normal exit.
        while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            FAIL() << "a writer process did not finish";
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Counted c = CountLines();
    EXPECT_EQ(c.lines, 2 * kLines);
    EXPECT_EQ(c.wholeByCall["writer1"], kLines);
    EXPECT_EQ(c.wholeByCall["writer2"], kLines);
}
