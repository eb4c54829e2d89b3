// Reading ahead while a page waits for its answer: WaitScanAhead called on an open session with
// the scanner's answers scripted, for a sheet that is ready, an answer already given and each
// refusal of the scanner.

#include "EngineFixture.h"

#include "praxsdrv/praxsdrv.h"
#include "scanengine/ScanEngineHost.h"
#include "support/TestEnvironment.h"

#include <algorithm>
#include <string>

using namespace enginetest;

namespace {

class WaitScanAhead : public EngineTest {
protected:
    struct Outcome {
        int result = -1;
        int keepReading = -1;
        int scanningAfter = -1;
        int readyCalls = 0; // zscScanReady calls the read-ahead made
        int scanCalls = 0;  // zscScan calls
        int cancels = 0;    // zscScanCancel calls
        std::vector<int> statuses;
    };
    // One page is scanned; while it is handed over, WaitScanAhead runs once with the scanner's
    // next answers of these functions scripted (result for the next call of each).
    Outcome ReadAhead(const std::vector<std::pair<std::string, int>>& next, bool answered = false) {
        Outcome out;
        configure = [&](TestSession& session) {
            session.onPostPage = [&](TestSession& s) {
                if (out.result != -1)
                    return;
                for (const auto& [function, result] : next)
                    praxssim::AddScriptedResult({function, praxssim::CallCount(function) + 1, 1, result, 0});
                if (answered)
                    owner.preview.answer.Set(1);
                const int ready = praxssim::CallCount("zscScanReady");
                const int scans = praxssim::CallCount("zscScan");
                const int cancels = praxssim::CallCount("zscScanCancel");
                int keep = 1;
                out.result = s.WaitScanAhead(&keep);
                out.keepReading = keep;
                out.scanningAfter = DefaultScanEngineHost().m_scanning.load();
                out.readyCalls = praxssim::CallCount("zscScanReady") - ready;
                out.scanCalls = praxssim::CallCount("zscScan") - scans;
                out.cancels = praxssim::CallCount("zscScanCancel") - cancels;
                owner.preview.answer.Clear();
                if (out.result == 1)
                    s.Read(0); // the sheet read ahead is taken off the scanner
            };
        };
        const size_t statusesBefore = owner.statuses.size();
        RunSession();
        out.statuses.assign(owner.statuses.begin() + long(statusesBefore), owner.statuses.end());
        return out;
    }
};

TEST_F(WaitScanAhead, ReadySheetStartsItsScanAndTellsTheOwner) {
    testenv::AnswerAllBoxes(IDOK);
    const Outcome o = ReadAhead({});
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.keepReading, 1);
    EXPECT_EQ(o.scanningAfter, 1);
    EXPECT_EQ(o.scanCalls, 1);
    EXPECT_TRUE(testenv::Boxes().empty());
    EXPECT_EQ(record.reads, 2); // the page, then the sheet read ahead
    // After the first page's texts: "load a sheet" (3519), then "reading" (2203) for the sheet
    // read ahead.
    const auto at3519 = std::find(o.statuses.rbegin(), o.statuses.rend(), 3519);
    ASSERT_NE(at3519, o.statuses.rend());
    EXPECT_NE(std::find(o.statuses.rbegin(), at3519, 2203), at3519);
}

TEST_F(WaitScanAhead, AnswerGivenMeanwhileAsksTheScannerNothing) {
    const Outcome o = ReadAhead({}, true);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.keepReading, 1);
    EXPECT_EQ(o.readyCalls, 0);
    EXPECT_EQ(o.scanCalls, 0);
    EXPECT_EQ(o.scanningAfter, 1);
}

TEST_F(WaitScanAhead, ScannerRefusalsStopReadingAheadOrTheSession) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int>> next;
        int keepReading, scanningAfter, cancels;
        bool box;
    };
    const Case cases[] = {
        // The status cannot be read: reading ahead stops for good, the session goes on.
        {"status unreadable", {{"zscGetStatus", ZSC_ERR_IIT_HARDWAREERROR}}, 0, 1, 0, true},
        // The scanner lost its state: the session ends.
        {"unit attention when ready", {{"zscScanReady", ZSC_ERR_IIT_UNITATTENTION}}, 1, 0, 0, true},
        {"unit attention at the scan", {{"zscScan", ZSC_ERR_IIT_UNITATTENTION}}, 1, 1, 0, true},
        // Data of the last sheet still in the scanner: the scan is cancelled, tried again later.
        {"data remains", {{"zscScan", ZSC_ERR_IIT_DATAREMAINS}}, 1, 1, 1, false},
        // Busy: nothing is started now, no message.
        {"busy at the scan", {{"zscScan", ZSC_READY}}, 1, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        record = SessionRecord{};
        testenv::ClearBoxes();
        testenv::AnswerAllBoxes(IDOK);
        const Outcome o = ReadAhead(c.next);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.keepReading, c.keepReading);
        EXPECT_EQ(o.scanningAfter, c.scanningAfter);
        EXPECT_EQ(o.cancels, c.cancels);
        EXPECT_EQ(!testenv::Boxes().empty(), c.box);
        EXPECT_EQ(record.reads, 1); // nothing was read ahead
        TearDown();
    }
}

} // namespace
