// What the session hands the scanner, read back from the driver's trace: the action and window
// records over colour, size and copy mode.

#include "EngineFixture.h"

#include "base/SizeUnits.h"
#include "scanengine/ScanEngineHost.h"
#include "support/TestEnvironment.h"

using namespace enginetest;

namespace {

struct GoldenCase {
    const char* name;
    int colourMode;
    int sizeMode;
    int copyMode;
    bool rawTransfer;
    bool negative;
    // expected
    uint32_t actionKind; // bits 8-11 of the action flags
    int composition;
    int bits;
    int compression;
    uint32_t synchroBit; // bit 3 of the size flags
    int dataKind;        // bits 0-2 of the size flags
};

class EngineSessionGolden : public EngineTest, public ::testing::WithParamInterface<GoldenCase> {};

} // namespace

TEST_P(EngineSessionGolden, ActionAndWindowRecords) {
    const GoldenCase& c = GetParam();
    CScanParam& p = owner.param;
    p.m_colorMode = c.colourMode;
    p.m_sizeMode = c.sizeMode;
    p.m_copyMode = c.copyMode;
    p.m_standardSeries = 0;
    p.m_synchroSeries = 0;
    p.m_quality[3].m_values[IQ_NEGATIVE] = c.negative ? 1 : 0;
    for (int i = 0; i < 8; ++i) {
        p.m_colorDensity[i] = i;
        p.m_colorDensityFull[i] = 6 - (i % 7);
    }
    p.m_colorCut[4] = 1; // blue
    p.m_frameEraseOn = 1;
    p.m_frameErase[0] = 5;  // top
    p.m_frameErase[1] = 10; // left
    p.m_frameErase[2] = 15; // bottom
    p.m_frameErase[3] = 20; // right
    p.m_resolution = 400;
    DefaultScanEngineHost().m_settings.enableRawTransfer = c.rawTransfer ? 1 : 0;
    DefaultScanEngineHost().m_settings.compressionLevel = 77;

    RunSession();
    ASSERT_EQ(record.postedScans.size(), 1u);

    ZscActionParamRec action{};
    ASSERT_TRUE(LastRecord("zscSetActionParam", action));
    EXPECT_EQ((action.Flags >> 8) & 0xF, c.actionKind);
    EXPECT_EQ(action.Flags & 0x3C, (1u << 2) | (1u << 4)); // transfer path bits
    EXPECT_EQ((action.Flags >> 6) & 3, 1u);                // automatic start
    const bool full = c.colourMode == 3;
    // Elements 0, 2, 1, 3, 4, 5, 6 of the density array as d x 36 + 20; blue is cut.
    const int order[7] = {0, 2, 1, 3, 4, 5, 6};
    for (int i = 0; i < 7; ++i) {
        const int d = full ? p.m_colorDensityFull[order[i]] : p.m_colorDensity[order[i]];
        const int expected = order[i] == 4 ? 1 : (d * 36 + 20) & 0xFF;
        EXPECT_EQ(action.Density[i], expected) << i;
    }

    ZscWindowParamRec w{};
    ASSERT_TRUE(LastRecord("zscSetWindowParam", w));
    EXPECT_EQ(w.Composition, c.composition);
    EXPECT_EQ(w.BitsPerPixel, c.bits);
    EXPECT_EQ(w.Compression, c.compression);
    if (c.compression == 1) {
        EXPECT_EQ(w.JpegQuality, 77);
    }
    EXPECT_EQ(w.XResolution, 400);
    EXPECT_EQ(w.FrameEraseLeft, 157); // 10 mm at 400 dpi
    EXPECT_EQ(w.FrameEraseRight, 315);
    EXPECT_EQ(w.FrameEraseTop, 79);
    EXPECT_EQ(w.FrameEraseBottom, 236);
    EXPECT_EQ(w.ColorDensity[4], 1);
    EXPECT_EQ(w.SizeFlags & 7u, static_cast<uint32_t>(c.dataKind));
    EXPECT_EQ(w.SizeFlags & 8u, c.synchroBit);
    // "sheetsizeMargin" 5: margins 25, the third 100 in the automatic standard size mode.
    EXPECT_EQ(w.SizeMargin[0], 25);
    EXPECT_EQ(w.SizeMargin[1], 25);
    EXPECT_EQ(w.SizeMargin[2], c.sizeMode == 0 ? 100 : 25);
    EXPECT_EQ(w.SizeMargin[3], 25);
    const auto scanParams = Calls("zscSetScanParam");
    if (c.sizeMode <= 1) {
        ASSERT_FALSE(scanParams.empty());
        EXPECT_EQ(scanParams.back().args[2], 50); // tolerance twice
        EXPECT_EQ(scanParams.back().args[3], 50);
    } else {
        EXPECT_TRUE(scanParams.empty());
        EXPECT_EQ(w.Width, MmToPixels(210, 400));
        EXPECT_EQ(w.Length, MmToPixels(297, 400));
    }
}

INSTANTIATE_TEST_SUITE_P(
    ColourSizeCopy, EngineSessionGolden,
    ::testing::Values(GoldenCase{"bwCustom", 0, 3, 0, false, false, 0, 0, 1, 0, 0, 2},
                      GoldenCase{"bwAutoStandard", 0, 0, 0, false, false, 0, 0, 1, 0, 0, 2},
                      GoldenCase{"greySynchro", 2, 1, 0, false, false, 0, 2, 8, 1, 8, 1},
                      GoldenCase{"colourJpeg", 3, 3, 0, false, false, 1, 3, 24, 1, 0, 1},
                      GoldenCase{"colourNegative", 3, 3, 0, false, true, 2, 3, 24, 1, 0, 1},
                      GoldenCase{"colourRaw", 3, 3, 0, true, false, 1, 7, 24, 0, 0, 1},
                      GoldenCase{"redBlack", 4, 3, 0, false, false, 6, 14, 2, 1, 0, 1},
                      GoldenCase{"redBlackHalftone", 5, 0, 0, false, false, 6, 15, 2, 1, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

using EngineSessionCopyMode = EngineTest;

TEST_F(EngineSessionCopyMode, CopyModeOneLeavesActionAndWindowToTheCopier) {
    owner.param.m_copyMode = 1;
    owner.param.m_colorMode = 3;
    RunSession();
    EXPECT_EQ(record.postedScans.size(), 1u);
    EXPECT_EQ(praxssim::CallCount("zscSetActionParam"), 0);
    EXPECT_EQ(praxssim::CallCount("zscSetWindowParam"), 0);
    EXPECT_EQ(praxssim::CallCount("zscSetModeParam"), 1); // once, when the scanner is opened
    const auto locks = Calls("zscLockEx");
    ASSERT_FALSE(locks.empty());
    EXPECT_EQ(locks.back().args[2], 2);                 // lock mode = copy mode + 1
    EXPECT_EQ(praxssim::CallCount("zscScanCancel"), 1); // Stop cancels the copy
}

TEST_F(EngineSessionCopyMode, CopyModeTwoTakesCompositionAndThresholdFromTheCopier) {
    praxssim::SetCopierWindow({ZSC_COMP_GRAY, 600, 99});
    owner.param.m_copyMode = 2;
    owner.param.m_colorMode = 0;
    owner.param.m_colorCut[1] = 1; // yellow
    RunSession();
    ASSERT_EQ(record.postedScans.size(), 1u);
    ZscWindowParamRec w{};
    ASSERT_TRUE(LastRecord("zscSetWindowParam", w));
    EXPECT_EQ(w.Composition, ZSC_COMP_GRAY);
    EXPECT_EQ(w.BitsPerPixel, 8);
    EXPECT_EQ(w.Compression, 1);
    EXPECT_EQ(w.Threshold, 99);
    EXPECT_EQ(w.ColorDensity[2], 1); // cut colours apply in copy mode 2 too
}

TEST_F(EngineSessionCopyMode, RedBlackCopyForKvdOutputStopsBeforeReading) {
    praxssim::SetCopierWindow({ZSC_COMP_REDBLACK, 600, 128});
    owner.param.m_copyMode = 2;
    owner.param.m_colorMode = 4;
    owner.param.m_outputType = 3;
    testenv::ExpectBoxes({IDOK});
    RunSession();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2036});
    EXPECT_EQ(record.reads, 0);
}

TEST_F(EngineSessionCopyMode, CalibrationScansItsOwnWindowWhateverTheSettings) {
    owner.kind = ScanOwnerKind::Calibration;
    owner.hasPreview = false;
    owner.param.m_resolution = 200; // not used: the calibration has settings of its own
    RunSession();
    ASSERT_EQ(record.postedScans.size(), 1u);
    ZscWindowParamRec w{};
    ASSERT_TRUE(LastRecord("zscSetWindowParam", w));
    EXPECT_EQ(w.XResolution, 600);
    EXPECT_EQ(w.Width, MmToPixels(297, 600));
    EXPECT_EQ(w.Length, MmToPixels(210, 600));
    EXPECT_EQ(w.Composition, ZSC_COMP_COLOR_RAW);
    EXPECT_EQ(w.BitsPerPixel, 24);
    EXPECT_EQ(w.Compression, 0);
    EXPECT_EQ(owner.storedPages, 0); // no document to store page settings in
}

namespace {
class InputsCheckedScanOffsets : public EngineTest {};
} // namespace

// A start offset the form allows but the scanner cannot start at (before the paper's edge) is held
// to what the scanner takes: the scan runs instead of failing with the scanner's error.
TEST_F(InputsCheckedScanOffsets, OffsetsBeforeThePaperEdgeAreHeldToIt) {
    struct Case {
        int mmX, mmY;
        int pixelsX, pixelsY; // at 400 dpi
    };
    const Case cases[] = {{-500, -999, 0, 0}, {-1, 0, 0, 0}, {10, -3, 157, 0}, {0, 20, 0, 315}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mmX << " x " << c.mmY << " mm");
        if (&c != cases) { // a fresh scanner and parameters for each case
            TearDown();
            SetUp();
            record = SessionRecord();
        }
        owner.param.m_resolution = 400;
        owner.param.m_startOffsetX = c.mmX;
        owner.param.m_startOffsetY = c.mmY;
        RunSession();
        EXPECT_EQ(record.postedScans.size(), 1u);
        EXPECT_TRUE(testenv::BoxIds().empty()) << testing::PrintToString(testenv::BoxIds());
        ZscWindowParamRec w{};
        ASSERT_TRUE(LastRecord("zscSetWindowParam", w));
        EXPECT_EQ(w.XOffset, c.pixelsX);
        EXPECT_EQ(w.YOffset, c.pixelsY);
    }
}
