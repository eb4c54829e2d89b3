// A window the scanner refuses with "data remains" (0x5000000) is sent again without its maximum
// length; a too wide one is clipped first. An empty custom area never reaches the scanner.

#include "EngineFixture.h"

#include "scanengine/ScanEngineHost.h"
#include "support/TestEnvironment.h"

#include <cstring>

using namespace enginetest;

namespace {

// Runs whole sessions against the simulated scanner and judges them by the traced window calls,
// the message boxes and the time passed on the test clock. Refusals are scripted by call number,
// so a device reset must come before the script when several cases share a test. The tests cover
// retries that succeed, retries that run out of time, a stop between retries and an area refused
// before the driver is opened.
constexpr int kSenseValueInvalid = 0x5260200;

using EngineWindowRetry = EngineTest;

ZscWindowParamRec WindowOf(const praxssim::TraceEntry& e) {
    ZscWindowParamRec w{};
    // A record shorter than the structure is not copied and gives an all-zero window instead of a
    // read past its end.
    if (e.record.size() >= sizeof w)
        std::memcpy(&w, e.record.data(), sizeof w);
    return w;
}

} // namespace

TEST_F(EngineWindowRetry, RefusedWindowIsSentAgainWithoutItsMaximumLength) {
    struct Case {
        const char* name;
        int customWidthMm;    // 914 mm at 400 dpi is wider than the scanner
        int scriptedRefusals; // refusals of the window after the scanner's own
        // With two scripted refusals of the wide window, call 1 is refused for its width, calls 2
        // and 3 by the script, and call 4 is accepted.
        size_t calls;         // zscSetWindowParam calls in all
        std::vector<int> boxes;
    } cases[] = {
        {"one refusal", 210, 1, 2, {}},
        {"too wide, clipped, then refused again", 914, 1, 3, {1029}},
        {"too wide, clipped, then refused twice", 914, 2, 4, {1029}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Call numbers start again at 1 for each case; the clock, timing and sheet are then set
        // anew.
        praxssim::ResetDevice();
        praxssim::SetClock([this] { return clock.now.load(); });
        praxssim::Timing timing;
        timing.idlePollPauseMs = 0;
        praxssim::SetTiming(timing);
        Feed({Sheet()});
        testenv::ClearBoxes();
        record = SessionRecord{};
        owner.param.m_resolution = 400;
        owner.param.m_customWidth = c.customWidthMm;
        const bool tooWide = c.customWidthMm > 210;
        // The scanner's own refusal of the too wide window is call 1; the scripted ones follow.
        praxssim::AddScriptedResult({"zscSetWindowParam", tooWide ? 2 : 1, c.scriptedRefusals,
                                     ZSC_ERR_IIT_DATAREMAINS, kSenseValueInvalid});
        testenv::AnswerAllBoxes(IDOK);
        const int64_t before = clock.Elapsed();
        RunSession();
        EXPECT_EQ(testenv::BoxIds(), c.boxes);
        const auto calls = Calls("zscSetWindowParam");
        // Must stop the test on a mismatch, since the front and back of an empty list are used
        // below.
        ASSERT_EQ(calls.size(), c.calls);
        // Without a maximum length in the first window, the zeros in the later ones would prove
        // nothing.
        EXPECT_NE(WindowOf(calls.front()).MaxLength, 0) << "the first window had no maximum length to drop";
        for (size_t i = 1; i < calls.size(); ++i) {
            EXPECT_EQ(WindowOf(calls[i]).MaxLength, 0) << "call " << i + 1;
            if (tooWide) {
                // The clipped width must stay in every later window, not only in the first one
                // after the message.
                EXPECT_EQ(WindowOf(calls[i]).WidthClip, praxssim::Information{}.maxWidth) << "call " << i + 1;
            }
        }
        EXPECT_EQ(calls.back().result, 0);
        // At least 100 ms pass before each resend, so four calls take 300 ms or more.
        EXPECT_GE(clock.Elapsed() - before, int64_t(100) * (c.calls - 1)) << "retried without the pause";
        EXPECT_EQ(record.postedScans.size(), 1u) << "the sheet was not read";
    }
}

TEST_F(EngineWindowRetry, RefusalThatNeverEndsIsToldAfterAMinute) {
    praxssim::AddScriptedResult(
        {"zscSetWindowParam", 1, 1 << 20, ZSC_ERR_IIT_DATAREMAINS, kSenseValueInvalid});
    testenv::ExpectBoxes({IDOK});
    RunSession();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1038});
    EXPECT_GE(clock.Elapsed(), 60000);
    EXPECT_LT(clock.Elapsed(), 62000);
    EXPECT_EQ(record.reads, 0);
}

TEST_F(EngineWindowRetry, StopDuringTheRetriesEndsWithoutABox) {
    praxssim::AddScriptedResult(
        {"zscSetWindowParam", 1, 1 << 20, ZSC_ERR_IIT_DATAREMAINS, kSenseValueInvalid});
    // The hook runs when the session sleeps on the test clock, so the scanning flag drops between
    // two attempts, after one second.
    clock.onSleep = [](int64_t elapsed) {
        if (elapsed >= 1000)
            DefaultScanEngineHost().m_scanning = 0;
    };
    RunSession();
    EXPECT_TRUE(testenv::Boxes().empty());
    EXPECT_LT(clock.Elapsed(), 2000);
    EXPECT_EQ(record.reads, 0);
}

TEST_F(EngineWindowRetry, EmptyCustomAreaIsRefusedBeforeTheScannerOpens) {
    struct Case {
        int width, length;
    } cases[] = {{0, 0}, {0, 297}, {210, 0}, {-5, 297}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.length));
        testenv::ClearBoxes();
        owner.sysMenu.clear();
        owner.param.m_sizeMode = 3;
        owner.param.m_customWidth = c.width;
        owner.param.m_customLength = c.length;
        // The count runs on over the cases, so each one compares with its own starting value.
        const int opensBefore = praxssim::CallCount("zscOpenMulti");
        testenv::ExpectBoxes({IDOK});
        RunSession();
        ASSERT_EQ(testenv::Boxes().size(), 1u);
        const MessageBoxRequest& box = testenv::Boxes()[0].request;
        EXPECT_EQ(box.stringId, 2049);
        EXPECT_TRUE(box.text.contains(QStringLiteral("%1 x %2 mm").arg(c.width).arg(c.length)))
            << box.text.toStdString();
        EXPECT_EQ(praxssim::CallCount("zscOpenMulti"), opensBefore) << "the area reached the scanner";
        EXPECT_EQ(record.reads, 0);
        // The refusal also has to clear the scanning flag, or the host would still count a scan as
        // running.
        EXPECT_EQ(DefaultScanEngineHost().m_scanning.load(), 0);
    }
}
