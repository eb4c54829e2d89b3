// The session's value rules: scale words, page rotation by size, standard-size corrections, the
// names of driver results and sense codes and the choice of the message for a failed call.

#include "EngineFixture.h"

#include "base/CStdSizeTable.h"
#include "scanengine/DriverMessages.h"
#include "support/TestEnvironment.h"

using namespace enginetest;

namespace {

// Checks the value rules without running a scan: static functions are called directly, and the
// rules that need a session run on one that is never opened. The fixture points that session at a
// local parameter block, so a test writes parameters, page size or line count into the fields and
// then calls the rule that reads them. Rotation and size correction share those page fields. Where
// a rule asks the driver, the test scripts the simulated driver's answer first and resets the
// device before and after.
class OwnerlessSession : public ::testing::Test {
protected:
    // Declaration order matters: the bridge is built from the owner, and the session from the
    // bridge and the record, so each must exist before the next.
    TestOwner owner;
    CScanBridge bridge{owner};
    SessionRecord record;
    TestSession session{bridge, ScanOwnerKind::SettingsView, record};
    CScanParam param;

    void SetUp() override {
        PlainParams(param);
        session.m_pParam = &param;
    }
    // The parameters are declared after the session and so are destroyed before it; clearing the
    // pointer keeps the session's destructor from seeing a dead object.
    void TearDown() override { session.m_pParam = nullptr; }
};

using EngineSessionValues = OwnerlessSession;

} // namespace

TEST(EngineSessionScale, ScaleWordsStayWithinTheEffectiveResolution) {
    struct Case {
        int resolution;
        double scale;
        bool fixed;
        // Expected scale in tenths of a percent. Resolution times word is held between 100000 and
        // 2400000, and a raised word is rounded up: 100000 / 300 = 333.3 becomes 334, because 333
        // would give only 99900.
        int word;
    } cases[] = {
        {1200, 400.0, false, 2000},                          // 1200 x 4000 above 2400000: down to 2000
        {600, 400.0, false, 4000},                           // exactly 2400000 stays
        {100, 25.0, false, 1000},                            // 100 x 250 below 100000: up to 1000
        {300, 50.0, false, 500},    {300, 33.0, false, 334}, // 330 x 300 = 99000: up to 334
        {200, 150.0, true, 1000},                            // fixed save size scans at 100 %
        {0, 150.0, false, 1500},                             // no resolution: returns with the plain word
    };
    for (const Case& c : cases)
        EXPECT_EQ(CUSBKESTRA::ScaleWord(c.resolution, c.scale, c.fixed), c.word)
            << c.resolution << " dpi " << c.scale << " %";
}

// An input of 0 does not give level 0 in either scaling, and the upper values pinned here still
// fit in one byte.
TEST(EngineSessionScale, BackgroundAndUnevennessScalings) {
    EXPECT_EQ(CUSBKESTRA::ScaleBackgroundLevel(0), 3);
    EXPECT_EQ(CUSBKESTRA::ScaleBackgroundLevel(38), 250);
    EXPECT_EQ(CUSBKESTRA::ScaleUnevenness(0), 2);
    EXPECT_EQ(CUSBKESTRA::ScaleUnevenness(79), 246);
}

TEST(EngineSessionNames, ResultAndSenseNames) {
    EXPECT_EQ(ZscResultName(0), QStringLiteral("ZSC_OK"));
    EXPECT_EQ(ZscResultName(4), QStringLiteral("ZSC_TIMEOUT"));
    EXPECT_EQ(ZscResultName(154), QStringLiteral("ZSC_ERR_IIT_LOCKED"));
    EXPECT_EQ(ZscResultName(0x4000000), QStringLiteral("ZSC_ERR_IIT_ILLEGALREQUST"));
    // A code without a name is shown as eight hex digits with leading zeros: 99 is 0x63.
    EXPECT_EQ(ZscResultName(99), QStringLiteral("00000063"));
    // Results and senses are named separately: 0 is ZSC_OK as a result but ZSC_ERR_IIT_NON as a
    // sense.
    EXPECT_EQ(SenseCodeName(0), QStringLiteral("ZSC_ERR_IIT_NON"));
    EXPECT_EQ(SenseCodeName(0x33b8100), QStringLiteral("ZSC_ERR_IIT_DOCUMENT_TOO_LONG"));
    EXPECT_EQ(SenseCodeName(0xb3b0900), QStringLiteral("ZSC_ERR_IIT_READ_PAST_END_OF_MEDIUM"));
    EXPECT_EQ(SenseCodeName(0x3123400), QStringLiteral("03123400"));
}

TEST(EngineSessionNames, DriverErrorBoxByResultSenseAndQuestionBan) {
    struct Case {
        int result;
        // The sense refines the result: 0x2000000 gives message 1030 with sense 0x2040000 but 1031
        // with 0x2040100.
        int sense;
        bool noQuestion;
        // 0 means that no numbered message fits; the box then carries the composed text checked
        // after the loop.
        int message;
        // Whether the box asks instead of only telling. The question ban changes this alone, not
        // the message: result 150 gives 1040 either way.
        bool question;
    } cases[] = {
        {8, 0, false, 111, false},
        {129, 0, false, 1037, false},
        {137, 0, false, 1037, false},
        {138, 0, false, 0, false}, // not in the 1037 ranges: fallback
        {146, 0, false, 1037, false},
        {150, 0, false, 1040, true},
        {150, 0, true, 1040, false},
        {0x6000000, 0x6290000, false, 1039, false},
        {0x2000000, 0x2040000, false, 1030, false},
        {0x2000000, 0x2040100, false, 1031, true},
        {0x2000000, 0x2040200, false, 1032, true},
        {0x2000000, 0x2049000, false, 1033, true},
        {0x4000000, 0x2150100, false, 1034, false},
        {0x3000000, 0x33b8000, false, 1035, true},
        {0x3000000, 0x33b8000, true, 1035, false},
        {0x3000000, 0x33b8100, false, 1036, true},
        {0x4000000, 0x4080100, false, 1037, false},
        {0x6000000, 0, false, 1039, false},
        {0x7000000, 0x6290000, false, 1039, false},
        {0x5000000, 0x5260200, false, 1038, false},
        {0x2000000, 0x23a0000, false, 0, false},
        {0x3000000, 0x3000600, false, 0, false},
        {99, 0, false, 0, false},
    };
    for (const Case& c : cases) {
        const DriverErrorBox box =
            ChooseDriverErrorBox(c.result, c.sense, QStringLiteral("zscScan"), c.noQuestion);
        // Failures print in hex without a prefix, so the row for result 150 shows up as 96.
        EXPECT_EQ(box.messageId, c.message) << std::hex << c.result << " " << c.sense;
        EXPECT_EQ(box.question, c.question) << std::hex << c.result << " " << c.sense;
    }
    EXPECT_EQ(ChooseDriverErrorBox(0x2000000, 0x23a0000, QStringLiteral("zscScan"), false).text,
              QStringLiteral("unknown scanner error\n\nAPI=zscScan\n\nZSC_ERR_IIT_MEDIUMERROR"));
    // An empty function name still leaves its "API=" line in the text, and the unnamed result 99
    // ends it as hex.
    EXPECT_EQ(ChooseDriverErrorBox(99, 0, QString(), false).text,
              QStringLiteral("unknown scanner error\n\nAPI=\n\n00000063"));
}

TEST_F(EngineSessionValues, ShowDriverErrorAsksAndReturnsTheAnswer) {
    // The sense comes from the driver: a jam asks, Yes answers 1.
    praxssim::ResetDevice();
    // Calls 1 to 3 of the sense query answer with the jam, enough for one query by each of the
    // three 0x3000000 errors below.
    praxssim::AddScriptedResult({"zscGetIITLastError", 1, 3, 0x33b8000, 0});
    // The answers are used up in order: Yes returns 1 and No returns 0. The third error passes 1
    // as its last argument, which bans the question, so its box has only OK and returns 0.
    testenv::ExpectBoxes({IDYES, IDNO, IDOK});
    EXPECT_EQ(session.ShowDriverError(0x3000000, QStringLiteral("zscRead"), 0), 1);
    EXPECT_EQ(session.ShowDriverError(0x3000000, QStringLiteral("zscRead"), 0), 0);
    EXPECT_EQ(session.ShowDriverError(0x3000000, QStringLiteral("zscRead"), 1), 0);
    EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{1035, 1035, 1035}));
    EXPECT_EQ(testenv::Boxes()[0].request.flags & MB_TYPEMASK, unsigned(MB_YESNO));
    EXPECT_EQ(testenv::Boxes()[2].request.flags, unsigned(MB_OK | MB_ICONERROR));
    testenv::ExpectBoxes({IDOK});
    EXPECT_EQ(session.ShowDriverError(99, QStringLiteral("zscLockEx"), 0), 0);
    EXPECT_TRUE(testenv::Boxes().back().request.text.contains(QStringLiteral("API=zscLockEx")));
    praxssim::ResetDevice();
}

TEST_F(EngineSessionValues, SenseNameOnlyForDeviceErrorsAboveNotReady) {
    praxssim::ResetDevice();
    praxssim::AddScriptedResult({"zscGetIITLastError", 1, 2, 0x3123400, 0});
    EXPECT_EQ(session.GetSenseName(0x1000000), QString());
    EXPECT_EQ(session.GetSenseName(4), QString());
    EXPECT_EQ(session.GetSenseName(0x3000000), QStringLiteral("03123400"));
    // Three lookups but one query: 0x1000000 and 4 give an empty name without asking the driver,
    // so the scripted first answer is still there for 0x3000000.
    EXPECT_EQ(praxssim::CallCount("zscGetIITLastError"), 1);
    praxssim::ResetDevice();
}

TEST(EngineSessionRotation, RotationForSizeDecodesTheFiveWords) {
    struct Case {
        // Modes 0 and 2 look the rotation up by size index, 1 and 3 read the top two bits of word
        // 3, and 4 gives no rotation even with every bit of a word set.
        int sizeMode;
        int word; // 1..5
        // For standard sizes, group g is the three bits from bit 3 * g: 1 is 90°, 2 is 180°, 4 is
        // 270°, and 4 wins over 1. Index 13 reads group 9, so its 270° bit is 4 << 27.
        uint32_t bits;
        int index;
        // The codes do not follow the angle: 1 is 90°, 2 is 270° and 3 is 180°.
        int rotation;
    } cases[] = {
        {0, 1, 1u << 0, 0, 1},                                 // A0: word 1 group 0, 90°
        {0, 1, 2u << 3, 1, 3},                                 // group 1, 180°
        {0, 1, 2u << 3, 5, 3},                                 // the other orientation shares the group
        {0, 1, (1u | 4u) << 12, 4, 2},                         // 90° and 270° set: 270°
        {0, 1, (1u | 4u) << 12, 8, 2}, {2, 1, 1u << 15, 9, 1}, // group 5
        {2, 1, 4u << 27, 13, 2},                               // index 13: group 9
        {2, 1, 4u << 27, 17, 2},       {0, 4, 2u << 0, 18, 3},
        {0, 4, 1u << 12, 26, 1},       {0, 2, 1u << 15, 36, 1},
        {0, 2, 4u << 27, 44, 2},       {0, 5, 1u << 0, 45, 1},
        {0, 5, 2u << 9, 51, 3}, // 51 = 48's other orientation: group 3
        {0, 3, 1u << 0, 52, 1},        {0, 3, 4u << 27, 69, 2},
        {0, 5, 2u << 15, 70, 3},       {0, 5, 4u << 24, 76, 2}, // group 8
        {0, 5, 4u << 24, 75, 0},                                // group 7 is empty
        {1, 3, 1u << 30, 0, 1},                                 // synchro and custom: bits 30, 31 of word 3
        {3, 3, 1u << 31, 0, 3},        {3, 3, 3u << 30, 0, 2},
        {4, 1, 0xFFFFFFFFu, 0, 0}, // other size modes: none
    };
    for (const Case& c : cases) {
        // The other four words stay zero, so a lookup in the wrong word yields 0 and fails each
        // row that expects a turn.
        tagScanParamBlock p{};
        p.m_sizeMode = c.sizeMode;
        p.m_rotationBySize[c.word - 1] = c.bits;
        EXPECT_EQ(CUSBKESTRA::RotationForSize(p, c.index), c.rotation) << "index " << c.index;
    }
}

TEST_F(EngineSessionValues, LongPagesTurnOnlyByHalf) {
    param.m_sizeMode = 3;
    struct Case {
        uint32_t word3;
        // A quarter turn makes the line count the page width, so 90° and 270° are dropped at 65501
        // lines, while 180° survives even 70000.
        int lines;
        int rotation;
    } cases[] = {{1u << 30, 1000, 1}, {1u << 30, 65501, 0}, {3u << 30, 65501, 0}, {1u << 31, 70000, 3}};
    for (const Case& c : cases) {
        param.m_rotationBySize[2] = c.word3;
        session.m_pageLines = c.lines;
        EXPECT_EQ(session.GetPageRotation(), c.rotation) << c.lines;
    }
    // A standard size is looked up from the page's size: A4 upright is index 4 (word 1, group 4).
    param.m_sizeMode = 0;
    param.m_standardSeries = 0;
    // Group 4 starts at bit 12, and its value 2 means 180°, which comes back as code 3.
    param.m_rotationBySize[0] = 2u << 12;
    session.m_pageLines = 100;
    // Tenths of a millimetre: 2100 x 2970 is 210 x 297 mm.
    session.m_widthTenthMm = 2100;
    session.m_lengthTenthMm = 2970;
    EXPECT_EQ(session.GetPageRotation(), 3);
    session.m_widthTenthMm = 1234; // no standard size
    EXPECT_EQ(session.GetPageRotation(), 0);
}

TEST_F(EngineSessionValues, SizeCorrectionOnlyForUnscaledScansAtTheTableResolution) {
    CStdSizeTable& sizes = session.Settings().stdSizes;
    // Four different values, so that a swapped or dropped correction shows in the comparison.
    sizes.m_stdSizeTable[4].corrections[0] = 3;
    sizes.m_stdSizeTable[4].corrections[1] = 4;
    sizes.m_stdSizeTable[4].corrections[2] = 5;
    sizes.m_stdSizeTable[4].corrections[3] = 6;
    session.Settings().baseResolution = 400;
    session.m_widthTenthMm = 2100;
    session.m_lengthTenthMm = 2970;
    param.m_resolution = 400;
    param.m_sizeMode = 2;
    param.m_specificSize = 4;

    EXPECT_EQ(session.ComputeSizeCorrection(), 1);
    EXPECT_EQ(std::vector<int>(session.m_sizeCorrections, session.m_sizeCorrections + 4),
              (std::vector<int>{3, 4, 5, 6}));

    struct Case {
        const char* name;
        std::function<void()> change;
    } refusals[] = {
        {"150 %", [&] { param.m_scale = 150.0; }},
        {"resolution", [&] { param.m_resolution = 300; }},
        {"fixed size", [&] { param.m_fixedSaveSizeOn = 1; }},
        {"copy mode 1 at base 300",
         [&] {
             // Base and scan resolution change together, so they still agree and the refusal must
             // come from the copy mode.
             session.Settings().baseResolution = 300;
             param.m_resolution = 300;
             param.m_copyMode = 1;
         }},
    };
    for (const Case& c : refusals) {
        const CScanParam saved = param;
        const int savedBase = session.Settings().baseResolution;
        // A marker that differs from the table's 3, so a refused call that still wrote its result
        // would be noticed.
        session.m_sizeCorrections[0] = 77; // untouched when refused
        c.change();
        EXPECT_EQ(session.ComputeSizeCorrection(), 0) << c.name;
        EXPECT_EQ(session.m_sizeCorrections[0], 77) << c.name;
        // Each refusal starts from the accepted state; only the block part of the parameters is
        // put back, and the base resolution separately.
        static_cast<tagScanParamBlock&>(param) = saved;
        session.Settings().baseResolution = savedBase;
    }

    // Synchro: matched by width alone, the length corrections dropped.
    param.m_sizeMode = 1;
    // No standard length, so a match proves that the length is ignored. The last two corrections
    // still hold 5 and 6 from the first call, so the zeros expected below must be written by this
    // one.
    session.m_lengthTenthMm = 9999;
    EXPECT_EQ(session.ComputeSizeCorrection(), 1);
    EXPECT_EQ(std::vector<int>(session.m_sizeCorrections, session.m_sizeCorrections + 4),
              (std::vector<int>{3, 4, 0, 0}));
}
