// The crash dump: a fatal signal writes the dump named after the local minute in the common data
// folder and starts the crash box with its path; the box itself.
#include "AppCoreTestSupport.h"
#include "app/CrashDump.h"
#include "app/CrashDumpNameKeeper.h"
#include "base/AppPaths.h"
#include "platform/CrashHandler.h"
#include "support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>

namespace {

TEST(AppCoreCrash, DumpNameIsTheLocalMinute) {
    const QDateTime t(QDate(2026, 3, 4), QTime(5, 6, 59));
    EXPECT_EQ(CrashDumpFileName(t), QStringLiteral("2026-03-04--05-06-CRASH.DMP"));
    EXPECT_EQ(CrashDumpFileName(QDateTime(QDate(2026, 12, 31), QTime(23, 59))),
              QStringLiteral("2026-12-31--23-59-CRASH.DMP"));
}

TEST(AppCoreCrash, DumpNameIsRenewedRightAfterEachMinuteBoundary) {
    struct Case {
        QTime at;
        int ms;
    };
    for (const Case& c : {Case{QTime(12, 0, 0, 0), 60000}, Case{QTime(12, 0, 59, 990), 10},
                          Case{QTime(23, 59, 30, 500), 29500}})
        EXPECT_EQ(CCrashDumpNameKeeper::MsUntilNextMinute(QDateTime(QDate(2026, 1, 1), c.at)), c.ms);

    // A clock 150 ms before a minute boundary: the name is renewed at once and again just after
    // the boundary, not seconds later.
    const QDateTime start = QDateTime::currentDateTime();
    const QDateTime fake(QDate(2026, 1, 1), QTime(9, 59, 59, 850));
    std::atomic<int> renewals{0};
    {
        CCrashDumpNameKeeper keeper(
            [&] { return fake.addMSecs(start.msecsTo(QDateTime::currentDateTime())); }, [&] { ++renewals; });
        EXPECT_EQ(renewals.load(), 1);
        // Waited for up to half a minute: far beyond a late timer on a busy machine, and still
        // short of the next minute's renewal that a keeper missing the boundary would make.
        const QDeadlineTimer halfAMinute(30000);
        while (renewals.load() < 2 && !halfAMinute.hasExpired())
            QTest::qWait(10);
        EXPECT_EQ(renewals.load(), 2);
    }
    // Stopped: no renewal after the keeper is gone.
    const int after = renewals.load();
    QTest::qWait(50);
    EXPECT_EQ(renewals.load(), after);
}

TEST(AppCoreCrash, BoxNamesTheDumpWithItsOwnCaption) {
    testenv::ExpectBoxes({IDOK});
    ShowCrashBox(QStringLiteral("/data/2026-01-02--03-04-CRASH.DMP"));
    ASSERT_EQ(testenv::Boxes().size(), 1u);
    const MessageBoxRequest& box = testenv::Boxes()[0].request;
    EXPECT_EQ(box.caption, QStringLiteral("Velmora 2.2"));
    EXPECT_EQ(box.flags & MB_ICONMASK, unsigned(MB_ICONERROR));
    EXPECT_EQ(box.text,
              QStringLiteral("アプリケーションエラーが発生しました。\n下記の場所にアプリケーションエラーに"
                             "関する情報を保存しました。\n/data/2026-01-02--03-04-CRASH.DMP"));
}

// Child process: installs the program's handler with a recording crash box, then faults.
TEST(AppCoreChild, Crash) {
    if (!qEnvironmentVariableIsSet(appcoretest::kChildVar) || !qEnvironmentVariableIsSet("APPCORE_CRASH_DIR"))
        GTEST_SKIP() << "runs only as a child of AppCoreCrash.FatalSignalWritesTheDumpAndStartsTheBox";
    const QString dir = qEnvironmentVariable("APPCORE_CRASH_DIR");
    qputenv("XDG_DATA_HOME", (dir + QStringLiteral("/data")).toLocal8Bit());
    ASSERT_TRUE(InstallAppCrashHandler(QStringLiteral("/bin/sh")));
    // The box stands in as a shell that records the path it was given.
    SetCrashBoxCommand(QStringLiteral("/bin/sh"),
                       {QStringLiteral("-c"), QStringLiteral("printf %s \"$1\" > \"$0\""), dir + "/box.txt"});
    QFile expected(dir + QStringLiteral("/expected.txt"));
    ASSERT_TRUE(expected.open(QIODevice::WriteOnly));
    expected.write(CrashDumpPath().toUtf8());
    expected.close();
    std::raise(SIGSEGV);
}

TEST(AppCoreCrash, FatalSignalWritesTheDumpAndStartsTheBox) {
    const QString dir = testenv::NewFolder(QStringLiteral("crash"));
    QProcessEnvironment env;
    env.insert(QStringLiteral("APPCORE_CRASH_DIR"), dir);
    const int code = appcoretest::RunSelf(QStringLiteral("AppCoreChild.Crash"), env);
    EXPECT_EQ(code, -1); // the process ended by the signal

    QFile expected(dir + QStringLiteral("/expected.txt"));
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    const QString dump = QString::fromUtf8(expected.readAll());
    EXPECT_TRUE(dump.startsWith(dir + QStringLiteral("/data/Quillmere/Velmora2.0/"))) << dump.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/\\d{4}-\\d\\d-\\d\\d--\\d\\d-\\d\\d-CRASH\\.DMP$"))
                    .match(dump)
                    .hasMatch())
        << dump.toStdString();
    EXPECT_TRUE(QFile::exists(dump));
    EXPECT_GT(QFileInfo(dump).size(), 0);

    // The box process is started after the dump; on a loaded machine that can take a while. The
    // shell creates the file before it writes the path into it, so wait for its content.
    QFile box(dir + QStringLiteral("/box.txt"));
    EXPECT_TRUE(testenv::WaitUntil([&] { return QFileInfo(box.fileName()).size() > 0; }));
    ASSERT_TRUE(box.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(box.readAll()), dump);
}

} // namespace
