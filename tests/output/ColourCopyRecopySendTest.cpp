// The colour copy window's re-copy all the way out: the jobs it queues are sent into the hot
// folder by the real output worker.
#include "ColourCopyFixture.h"
#include "OutputWorkerTestSupport.h"
#include "base/DiskUtils.h"

#include <QProcess>

namespace {

using namespace colourcopytest;
using namespace workertest;

class ColourCopyOutput : public ColourCopyFixture {};

TEST_F(ColourCopyOutput, RecopiedPagesReachTheHotFolderThroughTheWorker) {
    const std::vector<fixtures::Page> pages = {fixtures::MakePage(fixtures::Kind::Bilevel, 30, 20, 4, 1),
                                               fixtures::MakePage(fixtures::Kind::Bilevel, 40, 24, 4, 2),
                                               fixtures::MakePage(fixtures::Kind::Bilevel, 50, 28, 4, 3)};
    const QString kept = testenv::NewFolder(QStringLiteral("kept")) + QStringLiteral("/set.tif");
    ASSERT_TRUE(fixtures::WriteTiff(kept, pages));
    cms->SetCopyFilePath(kept);
    P().m_colorMode = 0;
    cms->UpdateColorModeControls();
    SetSwitches(false, false);
    SetCopies(2);
    const QStringList before = QDir(GetTempWorkPath()).entryList({QStringLiteral("ftptemp*")}, QDir::Files);

    CRunningWorker worker(queue);
    cms->OnRecopy();
    ASSERT_TRUE(WaitUntil([&] { return AllSent(queue) && QDir(hot).entryList(QDir::Files).size() == 6; }));
    EXPECT_EQ(queue.m_outputResult.load(), 0);

    // One job per page, in page order, each with its ticket for two copies.
    const QStringList tiffs = Arrived(hot, ".tif");
    const QStringList tickets = Arrived(hot, ".xml");
    ASSERT_EQ(tiffs.size(), 3);
    ASSERT_EQ(tickets.size(), 3);
    for (int i = 0; i < 3; ++i) {
        fixtures::ReadPage sent;
        ASSERT_TRUE(fixtures::ReadTiffPage(hot + u'/' + tiffs[i], 0, sent));
        EXPECT_EQ(sent.pixels, pages[size_t(i)].pixels) << "page " << i;
        QProcess lint;
        lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), hot + u'/' + tickets[i]});
        ASSERT_TRUE(testenv::FinishProcess(lint));
        EXPECT_EQ(lint.exitCode(), 0);
        EXPECT_TRUE(testenv::ReadFileBytes(hot + u'/' + tickets[i]).contains("<copies>2</copies>"));
    }
    // The worker removed every file it sent; the kept set stays.
    EXPECT_EQ(QDir(GetTempWorkPath()).entryList({QStringLiteral("ftptemp*")}, QDir::Files), before);
    EXPECT_TRUE(QFileInfo::exists(kept));
}

} // namespace
