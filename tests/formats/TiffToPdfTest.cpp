#include "formats/TiffToPdf.h"
#include "FormatsTestSupport.h"
#include "formats/FormatSettings.h"
#include "formats/Group4StripCheck.h"
#include "formats/PdfImageObjects.h"
#include "formats/TIFFUty.h"
#include "imaging/AllocationLimit.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <tiffio.h>

namespace {

using fixtures::Kind;
using fixtures::MakePage;
using fixtures::Page;

class TiffToPdfTest : public fmt_test::PdfWriterTest {
protected:
    static int LeftoverTemps() {
        return QDir(FormatsWorkFolder()).entryList({"pdftemp*"}, QDir::Files).size();
    }
};

struct ExpectedPage {
    Page page;
    QString filter; // "/Filter /..." expected in the image dictionary, "" for none
    QString color;  // pdfimages colour column
    int bpc;
    double tolerance; // 0: rendered pixels equal; else the mean channel difference allowed (JPEG)
};

// Converts, checks the PDF with qpdf, pdfimages and pdftoppm against the pages.
void CheckPdf(const QString& tiff, const QString& pdf, bool local, const std::vector<ExpectedPage>& pages) {
    QString error;
    ASSERT_EQ(convertTiffToPdf(pdf, nullptr, &error, tiff, local), 1) << error.toStdString();
    const fmt_test::ToolResult check = fmt_test::RunTool("qpdf", {"--check", pdf});
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString();
    const std::vector<fmt_test::PdfImageRow> list = fmt_test::PdfImagesList(pdf);
    ASSERT_EQ(list.size(), pages.size());
    const QByteArray bytes = fmt_test::ReadAll(pdf);
    if (qEnvironmentVariableIsSet("FMT_KEEP"))
        QFile::copy(pdf, qEnvironmentVariable("FMT_KEEP") + "/" + QFileInfo(pdf).fileName());
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "page " << i);
        const ExpectedPage& e = pages[i];
        EXPECT_EQ(list[i].width, e.page.width);
        EXPECT_EQ(list[i].height, e.page.height);
        EXPECT_EQ(list[i].color, e.color);
        EXPECT_EQ(list[i].bpc, e.bpc);
        EXPECT_EQ(list[i].xppi, int(e.page.dpi));
        // The filter of this page's image dictionary.
        const int at = bytes.indexOf(QByteArray("/Name /Im") + QByteArray::number(int(i)) + "\r");
        ASSERT_GE(at, 0);
        const QByteArray dict = bytes.mid(at, bytes.indexOf("stream", at) - at);
        if (e.filter.isEmpty())
            EXPECT_FALSE(dict.contains("/Filter")) << dict.toStdString();
        else
            EXPECT_TRUE(dict.contains(e.filter.toLatin1())) << dict.toStdString();
        int w = 0, h = 0;
        std::vector<uint8_t> rgb;
        ASSERT_TRUE(fmt_test::RenderPage(pdf, int(i) + 1, int(e.page.dpi), &w, &h, &rgb));
        ASSERT_EQ(w, e.page.width);
        ASSERT_EQ(h, e.page.height);
        if (e.tolerance == 0)
            EXPECT_EQ(fmt_test::MaxDiff(rgb, fmt_test::ExpectedRgb(e.page)), 0);
        else
            EXPECT_LE(fmt_test::MeanDiff(rgb, fmt_test::ExpectedRgb(e.page)), e.tolerance);
    }
}

TEST_F(TiffToPdfTest, EveryPageKindGivesAValidPdfWithTheSourcePixels) {
    const Page bw = MakePage(Kind::Bilevel, 61, 47, 1, 1, 72);
    const Page grey = MakePage(Kind::Grey, 64, 40, 1, 2, 72);
    const Page rgb = MakePage(Kind::Rgb, 48, 32, 1, 3, 72);
    const Page pal = MakePage(Kind::RedBlackPalette, 40, 24, 1, 4, 72);
    // Pages of one Group 4 strip each, checked ahead of the writer, which copies the bytes the
    // checks read: every page must get its own.
    std::vector<Page> bwPages;
    std::vector<ExpectedPage> bwExpected;
    for (int i = 0; i < 6; ++i) {
        bwPages.push_back(MakePage(Kind::Bilevel, 61 + 8 * i, 47 - 3 * i, 1, 10 + i, 72));
        bwExpected.push_back({bwPages.back(), "/Filter /CCITTFaxDecode", "gray", 1, 0});
    }
    struct Case {
        const char* name;
        std::vector<Page> pages;
        fmt_test::TiffLayout layout;
        bool local;
        std::vector<ExpectedPage> expect;
    };
    fmt_test::TiffLayout g4;
    g4.compression = COMPRESSION_CCITTFAX4;
    fmt_test::TiffLayout g4Lsb = g4;
    g4Lsb.fillOrder = FILLORDER_LSB2MSB;
    fmt_test::TiffLayout blackIsOneStrips;
    blackIsOneStrips.photometric = PHOTOMETRIC_MINISBLACK;
    blackIsOneStrips.rowsPerStrip = 5;
    fmt_test::TiffLayout lzwStrips;
    lzwStrips.compression = COMPRESSION_LZW;
    lzwStrips.rowsPerStrip = 6;
    fmt_test::TiffLayout whiteIsZero;
    whiteIsZero.photometric = PHOTOMETRIC_MINISWHITE;
    whiteIsZero.rowsPerStrip = 9;
    fmt_test::TiffLayout plain;
    const QString flate = "/Filter /FlateDecode", lzw = "/Filter /LZWDecode", dct = "/Filter /DCTDecode",
                  fax = "/Filter /CCITTFaxDecode";
    const std::vector<Case> cases = {
        {"g4", {bw}, g4, true, {{bw, fax, "gray", 1, 0}}},
        {"g4_fillorder2", {bw}, g4Lsb, true, {{bw, fax, "gray", 1, 0}}},
        {"g4_pages", bwPages, g4, true, bwExpected},
        {"g4_pages_fillorder2", bwPages, g4Lsb, true, bwExpected},
        {"bw_blackisone_strips", {bw}, blackIsOneStrips, true, {{bw, fax, "gray", 1, 0}}},
        {"grey_lzw_strips_local", {grey}, lzwStrips, true, {{grey, lzw, "gray", 8, 0}}},
        {"grey_whiteiszero_local", {grey}, whiteIsZero, true, {{grey, lzw, "gray", 8, 0}}},
        {"grey_whiteiszero_converter", {grey}, whiteIsZero, false, {{grey, dct, "gray", 8, 3}}},
        {"rgb_local", {rgb}, lzwStrips, true, {{rgb, lzw, "rgb", 8, 0}}},
        {"rgb_converter", {rgb}, plain, false, {{rgb, dct, "rgb", 8, 6}}},
        {"palette_local", {pal}, lzwStrips, true, {{pal, lzw, "index", 8, 0}}},
        {"palette_converter", {pal, rgb}, plain, false, {{pal, lzw, "index", 8, 0}, {rgb, dct, "rgb", 8, 6}}},
        {"grey_then_bw_converter",
         {grey, bw},
         plain,
         false,
         {{grey, dct, "gray", 8, 3}, {bw, fax, "gray", 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString tiff = Path(QString(c.name) + ".tif");
        ASSERT_TRUE(fmt_test::WriteTiff(tiff, c.pages, c.layout));
        CheckPdf(tiff, Path(QString(c.name) + ".pdf"), c.local, c.expect);
    }
    EXPECT_EQ(LeftoverTemps(), 0);
}

TEST_F(TiffToPdfTest, PagesCopiedUnchangedAfterA1BitFirstPageStayDecodable) {
    // After a 1-bit first page the other pages keep their own compression; each one must still
    // reach the PDF in a form its filter decodes.
    const Page bw = MakePage(Kind::Bilevel, 33, 20, 1, 5, 72);
    const Page grey = MakePage(Kind::Grey, 30, 22, 1, 6, 72);
    const Page rgb = MakePage(Kind::Rgb, 36, 24, 1, 7, 72);
    const Page pal = MakePage(Kind::RedBlackPalette, 20, 16, 1, 8, 72);
    const QString file = Path("mixed.tif");
    // Written page by page with different layouts into one file.
    struct Part {
        Page page;
        fmt_test::TiffLayout layout;
    };
    std::vector<Part> parts;
    fmt_test::TiffLayout l;
    parts.push_back({bw, l});
    l.compression = COMPRESSION_PACKBITS;
    l.rowsPerStrip = 5;
    parts.push_back({grey, l}); // PackBits strips: RunLength data
    l = {};
    l.compression = COMPRESSION_ADOBE_DEFLATE;
    l.predictor = PREDICTOR_HORIZONTAL;
    l.rowsPerStrip = 7;
    parts.push_back({rgb, l}); // several Flate strips: one stream of its own is written
    l = {};
    l.photometric = PHOTOMETRIC_MINISWHITE;
    parts.push_back({grey, l}); // uncompressed white-is-zero: no filter, inverted decode
    l = {};
    l.compression = COMPRESSION_LZW;
    l.rowsPerStrip = 4;
    parts.push_back({pal, l});
    l = {};
    l.compression = COMPRESSION_JPEG;
    l.photometric = PHOTOMETRIC_YCBCR;
    l.jpegTables = true;
    parts.push_back({rgb, l}); // one abbreviated JPEG strip: written again self-contained
    l.rowsPerStrip = 16;
    parts.push_back({rgb, l}); // two JPEG strips, each with tables of its own: one DCT stream
    l = {};
    l.tile = 16;
    parts.push_back({rgb, l});
    // Build the file: each part is written into its own file, then the directories are joined.
    TIFF* out = TIFFOpen(QFile::encodeName(file).constData(), "w");
    ASSERT_TRUE(out);
    for (size_t i = 0; i < parts.size(); ++i) {
        const QString one = Path(QString("part%1.tif").arg(i));
        ASSERT_TRUE(fmt_test::WriteTiff(one, {parts[i].page}, parts[i].layout)) << i;
        TIFF* in = TIFFOpen(QFile::encodeName(one).constData(), "r");
        ASSERT_TRUE(in);
        ASSERT_EQ(CTIFFUty::CopyDirectoryTags(out, in), 1) << i;
        // Keep the source's own JPEG tables mode for the abbreviated JPEG part.
        ASSERT_TRUE(TIFFWriteDirectory(out));
        TIFFClose(in);
    }
    TIFFClose(out);
    const std::vector<ExpectedPage> expect = {
        {bw, "/Filter /CCITTFaxDecode", "gray", 1, 0}, {grey, "/Filter /RunLengthDecode", "gray", 8, 0},
        {rgb, "/Filter /FlateDecode", "rgb", 8, 0},    {grey, "", "gray", 8, 0},
        {pal, "/Filter /FlateDecode", "index", 8, 0},  {rgb, "/Filter /DCTDecode", "rgb", 8, 10},
        {rgb, "/Filter /DCTDecode", "rgb", 8, 10},     {rgb, "/Filter /FlateDecode", "rgb", 8, 0},
    };
    CheckPdf(file, Path("mixed.pdf"), true, expect);
}

TEST_F(TiffToPdfTest, ObjectNumbersPageSizesAndCrossReferenceFollowTheLayout) {
    // One 1-bit page: objects 1 to 9.
    ASSERT_TRUE(fixtures::WriteTiff(Path("one.tif"), {MakePage(Kind::Bilevel, 64, 64, 4)}));
    QString error;
    ASSERT_EQ(convertTiffToPdf(Path("one.pdf"), nullptr, &error, Path("one.tif"), true), 1);
    QByteArray pdf = fmt_test::ReadAll(Path("one.pdf"));
    EXPECT_TRUE(pdf.startsWith("%PDF-1.3\r%\xF1\xF2\xE1\xE2\xD1\xD2\r"));
    EXPECT_TRUE(pdf.contains("/Kids [4 0 R ]\r/Count 1\r"));
    EXPECT_TRUE(pdf.contains("xref\r0 10\r0000000000 65535 f \r"));
    EXPECT_TRUE(pdf.endsWith("%%EOF\r"));
    // Every cross-reference entry is 20 bytes and points at its object.
    const int xref = pdf.indexOf("xref\r");
    const QByteArray table = pdf.mid(pdf.indexOf("65535 f \r", xref) + 9, 9 * 20);
    for (int k = 0; k < 9; ++k) {
        const QByteArray entry = table.mid(k * 20, 20);
        ASSERT_TRUE(entry.endsWith(" 00000 n \r")) << entry.toStdString();
        const qint64 off = entry.left(10).toLongLong();
        EXPECT_TRUE(pdf.mid(off).startsWith(QByteArray::number(k + 1) + " 0 obj\r")) << k;
    }

    const Page bw = MakePage(Kind::Bilevel, 16, 16, 4);
    const Page pal = MakePage(Kind::RedBlackPalette, 16, 16);
    ASSERT_TRUE(fixtures::WriteTiff(Path("pal_first.tif"), {pal, bw, bw}));
    ASSERT_EQ(convertTiffToPdf(Path("pal_first.pdf"), nullptr, &error, Path("pal_first.tif"), true), 1);
    EXPECT_TRUE(fmt_test::ReadAll(Path("pal_first.pdf")).contains("/Kids [4 0 R 12 0 R 18 0 R ]"));
    ASSERT_TRUE(fixtures::WriteTiff(Path("grey3.tif"), {MakePage(Kind::Grey, 8, 8), MakePage(Kind::Rgb, 8, 8),
                                                        MakePage(Kind::Grey, 8, 8)}));
    ASSERT_EQ(convertTiffToPdf(Path("grey3.pdf"), nullptr, &error, Path("grey3.tif"), true), 1);
    EXPECT_TRUE(fmt_test::ReadAll(Path("grey3.pdf")).contains("/Kids [4 0 R 10 0 R 16 0 R ]"));

    // A4 at 400 dpi.
    ASSERT_TRUE(fixtures::WriteTiff(Path("a4.tif"), {MakePage(Kind::Bilevel, 4960, 7016, 4, 0, 400)}));
    ASSERT_EQ(convertTiffToPdf(Path("a4.pdf"), nullptr, &error, Path("a4.tif"), true), 1);
    pdf = fmt_test::ReadAll(Path("a4.pdf"));
    EXPECT_TRUE(pdf.contains("/MediaBox [0 0 892.7999 1262.8799]"));
    EXPECT_TRUE(pdf.contains("892.7999 0 0 1262.8799 0 0 cm"));

    // No resolution: 400 dpi; centimetre units: 200 per cm is 508 dpi.
    const Page grey = MakePage(Kind::Grey, 1016, 508);
    fmt_test::TiffLayout noRes;
    noRes.noResolution = true;
    ASSERT_TRUE(fmt_test::WriteTiff(Path("nores.tif"), {grey}, noRes));
    ASSERT_EQ(convertTiffToPdf(Path("nores.pdf"), nullptr, &error, Path("nores.tif"), true), 1);
    EXPECT_TRUE(fmt_test::ReadAll(Path("nores.pdf")).contains("/MediaBox [0 0 182.8799 91.4399]"));
    EXPECT_EQ(fmt_test::PdfImagesList(Path("nores.pdf")).at(0).xppi, 400);
    fmt_test::TiffLayout cm;
    cm.resolutionUnit = RESUNIT_CENTIMETER;
    cm.xres = 200;
    ASSERT_TRUE(fmt_test::WriteTiff(Path("cm.tif"), {grey}, cm));
    ASSERT_EQ(convertTiffToPdf(Path("cm.pdf"), nullptr, &error, Path("cm.tif"), true), 1);
    EXPECT_TRUE(fmt_test::ReadAll(Path("cm.pdf")).contains("/MediaBox [0 0 143.9999 71.9999]"));
    EXPECT_EQ(fmt_test::PdfImagesList(Path("cm.pdf")).at(0).xppi, 508);
}

TEST_F(TiffToPdfTest, ResolutionNoPageIsReadAtGivesTheDefaultPageSize) {
    // 3e9 dpi once made a page 0 points wide; such a page is taken at 400 dpi like one without
    // resolution, the last resolution in range is kept, and no side is below one point.
    const struct {
        float xres;
        int width, height;
        const char* box;
    } cases[] = {{3e9f, 1016, 508, "/MediaBox [0 0 182.8799 91.4399]"},
                 {0.5f, 1016, 508, "/MediaBox [0 0 182.8799 91.4399]"},
                 {65536, 1016, 508, "/MediaBox [0 0 182.8799 91.4399]"},
                 {65535, 1016, 508, "/MediaBox [0 0 1.1162 1]"},
                 {65535, 33, 4, "/MediaBox [0 0 1 1]"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.xres << " " << c.width);
        fmt_test::TiffLayout layout;
        layout.xres = c.xres;
        ASSERT_TRUE(fmt_test::WriteTiff(Path("res.tif"), {MakePage(Kind::Grey, c.width, c.height)}, layout));
        QString error;
        ASSERT_EQ(convertTiffToPdf(Path("res.pdf"), nullptr, &error, Path("res.tif"), true), 1);
        const QByteArray pdf = fmt_test::ReadAll(Path("res.pdf"));
        EXPECT_TRUE(pdf.contains(c.box)) << pdf.left(400).toStdString();
    }
}

TEST_F(TiffToPdfTest, TraceNamesEveryObjectGroupOnStandardOutput) {
    ASSERT_TRUE(fixtures::WriteTiff(Path("trace.tif"),
                                    {MakePage(Kind::RedBlackPalette, 8, 8), MakePage(Kind::Grey, 8, 8)}));
    QString error;
    testing::internal::CaptureStdout();
    const int rc = convertTiffToPdf(Path("trace.pdf"), nullptr, &error, Path("trace.tif"), true);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 1) << error.toStdString();
    const QStringList page = {"contents object", "procset object", "XObject object", "XObject Length object",
                              "Color Space object"};
    QStringList expected = {"Header", "catalog object", "pages object", "page 0 object"};
    expected << page << "Color Space info"
             << "page 1 object" << page << "Xref object";
    EXPECT_EQ(QString::fromStdString(out), "Writing PDF " + expected.join(".\nWriting PDF ") + ".\n");
}

TEST_F(TiffToPdfTest, CrossReferenceHoldsOffsetsPast4GiB) {
    FILE* f = std::tmpfile();
    ASSERT_TRUE(f);
    const std::vector<uint64_t> offsets = {17, 4294967296ULL + 5, 9999999999ULL};
    ASSERT_EQ(tiff_writePDFXref(f, offsets, 6000000000ULL), 1);
    std::rewind(f);
    char buf[512] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    const QByteArray text(buf, int(n));
    EXPECT_TRUE(text.contains("0000000017 00000 n \r4294967301 00000 n \r9999999999 00000 n \r"));
    EXPECT_TRUE(text.contains("startxref\r6000000000\r%%EOF\r"));
    std::fclose(f);
    // Past ten digits the table cannot say it: refused, never cut to a wrong offset.
    FILE* g = std::tmpfile();
    EXPECT_EQ(tiff_writePDFXref(g, {10000000000ULL}, 10), 0);
    std::fclose(g);
}

TEST_F(TiffToPdfTest, FullDiskIsReportedAndRemovesThePartialPdf) {
    ASSERT_TRUE(fixtures::WriteTiff(Path("rgb.tif"),
                                    {MakePage(Kind::Rgb, 200, 150, 1, 3), MakePage(Kind::Rgb, 200, 150)}));
    {
        QFile old(Path("keep.pdf"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old pdf");
    }
    for (size_t limit : {size_t(100), size_t(2000), size_t(60000)}) {
        SCOPED_TRACE(limit);
        SetPdfOutputOpener(
            [limit](const char* path) { return fmt_test::OpenLimitedStream(path, "wb", limit); });
        QString error;
        const int rc = convertTiffToPdf(Path("keep.pdf"), nullptr, &error, Path("rgb.tif"), true);
        EXPECT_NE(rc, 1);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(fmt_test::ReadAll(Path("keep.pdf")), QByteArray("old pdf"));
        EXPECT_EQ(QDir(m_dir).entryList({".vltmp-*", ".vlstg-*"}, QDir::Files | QDir::Hidden).size(), 0);
    }
    SetPdfOutputOpener({});
    QString error;
    EXPECT_EQ(convertTiffToPdf(Path("keep.pdf"), nullptr, &error, Path("rgb.tif"), true), 1);
    EXPECT_EQ(fmt_test::RunTool("qpdf", {"--check", Path("keep.pdf")}).exitCode, 0);
}

// Sets the StripByteCounts of the first directory of a little-endian BigTIFF file whose page is
// one strip (the count held in its entry) to `count`.
bool PatchBigTiffStripCount(const QString& path, uint64_t count) {
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    const QByteArray b = f.readAll();
    auto u64 = [&](qint64 at) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = v << 8 | uint8_t(b[at + i]);
        return v;
    };
    if (b.size() < 16 || !b.startsWith(QByteArray("II\x2B\0", 4)))
        return false;
    const qint64 ifd = qint64(u64(8));
    for (uint64_t e = 0; e < u64(ifd); ++e) {
        const qint64 entry = ifd + 8 + 20 * qint64(e);
        if ((uint8_t(b[entry]) | uint8_t(b[entry + 1]) << 8) != TIFFTAG_STRIPBYTECOUNTS ||
            u64(entry + 4) != 1)
            continue;
        char le[8];
        for (int i = 0; i < 8; ++i)
            le[i] = char(count >> (8 * i));
        return f.seek(entry + 12) && f.write(le, 8) == 8;
    }
    return false;
}

// A Group 4 page whose strip table claims far more bytes than the file holds (a terabyte here,
// under a page limit that would allow it) is refused as a strip that cannot be read, on every
// path that copies or checks Group 4 strips, without a buffer made for the claim: alone, and
// among other pages (checked ahead of the writer).
TEST_F(TiffToPdfTest, Group4StripClaimingMoreThanTheFileHoldsIsRefusedWithoutItsBuffer) {
    struct LimitBack {
        ~LimitBack() { SetPageAllocationLimit(0); }
    } limitBack;
    for (int pages : {1, 3}) {
        SCOPED_TRACE(testing::Message() << pages << " pages");
        const QString tiff = Path(QStringLiteral("claim%1.tif").arg(pages));
        TIFF* tif = TIFFOpen(QFile::encodeName(tiff).constData(), "w8");
        ASSERT_TRUE(tif);
        for (int p = 0; p < pages; ++p) {
            const Page page = MakePage(Kind::Bilevel, 96, 64, COMPRESSION_CCITTFAX4, p + 1, 200);
            const QByteArray strip = fixtures::Group4Strip(page);
            SetGroup4PageTags(tif, uint32_t(page.width), uint32_t(page.height), 200.0f);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(page.height));
            ASSERT_EQ(TIFFWriteRawStrip(tif, 0, const_cast<char*>(strip.data()), strip.size()), strip.size());
            ASSERT_TRUE(TIFFWriteDirectory(tif));
        }
        TIFFClose(tif);
        ASSERT_TRUE(PatchBigTiffStripCount(tiff, uint64_t(1) << 40));
        SetPageAllocationLimit(int64_t(1) << 42);

        PdfPageSource source;
        ASSERT_TRUE(tiff_openPDFSource(source, tiff, pages > 1));
        std::vector<PdfDocumentPage> list(size_t(source.pageCount));
        for (size_t p = 0; p < list.size(); ++p) {
            list[p].tiff = &source;
            list[p].tiffPage = int(p);
        }
        QString error;
        EXPECT_NE(WritePdfDocument(Path("claim-pages.pdf"), list, nullptr, &error), 1);
        tiff_closePDFSource(source);
        EXPECT_FALSE(QFile::exists(Path("claim-pages.pdf")));

        EXPECT_NE(convertTiffToPdf(Path("claim.pdf"), nullptr, &error, tiff, true), 1);
        EXPECT_FALSE(QFile::exists(Path("claim.pdf")));
        CGroup4StripCheck check;
        EXPECT_EQ(check.FirstUnsoundPage(tiff), 1);
        EXPECT_FALSE(check.Why().empty());
        SetPageAllocationLimit(0);
    }
}

TEST_F(TiffToPdfTest, FailuresAreReportedAndLeaveNoFiles) {
    ASSERT_TRUE(fixtures::WriteTiff(Path("grey.tif"), {MakePage(Kind::Grey, 16, 16)}));
    QString error;
    EXPECT_EQ(convertTiffToPdf(Path("x.pdf"), nullptr, &error, Path("missing.tif"), true), -100);

    // The PDF cannot be created.
    error.clear();
    EXPECT_EQ(convertTiffToPdf(Path("no/folder/x.pdf"), nullptr, &error, Path("grey.tif"), true), 0);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(LeftoverTemps(), 0);

    // CMYK first page.
    TIFF* tif = TIFFOpen(QFile::encodeName(Path("cmyk.tif")).constData(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    uint8_t row[16] = {};
    for (uint32_t y = 0; y < 4; ++y)
        TIFFWriteScanline(tif, row, y, 0);
    TIFFClose(tif);
    EXPECT_EQ(convertTiffToPdf(Path("cmyk.pdf"), nullptr, &error, Path("cmyk.tif"), true), 0);
    EXPECT_EQ(error, "CMYK File Format not accepted");
    EXPECT_FALSE(QFile::exists(Path("cmyk.pdf")));

    // Converters that fail, are missing or never end.
    const QString tools = testenv::NewFolder("fake_tools");
    auto fakeConverter = [&](const QByteArray& script) {
        QFile f(QDir(tools).filePath("vl3conv"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("#!/bin/sh\n" + script + "\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    // A converter that must end by itself has the tests' common deadline as its limit; only the
    // one that never ends gets a limit short enough to pass.
    auto converterLimit = [&](int ms) {
        CFormatSettings s = GetFormatSettings();
        s.toolsFolder = tools;
        s.converterTimeoutMs = ms;
        SetFormatSettings(s);
    };
    converterLimit(testenv::kWaitDeadlineMs);
    fakeConverter("cp \"$1\" \"$2\"; exit 1");
    EXPECT_EQ(convertTiffToPdf(Path("c1.pdf"), nullptr, &error, Path("grey.tif"), false), -3);
    fakeConverter("exit 2");
    EXPECT_EQ(convertTiffToPdf(Path("c2.pdf"), nullptr, &error, Path("grey.tif"), false), -4);
    converterLimit(1500);
    fakeConverter("exec sleep 30");
    EXPECT_EQ(convertTiffToPdf(Path("c3.pdf"), nullptr, &error, Path("grey.tif"), false), -4);
    converterLimit(testenv::kWaitDeadlineMs);
    QFile::remove(QDir(tools).filePath("vl3conv"));
    EXPECT_EQ(convertTiffToPdf(Path("c4.pdf"), nullptr, &error, Path("grey.tif"), false), -4);
    // The converter's quality follows the setting: the high-quality end passes 100.
    fakeConverter("echo \"$4\" > \"" + QFile::encodeName(Path("quality.txt")) + "\"; cp \"$1\" \"$2\"");
    EXPECT_EQ(convertTiffToPdf(Path("c5.pdf"), nullptr, &error, Path("grey.tif"), false), 1);
    EXPECT_EQ(fmt_test::ReadAll(Path("quality.txt")).trimmed(), "100");
    for (const char* name : {"c1.pdf", "c2.pdf", "c3.pdf", "c4.pdf"})
        EXPECT_FALSE(QFile::exists(Path(name))) << name;
    EXPECT_EQ(QDir(m_dir).entryList({".vltmp-*", ".vlstg-*"}, QDir::Files | QDir::Hidden).size(), 0);
    EXPECT_EQ(LeftoverTemps(), 0);
}

} // namespace

// A page is as large as its pixels at its resolution, not rounded to whole points: a viewer that
// renders it at that resolution gets back exactly its pixels, where a rounded box gave a row or a
// column more or less and resampled the page (and a box of the exact decimals one more wherever
// the viewer's floating point lands a hair above a whole pixel: 8.88 points at 300 dpi).
TEST_F(TiffToPdfTest, PageSizeIsPixelsAtTheResolution) {
    const struct {
        int width, height;
        double dpi;
    } cases[] = {{2480, 3508, 300}, {4960, 7016, 400}, {7016, 9921, 600}, {1001, 1413, 300},
                 {999, 733, 400},   {2481, 3507, 600}, {37, 5, 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.dpi);
        ASSERT_TRUE(
            fixtures::WriteTiff(Path("size.tif"), {MakePage(Kind::Bilevel, c.width, c.height, 4, 0, c.dpi)}));
        QString error;
        ASSERT_EQ(convertTiffToPdf(Path("size.pdf"), nullptr, &error, Path("size.tif"), true), 1);
        const QString pdf = QString::fromLatin1(fmt_test::ReadAll(Path("size.pdf")));
        // The page's own box (the page tree's root has one of its own).
        const auto box =
            QRegularExpression(
                QStringLiteral("/Type /Page\r/Parent [0-9]+ 0 R\r/MediaBox \\[0 0 ([0-9.]+) ([0-9.]+)\\]"))
                .match(pdf);
        ASSERT_TRUE(box.hasMatch());
        EXPECT_NEAR(box.captured(1).toDouble(), c.width * 72.0 / c.dpi, 0.01);
        EXPECT_NEAR(box.captured(2).toDouble(), c.height * 72.0 / c.dpi, 0.01);
        // The image is drawn over the whole box.
        EXPECT_TRUE(pdf.contains(box.captured(1) + " 0 0 " + box.captured(2) + " 0 0 cm"));
        // poppler at the page's resolution gives the page's own pixel counts.
        const fmt_test::ToolResult render =
            fmt_test::RunTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(c.dpi),
                                                           QStringLiteral("-mono"), Path("size.pdf")});
        ASSERT_EQ(render.exitCode, 0);
        const QList<QByteArray> head = render.out.left(64).simplified().split(' ');
        ASSERT_GE(head.size(), 3);
        EXPECT_EQ(head[0], "P4");
        EXPECT_EQ(head[1].toInt(), c.width);
        EXPECT_EQ(head[2].toInt(), c.height);
    }
}

// The document writer kept on its own thread (no helpers: every page and strip checked and coded
// in turn) writes the same document from a file's pages as the writer with its helpers, and
// refuses the same damaged page.
TEST_F(TiffToPdfTest, WriterOnItsOwnThreadWritesTheSameDocument) {
    struct HelpersBack {
        ~HelpersBack() { KeepPdfWriterOnItsThread(false); }
    } helpersBack;
    std::vector<Page> bwPages;
    for (int i = 0; i < 6; ++i)
        bwPages.push_back(MakePage(Kind::Bilevel, 96 + 8 * i, 80 - 3 * i, 1, 20 + i, 150));
    const Page rgb = MakePage(Kind::Rgb, 64, 96, 1, 3, 150);
    const Page grey = MakePage(Kind::Grey, 72, 96, 1, 5, 150);
    fmt_test::TiffLayout g4;
    g4.compression = COMPRESSION_CCITTFAX4;
    fmt_test::TiffLayout greyOwnTables; // every strip with Huffman tables of its own: coded again
    greyOwnTables.compression = COMPRESSION_JPEG;
    greyOwnTables.rowsPerStrip = 16;
    fmt_test::TiffLayout greySharedTables = greyOwnTables; // joined as they stand
    greySharedTables.jpegTables = true;
    fmt_test::TiffLayout ownTables = greyOwnTables;
    ownTables.photometric = PHOTOMETRIC_YCBCR;
    fmt_test::TiffLayout sharedTables = greySharedTables;
    sharedTables.photometric = PHOTOMETRIC_YCBCR;
    struct Case {
        const char* name;
        std::vector<Page> pages;
        fmt_test::TiffLayout layout;
        int damagedPage; // -1: none; else the Group 4 page whose strip is overwritten in its middle
    };
    const std::vector<Case> cases = {
        {"g4-pages", bwPages, g4, -1},
        {"g4-pages-damaged", bwPages, g4, 3},
        {"jpeg-own-tables", {rgb}, ownTables, -1},
        {"jpeg-shared-tables", {rgb}, sharedTables, -1},
        {"grey-jpeg-own-tables", {grey}, greyOwnTables, -1},
        {"grey-jpeg-shared-tables", {grey}, greySharedTables, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString tiff = Path(QString(c.name) + ".tif");
        ASSERT_TRUE(fmt_test::WriteTiff(tiff, c.pages, c.layout));
        if (c.damagedPage >= 0) {
            TIFF* tif = TIFFOpen(QFile::encodeName(tiff).constData(), "r");
            ASSERT_TRUE(tif);
            ASSERT_TRUE(TIFFSetDirectory(tif, tdir_t(c.damagedPage)));
            uint64_t* offsets = nullptr;
            uint64_t* counts = nullptr;
            ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets));
            ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts));
            const uint64_t at = offsets[0] + counts[0] / 3, length = counts[0] / 3;
            TIFFClose(tif);
            QFile file(tiff);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.seek(qint64(at)));
            ASSERT_EQ(file.write(QByteArray(qsizetype(length), '\0')), qint64(length));
        }
        QByteArray written[2];
        QString errors[2];
        int results[2] = {0, 0};
        for (const bool alone : {false, true}) {
            KeepPdfWriterOnItsThread(alone);
            const QString pdf = Path(QString(c.name) + (alone ? "-alone.pdf" : "-helpers.pdf"));
            PdfPageSource source;
            ASSERT_TRUE(tiff_openPDFSource(source, tiff, true));
            std::vector<PdfDocumentPage> list(size_t(source.pageCount));
            for (size_t p = 0; p < list.size(); ++p) {
                list[p].tiff = &source;
                list[p].tiffPage = int(p);
            }
            results[alone] = WritePdfDocument(pdf, list, nullptr, &errors[alone]);
            tiff_closePDFSource(source);
            written[alone] = QFile::exists(pdf) ? fmt_test::ReadAll(pdf) : QByteArray();
        }
        EXPECT_EQ(results[0], results[1]);
        EXPECT_EQ(errors[0], errors[1]);
        EXPECT_EQ(results[0] == 1, c.damagedPage < 0) << errors[0].toStdString();
        EXPECT_EQ(written[0].isEmpty(), c.damagedPage >= 0);
        EXPECT_TRUE(written[0] == written[1]) << "the documents differ";
    }
}
