/*
 * Generates small TIFF pages of 1, 2 and 4 bits a sample from a formula, converts each to PDF
 * directly or through the external converter, and compares the result with pixels computed from
 * the same formula. Because the TIFF writer and the expected picture share that formula, no
 * reference images are needed. The PDF is checked twice: by its raw object text and image listing,
 * then by rendering page 1. The first test ends by running the converter tool on a TIFF its own
 * loop left behind; the second covers a page with too many rows for JPEG.
 */
#include "FormatsTestSupport.h"
#include "formats/FormatSettings.h"
#include "formats/TiffToPdf.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <tiffio.h>

// Pages of bit depths and colour models that the shared fixtures do not write: each must reach
// the PDF with the colour space, bit depth and object layout of its kind and look as it does in
// the TIFF.
namespace {

// The defaults describe an uncompressed 4-bit grey page. With 23 pixels a row, each depth used
// here ends a row inside a byte (23 x 4 = 92 bits, 11.5 bytes), so row padding is exercised too.
struct DepthPage {
    uint32_t width = 23, height = 11;
    uint16_t bits = 4, samples = 1, photometric = PHOTOMETRIC_MINISBLACK, compression = COMPRESSION_NONE;
    float dpi = 72;
    std::vector<uint16_t> red, green, blue; // colour map (palette pages), 2^bits entries

    int Max() const { return (1 << bits) - 1; }
    // The sample of channel c at (x, y): blocks of 4 x 4 pixels (JPEG keeps them) in most levels.
    int Sample(uint32_t x, uint32_t y, int c) const {
        // Example at 4 bits: x = 9, y = 5, c = 1 gives 2 x 7 + 1 x 3 + 5 = 22, and 22 % 16 = 6.
        return int((x / 4 * 7 + y / 4 * 3 + uint32_t(c) * 5) % uint32_t(Max() + 1));
    }
    // Gives 8-bit RGB, row by row, whatever the page's model. Grey and palette pages use the
    // sample of channel 0 for all three outputs. Scaling is exact at 1, 2 and 4 bits because 255
    // divides evenly by 1, 3 and 15: a 4-bit 6 becomes 102.
    std::vector<uint8_t> ExpectedRgb() const {
        std::vector<uint8_t> out;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) {
                    const int s = Sample(x, y, samples == 3 ? c : 0);
                    int v = 0;
                    if (photometric == PHOTOMETRIC_PALETTE) // 16-bit map: v x 255 / 65535, rounded
                        v = (int((c == 0 ? red : c == 1 ? green : blue)[size_t(s)]) * 255 + 32767) / 65535;
                    else
                        v = s * 255 / Max();
                    // White-is-zero turns the scale round: a 2-bit sample 1 scales to 85 and must
                    // look like 170.
                    if (photometric == PHOTOMETRIC_MINISWHITE)
                        v = 255 - v;
                    out.push_back(uint8_t(v));
                }
        return out;
    }
};

// Writes one directory per page. After a failure the remaining pages write no rows or directories,
// the file is still closed, and the result stays false.
bool WriteDepthTiff(const QString& path, const std::vector<DepthPage>& pages) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    bool ok = true;
    for (const DepthPage& p : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, p.dpi);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, p.dpi);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.height);
        if (p.photometric == PHOTOMETRIC_PALETTE) {
            std::vector<uint16_t> r = p.red, g = p.green, b = p.blue;
            // libtiff copies 2^BITSPERSAMPLE entries from each array, so the depth tag has to be
            // set before this and each vector must hold that many values. The local copies may
            // then go out of scope.
            TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
        }
        // The size is computed from the tags above, so they must be set first: 12 bytes for a
        // 4-bit grey row, 35 for a 4-bit RGB row.
        std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
        for (uint32_t y = 0; y < p.height && ok; ++y) {
            // Samples are ORed into the row, so bits left from the previous row would corrupt this
            // one.
            std::fill(row.begin(), row.end(), 0);
            for (uint32_t x = 0; x < p.width; ++x)
                for (int c = 0; c < p.samples; ++c) {
                    const size_t bit = (size_t(x) * p.samples + size_t(c)) * p.bits;
                    // Samples are packed from the high bit down. For 4-bit RGB, x = 1 and c = 0
                    // start at bit 12: byte 1, shift 8 - 4 - 4 = 0, the low half. This holds only
                    // for depths that divide 8, where no sample crosses a byte.
                    row[bit / 8] |= uint8_t(p.Sample(x, y, c) << (8 - p.bits - bit % 8));
                }
            ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
        }
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

class TiffToPdfDepthTest : public fmt_test::PdfWriterTest {};

TEST_F(TiffToPdfDepthTest, LowDepthPagesKeepTheirColourModelAndLook) {
    DepthPage grey4;
    DepthPage grey2White;
    grey2White.bits = 2;
    grey2White.photometric = PHOTOMETRIC_MINISWHITE;
    grey2White.compression = COMPRESSION_LZW;
    DepthPage rgb4;
    rgb4.samples = 3;
    rgb4.photometric = PHOTOMETRIC_RGB;
    DepthPage rgb4Lzw = rgb4;
    rgb4Lzw.compression = COMPRESSION_LZW;
    DepthPage pal4;
    pal4.photometric = PHOTOMETRIC_PALETTE;
    // The factor 257 spreads an 8-bit level over 16 bits (255 x 257 = 65535), so ExpectedRgb gets
    // the 8-bit level back exactly. Red rises, green falls and blue alternates, which makes
    // swapped channels or indices visible.
    for (int i = 0; i < 16; ++i) {
        pal4.red.push_back(uint16_t(257 * (i * 16)));
        pal4.green.push_back(uint16_t(257 * (255 - i * 16)));
        pal4.blue.push_back(uint16_t(257 * (i % 2 ? 200 : 30)));
    }
    // 1-bit palette pages: index 0 black and index 1 white, and the other way round.
    DepthPage pal1BlackWhite;
    pal1BlackWhite.bits = 1;
    pal1BlackWhite.photometric = PHOTOMETRIC_PALETTE;
    pal1BlackWhite.red = pal1BlackWhite.green = pal1BlackWhite.blue = {0, 65535};
    DepthPage pal1WhiteBlack = pal1BlackWhite;
    pal1WhiteBlack.red = pal1WhiteBlack.green = pal1WhiteBlack.blue = {65535, 0};
    struct Case {
        const char* name;
        DepthPage page;
        // True converts directly; false goes through the converter tool.
        bool local;
        const char* color; // pdfimages colour column
        int bpc;
        bool indexed;     // colour space /Indexed with a palette of 2^bits entries
        double tolerance; // 0: rendered pixels equal; else mean difference allowed (JPEG)
    };
    // Grey pages are expected as indexed colour on both routes, while 1-bit black and white
    // palettes become plain grey. Having both palette orders catches an inverted page, since the
    // listing is the same for the two.
    const Case cases[] = {
        {"grey4", grey4, true, "index", 4, true, 0},
        {"grey2_whiteiszero_lzw", grey2White, true, "index", 2, true, 0},
        {"grey4_converter", grey4, false, "index", 4, true, 0},
        {"rgb4", rgb4, true, "rgb", 4, false, 0},
        {"rgb4_lzw", rgb4Lzw, true, "rgb", 4, false, 0},
        {"rgb4_converter", rgb4, false, "rgb", 8, false, 20}, // saturated colours, 4:2:0 chroma
        {"palette4", pal4, true, "index", 4, true, 0},
        {"palette1_black_white", pal1BlackWhite, true, "gray", 1, false, 0},
        {"palette1_white_black", pal1WhiteBlack, true, "gray", 1, false, 0},
    };
    // A failed ASSERT returns from the enclosing function; the lambda confines that to one case,
    // so the others still run.
    for (const Case& c : cases)
        [&] {
            SCOPED_TRACE(c.name);
            const QString tiff = Path(QString(c.name) + ".tif"), pdf = Path(QString(c.name) + ".pdf");
            // Two pages: the second page's object number tells whether the first was indexed.
            ASSERT_TRUE(WriteDepthTiff(tiff, {c.page, c.page}));
            QString error;
            ASSERT_EQ(convertTiffToPdf(pdf, nullptr, &error, tiff, c.local), 1) << error.toStdString();
            const fmt_test::ToolResult check = fmt_test::RunTool("qpdf", {"--check", pdf});
            EXPECT_EQ(check.exitCode, 0) << check.out.toStdString();
            const QByteArray bytes = fmt_test::ReadAll(pdf);
            const int highest = (1 << c.page.bits) - 1;
            // The first page starts at object 4. A plain page takes six objects, putting the
            // second at 10; an indexed one takes two more, with its palette at object 10, putting
            // the second at 12.
            if (c.indexed) {
                EXPECT_TRUE(bytes.contains("/Kids [4 0 R 12 0 R ]"));
                EXPECT_TRUE(
                    bytes.contains("[ /Indexed /DeviceRGB " + QByteArray::number(highest) + " 10 0 R ]"));
            } else {
                EXPECT_TRUE(bytes.contains("/Kids [4 0 R 10 0 R ]"));
            }
            const std::vector<fmt_test::PdfImageRow> list = fmt_test::PdfImagesList(pdf);
            ASSERT_EQ(list.size(), 2u);
            EXPECT_EQ(list[0].color, c.color);
            EXPECT_EQ(list[0].bpc, c.bpc);
            EXPECT_EQ(list[0].xppi, 72);
            int w = 0, h = 0;
            std::vector<uint8_t> rgb;
            // Rendering at the page's own 72 dpi gives one output pixel per source pixel, so exact
            // comparison is possible.
            ASSERT_TRUE(fmt_test::RenderPage(pdf, 1, 72, &w, &h, &rgb));
            ASSERT_EQ(w, int(c.page.width));
            ASSERT_EQ(h, int(c.page.height));
            if (c.tolerance == 0)
                EXPECT_EQ(fmt_test::MaxDiff(rgb, c.page.ExpectedRgb()), 0);
            else
                EXPECT_LE(fmt_test::MeanDiff(rgb, c.page.ExpectedRgb()), c.tolerance);
        }();

    // The converter widens such RGB samples to 8 bits without changing them.
    const QString tiff = Path("rgb4.tif"), lzw = Path("rgb4_widened.tif");
    // The input is the file written by the loop's case named "rgb4"; renaming that case breaks
    // this step.
    const fmt_test::ToolResult run =
        fmt_test::RunTool(QDir(testenv::InstallDir()).filePath("tools/vl3conv"), {tiff, lzw, "LZW", "100"});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
    fixtures::ReadPage back;
    // Page indices start at 0, so this is the second page, which also shows that the converter
    // carried over more than the first.
    ASSERT_TRUE(fixtures::ReadTiffPage(lzw, 1, back));
    EXPECT_EQ(back.bitsPerSample, 8);
    EXPECT_EQ(back.pixels, rgb4.ExpectedRgb());
}

TEST_F(TiffToPdfDepthTest, PageTooLargeForJpegReachesThePdfThroughTheConverter) {
    // 65501 rows: more than JPEG holds; the converter's LZW strip is copied instead.
    const fixtures::Page tall = fixtures::MakePage(fixtures::Kind::Grey, 8, 65501, 1, 3, 400);
    ASSERT_TRUE(fixtures::WriteTiff(Path("tall.tif"), {tall}));
    QString error;
    ASSERT_EQ(convertTiffToPdf(Path("tall.pdf"), nullptr, &error, Path("tall.tif"), false), 1)
        << error.toStdString();
    EXPECT_EQ(fmt_test::RunTool("qpdf", {"--check", Path("tall.pdf")}).exitCode, 0);
    // The filter shows which route the data took: a JPEG stream would carry /DCTDecode.
    EXPECT_TRUE(fmt_test::ReadAll(Path("tall.pdf")).contains("/Filter /LZWDecode"));
    const std::vector<fmt_test::PdfImageRow> list = fmt_test::PdfImagesList(Path("tall.pdf"));
    ASSERT_EQ(list.size(), 1u);
    // The full row count must survive, with no cropping or scaling to fit a JPEG limit.
    EXPECT_EQ(list[0].height, 65501);
    EXPECT_EQ(list[0].color, "gray");
}

} // namespace
