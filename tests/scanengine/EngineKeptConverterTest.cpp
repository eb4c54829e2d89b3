// Scans in a row with the converter host the program keeps between them: a later scan uses the
// converter process still running from the scan before, and one that died in between is started
// again for the later scan's first page, which is kept.

#include "PageFixture.h"

#include "platform/TextCodec.h"
#include "scanengine/CPageConverterHost.h"
#include "scanengine/CScanPageSession.h"
#include "scanengine/CScanThread.h"
#include "scanengine/ScanEngineHost.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <tiffio.h>

using namespace pagetest;

namespace {

constexpr int kSheets = 3;

uint16_t PageCompression(const QString& path) {
    uint16_t compression = 0;
    if (TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r")) {
        TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
        TIFFClose(t);
    }
    return compression;
}

class EngineKeptConverter : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        // Grey pages that come as they were read, stored by the converter as JPEG-compressed TIFF.
        owner.param.m_colorMode = 2;
        CScanEngineHostValues& host = DefaultScanEngineHost();
        host.m_settings.enableRawTransfer = 1;
        host.m_settings.tiffCompressionGray = 3;
        kept = std::make_shared<CPageConverterHost>();
        host.m_keptConverterHost = kept;
    }
    void TearDown() override {
        DefaultScanEngineHost().m_keptConverterHost.reset();
        kept->End();
        PageTest::TearDown();
    }

    // A case of its own: no rows, an empty save folder from the first name row on, and a kept
    // host without a converter.
    void StartAfresh() {
        owner.rows.clear();
        owner.param.m_currentIndex = 0;
        saveFolder = testenv::NewFolder("saved");
        CopyToFixed(owner.param.m_saveFolder, saveFolder);
        kept->End();
        kept = std::make_shared<CPageConverterHost>();
        DefaultScanEngineHost().m_keptConverterHost = kept;
    }
    // Runs a scan as RunScan does, with `eachRound` on the UI thread at every round of the wait
    // (the user's side). False when it had not ended by the tests' deadline: `stuck` is then
    // killed so that the session can end, and the test fails.
    bool RunScanWith(const std::function<void()>& eachRound, int stuck) {
        DefaultScanEngineHost().m_scanning = 1;
        std::unique_ptr<CScanThread> current;
        CScanThread::Begin(current, owner, [this](CScanThread& t) { t.SetClock(&clock); });
        const bool ended =
            current->WaitForStop(testenv::kWaitDeadlineMs, eachRound) == CScanThread::StopWait::Ended;
        if (!ended) {
            ::kill(stuck, SIGKILL);
            testenv::AnswerAllBoxes(IDOK);
            current->WaitForEnd();
            testenv::AnswerAllBoxes(0);
        }
        CScanThread::Delete(current);
        return ended;
    }
    int SavedRows() const {
        return int(std::count_if(owner.rows.begin(), owner.rows.end(),
                                 [](const ScanLogRowData& r) { return r.pageResult == 0; }));
    }

    std::shared_ptr<CPageConverterHost> kept;
};

} // namespace

TEST_F(EngineKeptConverter, SecondScanUsesTheRunningConverterOrReplacesOneThatDied) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "converter killed between the scans" : "converter left running");
        StartAfresh();
        testenv::ClearBoxes();

        Feed(kSheets);
        RunScan();
        ASSERT_EQ(owner.rows.size(), size_t(kSheets));
        const int first = kept->ProcessId();
        ASSERT_GT(first, 0) << "the scan's converter did not outlive the scan";
        ASSERT_EQ(kept->Starts(), 1);
        const QByteArray firstScansPage = testenv::ReadFileBytes(owner.rows[0].filePath);
        ASSERT_FALSE(firstScansPage.isEmpty());
        if (killed) {
            ASSERT_EQ(::kill(first, SIGKILL), 0);
        }

        Feed(kSheets);
        RunScan();
        EXPECT_TRUE(testenv::BoxIds().empty()) << "a page of the second scan was lost";
        ASSERT_EQ(owner.rows.size(), size_t(2 * kSheets));
        for (size_t i = kSheets; i < owner.rows.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(owner.rows[i].pageResult, 0);
            EXPECT_EQ(PageCompression(owner.rows[i].filePath), COMPRESSION_JPEG);
            // The sheets are alike: each page is the first scan's byte for byte.
            EXPECT_EQ(testenv::ReadFileBytes(owner.rows[i].filePath), firstScansPage);
        }
        if (killed) {
            EXPECT_EQ(kept->Starts(), 2);
            EXPECT_NE(kept->ProcessId(), first);
        } else {
            EXPECT_EQ(kept->Starts(), 1);
            EXPECT_EQ(kept->ProcessId(), first);
        }
    }
}

// A scan's own settings go with its pages: a later scan with another compression gets its pages
// in that compression from the same converter.
TEST_F(EngineKeptConverter, LaterScanWithOtherSettingsGetsItsOwnFromTheSameConverter) {
    Feed(1);
    RunScan();
    ASSERT_EQ(owner.rows.size(), 1u);
    EXPECT_EQ(PageCompression(owner.rows[0].filePath), COMPRESSION_JPEG);
    const int first = kept->ProcessId();
    ASSERT_GT(first, 0);
    DefaultScanEngineHost().m_settings.tiffCompressionGray = 2; // LZW
    Feed(1);
    RunScan();
    ASSERT_EQ(owner.rows.size(), 2u);
    EXPECT_EQ(PageCompression(owner.rows[1].filePath), COMPRESSION_LZW);
    EXPECT_EQ(kept->ProcessId(), first);
    EXPECT_EQ(kept->Starts(), 1);
    EXPECT_TRUE(testenv::BoxIds().empty());
}

// The converter kept from the scan before has stopped answering (stopped by a signal while it
// waits for its next page) and is given the next scan's page. The user's stop ends it: killed and
// reaped, its page named in one message, nothing saved under a name the user did not give, and
// the scanner free for the next scan, which starts a new converter. Its own limit is the tests'
// deadline, so that only the stop can end it in time.
TEST_F(EngineKeptConverter, StopEndsAConverterThatNoLongerAnswers) {
    struct Case {
        const char* name;
        int sheets;        // fed for the scan that meets the stopped converter
        int savesInFlight; // 0: the machine's
        int stopAtPage;    // the user stops once this page of the scan is handed over; 0: once
                           // the feeder is empty and the scanner waits for paper
        int savedAfter;    // pages saved then, with the first scan's two
    } cases[] = {
        {"stop while the scanner waits for paper", 1, 0, 0, 2},
        // Page 4 waits for page 3, held by the stopped converter, before its own save; it was
        // read before the stop and is kept, under the name row page 3 did not take.
        {"stop while the next page waits for the held one", 2, 1, 2, 3},
    };
    const auto restore = qScopeGuard([] { CScanPageSession::SetSavesInFlightForTest(0); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartAfresh();
        CScanPageSession::SetSavesInFlightForTest(c.savesInFlight);
        autoStop = true;
        testenv::ClearBoxes();

        Feed(2);
        RunScan();
        ASSERT_EQ(SavedRows(), 2);
        const QByteArray page = testenv::ReadFileBytes(owner.rows[0].filePath);
        ASSERT_FALSE(page.isEmpty());
        const int stopped = kept->ProcessId();
        ASSERT_GT(stopped, 0);
        ASSERT_EQ(::kill(stopped, SIGSTOP), 0);

        DefaultScanEngineHost().m_settings.converterTimeoutMs = testenv::kWaitDeadlineMs;
        Feed(c.sheets);
        autoStop = c.stopAtPage == 0;
        const auto handedOver = [&] {
            return int(std::count(owner.statuses.begin(), owner.statuses.end(), 61295));
        };
        const int before = handedOver();
        testenv::ExpectBoxes({IDOK});
        const bool ended = RunScanWith(
            [&] {
                if (c.stopAtPage > 0 && handedOver() - before >= c.stopAtPage)
                    DefaultScanEngineHost().m_scanning = 0;
            },
            stopped);
        ASSERT_TRUE(ended) << "the stop waited for the converter's own limit";

        // One message names the converter and the page it held (page 3's name row).
        ASSERT_EQ(testenv::BoxIds(), std::vector<int>{7416});
        const QString text = testenv::Boxes()[0].request.text;
        EXPECT_TRUE(text.contains(QStringLiteral("vl3conv"))) << text.toStdString();
        EXPECT_TRUE(text.contains(SavedPath(2))) << text.toStdString();
        // Ended and reaped: no process, not even one waiting to be reaped, has its id.
        errno = 0;
        EXPECT_EQ(::kill(stopped, 0), -1);
        EXPECT_EQ(errno, ESRCH);
        // Every file is a saved page under a name of the list, whole; nothing staged is left.
        EXPECT_EQ(SavedRows(), c.savedAfter);
        EXPECT_TRUE(QDir(saveFolder).entryList({".*"}, QDir::Files | QDir::Hidden).isEmpty())
            << QDir(saveFolder).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
        const QStringList files = SavedFiles();
        EXPECT_EQ(files.size(), c.savedAfter) << files.join(' ').toStdString();
        for (int i = 0; i < c.savedAfter; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(testenv::ReadFileBytes(SavedPath(i)), page);
        }

        // The scanner is free: the next scan takes it at once, with a converter of its own.
        testenv::ClearBoxes();
        autoStop = true;
        Feed(1);
        RunScan();
        EXPECT_TRUE(testenv::BoxIds().empty());
        EXPECT_EQ(SavedRows(), c.savedAfter + 1);
        EXPECT_EQ(testenv::ReadFileBytes(SavedPath(c.savedAfter)), page);
        EXPECT_GT(kept->ProcessId(), 0);
        EXPECT_NE(kept->ProcessId(), stopped);
    }
}
