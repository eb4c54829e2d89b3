/*
 * Runs the vl3conv program from the install folder as a separate process on TIFF sources written
 * for the test, then inspects what it leaves behind. A conversion takes four arguments: source,
 * target, compression word and quality. Results are judged from several sides: pixels read back
 * through libtiff, the text of the tiffinfo tool, the raw bytes of the strips, and exit codes. One
 * test passes converted pages on to convertTiffToPdf, and another feeds a list of requests to a
 * single process started with --serve and compares its files with those of separate runs. Sources
 * must be written and closed before the converter starts, since files are the sole way pages reach
 * it.
 */
#include "FormatsTestSupport.h"
#include "formats/TiffToPdf.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <gtest/gtest.h>
#include <tiffio.h>

namespace {

using fixtures::Kind;
using fixtures::MakePage;

// GoogleTest builds a new fixture object for each test, and SetUp fills m_dir before the body
// runs, so Path can be used from a test's first line. Program and Run are static because they
// depend on the install folder and not on m_dir.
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
    // Both strings stay empty when tiffinfo prints no such line for the page, so a comparison with
    // an expected scheme then fails instead of passing by accident.
    QString compression, photometric;
    bool jpegTables = false;
};

// A "TIFF Directory" line opens a new entry and the lines after it fill the last one, so pages
// come out in file order and text before the first directory is dropped. The exit code is not
// looked at here: a run without usable output gives an empty vector, which callers notice through
// their size check or through at(0). The offsets 19 and 27 are the lengths of the two labels with
// their colons.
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
    // The four pages differ in kind, size and resolution, so pages swapped or written twice would
    // show up in the width, resolution or pixel checks below.
    std::vector<fixtures::Page> pages = {
        MakePage(Kind::Grey, 40, 30, 1, 1, 300), MakePage(Kind::Rgb, 32, 24, 1, 2, 200),
        MakePage(Kind::Bilevel, 50, 20, 1, 3, 400), MakePage(Kind::RedBlackPalette, 24, 16, 1, 4, 150)};
    fmt_test::TiffLayout source;
    // Five rows a strip splits the sources into several strips: the 30-row page has six, and the
    // 24-row page has five with the last one short. The converter therefore has to join strips to
    // reach the single strip expected below.
    source.rowsPerStrip = 5;
    source.photometric = -1;
    ASSERT_TRUE(fmt_test::WriteTiff(Path("src.tif"), pages, source));
    struct Case {
        const char* word;
        QStringList schemes; // per page
    };
    // JPEG is the one word whose scheme depends on the page. Grey and RGB pages become JPEG, while
    // the bilevel page goes to Group 4 and the palette page to LZW; both of those are lossless, so
    // these pages can still be compared exactly.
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
        // The loop indexes info by source page, so the counts have to agree before it starts.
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
            // Directories count from 0, as the page index does. TIFFNumberOfStrips answers for the
            // current directory, so the page must be selected first.
            ASSERT_TRUE(TIFFSetDirectory(tif, tdir_t(i)));
            EXPECT_EQ(TIFFNumberOfStrips(tif), 1u);
            TIFFClose(tif);
            // JPEG loses a little even at quality 100 through rounding, and colour also through
            // its coarser chroma, hence a mean difference of up to 4. The choice looks at the
            // scheme found as well as the word, so bilevel and palette pages under JPEG are held
            // to exact equality.
            if (QString(c.word) == "JPEG" && info[i].compression == "JPEG")
                EXPECT_LE(fmt_test::MeanDiff(back.pixels, pages[i].pixels), 4.0);
            else
                EXPECT_EQ(back.pixels, pages[i].pixels);
        }
    }
}

TEST_F(Vl3convTest, TiledSourcePageBecomesOneStrip) {
    // With 16-pixel tiles, 40 by 36 pixels take three columns and three rows of tiles. The last
    // column holds 8 real pixels across and the last row 4 down, so the padding must be cut off
    // for the pixels to match.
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

// The source stores white as 0 and the result must store black as 0, so the samples have to be
// inverted along with the tag. Changing the tag alone would give a negative, with a mean
// difference far above the 2 allowed for JPEG loss.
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
    // Here the width passes the limit, while in the two grey pages the height does, so both sides
    // are covered.
    const fixtures::Page wide = MakePage(Kind::Rgb, 65501, 2, 1, 8, 400);
    // (24-byte rows over 65501 rows: the source is read in more than one piece, and a piece ends
    // inside a row)
    const fixtures::Page broad = MakePage(Kind::Grey, 24, 65501, 1, 9, 400);
    fmt_test::TiffLayout whiteIsZero;
    whiteIsZero.photometric = PHOTOMETRIC_MINISWHITE;
    ASSERT_TRUE(fmt_test::WriteTiff(Path("tall.tif"), {tall}, whiteIsZero));
    // These rows come to 24 x 65501 = 1572024 bytes. With pieces of 1 MiB (1048576 bytes) the
    // first piece ends 16 bytes into row 43690, because 43690 x 24 = 1048560. The 8-byte rows of
    // the tall page total 524008 bytes and fit into one piece.
    ASSERT_TRUE(fmt_test::WriteTiff(Path("broad.tif"), {broad}, whiteIsZero));
    ASSERT_TRUE(fixtures::WriteTiff(Path("wide.tif"), {wide}));
    struct Case {
        const char* name;
        // A reference avoids copying the large pages; it stays valid because the pages are locals
        // of the test and outlive the loop.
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
        // The expected text is tiffinfo's own wording. For the grey pages it shows that
        // white-is-zero input was turned to black-is-zero on the LZW path too, not just when JPEG
        // is written.
        EXPECT_EQ(info[0].photometric, c.photometric);
        fixtures::ReadPage back;
        ASSERT_TRUE(fixtures::ReadTiffPage(out, 0, back));
        EXPECT_EQ(back.pixels, c.page.pixels);
        EXPECT_EQ(back.xdpi, 400.0f);
    }
}

// The two runs differ in nothing but the quality argument. Both comparisons are strict, so a
// converter that ignored the argument would produce equal results and fail, and one that read the
// scale backwards would fail as well.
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

// Writes the page as libtiff's own JPEG codec writes it at this quality: one strip with its own
// tables, colour as YCbCr.
bool WriteWithLibtiffCodec(const QString& path, const fixtures::Page& page, int quality) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    const bool colour = page.Channels() == 3;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(page.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(page.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.Channels());
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The compression has to be set before the JPEG tags below: they belong to the JPEG codec, and
    // libtiff knows them only once that codec is selected.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(page.height));
    // Mode 0 keeps the tables out of the directory's JPEGTables tag, so they are written inside
    // the strip and the stream can be decoded alone.
    TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, 0);
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, quality);
    // In this mode the codec accepts RGB rows and does the conversion to YCbCr and the chroma
    // subsampling itself. Without it, the rows would have to be handed over already as subsampled
    // YCbCr.
    if (colour)
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    std::vector<uint8_t> row(size_t(page.BytesPerRow()));
    bool ok = true;
    for (int y = 0; y < page.height && ok; ++y) {
        // TIFFWriteScanline takes a non-const buffer and may change it, so it gets a copy of the
        // row and the page stays intact for later comparisons.
        std::copy_n(page.pixels.begin() + ptrdiff_t(y) * page.BytesPerRow(), row.size(), row.begin());
        ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) == 1;
    }
    // A failed row skips the directory, but the handle is closed on either path.
    ok = ok && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return ok;
}

// The marker codes of a JPEG stream's segments from SOI up to the start of its scan.
std::vector<int> MarkersBeforeScan(const QByteArray& s) {
    std::vector<int> markers;
    // Data that does not open with SOI yields an empty list, which the caller's size check turns
    // into a failure.
    if (s.size() < 2 || uint8_t(s[0]) != 0xFF || uint8_t(s[1]) != 0xD8)
        return markers;
    // SOI has no length field, so it is recorded here and the walk over the segments starts behind
    // it at offset 2.
    markers.push_back(0xD8);
    // Four bytes must remain, two for the marker and two for the segment length, so the reads
    // below stay within the array. A byte other than 0xFF where a marker should stand ends the
    // walk.
    for (qsizetype at = 2; at + 4 <= s.size() && uint8_t(s[at]) == 0xFF;) {
        const int marker = uint8_t(s[at + 1]);
        markers.push_back(marker);
        // Entropy-coded data follows the scan header and has no segment lengths to step by, so the
        // walk ends at SOS.
        if (marker == 0xDA)
            break;
        // The length is big-endian and counts its own two bytes but not the marker. For example FF
        // DB 00 43 has length 67, so the next marker lies 69 bytes further on.
        at += 2 + (uint8_t(s[at + 2]) << 8 | uint8_t(s[at + 3]));
    }
    return markers;
}

TEST_F(Vl3convTest, JpegPagesAreSelfContainedBaselineStripsThatDecodeAsLibtiffsOwnCodecWrites) {
    // Sides that are not whole blocks of 16 pixels, so that the edge blocks are padded.
    const fixtures::Page grey = MakePage(Kind::Grey, 61, 45, 1, 11, 300);
    // With chroma halved both ways a colour block covers 16 pixels: 70 columns need five blocks,
    // the last with 10 padded columns, and 37 rows need three, the last with 11 padded rows.
    // Padding feeds into the coefficients, so a different way of padding would alter the decoded
    // edge pixels and break the exact comparison.
    const fixtures::Page rgb = MakePage(Kind::Rgb, 70, 37, 1, 12, 200);
    struct Case {
        const fixtures::Page& page;
        int quality;
        bool tiled; // read through libtiff's RGBA reader
    };
    for (const Case& c :
         {Case{grey, 30, false}, Case{grey, 75, false}, Case{grey, 100, false}, Case{rgb, 30, false},
          Case{rgb, 75, false}, Case{rgb, 100, false}, Case{rgb, 75, true}}) {
        const bool colour = c.page.Channels() == 3;
        SCOPED_TRACE(testing::Message() << (colour ? "colour" : "grey") << " quality " << c.quality
                                        << (c.tiled ? " tiled" : ""));
        const QString name =
            QString("%1_%2%3").arg(colour ? "rgb" : "grey").arg(c.quality).arg(c.tiled ? "_tiled" : "");
        fmt_test::TiffLayout layout;
        layout.tile = c.tiled ? 16 : 0;
        ASSERT_TRUE(fmt_test::WriteTiff(Path(name + ".tif"), {c.page}, layout));
        // The reference is written straight from the page in memory, so the tiled case is measured
        // against the same kind of file as the untiled one.
        ASSERT_TRUE(WriteWithLibtiffCodec(Path(name + "_codec.tif"), c.page, c.quality));
        const QString out = Path(name + "_out.tif");
        ASSERT_EQ(Run({Path(name + ".tif"), out, "JPEG", QString::number(c.quality)}).exitCode, 0);

        // The same quantised image as libtiff's codec gives it: the same pixels once decoded.
        fixtures::ReadPage back, codec;
        ASSERT_TRUE(fixtures::ReadTiffPage(out, 0, back));
        ASSERT_TRUE(fixtures::ReadTiffPage(Path(name + "_codec.tif"), 0, codec));
        EXPECT_EQ(back.pixels, codec.pixels);
        EXPECT_EQ(back.xdpi, float(c.page.dpi));

        // One complete stream: SOI, quantisation and Huffman tables, a baseline frame, the scan,
        // EOI; nothing shared through the directory.
        const std::vector<QByteArray> strips = fmt_test::RawStrips(out);
        ASSERT_EQ(strips.size(), 1u);
        const QByteArray& strip = strips[0];
        ASSERT_FALSE(strip.isEmpty());
        EXPECT_TRUE(strip.endsWith("\xFF\xD9"));
        const std::vector<int> markers = MarkersBeforeScan(strip);
        // front() and back() need a list that is not empty. Five is the least a full stream can
        // have here: SOI, quantisation table, Huffman table, frame and scan.
        ASSERT_GE(markers.size(), 5u);
        EXPECT_EQ(markers.front(), 0xD8);
        EXPECT_EQ(markers.back(), 0xDA);
        // Grey needs one quantisation table and a DC and an AC Huffman table. Colour needs a
        // second set for chroma, which makes two and four; the counts also expect each table in a
        // segment of its own.
        EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xDB), colour ? 2 : 1);
        EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xC4), colour ? 4 : 2);
        EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xC0), 1);
        const QByteArray codecStrip = fmt_test::RawStrips(Path(name + "_codec.tif")).at(0);
        // A frame header takes 2 marker bytes, 8 fixed bytes and 3 bytes per component. That makes
        // 13 bytes for grey and 19 for colour, the lengths compared below.
        const qsizetype frame = strip.indexOf("\xFF\xC0"), codecFrame = codecStrip.indexOf("\xFF\xC0");
        ASSERT_GE(codecFrame, 0);
        // The frame header (sizes, components, their sampling and tables) is libtiff's own.
        EXPECT_EQ(strip.mid(frame, colour ? 19 : 13), codecStrip.mid(codecFrame, colour ? 19 : 13));

        TIFF* tif = TIFFOpen(QFile::encodeName(out).constData(), "r");
        ASSERT_TRUE(tif);
        // A failing ASSERT returns from the test at once, so the guard closes the file on those
        // paths too.
        const auto closeTif = qScopeGuard([tif] { TIFFClose(tif); });
        uint32_t tablesSize = 0;
        void* tables = nullptr;
        EXPECT_FALSE(TIFFGetField(tif, TIFFTAG_JPEGTABLES, &tablesSize, &tables));
        uint32_t rowsPerStrip = 0;
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip));
        EXPECT_EQ(rowsPerStrip, uint32_t(c.page.height));
        uint16_t photometric = 0;
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric));
        EXPECT_EQ(photometric, colour ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_MINISBLACK);
        if (colour) {
            uint16_t h = 0, v = 0;
            // Both factors are 2: one chroma sample stands for two columns and two rows. A reader
            // relies on the tag agreeing with the sampling in the frame header.
            ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v));
            EXPECT_EQ(h, 2);
            EXPECT_EQ(v, 2);
            float* ref = nullptr;
            // The pointer leads to six floats owned by libtiff, valid while the file is open, so
            // they are copied into a vector for the comparison. They are black and white pairs for
            // Y, Cb and Cr: luma runs over 0 to 255, and chroma has its neutral point at 128.
            ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_REFERENCEBLACKWHITE, &ref));
            EXPECT_EQ(std::vector<float>(ref, ref + 6), (std::vector<float>{0, 255, 128, 255, 128, 255}));
        }
    }
}

// This fixture does not derive from Vl3convTest, so Program and Run are not available and the test
// below builds the tool's path itself.
class Vl3convPdfTest : public fmt_test::PdfWriterTest {};

TEST_F(Vl3convPdfTest, ConvertedJpegPagesAreCopiedIntoThePdfAndLookTheSame) {
    // Both pages have 100 dpi and are rendered at 100 dpi further down, so one page pixel becomes
    // one rendered pixel and the sizes can be compared directly.
    const fixtures::Page grey = MakePage(Kind::Grey, 61, 45, 1, 13, 100);
    const fixtures::Page rgb = MakePage(Kind::Rgb, 70, 37, 1, 14, 100);
    ASSERT_TRUE(fixtures::WriteTiff(Path("src.tif"), {grey, rgb}));
    const QString converted = Path("converted.tif");
    const QString program = QDir(testenv::InstallDir()).filePath("tools/vl3conv");
    ASSERT_EQ(fmt_test::RunTool(program, {Path("src.tif"), converted, "JPEG", "75"}).exitCode, 0);
    QString error;
    ASSERT_EQ(convertTiffToPdf(Path("out.pdf"), nullptr, &error, converted, false), 1) << error.toStdString();
    const QByteArray pdf = fmt_test::ReadAll(Path("out.pdf"));
    const std::vector<QByteArray> strips = fmt_test::RawStrips(converted);
    ASSERT_EQ(strips.size(), 2u);
    const std::vector<fmt_test::PdfImageRow> images = fmt_test::PdfImagesList(Path("out.pdf"));
    ASSERT_EQ(images.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(testing::Message() << "page " << i);
        EXPECT_EQ(images[size_t(i)].enc, "jpeg");
        // Finding the complete strip within the PDF's bytes shows that the JPEG data was neither
        // coded again nor wrapped in a further filter.
        EXPECT_TRUE(pdf.contains(strips[size_t(i)])); // the strip as it is
        fixtures::ReadPage page;
        ASSERT_TRUE(fixtures::ReadTiffPage(converted, i, page));
        int w = 0, h = 0;
        std::vector<uint8_t> shown;
        // The renderer counts pages from 1, while the TIFF reader above counts from 0.
        ASSERT_TRUE(fmt_test::RenderPage(Path("out.pdf"), i + 1, 100, &w, &h, &shown));
        ASSERT_EQ(w, page.width);
        ASSERT_EQ(h, page.height);
        const fixtures::Page& source = i == 0 ? grey : rgb;
        // The copy keeps the source's kind and size for ExpectedRgb but takes the pixels decoded
        // from the converted TIFF. Comparing with the original pixels would add the loss of
        // quality 75 to the difference and leave the limit of 1.0 meaningless.
        fixtures::Page decoded = source;
        decoded.pixels = page.pixels;
        // The same decoded image, up to the decoders' own rounding.
        EXPECT_LE(fmt_test::MeanDiff(shown, fmt_test::ExpectedRgb(decoded)), 1.0);
    }
}

// A converter kept running takes page after page with the memory the earlier ones left: each
// conversion writes, byte for byte, what a run of its own writes, whatever came before it (pages
// of other kinds and widths, rows that straddle the reader's pieces, a page that fails half-way
// through its JPEG coding).
TEST_F(Vl3convTest, ServedConversionsWriteWhatSingleRunsWrite) {
    fmt_test::TiffLayout rowStrips; // as the scan writes its work pages: white-is-zero, a row a strip
    rowStrips.photometric = PHOTOMETRIC_MINISWHITE;
    rowStrips.rowsPerStrip = 1;
    fmt_test::TiffLayout oneStrip;
    fmt_test::TiffLayout lzwBands;
    lzwBands.compression = COMPRESSION_LZW;
    lzwBands.rowsPerStrip = 4;
    struct Source {
        const char* name;
        std::vector<fixtures::Page> pages;
        // The layouts are referenced and not copied, so they must be declared before the list and
        // outlive it.
        const fmt_test::TiffLayout& layout;
    };
    // In the first source a piece of 1048576 bytes ends 1576 bytes into row 349, since 349 x 3000
    // = 1047000. The mixed file changes kind and width from page to page within one conversion.
    const std::vector<Source> sources = {
        // 3000 x 400 bytes: rows cross the reader's 1 MiB pieces.
        {"widegrey.tif", {MakePage(Kind::Grey, 3000, 400, 1, 1, 300)}, rowStrips},
        {"narrowgrey.tif", {MakePage(Kind::Grey, 37, 90, 1, 2, 300)}, rowStrips},
        {"rgb.tif", {MakePage(Kind::Rgb, 1203, 150, 1, 3, 200)}, oneStrip},
        {"mixed.tif",
         {MakePage(Kind::Bilevel, 333, 70, 1, 4, 300), MakePage(Kind::Rgb, 90, 41, 1, 5, 300),
          MakePage(Kind::RedBlackPalette, 64, 30, 1, 6, 300), MakePage(Kind::Grey, 2000, 60, 1, 7, 300)},
         oneStrip},
        {"broken.tif", {MakePage(Kind::Grey, 600, 200, 1, 8, 300)}, lzwBands},
    };
    for (const Source& source : sources)
        ASSERT_TRUE(fmt_test::WriteTiff(Path(source.name), source.pages, source.layout)) << source.name;
    // The second half of the LZW page's strips made undecodable: its conversion fails within
    // the page, after its first rows have gone to the encoder.
    QFile broken(Path("broken.tif"));
    ASSERT_TRUE(broken.open(QIODevice::ReadWrite));
    // The overwritten stretch starts a quarter into the file and is half its length, so in a file
    // of 80000 bytes it covers offsets 20000 to 59999. The header, the first strips and the file
    // size stay as they were, which lets the conversion begin before it meets bad data.
    const qint64 half = broken.size() / 2;
    ASSERT_TRUE(broken.seek(half / 2));
    ASSERT_EQ(broken.write(QByteArray(int(half), '\xFF')), half);
    broken.close();

    struct Request {
        const char* source;
        const char* word;
        const char* quality;
        int code;
    };
    // The order matters. A narrow page follows a wide one, both broken requests are followed by
    // good ones, and the first request returns near the end, after other kinds and a failure, so
    // that state left by an earlier page would show up as differing bytes.
    const std::vector<Request> requests = {
        {"widegrey.tif", "JPEG", "60", 0},   {"narrowgrey.tif", "JPEG", "60", 0},
        {"rgb.tif", "JPEG", "75", 0},        {"broken.tif", "JPEG", "60", 1},
        {"narrowgrey.tif", "JPEG", "90", 0}, {"mixed.tif", "JPEG", "60", 0},
        {"widegrey.tif", "LZW", "60", 0},    {"mixed.tif", "PB", "60", 0},
        {"rgb.tif", "NONE", "60", 0},        {"broken.tif", "LZW", "60", 1},
        {"widegrey.tif", "JPEG", "60", 0},   {"mixed.tif", "LZW", "60", 0},
    };
    QByteArray input;
    for (size_t i = 0; i < requests.size(); ++i) {
        const Request& r = requests[i];
        const QString single = Path(QString("single%1.tif").arg(i));
        ASSERT_EQ(Run({Path(r.source), single, r.word, r.quality}).exitCode, r.code) << i;
        // A request is one line of four fields parted by tabs, in the order of the command line
        // arguments. Paths therefore must not contain a tab or a line break.
        input +=
            (QStringList{Path(r.source), Path(QString("served%1.tif").arg(i)), r.word, r.quality}.join('\t') +
             '\n')
                .toUtf8();
    }
    QProcess served;
    served.start(Program(), {"--serve"});
    ASSERT_TRUE(served.waitForStarted(30000));
    served.write(input);
    // Closing the channel gives the process the end of its input. It has to take that as the
    // signal to quit, or the wait below runs into its limit.
    served.closeWriteChannel();
    ASSERT_TRUE(served.waitForFinished(120000)); // only ends a hang
    const QList<QByteArray> answers = served.readAllStandardOutput().split('\n');
    // Splitting after a final line break leaves one empty element at the end, so there may be more
    // elements than requests.
    ASSERT_GE(answers.size(), qsizetype(requests.size()));
    for (size_t i = 0; i < requests.size(); ++i) {
        // Answers come in request order, a plus sign followed by the code the single run returned:
        // "+0" for success and "+1" for the broken source.
        EXPECT_EQ(answers[qsizetype(i)], "+" + QByteArray::number(requests[i].code)) << i;
        const QString single = Path(QString("single%1.tif").arg(i));
        const QString copy = Path(QString("served%1.tif").arg(i));
        // A failed conversion must leave no target file, not even one holding the rows coded
        // before the error.
        EXPECT_EQ(QFile::exists(copy), requests[i].code == 0) << i;
        if (requests[i].code == 0) {
            // Comparing inside EXPECT_TRUE keeps the contents of whole TIFF files out of the
            // failure message, which names the request and its source instead.
            EXPECT_TRUE(fmt_test::ReadAll(copy) == fmt_test::ReadAll(single))
                << i << " " << requests[i].source;
        }
    }
}

// Code 1 covers a missing source, a source that is no TIFF and a compression word the tool does
// not accept. Code 2 is for a target that cannot be created, here because its folder does not
// exist.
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
    // The filter matches file names containing the tool's name, so a working file left behind in
    // the folder by one of the failed runs would be counted.
    EXPECT_EQ(QDir(m_dir).entryList({"*vl3conv*"}, QDir::Files).size(), 0);
}

} // namespace
