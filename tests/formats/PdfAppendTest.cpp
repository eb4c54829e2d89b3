// Pages appended to an existing PDF go after its bytes as incremental updates: the file before
// the append stays a prefix of the file after it, independent readers (qpdf, pdfinfo, pdfimages)
// and our own reader see every page in order, and a failed append leaves the file as it was.

#include "FormatsTestSupport.h"
#include "formats/CPDFParse.h"
#include "formats/ImageFileOps.h"
#include "formats/PdfAppendWriter.h"
#include "formats/PdfPageFormatHandler.h"
#include "formats/TiffToPdf.h"
#include "imaging/ImageCodec.h"
#include "imaging/PageFormatRegistry.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QRegularExpression>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <tiffio.h>

using fixtures::Kind;

namespace {

// Page i of an appended stack: every kind the multipage PDF takes, in sizes and resolutions
// that differ from page to page.
fixtures::Page StackPage(int i) {
    static const Kind kinds[] = {Kind::Bilevel, Kind::Bilevel, Kind::Grey, Kind::RedBlackPalette, Kind::Rgb};
    static const uint16_t compressions[] = {COMPRESSION_CCITTFAX4, COMPRESSION_NONE, COMPRESSION_LZW,
                                            COMPRESSION_PACKBITS, COMPRESSION_LZW};
    static const double dpis[] = {300, 200, 400, 150};
    return fixtures::MakePage(kinds[i % 5], 601 + 37 * i, 433 + 29 * i, compressions[i % 5], i + 1,
                              dpis[i % 4]);
}

int PdfInfoPages(const QString& pdf) {
    const auto r = fmt_test::RunTool(QStringLiteral("pdfinfo"), {pdf});
    const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(QString::fromLatin1(r.out));
    return r.exitCode == 0 && m.hasMatch() ? m.captured(1).toInt() : -1;
}

bool QpdfCheckPasses(const QString& pdf) {
    return fmt_test::RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}).exitCode == 0;
}

class PdfAppend : public fmt_test::PdfWriterTest {
protected:
    void SetUp() override {
        fmt_test::PdfWriterTest::SetUp();
        RegisterPdfPageFormats();
        // Lossless pages, so that every page reads back exactly.
        SetSaveFormatChooser(
            [](const QString&, int bpp, bool) { return bpp == 1 ? int(FmtPdf) : int(FmtPdfLzw); });
    }
    void TearDown() override {
        SetPdfAppendOpener({});
        SetSaveFormatChooser({});
        fmt_test::PdfWriterTest::TearDown();
    }

    // A one-page TIFF file of the stack page i.
    QString PageFile(int i) {
        const QString path = Path(QStringLiteral("page%1.tif").arg(i));
        if (!QFile::exists(path)) {
            EXPECT_TRUE(fixtures::WriteTiff(path, {StackPage(i)}));
        }
        return path;
    }

    // A PDF of stack pages 0 and 1 written whole, as the first page of a scan is.
    QString Base(const QString& name) {
        const QString tif = Path(name + QStringLiteral(".tif"));
        EXPECT_TRUE(fixtures::WriteTiff(tif, {StackPage(0), StackPage(1)}));
        const QString pdf = Path(name + QStringLiteral(".pdf"));
        EXPECT_EQ(SaveImagePagesAs(tif, nullptr, pdf), 1);
        return pdf;
    }

    // Every page of the PDF as independent tools and our reader see it: stack pages 0 .. n - 1.
    void ExpectStack(const QString& pdf, int n) {
        EXPECT_TRUE(QpdfCheckPasses(pdf));
        EXPECT_EQ(PdfInfoPages(pdf), n);
        const auto images = fmt_test::PdfImagesList(pdf);
        ASSERT_EQ(int(images.size()), n);
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            const fixtures::Page page = StackPage(i);
            EXPECT_EQ(images[size_t(i)].page, i + 1);
            EXPECT_EQ(images[size_t(i)].width, page.width);
            EXPECT_EQ(images[size_t(i)].height, page.height);
            EXPECT_NEAR(images[size_t(i)].xppi, page.dpi, 1);
            EXPECT_NEAR(images[size_t(i)].yppi, page.dpi, 1);
            EXPECT_EQ(images[size_t(i)].bpc, page.kind == Kind::Bilevel ? 1 : 8);
        }
        CPDFParse parser(pdf, false);
        ASSERT_EQ(parser.IsValid(), 1);
        ASSERT_EQ(int(parser.Pages().m_pages.size()), n);
        const QString out = pdf + QStringLiteral(".out.tif");
        ASSERT_EQ(parser.SaveAsTIFF(out), 1);
        ASSERT_EQ(fixtures::TiffPageCount(out), n);
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            fixtures::ReadPage want, got;
            ASSERT_TRUE(fixtures::ReadTiffPage(PageFile(i), 0, want));
            ASSERT_TRUE(fixtures::ReadTiffPage(out, i, got));
            EXPECT_EQ(got.width, want.width);
            EXPECT_EQ(got.height, want.height);
            EXPECT_NEAR(got.xdpi, want.xdpi, 1.0);
            EXPECT_EQ(got.pixels, want.pixels);
        }
    }
};

} // namespace

// One, two and many appends to a file of the whole-file writer: each append keeps every byte
// already in the file and adds one update after them.
TEST_F(PdfAppend, EachPageIsAnUpdateAfterTheExistingBytes) {
    for (const int appends : {1, 2, 13}) {
        SCOPED_TRACE(appends);
        const QString pdf = Base(QStringLiteral("stack%1").arg(appends));
        for (int i = 2; i < appends + 2; ++i) {
            const QByteArray before = fmt_test::ReadAll(pdf);
            ResetPdfWriterCounts();
            ASSERT_EQ(AppendImagePages(nullptr, PageFile(i), pdf), 1) << "page " << i;
            EXPECT_EQ(GetPdfWriterCounts().documents, 0);
            EXPECT_EQ(GetPdfWriterCounts().updates, 1);
            const QByteArray after = fmt_test::ReadAll(pdf);
            ASSERT_GT(after.size(), before.size());
            EXPECT_TRUE(after.startsWith(before)) << "page " << i << " rewrote the file";
            EXPECT_EQ(GetImagePageCount(pdf), i + 1);
        }
        EXPECT_EQ(fmt_test::ReadAll(pdf).count("startxref"), appends + 1);
        ExpectStack(pdf, appends + 2);
    }
}

// A file that already has updates can still be rewritten whole (a page inserted before the last
// one), and appended to after that.
TEST_F(PdfAppend, UpdatedFilesAreReadWholeByTheRewritingPaths) {
    const QString pdf = Base(QStringLiteral("mixed"));
    ASSERT_EQ(AppendImagePages(nullptr, PageFile(3), pdf), 1);
    ASSERT_EQ(AppendImagePages(nullptr, PageFile(4), pdf), 1);
    CPageBitmap page2;
    ASSERT_EQ(CImageCodec::LoadPage(PageFile(2), 1, 0, LoadNormal, page2), ImgOk);
    auto handler = FindWritingHandler(FmtPdfLzw);
    ASSERT_TRUE(handler);
    ResetPdfWriterCounts();
    ASSERT_EQ(handler->SavePage(pdf, page2, FmtPdfLzw, 60, 3, SaveOptPageNumber), ImgOk);
    EXPECT_EQ(GetPdfWriterCounts().documents, 1);
    ASSERT_EQ(AppendImagePages(nullptr, PageFile(5), pdf), 1);
    ExpectStack(pdf, 6);
    // A page extracted from the grown file.
    const QString single = Path(QStringLiteral("page4.pdf"));
    ASSERT_TRUE(ExtractImagePage(4, pdf, nullptr, single));
    CPDFParse one(single, false);
    ASSERT_EQ(one.IsValid(), 1);
    EXPECT_EQ(one.Pages().m_pages.size(), 1u);
}

// A page of another PDF (a black page with its red layer) is carried into the update as it is.
TEST_F(PdfAppend, CarriedPdfPageKeepsItsRedLayer) {
    const QString pdf = Base(QStringLiteral("carry"));
    const auto black = fixtures::MakePage(Kind::Bilevel, 64, 48, COMPRESSION_NONE, 5, 200);
    const auto red = fixtures::MakePage(Kind::Bilevel, 64, 48, COMPRESSION_NONE, 6, 200);
    const QString redPdf = fixtures::WriteRedLayerPdf(Path(QStringLiteral("red.pdf")), black, red);
    const QByteArray before = fmt_test::ReadAll(pdf);
    ASSERT_EQ(AppendImagePages(nullptr, redPdf, pdf), 1);
    EXPECT_TRUE(fmt_test::ReadAll(pdf).startsWith(before));
    EXPECT_TRUE(QpdfCheckPasses(pdf));
    const auto images = fmt_test::PdfImagesList(pdf);
    ASSERT_EQ(images.size(), 4u);
    EXPECT_EQ(images[2].page, 3);
    EXPECT_EQ(images[3].page, 3);
    CPDFParse parser(pdf, false);
    ASSERT_EQ(parser.IsValid(), 1);
    ASSERT_EQ(parser.Pages().m_pages.size(), 3u);
    EXPECT_GT(parser.Pages().m_pages[2]->m_image2Num, 0);
}

// A failed append, wherever it stops, leaves the file byte for byte as it was; the next append
// goes through.
TEST_F(PdfAppend, FailedAppendLeavesTheFileAsItWas) {
    const QString pdf = Base(QStringLiteral("fail"));
    ASSERT_EQ(AppendImagePages(nullptr, PageFile(2), pdf), 1);
    const QByteArray before = fmt_test::ReadAll(pdf);
    // The size of the next update, from a copy.
    const QString probe = Path(QStringLiteral("probe.pdf"));
    ASSERT_TRUE(QFile::copy(pdf, probe));
    ASSERT_EQ(AppendImagePages(nullptr, PageFile(3), probe), 1);
    const size_t update = size_t(QFile(probe).size() - before.size());
    ASSERT_GT(update, 100u);

    for (const size_t budget : {size_t(0), size_t(1), size_t(100), update / 2, update - 1}) {
        SCOPED_TRACE(budget);
        SetPdfAppendOpener(
            [budget](const char* path) { return fmt_test::OpenLimitedStream(path, "r+b", budget); });
        EXPECT_EQ(AppendImagePages(nullptr, PageFile(3), pdf), 0);
        EXPECT_EQ(fmt_test::ReadAll(pdf), before);
    }
    // The seam itself lets a whole update through.
    SetPdfAppendOpener(
        [update](const char* path) { return fmt_test::OpenLimitedStream(path, "r+b", update); });
    ASSERT_EQ(AppendImagePages(nullptr, PageFile(3), pdf), 1);
    SetPdfAppendOpener({});
    ASSERT_EQ(AppendImagePages(nullptr, PageFile(4), pdf), 1);
    ExpectStack(pdf, 5);
}

// An update cut off before its cross-reference section (the program stopped while writing it)
// is not read as pages: the file reads as it was before, and the next append continues it.
TEST_F(PdfAppend, UpdateWithoutItsCrossReferenceIsNotRead) {
    const QString pdf = Base(QStringLiteral("torn"));
    ASSERT_EQ(AppendImagePages(nullptr, PageFile(2), pdf), 1);
    const QByteArray three = fmt_test::ReadAll(pdf);
    ASSERT_EQ(AppendImagePages(nullptr, PageFile(3), pdf), 1);
    const QByteArray four = fmt_test::ReadAll(pdf);
    const qsizetype xref = four.lastIndexOf("xref\r");
    ASSERT_GT(xref, three.size());
    {
        QFile f(pdf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(four.left(xref));
    }
    CPDFParse torn(pdf, false);
    ASSERT_EQ(torn.IsValid(), 1);
    EXPECT_EQ(torn.Pages().m_pages.size(), 3u);
    ASSERT_EQ(AppendImagePages(nullptr, PageFile(3), pdf), 1);
    ExpectStack(pdf, 4);
}

// Our reader takes the page tree of the newest trailer: an update that drops a page is read
// without it, though the older, longer tree is still in the file.
TEST_F(PdfAppend, ReaderFollowsTheNewestPageTree) {
    const QString pdf = Base(QStringLiteral("drop"));
    ASSERT_EQ(AppendImagePages(nullptr, PageFile(2), pdf), 1);
    QByteArray bytes = fmt_test::ReadAll(pdf);
    const auto tree =
        QRegularExpression(QStringLiteral("3 0 obj\r<<\r/Type /Pages\r/Kids \\[(\\d+) 0 R (\\d+) 0 R "))
            .match(QString::fromLatin1(bytes), bytes.lastIndexOf("3 0 obj\r"));
    ASSERT_TRUE(tree.hasMatch());
    const qsizetype prev = bytes.lastIndexOf("startxref\r") + 10;
    const QByteArray prevXref = bytes.mid(prev, bytes.indexOf('\r', prev) - prev);
    const qsizetype at = bytes.size();
    bytes += "3 0 obj\r<<\r/Type /Pages\r/Kids [" + tree.captured(1).toLatin1() + " 0 R " +
             tree.captured(2).toLatin1() + " 0 R ]\r/Count 2\r>>\rendobj\r";
    const qsizetype xrefAt = bytes.size();
    bytes += "xref\r3 1\r" + QByteArray::number(at).rightJustified(10, '0') +
             " 00000 n \rtrailer\r<<\r/Size " + QByteArray::number(100) + "\r/Root 2 0 R\r/Prev " + prevXref +
             "\r>>\rstartxref\r" + QByteArray::number(xrefAt) + "\r%%EOF\r";
    {
        QFile f(pdf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    ASSERT_EQ(PdfInfoPages(pdf), 2);
    CPDFParse parser(pdf, false);
    ASSERT_EQ(parser.IsValid(), 1);
    EXPECT_EQ(parser.Pages().m_pages.size(), 2u);
}

// A file whose trailer gives a /Size below its highest object number would have its objects
// taken over by the numbers of an update: pages go into it by writing the file anew instead.
TEST_F(PdfAppend, TrailerThatUndercountsItsObjectsIsWrittenAnew) {
    const QString pdf = Base(QStringLiteral("undercount"));
    QByteArray bytes = fmt_test::ReadAll(pdf);
    const qsizetype size = bytes.lastIndexOf("/Size ");
    ASSERT_GT(size, 0);
    const qsizetype end = bytes.indexOf('\r', size);
    bytes.replace(size, end - size, QByteArray("/Size 5").leftJustified(end - size, ' '));
    {
        QFile f(pdf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    ResetPdfWriterCounts();
    ASSERT_EQ(AppendImagePages(nullptr, PageFile(2), pdf), 1);
    EXPECT_EQ(GetPdfWriterCounts().updates, 0);
    EXPECT_EQ(GetPdfWriterCounts().documents, 1);
    ExpectStack(pdf, 3);
}

// Bytes that another program adds to the file while an append is under way are not cut away
// when the append gives up.
TEST_F(PdfAppend, FileChangedMeanwhileIsLeftAlone) {
    const QString pdf = Base(QStringLiteral("changed"));
    const QByteArray before = fmt_test::ReadAll(pdf);
    SetPdfAppendOpener([](const char* path) {
        if (FILE* other = std::fopen(path, "ab")) {
            std::fputs("%other\r", other);
            std::fclose(other);
        }
        return std::fopen(path, "r+b");
    });
    EXPECT_EQ(AppendImagePages(nullptr, PageFile(2), pdf), 0);
    EXPECT_EQ(fmt_test::ReadAll(pdf), before + "%other\r");
}

// A file the program has grown is continued from what its last update kept: an append reads as
// many bytes at 250 pages as at 20 (the page's source and the file's last bytes), though the
// catalog and the older nodes of the tree lie in sections hundreds of updates back. What the
// update writes is byte for byte what it writes to the same file read afresh, before and after
// the tree gets a new root.
TEST_F(PdfAppend, AppendToAGrownFileReadsABoundedNumberOfBytes) {
    SetSaveFormatChooser([](const QString&, int, bool) { return int(FmtPdf); });
    const QString page = Path(QStringLiteral("small.tif"));
    ASSERT_TRUE(
        fixtures::WriteTiff(page, {fixtures::MakePage(Kind::Bilevel, 40, 30, COMPRESSION_CCITTFAX4, 1)}));
    const QString pdf = Path(QStringLiteral("long.pdf"));
    ASSERT_EQ(SaveImagePagesAs(page, nullptr, pdf), 1);
    std::map<int, qint64> readAt; // pages in the file before the append -> bytes the append read
    for (int pages = 1; pages < 260; ++pages) {
        if (pages == 16 || pages == 17 || pages == 100 || pages == 256) {
            // The same append to a copy that nothing knows: the file is read to continue it.
            const QString fresh = Path(QStringLiteral("fresh%1.pdf").arg(pages));
            ASSERT_TRUE(QFile::copy(pdf, fresh));
            const qint64 size = QFile(pdf).size();
            ASSERT_EQ(AppendImagePages(nullptr, page, fresh), 1);
            ASSERT_EQ(AppendImagePages(nullptr, page, pdf), 1);
            EXPECT_EQ(fmt_test::ReadAll(pdf).mid(size), fmt_test::ReadAll(fresh).mid(size)) << pages;
            continue;
        }
        const qint64 read0 = testenv::ProcessIoBytes("rchar");
        ASSERT_EQ(AppendImagePages(nullptr, page, pdf), 1) << pages;
        readAt[pages] = testenv::ProcessIoBytes("rchar") - read0;
    }
    qint64 early = 0, late = 0;
    for (int pages = 20; pages < 30; ++pages)
        early = std::max(early, readAt.at(pages));
    for (int pages = 240; pages < 250; ++pages)
        late = std::max(late, readAt.at(pages));
    ASSERT_GT(early, 0);
    EXPECT_LE(late, early + 1024) << "an append at 240 pages read " << late << " bytes, at 20 pages "
                                  << early;

    EXPECT_TRUE(QpdfCheckPasses(pdf));
    EXPECT_EQ(PdfInfoPages(pdf), 260);
    CPDFParse parser(pdf, false);
    ASSERT_EQ(parser.IsValid(), 1);
    EXPECT_EQ(parser.Pages().m_pages.size(), 260u);
}
