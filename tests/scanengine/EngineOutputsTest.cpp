// The outputs of a saved page on the scan thread: jobs queued for the output worker (common
// destination or distribution by size), the colour copy's hot-folder send or staging file, and
// copies in the print-sheet folder with what a full disk or a scanner failure leaves of them.

#include "PageFixture.h"

#include "base/AppPaths.h"
#include "base/DiskUtils.h"
#include "base/FileUtils.h"
#include "formats/ImageFileOps.h"
#include "outputcore/OutputQueue.h"
#include "scanengine/CScanPageSession.h"
#include "scanengine/ScanEngineHost.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using namespace pagetest;

namespace {

class EngineOutputs : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        SetOutputQueue(&queue);
        queue.SetAppendObserverForTest([this](const ftpQueryList& job) {
            holdsAtAppend.push_back(queue.OutputHoldCount());
            copiedBytes.push_back(testenv::ReadFileBytes(job.FileToSend()));
        });
    }
    void TearDown() override {
        queue.SetAppendObserverForTest({});
        SetOutputQueue(nullptr);
        for (const ftpQueryList& job : queue.m_outputQueue)
            QFile::remove(job.FileToSend());
        PageTest::TearDown();
    }
    void PrintEachPage(int bySize, int commonCopies, int destination) {
        owner.param.m_lprPrint = 1;
        owner.param.m_lprSettings[0] = bySize;
        owner.param.m_lprSettings[1] = commonCopies;
        owner.param.m_lprSettings[2] = destination;
    }
    void ColourCopy(bool collate, bool reverse) {
        owner.kind = ScanOwnerKind::ColourCopyView;
        owner.param.m_saveScans = 1;
        owner.param.m_collate = collate;
        owner.param.m_reverseOrder = reverse;
        owner.ownerCombo = "Tanaka";
        owner.copiesEdit = 3;
        std::strcpy(owner.hotFolder.serverPath, "/srv/hot/colour");
        QFile::remove(GetHotFolderTempMultipagePath());
    }
    void PrintSheets() {
        owner.param.m_pjSheetPrint = 1;
        DefaultScanEngineHost().m_settings.enablePjSheetPrint = 1;
        owner.pjSheetFolder = testenv::NewFolder("pjsheet");
    }
    QStringList SheetFolderFiles() const {
        return QDir(owner.pjSheetFolder).entryList(QDir::Files, QDir::Name);
    }

    COutputQueue queue;
    std::vector<int> holdsAtAppend;
    std::vector<QByteArray> copiedBytes;
};

TEST_F(EngineOutputs, NoCommonCopiesQueuesNothing) {
    PrintEachPage(0, 0, 0);
    RunScan();
    EXPECT_TRUE(queue.m_outputQueue.empty());
    EXPECT_TRUE(testenv::BoxIds().empty());
    EXPECT_EQ(owner.rows.size(), 1u);
}

TEST_F(EngineOutputs, CommonDestinationJobCarriesTheOwnerAndItsOwnCopy) {
    PrintEachPage(0, 2, 3);
    CScanEngineHostValues& host = DefaultScanEngineHost();
    std::strcpy(host.m_lprServer.serverName, "printhost");
    host.m_ownerName = "Suzuki";
    Feed(2);
    RunScan();
    ASSERT_EQ(queue.m_outputQueue.size(), 2u);
    EXPECT_EQ(host.m_destinationAsked, 3);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const ftpQueryList& job = queue.m_outputQueue[i];
        EXPECT_STREQ(job.lprServer.serverName, "printhost");
        EXPECT_EQ(job.copies, 2);
        EXPECT_EQ(job.page, 1);
        EXPECT_EQ(job.allPages, 0);
        EXPECT_EQ(job.reserved1, 1);
        EXPECT_EQ(job.OwnerName(), "Suzuki");
        EXPECT_EQ(job.NamePath(), SavedPath(static_cast<int>(i)));
        // A private copy in the work folder, made when the job was queued.
        const QString file = job.FileToSend();
        EXPECT_TRUE(file.startsWith(GetTempWorkPath() + "ftptemp")) << file.toStdString();
        EXPECT_EQ(copiedBytes[i], testenv::ReadFileBytes(SavedPath(static_cast<int>(i))));
        EXPECT_GT(holdsAtAppend[i], 0) << "appended without holding the worker off";
    }
    EXPECT_NE(queue.m_outputQueue[0].FileToSend(), queue.m_outputQueue[1].FileToSend());
    EXPECT_EQ(queue.OutputHoldCount(), 0) << "a hold outlived its batch";
}

TEST_F(EngineOutputs, DistributionBySizeHandsTheTemplateRecordToTheView) {
    PrintEachPage(1, 2, 0);
    DefaultScanEngineHost().m_ownerName = "Suzuki";
    int holdDuringCall = 0;
    owner.onBySize = [&] { holdDuringCall = queue.OutputHoldCount(); };
    RunScan();
    ASSERT_EQ(owner.bySize.size(), 1u);
    const ftpQueryList& job = owner.bySize[0].job;
    EXPECT_EQ(job.FileToSend(), NewestWorkPage()) << "the template names the page file itself";
    EXPECT_EQ(job.NamePath(), SavedPath(0));
    EXPECT_EQ(job.OwnerName(), "") << "jobs by size carry no owner name";
    EXPECT_EQ(job.reserved1, 1);
    EXPECT_EQ(job.page, 1);
    EXPECT_EQ(owner.bySize[0].length, 1480);
    EXPECT_EQ(owner.bySize[0].width, 1050);
    EXPECT_GT(holdDuringCall, 0);
    EXPECT_TRUE(queue.m_outputQueue.empty());
}

TEST_F(EngineOutputs, NoRoomInTheTemporaryFolderQueuesNothing) {
    PrintEachPage(0, 2, 0);
    const QString temp = GetUserTempFolder();
    SetFreeSpaceQueryForTest([temp](const QString& f, quint64& bytes) {
        bytes = f == temp ? 0 : 1ULL << 40;
        return true;
    });
    testenv::ExpectBoxes({IDOK});
    RunScan();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2003});
    EXPECT_TRUE(queue.m_outputQueue.empty());
    ASSERT_EQ(owner.rows.size(), 1u);
    EXPECT_EQ(owner.rows[0].pageResult, 0);
}

TEST_F(EngineOutputs, SortedColourCopyGrowsTheStagingFileAndSendsNothing) {
    ColourCopy(true, false);
    int sends = 0;
    DefaultScanEngineHost().m_hotFolderSend = [&](const hotFolderServerList&, ftpQueryList&) {
        return ++sends, 0;
    };
    Feed(2);
    RunScan();
    ASSERT_EQ(owner.rows.size(), 2u);
    EXPECT_EQ(owner.rows[0].hotFolderResult, -1);
    EXPECT_EQ(owner.rows[1].hotFolderResult, -1);
    EXPECT_EQ(sends, 0);
    EXPECT_EQ(GetImagePageCount(GetHotFolderTempMultipagePath()), 2);
}

TEST_F(EngineOutputs, ColourCopyPageIsSentBeforeTheNextPage) {
    ColourCopy(false, false);
    struct Sent {
        size_t rowsBefore;
        ftpQueryList job;
        QByteArray bytes;
    };
    std::vector<Sent> sent;
    std::atomic<size_t> rows{0};
    owner.onLogRow = [&] { ++rows; };
    std::vector<int> answers = {0, 6}; // sent, then a transfer error
    DefaultScanEngineHost().m_hotFolderSend = [&](const hotFolderServerList&, ftpQueryList& job) {
        sent.push_back({rows.load(), job, testenv::ReadFileBytes(job.FileToSend())});
        QFile::remove(job.FileToSend()); // the send consumes the job's file
        return answers[sent.size() - 1];
    };
    Feed(2);
    RunScan();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(owner.rows.size(), 2u);
    EXPECT_EQ(sent[0].rowsBefore, 0u);
    EXPECT_EQ(sent[1].rowsBefore, 1u) << "the second page was sent before the first was logged";
    EXPECT_EQ(owner.rows[0].hotFolderResult, 1);
    EXPECT_EQ(owner.rows[1].hotFolderResult, 0);
    const ftpQueryList& job = sent[0].job;
    EXPECT_STREQ(job.hotFolder.serverPath, "/srv/hot/colour");
    EXPECT_EQ(job.copies, 3);
    EXPECT_EQ(job.OwnerName(), "Tanaka");
    EXPECT_EQ(job.reserved1, 1);
    EXPECT_TRUE(job.FileToSend().startsWith(GetTempWorkPath() + "ftptemp"));
    EXPECT_NE(sent[0].job.FileToSend(), sent[1].job.FileToSend());
    EXPECT_FALSE(sent[0].bytes.isEmpty());
    ASSERT_EQ(owner.copyFilePaths.size(), 2);
    EXPECT_EQ(owner.copyFilePaths[1], NewestWorkPage());
    EXPECT_FALSE(QFileInfo::exists(GetHotFolderTempMultipagePath()));
}

TEST_F(EngineOutputs, PrintSheetCopiesGetDistinctTemporaryNamesWithThePageExtension) {
    PrintSheets();
    Feed(2);
    RunScan();
    const QStringList& names = owner.doc.m_pjSheetFiles;
    ASSERT_EQ(names.size(), 2);
    EXPECT_NE(names[0], names[1]);
    for (const QString& n : names) {
        EXPECT_TRUE(n.startsWith("tmp") && n.endsWith(".tif")) << n.toStdString();
        EXPECT_EQ(GetImagePageCount(owner.pjSheetFolder + "/" + n), 1);
    }
    QStringList expected = names;
    expected.sort();
    EXPECT_EQ(SheetFolderFiles(), expected) << "a probe name was left behind";
}

TEST_F(EngineOutputs, FullPrintSheetDiskWithNoDeletesTheCopiesAndEndsTheScan) {
    PrintSheets();
    const QString folder = owner.pjSheetFolder;
    std::atomic<int> asked{0};
    SetFreeSpaceQueryForTest([&](const QString& f, quint64& bytes) {
        bytes = f != folder ? 1ULL << 40 : ++asked >= 3 ? 0 : 1ULL << 40; // full at the third page
        return true;
    });
    Feed(4);
    testenv::ExpectBoxes({IDNO});
    RunScan();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{237});
    EXPECT_TRUE(owner.doc.m_pjSheetFiles.isEmpty());
    EXPECT_TRUE(SheetFolderFiles().isEmpty());
    EXPECT_EQ(owner.rows.size(), 3u) << "the scan did not end after the page";
}

TEST_F(EngineOutputs, ScannerFailureWithYesKeepsTheCopies) {
    PrintSheets();
    std::vector<praxssim::SheetDescription> sheets = {A6Sheet(), A6Sheet(), A6Sheet()};
    praxssim::SetRefillSheets(sheets, true);
    praxssim::SetFeeder(sheets);
    // A device error when the third sheet is started ends the session.
    praxssim::AddScriptedResult({"zscScan", 3, 100, 0x4000000, 0x4440000});
    testenv::AnswerAllBoxes(IDYES);
    RunScan();
    const std::vector<int> ids = testenv::BoxIds();
    ASSERT_FALSE(ids.empty());
    EXPECT_NE(std::find(ids.begin(), ids.end(), 239), ids.end());
    EXPECT_EQ(owner.doc.m_pjSheetFiles.size(), 2);
    EXPECT_EQ(SheetFolderFiles().size(), 2);
}

TEST_F(EngineOutputs, UnreachablePrintSheetFolderEndsTheScanAfterThePage) {
    PrintSheets();
    owner.pjSheetFolder = testenv::NewFolder("pj") + "/gone";
    Feed(2);
    testenv::ExpectBoxes({IDOK, IDNO});
    RunScan();
    ASSERT_EQ(testenv::BoxIds(), (std::vector<int>{236, 237}));
    EXPECT_TRUE(testenv::Boxes().front().request.text.endsWith(owner.pjSheetFolder));
    EXPECT_EQ(owner.rows.size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(owner.pjSheetFolder)) << "the folder was made instead of reported";
}

TEST_F(EngineOutputs, PageThatEndsTheScanAfterTheUsersStopDropsThePageReadAfterIt) {
    // Page 1's save is still in flight when page 2 has been read and the user stops; page 1's
    // print sheet copy then fails and ends the scan. Page 2 would not have been read had page 1
    // been saved at once: it is dropped, and the messages come once.
    PrintSheets();
    owner.pjSheetFolder = testenv::NewFolder("pj") + "/gone";
    CScanPageSession::SetSavesInFlightForTest(3);
    autoStop = false;
    static std::atomic<int> copies{0};
    static std::atomic<bool> stopped{false};
    copies = 0;
    stopped = false;
    SetCopyWriteHookForTest([](const QString&, qint64 bytesSoFar) {
        if (bytesSoFar != 0)
            return true;
        if (++copies == 1) {
            // The copy that begins first (page 1's or page 2's: their threads may reach their
            // first write in either order) waits until the other has begun, then the user stops.
            stopped = testenv::WaitUntil([&] { return copies.load() >= 2; });
            DefaultScanEngineHost().m_scanning = 0;
        }
        return true;
    });
    Feed(3);
    testenv::ExpectBoxes({IDOK, IDNO});
    RunScan();
    SetCopyWriteHookForTest(nullptr);
    CScanPageSession::SetSavesInFlightForTest(0);
    ASSERT_TRUE(stopped.load()) << "page 2's save never joined page 1's";
    EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{236, 237}));
    EXPECT_EQ(owner.rows.size(), 1u) << "a page read after the page that ended the scan was handed over";
}

TEST_F(EngineOutputs, StopGivenAsAPageJoinsTheSavesInFlightKeepsItBesideThem) {
    // Pages 1 and 2 are still being saved when page 3 is handed over, and the user's stop comes
    // while page 3 is joining them (as its name is looked up). Page 3 was read before the stop:
    // the three pages are saved in order under their own names, without a message.
    CScanPageSession::SetSavesInFlightForTest(3);
    autoStop = false;
    static std::atomic<bool> stopped{false};
    stopped = false;
    SetCopyWriteHookForTest([](const QString&, qint64) {
        testenv::WaitUntil([&] { return stopped.load(); });
        return true;
    });
    owner.onNameListText = [](int row) {
        if (row == 2 && !stopped.load()) {
            DefaultScanEngineHost().m_scanning = 0;
            stopped = true;
        }
    };
    Feed(3);
    RunScan();
    SetCopyWriteHookForTest(nullptr);
    CScanPageSession::SetSavesInFlightForTest(0);
    ASSERT_TRUE(stopped.load()) << "page 3's name was never asked for";
    EXPECT_TRUE(testenv::BoxIds().empty());
    ASSERT_EQ(owner.rows.size(), 3u);
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(owner.rows[size_t(row)].pageResult, 0);
        EXPECT_TRUE(QFileInfo::exists(SavedPath(row)));
    }
    EXPECT_EQ(SavedFiles().size(), 3);
}

TEST_F(EngineOutputs, ScannerFailureAsksAboutTheCopiesOfPagesStillBeingSaved) {
    // Pages 1 and 2 are still being saved when the third sheet's start fails: their print sheet
    // copies are made before the question, which keeps them.
    PrintSheets();
    CScanPageSession::SetSavesInFlightForTest(3);
    std::vector<praxssim::SheetDescription> sheets = {A6Sheet(), A6Sheet(), A6Sheet()};
    praxssim::SetRefillSheets(sheets, true);
    praxssim::SetFeeder(sheets);
    praxssim::AddScriptedResult({"zscScan", 3, 100, 0x4000000, 0x4440000});
    static std::atomic<bool> held{false};
    held = false;
    SetCopyWriteHookForTest([](const QString&, qint64 bytesSoFar) {
        if (bytesSoFar == 0 && !held.exchange(true)) {
            // The copy that begins first (either page's) goes on once the third sheet has been
            // asked for.
            testenv::WaitUntil([] { return praxssim::CallCount("zscScan") >= 3; });
        }
        return true;
    });
    testenv::AnswerAllBoxes(IDYES);
    RunScan();
    SetCopyWriteHookForTest(nullptr);
    CScanPageSession::SetSavesInFlightForTest(0);
    ASSERT_GE(praxssim::CallCount("zscScan"), 3);
    const std::vector<int> ids = testenv::BoxIds();
    EXPECT_NE(std::find(ids.begin(), ids.end(), 239), ids.end()) << "nothing was asked about the copies";
    EXPECT_EQ(owner.doc.m_pjSheetFiles.size(), 2);
    EXPECT_EQ(SheetFolderFiles().size(), 2);
}

} // namespace
