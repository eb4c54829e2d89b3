// PDF pages (formats 149, 179, 150) through the imaging layer's file operations: written by the
// TIFF to PDF writer, read back through CPDFParse, checked with qpdf and pdfimages.

#include "formats/PdfPageFormatHandler.h"
#include "FormatsTestSupport.h"
#include "formats/FormatSettings.h"
#include "formats/ImageFileOps.h"
#include "formats/TIFFUty.h"
#include "formats/TiffToPdf.h"
#include "imaging/ImageCodec.h"
#include "platform/FileLock.h"
#include "platform/SettingsStore.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

using fixtures::Kind;

namespace {

// Grey and colour pages of PDF targets: 0 = LZW (179), 1 = JPEG (150).
void UsePdfGreyCompression(int setting) {
    SetSaveFormatChooser({});
    CSettingsStore(CSettingsStore::User)
        .PutInt(QStringLiteral("Settings"), QStringLiteral("PDF_COMPRESSIONTYPE_GRAY"), setting);
}

// The fixture's four kinds, each of its own size so that page order shows in the sizes.
std::vector<fixtures::Page> FixturePages() {
    return {fixtures::MakePage(Kind::Bilevel, 203, 150, COMPRESSION_CCITTFAX4, 1, 400),
            fixtures::MakePage(Kind::Grey, 97, 61, COMPRESSION_LZW, 2, 300),
            fixtures::MakePage(Kind::RedBlackPalette, 88, 70, COMPRESSION_PACKBITS, 3, 200),
            fixtures::MakePage(Kind::Rgb, 64, 45, COMPRESSION_NONE, 4, 150)};
}

QString WriteFixture(const QString& dir, const QString& name, const std::vector<fixtures::Page>& pages) {
    const QString path = dir + QLatin1Char('/') + name;
    EXPECT_TRUE(fixtures::WriteTiff(path, pages));
    return path;
}

bool QpdfCheckPasses(const QString& pdf) {
    const auto r = fmt_test::RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf});
    return r.exitCode == 0;
}

// PDF page sizes are whole points: a resolution comes back within that rounding.
double DpiTolerance(const fixtures::Page& page) {
    return page.dpi * 0.5 / (page.width * 72.0 / page.dpi) + 1.0;
}

// Loads page `page` of the file through the imaging layer and compares every pixel's colour with
// the fixture page: exact (maxDiff 0) or within a mean difference for JPEG pages.
void ExpectPage(const QString& file, int page, const fixtures::Page& expected, bool lossless) {
    SCOPED_TRACE(QStringLiteral("%1 page %2").arg(file).arg(page).toStdString());
    CImageFileInfo info;
    ASSERT_EQ(ReadImageFileInfo(file, page, false, info), ImgOk);
    EXPECT_EQ(info.width, expected.width);
    EXPECT_EQ(info.height, expected.height);
    EXPECT_NEAR(info.xResolution, expected.dpi, DpiTolerance(expected));
    CPageBitmap bmp;
    ASSERT_EQ(CImageCodec::LoadPage(file, page, 0, LoadNormal, bmp), ImgOk);
    ASSERT_EQ(bmp.Width(), expected.width);
    ASSERT_EQ(bmp.Height(), expected.height);
    EXPECT_EQ(bmp.BitsPerPixel(), info.bitsPerPixel);
    const int wantBpp = expected.kind == Kind::Bilevel ? 1 : expected.kind == Kind::Rgb ? 24 : 8;
    if (lossless) {
        EXPECT_EQ(bmp.BitsPerPixel(), wantBpp);
    }
    if (expected.kind == Kind::RedBlackPalette) {
        EXPECT_EQ(bmp.GreyPaletteKind(), 0); // still a palette page
    }
    const std::vector<uint8_t> want = fmt_test::ExpectedRgb(expected);
    std::vector<uint8_t> got;
    got.reserve(want.size());
    for (int64_t y = 0; y < bmp.Height(); ++y)
        for (int64_t x = 0; x < bmp.Width(); ++x) {
            const RgbQuad c = bmp.PixelColour(x, y);
            got.insert(got.end(), {c.red, c.green, c.blue});
        }
    if (lossless) {
        EXPECT_EQ(fmt_test::MaxDiff(got, want), 0);
    } else {
        EXPECT_LT(fmt_test::MeanDiff(got, want), 16.0);
    }
}

// Intermediate folders the handler leaves in the work folder.
int LeftoverWorkFolders() {
    return int(QDir(FormatsWorkFolder()).entryList({QStringLiteral("pdfpage-*")}, QDir::Dirs).size());
}

class PdfPages : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterPdfPageFormats();
        RegisterPdfPageFormats(); // a second call registers nothing more
        CFormatSettings settings = GetFormatSettings();
        settings.toolsFolder = QDir(testenv::InstallDir()).filePath(QStringLiteral("tools"));
        SetFormatSettings(settings);
        dir = testenv::NewFolder();
        pages = FixturePages();
        source = WriteFixture(dir, QStringLiteral("fixture.tif"), pages);
    }
    QString dir;
    std::vector<fixtures::Page> pages;
    QString source;
};

} // namespace

// Every fixture kind converted into a PDF and read back, in each grey/colour setting and with a
// 1-bit or a grey/colour first page (the PDF writer treats the two differently): the page
// encodings, order, sizes and pixels come back as written, and back again into a TIFF.
TEST_F(PdfPages, ConvertAndSaveAsRoundTrip) {
    struct Case {
        int greySetting;
        bool viaSaveAs;
        std::vector<int> order; // fixture pages in the source file
        std::vector<QString> encodings;
    };
    const Case cases[] = {
        {0, false, {0, 1, 2, 3}, {"ccitt", "image", "image", "image"}},
        {1, true, {0, 1, 2, 3}, {"ccitt", "jpeg", "image", "jpeg"}},
        {1, false, {3, 2, 1, 0}, {"jpeg", "image", "jpeg", "ccitt"}},
        {0, true, {1, 0, 2}, {"image", "ccitt", "image"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        std::vector<fixtures::Page> src;
        for (int i : c.order)
            src.push_back(pages[size_t(i)]);
        const QString tif = WriteFixture(dir, QStringLiteral("src%1.tif").arg(n), src);
        UsePdfGreyCompression(c.greySetting);
        const QString pdf = dir + QStringLiteral("/out%1.pdf").arg(n);
        if (c.viaSaveAs)
            ASSERT_EQ(SaveImagePagesAs(tif, nullptr, pdf), 1);
        else
            ASSERT_EQ(ConvertImageFile(tif, nullptr, pdf), 1);
        EXPECT_TRUE(QpdfCheckPasses(pdf));
        const auto rows = fmt_test::PdfImagesList(pdf);
        ASSERT_EQ(rows.size(), src.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].page, int(i + 1));
            EXPECT_EQ(rows[i].width, src[i].width);
            EXPECT_EQ(rows[i].height, src[i].height);
            EXPECT_EQ(rows[i].enc, c.encodings[i]) << "page " << i + 1;
            if (src[i].kind == Kind::RedBlackPalette) {
                EXPECT_EQ(rows[i].color, QStringLiteral("index")); // the palette stays a palette
            }
        }
        EXPECT_EQ(GetImagePageCount(pdf), int(src.size()));
        int64_t w = 0, h = 0;
        int bpp = 0, res = 0;
        bool eightBitNotJpeg = false;
        ASSERT_TRUE(GetImageFileInfo(pdf, w, h, bpp, res, eightBitNotJpeg));
        EXPECT_EQ(w, src[0].width);
        EXPECT_EQ(h, src[0].height);
        EXPECT_NEAR(res, src[0].dpi, DpiTolerance(src[0]));
        std::vector<bool> lossless;
        for (size_t i = 0; i < src.size(); ++i) {
            lossless.push_back(c.encodings[i] != QStringLiteral("jpeg"));
            ExpectPage(pdf, int(i + 1), src[i], lossless.back());
        }
        // Out of the PDF into a TIFF again: the same pages.
        const QString back = dir + QStringLiteral("/back%1.tif").arg(n);
        SetSaveFormatChooser(
            [](const QString&, int bpp, bool) { return bpp == 1 ? int(FmtTiffFax4) : int(FmtTiffLzw); });
        ASSERT_EQ(ConvertImageFile(pdf, nullptr, back), 1);
        EXPECT_EQ(fixtures::TiffPageCount(back), int(src.size()));
        for (size_t i = 0; i < src.size(); ++i)
            ExpectPage(back, int(i + 1), src[i], lossless[i]);
        SetSaveFormatChooser({});
        ++n;
    }
    EXPECT_EQ(LeftoverWorkFolders(), 0);
}

// Pages added to an existing PDF land at their page number; extraction takes one page out; a
// replaced page takes the place of the old one. The other pages keep their content.
TEST_F(PdfPages, AppendInsertReplaceAndExtract) {
    UsePdfGreyCompression(0);
    const QString pdf = dir + QStringLiteral("/doc.pdf");
    ASSERT_EQ(ConvertImageFile(WriteFixture(dir, QStringLiteral("p0.tif"), {pages[0]}), nullptr, pdf), 1);
    ASSERT_EQ(
        AppendImagePages(nullptr, WriteFixture(dir, QStringLiteral("p12.tif"), {pages[1], pages[2]}), pdf),
        1);
    ASSERT_EQ(AppendPageFile(pdf, WriteFixture(dir, QStringLiteral("p3.tif"), {pages[3]})), 1);
    EXPECT_TRUE(QpdfCheckPasses(pdf));
    ASSERT_EQ(GetImagePageCount(pdf), 4);
    for (int p = 1; p <= 4; ++p)
        ExpectPage(pdf, p, pages[size_t(p - 1)], true);

    // Insert at 2 and replace page 4 through the handler the imaging layer finds.
    auto handler = FindWritingHandler(FmtPdfLzw);
    ASSERT_TRUE(handler);
    const auto extra = fixtures::MakePage(Kind::Grey, 50, 40, COMPRESSION_NONE, 9, 100);
    const QString extraTif = WriteFixture(dir, QStringLiteral("extra.tif"), {extra});
    CPageBitmap bmp;
    ASSERT_EQ(CImageCodec::LoadPage(extraTif, 1, 0, LoadNormal, bmp), ImgOk);
    ASSERT_EQ(handler->SavePage(pdf, bmp, FmtPdfLzw, 60, 2, SaveOptPageNumber | SaveOptGreyPage), ImgOk);
    ASSERT_EQ(GetImagePageCount(pdf), 5);
    ExpectPage(pdf, 2, extra, true);
    ExpectPage(pdf, 3, pages[1], true);
    ASSERT_EQ(CImageCodec::LoadPage(source, 1, 0, LoadNormal, bmp), ImgOk);
    ASSERT_EQ(handler->SavePage(pdf, bmp, FmtPdf, 60, 4, SaveOptReplacePage), ImgOk);
    ASSERT_EQ(GetImagePageCount(pdf), 5);
    const std::vector<fixtures::Page> now = {pages[0], extra, pages[1], pages[0], pages[3]};
    for (size_t i = 0; i < now.size(); ++i)
        ExpectPage(pdf, int(i + 1), now[i], true);
    // A page past the end cannot be replaced; the file stays as it is.
    const QByteArray before = fmt_test::ReadAll(pdf);
    EXPECT_EQ(handler->SavePage(pdf, bmp, FmtPdf, 60, 9, SaveOptReplacePage), ImgErrBadPage);
    EXPECT_EQ(fmt_test::ReadAll(pdf), before);

    // Page 4 (the palette page) out as a PDF of its own and as a TIFF.
    const QString one = dir + QStringLiteral("/one.pdf");
    ASSERT_TRUE(ExtractImagePage(5, pdf, nullptr, one));
    EXPECT_TRUE(QpdfCheckPasses(one));
    ASSERT_EQ(GetImagePageCount(one), 1);
    ExpectPage(one, 1, pages[3], true);
    // A page saved as page 1 writes the target anew, whatever it held.
    ASSERT_TRUE(ExtractImagePage(3, pdf, nullptr, one));
    ASSERT_EQ(GetImagePageCount(one), 1);
    ExpectPage(one, 1, pages[1], true);
    SetSaveFormatChooser([](const QString&, int, bool) { return int(FmtTiffLzw); });
    const QString tif = dir + QStringLiteral("/page.tif");
    ASSERT_TRUE(ExtractImagePage(3, pdf, nullptr, tif));
    SetSaveFormatChooser({});
    ExpectPage(tif, 1, pages[1], true);
    EXPECT_EQ(LeftoverWorkFolders(), 0);
}

// A write that fails part-way, or finds the target held by another writer, leaves the PDF as it
// was and no partial file beside it.
TEST_F(PdfPages, FailedWriteLeavesExistingPdfWhole) {
    UsePdfGreyCompression(0);
    const QString pdf = dir + QStringLiteral("/keep.pdf");
    ASSERT_EQ(ConvertImageFile(source, nullptr, pdf), 1);
    const QByteArray before = fmt_test::ReadAll(pdf);
    const QString page = WriteFixture(dir, QStringLiteral("page.tif"), {pages[1]});
    const QStringList filesWithPage = QDir(dir).entryList(QDir::Files | QDir::Hidden);

    SetPdfOutputOpener([](const char*) { return std::fopen("/dev/full", "wb"); }); // a full disk
    EXPECT_EQ(AppendPageFile(pdf, page), 0);
    EXPECT_EQ(ConvertImageFile(page, nullptr, pdf), 0);
    SetPdfOutputOpener({});
    EXPECT_EQ(fmt_test::ReadAll(pdf), before);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), filesWithPage);

    {
        CFileLock other;
        ASSERT_TRUE(other.Open(pdf, CFileLock::Exclusive));
        CPageBitmap bmp;
        ASSERT_EQ(CImageCodec::LoadPage(page, 1, 0, LoadNormal, bmp), ImgOk);
        EXPECT_EQ(FindWritingHandler(FmtPdfLzw)->SavePage(pdf, bmp, FmtPdfLzw, 60, 5, SaveOptPageNumber),
                  ImgErrFileBusy);
    }
    EXPECT_EQ(fmt_test::ReadAll(pdf), before);
    EXPECT_EQ(GetImagePageCount(pdf), 4);
    EXPECT_EQ(LeftoverWorkFolders(), 0);
}

// Files that are not PDFs, or PDFs that cannot be read, give the imaging layer's errors and are
// never replaced by pages appended to them. A PDF is read only when every page can be.
TEST_F(PdfPages, NonPdfAndCorruptFilesGiveErrors) {
    UsePdfGreyCompression(0);
    const QString good = dir + QStringLiteral("/good.pdf");
    ASSERT_EQ(ConvertImageFile(source, nullptr, good), 1);
    const QByteArray goodBytes = fmt_test::ReadAll(good);
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"text.pdf", "just some text, no image here\n"},
        {"header-only.pdf", "%PDF-1.3\r%%EOF\r"},
        {"no-pages.pdf",
         "%PDF-1.3\r1 0 obj\r<< /Type /Catalog /Pages 2 0 R >>\rendobj\r2 0 obj\r<< /Type /Pages "
         "/Kids [ ] /Count 0 >>\rendobj\r%%EOF\r"},
        {"cut-early.pdf", goodBytes.left(400)},
        {"garbled.pdf", QByteArray(goodBytes).replace("/Subtype /Image", "/Subtype /Imagx")},
        {"cut-late.pdf", goodBytes.left(goodBytes.size() / 3)},
    };
    const QString page = WriteFixture(dir, QStringLiteral("page.tif"), {pages[0]});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + QLatin1Char('/') + QLatin1String(c.name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        CImageFileInfo info;
        CPageBitmap bmp;
        EXPECT_EQ(ReadImageFileInfo(path, 1, true, info), ImgErrNotImage);
        EXPECT_EQ(GetImagePageCount(path), 0);
        EXPECT_NE(CImageCodec::LoadPage(path, 1, 0, LoadNormal, bmp), ImgOk);
        EXPECT_EQ(ConvertImageFile(path, nullptr, dir + QStringLiteral("/x.tif")), -100);
        // Adding pages needs the old ones: an unreadable target is left alone.
        EXPECT_EQ(AppendImagePages(nullptr, page, path), 0);
        EXPECT_EQ(AppendPageFile(path, page), 0);
        EXPECT_EQ(fmt_test::ReadAll(path), c.bytes);
    }
    // An empty file holds nothing to keep: appending writes the PDF.
    const QString empty = dir + QStringLiteral("/empty.pdf");
    QFile(empty).open(QIODevice::WriteOnly);
    EXPECT_EQ(AppendImagePages(nullptr, page, empty), 1);
    EXPECT_EQ(GetImagePageCount(empty), 1);
    // A page file appended to a PDF that does not exist yet makes a one-page PDF.
    const QString fresh = dir + QStringLiteral("/fresh.pdf");
    EXPECT_EQ(AppendPageFile(fresh, page), 1);
    EXPECT_EQ(GetImagePageCount(fresh), 1);
    // Past the last page of a good PDF.
    CImageFileInfo info;
    EXPECT_EQ(ReadImageFileInfo(good, 5, false, info), ImgErrBadPage);
    EXPECT_EQ(LeftoverWorkFolders(), 0);
}

// A page with a red layer reads as one white/red/black palette page, and keeps its red when a
// grey page is added to the document.
TEST_F(PdfPages, RedLayerPagesReadAsWhiteRedBlack) {
    const auto black = fixtures::MakePage(Kind::Bilevel, 64, 48, COMPRESSION_NONE, 1, 200);
    const auto red = fixtures::MakePage(Kind::Bilevel, 64, 48, COMPRESSION_NONE, 2, 200);
    const QString pdf = fixtures::WriteRedLayerPdf(dir + QStringLiteral("/rb.pdf"), black, red, false);
    // Expected colours: red where the red layer is set, otherwise black or white.
    const int bpr = black.BytesPerRow();
    auto bit = [&](const fixtures::Page& p, int x, int y) {
        return (p.pixels[size_t(y * bpr + x / 8)] & (0x80 >> (x % 8))) != 0;
    };
    auto expectColours = [&](int page) {
        SCOPED_TRACE(page);
        CImageFileInfo info;
        ASSERT_EQ(ReadImageFileInfo(pdf, page, true, info), ImgOk);
        EXPECT_EQ(info.bitsPerPixel, 8);
        EXPECT_TRUE(info.hasPalette);
        CPageBitmap bmp;
        ASSERT_EQ(CImageCodec::LoadPage(pdf, page, 0, LoadNormal, bmp), ImgOk);
        ASSERT_EQ(bmp.Width(), 64);
        int mismatches = 0, redPixels = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                redPixels += bit(red, x, y) ? 1 : 0;
                const RgbQuad want = bit(red, x, y)     ? MakeQuad(255, 0, 0)
                                     : bit(black, x, y) ? MakeQuad(0, 0, 0)
                                                        : MakeQuad(255, 255, 255);
                mismatches += bmp.PixelColour(x, y) == want ? 0 : 1;
            }
        EXPECT_EQ(mismatches, 0);
        EXPECT_GT(redPixels, 0);
    };
    expectColours(1);

    UsePdfGreyCompression(0);
    ASSERT_EQ(AppendPageFile(pdf, WriteFixture(dir, QStringLiteral("p.tif"), {pages[1]})), 1);
    EXPECT_TRUE(QpdfCheckPasses(pdf));
    ASSERT_EQ(GetImagePageCount(pdf), 2);
    expectColours(1);
    ExpectPage(pdf, 2, pages[1], true);
    const auto rows = fmt_test::PdfImagesList(pdf);
    // The red-black page is carried as it was: its black image and its red stencil.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].page, 1);
    EXPECT_EQ(rows[0].enc, QStringLiteral("ccitt"));
    EXPECT_EQ(rows[1].page, 1);
    EXPECT_EQ(rows[1].color, QStringLiteral("-"));
    EXPECT_EQ(rows[2].page, 2);
}

// A document whose grey and colour pages are stored without loss never has them turned into
// JPEG when a JPEG page is added: each page keeps the compression it was written with.
TEST_F(PdfPages, AddingJpegPagesNeverMakesLosslessPagesJpeg) {
    const QString pdf = dir + QStringLiteral("/mixed.pdf");
    UsePdfGreyCompression(0);
    ASSERT_EQ(ConvertImageFile(WriteFixture(dir, QStringLiteral("g.tif"), {pages[1]}), nullptr, pdf), 1);
    UsePdfGreyCompression(1);
    ASSERT_EQ(AppendPageFile(pdf, WriteFixture(dir, QStringLiteral("c.tif"), {pages[3]})), 1);
    auto rows = fmt_test::PdfImagesList(pdf);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].enc, QStringLiteral("image"));
    EXPECT_EQ(rows[1].enc, QStringLiteral("jpeg"));
    ExpectPage(pdf, 1, pages[1], true);
    ExpectPage(pdf, 2, pages[3], false);

    const QString jpegDoc = dir + QStringLiteral("/jpeg.pdf");
    ASSERT_EQ(ConvertImageFile(WriteFixture(dir, QStringLiteral("c2.tif"), {pages[3]}), nullptr, jpegDoc), 1);
    ASSERT_EQ(AppendPageFile(jpegDoc, WriteFixture(dir, QStringLiteral("g2.tif"), {pages[1]})), 1);
    rows = fmt_test::PdfImagesList(jpegDoc);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].enc, QStringLiteral("jpeg"));
    EXPECT_EQ(rows[1].enc, QStringLiteral("jpeg"));
    ExpectPage(jpegDoc, 1, pages[3], false);
    ExpectPage(jpegDoc, 2, pages[1], false);
}

// A page stored turned (the TIFF Orientation tag) becomes a PDF page turned by /Rotate over the
// stored image; read back through the imaging layer it is described as the TIFF page was: its
// stored size, viewed turned. 1-bit pages are described from the image dictionary, palette and
// colour pages as they decode.
TEST_F(PdfPages, TurnedPagesAreDescribedAsViewed) {
    const fixtures::Page kinds[] = {pages[0], pages[2], pages[3]};
    for (const fixtures::Page& page : kinds)
        for (uint16_t orientation : {3, 6, 8}) {
            SCOPED_TRACE(
                QStringLiteral("kind %1, orientation %2").arg(int(page.kind)).arg(orientation).toStdString());
            const QString name = QStringLiteral("turned-%1-%2").arg(int(page.kind)).arg(orientation);
            const QString tiff = WriteFixture(dir, name + QStringLiteral(".tif"), {page});
            TIFF* tif = TIFFOpen(QFile::encodeName(tiff).constData(), "r+");
            ASSERT_NE(tif, nullptr);
            TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
            ASSERT_EQ(TIFFRewriteDirectory(tif), 1);
            TIFFClose(tif);
            CImageFileInfo tiffInfo;
            ASSERT_EQ(ReadImageFileInfo(tiff, 1, false, tiffInfo), ImgOk);
            ASSERT_EQ(tiffInfo.viewPerspective, orientation);

            const QString pdf = dir + QLatin1Char('/') + name + QStringLiteral(".pdf");
            ASSERT_EQ(convertTiffToPdf(pdf, nullptr, nullptr, tiff, true), 1);
            CImageFileInfo info;
            ASSERT_EQ(ReadImageFileInfo(pdf, 1, false, info), ImgOk);
            EXPECT_EQ(info.width, page.width);
            EXPECT_EQ(info.height, page.height);
            EXPECT_NEAR(info.xResolution, page.dpi, DpiTolerance(page));
            EXPECT_EQ(info.viewPerspective, orientation);
            CPageBitmap bmp;
            ASSERT_EQ(CImageCodec::LoadPage(pdf, 1, 0, LoadNormal, bmp), ImgOk);
            EXPECT_EQ(bmp.ViewPerspective(), orientation);
        }
}
