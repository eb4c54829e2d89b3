// The output worker on the real queue: takeover, job names, page extraction, LPR copies to an
// LPD server, hot-folder jobs, results, the counted hold and the order of jobs from two producers.
#include "output/OutputQueueWorker.h"

#include "OutputWorkerTestSupport.h"
#include "base/DiskUtils.h"
#include "outputcore/LprPrint.h"
#include "outputcore/OutputHold.h"
#include "outputcore/OutputQueue.h"
#include "platform/SettingsStore.h"
#include "platform/TextCodec.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"
#include "support/TestLpd.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

using namespace workertest;

QStringList Files(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

ftpQueryList NewJob(const QString& file, const QString& namePath) {
    ftpQueryList job;
    job.Init();
    job.page = 1;
    job.allPages = 0;
    EXPECT_TRUE(job.SetFileToSend(file));
    job.SetNamePath(namePath);
    return job;
}

ftpQueryList LprJob(const QString& file, const QString& namePath, const char* queue = "rawq") {
    ftpQueryList job = NewJob(file, namePath);
    CopyToFixed(job.lprServer.serverName, QStringLiteral("127.0.0.1"));
    CopyToFixed(job.lprServer.queueName, QString::fromLatin1(queue));
    return job;
}

ftpQueryList HotFolderJob(const QString& file, const QString& namePath, const QString& hotFolder) {
    ftpQueryList job = NewJob(file, namePath);
    CopyToFixed(job.hotFolder.serverPath, hotFolder);
    return job;
}

std::vector<fixtures::Page> ThreePages() {
    return {fixtures::MakePage(fixtures::Kind::Bilevel, 30, 20, 4, 1),
            fixtures::MakePage(fixtures::Kind::Bilevel, 40, 24, 4, 2),
            fixtures::MakePage(fixtures::Kind::Bilevel, 50, 28, 4, 3)};
}

// A queue, a work folder for the jobs' files and, for LPR jobs, a test LPD with rlpr behind a
// stand-in.
class CWorkerEnv {
public:
    CWorkerEnv() : work(testenv::NewFolder(QStringLiteral("work"))) {}
    ~CWorkerEnv() {
        if (!oldPath.isNull())
            qputenv("PATH", oldPath);
    }
    // Puts rlpr behind a stand-in first on PATH that notes the file it is given (its last
    // argument, a link named after the job, resolved) in a log, one line per run, and waits while the "slow"
    // flag file exists. False when rlpr is not installed.
    bool InstallRlprStandIn() {
        const QString rlpr = QStandardPaths::findExecutable(QStringLiteral("rlpr"));
        if (rlpr.isEmpty())
            return false;
        CSettingsStore(CSettingsStore::Machine).PutInt(QString(), QStringLiteral("lprport"), lpd.Port());
        const QString bin = testenv::NewFolder(QStringLiteral("bin"));
        log = bin + QStringLiteral("/calls.log");
        slowFlag = bin + QStringLiteral("/slow");
        EXPECT_TRUE(
            testenv::WriteFileBytes(bin + QStringLiteral("/rlpr"),
                                    QStringLiteral("#!/bin/sh\n"
                                                   "for a; do last=\"$a\"; done\n"
                                                   "printf '%s\\n' \"$(readlink -f -- \"$last\")\" >> '%1'\n"
                                                   "while [ -f '%2' ]; do sleep 0.05; done\n"
                                                   "exec '%3' \"$@\"\n")
                                        .arg(log, slowFlag, rlpr)
                                        .toUtf8()));
        QFile::setPermissions(bin + QStringLiteral("/rlpr"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        oldPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin) + ':' + oldPath);
        return true;
    }
    // The files rlpr was given, in order.
    QStringList Calls() const {
        return QString::fromUtf8(testenv::ReadFileBytes(log)).split(u'\n', Qt::SkipEmptyParts);
    }
    // One page of what the server received.
    static fixtures::ReadPage Arrived(const QString& path, int page) {
        fixtures::ReadPage out;
        EXPECT_TRUE(fixtures::ReadTiffPage(path, page, out));
        EXPECT_EQ(out.compression, 32773);
        return out;
    }

    const QString work;
    CTestLpd lpd;
    QString log, slowFlag;
    QByteArray oldPath;
    COutputQueue queue;
};

// The test LPD and the rlpr stand-in, or the test is skipped.
#define START_LPD_OR_SKIP(env)                                                                               \
    do {                                                                                                     \
        START_TEST_LPD_OR_SKIP((env).lpd);                                                                   \
        if (!(env).InstallRlprStandIn())                                                                     \
            GTEST_SKIP() << "rlpr is not installed";                                                         \
    } while (0)

} // namespace

TEST(OutputQueue, PagesNamesAndCopiesOfLprJobs) {
    CWorkerEnv env;
    START_LPD_OR_SKIP(env);
    COutputQueue& queue = env.queue;
    const QString& work = env.work;
    const std::vector<fixtures::Page> pages = ThreePages();
    CRunningWorker worker(queue);
    // A queue that has been empty for a cycle shows one blank as its job name.
    EXPECT_TRUE(WaitUntil([&] { return queue.OutputJobName() == QStringLiteral(" "); }));

    struct Case {
        const char* what;
        const char* name; // of the job's name path
        int pageCount;
        int page;
        int allPages;
        int copies;
        const char* jobName;
        const char* sentFile; // in the private temporary folder; null: the queued file itself
        int serverPages;      // pages of each job the server receives
        int firstPage;        // of the source, the first the server receives
    } cases[] = {
        {"a single page keeps its name", "scan.tif", 1, 1, 0, 1, "scan.tif", nullptr, 1, 0},
        {"page 2 of three", "book.tif", 3, 2, 0, 1, "book.tif-page2", "book.tif-page2.tif", 1, 1},
        {"all pages of three", "book.tif", 3, 1, 1, 1, "book.tif-all pages", nullptr, 3, 0},
        {"three copies", "scan.tif", 1, 1, 0, 3, "scan.tif", nullptr, 1, 0},
    };
    size_t received = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = work + QStringLiteral("/btemp-queued.tmp");
        ASSERT_TRUE(fixtures::WriteTiff(
            file, std::vector<fixtures::Page>(pages.begin(), pages.begin() + c.pageCount)));
        ftpQueryList job = LprJob(file, QStringLiteral("/scans/") + QLatin1String(c.name));
        job.page = c.page;
        job.allPages = c.allPages;
        job.copies = c.copies;
        const qsizetype callsBefore = env.Calls().size();

        const auto hold = SendAndHold(queue, job);
        EXPECT_EQ(queue.m_outputResult.load(), OutputSent);
        EXPECT_EQ(queue.OutputJobName(), QString::fromUtf8(c.jobName));
        EXPECT_EQ(queue.QueuedCopies(), 0);

        const QStringList calls = env.Calls().mid(callsBefore);
        ASSERT_EQ(calls.size(), c.copies);
        for (const QString& sent : calls) {
            if (c.sentFile) {
                EXPECT_EQ(sent, GetUserTempFolder() + QLatin1String(c.sentFile));
            } else {
                EXPECT_EQ(QFileInfo(sent).path(), work);
            }
            EXPECT_FALSE(QFileInfo::exists(sent));
        }
        EXPECT_EQ(Files(work), QStringList());

        received += static_cast<size_t>(c.copies);
        const std::vector<QByteArray> jobs = env.lpd.WaitForJobs(static_cast<int>(received));
        ASSERT_EQ(jobs.size(), received);
        for (size_t j = received - c.copies; j < received; ++j) {
            const QString path = testenv::NewFolder(QStringLiteral("arrived")) + QStringLiteral("/job.tif");
            ASSERT_TRUE(testenv::WriteFileBytes(path, jobs[j]));
            EXPECT_EQ(fixtures::TiffPageCount(path), c.serverPages);
            for (int p = 0; p < c.serverPages; ++p)
                EXPECT_EQ(CWorkerEnv::Arrived(path, p).pixels,
                          pages[static_cast<size_t>(c.firstPage + p)].pixels);
        }
    }
}

TEST(OutputQueue, JobsAppendedWhileTheWorkerIsBusyGoOutInAppendOrder) {
    CWorkerEnv env;
    START_LPD_OR_SKIP(env);
    COutputQueue& queue = env.queue;
    const QString& work = env.work;
    CRunningWorker worker(queue);
    std::vector<QString> appended;
    queue.SetAppendObserverForTest([&](const ftpQueryList& job) { appended.push_back(job.FileToSend()); });
    auto page = [&](const char* name, int seed) {
        const QString file = work + u'/' + QLatin1String(name);
        EXPECT_TRUE(
            fixtures::WriteTiff(file, {fixtures::MakePage(fixtures::Kind::Grey, 20, 10, 32773, seed)}));
        return LprJob(file, file);
    };
    const ftpQueryList first = page("first.tif", 1), a = page("a.tif", 2), b = page("b.tif", 3);

    ASSERT_TRUE(testenv::WriteFileBytes(env.slowFlag, ""));
    queue.QueueOutputJob(first);
    ASSERT_TRUE(WaitUntil([&] { return queue.m_outputBusy.load() == 1; }));
    std::thread producerA([&] { queue.QueueOutputJob(a); });
    std::thread producerB([&] { queue.QueueOutputJob(b); });
    producerA.join();
    producerB.join();
    EXPECT_EQ(queue.m_outputBusy.load(), 1); // still sending the first job
    QFile::remove(env.slowFlag);
    ASSERT_TRUE(WaitUntil([&] { return AllSent(queue); }));
    queue.SetAppendObserverForTest(nullptr);

    ASSERT_EQ(appended.size(), 3u);
    EXPECT_EQ(env.Calls(), QStringList(appended.begin(), appended.end()));
    EXPECT_EQ(env.lpd.WaitForJobs(3).size(), 3u);
}

TEST(OutputQueue, FailedJobsGiveTransferErrors) {
    CWorkerEnv env;
    START_LPD_OR_SKIP(env);
    COutputQueue& queue = env.queue;
    const QString& work = env.work;
    CRunningWorker worker(queue);
    const QString file = work + QStringLiteral("/book.tif");
    struct Case {
        const char* what;
        int page;
        const char* queueName;
    } cases[] = {
        // The page does not exist: nothing is handed to the server.
        {"page 5 of three", 5, "rawq"},
        {"an unknown queue", 1, "nosuchqueue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(fixtures::WriteTiff(file, ThreePages()));
        ftpQueryList job = LprJob(file, file, c.queueName);
        job.page = c.page;
        const qsizetype callsBefore = env.Calls().size();
        const auto hold = SendAndHold(queue, job);
        EXPECT_EQ(queue.m_outputResult.load(), OutputLprFailed);
        EXPECT_EQ(env.Calls().size() - callsBefore, c.page == 5 ? 0 : 1);
        EXPECT_EQ(Files(work), QStringList());
        EXPECT_FALSE(
            QFileInfo::exists(GetUserTempFolder() + QStringLiteral("book.tif-page%1.tif").arg(c.page)));
    }
    EXPECT_TRUE(env.lpd.Jobs().empty());
}

TEST(OutputQueue, HotFolderJobsResultsAndExtraction) {
    COutputQueue queue;
    CRunningWorker worker(queue);
    const QString work = testenv::NewFolder(QStringLiteral("work"));
    const QString hot = testenv::NewFolder(QStringLiteral("hot"));
    const QString plainFile = testenv::NewFolder(QStringLiteral("plain")) + QStringLiteral("/not-a-folder");
    ASSERT_TRUE(testenv::WriteFileBytes(plainFile, "x"));
    const std::vector<fixtures::Page> pages = ThreePages();

    struct Case {
        const char* what;
        const char* folder; // "hot" or "plain"
        int page;
        int copies;
        int result;
        int pairs; // page file and ticket pairs in the hot folder afterwards
    } cases[] = {
        {"page 2 of three, three copies", "hot", 2, 3, OutputSent, 1},
        // A failing job does not stop the next one, whose result replaces it.
        {"a hot folder that is a plain file", "plain", 1, 1, OutputHotFolderCopyFailed, 0},
        {"the next job", "hot", 3, 1, OutputSent, 1},
        {"page 5 of three", "hot", 5, 1, OutputHotFolderCopyFailed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(hot).removeRecursively();
        QDir().mkpath(hot);
        const QString file = work + QStringLiteral("/btemp-queued.tmp");
        ASSERT_TRUE(fixtures::WriteTiff(file, pages));
        ftpQueryList job = HotFolderJob(file, QStringLiteral("/scans/book.tif"),
                                        QLatin1String(c.folder) == QLatin1String("hot") ? hot : plainFile);
        job.page = c.page;
        job.copies = c.copies;
        const auto hold = SendAndHold(queue, job);
        EXPECT_EQ(queue.m_outputResult.load(), c.result);
        EXPECT_EQ(queue.OutputJobName(), QStringLiteral("book.tif-page%1").arg(c.page));
        const QStringList files = Files(hot);
        ASSERT_EQ(files.size(), 2 * c.pairs) << files.join(u' ').toStdString();
        if (c.pairs) {
            fixtures::ReadPage sent;
            ASSERT_TRUE(fixtures::ReadTiffPage(hot + u'/' + files[0], 0, sent));
            EXPECT_EQ(sent.pixels, pages[static_cast<size_t>(c.page - 1)].pixels);
            EXPECT_TRUE(testenv::ReadFileBytes(hot + u'/' + files[1])
                            .contains(QStringLiteral("<copies>%1</copies>").arg(c.copies).toUtf8()));
        }
        EXPECT_EQ(Files(work), QStringList());
        EXPECT_FALSE(
            QFileInfo::exists(GetUserTempFolder() + QStringLiteral("book.tif-page%1.tif").arg(c.page)));
    }
}

TEST(OutputQueue, TheLastOfNestedHoldsReleasesTheQueue) {
    COutputQueue queue;
    CRunningWorker worker(queue);
    const QString hot = testenv::NewFolder(QStringLiteral("hot"));
    const QString work = testenv::NewFolder(QStringLiteral("work"));
    auto job = [&](const char* name) {
        const QString file = work + u'/' + QLatin1String(name);
        EXPECT_TRUE(fixtures::WriteTiff(file, {fixtures::MakePage(fixtures::Kind::Grey, 20, 10, 32773, 1)}));
        return HotFolderJob(file, file, hot);
    };
    // Longer than a cycle and several hold tests: the worker would have taken the job over.
    auto stillWaiting = [&] {
        QThread::msleep(1200);
        return !TakenOver(queue) && Files(hot).isEmpty();
    };

    // Two producers on two threads hold at once; the first to finish does not free the queue.
    auto outer = std::make_unique<COutputHold>(&queue);
    std::thread other([&] {
        COutputHold inner(&queue);
        queue.QueueOutputJob(job("held.tif"));
        EXPECT_EQ(queue.OutputHoldCount(), 2);
    });
    other.join();
    EXPECT_EQ(queue.OutputHoldCount(), 1);
    EXPECT_TRUE(stillWaiting());
    outer.reset();
    EXPECT_TRUE(WaitUntil([&] { return AllSent(queue); }));
    EXPECT_EQ(Files(hot).size(), 2);

    // A producer that fails after its append still releases its hold.
    try {
        COutputHold hold(&queue);
        queue.QueueOutputJob(job("failed-producer.tif"));
        throw std::runtime_error("producer failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(queue.OutputHoldCount(), 0);
    EXPECT_TRUE(WaitUntil([&] { return AllSent(queue); }));
    EXPECT_EQ(Files(hot).size(), 4);
}

TEST(OutputQueue, AnIdleWorkerRestsUntilAJobComesAndStillEnds) {
    const QString hot = testenv::NewFolder(QStringLiteral("hot"));
    const QString work = testenv::NewFolder(QStringLiteral("work"));
    COutputQueue queue;
    {
        CRunningWorker worker(queue);
        // Every round: the worker shows the idle status and rests, a job wakes it, it is sent,
        // and the worker rests again.
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(WaitUntil([&] { return queue.OutputWorkerResting(); }));
            EXPECT_EQ(queue.OutputJobName(), QStringLiteral(" "));
            const QString file = work + QStringLiteral("/page%1.tif").arg(round);
            ASSERT_TRUE(
                fixtures::WriteTiff(file, {fixtures::MakePage(fixtures::Kind::Grey, 20, 10, 32773, 1)}));
            queue.QueueOutputJob(HotFolderJob(file, file, hot));
            EXPECT_TRUE(WaitUntil([&] { return AllSent(queue); }));
            EXPECT_EQ(Files(hot).size(), 2 * round);
        }
        ASSERT_TRUE(WaitUntil([&] { return queue.OutputWorkerResting(); }));
    } // a resting worker is told to end and joined here
    EXPECT_FALSE(queue.OutputWorkerResting());
    EXPECT_EQ(queue.m_outputThreadEnded.load(), 1);
}
