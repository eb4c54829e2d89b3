// The program itself: started twice, the first runs with its main window and the second hands
// its command line over and ends.
#include "AppCoreTestSupport.h"
#include "platform/NamedLock.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(AppCoreProgram, SecondStartOfTheProgramHandsOverAndEnds) {
    const QString program = testenv::InstallDir() + QStringLiteral("/velmora");
    ASSERT_TRUE(QFileInfo(program).isExecutable());
    appcoretest::SetInstallPath(appcoretest::MakeFakeInstall(0));
    const QString file = testenv::NewFolder() + QStringLiteral("/a b.tif");
    QFile(file).open(QIODevice::WriteOnly);

    QProcess first;
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted(testenv::kWaitDeadlineMs));
    // The first start holds the instance lock once it passed its handover step. The lock file is
    // only read here: taking it, even briefly, could make the first start believe another
    // instance runs.
    const QString lockFile = CNamedLock(QStringLiteral("CVelmora3AppDDE")).FileName();
    QElapsedTimer t;
    t.start();
    bool running = false;
    while (t.elapsed() < testenv::kWaitDeadlineMs && first.state() == QProcess::Running) {
        qint64 pid = 0;
        QString host, app;
        if (QLockFile(lockFile).getLockInfo(&pid, &host, &app) && pid == first.processId()) {
            running = true;
            break;
        }
        QTest::qWait(50);
    }
    ASSERT_TRUE(running);
    QTest::qWait(300);
    EXPECT_EQ(first.state(), QProcess::Running);

    QProcess second;
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(program, {file});
    ASSERT_TRUE(testenv::FinishProcess(second));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate();
    testenv::FinishProcess(first);
}

} // namespace
