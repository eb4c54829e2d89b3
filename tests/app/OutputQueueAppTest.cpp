// The output worker inside the application: the status panes after its jobs, and program exit
// with a job waiting.
#include "AppCoreTestSupport.h"
#include "app/MainFrame.h"
#include "app/Velmora4App.h"
#include "base/DiskUtils.h"
#include "output/OutputWorkerTestSupport.h"
#include "outputcore/OutputHold.h"
#include "platform/SettingsStore.h"
#include "platform/StringTable.h"
#include "platform/TextCodec.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using namespace workertest;

// Runs output jobs through a whole application object and compares what the worker did with what
// the user would see. The helper fills a job record for one file, and both tests hand such jobs to
// the application's queue. The first lets a running worker deal with one job after another and
// reads the outcome from the status panes and the failure list; the second ends the program while
// its job still waits. The LPR server and queue are filled in for every job, so the hot folder
// text decides the destination: an empty one means LPR.
ftpQueryList Job(const QString& file, const QString& hotFolder) {
    ftpQueryList job;
    job.Init();
    job.page = 1;
    job.allPages = 0;
    EXPECT_TRUE(job.SetFileToSend(file));
    job.SetNamePath(QStringLiteral("/scans/plan.tif"));
    CopyToFixed(job.hotFolder.serverPath, hotFolder);
    CopyToFixed(job.lprServer.serverName, QStringLiteral("127.0.0.1"));
    CopyToFixed(job.lprServer.queueName, QStringLiteral("rawq"));
    return job;
}

} // namespace

TEST(OutputQueue, StatusPanesShowTheLastJobsResult) {
    CVelmora4App app;
    auto* frame = new CMainFrame(&app);
    ASSERT_TRUE(frame->OnCreate());
    const QString work = testenv::NewFolder(QStringLiteral("work"));
    const QString hot = testenv::NewFolder(QStringLiteral("hot"));
    const QString plainFile = work + QStringLiteral("/../not-a-folder");
    // Creates an empty plain file beside the work folder. A job that takes this path for its hot
    // folder cannot write anything below it.
    QFile(plainFile).open(QIODevice::WriteOnly);
    // A profile of the store whose file is no profile: its conversion fails.
    const QString badProfile = work + QStringLiteral("/../bad.icc");
    QFile bad(badProfile);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a profile");
    bad.close();
    // The record joins the path of the broken file to the name "bad". The job carries that name in
    // iccfilename, not the path, so the two spellings must stay equal.
    app.m_iccProfiles.ReplaceUserProfiles({iccProfileRec{badProfile, QStringLiteral("bad"), 0, {}, {}}});

    struct Case {
        const char* what;
        int pages;          // of the job's file
        int page;           // asked for
        const char* folder; // "" LPR, "hot", "plain"
        const char* profile;
        int stringId; // 0: the job name
    } cases[] = {
        {"sent", 1, 1, "hot", "", 0},
        {"an LPR page that cannot be extracted", 2, 4, "", "", 205},
        {"a hot folder that cannot be written", 1, 1, "plain", "", 219},
        {"a failed colour conversion", 1, 1, "hot", "bad", 220},
    };
    // One worker serves all cases, so each case has to leave the failure list empty for the next.
    // Being declared after the application, it is also destroyed before it.
    CRunningWorker worker(app);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = work + QStringLiteral("/btemp1.tmp");
        const fixtures::Page rgb = fixtures::MakePage(fixtures::Kind::Rgb, 20, 10, 32773, 1);
        ASSERT_TRUE(
            fixtures::WriteTiff(file, std::vector<fixtures::Page>(static_cast<size_t>(c.pages), rgb)));
        const QString folder = QLatin1String(c.folder) == QLatin1String("hot")     ? hot
                               : QLatin1String(c.folder) == QLatin1String("plain") ? plainFile
                                                                                   : QString();
        ftpQueryList job = Job(file, folder);
        CopyToFixed(job.hotFolder.iccfilename, QLatin1String(c.profile));
        // The returned object is kept until the end of the case, so the panes and the failure list
        // are read while it still exists.
        const auto hold = SendAndHold(app, job);
        // The timer's handler is called directly, so the panes can be read without waiting for a
        // tick.
        frame->OnStatusTimer();
        EXPECT_EQ(frame->PaneText(4), QStringLiteral("LPR残り : 0"));
        if (!c.stringId) {
            // The pane shows the last part of the job's name path, /scans/plan.tif, and not the
            // temporary file btemp1.tmp that was sent.
            EXPECT_EQ(frame->PaneText(5), QStringLiteral("plan.tif"));
            continue;
        }
        // A failure names its error, the job and the destination until the user resolves it.
        const QString pane = frame->PaneText(5);
        EXPECT_TRUE(pane.startsWith(LoadResString(c.stringId))) << pane.toStdString();
        EXPECT_TRUE(pane.contains(QStringLiteral("plan.tif"))) << pane.toStdString();
        const std::vector<OutputFailure> failures = app.OutputFailures();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_TRUE(pane.contains(failures[0].destination)) << pane.toStdString();
        // Takes the failure off the list by its id. One left behind would make the next failing
        // case count two where exactly one is required.
        EXPECT_TRUE(app.ResolveOutputFailure(failures[0].id, false));
    }
    // The frame was given the application's address, so it is deleted while that object still
    // exists.
    delete frame;
}

TEST(OutputQueue, ExitWithAJobWaitingStopsTheWorkerAndLeavesTheFile) {
    // Without a settings file the start does not depend on what an earlier test stored.
    QFile::remove(CSettingsStore().FileName());
    appcoretest::SetInstallPath(appcoretest::MakeFakeInstall(0));
    AppStartOptions headless;
    headless.headless = true;
    headless.startupLockWaitMs = 5000;
    CVelmora4App app;
    ASSERT_EQ(app.InitInstance(headless), AppStartEnd::Running);
    ASSERT_TRUE(app.OutputWorkerRunning());

    const QString file = GetTempWorkPath() + QStringLiteral("btemp-waiting.tmp");
    ASSERT_TRUE(fixtures::WriteTiff(file, {fixtures::MakePage(fixtures::Kind::Grey, 20, 10, 32773, 1)}));
    const QString hot = testenv::NewFolder(QStringLiteral("hot"));
    {
        // A producer still holds the queue when the program ends: the worker waits in its hold
        // test, which honours the stop as well.
        COutputHold hold(&app);
        app.QueueOutputJob(Job(file, hot));
        QElapsedTimer t;
        t.start();
        // The hold lives until the closing brace below, after this call has returned, so the exit
        // must not depend on its release.
        app.ExitInstance();
        EXPECT_LT(t.elapsed(), testenv::kWaitDeadlineMs) << "the exit waited for the hold";
        EXPECT_FALSE(app.OutputWorkerRunning());
        EXPECT_EQ(app.m_outputThreadEnded.load(), 1);
    }
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(QDir(hot).entryList(QDir::Files), QStringList());
    // The job was never begun: its source file is still there, the hot folder is empty, and its
    // one copy still counts as queued.
    EXPECT_EQ(app.QueuedCopies(), 1);
}
