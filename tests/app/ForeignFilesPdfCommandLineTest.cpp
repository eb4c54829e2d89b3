// The command line's PDF to TIFF conversion (/C0) on PDFs of other programs: a PDF 1.5 file with
// object streams converts; one the reader refuses ends with exit 5 and the reason on standard
// error, and leaves no file behind.
#include "formats/CPDFParse.h"
#include "support/ClaimPdf.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

struct Result {
    int exitCode = -1;
    QByteArray err;
};

Result RunIn(const QString& program, const QStringList& args, const QString& dir) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    Result r;
    if (!testenv::FinishProcess(p))
        return r;
    r.err = p.readAllStandardError();
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

} // namespace

TEST(ForeignFilesPdfCommandLine, ObjectStreamsConvertAndRefusalsSayWhy) {
    const QString dir = testenv::NewFolder(QStringLiteral("cl"));
    const QString velmora = testenv::InstallDir() + QStringLiteral("/velmora");
    // tiff2pdf's file of a 204 x 98 dpi page, rewritten by qpdf with object streams.
    fixtures::Page page = fixtures::MakePage(fixtures::Kind::Bilevel, 408, 196, 4, 3, 204.0);
    ASSERT_TRUE(fixtures::WriteTiff(dir + QStringLiteral("/in.tif"), {page}));
    ASSERT_EQ(RunIn(QStringLiteral("tiff2pdf"),
                    {QStringLiteral("-o"), QStringLiteral("plain.pdf"), QStringLiteral("in.tif")}, dir)
                  .exitCode,
              0);
    ASSERT_EQ(RunIn(QStringLiteral("qpdf"),
                    {QStringLiteral("--object-streams=generate"), QStringLiteral("plain.pdf"),
                     QStringLiteral("os.pdf")},
                    dir)
                  .exitCode,
              0);
    const Result ok = RunIn(
        velmora,
        {QStringLiteral("/C0"), dir + QStringLiteral("/os.pdf"), QStringLiteral("/D:") + dir + "/os.tif"},
        dir);
    EXPECT_EQ(ok.exitCode, 0) << ok.err.constData();
    fixtures::ReadPage got;
    ASSERT_TRUE(fixtures::ReadTiffPage(dir + QStringLiteral("/os.tif"), 0, got));
    EXPECT_EQ(got.width, page.width);
    EXPECT_EQ(got.height, page.height);
    EXPECT_NEAR(got.xdpi, 204, 2.04);
    EXPECT_EQ(got.pixels, page.pixels);

    // A JPEG 2000 image (made by Pillow, put in a PDF by img2pdf) is refused with its reason.
    ASSERT_EQ(RunIn(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"),
                     QStringLiteral(
                         "from PIL import Image; Image.new('RGB', (40, 30), (200, 30, 60)).save('r.jp2')")},
                    dir)
                  .exitCode,
              0);
    ASSERT_EQ(RunIn(QStringLiteral("img2pdf"),
                    {QStringLiteral("r.jp2"), QStringLiteral("-o"), QStringLiteral("jp2.pdf")}, dir)
                  .exitCode,
              0);
    const QStringList before = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    const Result refused = RunIn(
        velmora,
        {QStringLiteral("/C0"), dir + QStringLiteral("/jp2.pdf"), QStringLiteral("/D:") + dir + "/jp2.tif"},
        dir);
    EXPECT_EQ(refused.exitCode, 4);
    const QString reason = CPDFParse::ErrorText(CPDFParse::ErrJpeg2000);
    ASSERT_FALSE(reason.isEmpty());
    EXPECT_TRUE(QString::fromLocal8Bit(refused.err).contains(reason)) << refused.err.constData();
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), before);
}

// A page drawn from two pictures side by side, or from one picture drawn in two places, is
// refused by the conversions to TIFF (/C0) and to KVD (/C2) with the reason, and nothing is
// written: never a page of one of the pictures alone. A stencil painted red comes out red.
TEST(ForeignFilesPdfCommandLine, PagesOfTwoPicturesAreRefusedAndStencilsKeepTheirColour) {
    const QString dir = testenv::NewFolder(QStringLiteral("cl"));
    const QString velmora = testenv::InstallDir() + QStringLiteral("/velmora");
    // The left half: a 200 x 200 grey JPEG; the right half: 200 x 200 grey samples under Flate.
    ASSERT_TRUE(fixtures::WriteJpeg(dir + QStringLiteral("/left.jpg"),
                                    fixtures::MakePage(fixtures::Kind::Grey, 200, 200, 1, 5, 100.0)));
    QFile jpeg(dir + QStringLiteral("/left.jpg"));
    ASSERT_TRUE(jpeg.open(QIODevice::ReadOnly));
    fixtures::PdfClaim picture;
    picture.width = picture.height = 200;
    picture.filter = "/DCTDecode";
    picture.data = jpeg.readAll();
    fixtures::PdfPageClaim page;
    page.pageWidth = 288;
    page.pageHeight = 144;
    fixtures::PdfClaim right;
    right.width = right.height = 200;
    right.filter = "/FlateDecode";
    right.data = qCompress(QByteArray(200 * 200, '\x60'), 9).mid(4);
    const QByteArray left = "q 144 0 0 144 0 0 cm /Im1 Do Q\n";
    struct Case {
        const char* name;
        QByteArray content;
        std::vector<fixtures::PdfClaim> others;
    };
    const std::vector<Case> cases = {
        {"JPEG left, Flate right", left + "q 144 0 0 144 144 0 cm /Im2 Do Q\n", {right}},
        {"one picture drawn twice", left + "q 144 0 0 144 144 0 cm /Im1 Do Q\n", {}},
    };
    const QString reason = CPDFParse::ErrorText(CPDFParse::ErrNotImageOnly);
    ASSERT_FALSE(reason.isEmpty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page.content = c.content;
        page.images = {picture};
        page.images.insert(page.images.end(), c.others.begin(), c.others.end());
        ASSERT_TRUE(fixtures::WritePagePdf(dir + QStringLiteral("/two.pdf"), page));
        for (const char* option : {"/C0", "/C2"}) {
            SCOPED_TRACE(option);
            const QString target =
                dir + (option[2] == '0' ? QStringLiteral("/two.tif") : QStringLiteral("/two.kvd"));
            const QStringList before = QDir(dir).entryList(QDir::Files | QDir::Hidden);
            const Result r = RunIn(velmora,
                                   {QString::fromLatin1(option), dir + QStringLiteral("/two.pdf"),
                                    QStringLiteral("/D:") + target},
                                   dir);
            EXPECT_NE(r.exitCode, 0);
            EXPECT_NE(r.exitCode, -1); // ended by itself
            EXPECT_TRUE(QString::fromLocal8Bit(r.err).contains(reason)) << r.err.constData();
            EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), before);
        }
    }

    // A 16 x 8 stencil of plain samples, painted red: white where its samples are 1, red where 0.
    fixtures::PdfPageClaim stencil;
    stencil.images = {fixtures::StencilClaim(16, 8, QByteArray(16, '\x0F'))};
    stencil.content = "q 1 0 0 rg 16 0 0 8 0 0 cm /Im1 Do Q\n";
    ASSERT_TRUE(fixtures::WritePagePdf(dir + QStringLiteral("/red.pdf"), stencil));
    const Result red = RunIn(velmora,
                             {QStringLiteral("/C0"), dir + QStringLiteral("/red.pdf"),
                              QStringLiteral("/D:") + dir + QStringLiteral("/red.tif")},
                             dir);
    ASSERT_EQ(red.exitCode, 0) << red.err.constData();
    fixtures::ReadPage got;
    ASSERT_TRUE(fixtures::ReadTiffPage(dir + QStringLiteral("/red.tif"), 0, got));
    ASSERT_EQ(got.width, 16);
    ASSERT_EQ(got.height, 8);
    ASSERT_EQ(got.photometric, 3); // a palette page
    int wrong = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint8_t v = got.pixels[size_t(y * 16 + x)];
            const bool redPixel = got.red[v] == 65535 && got.green[v] == 0 && got.blue[v] == 0;
            const bool whitePixel = got.red[v] == 65535 && got.green[v] == 65535 && got.blue[v] == 65535;
            if (x % 8 < 4 ? !redPixel : !whitePixel)
                ++wrong;
        }
    EXPECT_EQ(wrong, 0);
}
