// TIFF -> PDF (our writer) -> CPDFParse -> TIFF gives back the original pages.

#include "formats/CPDFParse.h"
#include "formats/TiffToPdf.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <gtest/gtest.h>
#include <tiffio.h>

using fixtures::Kind;

namespace {

// Averages the per-byte distance of two pixel buffers. Buffers of different or zero size give 1e9,
// so a page that comes back with the wrong amount of data fails the limit of 4.0 instead of being
// compared over a common prefix.
double MeanAbsDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty())
        return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

} // namespace

TEST(PdfParseRoundTrip, EveryPageKindComesBack) {
    struct Case {
        const char* name;
        fixtures::Page page;
        bool lossy;
    };
    const std::vector<Case> cases = {
        {"g4", fixtures::MakePage(Kind::Bilevel, 1203, 805, COMPRESSION_CCITTFAX4, 1, 300), false},
        {"bw-lzw", fixtures::MakePage(Kind::Bilevel, 640, 480, COMPRESSION_LZW, 2, 200), false},
        {"bw-packbits", fixtures::MakePage(Kind::Bilevel, 333, 222, COMPRESSION_PACKBITS, 3, 200), false},
        {"grey-lzw", fixtures::MakePage(Kind::Grey, 400, 300, COMPRESSION_LZW, 4, 200), false},
        {"grey-deflate", fixtures::MakePage(Kind::Grey, 400, 300, COMPRESSION_ADOBE_DEFLATE, 5, 200), false},
        {"grey-jpeg", fixtures::MakePage(Kind::Grey, 400, 304, COMPRESSION_JPEG, 6, 200), true},
        {"rgb-lzw", fixtures::MakePage(Kind::Rgb, 320, 240, COMPRESSION_LZW, 7, 150), false},
        {"rgb-jpeg", fixtures::MakePage(Kind::Rgb, 320, 240, COMPRESSION_JPEG, 8, 150), true},
        {"redblack", fixtures::MakePage(Kind::RedBlackPalette, 500, 400, COMPRESSION_PACKBITS, 9, 200),
         false},
    };
    const QString dir = testenv::NewFolder("rt");
    // All kinds in one multi-page file as well as one file per kind.
    std::vector<fixtures::Page> all;
    for (const auto& c : cases)
        all.push_back(c.page);
    std::vector<std::pair<QString, std::vector<size_t>>> files;
    for (size_t i = 0; i < cases.size(); ++i)
        files.push_back({QString(cases[i].name), {i}});
    // The last entry lists 0 to 8, so all.tif holds the nine pages in table order and output page
    // k can be matched with cases[indexes[k]], just as in the single-page files.
    std::vector<size_t> every(cases.size());
    for (size_t i = 0; i < every.size(); ++i)
        every[i] = i;
    files.push_back({"all", every});

    for (const auto& [name, indexes] : files) {
        SCOPED_TRACE(name.toStdString());
        std::vector<fixtures::Page> pages;
        for (size_t i : indexes)
            pages.push_back(cases[i].page);
        const QString src = dir + "/" + name + ".tif";
        ASSERT_TRUE(fixtures::WriteTiff(src, pages));
        const QString pdf = dir + "/" + name + ".pdf";
        QString error;
        ASSERT_EQ(convertTiffToPdf(pdf, nullptr, &error, src, true), 1) << error.toStdString();
        CPDFParse parser(pdf, false);
        ASSERT_EQ(parser.IsValid(), 1);
        ASSERT_EQ(parser.Pages().m_pages.size(), indexes.size());
        const QString out = dir + "/" + name + ".out.tif";
        ASSERT_EQ(parser.SaveAsTIFF(out), 1);
        // The side file holds red layers. The red-black page is one palette image, not two images,
        // so nothing may be split off here.
        EXPECT_FALSE(QFile::exists(out + ".br.tif"));
        ASSERT_EQ(fixtures::TiffPageCount(out), int(indexes.size()));
        for (size_t k = 0; k < indexes.size(); ++k) {
            const Case& c = cases[indexes[k]];
            SCOPED_TRACE(c.name);
            fixtures::ReadPage want, got;
            // The expected pixels are read from the TIFF that was converted, not taken from the
            // fixture. The loss of the source's own JPEG coding is thus on both sides, and the
            // limit of 4.0 covers just what the way through the PDF adds.
            ASSERT_TRUE(fixtures::ReadTiffPage(src, int(k), want));
            ASSERT_TRUE(fixtures::ReadTiffPage(out, int(k), got));
            EXPECT_EQ(got.width, want.width);
            EXPECT_EQ(got.height, want.height);
            EXPECT_EQ(got.samplesPerPixel, want.samplesPerPixel);
            EXPECT_NEAR(got.xdpi, c.page.dpi, 1.0);
            if (c.lossy) {
                EXPECT_LT(MeanAbsDiff(got.pixels, want.pixels), 4.0);
            } else {
                EXPECT_EQ(got.pixels, want.pixels);
            }
            if (c.page.kind == Kind::RedBlackPalette) {
                // Asserted before the colour map is indexed, so entry 1 is looked up just for a
                // page that has a palette.
                ASSERT_EQ(got.photometric, PHOTOMETRIC_PALETTE);
                // TIFF colour maps are 16 bits wide. The bound accepts 255 widened either way, as
                // 255 * 256 = 65280 (0xFF00) or as 255 * 257 = 65535.
                EXPECT_GE(got.red[1], 0xFF00);
                EXPECT_EQ(got.green[1], 0);
            }
        }
    }
}
