/*
 * Checks template search, tone adjustments and smoothing on small synthetic bitmaps whose right
 * answers can be worked out by hand. The search test pastes a mark into a ramp page, sets a region
 * and compares the reported position. The second test changes bitmaps in place and reads pixels
 * back from inside and outside the region. No image files are read, and each table case builds its
 * own bitmap, so no case sees another's changes.
 */
#include "imaging/ChartImageOps.h"

#include <gtest/gtest.h>

namespace {

// An 8-bit page of a soft diagonal ramp (no flat area, so no window is featureless).
CPageBitmap Ramp(int width, int height) {
    CPageBitmap page;
    EXPECT_TRUE(page.Allocate(width, height, 8));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            page.Row(y)[x] = static_cast<uint8_t>(100 + (x + y) % 50);
    return page;
}

// A 40 x 40 mark: black frame, white ring, black centre.
CPageBitmap Mark() {
    CPageBitmap mark;
    EXPECT_TRUE(mark.Allocate(40, 40, 8));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            auto inside = [&](int a, int b) { return x >= a && x < b && y >= a && y < b; };
            mark.Row(y)[x] = inside(14, 26) ? 0 : inside(6, 34) ? 255 : 0;
        }
    return mark;
}

// Nothing is clipped here: the mark must fit on the page at left, top, and gain and offset must
// keep 0 and 255 within a byte. With 0.5 and 90, black becomes 90 and white 217.5, cut to 217.
void Paste(CPageBitmap& page, const CPageBitmap& mark, int left, int top, double gain, double offset) {
    for (int y = 0; y < mark.Height(); ++y)
        for (int x = 0; x < mark.Width(); ++x)
            page.Row(top + y)[left + x] = static_cast<uint8_t>(mark.Row(y)[x] * gain + offset);
}

} // namespace

TEST(CalibrationImageOps, TemplateSearchReportsTheTopLeftInsideTheRegion) {
    const CPageBitmap mark = Mark();
    const struct {
        const char* name;
        double gain, offset; // the mark as printed and scanned: lighter and flatter, or as it is
        bool present;
    } cases[] = {
        {"exact", 1.0, 0.0, true},
        {"washed out", 0.5, 90.0, true},
        {"absent", 1.0, 0.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPageBitmap page = Ramp(320, 220);
        if (c.present)
            Paste(page, mark, 123, 77, c.gain, c.offset);
        else // a plain black square instead of the mark
            for (int y = 77; y < 117; ++y)
                std::fill_n(page.Row(y) + 123, 40, uint8_t{0});
        page.SetRegionRect(QRect(20, 10, 250, 180));
        const TemplateMatch m = FindTemplate(page, mark, 80);
        EXPECT_EQ(m.found, c.present) << "score " << m.score;
        if (c.present) {
            // The position counts from the region's corner, not the page's: 123 - 20 = 103 and 77
            // - 10 = 67.
            EXPECT_EQ(m.x, 103);
            EXPECT_EQ(m.y, 67);
            // Holds for the washed-out mark too, so the score must not drop when contrast is
            // halved.
            EXPECT_GT(m.score, 0.99);
        }
    }
    // A mark outside the region is not seen.
    CPageBitmap page = Ramp(320, 220);
    Paste(page, mark, 250, 150, 1.0, 0.0);
    page.SetRegionRect(QRect(0, 0, 200, 140));
    EXPECT_FALSE(FindTemplate(page, mark, 80).found);
}

TEST(CalibrationImageOps, AdjustmentsAndFilterStayInsideTheRegion) {
    CPageBitmap page = Ramp(60, 40);
    page.SetRegionRect(QRect(10, 10, 20, 20));
    StretchIntensity(page);
    int lo = 255, hi = 0;
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 30; ++x) {
            lo = std::min<int>(lo, page.Row(y)[x]);
            hi = std::max<int>(hi, page.Row(y)[x]);
        }
    // The ramp inside the region runs from 100 to 149, so both ends must have moved to reach 0 and
    // 255.
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 255);
    EXPECT_EQ(page.Row(5)[5], 110) << "outside the region nothing changes";

    // The contrast results fit a scaling about 128: 128 - 28 * 1.5 = 86 and 128 - 28 * 0.5 = 114.
    // Intensity -500 takes 127 off 200; the same step from 100 would pass below zero and must stop
    // at 0, not wrap.
    const struct {
        const char* name;
        void (*apply)(CPageBitmap&);
        uint8_t in, out;
    } tones[] = {
        {"contrast +500", [](CPageBitmap& p) { ChangeContrast(p, 500); }, 100, 86},
        {"contrast -500", [](CPageBitmap& p) { ChangeContrast(p, -500); }, 100, 114},
        {"intensity -500", [](CPageBitmap& p) { ChangeIntensity(p, -500); }, 200, 73},
        {"intensity clipped", [](CPageBitmap& p) { ChangeIntensity(p, -500); }, 100, 0},
    };
    for (const auto& t : tones) {
        CPageBitmap one;
        ASSERT_TRUE(one.Allocate(1, 1, 8));
        one.Row(0)[0] = t.in;
        t.apply(one);
        EXPECT_EQ(one.Row(0)[0], t.out) << t.name;
    }

    // The smoothing filter spreads a lone bright pixel inside the region over its neighbours
    // and leaves one outside alone.
    CPageBitmap rgb;
    ASSERT_TRUE(rgb.Allocate(30, 30, 24));
    for (int y = 0; y < 30; ++y)
        std::fill_n(rgb.Row(y), 90, uint8_t{0});
    rgb.Row(10)[3 * 10 + 1] = 90;
    rgb.Row(25)[3 * 25 + 1] = 90;
    rgb.SetRegionRect(QRect(5, 5, 12, 12));
    EXPECT_EQ(ApplyEffectFilter(rgb, kFilterSmooth), ImgOk);
    // 90 shared over a 3 x 3 neighbourhood gives 10 for the pixel itself and for its diagonal
    // neighbour.
    EXPECT_EQ(rgb.Row(10)[3 * 10 + 1], 10);
    EXPECT_EQ(rgb.Row(11)[3 * 11 + 1], 10);
    EXPECT_EQ(rgb.Row(10)[3 * 10], 0) << "each channel on its own";
    EXPECT_EQ(rgb.Row(25)[3 * 25 + 1], 90);
    EXPECT_EQ(ApplyEffectFilter(rgb, 3), ImgErrUnsupported);
}
