// The preview's window-free rules: the typed page name, the fixed save size a page is fitted to
// and the canvas of a margin correction.
#include "scanviews/PreviewPageRules.h"
#include "PreviewFixture.h"
#include "base/CStdSizeTable.h"
#include "scanparam/ScanParam.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {

// Both sides must match a table entry exactly as stored, so a sheet entered as 297 x 210 would not
// be found. The index is needed because m_fixedSaveSize names a paper by its place in the table;
// -1 means no such entry, and the test stops on it.
int FixedSizeIndex(const CStdSizeTable& sizes, int widthMm, int lengthMm) {
    for (int i = 0; i < CStdSizeTable::kSaveSizeCount; ++i) {
        const tagStdSizeEntry& e = sizes.m_stdSizeTable2[static_cast<size_t>(i)];
        if (e.widthMm == widthMm && e.lengthMm == lengthMm)
            return i;
    }
    return -1;
}

// A rejected name shows one message and leaves the result string alone; an accepted one shows none
// and comes back trimmed and without a tif, pdf or kvd ending. CSV mode returns the text exactly
// as typed, blanks and tilde included.
TEST_F(PreviewDialog, TypedPageNameTable) {
    const QString shortFolder = QStringLiteral("/scans");
    // Folder and name count together for 1021: 241 + 20 = 261 characters are refused, while 6 +
    // 245 = 251 pass. The ending goes before the length is measured, so 249 letters plus ".tif"
    // pass although 253 letters are refused.
    const QString longFolder = QStringLiteral("/") + QString(240, u'f');
    const struct {
        const char* what;
        QString typed;
        QString folder;
        bool csv;
        int message; // 0: accepted
        QString expected;
    } cases[] = {
        {"tif ending dropped in any case", QStringLiteral("  plan.TIF "), shortFolder, false, 0,
         QStringLiteral("plan")},
        {"pdf and kvd endings dropped", QStringLiteral("plan.Pdf"), shortFolder, false, 0,
         QStringLiteral("plan")},
        {"jpg ending kept", QStringLiteral("plan.jpg"), shortFolder, false, 0, QStringLiteral("plan.jpg")},
        {"a bare ending is a name", QStringLiteral(".tif"), shortFolder, false, 0, QStringLiteral(".tif")},
        {"252 characters with a short folder", QString(245, u'a'), shortFolder, false, 0, QString(245, u'a')},
        {"253 characters", QString(253, u'a'), shortFolder, false, 2005, QString()},
        {"253 characters before a dropped ending", QString(249, u'a') + QStringLiteral(".tif"), QString(),
         false, 0, QString(249, u'a')},
        {"folder and name too long", QString(20, u'a'), longFolder, false, 1021, QString()},
        {"tilde", QStringLiteral("a~b"), shortFolder, false, 1001, QString()},
        {"slash", QStringLiteral("a/b"), shortFolder, false, 1001, QString()},
        {"reserved device name", QStringLiteral("lpt1"), shortFolder, false, 1002, QString()},
        {"empty", QStringLiteral("   "), shortFolder, false, 2004, QString()},
        {"csv job mode takes any name", QStringLiteral(" a~b.tif"), shortFolder, true, 0,
         QStringLiteral(" a~b.tif")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testenv::ClearBoxes();
        // The list holds the answers for the boxes to come, not their message ids; 1 is IDOK.
        if (c.message)
            testenv::ExpectBoxes({1});
        // The marker text tells a result that was left alone from one that was set to an empty
        // string.
        QString result = QStringLiteral("untouched");
        const bool ok = ValidatePreviewFileName(c.typed, c.folder, c.csv, &result);
        EXPECT_EQ(ok, c.message == 0);
        if (c.message) {
            EXPECT_EQ(testenv::BoxIds(), std::vector<int>{c.message});
            EXPECT_EQ(result, QStringLiteral("untouched"));
        } else {
            EXPECT_TRUE(testenv::BoxIds().empty());
            EXPECT_EQ(result, c.expected);
        }
    }
}

// A page is corrected when a side exceeds the paper by more than 200 px. A4 at 400 dpi is 210 *
// 400 / 25.4 = 3307 px wide, so 3600 is 293 over and 3400 just 93. One such side is enough: 4700
// is only 23 over 4677. The paper is turned to lie as the page does, and copy mode 1 reckons with
// 400 dpi whatever m_resolution holds.
TEST_F(PreviewRequests, StandardSizeCorrectionTable) {
    CStdSizeTable sizes;
    const int a4 = FixedSizeIndex(sizes, 210, 297);
    ASSERT_GE(a4, 0);
    const struct {
        const char* what;
        int fixedOn, index, copyMode, resolution, pageW, pageH;
        bool corrected;
        int w, h;
    } cases[] = {
        {"portrait page over A4 at 400 dpi", 1, a4, 0, 400, 3600, 4700, true, 3307, 4677},
        {"landscape page turns the paper", 1, a4, 0, 400, 4700, 3600, true, 4677, 3307},
        {"within 200 px on both sides", 1, a4, 0, 400, 3400, 4600, false, 0, 0},
        {"smaller on both sides", 1, a4, 0, 400, 3000, 4000, false, 0, 0},
        {"fixed size off", 0, a4, 0, 400, 3600, 4700, false, 0, 0},
        {"copy mode 1 counts 400 dpi", 1, a4, 1, 200, 3600, 4700, true, 3307, 4677},
        {"200 dpi settings", 1, a4, 0, 200, 3600, 4700, true, 1654, 2339},
        {"index beyond the fixed sizes", 1, CStdSizeTable::kSaveSizeCount, 0, 400, 9000, 9000, false, 0, 0},
        {"negative index", 1, -1, 0, 400, 9000, 9000, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CScanParam param;
        param.m_fixedSaveSizeOn = c.fixedOn;
        param.m_fixedSaveSize = c.index;
        param.m_copyMode = c.copyMode;
        param.m_resolution = c.resolution;
        // No size can be -7, so the value shows that the outputs stay unwritten when nothing is
        // corrected.
        int w = -7, h = -7;
        EXPECT_EQ(FindStandardSizeCorrection(param, sizes, c.pageW, c.pageH, &w, &h), c.corrected);
        EXPECT_EQ(w, c.corrected ? c.w : -7);
        EXPECT_EQ(h, c.corrected ? c.h : -7);
    }
}

// The rotation decides which margins widen the page and which two become its offset. For 0 the
// width is 100 + 1 + 2 = 103 and the offset left and top; for 1 it is 100 + 3 + 4 = 107 and the
// offset bottom and left. Kind 2 uses top and right, kind 3 right and bottom, and the unknown 9
// counts as 0.
TEST_F(PreviewRequests, MarginCanvasTable) {
    // A 100 x 200 page with left 1, right 2, top 3, bottom 4.
    const struct {
        int rotation;
        MarginCanvas expected;
    } cases[] = {
        {0, {103, 207, 1, 3}}, {1, {107, 203, 4, 1}}, {2, {107, 203, 3, 2}},
        {3, {103, 207, 2, 4}}, {9, {103, 207, 1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotation);
        MarginCanvas canvas;
        ASSERT_TRUE(ComputeMarginCanvas(100, 200, 1, 2, 3, 4, c.rotation, &canvas));
        EXPECT_EQ(canvas.width, c.expected.width);
        EXPECT_EQ(canvas.height, c.expected.height);
        EXPECT_EQ(canvas.x, c.expected.x);
        EXPECT_EQ(canvas.y, c.expected.y);
    }
    // Trims that leave nothing, or sums that would wrap, leave the page as it is.
    MarginCanvas untouched{1, 2, 3, 4};
    // Here the width comes to 100 - 60 - 40 = 0. With rotation 1 the top and bottom trims fall on
    // the width, 100 - 150 - 50 = -100. Two margins of INT32_MAX do not fit a 32-bit sum, so the
    // range must be settled before the result is used.
    EXPECT_FALSE(ComputeMarginCanvas(100, 200, -60, -40, 0, 0, 0, &untouched));
    EXPECT_FALSE(ComputeMarginCanvas(100, 200, 0, 0, -150, -50, 1, &untouched));
    EXPECT_FALSE(ComputeMarginCanvas(100, 200, INT32_MAX, INT32_MAX, 0, 0, 0, &untouched));
    EXPECT_EQ(untouched.width, 1);
    EXPECT_EQ(untouched.x, 3);
    // Trimming to one pixel still makes a canvas.
    MarginCanvas one;
    EXPECT_TRUE(ComputeMarginCanvas(100, 200, -99, 0, 0, 0, 0, &one));
    EXPECT_EQ(one.width, 1);
}

} // namespace
