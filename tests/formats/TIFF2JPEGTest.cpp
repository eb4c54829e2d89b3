/*
 * Checks CTIFF2JPEG by writing small TIFF pages into a new folder, converting them and decoding
 * the JPEG again, so that pixels and header fields are judged rather than the file's bytes. JPEG
 * loses detail, so pixels are compared by their mean difference against a limit, while component
 * count and density must match exactly. The quality setting is given to the constructor, and one
 * object may convert several files; Convert gives 1 for a written JPEG and 0 for a refusal.
 */
#include "formats/TIFF2JPEG.h"
#include "FormatsTestSupport.h"
#include "formats/FormatSettings.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <tiffio.h>

namespace {

using fixtures::Kind;
using fixtures::MakePage;

class TIFF2JPEGTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = testenv::NewFolder("tiff2jpeg"); }
    QString Path(const QString& name) const { return QDir(m_dir).filePath(name); }
    QString m_dir;
};

// 157.48 dots per centimetre times 2.54 is 399.9992 and the JPEG must say 400, so the density has
// to be rounded, not cut. The first file holds a grey page and then an RGB one; one component in
// the result shows that the first page was taken.
TEST_F(TIFF2JPEGTest, FirstTiffPageBecomesJpegWithDensityColourAndPolarity) {
    const fixtures::Page grey = MakePage(Kind::Grey, 48, 32, 1, 5);
    const fixtures::Page rgb = MakePage(Kind::Rgb, 48, 32, 1, 6);
    const fixtures::Page pal = MakePage(Kind::RedBlackPalette, 48, 32, 1, 7);
    fmt_test::TiffLayout whiteIsZero;
    whiteIsZero.photometric = PHOTOMETRIC_MINISWHITE;
    whiteIsZero.resolutionUnit = RESUNIT_CENTIMETER;
    whiteIsZero.xres = 157.48f;
    ASSERT_TRUE(fmt_test::WriteTiff(Path("grey.tif"), {grey, rgb}, whiteIsZero));
    ASSERT_TRUE(fixtures::WriteTiff(Path("rgb.tif"), {rgb}));
    ASSERT_TRUE(fixtures::WriteTiff(Path("pal.tif"), {pal}));

    CTIFF2JPEG conv(10);
    ASSERT_EQ(conv.Convert(nullptr, Path("grey.tif"), Path("grey.jpg")), 1);
    fmt_test::DecodedJpeg j;
    ASSERT_TRUE(fmt_test::ReadJpeg(Path("grey.jpg"), j));
    EXPECT_EQ(j.components, 1);
    EXPECT_EQ(j.unit, 1);
    EXPECT_EQ(j.xd, 400);
    EXPECT_EQ(j.yd, 400);
    // A white-is-zero page keeps its look: JPEG grey is black-is-zero.
    EXPECT_LE(fmt_test::MeanDiff(j.pixels, grey.pixels), 2.0);

    ASSERT_EQ(conv.Convert(nullptr, Path("rgb.tif"), Path("rgb.jpg")), 1);
    ASSERT_TRUE(fmt_test::ReadJpeg(Path("rgb.jpg"), j));
    EXPECT_EQ(j.components, 3);
    EXPECT_EQ(j.xd, 200);
    EXPECT_LE(fmt_test::MeanDiff(j.pixels, rgb.pixels), 4.0);

    // JPEG has no colour map, so the palette page must come out with three components and is
    // compared with its indexes turned into RGB.
    ASSERT_EQ(conv.Convert(nullptr, Path("pal.tif"), Path("pal.jpg")), 1);
    ASSERT_TRUE(fmt_test::ReadJpeg(Path("pal.jpg"), j));
    EXPECT_EQ(j.components, 3);
    EXPECT_LE(fmt_test::MeanDiff(j.pixels, fmt_test::ExpectedRgb(pal)), 6.0);
}

TEST_F(TIFF2JPEGTest, DensityIsTheResolutionOrUnknownWhereNoPageIsReadAtIt) {
    // The density field holds 1..65535 dots per inch; a resolution beyond the range pages are
    // read at is no resolution (density 0), never the field's low bits (70000 became 4464).
    const struct {
        float xres;
        uint16_t unit;
        int density;
    } cases[] = {
        {300, RESUNIT_INCH, 300},       {65535, RESUNIT_INCH, 65535}, {70000, RESUNIT_INCH, 0},
        {3e9f, RESUNIT_INCH, 0},        {0.25f, RESUNIT_INCH, 0},     {25000, RESUNIT_CENTIMETER, 63500},
        {26000, RESUNIT_CENTIMETER, 0},
    };
    // The upper bound applies after conversion to inches: 25000 per centimetre is 63500 and is
    // kept, 26000 gives 66040, above 65535, and becomes 0.
    const fixtures::Page grey = MakePage(Kind::Grey, 16, 8, 1, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.xres << " unit " << c.unit);
        fmt_test::TiffLayout layout;
        layout.xres = c.xres;
        layout.resolutionUnit = c.unit;
        ASSERT_TRUE(fmt_test::WriteTiff(Path("page.tif"), {grey}, layout));
        ASSERT_EQ(CTIFF2JPEG(60).Convert(nullptr, Path("page.tif"), Path("page.jpg")), 1);
        fmt_test::DecodedJpeg j;
        ASSERT_TRUE(fmt_test::ReadJpeg(Path("page.jpg"), j));
        EXPECT_EQ(j.xd, c.density);
        EXPECT_EQ(j.yd, c.density);
    }
}

TEST_F(TIFF2JPEGTest, HighQualitySettingGivesTheBetterJpeg) {
    const fixtures::Page rgb = MakePage(Kind::Rgb, 96, 64, 1, 9);
    ASSERT_TRUE(fixtures::WriteTiff(Path("rgb.tif"), {rgb}));
    std::vector<double> errors;
    std::vector<qint64> sizes;
    for (int setting : {100, 80, 60, 40, 10}) { // slider from its low-quality to its high-quality end
        const QString out = Path(QString("q%1.jpg").arg(setting));
        ASSERT_EQ(CTIFF2JPEG(setting).Convert(nullptr, Path("rgb.tif"), out), 1);
        fmt_test::DecodedJpeg j;
        ASSERT_TRUE(fmt_test::ReadJpeg(out, j));
        errors.push_back(fmt_test::MeanDiff(j.pixels, rgb.pixels));
        sizes.push_back(QFileInfo(out).size());
    }
    // The setting runs against quality, so each step through the list must lower the error and
    // enlarge the file. Both checks are strict: two settings that gave the same JPEG would fail.
    for (size_t i = 1; i < errors.size(); ++i) {
        EXPECT_LT(errors[i], errors[i - 1]) << i;
        EXPECT_GT(sizes[i], sizes[i - 1]) << i;
    }
}

TEST_F(TIFF2JPEGTest, OneBitOrMissingTiffIsRefusedWithoutAFile) {
    ASSERT_TRUE(fixtures::WriteTiff(Path("bw.tif"), {MakePage(Kind::Bilevel, 16, 16)}));
    CTIFF2JPEG conv(60);
    EXPECT_EQ(conv.Convert(nullptr, Path("bw.tif"), Path("bw.jpg")), 0);
    EXPECT_FALSE(QFile::exists(Path("bw.jpg")));
    EXPECT_EQ(conv.Convert(nullptr, Path("missing.tif"), Path("m.jpg")), 0);
    EXPECT_FALSE(QFile::exists(Path("m.jpg")));
    ASSERT_TRUE(fixtures::WriteTiff(Path("grey.tif"), {MakePage(Kind::Grey, 16, 16)}));
    // The source is good here and just the target's folder is missing, so the 0 comes from the
    // writing side.
    EXPECT_EQ(conv.Convert(nullptr, Path("grey.tif"), Path("no/folder/g.jpg")), 0);
}

} // namespace
