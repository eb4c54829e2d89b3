// Page trees of more than one level: our reader follows nested trees from other tools with what
// their /Pages nodes hand down (/Resources, /MediaBox, /Rotate), refuses loops and absurd depth,
// and our writers build and continue balanced trees whose updates do not grow with the file.

#include "FormatsTestSupport.h"
#include "formats/CPDFParse.h"
#include "formats/ImageFileOps.h"
#include "formats/PdfPageFormatHandler.h"
#include "formats/TiffToPdf.h"
#include "support/FixtureImages.h"

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <tiffio.h>

using fixtures::Kind;

namespace {

// A PDF written object by object with a classic cross-reference table, as other tools write them.
class PdfBuilder {
public:
    void Object(int n, const QByteArray& body, const QByteArray& stream = {}, bool isStream = false) {
        m_offsets[n] = m_pdf.size();
        m_pdf += QByteArray::number(n) + " 0 obj\n" + body + "\n";
        if (isStream)
            m_pdf += "stream\n" + stream + "\nendstream\n";
        m_pdf += "endobj\n";
    }
    // A 1-bit Group 4 image object.
    void Image(int n, const fixtures::Page& page) {
        const QByteArray g4 = fixtures::Group4Strip(page);
        Object(
            n,
            "<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(page.width) + " /Height " +
                QByteArray::number(page.height) +
                " /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /CCITTFaxDecode /DecodeParms << /K -1 "
                "/Columns " +
                QByteArray::number(page.width) + " >> /Length " + QByteArray::number(g4.size()) + " >>",
            g4, true);
    }
    void Content(int n, const QByteArray& text) {
        Object(n, "<< /Length " + QByteArray::number(text.size()) + " >>", text, true);
    }
    bool Write(const QString& path, int root) {
        const int size = m_offsets.rbegin()->first + 1;
        const qsizetype xref = m_pdf.size();
        m_pdf += "xref\n0 " + QByteArray::number(size) + "\n0000000000 65535 f \n";
        for (int n = 1; n < size; ++n) {
            const auto it = m_offsets.find(n);
            m_pdf += it == m_offsets.end()
                         ? QByteArray("0000000000 65535 f \n")
                         : QByteArray::number(it->second).rightJustified(10, '0') + " 00000 n \n";
        }
        m_pdf += "trailer\n<< /Size " + QByteArray::number(size) + " /Root " + QByteArray::number(root) +
                 " 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(m_pdf) == m_pdf.size();
    }

private:
    QByteArray m_pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::map<int, qsizetype> m_offsets;
};

fixtures::Page PageA() {
    return fixtures::MakePage(Kind::Bilevel, 144, 96, COMPRESSION_CCITTFAX4, 1, 72);
}
fixtures::Page PageB() {
    return fixtures::MakePage(Kind::Bilevel, 120, 200, COMPRESSION_CCITTFAX4, 2, 72);
}

// A three-page document in a two-level tree: the root hands down the MediaBox (2 inches wide) and
// resources drawing image A; the first branch turns its pages by 90 degrees, its second page
// turns itself by 180; the second branch's own resources draw image B.
// rotateOnRightEdge: the second branch turns its page by 270 instead.
QString NestedPdf(const QString& path, bool rotateOnRightEdge = false) {
    PdfBuilder b;
    b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Object(2, "<< /Type /Pages /Kids [ 3 0 R 4 0 R ] /Count 3 /MediaBox [ 0 0 144 96 ] /Resources << "
                "/XObject << /Im0 10 0 R >> >> >>");
    b.Object(3, "<< /Type /Pages /Parent 2 0 R /Kids [ 5 0 R 6 0 R ] /Count 2 /Rotate 90 >>");
    b.Object(4,
             "<< /Type /Pages /Parent 2 0 R /Kids [ 7 0 R ] /Count 1 /Resources << /XObject << /Im0 11 0 R "
             ">> >>" +
                 QByteArray(rotateOnRightEdge ? " /Rotate 270" : "") + " >>");
    b.Object(5, "<< /Type /Page /Parent 3 0 R /Contents 20 0 R >>");
    b.Object(6, "<< /Type /Page /Parent 3 0 R /Contents 20 0 R /Rotate 180 >>");
    b.Object(7, "<< /Type /Page /Parent 4 0 R /Contents 20 0 R >>");
    b.Image(10, PageA());
    b.Image(11, PageB());
    b.Content(20, "q 144 0 0 96 0 0 cm /Im0 Do Q\n");
    EXPECT_TRUE(b.Write(path, 1));
    return path;
}

uint16_t Orientation(const QString& tiff, int page) {
    TIFF* tif = TIFFOpen(QFile::encodeName(tiff).constData(), "r");
    uint16_t o = 0;
    if (tif && TIFFSetDirectory(tif, tdir_t(page)))
        TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &o);
    if (tif)
        TIFFClose(tif);
    return o;
}

struct ExpectedPage {
    fixtures::Page image;
    int rotate;
    uint16_t orientation;
};

// Our reader's pages of a PDF and the TIFF pages it writes from them.
void ExpectPages(const QString& pdf, const std::vector<ExpectedPage>& want) {
    CPDFParse parser(pdf, false);
    ASSERT_EQ(parser.IsValid(), 1) << parser.ErrorCode();
    ASSERT_EQ(parser.Pages().m_pages.size(), want.size());
    const QString tif = pdf + QStringLiteral(".tif");
    ASSERT_EQ(parser.SaveAsTIFF(tif), 1);
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(parser.Pages().m_pages[i]->m_rotate, want[i].rotate);
        fixtures::ReadPage got;
        ASSERT_TRUE(fixtures::ReadTiffPage(tif, int(i), got));
        EXPECT_EQ(got.pixels, want[i].image.pixels);
        EXPECT_NEAR(got.xdpi, want[i].image.width * 72.0 / 144.0, 1.0); // the inherited 2-inch MediaBox
        EXPECT_EQ(Orientation(tif, int(i)), want[i].orientation);
    }
}

class PdfPageTree : public fmt_test::PdfWriterTest {
protected:
    void SetUp() override {
        fmt_test::PdfWriterTest::SetUp();
        RegisterPdfPageFormats();
        SetSaveFormatChooser(
            [](const QString&, int bpp, bool) { return bpp == 1 ? int(FmtPdf) : int(FmtPdfLzw); });
    }
    void TearDown() override {
        SetSaveFormatChooser({});
        fmt_test::PdfWriterTest::TearDown();
    }
};

// The /Kids of every /Pages node of a file (the newest form of each counts the same here: all
// of them are checked).
std::vector<int> KidsPerNode(const QByteArray& pdf) {
    std::vector<int> out;
    static const QRegularExpression kids(QStringLiteral("/Type /Pages[^>]*?/Kids \\[([^\\]]*)\\]"));
    for (auto m = kids.globalMatch(QString::fromLatin1(pdf)); m.hasNext();)
        out.push_back(int(m.next().captured(1).count(QLatin1Char('R'))));
    return out;
}

bool QpdfCheckPasses(const QString& pdf) {
    return fmt_test::RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}).exitCode == 0;
}

} // namespace

// Pages under intermediate /Pages nodes are read in order with what the nodes hand down, and a
// turned page becomes a TIFF page that says how it is viewed.
TEST_F(PdfPageTree, NestedTreeWithInheritance) {
    const QString pdf = NestedPdf(Path(QStringLiteral("nested.pdf")));
    ASSERT_TRUE(QpdfCheckPasses(pdf));
    ExpectPages(pdf, {{PageA(), 90, ORIENTATION_RIGHTTOP},
                      {PageA(), 180, ORIENTATION_BOTRIGHT},
                      {PageB(), 0, ORIENTATION_TOPLEFT}});
}

// A tree that leads back into itself, or nests past any sensible depth, is refused; a deep but
// sane tree is read.
TEST_F(PdfPageTree, LoopsAndAbsurdDepthAreRefused) {
    struct Case {
        const char* name;
        int depth;     // a chain of /Pages nodes this long above the one page
        bool loopBack; // the innermost node names the root as a kid as well
        bool valid;
    };
    for (const Case& c :
         {Case{"deep", 20, false, true}, Case{"absurd", 200, false, false}, Case{"loop", 3, true, false}}) {
        SCOPED_TRACE(c.name);
        PdfBuilder b;
        b.Object(1, "<< /Type /Catalog /Pages 100 0 R >>");
        for (int d = 0; d < c.depth; ++d) {
            const int n = 100 + d;
            const QByteArray parent =
                d == 0 ? QByteArray() : " /Parent " + QByteArray::number(n - 1) + " 0 R";
            const QByteArray kid = d + 1 < c.depth ? QByteArray::number(n + 1) + " 0 R" : QByteArray("5 0 R");
            const QByteArray loop = c.loopBack && d + 1 == c.depth ? QByteArray(" 100 0 R") : QByteArray();
            b.Object(n, "<< /Type /Pages" + parent + " /Kids [ " + kid + loop +
                            " ] /Count 1 /MediaBox [ 0 0 144 96 ] >>");
        }
        b.Object(5, "<< /Type /Page /Parent " + QByteArray::number(99 + c.depth) +
                        " 0 R /Contents 20 0 R /Resources << /XObject << /Im0 10 0 R >> >> >>");
        b.Image(10, PageA());
        b.Content(20, "q 144 0 0 96 0 0 cm /Im0 Do Q\n");
        const QString path = Path(QStringLiteral("%1.pdf").arg(QLatin1String(c.name)));
        ASSERT_TRUE(b.Write(path, 1));
        CPDFParse parser(path, false);
        EXPECT_EQ(parser.IsValid(), c.valid ? 1 : 0);
        if (c.valid)
            EXPECT_EQ(parser.Pages().m_pages.size(), 1u);
        else
            EXPECT_EQ(parser.ErrorCode(), CPDFParse::ErrNotPdf);
    }
}

// A page appended to a nested tree from another tool goes in place when the tree's right edge
// hands nothing down that would turn it; otherwise the file is written anew and every page
// carries what it inherited. Either way the old pages read as before and the new one unturned.
TEST_F(PdfPageTree, AppendingToANestedTree) {
    const fixtures::Page added = fixtures::MakePage(Kind::Bilevel, 144, 96, COMPRESSION_CCITTFAX4, 3, 72);
    const QString page = Path(QStringLiteral("added.tif"));
    ASSERT_TRUE(fixtures::WriteTiff(page, {added}));
    for (const bool rotateOnRightEdge : {false, true}) {
        SCOPED_TRACE(rotateOnRightEdge);
        const QString pdf =
            NestedPdf(Path(QStringLiteral("append%1.pdf").arg(rotateOnRightEdge)), rotateOnRightEdge);
        const QByteArray before = fmt_test::ReadAll(pdf);
        ResetPdfWriterCounts();
        ASSERT_EQ(AppendImagePages(nullptr, page, pdf), 1);
        EXPECT_EQ(GetPdfWriterCounts().updates, rotateOnRightEdge ? 0 : 1);
        EXPECT_EQ(GetPdfWriterCounts().documents, rotateOnRightEdge ? 1 : 0);
        EXPECT_EQ(fmt_test::ReadAll(pdf).startsWith(before), !rotateOnRightEdge);
        EXPECT_TRUE(QpdfCheckPasses(pdf));
        const int third = rotateOnRightEdge ? 270 : 0;
        const uint16_t thirdOrientation = rotateOnRightEdge ? ORIENTATION_LEFTBOT : ORIENTATION_TOPLEFT;
        ExpectPages(pdf, {{PageA(), 90, ORIENTATION_RIGHTTOP},
                          {PageA(), 180, ORIENTATION_BOTRIGHT},
                          {PageB(), third, thirdOrientation},
                          {added, 0, ORIENTATION_TOPLEFT}});
    }
}

// A thousand pages appended one by one (each an update, as a scan adds them): every update
// rewrites only the path to its page, so the last updates are hardly larger than the early ones
// and the file stays near the same pages written in one go; both files hold balanced trees.
TEST_F(PdfPageTree, ThousandAppendedPages) {
    constexpr int kPages = 1000;
    const fixtures::Page p = fixtures::MakePage(Kind::Bilevel, 64, 48, COMPRESSION_CCITTFAX4, 7, 200);
    const QString one = Path(QStringLiteral("one.tif"));
    ASSERT_TRUE(fixtures::WriteTiff(one, {p}));
    const QString appended = Path(QStringLiteral("appended.pdf"));
    ASSERT_EQ(SaveImagePagesAs(one, nullptr, appended), 1);
    std::vector<qint64> growth;
    qint64 size = QFile(appended).size();
    for (int i = 1; i < kPages; ++i) {
        ASSERT_EQ(AppendImagePages(nullptr, one, appended), 1) << i;
        const qint64 now = QFile(appended).size();
        growth.push_back(now - size);
        size = now;
    }
    const qint64 early = *std::max_element(growth.begin() + 20, growth.begin() + 120);
    const qint64 late = *std::max_element(growth.end() - 100, growth.end());
    EXPECT_LE(late, early + 400) << "updates grow with the page count";

    const QString whole = Path(QStringLiteral("whole.tif"));
    ASSERT_TRUE(fixtures::WriteTiff(whole, std::vector<fixtures::Page>(kPages, p)));
    const QString oneGo = Path(QStringLiteral("onego.pdf"));
    ASSERT_EQ(SaveImagePagesAs(whole, nullptr, oneGo), 1);
    const qint64 perUpdate = (QFile(appended).size() - QFile(oneGo).size()) / (kPages - 1);
    EXPECT_LT(perUpdate, 1200) << "bytes of tree and cross-reference per appended page";

    for (const QString& pdf : {appended, oneGo}) {
        SCOPED_TRACE(pdf.toStdString());
        for (int kids : KidsPerNode(fmt_test::ReadAll(pdf)))
            EXPECT_LE(kids, 16);
        CPDFParse parser(pdf, false);
        ASSERT_EQ(parser.IsValid(), 1);
        EXPECT_EQ(parser.Pages().m_pages.size(), size_t(kPages));
        const auto info = fmt_test::RunTool(QStringLiteral("pdfinfo"), {pdf});
        EXPECT_TRUE(QRegularExpression(QStringLiteral("Pages:\\s+1000\\b"))
                        .match(QString::fromLatin1(info.out))
                        .hasMatch())
            << info.out.constData();
        EXPECT_TRUE(QpdfCheckPasses(pdf));
    }
}
