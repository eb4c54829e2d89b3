// Faults of the band reading against the simulated scanner: a page whose data never ends (with a
// stop, and without one up to the program's size limit), a cover opened while the page was
// awaited, and a page whose length the scanner never reports, on both transfer paths.

#include "PageFixture.h"

#include "base/AppPaths.h"
#include "scanengine/ScanEngineHost.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QTimer>

using namespace pagetest;

namespace {

class EngineReadingFaults : public PageTest {
protected:
    void TearDown() override {
        CScanPageSession::SetPageDataLimitForTest(0);
        PageTest::TearDown();
    }
    // The first sheet carries `faults`, the second is a plain one.
    void FeedFaultyFirst(praxssim::SheetFaults faults) {
        const std::vector<praxssim::SheetDescription> list = {A6Sheet(faults), A6Sheet()};
        praxssim::SetRefillSheets(list, true);
        praxssim::SetFeeder(list);
    }
    void UseTransfer(bool jpeg) {
        if (jpeg)
            owner.param.m_colorMode = 2; // greyscale, sent by the scanner as a JPEG stream
        DefaultScanEngineHost().m_settings.enableRawTransfer = 0;
    }
    static QStringList WorkFiles() { return QDir(GetLogWorkPath()).entryList({"vl*"}, QDir::Files); }
    static std::vector<praxssim::TraceEntry> Calls(const char* function) {
        std::vector<praxssim::TraceEntry> out;
        for (praxssim::TraceEntry& e : praxssim::Trace())
            if (e.function == function)
                out.push_back(std::move(e));
        return out;
    }
};

struct TransferCase {
    const char* name;
    bool jpeg;
};
const TransferCase kTransfers[] = {{"raw", false}, {"jpeg", true}};

} // namespace

TEST_F(EngineReadingFaults, StopWhileDataNeverEndsEndsThePageWithinABand) {
    for (const TransferCase& c : kTransfers) {
        SCOPED_TRACE(c.name);
        testenv::ClearBoxes();
        praxssim::ClearTrace();
        UseTransfer(c.jpeg);
        praxssim::SheetFaults endless;
        endless.endlessData = true;
        FeedFaultyFirst(endless);
        const int workBefore = WorkFiles().size();
        const int readsBefore = praxssim::CallCount("zscRead");
        // The user's stop, once the scanner has sent a few bands.
        int readsAtStop = -1;
        QTimer stopper;
        QObject::connect(&stopper, &QTimer::timeout, [&] {
            if (readsAtStop < 0 && praxssim::CallCount("zscRead") - readsBefore >= 3) {
                readsAtStop = praxssim::CallCount("zscRead");
                DefaultScanEngineHost().m_scanning = 0;
            }
        });
        stopper.start(1);
        RunScan();
        stopper.stop();
        ASSERT_GE(readsAtStop, 0) << "the session ended before the stop";
        EXPECT_LE(praxssim::CallCount("zscRead") - readsAtStop, 2) << "reading went on after the stop";
        EXPECT_GE(praxssim::CallCount("zscScanCancel"), 1);
        EXPECT_TRUE(testenv::BoxIds().empty());
        EXPECT_TRUE(SavedFiles().isEmpty());
        EXPECT_TRUE(owner.rows.empty());
        EXPECT_EQ(WorkFiles().size(), workBefore) << "the page file was left behind";
        EXPECT_EQ(owner.sysMenu.back(), 0);
        const auto unlocks = Calls("zscUnLock");
        ASSERT_FALSE(unlocks.empty());
        EXPECT_EQ(unlocks.back().result, 0) << "the scanner was not unlocked";
    }
}

TEST_F(EngineReadingFaults, PageThatNeverEndsStopsAtTheSizeLimitAndKeepsWhatCame) {
    for (const TransferCase& c : kTransfers) {
        SCOPED_TRACE(c.name);
        testenv::ClearBoxes();
        owner.rows.clear();
        owner.param.m_currentIndex = 0;
        for (const QString& f : SavedFiles())
            QFile::remove(saveFolder + "/" + f);
        UseTransfer(c.jpeg);
        praxssim::SheetFaults endless;
        endless.endlessData = true;
        FeedFaultyFirst(endless);
        CScanPageSession::SetPageDataLimitForTest(3 << 20);
        testenv::AnswerAllBoxes(IDOK);
        RunScan();
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2050});
        EXPECT_EQ(praxssim::SheetsInFeeder(), 1) << "the session went on after the endless page";
        ASSERT_EQ(owner.rows.size(), 1u);
        EXPECT_EQ(SavedFiles(), QStringList{"page001.tif"});
        const int lines = owner.rows[0].geometry[1];
        if (c.jpeg) {
            // The picture's 583 lines, counted in rows of 8 from the JPEG data received.
            EXPECT_GE(lines, 583);
            EXPECT_LT(lines, 583 + 8);
        } else {
            // Every band received before the limit, the zeros after the picture included.
            EXPECT_GT(lines, 583);
        }
    }
}

TEST_F(EngineReadingFaults, CoverOpenWhileThePageIsAwaitedIsToldWithoutAQuestion) {
    // Whatever button closes the box, sheet 1 is lost and sheet 2 is scanned and saved: the box
    // offers no choice it would then ignore.
    for (const int answer : {IDOK, IDYES, IDNO}) {
        SCOPED_TRACE(answer);
        testenv::ClearBoxes();
        owner.rows.clear();
        owner.param.m_currentIndex = 0;
        for (const QString& f : SavedFiles())
            QFile::remove(saveFolder + "/" + f);
        Feed(2);
        praxssim::AddScriptedResult({"zscGetScanResult", 0, 1, ZSC_ERR_IIT_MEDIUMERROR, 0x2049000});
        testenv::AnswerAllBoxes(answer);
        RunScan();
        ASSERT_EQ(testenv::Boxes().size(), 1u);
        EXPECT_EQ(testenv::Boxes()[0].request.stringId, 1033);
        EXPECT_NE(testenv::Boxes()[0].request.flags & MB_YESNO, unsigned(MB_YESNO)) << "asked a question";
        EXPECT_EQ(SavedFiles(), QStringList{"page001.tif"});
        ASSERT_EQ(owner.rows.size(), 1u);
        EXPECT_EQ(owner.rows[0].pageResult, 0);
        EXPECT_EQ(praxssim::SheetsInFeeder(), 0);
        praxssim::ClearScriptedResults();
    }
}

TEST_F(EngineReadingFaults, LengthNeverReportedKeepsThePageWithTheLinesReceived) {
    struct Case {
        const char* name;
        int colourMode;
        int rowLines; // the JPEG path counts whole rows of blocks; 1 on the raw path
    } cases[] = {{"raw black and white", 0, 1}, {"JPEG greyscale", 2, 8}, {"JPEG colour", 3, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::ClearBoxes();
        owner.rows.clear();
        owner.param.m_currentIndex = 0;
        for (const QString& f : SavedFiles())
            QFile::remove(saveFolder + "/" + f);
        owner.param.m_colorMode = c.colourMode;
        DefaultScanEngineHost().m_settings.enableRawTransfer = 0;
        praxssim::SheetFaults silent;
        silent.lengthNeverReported = true;
        FeedFaultyFirst(silent);
        RunScan();
        EXPECT_TRUE(testenv::BoxIds().empty()) << "a box for a page that was received whole";
        ASSERT_EQ(owner.rows.size(), 2u) << "the scan ended with the next sheet in the feeder";
        EXPECT_EQ(SavedFiles(), (QStringList{"page001.tif", "page002.tif"}));
        const int lines = owner.rows[0].geometry[1];
        EXPECT_GE(lines, 583);
        EXPECT_LT(lines, 583 + c.rowLines);
        EXPECT_EQ(owner.rows[1].geometry[1], 583) << "the page whose length was reported";
    }
}
