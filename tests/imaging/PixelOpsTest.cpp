// Pixel operations of the page edits: turns, resize, trim and border, hatching, colour
// conversions of an area, merging a red plane, and their behaviour when memory is short.
#include "imaging/AllocationLimit.h"
#include "imaging/ImagingStatus.h"
#include "imaging/PageEditOps.h"
#include "imaging/RegionOps.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// The white-red-black palette of black-red pages: 0 white, 1 red, 2 black, the rest black.
std::vector<RgbQuad> NewWhiteRedBlackPalette() {
    std::vector<RgbQuad> p(256, MakeQuad(0, 0, 0));
    p[0] = MakeQuad(255, 255, 255);
    p[1] = MakeQuad(255, 0, 0);
    return p;
}

// A page of w x h whose pixels are a seeded random mix of the depth's values (at 8 bits the
// indexes 0 to 3 of the palette given; a 24-bit page a few colours).
CPageBitmap RandomPage(int bpp, int w, int h, bool whiteRedBlack = false, unsigned seed = 7) {
    // An ASSERT macro returns without a value and cannot be used in a function that returns a
    // page, hence EXPECT here.
    CPageBitmap b;
    EXPECT_TRUE(b.Allocate(w, h, bpp));
    if (whiteRedBlack)
        b.Palette() = NewWhiteRedBlackPalette();
    // The two resolutions differ so that a quarter turn can be seen to swap them.
    b.SetResolution(200, 300);
    // The fixed seed makes two calls with the same arguments give the same page. The resize and
    // border tests rely on this when they build their reference with a second call.
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t r = rng();
            // The mask keeps the value within the depth. A draw ending in 0xB7 gives 1 at 1 bit, 7
            // at 4 bits and 3 at 8 bits; at 24 bits its low 24 bits become the colour.
            const uint32_t v = bpp == 1 ? r & 1 : bpp == 24 ? (r & 0xFFFFFF) : bpp == 4 ? r & 15 : r & 3;
            PutPixelValue(b, x, y, v);
        }
    return b;
}

// The used bytes of the rows, including any spare bits in the last byte of a row. Comparing these
// is therefore stricter than comparing pixel values.
std::vector<uint8_t> Bytes(const CPageBitmap& b) {
    std::vector<uint8_t> out;
    for (int64_t y = 0; y < b.Height(); ++y)
        out.insert(out.end(), b.Row(y), b.Row(y) + b.RowBytes());
    return out;
}

// A depth to test, and whether its page gets the white-red-black palette instead of the one
// Allocate gives. The 8-bit depth is listed both ways.
struct DepthCase {
    int bpp;
    bool palette;
};
const DepthCase kDepths[] = {{1, false}, {4, false}, {8, false}, {8, true}, {24, false}};

TEST(PixelOps, RightAngleTurnsAreExactAtEveryDepth) {
    // Odd sizes so that bit and nibble packing is crossed at row ends.
    const int W = 37, H = 21;
    for (const DepthCase& d : kDepths) {
        const CPageBitmap original = RandomPage(d.bpp, W, H, d.palette);
        for (int degrees : {90, 180, 270}) {
            SCOPED_TRACE(testing::Message() << d.bpp << " bit, " << degrees);
            CPageBitmap b;
            ASSERT_TRUE(b.CopyFrom(original));
            ASSERT_EQ(RotatePageRightAngle(b, degrees), ImgOk);
            // Turns by 90 and 270 degrees swap the sides, and the resolutions with them; a half
            // turn keeps both.
            const bool quarter = degrees != 180;
            ASSERT_EQ(b.Width(), quarter ? H : W);
            ASSERT_EQ(b.Height(), quarter ? W : H);
            // Turning moves indexes and must not renumber them, so the palette has to stay equal
            // entry by entry.
            EXPECT_EQ(b.Palette(), original.Palette());
            EXPECT_EQ(b.XResolution(), quarter ? 300 : 200);
            // Mismatches are counted and checked once, so a broken turn gives one failure with a
            // number instead of up to 777 messages.
            int wrong = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    // A clockwise turn takes the top-left corner to the top-right.
                    const int nx = degrees == 90 ? H - 1 - y : degrees == 180 ? W - 1 - x : y;
                    // With W = 37 and H = 21 the pixel (0, 0) goes to (20, 0) at 90 degrees, to
                    // (36, 20) at 180 and to (0, 36) at 270.
                    const int ny = degrees == 90 ? x : degrees == 180 ? H - 1 - y : W - 1 - x;
                    wrong += PixelValueAt(b, nx, ny) != PixelValueAt(original, x, y);
                }
            EXPECT_EQ(wrong, 0);
            // Padding bits of 1-bit rows stay clear (a later reduction would read them).
            if (d.bpp == 1 && b.Width() % 8) {
                // Widths 37 and 21 both leave 5 pixels in the last byte, so the mask is 0xFF >> 5
                // = 7, the three low bits.
                for (int64_t y = 0; y < b.Height(); ++y)
                    EXPECT_EQ(b.Row(y)[b.RowBytes() - 1] & (0xFF >> (b.Width() % 8)), 0);
            }
        }
    }
}

// The free turn takes hundredths of a degree, positive being clockwise: 9000 must equal the
// right-angle turn by 90. The page keeps its width and height, so corners may be cut off and
// uncovered places are filled.
TEST(PixelOps, FreeTurnKeepsTheSizeAndFillsWithWhite) {
    // A quarter turn of a square page by the free turn matches the right-angle turn.
    for (const DepthCase& d : kDepths) {
        SCOPED_TRACE(d.bpp);
        // Only a square page fits its own outline after a quarter turn, so here nothing is cut off
        // and the two turns can agree byte for byte.
        CPageBitmap a = RandomPage(d.bpp, 30, 30, d.palette), b;
        ASSERT_TRUE(b.CopyFrom(a));
        ASSERT_EQ(RotatePageKeepSize(a, 9000), ImgOk);
        ASSERT_EQ(RotatePageRightAngle(b, 90), ImgOk);
        EXPECT_EQ(Bytes(a), Bytes(b));
        ASSERT_EQ(RotatePageKeepSize(a, -9000), ImgOk); // and back
        // 90 and then 270 degrees make a full turn, so both pages should now be back at their
        // starting pixels.
        ASSERT_EQ(RotatePageRightAngle(b, 270), ImgOk);
        EXPECT_EQ(Bytes(a), Bytes(b));
    }
    // An all-black page turned by 45 degrees: same size, white corners, black middle.
    CPageBitmap black;
    // Odd sides give the page an exact middle pixel, (50, 30), which stays in place under the
    // turn.
    ASSERT_TRUE(black.Allocate(101, 61, 24));
    for (int64_t y = 0; y < 61; ++y)
        std::fill_n(black.Row(y), 3 * 101, 0);
    ASSERT_EQ(RotatePageKeepSize(black, 4500), ImgOk);
    EXPECT_EQ(black.Width(), 101);
    EXPECT_EQ(black.Height(), 61);
    // The corner lies 50 left of and 30 above the middle. Turned back by 45 degrees it comes from
    // about 57 left of the middle, past the page's edge at 50, so it has no source pixel and must
    // be white.
    EXPECT_EQ(PixelValueAt(black, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(PixelValueAt(black, 100, 60), 0xFFFFFFu);
    EXPECT_EQ(PixelValueAt(black, 50, 30), 0u);
}

TEST(PixelOps, ResizeTrimAndBorder) {
    CPageBitmap b = RandomPage(1, 10, 6);
    const CPageBitmap original = RandomPage(1, 10, 6);
    // Doubling the width and tripling the height turns each pixel into a block of 2 x 3. Pixel (7,
    // 10) of the result, for example, comes from (3, 3).
    ASSERT_EQ(ResizePage(b, 20, 18), ImgOk);
    ASSERT_EQ(b.Width(), 20);
    ASSERT_EQ(b.Height(), 18);
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(PixelValueAt(b, x, y), PixelValueAt(original, x / 2, y / 3)) << x << "," << y;

    // A trim reaching past the page: the outside part is white; a border adds white.
    struct Case {
        int64_t left, top, w, h;
    };
    // One cut lies inside the page, one starts before its top-left corner and one runs past its
    // bottom-right corner. With left -3 and top -2, the original (0, 0) lands at (3, 2), and the
    // last row is outside again because it asks for row 6 of rows 0 to 5.
    for (const Case& c : {Case{2, 1, 5, 4}, Case{-3, -2, 8, 9}, Case{7, 4, 6, 5}}) {
        CPageBitmap t;
        ASSERT_TRUE(t.CopyFrom(original));
        ASSERT_EQ(TrimPage(t, c.left, c.top, c.w, c.h), ImgOk);
        ASSERT_EQ(t.Width(), c.w);
        for (int64_t y = 0; y < c.h; ++y)
            for (int64_t x = 0; x < c.w; ++x) {
                const int64_t sx = x + c.left, sy = y + c.top;
                // Outside the page the expected value is 0, which is white on a 1-bit page.
                const uint32_t expected =
                    (sx >= 0 && sy >= 0 && sx < 10 && sy < 6) ? PixelValueAt(original, sx, sy) : 0;
                ASSERT_EQ(PixelValueAt(t, x, y), expected) << x << "," << y;
            }
    }
    CPageBitmap g = RandomPage(8, 4, 4);
    // The widths are left 1, top 2, right 3 and bottom 0, so 4 x 4 becomes 8 x 6 and the old
    // corner (0, 0) moves to (1, 2).
    ASSERT_EQ(AddWhiteBorder(g, 1, 2, 3, 0), ImgOk);
    EXPECT_EQ(g.Width(), 8);
    EXPECT_EQ(g.Height(), 6);
    // Which index is white depends on the palette, so the page is asked for it.
    EXPECT_EQ(PixelValueAt(g, 0, 0), uint32_t(g.WhiteIndex()));
    EXPECT_EQ(PixelValueAt(g, 7, 5), uint32_t(g.WhiteIndex()));
    EXPECT_EQ(PixelValueAt(g, 1, 2), PixelValueAt(RandomPage(8, 4, 4), 0, 0));
    // A negative border width is refused rather than taken as a trim.
    EXPECT_EQ(AddWhiteBorder(g, -1, 0, 0, 0), ImgFailure);
}

TEST(PixelOps, HatchingTouchesOnlyTheRegion) {
    CPageBitmap b;
    ASSERT_TRUE(b.Allocate(40, 40, 8));
    b.Palette() = NewWhiteRedBlackPalette();
    // The fill comes after the palette is set, because index 0 means white only under this
    // palette.
    std::fill_n(b.Data(), b.BytesPerRow() * 40, 0); // white
    // The region is a 16 x 16 square with a 4 x 4 hole, so the loop below asks the region about
    // each pixel instead of comparing with a rectangle.
    CPageRegion region(QRect(8, 8, 16, 16));
    region.CutRect(QRect(12, 12, 4, 4));
    ASSERT_EQ(HatchRegion(b, region, HatchHorizontal, qRgb(255, 0, 0)), ImgOk);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool inside = region.Contains(x, y);
            // The lines inside the region are rows 8 and 16, from column 8 to 23. Row 24 would be
            // the next but lies just past the region's last row.
            const uint32_t expected = inside && y % 8 == 0 ? 1u : 0u; // entry 1 is red
            ASSERT_EQ(PixelValueAt(b, x, y), expected) << x << "," << y;
        }
    // On a 1-bit page black hatching sets bits; the diagonal runs up to the right.
    CPageBitmap mono;
    ASSERT_TRUE(mono.Allocate(16, 16, 1));
    // The two pixels expected to be set, (7, 0) and (0, 7), lie on the same diagonal x + y = 7,
    // while the corner (0, 0) stays clear.
    ASSERT_EQ(HatchRegion(mono, CPageRegion(QRect(0, 0, 16, 16)), HatchBDiagonal, qRgb(0, 0, 0)), ImgOk);
    EXPECT_EQ(PixelValueAt(mono, 7, 0), 1u);
    EXPECT_EQ(PixelValueAt(mono, 0, 7), 1u);
    EXPECT_EQ(PixelValueAt(mono, 0, 0), 0u);
}

TEST(PixelOps, AreaConversionsByIndexAndByColour) {
    // A white-red-black page whose entry 3 is blue: every non-white entry becomes black.
    CPageBitmap b;
    ASSERT_TRUE(b.Allocate(6, 2, 8));
    b.Palette() = NewWhiteRedBlackPalette();
    b.Palette()[3] = MakeQuad(0, 0, 255);
    const uint8_t row[6] = {0, 1, 2, 3, 1, 0};
    b.PutRow(0, row, 6);
    b.PutRow(1, row, 6);
    CPageBitmap byColour;
    ASSERT_TRUE(byColour.CopyFrom(b));
    // The last arguments are the index to leave alone, 0, and the index to write over the others,
    // 2. Row 0 goes from 0 1 2 3 1 0 to 0 2 2 2 2 0.
    ASSERT_EQ(SetNonWhiteIndexes(b, QRect(0, 0, 5, 1), 0, 2), ImgOk);
    const uint8_t expected[6] = {0, 2, 2, 2, 2, 0};
    EXPECT_TRUE(std::equal(expected, expected + 6, b.Row(0)));
    EXPECT_TRUE(std::equal(row, row + 6, b.Row(1))); // outside the rectangle

    // These conversions are checked by colour and not by index, since several palette entries are
    // black and any of them would do.
    ASSERT_EQ(ConvertAreaColours(byColour, QRect(0, 0, 6, 2), AreaToBlackWhite), ImgOk);
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(byColour.PixelColour(x, 1), row[x] == 0 ? MakeQuad(255, 255, 255) : MakeQuad(0, 0, 0));
    // This works on the result of the step before: pixel 1 is black by now and turns red, while
    // pixel 3 lies outside the three columns and stays black.
    ASSERT_EQ(ConvertAreaColours(byColour, QRect(0, 0, 3, 1), AreaToWhiteRed), ImgOk);
    EXPECT_EQ(byColour.PixelColour(1, 0), MakeQuad(255, 0, 0));
    EXPECT_EQ(byColour.PixelColour(0, 0), MakeQuad(255, 255, 255));
    EXPECT_EQ(byColour.PixelColour(3, 0), MakeQuad(0, 0, 0)); // outside

    // 24-bit: white-and-red leaves non-black colours alone.
    CPageBitmap rgb;
    ASSERT_TRUE(rgb.Allocate(3, 1, 24));
    // The bytes are in the order red, green, blue, so 10, 20, 30 reads back as 0x0A141E.
    const uint8_t px[9] = {0, 0, 0, 10, 20, 30, 255, 255, 255};
    rgb.PutRow(0, px, 9);
    ASSERT_EQ(ConvertAreaColours(rgb, QRect(0, 0, 3, 1), AreaToWhiteRed), ImgOk);
    EXPECT_EQ(PixelValueAt(rgb, 0, 0), 0xFF0000u);
    EXPECT_EQ(PixelValueAt(rgb, 1, 0), 0x0A141Eu);
    EXPECT_EQ(PixelValueAt(rgb, 2, 0), 0xFFFFFFu);
}

TEST(PixelOps, RedPlaneMergesAtAnOffsetAtEveryRedDepth) {
    CPageBitmap plane;
    ASSERT_TRUE(plane.Allocate(20, 3, 1));
    // One mark in each row, including the first and the last column, shows an offset that is wrong
    // at either edge.
    plane.SetPixelIndex(0, 0, 1);
    plane.SetPixelIndex(9, 1, 1);
    plane.SetPixelIndex(19, 2, 1);
    for (int bpp : {8, 24}) {
        SCOPED_TRACE(bpp);
        CPageBitmap page;
        ASSERT_TRUE(page.Allocate(30, 10, bpp));
        if (bpp == 8)
            page.Palette() = NewWhiteRedBlackPalette();
        // The offset is added to each set pixel: (0, 0), (9, 1) and (19, 2) become (5, 4), (14, 5)
        // and (24, 6).
        ASSERT_EQ(MergeRedPlaneAt(page, plane, 5, 4), ImgOk);
        int red = 0;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 30; ++x)
                red += page.PixelColour(x, y) == MakeQuad(255, 0, 0);
        // Exactly three red pixels means that clear bits of the plane left the page untouched.
        EXPECT_EQ(red, 3);
        EXPECT_EQ(page.PixelColour(5, 4), MakeQuad(255, 0, 0));
        EXPECT_EQ(page.PixelColour(14, 5), MakeQuad(255, 0, 0));
        EXPECT_EQ(page.PixelColour(24, 6), MakeQuad(255, 0, 0));
    }
    CPageBitmap mono;
    ASSERT_TRUE(mono.Allocate(30, 10, 1));
    EXPECT_EQ(MergeRedPlaneAt(mono, plane, 0, 0), ImgFailure); // 1 bit holds no red
}

TEST(PixelOps, ViewPerspectiveIsBakedIntoThePixels) {
    CPageBitmap b = RandomPage(8, 7, 4);
    b.SetViewPerspective(6);
    // The picture as viewed is taken before baking and serves as the reference: afterwards the
    // turned pixels with perspective 1 must look the same.
    const QImage viewed = ViewedImage(b);
    ASSERT_EQ(BakeViewPerspective(b), ImgOk);
    EXPECT_EQ(b.ViewPerspective(), 1);
    ASSERT_EQ(b.Width(), 4);
    ASSERT_EQ(b.Height(), 7);
    EXPECT_EQ(ViewedImage(b), viewed);
}

// An operation that cannot get memory must report it and leave the size and pixels alone, so it
// may not change the page before its new buffer is there.
TEST(PixelOps, ShortMemoryLeavesThePageAsItWas) {
    struct Op {
        const char* name;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        int (*run)(CPageBitmap&);
    };
    const Op ops[] = {
        {"turn 90", [](CPageBitmap& b) { return RotatePageRightAngle(b, 90); }},
        {"turn 180", [](CPageBitmap& b) { return RotatePageRightAngle(b, 180); }},
        {"free turn", [](CPageBitmap& b) { return RotatePageKeepSize(b, 250); }},
        {"resize", [](CPageBitmap& b) { return ResizePage(b, 50, 50); }},
        {"trim", [](CPageBitmap& b) { return TrimPage(b, 1, 1, 10, 10); }},
        {"border", [](CPageBitmap& b) { return AddWhiteBorder(b, 1, 1, 1, 1); }},
    };
    for (int bpp : {1, 8, 24}) {
        for (const Op& op : ops) {
            SCOPED_TRACE(testing::Message() << op.name << " at " << bpp);
            CPageBitmap b = RandomPage(bpp, 33, 17);
            const std::vector<uint8_t> before = Bytes(b);
            // The limit is set after the page is built, since building it needs a buffer too. It
            // stays in force until changed, so it is lifted right after the operation; otherwise
            // the next round's RandomPage would fail.
            SetPageAllocationLimit(1);
            const int r = op.run(b);
            SetPageAllocationLimit(0);
            EXPECT_EQ(r, ImgErrNoMemory);
            EXPECT_EQ(b.Width(), 33);
            EXPECT_EQ(Bytes(b), before);
        }
    }
}

TEST(PixelOps, LongOperationsReportPercentages) {
    // The handler is a lambda without captures, and it can still reach a static variable. The list
    // is cleared because a static keeps its contents if the test runs again in the same process.
    static std::vector<int> seen;
    seen.clear();
    const ImgStatusHandler previous = SetImgStatusCallback(
        [](int percent, void*) {
            seen.push_back(percent);
            return 1;
        },
        nullptr);
    CPageBitmap b = RandomPage(24, 50, 200);
    ASSERT_EQ(RotatePageKeepSize(b, 300), ImgOk);
    // The earlier handler goes back before the size check below, which leaves the test when it
    // fails.
    SetImgStatusCallback(previous.callback, previous.userData);
    ASSERT_GE(seen.size(), 10u);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 100);
    // Equal neighbours pass, so a percentage may be reported twice but may not fall.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

} // namespace
