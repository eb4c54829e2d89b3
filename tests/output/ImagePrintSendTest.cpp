// An image document's LPR print and simple colour copy all the way out: the jobs the commands
// queue are sent by the real worker, and no temporary file of theirs is left afterwards.

#include "OutputWorkerTestSupport.h"
#include "base/DiskUtils.h"
#include "imagedoc/ImageSubmission.h"
#include "imagedoc/ImageSubmitHost.h"
#include "platform/MessageBox.h"
#include "platform/SettingsStore.h"
#include "platform/TextCodec.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"
#include "support/TestLpd.h"

#include <QDir>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

using namespace workertest;

// Submits a three-page document through CImageSubmission to a real COutputQueue and compares what
// the worker delivers with the source pages. The fixture registers its host and queue globally,
// and the host answers the submit dialog with a choice the test fills in before submitting. Each
// test then waits until the queue reports everything sent and checks the temporary folder against
// the listing taken in SetUp. The worker is local to the test body, so it ends before TearDown
// unregisters the queue.
class AnswerHost : public IImageSubmitHost {
public:
    ImageSubmitChoice answer;
    bool LprPrintEnabled() const override { return true; }
    QString CurrentOwnerName() const override { return QString(); }
    bool RunSubmitDialog(bool, bool, QWidget*, ImageSubmitChoice& choice) override {
        choice = answer;
        return true;
    }
};

// Names only; the listing before a test and the one after it use the same filter, so they can be
// compared directly.
QStringList FtpTempFiles() {
    return QDir(GetTempWorkPath()).entryList({QStringLiteral("ftptemp*")}, QDir::Files);
}

// Width, height and seed differ per page, so a swapped or repeated page shows up in the size as
// well as in the pixels.
std::vector<fixtures::Page> ThreePages() {
    return {fixtures::MakePage(fixtures::Kind::Bilevel, 30, 20, 4, 1),
            fixtures::MakePage(fixtures::Kind::Bilevel, 40, 24, 4, 2),
            fixtures::MakePage(fixtures::Kind::Bilevel, 50, 28, 4, 3)};
}

class ImagePrintSend : public ::testing::Test {
protected:
    void SetUp() override {
        work = testenv::NewFolder(QStringLiteral("doc")) + QStringLiteral("/work.tif");
        ASSERT_TRUE(fixtures::WriteTiff(work, pages));
        SetImageSubmitHost(&host);
        SetOutputQueue(&queue);
        // No box is expected on these paths: one that appears fails the test, and IDOK lets the
        // run go on instead of waiting for an answer.
        SetMessageBoxResponder([](const MessageBoxRequest& r) -> int {
            ADD_FAILURE() << "unexpected box " << r.stringId;
            return IDOK;
        });
        // Taken before anything is submitted, so files already there are not blamed on the test.
        before = FtpTempFiles();
    }
    // The registered host and queue are members of this fixture; the global pointers must be
    // cleared before it is destroyed.
    void TearDown() override {
        SetMessageBoxResponder({});
        SetOutputQueue(nullptr);
        SetImageSubmitHost(nullptr);
    }
    // Returns the number of jobs queued. The current page counts from 1: 2 stands for pages[1].
    int Submit(bool lpr, int current) {
        CImageSubmission::Request r;
        r.lprPrint = lpr;
        r.workFile = work;
        r.sourcePath = QStringLiteral("/scans/book.tif");
        r.pageCount = 3;
        r.currentPage = current;
        return CImageSubmission::Submit(r);
    }
    bool NoTempLeft() const { return FtpTempFiles() == before; }

    const std::vector<fixtures::Page> pages = ThreePages();
    QString work;
    QStringList before;
    AnswerHost host;
    COutputQueue queue;
};

TEST_F(ImagePrintSend, AllPagesToAHotFolderArriveAsThreeJobs) {
    const QString hot = testenv::NewFolder(QStringLiteral("hot"));
    CopyToFixed(host.answer.hotFolder.serverPath, sizeof host.answer.hotFolder.serverPath, hot);
    host.answer.copies = 1;
    // Overrides the current page: Submit is given page 2, yet 3 jobs are queued.
    host.answer.allPages = 1;
    CRunningWorker worker(queue);
    ASSERT_EQ(Submit(false, 2), 3);
    ASSERT_TRUE(WaitUntil([&] { return AllSent(queue); }));
    EXPECT_EQ(queue.m_outputResult.load(), 0);
    // A page file and its ticket per page, the pages in order.
    const QStringList tiffs = QDir(hot).entryList({QStringLiteral("*.tif")}, QDir::Files, QDir::Name);
    ASSERT_EQ(tiffs.size(), 3);
    for (int i = 0; i < 3; ++i) {
        fixtures::ReadPage sent;
        ASSERT_TRUE(fixtures::ReadTiffPage(hot + u'/' + tiffs[i], 0, sent));
        // The widths 30, 40 and 50 identify the pages, so this also checks that name order is page
        // order.
        EXPECT_EQ(sent.width, pages[size_t(i)].width);
    }
    EXPECT_TRUE(NoTempLeft()) << FtpTempFiles().join(u' ').toStdString();
}

TEST_F(ImagePrintSend, OnePageOfThreeToAnLprServer) {
    CTestLpd lpd;
    START_TEST_LPD_OR_SKIP(lpd);
    if (QStandardPaths::findExecutable(QStringLiteral("rlpr")).isEmpty())
        GTEST_SKIP() << "rlpr is not installed";
    // The test server has its own port, which must be in the machine settings before the job is
    // sent.
    CSettingsStore(CSettingsStore::Machine).PutInt(QString(), QStringLiteral("lprport"), lpd.Port());
    CopyToFixed(host.answer.lprServer.serverName, sizeof host.answer.lprServer.serverName, "127.0.0.1");
    CopyToFixed(host.answer.lprServer.queueName, sizeof host.answer.lprServer.queueName, "rawq");
    host.answer.copies = 1;
    CRunningWorker worker(queue);
    ASSERT_EQ(Submit(true, 2), 1);
    ASSERT_TRUE(WaitUntil([&] { return AllSent(queue); }));
    const std::vector<QByteArray> jobs = lpd.WaitForJobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    const QString path = testenv::NewFolder(QStringLiteral("arrived")) + QStringLiteral("/job.tif");
    ASSERT_TRUE(testenv::WriteFileBytes(path, jobs[0]));
    EXPECT_EQ(fixtures::TiffPageCount(path), 1);
    fixtures::ReadPage got;
    ASSERT_TRUE(fixtures::ReadTiffPage(path, 0, got));
    // Page 2 of the document is index 1 here, while the received file holds it as its only page,
    // index 0.
    EXPECT_EQ(got.pixels, pages[1].pixels);
    EXPECT_TRUE(NoTempLeft()) << FtpTempFiles().join(u' ').toStdString();
}

} // namespace
