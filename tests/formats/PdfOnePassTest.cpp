// PDF targets written in one pass: bulk conversions write the PDF once with every page's data
// copied or encoded once, and pages kept around an added, inserted, replaced or extracted page go
// into the new file with their image streams unchanged. Checked with pdfimages and qpdf.

#include "FormatsTestSupport.h"
#include "formats/FormatSettings.h"
#include "formats/ImageFileOps.h"
#include "formats/PdfPageFormatHandler.h"
#include "formats/TIFFUty.h"
#include "formats/TiffToPdf.h"
#include "imaging/ImageCodec.h"
#include "imaging/PageFormatRegistry.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <tiffio.h>

using fixtures::Kind;

namespace {

// One image of a PDF as pdfimages lists it, with its object number and raw stream bytes.
struct Image {
    int page = 0;
    QString facts; // type, size, colour, components, depth, encoding, resolution, stored size
    int object = 0;
    QByteArray raw;
};

std::vector<Image> ListImages(const QString& pdf) {
    std::vector<Image> images;
    const auto r = fmt_test::RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
    const QList<QByteArray> lines = r.out.split('\n');
    for (int i = 2; i < lines.size(); ++i) {
        const QStringList f = QString::fromLatin1(lines[i]).simplified().split(' ', Qt::SkipEmptyParts);
        if (f.size() < 16)
            continue;
        Image im;
        im.page = f[0].toInt();
        im.facts = QStringList{f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[12], f[13], f[14]}.join(' ');
        im.object = f[10].toInt();
        const auto raw =
            fmt_test::RunTool(QStringLiteral("qpdf"), {QStringLiteral("--show-object=%1").arg(im.object),
                                                       QStringLiteral("--raw-stream-data"), pdf});
        im.raw = raw.out;
        images.push_back(im);
    }
    return images;
}

std::vector<Image> ImagesOfPage(const std::vector<Image>& all, int page) {
    std::vector<Image> out;
    for (const Image& im : all)
        if (im.page == page)
            out.push_back(im);
    return out;
}

bool QpdfCheckPasses(const QString& pdf) {
    return fmt_test::RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}).exitCode == 0;
}

// 1-bit pages to Group 4, 24-bit pages to JPEG, every other page to LZW.
void ChooseMixedPdfFormats() {
    SetSaveFormatChooser([](const QString&, int bpp, bool) {
        return bpp == 1 ? int(FmtPdf) : bpp == 24 ? int(FmtPdfJpeg) : int(FmtPdfLzw);
    });
}

// Pages in one strip each: 1-bit pages in Group 4, colour pages in self-contained JPEG.
bool WriteG4AndJpegTiff(const QString& path, const std::vector<fixtures::Page>& pages) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    bool ok = true;
    for (const fixtures::Page& p : pages) {
        const bool bilevel = p.kind == Kind::Bilevel;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(p.width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(p.height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, bilevel ? 1 : 3);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(p.height));
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(p.dpi));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(p.dpi));
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        if (bilevel) {
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        } else {
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
            TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, 0);
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        for (int y = 0; y < p.height && ok; ++y)
            ok = TIFFWriteScanline(tif, const_cast<uint8_t*>(p.pixels.data() + size_t(y) * p.BytesPerRow()),
                                   uint32_t(y), 0) >= 0;
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

// The page's pixels compared with the fixture page they came from.
void ExpectPixels(const QString& file, int page, const fixtures::Page& want) {
    SCOPED_TRACE(QStringLiteral("%1 page %2").arg(file).arg(page).toStdString());
    CPageBitmap bmp;
    ASSERT_EQ(CImageCodec::LoadPage(file, page, 0, LoadNormal, bmp), ImgOk);
    ASSERT_EQ(bmp.Width(), want.width);
    ASSERT_EQ(bmp.Height(), want.height);
    const std::vector<uint8_t> expected = fmt_test::ExpectedRgb(want);
    std::vector<uint8_t> got;
    for (int64_t y = 0; y < bmp.Height(); ++y)
        for (int64_t x = 0; x < bmp.Width(); ++x) {
            const RgbQuad c = bmp.PixelColour(x, y);
            got.insert(got.end(), {c.red, c.green, c.blue});
        }
    EXPECT_EQ(fmt_test::MaxDiff(got, expected), 0);
}

class PdfOnePass : public fmt_test::PdfWriterTest {
protected:
    void SetUp() override {
        PdfWriterTest::SetUp();
        RegisterPdfPageFormats();
        ChooseMixedPdfFormats();
    }
    void TearDown() override {
        SetSaveFormatChooser({});
        PdfWriterTest::TearDown();
    }
};

} // namespace

// A PDF of Group 4, grey LZW, palette, JPEG and red-black pages; one page is appended, inserted,
// replaced or extracted. Every page the result keeps has the same image streams as before, byte
// for byte, and the same facts in pdfimages; the new page reads back with its pixels.
TEST_F(PdfOnePass, KeptPagesKeepTheirImageStreams) {
    const std::vector<fixtures::Page> pages = {
        fixtures::MakePage(Kind::Bilevel, 203, 150, COMPRESSION_CCITTFAX4, 1, 400),
        fixtures::MakePage(Kind::Grey, 97, 61, COMPRESSION_LZW, 2, 300),
        fixtures::MakePage(Kind::RedBlackPalette, 88, 70, COMPRESSION_PACKBITS, 3, 200),
        fixtures::MakePage(Kind::Rgb, 64, 45, COMPRESSION_NONE, 4, 150)};
    const QString tif = Path(QStringLiteral("four.tif"));
    ASSERT_TRUE(fixtures::WriteTiff(tif, pages));
    const QString base = Path(QStringLiteral("base.pdf"));
    ASSERT_EQ(ConvertImageFile(tif, nullptr, base), 1);
    const auto black = fixtures::MakePage(Kind::Bilevel, 64, 48, COMPRESSION_NONE, 5, 200);
    const auto red = fixtures::MakePage(Kind::Bilevel, 64, 48, COMPRESSION_NONE, 6, 200);
    ASSERT_EQ(AppendImagePages(
                  nullptr,
                  fixtures::WriteRedLayerPdf(m_dir + QStringLiteral("/rbtree.pdf"), black, red, true), base),
              1);
    ASSERT_TRUE(QpdfCheckPasses(base));
    const auto before = ListImages(base);
    ASSERT_EQ(before.size(), 6u); // the red-black page has two images
    const std::vector<QString> encodings = {"ccitt", "image", "image", "jpeg", "ccitt", "ccitt"};
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_TRUE(before[i].facts.contains(encodings[i])) << before[i].facts.toStdString();
        EXPECT_FALSE(before[i].raw.isEmpty());
    }

    const auto added = fixtures::MakePage(Kind::Bilevel, 120, 90, COMPRESSION_NONE, 7, 300);
    const QString addedTif = Path(QStringLiteral("added.tif"));
    ASSERT_TRUE(fixtures::WriteTiff(addedTif, {added}));
    CPageBitmap bmp;
    ASSERT_EQ(CImageCodec::LoadPage(addedTif, 1, 0, LoadNormal, bmp), ImgOk);
    auto handler = FindWritingHandler(FmtPdf);
    ASSERT_TRUE(handler);

    struct Case {
        const char* name;
        std::function<bool(const QString& doc, const QString& out)> run;
        std::vector<int> layout; // base page of each result page; 0 = the new page
        bool inPlace;            // the result is the document itself
    };
    const Case cases[] = {
        {"append",
         [&](const QString& d, const QString&) { return AppendImagePages(nullptr, addedTif, d) == 1; },
         {1, 2, 3, 4, 5, 0},
         true},
        {"insert",
         [&](const QString& d, const QString&) {
             return handler->SavePage(d, bmp, FmtPdf, 60, 2, SaveOptPageNumber) == ImgOk;
         },
         {1, 0, 2, 3, 4, 5},
         true},
        {"replace",
         [&](const QString& d, const QString&) {
             return handler->SavePage(d, bmp, FmtPdf, 60, 3, SaveOptReplacePage) == ImgOk;
         },
         {1, 2, 0, 4, 5},
         true},
        {"extract jpeg",
         [&](const QString& d, const QString& o) { return ExtractImagePage(4, d, nullptr, o); },
         {4},
         false},
        {"extract red-black",
         [&](const QString& d, const QString& o) { return ExtractImagePage(5, d, nullptr, o); },
         {5},
         false},
        {"convert",
         [&](const QString& d, const QString& o) { return ConvertImageFile(d, nullptr, o) == 1; },
         {1, 2, 3, 4, 5},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString doc = Path(QStringLiteral("doc.pdf"));
        QFile::remove(doc);
        ASSERT_TRUE(QFile::copy(base, doc));
        const QString out = Path(QStringLiteral("out.pdf"));
        QFile::remove(out);
        ASSERT_TRUE(c.run(doc, out));
        const QString result = c.inPlace ? doc : out;
        EXPECT_TRUE(QpdfCheckPasses(result));
        const auto after = ListImages(result);
        for (size_t i = 0; i < c.layout.size(); ++i) {
            const int page = int(i + 1);
            if (c.layout[i] == 0) {
                ASSERT_EQ(ImagesOfPage(after, page).size(), 1u);
                EXPECT_TRUE(ImagesOfPage(after, page)[0].facts.contains(QStringLiteral("ccitt")));
                ExpectPixels(result, page, added);
                continue;
            }
            const auto was = ImagesOfPage(before, c.layout[i]);
            const auto now = ImagesOfPage(after, page);
            ASSERT_EQ(now.size(), was.size()) << "page " << page;
            for (size_t k = 0; k < was.size(); ++k) {
                EXPECT_EQ(now[k].facts, was[k].facts) << "page " << page;
                EXPECT_TRUE(now[k].raw == was[k].raw) << "page " << page << " image " << k;
            }
        }
        EXPECT_EQ(GetImagePageCount(result), int(c.layout.size()));
    }
    // The kept pages still read as the pages they were.
    ExpectPixels(base, 1, pages[0]);
    ExpectPixels(base, 3, pages[2]);
}

// A 20-page conversion of Group 4 and JPEG pages is written by one PDF writer call without the
// converter, and every image stream is the source page's strip, byte for byte. Appending the
// same pages to an existing PDF also writes it once.
TEST_F(PdfOnePass, BulkConversionWritesEveryPageOnce) {
    std::vector<fixtures::Page> pages;
    for (int i = 0; i < 20; ++i)
        pages.push_back(i % 2 == 0
                            ? fixtures::MakePage(Kind::Bilevel, 160 + i, 120, COMPRESSION_CCITTFAX4, i, 300)
                            : fixtures::MakePage(Kind::Rgb, 80 + i, 64, COMPRESSION_JPEG, i, 150));
    const QString tif = Path(QStringLiteral("twenty.tif"));
    ASSERT_TRUE(WriteG4AndJpegTiff(tif, pages));
    const auto strips = fmt_test::RawStrips(tif);
    ASSERT_EQ(strips.size(), pages.size());

    struct Case {
        const char* name;
        std::function<int(const QString& target)> run;
        int keptPages; // pages the target held before
    };
    // A target that holds pages gets the new ones in one update after them, in place.
    const QString existing = Path(QStringLiteral("existing.pdf"));
    const Case cases[] = {
        {"convert", [&](const QString& t) { return ConvertImageFile(tif, nullptr, t); }, 0},
        {"save as", [&](const QString& t) { return SaveImagePagesAs(tif, nullptr, t); }, 0},
        {"append", [&](const QString& t) { return AppendImagePages(nullptr, tif, t); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = Path(QStringLiteral("%1.pdf").arg(QString::fromLatin1(c.name).remove(' ')));
        if (c.keptPages) {
            const QString one = Path(QStringLiteral("one.tif"));
            ASSERT_TRUE(
                fixtures::WriteTiff(one, {fixtures::MakePage(Kind::Grey, 40, 30, COMPRESSION_LZW, 9)}));
            ASSERT_EQ(ConvertImageFile(one, nullptr, target), 1);
        }
        ResetPdfWriterCounts();
        ASSERT_EQ(c.run(target), 1);
        EXPECT_EQ(GetPdfWriterCounts().documents, c.keptPages ? 0 : 1);
        EXPECT_EQ(GetPdfWriterCounts().updates, c.keptPages ? 1 : 0);
        EXPECT_EQ(GetPdfWriterCounts().converterRuns, 0);
        // The Group 4 pages copied as the source stores them are walked before they are copied.
        EXPECT_EQ(GetPdfWriterCounts().group4StripsWalked, int(pages.size() / 2));
        EXPECT_TRUE(QpdfCheckPasses(target));
        const auto images = ListImages(target);
        ASSERT_EQ(images.size(), pages.size() + size_t(c.keptPages));
        for (size_t i = 0; i < pages.size(); ++i) {
            const Image& im = images[i + size_t(c.keptPages)];
            EXPECT_EQ(im.page, int(i) + 1 + c.keptPages);
            EXPECT_TRUE(im.facts.contains(i % 2 == 0 ? QStringLiteral("ccitt") : QStringLiteral("jpeg")));
            EXPECT_TRUE(im.raw == strips[i]) << "page " << i + 1;
        }
    }
    ExpectPixels(Path(QStringLiteral("convert.pdf")), 3, pages[2]);
}

// Pages that are not yet in a form the PDF copies are encoded once, in one strip each, and read
// back exactly; a page of many strips is no exception. The Group 4 strips the writer coded itself
// are not walked again.
TEST_F(PdfOnePass, PagesInOtherFormsAreEncodedOnce) {
    fmt_test::TiffLayout strips;
    strips.compression = COMPRESSION_CCITTFAX4;
    strips.rowsPerStrip = 16;
    const std::vector<fixtures::Page> pages = {fixtures::MakePage(Kind::Bilevel, 150, 130, 1, 1, 300),
                                               fixtures::MakePage(Kind::Bilevel, 90, 70, 1, 2, 300)};
    const QString tif = Path(QStringLiteral("strips.tif"));
    ASSERT_TRUE(fmt_test::WriteTiff(tif, pages, strips));
    const QString pdf = Path(QStringLiteral("strips.pdf"));
    ResetPdfWriterCounts();
    ASSERT_EQ(ConvertImageFile(tif, nullptr, pdf), 1);
    EXPECT_EQ(GetPdfWriterCounts().documents, 1);
    EXPECT_EQ(GetPdfWriterCounts().group4StripsWalked, 0);
    EXPECT_TRUE(QpdfCheckPasses(pdf));
    const auto images = ListImages(pdf);
    ASSERT_EQ(images.size(), 2u);
    for (size_t i = 0; i < images.size(); ++i) {
        EXPECT_TRUE(images[i].facts.contains(QStringLiteral("ccitt")));
        ExpectPixels(pdf, int(i + 1), pages[i]);
    }
}

// The converter copies a page that is already baseline JPEG in one strip unchanged; pages in
// other compressions, and JPEG pages in many strips, are compressed as before.
TEST_F(PdfOnePass, ConverterPassesJpegPagesThrough) {
    struct Case {
        const char* name;
        fmt_test::TiffLayout layout;
        bool passedThrough;
    };
    fmt_test::TiffLayout jpeg;
    jpeg.compression = COMPRESSION_JPEG;
    jpeg.photometric = PHOTOMETRIC_YCBCR;
    fmt_test::TiffLayout jpegTables = jpeg;
    jpegTables.jpegTables = true;
    fmt_test::TiffLayout jpegStrips = jpeg;
    jpegStrips.rowsPerStrip = 16;
    fmt_test::TiffLayout lzw;
    lzw.compression = COMPRESSION_LZW;
    const Case cases[] = {
        {"self-contained JPEG", jpeg, true},
        {"JPEG with shared tables", jpegTables, true},
        {"JPEG in many strips", jpegStrips, false},
        {"LZW", lzw, false},
    };
    const QString converter = ConverterProgramPath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString src = Path(QStringLiteral("src.tif")), dst = Path(QStringLiteral("dst.tif"));
        QFile::remove(dst);
        const auto page = fixtures::MakePage(Kind::Rgb, 96, 64, 1, 3, 200);
        ASSERT_TRUE(fmt_test::WriteTiff(src, {page}, c.layout));
        const auto r = fmt_test::RunTool(converter, {src, dst, QStringLiteral("JPEG"), QStringLiteral("40")});
        ASSERT_EQ(r.exitCode, 0);
        const auto out = fmt_test::RawStrips(dst);
        ASSERT_EQ(out.size(), 1u);
        ASSERT_FALSE(out[0].isEmpty()); // one JPEG strip
        fixtures::ReadPage back;
        ASSERT_TRUE(fixtures::ReadTiffPage(dst, 0, back));
        EXPECT_EQ(back.compression, COMPRESSION_JPEG);
        if (c.passedThrough) {
            const auto in = fmt_test::RawStrips(src);
            EXPECT_TRUE(out[0] == in[0]);
        }
        // Decodes to the page within JPEG's loss.
        const auto want = fmt_test::ExpectedRgb(page);
        EXPECT_EQ(back.pixels.size(), want.size());
        EXPECT_LT(fmt_test::MeanDiff(back.pixels, want), 12.0);
    }
}
