#include "scanparam/ReadingSizeLimits.h"

#include "base/CStdSizeTable.h"
#include "platform/MessageBox.h"
#include "scanparam/ScanParam.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

// A custom-size block at the given resolution and scale.
tagScanParamBlock Block(int resolution, double scale, int colorMode = 0, int sizeMode = 3) {
    CScanParam p;
    p.m_resolution = resolution;
    p.m_scale = scale;
    p.m_colorMode = colorMode;
    p.m_sizeMode = sizeMode;
    return p.Block();
}

std::vector<int> Ids(const LimitNotes& notes) {
    std::vector<int> ids;
    for (const LimitNote& n : notes)
        ids.push_back(n.m_id);
    return ids;
}

const ReadingSizeScanner kScanner;

} // namespace

TEST(ReadingSizeLimits, ArithmeticConventions) {
    EXPECT_EQ(sizelimits::RoundHalfUp(2.5), 3);
    EXPECT_EQ(sizelimits::RoundHalfUp(2.49), 2);
    EXPECT_DOUBLE_EQ(sizelimits::OneDecimalForm(21.6875), 21.6); // 21.69 with its last digit dropped
    EXPECT_DOUBLE_EQ(sizelimits::OneDecimalForm(100.04), 100.0);
    EXPECT_DOUBLE_EQ(sizelimits::OneDecimalForm(33.4000000001), 33.4);
}

TEST(ReadingSizeLimits, ScaleAgainstResolutionTimesScale) {
    struct Case {
        int dpi;
        double typed;
        double shown;
        std::vector<int> ids;
        const char* arg;
    };
    const Case cases[] = {
        {100, 50.0, 100.0, {2501}, "100.0"}, // 5000 < 10000: first d with 100 x d + 0.5 >= 10000
        {400, 25.0, 25.0, {}, ""},           // exactly 10000
        {300, 25.0, 33.4, {2501}, "33.4"},   // 7500: 33.3 gives 9990.5, 33.4 gives 10020.5
        {600, 400.0, 400.0, {}, ""},         // exactly 240000
    };
    for (const Case& c : cases) {
        tagScanParamBlock b = Block(c.dpi, c.typed, 0, 0);
        LimitNotes notes;
        const double shown = CheckScaleLimitsValue(b, c.typed, kScanner, notes);
        EXPECT_DOUBLE_EQ(shown, c.shown) << c.dpi << " " << c.typed;
        EXPECT_DOUBLE_EQ(b.m_scale, c.shown) << c.dpi << " " << c.typed;
        EXPECT_EQ(Ids(notes), c.ids) << c.dpi << " " << c.typed;
        if (!notes.empty()) {
            EXPECT_EQ(notes[0].m_arg, QString::fromLatin1(c.arg));
            EXPECT_EQ(notes[0].m_flags, unsigned(MB_OK | MB_ICONWARNING));
        }
    }
}

TEST(ReadingSizeLimits, ScaleAgainstTheSizePixelLimits) {
    // 914 mm at 600 dpi has 21591 pixels; at 101 % the rounded 923 mm have 21803. The scale goes
    // back to 21600 / 21591 x 100 in its one-decimal form.
    tagScanParamBlock b = Block(600, 101.0);
    b.m_customWidth = 914;
    LimitNotes notes;
    EXPECT_DOUBLE_EQ(CheckScaleLimitsValue(b, 101.0, kScanner, notes), 100.0);
    EXPECT_EQ(Ids(notes), std::vector<int>{2502});
    EXPECT_EQ(notes[0].m_arg, QStringLiteral("100.0"));

    // Grey, 10000 mm at 400 dpi: 157480 pixels; the scale becomes 65500 / 157480 x 100, not
    // shortened (41.59...).
    b = Block(400, 100.0, 2);
    b.m_customWidth = 500;
    b.m_customLength = 10000;
    notes.clear();
    const double shown = CheckScaleLimitsValue(b, 100.0, kScanner, notes);
    EXPECT_NEAR(shown, 65500.0 / 157480.0 * 100.0, 1e-9);
    EXPECT_DOUBLE_EQ(b.m_scale, shown);
    EXPECT_EQ(Ids(notes), std::vector<int>{2502});
    EXPECT_EQ(notes[0].m_arg, QStringLiteral("41.6"));
}

TEST(ReadingSizeLimits, CustomWidth) {
    struct Case {
        int dpi;
        double scale;
        int typed;
        int width;
        bool reduced;
    };
    const Case cases[] = {
        {600, 100.0, 914, 914, false},  // 21591 pixels
        {600, 101.0, 914, 902, true},   // 21300 pixels give 901.7 mm; 911 mm scaled give 21520
        {400, 100.0, 2000, 1371, true}, // held to the scanner width (1372 mm), then to 21600 pixels
        {400, 100.0, 50, 100, false},
    };
    for (const Case& c : cases) {
        tagScanParamBlock b = Block(c.dpi, c.scale);
        LimitNotes notes;
        const WidthCheckResult r = CheckCustomWidthValue(b, c.typed, kScanner, notes);
        EXPECT_TRUE(r.m_checked);
        EXPECT_EQ(r.m_width, c.width) << c.typed;
        EXPECT_EQ(b.m_customWidth, c.width) << c.typed;
        EXPECT_EQ(r.m_reduced, c.reduced) << c.typed;
        EXPECT_EQ(notes.size(), c.reduced ? 1u : 0u);
        if (c.reduced) {
            EXPECT_EQ(notes[0].m_id, 2505);
            EXPECT_EQ(notes[0].m_arg, QString::number(c.width));
            EXPECT_EQ(notes[0].m_flags, unsigned(MB_OK));
        }
    }
    // Outside custom mode nothing is checked or written.
    tagScanParamBlock b = Block(600, 101.0, 0, 2);
    b.m_customWidth = 5;
    LimitNotes notes;
    EXPECT_FALSE(CheckCustomWidthValue(b, 914, kScanner, notes).m_checked);
    EXPECT_EQ(b.m_customWidth, 5);
}

TEST(ReadingSizeLimits, CustomLength) {
    struct Case {
        int dpi;
        int colorMode;
        int outputType;
        int typed;
        int length;
        std::vector<int> ids;
    };
    const Case cases[] = {
        {400, 2, 0, 10000, 4159, {2500}}, // grey: 157480 pixels
        {400, 0, 3, 10000, 4159, {2508}}, // KVD in black and white: only the 65535 limit
        {400, 0, 0, 10000, 10000, {}},    // black and white: no pixel limit
        {400, 3, 0, 9000, 4159, {2500}},  // full colour: 7500 mm without a message, then 65500 pixels
        {100, 3, 0, 9000, 7500, {}},      // 29528 pixels
        {400, 0, 0, 20000, 15000, {}},    {400, 5, 0, 50, 100, {}},
    };
    for (const Case& c : cases) {
        tagScanParamBlock b = Block(c.dpi, 100.0, c.colorMode);
        b.m_outputType = c.outputType;
        LimitNotes notes;
        int length = 0;
        ASSERT_TRUE(CheckCustomLengthValue(b, c.typed, kScanner, length, notes));
        EXPECT_EQ(length, c.length) << c.typed << " mode " << c.colorMode;
        EXPECT_EQ(b.m_customLength, c.length);
        EXPECT_EQ(Ids(notes), c.ids) << c.typed << " mode " << c.colorMode;
        for (const LimitNote& n : notes) {
            EXPECT_EQ(n.m_arg, QStringLiteral("4159"));
            EXPECT_EQ(n.m_flags, unsigned(MB_OK));
        }
    }
}

TEST(ReadingSizeLimits, ResolutionAgainstScaleAndPixels) {
    // Scale 25 and 300 dpi: 7500 < 10000, the resolution rises to 400.
    tagScanParamBlock b = Block(300, 25.0, 0, 0);
    LimitNotes notes;
    EXPECT_EQ(CheckResolutionLimitsValue(b, 300, kScanner, notes), 400);
    EXPECT_EQ(b.m_resolution, 400);
    EXPECT_EQ(Ids(notes), std::vector<int>{2503});
    EXPECT_EQ(notes[0].m_arg, QStringLiteral("400"));

    // Grey custom length 4000 mm at 600 dpi: 94488 pixels; 65500 / 94488 x 600 = 415.
    b = Block(600, 100.0, 2);
    b.m_customWidth = 500;
    b.m_customLength = 4000;
    notes.clear();
    EXPECT_EQ(CheckResolutionLimitsValue(b, 600, kScanner, notes), 415);
    EXPECT_EQ(b.m_resolution, 415);
    EXPECT_EQ(Ids(notes), std::vector<int>{2504});

    // Width 1372 mm at 600 dpi and 100 %: 32409 pixels; 21600 / 32409 x 600 = 399.
    b = Block(600, 100.0, 0);
    b.m_customWidth = 1372;
    notes.clear();
    EXPECT_EQ(CheckResolutionLimitsValue(b, 600, kScanner, notes), 399);
    EXPECT_EQ(Ids(notes), std::vector<int>{2504});
}

TEST(ReadingSizeLimits, CorrectedResolutionStaysInsideTheScannerRange) {
    // Grey, 15000 mm at 400 %: even 100 dpi gives 236220 pixels. The resolution would have to be
    // 27 dpi; it stays at 100 and the scale is lowered instead.
    tagScanParamBlock b = Block(100, 400.0, 2);
    b.m_customWidth = 200;
    b.m_customLength = 15000;
    LimitNotes notes;
    EXPECT_EQ(CheckResolutionLimitsValue(b, 100, kScanner, notes), 100);
    EXPECT_EQ(b.m_resolution, 100);
    EXPECT_EQ(Ids(notes), (std::vector<int>{2504, 2502}));
    EXPECT_EQ(notes[0].m_arg, QStringLiteral("100"));
    EXPECT_DOUBLE_EQ(b.m_scale, 110.9); // 65500 / 59055 x 100, one decimal
    EXPECT_LE(sizelimits::ScaledPixelsTruncated(b.m_customLength, b.m_scale, 100), 65500);

    // The width the same way: 1372 mm at 400 % and 100 dpi has 21606 pixels.
    b = Block(100, 400.0, 0);
    b.m_customWidth = 1372;
    notes.clear();
    EXPECT_EQ(CheckResolutionLimitsValue(b, 100, kScanner, notes), 100);
    EXPECT_EQ(Ids(notes), (std::vector<int>{2504, 2502}));
    EXPECT_LE(sizelimits::ScaledPixelsRounded(b.m_customWidth, b.m_scale, 100), 21600);
    EXPECT_GE(b.m_scale, 25.0);
}

TEST(ReadingSizeLimits, DamagedBlocksNeverDivideByZeroOrLoopForever) {
    const double scales[] = {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), 1e-300};
    for (double scale : scales) {
        for (int dpi : {0, -7, 100000}) {
            tagScanParamBlock b = Block(dpi, scale, 2);
            b.m_customWidth = 1372;
            b.m_customLength = 15000;
            LimitNotes notes;
            const int r = CheckResolutionLimitsValue(b, dpi, kScanner, notes);
            EXPECT_GE(r, 100);
            EXPECT_LE(r, 600);
            b = Block(dpi, scale, 2);
            b.m_customLength = 15000;
            const double s = CheckScaleLimitsValue(b, scale, kScanner, notes);
            EXPECT_TRUE(std::isfinite(s) || !std::isfinite(scale));
            b = Block(dpi, scale, 2);
            const WidthCheckResult w = CheckCustomWidthValue(b, 1372, kScanner, notes);
            EXPECT_GE(w.m_width, 1);
            EXPECT_LE(w.m_width, 1372);
            int length = 0;
            EXPECT_TRUE(CheckCustomLengthValue(b, 15000, kScanner, length, notes));
            EXPECT_GE(length, 1);
        }
    }
}

TEST(ReadingSizeLimits, SpecificSizeFallsBackToAFittingEntry) {
    const CStdSizeTable sizes;
    const tagStdSizeEntry* table = sizes.m_stdSizeTable.data();
    // JIS-A0 portrait (841 mm) at 600 dpi and 200 %: far too wide. A1..A4 portrait follow it; A2
    // (420 mm, 19843 pixels at 200 %) is the first that fits.
    tagScanParamBlock b = Block(600, 200.0, 0, 2);
    LimitNotes notes;
    const int fit = FitSpecificSize(b, table, 0, 7, kScanner, notes);
    EXPECT_EQ(fit, 2);
    ASSERT_EQ(Ids(notes), std::vector<int>{2505});
    // %1: the mm of (21600 / 200 truncated) x 100 = 10800 pixels at 600 dpi.
    EXPECT_EQ(notes[0].m_arg, QStringLiteral("457"));

    // A size that fits is kept without a message.
    notes.clear();
    EXPECT_EQ(FitSpecificSize(b, table, 4, 7, kScanner, notes), 4);
    EXPECT_TRUE(notes.empty());

    // At 400 % and 600 dpi a sheet must be at most 228 mm wide. From JIS-A1 landscape (entry 5)
    // none of the next four fits, so the search starts again at entry 0: JIS-A4 portrait (4).
    b = Block(600, 400.0, 0, 2);
    notes.clear();
    EXPECT_EQ(FitSpecificSize(b, table, 5, 7, kScanner, notes), 4);
    EXPECT_EQ(Ids(notes), std::vector<int>{2505});

    // With no fitting entry at all the previous selection stays.
    CStdSizeTable wide;
    for (tagStdSizeEntry& e : wide.m_stdSizeTable)
        e.widthMm = 2000;
    notes.clear();
    EXPECT_EQ(FitSpecificSize(b, wide.m_stdSizeTable.data(), 5, 7, kScanner, notes), 7);
}
