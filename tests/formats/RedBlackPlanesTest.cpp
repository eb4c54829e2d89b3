#include "formats/RedBlackPlanes.h"
#include "formats/ImageFileOps.h"
#include "imaging/ImageCodec.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <gtest/gtest.h>
#include <tiffio.h>

using fixtures::Kind;

namespace {

// A white/red/black page bitmap (0 white, 1 red, 2 black) from the fixture pattern.
CPageBitmap WrbBitmap(int width, int height, int seed) {
    fixtures::Page p = fixtures::MakePage(Kind::RedBlackPalette, width, height, 1, seed);
    CPageBitmap b;
    b.Allocate(width, height, 8);
    b.Palette() = NewWhiteRedBlackPalette();
    for (int y = 0; y < height; ++y)
        std::memcpy(b.Row(y), p.pixels.data() + y * width, width);
    b.SetResolution(200, 200);
    return b;
}

QByteArray FileBytes(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

} // namespace

TEST(RedBlackPlanes, IndexesFromThePalette) {
    CPageBitmap b;
    uint8_t red = 9, black = 9, white = 9;
    FindRedBlackWhiteIndexes(b, red, black, white); // not allocated: untouched
    EXPECT_EQ(red + black + white, 27);
    b.Allocate(4, 4, 8);
    const RgbQuad bwr[3] = {MakeQuad(0, 0, 0), MakeQuad(255, 255, 255), MakeQuad(255, 0, 0)};
    b.SetPaletteColors(0, 3, bwr);
    FindRedBlackWhiteIndexes(b, red, black, white);
    EXPECT_EQ(black, 0);
    EXPECT_EQ(white, 1);
    EXPECT_EQ(red, 2);
    CPageBitmap rgb;
    rgb.Allocate(4, 4, 24);
    FindRedBlackWhiteIndexes(rgb, red, black, white);
    EXPECT_EQ(white, 0);
    EXPECT_EQ(black, 1);
    EXPECT_EQ(red, 2);
}

// Split into planes and merged back, a white/red/black page is identical, also when the width
// is not a multiple of 8.
TEST(RedBlackPlanes, SplitAndMergeGiveTheSamePage) {
    const QString dir = testenv::NewFolder();
    CPageBitmap page = WrbBitmap(61, 40, 2);
    const QString black = dir + QStringLiteral("/page.tif");
    const QString red = dir + QStringLiteral("/page.tif.red.tif");
    ASSERT_EQ(SaveBlackPlaneTIFF(page, black), 1);
    ASSERT_EQ(SaveRedPlaneTIFF(page, red), 1);
    for (const QString& plane : {black, red}) {
        fixtures::ReadPage p;
        ASSERT_TRUE(fixtures::ReadTiffPage(plane, 0, p));
        EXPECT_EQ(p.bitsPerSample, 1);
        EXPECT_EQ(p.compression, COMPRESSION_CCITTFAX4);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 61; ++x) {
                const bool set = p.pixels[y * 8 + x / 8] & (0x80 >> (x % 8));
                const int index = page.PixelIndex(x, y);
                ASSERT_EQ(set, plane == black ? index == 2 : index == 1) << x << "," << y;
            }
    }
    EXPECT_EQ(page.BitsPerPixel(), 8); // the writers never change the bitmap
    ASSERT_EQ(MergeRedPlaneFile(black, red), 1);
    fixtures::ReadPage merged;
    ASSERT_TRUE(fixtures::ReadTiffPage(black, 0, merged));
    EXPECT_EQ(merged.compression, COMPRESSION_PACKBITS);
    ASSERT_EQ(merged.pixels.size(), size_t(61 * 40));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 61; ++x)
            ASSERT_EQ(merged.pixels[y * 61 + x], page.PixelIndex(x, y)) << x << "," << y;
    EXPECT_EQ(merged.red[1] >> 8, 255);
    EXPECT_EQ(merged.green[1], 0);
    EXPECT_FALSE(QFile::exists(black + QStringLiteral(".tmpbr.tif")));
}

// Three pages, red only on page 3: all become 8-bit PackBits pages in order, only page 3 red.
TEST(RedBlackPlanes, MergeManyPagesAndRefusals) {
    const QString dir = testenv::NewFolder();
    const QString pages = dir + QStringLiteral("/pages.tif");
    const QString red = dir + QStringLiteral("/pages.tif.br.tif");
    std::vector<fixtures::Page> mono = {fixtures::MakePage(Kind::Bilevel, 30, 20, 4, 1),
                                        fixtures::MakePage(Kind::Bilevel, 30, 20, 4, 2),
                                        fixtures::MakePage(Kind::Bilevel, 30, 20, 4, 3)};
    ASSERT_TRUE(fixtures::WriteTiff(pages, mono));
    std::vector<fixtures::Page> planes = {fixtures::MakePage(Kind::Bilevel, 30, 20, 4, 0),
                                          fixtures::MakePage(Kind::Bilevel, 30, 20, 4, 0),
                                          fixtures::MakePage(Kind::Bilevel, 30, 20, 4, 0)};
    planes[0].pixels.assign(planes[0].pixels.size(), 0);
    planes[1].pixels.assign(planes[1].pixels.size(), 0);
    planes[2].pixels.assign(planes[2].pixels.size(), 0);
    planes[2].pixels.back() = 0x80; // one red pixel in the last row... (x = 24)
    planes[2].pixels[0] = 0xFF;     // and eight in the first
    ASSERT_TRUE(fixtures::WriteTiff(red, planes));

    // A plane file with fewer pages fails and leaves the page file as it was.
    const QString shortRed = dir + QStringLiteral("/short.tif");
    ASSERT_TRUE(fixtures::WriteTiff(shortRed, {planes[0], planes[1]}));
    const QByteArray before = FileBytes(pages);
    EXPECT_EQ(MergeRedPlaneFile(pages, shortRed), 0);
    EXPECT_EQ(FileBytes(pages), before);
    // So does a plane of another size.
    const QString wide = dir + QStringLiteral("/wide.tif");
    ASSERT_TRUE(fixtures::WriteTiff(wide, {fixtures::MakePage(Kind::Bilevel, 31, 20), planes[1], planes[2]}));
    EXPECT_EQ(MergeRedPlaneFile(pages, wide), 0);
    EXPECT_EQ(FileBytes(pages), before);
    // A grey page is never turned into a white/red/black one: red on it fails the merge, and
    // without red it comes through unchanged.
    const QString grey = dir + QStringLiteral("/grey.tif");
    const fixtures::Page greyPage = fixtures::MakePage(Kind::Grey, 30, 20);
    ASSERT_TRUE(fixtures::WriteTiff(grey, {greyPage}));
    const QByteArray greyBefore = FileBytes(grey);
    const QString redOnFirst = dir + QStringLiteral("/redfirst.tif");
    ASSERT_TRUE(fixtures::WriteTiff(redOnFirst, {planes[2]}));
    EXPECT_EQ(MergeRedPlaneFile(grey, redOnFirst), 0);
    EXPECT_EQ(FileBytes(grey), greyBefore);
    ASSERT_EQ(MergeRedPlaneFile(grey, red), 1);
    fixtures::ReadPage kept;
    ASSERT_TRUE(fixtures::ReadTiffPage(grey, 0, kept));
    EXPECT_EQ(kept.bitsPerSample, 8);
    EXPECT_EQ(kept.pixels, greyPage.pixels);

    ASSERT_EQ(MergeRedPlaneFile(pages, red), 1);
    ASSERT_EQ(GetImagePageCount(pages), 3);
    for (int i = 0; i < 3; ++i) {
        fixtures::ReadPage p;
        ASSERT_TRUE(fixtures::ReadTiffPage(pages, i, p));
        EXPECT_EQ(p.bitsPerSample, 8);
        EXPECT_EQ(p.photometric, PHOTOMETRIC_PALETTE);
        EXPECT_EQ(p.compression, COMPRESSION_PACKBITS);
        int reds = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x) {
                const uint8_t v = p.pixels[y * 30 + x];
                const bool black = mono[i].pixels[y * 4 + x / 8] & (0x80 >> (x % 8));
                if (v == 1)
                    ++reds;
                else
                    ASSERT_EQ(v, black ? 2 : 0);
            }
        EXPECT_EQ(reds, i == 2 ? 9 : 0);
    }
}

TEST(RedBlackPlanes, ReduceOnlyWhiteRedBlackPagesWithoutRed) {
    CPageBitmap page = WrbBitmap(20, 10, 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            if (page.PixelIndex(x, y) == 1)
                page.SetPixelIndex(x, y, 2);
    CPageBitmap withRed;
    ASSERT_TRUE(withRed.CopyFrom(page));
    withRed.SetPixelIndex(19, 9, 1); // one red pixel in the last row
    EXPECT_EQ(ReduceToMonochromeIfNoRed(withRed), 0);
    EXPECT_EQ(withRed.BitsPerPixel(), 8);
    ASSERT_EQ(ReduceToMonochromeIfNoRed(page), 1);
    EXPECT_EQ(page.BitsPerPixel(), 1);
    EXPECT_EQ(page.PixelIndex(0, 0), 0);
    EXPECT_EQ(ReduceToMonochromeIfNoRed(page), 0); // already 1 bit
    CPageBitmap grey;
    grey.Allocate(8, 8, 8); // a grey ramp page: not white/red/black, never reduced
    EXPECT_EQ(ReduceToMonochromeIfNoRed(grey), 0);
    EXPECT_EQ(grey.BitsPerPixel(), 8);
}

// The deskew input: everything outside the rectangle is white, the inside kept.
TEST(RedBlackPlanes, TrimmedMonochromeWhitensOutsideTheRectangle) {
    const QString dir = testenv::NewFolder();
    CPageBitmap black;
    ASSERT_TRUE(black.Allocate(40, 30, 1));
    for (int y = 0; y < 30; ++y)
        std::memset(black.Row(y), 0xFF, black.BytesPerRow());
    const QString trimmed = dir + QStringLiteral("/t.tif");
    ASSERT_EQ(SaveTrimmedMonochromeTIFF(black, {5, 4, 35, 26}, trimmed), 1);
    CPageBitmap back;
    ASSERT_EQ(CImageCodec::LoadPage(trimmed, 1, 0, LoadNormal, back), ImgOk);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(back.PixelIndex(x, y), (x >= 5 && x < 35 && y >= 4 && y < 26) ? 1 : 0) << x << "," << y;
    ASSERT_EQ(SaveTrimmedMonochromeTIFF(black, {}, trimmed), 1); // empty: the whole page
    ASSERT_EQ(CImageCodec::LoadPage(trimmed, 1, 0, LoadNormal, back), ImgOk);
    EXPECT_EQ(back.PixelIndex(0, 0), 1);
    // A 1-bit page goes through the plane writers unchanged.
    ASSERT_EQ(SaveRedPlaneTIFF(black, trimmed), 1);
    ASSERT_EQ(CImageCodec::LoadPage(trimmed, 1, 0, LoadNormal, back), ImgOk);
    EXPECT_EQ(back.PixelIndex(39, 29), 1);
    // A palette without red loses nothing in its black plane (entry 2 is a dark grey here).
    CPageBitmap dark;
    ASSERT_TRUE(dark.Allocate(3, 1, 8));
    dark.Row(0)[0] = 2;
    dark.Row(0)[1] = 255;
    dark.Row(0)[2] = 2;
    ASSERT_EQ(SaveBlackPlaneTIFF(dark, trimmed), 1);
    ASSERT_EQ(CImageCodec::LoadPage(trimmed, 1, 0, LoadNormal, back), ImgOk);
    EXPECT_EQ(back.PixelIndex(0, 0), 1);
    EXPECT_EQ(back.PixelIndex(1, 0), 0);
    ASSERT_EQ(SaveRedPlaneTIFF(dark, trimmed), 1); // and no red in its red plane
    ASSERT_EQ(CImageCodec::LoadPage(trimmed, 1, 0, LoadNormal, back), ImgOk);
    EXPECT_EQ(back.PixelIndex(0, 0), 0);
    // Only the red entry is red in the red plane: an index the white/red/black palette leaves
    // black (255 here) belongs to the black plane alone.
    CPageBitmap wrb;
    ASSERT_TRUE(wrb.Allocate(3, 1, 8));
    wrb.Palette() = NewWhiteRedBlackPalette();
    wrb.Row(0)[0] = 1;
    wrb.Row(0)[1] = 255;
    wrb.Row(0)[2] = 0;
    for (int plane = 0; plane < 2; ++plane) {
        SCOPED_TRACE(plane);
        ASSERT_EQ(plane == 0 ? SaveRedPlaneTIFF(wrb, trimmed) : SaveBlackPlaneTIFF(wrb, trimmed), 1);
        ASSERT_EQ(CImageCodec::LoadPage(trimmed, 1, 0, LoadNormal, back), ImgOk);
        EXPECT_EQ(back.PixelIndex(0, 0), plane == 0 ? 1 : 0);
        EXPECT_EQ(back.PixelIndex(1, 0), plane == 0 ? 0 : 1);
        EXPECT_EQ(back.PixelIndex(2, 0), 0);
    }
    // A grey page reduced by luminance.
    CPageBitmap grey;
    ASSERT_TRUE(grey.Allocate(2, 1, 8));
    grey.Row(0)[0] = 100;
    grey.Row(0)[1] = 200;
    ASSERT_EQ(SaveMonochromeTIFF(trimmed, grey), 1);
    ASSERT_EQ(CImageCodec::LoadPage(trimmed, 1, 0, LoadNormal, back), ImgOk);
    EXPECT_EQ(back.PixelIndex(0, 0), 1);
    EXPECT_EQ(back.PixelIndex(1, 0), 0);
}
