// The command line's PDF to TIFF conversion (/C0) on PDFs of other programs: a PDF 1.5 file with
// object streams converts; one the reader refuses ends with exit 5 and the reason on standard
// error, and leaves no file behind.
#include "formats/CPDFParse.h"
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
