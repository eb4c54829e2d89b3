// Behaviour that only shows between processes: named locks, the single-instance handover,
// advisory file locks and the crash dump. The second process is the platform_helper program.
#include "platform/CrashHandler.h"
#include "platform/FileLock.h"
#include "platform/LocalInstanceServer.h"
#include "platform/NamedLock.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <csignal>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {
const QString kHelper = QStringLiteral(PLATFORM_HELPER);

// Starts the helper in a holding role and waits for its first line ("locked", "held", "busy").
struct HeldHelper {
    QProcess proc;
    QString firstLine;
    explicit HeldHelper(const QStringList& args) {
        proc.start(kHelper, args);
        if (proc.waitForStarted(testenv::kWaitDeadlineMs) && proc.waitForReadyRead(testenv::kWaitDeadlineMs))
            firstLine = QString::fromUtf8(proc.readLine()).trimmed();
    }
    // Lets the helper end normally (it waits for its standard input to close).
    void Finish() {
        proc.closeWriteChannel();
        testenv::FinishProcess(proc);
    }
    ~HeldHelper() {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            testenv::FinishProcess(proc);
        }
    }
};

int RunHelper(const QStringList& args) {
    QProcess proc;
    proc.start(kHelper, args);
    if (!testenv::FinishProcess(proc) || proc.exitStatus() != QProcess::NormalExit)
        return -1;
    return proc.exitCode();
}
} // namespace

TEST(NamedLock, HeldByAnotherProcessUntilItEndsAndStaleLocksAreTakenOver) {
    const QString name = QStringLiteral("CVelmora3App");
    {
        HeldHelper other({QStringLiteral("lock"), name});
        ASSERT_EQ(other.firstLine, QStringLiteral("locked"));
        CNamedLock lock(name);
        EXPECT_TRUE(lock.FileName().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
        EXPECT_FALSE(lock.TryLock());
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(lock.Lock(300));
        EXPECT_GE(t.elapsed(), 300);
        other.Finish();
        EXPECT_TRUE(lock.Lock(2000));
        // Now the helper finds it busy.
        EXPECT_EQ(RunHelper({QStringLiteral("lock"), name}), 1);
    }
    {
        // A holder that is killed leaves its lock file behind; the next taker must not wait for ever.
        HeldHelper killed({QStringLiteral("lock"), name});
        ASSERT_EQ(killed.firstLine, QStringLiteral("locked"));
        killed.proc.kill();
        testenv::FinishProcess(killed.proc);
        CNamedLock lock(name);
        ASSERT_TRUE(QFile::exists(lock.FileName()));
        EXPECT_TRUE(lock.TryLock());
    }
}

TEST(NamedLock, WaitSucceedsWhenTheHolderReleasesInTime) {
    CNamedLock first(QStringLiteral("startup"));
    ASSERT_TRUE(first.TryLock());
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        first.Unlock();
    });
    CNamedLock second(QStringLiteral("startup"));
    EXPECT_TRUE(second.Lock(testenv::kWaitDeadlineMs));
    releaser.join();
}

// The arguments go over as they are, as byte strings: blanks, double quotes, Japanese and bytes
// that are no UTF-8 at all arrive unchanged and unsplit.
TEST(LocalInstance, SecondProcessHandsOverItsArgumentsAsRawBytes) {
    CLocalInstanceServer server(QStringLiteral("VL3SCAN1_SERVER"));
    ASSERT_TRUE(server.Listen());
    EXPECT_EQ(server.ServerName(), QStringLiteral("VL3SCAN1_SERVER-%1").arg(::geteuid()));
    EXPECT_EQ(server.SocketPath(), qEnvironmentVariable("XDG_RUNTIME_DIR") + u'/' + server.ServerName());
    QSignalSpy spy(&server, &CLocalInstanceServer::argumentsReceived);

    const QStringList arguments = {QStringLiteral("/home/a b/スキャン 資料.tif"),
                                   QStringLiteral("/x/q\"t.tif"), QString(), QStringLiteral("/D:'x \"y\"'")};
    QProcess second;
    second.start(kHelper, QStringList{QStringLiteral("send"), QStringLiteral("VL3SCAN1_SERVER")} + arguments);
    // The event loop must run here so the server can answer.
    ASSERT_TRUE(spy.wait(testenv::kWaitDeadlineMs));
    ASSERT_TRUE(testenv::FinishProcess(second));
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_EQ(spy.count(), 1);
    QList<QByteArray> expected;
    for (const QString& a : arguments)
        expected.append(a.toUtf8());
    EXPECT_EQ(spy[0][0].value<QList<QByteArray>>(), expected);

    const QList<QByteArray> raw = {QByteArray("/scans/a\xff\xfe.tif"), QByteArray("\"")};
    auto sent = std::async(std::launch::async, [&] {
        return CLocalInstanceClient::Send(QStringLiteral("VL3SCAN1_SERVER"), raw);
    });
    ASSERT_TRUE(spy.wait(testenv::kWaitDeadlineMs));
    EXPECT_TRUE(sent.get());
    EXPECT_EQ(spy[1][0].value<QList<QByteArray>>(), raw);

    // A second server on the same name is refused while the first one answers.
    CLocalInstanceServer rival(QStringLiteral("VL3SCAN1_SERVER"));
    EXPECT_FALSE(rival.Listen());
}

TEST(LocalInstance, ClientFailsWithoutServerAndStaleSocketIsReplaced) {
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(CLocalInstanceClient::Send(QStringLiteral("NOBODY"), {QByteArray("x")}, 2000));
    EXPECT_LT(t.elapsed(), testenv::kWaitDeadlineMs);

    // A crashed instance leaves its socket file behind with nobody listening on it.
    const QString socketPath = LocalInstanceSocketPath(QStringLiteral("STALE"));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(socketPath);
    ASSERT_LT(static_cast<size_t>(p.size()), sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, p.constData(), p.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(socketPath));

    CLocalInstanceServer server(QStringLiteral("STALE"));
    ASSERT_TRUE(server.Listen());
    QSignalSpy spy(&server, &CLocalInstanceServer::argumentsReceived);
    auto sent = std::async(std::launch::async,
                           [] { return CLocalInstanceClient::Send(QStringLiteral("STALE"), {}); });
    ASSERT_TRUE(spy.wait(testenv::kWaitDeadlineMs));
    EXPECT_TRUE(sent.get());
    EXPECT_TRUE(spy[0][0].value<QList<QByteArray>>().isEmpty());

    // A peer announcing an absurd length, or an argument longer than what follows it, is
    // dropped without arguments.
    for (const QByteArray& bad : {QByteArray("\xFF\xFF\xFF\xFFjunk", 8), QByteArray("\0\0\0\x06\0\0\0\x09"
                                                                                    "ab",
                                                                                    10)}) {
        QLocalSocket raw;
        raw.connectToServer(server.SocketPath());
        ASSERT_TRUE(raw.waitForConnected(2000));
        raw.write(bad);
        raw.flush();
        QElapsedTimer t2;
        t2.start();
        while (raw.state() == QLocalSocket::ConnectedState && t2.elapsed() < testenv::kWaitDeadlineMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            raw.waitForDisconnected(20);
        }
        EXPECT_EQ(raw.state(), QLocalSocket::UnconnectedState);
    }
    EXPECT_EQ(spy.count(), 1);
}

TEST(FileLock, ExclusiveLockIsSeenByAnotherProcess) {
    const QString path = testenv::NewFolder() + QStringLiteral("/job.prm");
    CFileLock mine;
    ASSERT_TRUE(mine.Open(path, CFileLock::Exclusive, true));
    // Another process probing, and another descriptor in this process, both see it held.
    EXPECT_EQ(RunHelper({QStringLiteral("probe"), path}), 1);
    EXPECT_TRUE(CFileLock::IsHeldElsewhere(path));
    CFileLock second;
    EXPECT_FALSE(second.Open(path, CFileLock::Shared));
    EXPECT_TRUE(second.HeldElsewhere());
    mine.Release();
    EXPECT_EQ(RunHelper({QStringLiteral("probe"), path}), 0);
    EXPECT_FALSE(CFileLock::IsHeldElsewhere(path));

    // The other way round: the helper holds it, we see it, and see it free once it has gone.
    HeldHelper holder({QStringLiteral("flock"), path, QStringLiteral("exclusive")});
    ASSERT_EQ(holder.firstLine, QStringLiteral("held"));
    EXPECT_TRUE(CFileLock::IsHeldElsewhere(path));
    EXPECT_FALSE(mine.Open(path, CFileLock::Exclusive));
    holder.Finish();
    EXPECT_FALSE(CFileLock::IsHeldElsewhere(path));
    EXPECT_TRUE(mine.Open(path, CFileLock::Exclusive));
}

TEST(FileLock, SharedLocksCoexistButKeepExclusiveOut) {
    const QString path = testenv::NewFolder() + QStringLiteral("/list.dat");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    HeldHelper reader2({QStringLiteral("flock"), path, QStringLiteral("shared")});
    ASSERT_EQ(reader2.firstLine, QStringLiteral("held"));
    CFileLock mine;
    EXPECT_TRUE(mine.Open(path, CFileLock::Shared));
    mine.Release();
    EXPECT_FALSE(mine.Open(path, CFileLock::Exclusive));
    EXPECT_TRUE(mine.HeldElsewhere());
    EXPECT_TRUE(CFileLock::IsHeldElsewhere(path));
    // A missing file is held by nobody and cannot be opened without creating it.
    EXPECT_FALSE(CFileLock::IsHeldElsewhere(path + QStringLiteral(".none")));
    EXPECT_FALSE(mine.Open(path + QStringLiteral(".none"), CFileLock::Exclusive));
    EXPECT_FALSE(mine.HeldElsewhere());
}

class CrashDump : public testing::TestWithParam<int> {};

TEST_P(CrashDump, FatalSignalWritesDumpAndEndsWithTheSignal) {
    const int sig = GetParam();
    const QString folder =
        testenv::NewFolder(QStringLiteral("dumps")) + QStringLiteral("/Quillmere/Velmora2.0");
    const QString marker = testenv::NewFolder() + QStringLiteral("/box.txt");
    QProcess proc;
    proc.start(kHelper, {QStringLiteral("crash"), folder, QString::number(sig), marker});
    ASSERT_TRUE(testenv::FinishProcess(proc));
    EXPECT_EQ(proc.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(proc.exitCode(), sig);

    QFile dump(folder + QStringLiteral("/test-CRASH.DMP"));
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
    const QByteArray text = dump.readAll();
    EXPECT_TRUE(text.contains("signal: " + QByteArray::number(sig) + " ")) << text.constData();
    EXPECT_TRUE(text.contains("backtrace:\n"));
    // backtrace_symbols_fd writes one line per frame, naming the helper's binary.
    EXPECT_GE(text.count('\n'), 6);
    EXPECT_TRUE(text.contains("platform_helper"));

    // The crash box started as a fresh process with the dump's path (the marker may exist a
    // moment before the box has written it).
    QString written;
    testenv::WaitUntil([&] {
        QFile box(marker);
        written = box.open(QIODevice::ReadOnly) ? QString::fromUtf8(box.readAll()) : QString();
        return written == dump.fileName();
    });
    EXPECT_EQ(written, dump.fileName());
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashDump, testing::Values(SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL));

// The line for standard error names the dump where the text says; the crash box, started while
// the crashed process's pipes are still open, has its standard streams on /dev/null, so it never
// holds the pipes of whoever started the crashed process.
TEST(CrashDumpReport, LineNamesTheDumpAndTheBoxHoldsNoPipe) {
    const QString folder = testenv::NewFolder(QStringLiteral("dumps"));
    const QString marker = testenv::NewFolder() + QStringLiteral("/box.txt");
    QProcess proc;
    proc.start(kHelper, {QStringLiteral("crash"), folder, QString::number(SIGABRT), marker,
                         QStringLiteral("helper: dump in %1, see there")});
    ASSERT_TRUE(testenv::FinishProcess(proc));
    EXPECT_EQ(proc.exitStatus(), QProcess::CrashExit);
    const QString dump = QDir(folder).absoluteFilePath(QStringLiteral("test-CRASH.DMP"));
    EXPECT_TRUE(QFileInfo(dump).size() > 0);
    const QString err = QString::fromUtf8(proc.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("helper: dump in %1, see there\n").arg(dump)))
        << err.toStdString();

    QString written;
    testenv::WaitUntil([&] {
        QFile box(marker);
        written = box.open(QIODevice::ReadOnly) ? QString::fromUtf8(box.readAll()) : QString();
        return written.endsWith(dump);
    });
    EXPECT_EQ(written, QStringLiteral("/dev/null /dev/null /dev/null\n") + dump);
}

TEST(CrashDumpName, FormatterIsCalledUpFrontAndOnRefresh) {
    const QString folder = testenv::NewFolder(QStringLiteral("dumps"));
    int calls = 0;
    ASSERT_TRUE(InstallCrashHandler(folder, [&](const QDateTime& t) {
        ++calls;
        return t.toString(QStringLiteral("yyyy-MM-dd--HH-mm")) + QStringLiteral("-CRASH.DMP");
    }));
    UninstallCrashHandler();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(CrashDumpPath().startsWith(folder + u'/'));
    EXPECT_TRUE(CrashDumpPath().endsWith(QStringLiteral("-CRASH.DMP")));
    RefreshCrashDumpName();
    EXPECT_EQ(calls, 2);
    // A name that would leave the folder is refused.
    EXPECT_FALSE(InstallCrashHandler(folder, [](const QDateTime&) { return QStringLiteral("../x"); }));
}

// The handler keeps two path buffers and rewrites the spare one for each new name: a shorter name
// written where a longer one stood must not keep the longer one's tail.
TEST(CrashDumpName, AShorterNameReplacesALongerOneWhole) {
    const QString folder = testenv::NewFolder(QStringLiteral("dumps"));
    const QString longName = QString(200, u'x') + QStringLiteral("-CRASH.DMP");
    const QString shortName = QStringLiteral("s.DMP");
    // The handler keeps the formatter after the test: it holds its name itself.
    const auto next = std::make_shared<QString>(longName);
    ASSERT_TRUE(InstallCrashHandler(folder, [next](const QDateTime&) { return *next; }));
    UninstallCrashHandler();
    const QString absolute = QDir(folder).absolutePath();
    EXPECT_EQ(CrashDumpPath(), absolute + u'/' + longName);
    *next = shortName;
    // Two refreshes: the second one writes the buffer the long name was in.
    for (int i = 0; i < 2; ++i) {
        RefreshCrashDumpName();
        EXPECT_EQ(CrashDumpPath(), absolute + u'/' + shortName) << i;
    }
}
