// Refusals and faults of the scanner through a whole session: what the user is told, and that a
// fault loses no more than it must.

#include "EngineFixture.h"

#include "base/AppPaths.h"
#include "scanengine/ScanEngineHost.h"
#include "support/TestEnvironment.h"

#include <QFile>

using namespace enginetest;

namespace {

using EngineSessionFaults = EngineTest;

// The host's run flag: zero after RunSession shows that the session really ended, and the clock
// hooks below clear it to play the user's stop.
int Scanning() {
    return DefaultScanEngineHost().m_scanning.load();
}

// One result of zscOpenMulti and the boxes it must bring. An empty list means that the session
// ends without telling the user anything, as for result 7.
struct OpenCase {
    int result;
    std::vector<int> boxes;
};

class EngineSessionOpen : public EngineTest, public ::testing::WithParamInterface<OpenCase> {};

} // namespace

TEST_P(EngineSessionOpen, RefusedOpenIsToldOnceAndEndsTheSession) {
    // Only the first open is scripted to fail. The box list must match exactly, so a second
    // message about the same refusal would fail the test.
    praxssim::AddScriptedResult({"zscOpenMulti", 1, 1, GetParam().result, 0});
    testenv::AnswerAllBoxes(IDOK);
    RunSession();
    EXPECT_EQ(testenv::BoxIds(), GetParam().boxes);
    EXPECT_EQ(Scanning(), 0);
    // With no handle there is nothing to lock, read or unlock, so the session must skip all three
    // and still send the owner its closing status 600.
    EXPECT_EQ(praxssim::CallCount("zscLockEx"), 0);
    EXPECT_EQ(record.reads, 0);
    // Without a handle Stop still ends the session for the owner.
    ASSERT_FALSE(owner.statuses.empty());
    EXPECT_EQ(owner.statuses.back(), 600);
    EXPECT_EQ(praxssim::CallCount("zscUnLock"), 0);
}

INSTANTIATE_TEST_SUITE_P(Results, EngineSessionOpen,
                         ::testing::Values(OpenCase{152, {109}}, OpenCase{151, {110}}, OpenCase{7, {}},
                                           OpenCase{129, {2215}}));

TEST_F(EngineSessionFaults, ColourModeTheScannerLacksStopsBeforeTheLock) {
    struct Case {
        int colourMode;
        int capability;
        int box;
    } cases[] = {{2, 0x2D, 2222}, {3, 0x2E, 2223}};
    // The capability values clear different low bits: 0x2D has bit 1 clear and 0x2E has bit 0
    // clear. Each colour mode must therefore bring its own box, 2222 for mode 2 and 2223 for mode
    // 3.
    for (const Case& c : cases) {
        SetUp();
        praxssim::Information info;
        info.capability = c.capability;
        praxssim::SetInformation(info);
        owner.param.m_colorMode = c.colourMode;
        testenv::ExpectBoxes({IDOK});
        RunSession();
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{c.box});
        EXPECT_EQ(praxssim::CallCount("zscLockEx"), 0);
        EXPECT_EQ(Scanning(), 0);
    }
}

TEST_F(EngineSessionFaults, LockRefusalsAskAndYesRetriesAfterHalfASecond) {
    // The question depends on the copy mode as well as on the result: ZSC_ERR_MODECHANGE_ERROR
    // asks 1040 in copy mode 0 but 1045 in modes 1 and 2.
    struct Case {
        int result;
        int copyMode;
        int question;
    } cases[] = {{ZSC_TIMEOUT, 0, 1040},
                 {ZSC_ERR_MODECHANGE_ERROR, 0, 1040},
                 {ZSC_ERR_MODECHANGE_ERROR, 1, 1045},
                 {ZSC_ERR_MODECHANGE_ERROR, 2, 1045},
                 {ZSC_ERR_IIT_UNITATTENTION, 0, 1041},
                 {ZSC_ERR_IIT_DATAREMAINS, 0, 1042}};
    for (const Case& c : cases) {
        SetUp();
        // The record belongs to the test and gathers posted scans. Without a fresh one, the check
        // for exactly one posted scan could count those of the cases before.
        record = {};
        owner.param.m_copyMode = c.copyMode;
        praxssim::AddScriptedResult({"zscLockEx", 1, 1, c.result, 0});
        testenv::ExpectBoxes({IDYES});
        RunSession();
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{c.question}) << c.result;
        // The flags word can also carry icon and default button bits, so the mask leaves just the
        // button type to compare.
        EXPECT_EQ(testenv::Boxes().front().request.flags & MB_TYPEMASK, unsigned(MB_YESNO));
        const auto locks = Calls("zscLockEx");
        // The refused lock and the one after Yes. The half second between them is read from the
        // test's clock.
        ASSERT_EQ(locks.size(), 2u) << c.result;
        EXPECT_GE(clock.Elapsed(), 500);
        EXPECT_EQ(record.postedScans.size(), 1u) << c.result;
    }
}

// After No there must be one lock attempt and one box. A second box would report to the user what
// he has just decided himself.
TEST_F(EngineSessionFaults, LockQuestionAnsweredNoEndsWithoutFurtherBox) {
    praxssim::AddScriptedResult({"zscLockEx", 1, 1, ZSC_TIMEOUT, 0});
    testenv::ExpectBoxes({IDNO});
    RunSession();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1040});
    EXPECT_EQ(praxssim::CallCount("zscLockEx"), 1);
    EXPECT_EQ(record.reads, 0);
    EXPECT_EQ(Scanning(), 0);
}

TEST_F(EngineSessionFaults, ScannerLockedByAnotherHandleAsks1044) {
    int other = 0;
    const wchar_t* names[3] = {L"QV K318p for Trevis S900", L"x", L"y"};
    // A second handle takes the lock before the session starts and keeps it throughout, so the
    // refusal comes from the simulator's own locking and not from a scripted result. It is
    // unlocked and closed again at the end.
    ASSERT_EQ(zscOpenMulti(names, 3, 0, 1, nullptr, &other), 0);
    ASSERT_EQ(zscLockEx(other, 3000, 1), 0);
    testenv::ExpectBoxes({IDNO});
    RunSession();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1044});
    EXPECT_EQ(record.reads, 0);
    zscUnLock(other, 1000);
    zscClose(&other);
}

TEST_F(EngineSessionFaults, SizeNotDetectedWarnsAndTheScanGoesOn) {
    praxssim::SheetFaults f;
    f.sizeNotDetected = true;
    Feed({Sheet(f)});
    owner.param.m_sizeMode = 0;
    // One OK box is expected, and the scan is still posted: the missing size is a warning and does
    // not end the session.
    testenv::ExpectBoxes({IDOK});
    RunSession();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{111});
    EXPECT_EQ(record.postedScans.size(), 1u);
}

TEST_F(EngineSessionFaults, TooWideSheetIsClippedToTheScannerWidth) {
    praxssim::SheetFaults f;
    f.tooWide = true;
    Feed({Sheet(f)});
    owner.param.m_sizeMode = 0;
    owner.param.m_resolution = 400;
    testenv::ExpectBoxes({IDOK});
    RunSession();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1029});
    const auto scanParams = Calls("zscSetScanParam");
    // Two calls are expected, and the last must carry the clip width and be accepted with result
    // 0. The width is compared with a default Information record because this test leaves the
    // simulated scanner's information as it is.
    ASSERT_EQ(scanParams.size(), 2u);
    ZscWindowParamRec sent{};
    std::memcpy(&sent, scanParams.back().record.data(), sizeof sent);
    EXPECT_EQ(sent.WidthClip, praxssim::Information{}.maxWidth);
    EXPECT_EQ(scanParams.back().result, 0);
    EXPECT_EQ(record.postedScans.size(), 1u);
}

TEST_F(EngineSessionFaults, WindowBusyWithoutEndGivesUpAfterAMinute) {
    praxssim::Timing t;
    t.idlePollPauseMs = 0;
    // Both limits are far beyond what the session can reach, so the window stays busy until the
    // session itself gives up.
    t.windowBusy = {1 << 30, int64_t(1) << 40};
    praxssim::SetTiming(t);
    testenv::ExpectBoxes({IDOK});
    RunSession();
    ASSERT_EQ(testenv::Boxes().size(), 1u);
    const MessageBoxRequest& box = testenv::Boxes().front().request;
    // String id 0 goes with a box whose text is put together at run time, so the test looks for
    // the call's name and the result code in the text.
    EXPECT_EQ(box.stringId, 0);
    EXPECT_TRUE(box.text.contains(QStringLiteral("API=zscSetWindowParam"))) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(QStringLiteral("ZSC_READY")));
    // The minute is 60000 ms on the test's clock. The upper limit leaves two seconds for the other
    // waits of the session.
    EXPECT_GE(clock.Elapsed(), 60000);
    EXPECT_LT(clock.Elapsed(), 62000);
    EXPECT_EQ(record.reads, 0);
}

TEST_F(EngineSessionFaults, WindowBusyEndsAtOnceWhenTheScanIsStopped) {
    praxssim::Timing t;
    t.idlePollPauseMs = 0;
    t.windowBusy = {1 << 30, int64_t(1) << 40};
    praxssim::SetTiming(t);
    owner.param.m_sizeMode = 0; // the paper-list call is the busy one now
    // The stop comes from inside the session's own sleep, once 2000 ms have passed. With 100 ms
    // between tries that allows one call at the start and at most 20 more, hence the limit of 21
    // below.
    clock.onSleep = [](int64_t elapsed) {
        if (elapsed >= 2000)
            DefaultScanEngineHost().m_scanning = 0;
    };
    RunSession();
    EXPECT_TRUE(testenv::Boxes().empty());
    // Retries every 100 ms up to the stop, none after it.
    EXPECT_LE(Calls("zscSetScanParam").size(), 21u);
    EXPECT_LT(clock.Elapsed(), 5000);
    EXPECT_EQ(record.reads, 0);
}

TEST_F(EngineSessionFaults, DocumentTooLongKeepsWaitingWithoutABox) {
    praxssim::SheetFaults f;
    f.tooLong = true;
    Feed({Sheet(f), Sheet()});
    stopAfterPages = 2;
    RunSession();
    EXPECT_TRUE(testenv::Boxes().empty());
    // The numbers run on without a gap, unlike after a jam, where the lost sheet uses up a number.
    EXPECT_EQ(record.postedScans, (std::vector<int>{1, 2}));
}

TEST_F(EngineSessionFaults, RefusedRescanBringsThePageBackWithResult7) {
    // The rescan is refused, so the page is posted a second time with kPageRescanFailed and
    // nothing is read for it: two posted results but a single read. That second post also counts
    // towards stopAfterPages, which is how the session ends.
    praxssim::AddScriptedResult({"zscReScan", 1, 1, 129, 0});
    answers = {kPageScanAgain};
    stopAfterPages = 2;
    testenv::ExpectBoxes({IDOK});
    RunSession();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{112});
    EXPECT_EQ(record.postedResults, (std::vector<int>{kPageSaved, kPageRescanFailed}));
    EXPECT_EQ(record.reads, 1);
    EXPECT_EQ(owner.preview.enables, std::vector<bool>{true});
}

TEST_F(EngineSessionFaults, AcceptedRescanReadsTheSheetAgain) {
    answers = {kPageScanAgain};
    stopAfterPages = 2;
    RunSession();
    EXPECT_TRUE(testenv::Boxes().empty());
    EXPECT_EQ(praxssim::CallCount("zscReScan"), 1);
    EXPECT_EQ(record.postedScans, (std::vector<int>{1, 2}));
    // The second reading comes from zscReScan alone, with no further zscScan, yet the page gets a
    // new scan number, 2.
    EXPECT_EQ(praxssim::CallCount("zscScan"), 1);
}

TEST_F(EngineSessionFaults, JamLosesOnlyItsSheet) {
    praxssim::SheetFaults jam;
    // The second of three sheets jams while being read. It still counts as a read and uses up
    // number 2, so there are three reads but the posted scans are 1 and 3.
    jam.jamAtBand = 1;
    Feed({Sheet(), Sheet(jam), Sheet()});
    stopAfterPages = 2;
    RunSession();
    EXPECT_EQ(record.postedScans, (std::vector<int>{1, 3}));
    EXPECT_EQ(record.reads, 3);
}

TEST_F(EngineSessionFaults, DataLeftAtUnlockIsReadAwayAndTheStopIsLogged) {
    praxssim::SheetFaults f;
    f.dataLeftAtUnlock = 300000;
    Feed({Sheet(f)});
    RunSession();
    EXPECT_TRUE(testenv::Boxes().empty());
    const auto unlocks = Calls("zscUnLock");
    // The first unlock is refused because data remains. The session reads the data away and
    // unlocks again, which must succeed without any box.
    ASSERT_EQ(unlocks.size(), 2u);
    EXPECT_EQ(unlocks.front().result, ZSC_ERR_IIT_DATAREMAINS);
    EXPECT_EQ(unlocks.back().result, 0);
    EXPECT_EQ(owner.progress, std::vector<int>{0});
    QFile log(GetLogFolder() + QStringLiteral("joblog1.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(QStringLiteral("Stop Scan: Drawings")));
}

TEST_F(EngineSessionFaults, UnlockRefusedForEverIsToldThreeTimesThenGivenUp) {
    praxssim::AddScriptedResult({"zscUnLock", 1, 1000, 129, 0});
    testenv::AnswerAllBoxes(IDOK);
    RunSession();
    EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{1031, 1031, 1031}));
    // All four unlocks are refused, but the user is told of only three. After that Stop gives up,
    // and the owner still gets its closing status.
    EXPECT_EQ(praxssim::CallCount("zscUnLock"), 4);
    EXPECT_EQ(owner.statuses.back(), 600);
}

// The release time ends a wait for paper only while no preview is shown. The hidden and
// calibration cases must stop by themselves at 5 minutes, between 300000 and 301000 ms. The shown
// case must still be waiting when the test's own stop comes at 6 minutes.
TEST_F(EngineSessionFaults, UnattendedWaitForPaperStopsAfterTheReleaseTime) {
    struct Case {
        const char* name;
        ScanOwnerKind kind;
        bool previewShown;
    } cases[] = {{"hidden", ScanOwnerKind::SettingsView, false},
                 {"calibration", ScanOwnerKind::Calibration, false},
                 {"shown", ScanOwnerKind::SettingsView, true}};
    for (const Case& c : cases) {
        SetUp();
        // Elapsed time counts from kStart. Minutes left over from the case before would break the
        // upper limit on this one.
        clock.now = TestClock::kStart;
        Feed({});
        DefaultScanEngineHost().m_settings.enableRelease = 1;
        DefaultScanEngineHost().m_settings.releaseTimeMin = 5;
        owner.kind = c.kind;
        owner.hasPreview = c.kind != ScanOwnerKind::Calibration;
        owner.preview.visible = c.previewShown;
        clock.onSleep = [](int64_t elapsed) {
            if (elapsed >= 6 * 60000) // the test's own end of a wait that does not stop
                DefaultScanEngineHost().m_scanning = 0;
        };
        RunSession();
        EXPECT_TRUE(testenv::Boxes().empty()) << c.name;
        EXPECT_EQ(Scanning(), 0) << c.name;
        if (c.previewShown) {
            EXPECT_GE(clock.Elapsed(), 6 * 60000) << c.name;
        } else {
            EXPECT_GE(clock.Elapsed(), 5 * 60000) << c.name;
            EXPECT_LT(clock.Elapsed(), 5 * 60000 + 1000) << c.name;
        }
        clock.onSleep = nullptr;
    }
}

TEST_F(EngineSessionFaults, StopAfterAnUnsavedPageMovesTheStartRowOnWithinTheList) {
    struct Case {
        int index;
        int count;
        int mark;
        int expected;
    } cases[] = {{3, 10, 1118, 4}, {9, 10, 1118, 9}, {3, 10, 1117, 3}, {3, 10, 0, 3}};
    // Mark 1118 moves the row on by one, so 3 becomes 4. Row 9 of 10 is the last and stays 9,
    // since 10 would lie outside the list. Marks 1117 and 0 leave the row alone.
    for (const Case& c : cases) {
        SetUp();
        owner.param.m_currentIndex = c.index;
        owner.param.m_nameCount = c.count;
        configure = [&](TestSession& s) { s.m_lastPageMark = c.mark; };
        RunSession();
        EXPECT_EQ(owner.param.m_currentIndex, c.expected) << c.index << " " << c.mark;
        // The function holds references to this loop's variables, so it is dropped before they go
        // out of scope.
        configure = nullptr;
    }
}

TEST_F(EngineSessionFaults, UnlockThatAlwaysFindsDataIsGivenUpAfterItsDrains) {
    praxssim::AddScriptedResult({"zscUnLock", 1, 1000000, ZSC_ERR_IIT_DATAREMAINS, 0});
    bool stuck = false;
    // A way out for the test itself: if Stop drained without end, a day on the test's clock would
    // pass, the scripted refusals would be cleared and the unlock could succeed. The test then
    // fails on the stuck flag instead of hanging.
    clock.onSleep = [&](int64_t elapsed) {
        if (elapsed > 24 * 3600 * 1000LL && !stuck) { // a day of session time: let the session go
            stuck = true;
            praxssim::ClearScriptedResults();
        }
    };
    RunSession();
    EXPECT_FALSE(stuck) << "Stop drained and unlocked without end";
    // One first unlock, then at most one more after each drain round.
    EXPECT_LE(praxssim::CallCount("zscUnLock"), 1 + scanlimits::kUnlockDrainRounds);
    EXPECT_EQ(owner.statuses.back(), 600);
}

TEST_F(EngineSessionFaults, ScannerBusyForEverDoesNotHoldAStoppedSession) {
    praxssim::Timing timing;
    timing.idlePollPauseMs = 0;
    timing.busyPolls = 1 << 30;
    praxssim::SetTiming(timing);
    bool stuck = false;
    // Two times matter here: the stop at 5 seconds, which the status poll must obey, and the way
    // out at 10 minutes. The second makes zscGetStatus fail, so that a poll which ignored the stop
    // ends anyway and shows up in the stuck flag. That flag also keeps the failure from being
    // scripted twice.
    clock.onSleep = [&](int64_t elapsed) {
        if (elapsed >= 5000)
            DefaultScanEngineHost().m_scanning = 0; // the user's stop
        if (elapsed > 600000 && !stuck) {           // ten minutes of session time: let the session go
            stuck = true;
            praxssim::AddScriptedResult({"zscGetStatus", 0, 1 << 30, 129, 0});
        }
    };
    // Keeps an unexpected box from holding up the run, since this test is only about the session
    // ending.
    testenv::AnswerAllBoxes(IDOK);
    stopAfterPages = 2;
    RunSession();
    EXPECT_FALSE(stuck) << "the status poll went on after the stop";
    EXPECT_EQ(owner.statuses.back(), 600);
}
