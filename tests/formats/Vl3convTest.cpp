#include "FormatsTestSupport.h"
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

class Vl3convTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = testenv::NewFolder("vl3conv"); }
    QString Path(const QString& name) const { return QDir(m_dir).filePath(name); }
    static QString Program() { return QDir(testenv::InstallDir()).filePath("tools/vl3conv"); }
    static fmt_test::ToolResult Run(const QStringList& args) { return fmt_test::RunTool(Program(), args); }
    QString m_dir;
};

// Per page of `tiffinfo` output: the compression scheme and the photometric line.
struct InfoPage {
    QString compression, photometric;
    bool jpegTables = false;
};

std::vector<InfoPage> TiffInfo(const QString& path) {
    std::vector<InfoPage> pages;
    const fmt_test::ToolResult r = fmt_test::RunTool("tiffinfo", {path});
    for (const QByteArray& raw : r.out.split('\n')) {
        const QString line = QString::fromLatin1(raw).trimmed();
        if (line.startsWith("TIFF Directory"))
            pages.emplace_back();
        else if (!pages.empty() && line.startsWith("Compression Scheme:"))
            pages.back().compression = line.mid(19).trimmed();
        else if (!pages.empty() && line.startsWith("Photometric Interpretation:"))
            pages.back().photometric = line.mid(27).trimmed();
        else if (!pages.empty() && line.startsWith("JPEG Tables:"))
            pages.back().jpegTables = true;
    }
    return pages;
}

TEST_F(Vl3convTest, EveryCompressionWordRecompressesEveryPageInOrder) {
    std::vector<fixtures::Page> pages = {
        MakePage(Kind::Grey, 40, 30, 1, 1, 300), MakePage(Kind::Rgb, 32, 24, 1, 2, 200),
        MakePage(Kind::Bilevel, 50, 20, 1, 3, 400), MakePage(Kind::RedBlackPalette, 24, 16, 1, 4, 150)};
    fmt_test::TiffLayout source;
    source.rowsPerStrip = 5;
    source.photometric = -1;
    ASSERT_TRUE(fmt_test::WriteTiff(Path("src.tif"), pages, source));
    struct Case {
        const char* word;
        QStringList schemes; // per page
    };
    const Case cases[] = {
        {"NONE", {"None", "None", "None", "None"}},
        {"PB", {"PackBits", "PackBits", "PackBits", "PackBits"}},
        {"LZW", {"LZW", "LZW", "LZW", "LZW"}},
        {"JPEG", {"JPEG", "JPEG", "CCITT Group 4", "LZW"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const QString out = Path(QString("out_%1.tif").arg(c.word));
        ASSERT_EQ(Run({Path("src.tif"), out, c.word, "100"}).exitCode, 0);
        const std::vector<InfoPage> info = TiffInfo(out);
        ASSERT_EQ(info.size(), pages.size());
        for (size_t i = 0; i < pages.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "page " << i);
            EXPECT_EQ(info[i].compression, c.schemes[int(i)]);
            EXPECT_FALSE(info[i].jpegTables); // JPEG strips carry their own tables
            fixtures::ReadPage back;
            ASSERT_TRUE(fixtures::ReadTiffPage(out, int(i), back));
            EXPECT_EQ(back.xdpi, float(pages[i].dpi));
            EXPECT_EQ(back.ydpi, float(pages[i].dpi));
            EXPECT_EQ(back.width, pages[i].width);
            // One strip per page, so a PDF writer can copy it as one stream.
            TIFF* tif = TIFFOpen(QFile::encodeName(out).constData(), "r");
            ASSERT_TRUE(TIFFSetDirectory(tif, tdir_t(i)));
            EXPECT_EQ(TIFFNumberOfStrips(tif), 1u);
            TIFFClose(tif);
            if (QString(c.word) == "JPEG" && info[i].compression == "JPEG")
                EXPECT_LE(fmt_test::MeanDiff(back.pixels, pages[i].pixels), 4.0);
            else
                EXPECT_EQ(back.pixels, pages[i].pixels);
        }
    }
}

TEST_F(Vl3convTest, TiledSourcePageBecomesOneStrip) {
    const fixtures::Page rgb = MakePage(Kind::Rgb, 40, 36, 1, 8, 300);
    fmt_test::TiffLayout tiled;
    tiled.tile = 16;
    ASSERT_TRUE(fmt_test::WriteTiff(Path("tiled.tif"), {rgb}, tiled));
    ASSERT_EQ(Run({Path("tiled.tif"), Path("strip.tif"), "LZW", "60"}).exitCode, 0);
    fixtures::ReadPage back;
    ASSERT_TRUE(fixtures::ReadTiffPage(Path("strip.tif"), 0, back));
    EXPECT_EQ(back.pixels, rgb.pixels);
    EXPECT_EQ(back.xdpi, 300.0f);
    EXPECT_EQ(TiffInfo(Path("strip.tif")).at(0).compression, "LZW");
}

TEST_F(Vl3convTest, JpegWordWritesGreyBlackIsZeroWithTheSameLook) {
    const fixtures::Page grey = MakePage(Kind::Grey, 40, 32, 1, 5, 300);
    fmt_test::TiffLayout whiteIsZero;
    whiteIsZero.photometric = PHOTOMETRIC_MINISWHITE;
    ASSERT_TRUE(fmt_test::WriteTiff(Path("grey.tif"), {grey}, whiteIsZero));
    ASSERT_EQ(Run({Path("grey.tif"), Path("grey_jpeg.tif"), "JPEG", "100"}).exitCode, 0);
    fixtures::ReadPage back;
    ASSERT_TRUE(fixtures::ReadTiffPage(Path("grey_jpeg.tif"), 0, back));
    EXPECT_EQ(back.photometric, PHOTOMETRIC_MINISBLACK);
    EXPECT_LE(fmt_test::MeanDiff(back.pixels, grey.pixels), 2.0);
}

TEST_F(Vl3convTest, JpegWordKeepsPagesPastTheJpegSizeLimitLosslessInOneStrip) {
    // JPEG ends at 65500 pixels a side: such grey and colour pages become one LZW strip
    // (black-is-zero grey, RGB with the byte predictor), which the PDF writer copies as well.
    const fixtures::Page tall = MakePage(Kind::Grey, 8, 65501, 1, 7, 400);
    const fixtures::Page wide = MakePage(Kind::Rgb, 65501, 2, 1, 8, 400);
    // (24-byte rows over 65501 rows: the source is read in more than one piece, and a piece ends
    // inside a row)
    const fixtures::Page broad = MakePage(Kind::Grey, 24, 65501, 1, 9, 400);
    fmt_test::TiffLayout whiteIsZero;
    whiteIsZero.photometric = PHOTOMETRIC_MINISWHITE;
    ASSERT_TRUE(fmt_test::WriteTiff(Path("tall.tif"), {tall}, whiteIsZero));
    ASSERT_TRUE(fmt_test::WriteTiff(Path("broad.tif"), {broad}, whiteIsZero));
    ASSERT_TRUE(fixtures::WriteTiff(Path("wide.tif"), {wide}));
    struct Case {
        const char* name;
        const fixtures::Page& page;
        const char* photometric;
    };
    for (const Case& c : {Case{"tall", tall, "min-is-black"}, Case{"wide", wide, "RGB color"},
                          Case{"broad", broad, "min-is-black"}}) {
        SCOPED_TRACE(c.name);
        const QString out = Path(QString(c.name) + "_out.tif");
        const fmt_test::ToolResult r = Run({Path(QString(c.name) + ".tif"), out, "JPEG", "100"});
        ASSERT_EQ(r.exitCode, 0) << r.out.toStdString();
        const std::vector<InfoPage> info = TiffInfo(out);
        ASSERT_EQ(info.size(), 1u);
        EXPECT_EQ(info[0].compression, "LZW");
        EXPECT_EQ(info[0].photometric, c.photometric);
        fixtures::ReadPage back;
        ASSERT_TRUE(fixtures::ReadTiffPage(out, 0, back));
        EXPECT_EQ(back.pixels, c.page.pixels);
        EXPECT_EQ(back.xdpi, 400.0f);
    }
}

TEST_F(Vl3convTest, HigherQualityArgumentGivesTheBetterPage) {
    const fixtures::Page rgb = MakePage(Kind::Rgb, 96, 64, 1, 6);
    ASSERT_TRUE(fixtures::WriteTiff(Path("rgb.tif"), {rgb}));
    ASSERT_EQ(Run({Path("rgb.tif"), Path("q10.tif"), "JPEG", "10"}).exitCode, 0);
    ASSERT_EQ(Run({Path("rgb.tif"), Path("q100.tif"), "JPEG", "100"}).exitCode, 0);
    fixtures::ReadPage low, high;
    ASSERT_TRUE(fixtures::ReadTiffPage(Path("q10.tif"), 0, low));
    ASSERT_TRUE(fixtures::ReadTiffPage(Path("q100.tif"), 0, high));
    EXPECT_LT(fmt_test::MeanDiff(high.pixels, rgb.pixels), fmt_test::MeanDiff(low.pixels, rgb.pixels));
    EXPECT_GT(QFileInfo(Path("q100.tif")).size(), QFileInfo(Path("q10.tif")).size());
}

TEST_F(Vl3convTest, ExitCodesTellUnreadableSourceFromUnwritableTarget) {
    ASSERT_TRUE(fixtures::WriteTiff(Path("ok.tif"), {MakePage(Kind::Grey, 8, 8)}));
    QFile junk(Path("junk.tif"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a tiff at all");
    junk.close();
    EXPECT_EQ(Run({Path("missing.tif"), Path("a.tif"), "LZW", "60"}).exitCode, 1);
    EXPECT_EQ(Run({Path("junk.tif"), Path("b.tif"), "LZW", "60"}).exitCode, 1);
    EXPECT_EQ(Run({Path("ok.tif"), Path("c.tif"), "ZIP", "60"}).exitCode, 1);
    EXPECT_EQ(Run({Path("ok.tif"), Path("no/folder/d.tif"), "LZW", "60"}).exitCode, 2);
    for (const char* name : {"a.tif", "b.tif", "c.tif"})
        EXPECT_FALSE(QFile::exists(Path(name))) << name;
    EXPECT_EQ(QDir(m_dir).entryList({"*vl3conv*"}, QDir::Files).size(), 0);
}

} // namespace
