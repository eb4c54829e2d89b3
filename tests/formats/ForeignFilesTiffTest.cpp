// TIFF files as other programs write them (Pillow, libtiff's tools, Ghostscript, tiff2pdf,
// img2pdf), through the program's own conversions (/C0, /C1, /C2) and back: pages keep their
// pixels, resolution and the way they are viewed, or are refused with the reason.
#include "formats/ConversionRefusal.h"
#include "formats/FormatSettings.h"
#include "formats/ImageFileOps.h"
#include "formats/JTConv.h"
#include "formats/JpegErrorManager.h"
#include "formats/PdfPageFormatHandler.h"
#include "formats/TiffPageFault.h"
#include "formats/TiffToPdf.h"
#include "imaging/AllocationLimit.h"
#include "imaging/ImageCodec.h"
#include "imaging/ImageFileInfo.h"
#include "imaging/ImagingStatus.h"
#include "imaging/PageRowReader.h"
#include "platform/StringTable.h"
#include "support/FixtureImages.h"
#include "support/ResidentMemory.h"
#include "support/TestEnvironment.h"

#include <cstdio>
#include <jpeglib.h>
#include <tiffio.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

int Velmora(const QStringList& args, QByteArray* out = nullptr) {
    return testenv::RunTool(testenv::InstallDir() + QStringLiteral("/velmora"), args, out);
}

// A conversion to a named target: exit code of `velmora /Cn source /D:target`.
int Convert(int digit, const QString& source, const QString& target, QByteArray* out = nullptr) {
    return Velmora({QStringLiteral("/C%1").arg(digit), source, QStringLiteral("/D:") + target}, out);
}

// Pillow through the system's Python: `code` runs with `out` bound to the path to write.
void Pillow(const QString& out, const QString& code) {
    const QString script = QStringLiteral("from PIL import Image, ImageDraw\nout = %1\n%2\n")
                               .arg(QStringLiteral("'") + out + QStringLiteral("'"), code);
    QByteArray log;
    ASSERT_EQ(testenv::RunTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script}, &log), 0)
        << log.toStdString();
    ASSERT_TRUE(QFileInfo(out).isFile());
}

// A page as it is viewed: RGB of every pixel, rows top to bottom.
struct Viewed {
    int width = 0, height = 0;
    float xdpi = 0, ydpi = 0; // across and down the page as viewed
    int orientation = 1;      // the tag of the stored page
    std::vector<uint8_t> rgb;
    const uint8_t* At(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// Reads page `index` with libtiff's RGBA reader (asked for the file's own orientation, so rows
// come as stored) and turns it as the Orientation tag says it is viewed.
bool ReadViewed(const QString& path, int index, Viewed& v) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return false;
    bool ok = TIFFSetDirectory(tif, tdir_t(index)) != 0;
    uint32_t w = 0, h = 0;
    uint16_t orientation = 1, unit = RESUNIT_INCH;
    float xr = 0, yr = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr);
    const float f = unit == RESUNIT_CENTIMETER ? 2.54f : 1.0f;
    std::vector<uint32_t> raster(size_t(w) * h);
    char emsg[1024] = "";
    TIFFRGBAImage img;
    ok = ok && TIFFRGBAImageOK(tif, emsg) && TIFFRGBAImageBegin(&img, tif, 0, emsg);
    if (ok) {
        img.req_orientation = orientation;
        ok = TIFFRGBAImageGet(&img, raster.data(), w, h) != 0;
        TIFFRGBAImageEnd(&img);
    }
    TIFFClose(tif);
    if (!ok)
        return false;
    const bool quarter = orientation >= 5 && orientation <= 8;
    v.width = int(quarter ? h : w);
    v.height = int(quarter ? w : h);
    v.xdpi = (quarter ? yr : xr) * f;
    v.ydpi = (quarter ? xr : yr) * f;
    v.orientation = orientation;
    v.rgb.assign(size_t(v.width) * v.height * 3, 0);
    for (int y = 0; y < v.height; ++y)
        for (int x = 0; x < v.width; ++x) {
            // The stored column c and row r of viewed pixel (x, y).
            int c = x, r = y;
            switch (orientation) {
            case 2:
                c = int(w) - 1 - x;
                break;
            case 3:
                c = int(w) - 1 - x;
                r = int(h) - 1 - y;
                break;
            case 4:
                r = int(h) - 1 - y;
                break;
            case 5:
                c = y;
                r = x;
                break;
            case 6:
                c = y;
                r = int(h) - 1 - x;
                break;
            case 7:
                c = int(w) - 1 - y;
                r = int(h) - 1 - x;
                break;
            case 8:
                c = int(w) - 1 - y;
                r = x;
                break;
            default:
                break;
            }
            const uint32_t p = raster[size_t(r) * w + c];
            uint8_t* d = &v.rgb[(size_t(y) * v.width + x) * 3];
            d[0] = uint8_t(TIFFGetR(p));
            d[1] = uint8_t(TIFFGetG(p));
            d[2] = uint8_t(TIFFGetB(p));
        }
    return true;
}

int PageCount(const QString& path) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return 0;
    const int n = TIFFNumberOfDirectories(tif);
    TIFFClose(tif);
    return n;
}

// Pixels of two viewed pages that differ by more than `tolerance` in any channel; -1 when the
// sizes differ.
int Differences(const Viewed& a, const Viewed& b, int tolerance) {
    if (a.width != b.width || a.height != b.height)
        return -1;
    int n = 0;
    for (size_t i = 0; i < a.rgb.size(); i += 3)
        for (size_t k = 0; k < 3; ++k)
            if (std::abs(int(a.rgb[i + k]) - int(b.rgb[i + k])) > tolerance) {
                ++n;
                break;
            }
    return n;
}

// Page facts from pdfinfo: size in points and rotation of page `page` (1-based).
struct PdfPageFacts {
    double width = 0, height = 0;
    int rotate = -1;
};
PdfPageFacts PdfPage(const QString& pdf, int page) {
    QByteArray text;
    PdfPageFacts f;
    const QString p = QString::number(page);
    if (testenv::RunTool(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), p, QStringLiteral("-l"), p, pdf},
                         &text) != 0)
        return f;
    const QString s = QString::fromUtf8(text);
    const auto size =
        QRegularExpression(QStringLiteral("Page +%1 size: +([0-9.]+) x ([0-9.]+) pts").arg(p)).match(s);
    const auto rot = QRegularExpression(QStringLiteral("Page +%1 rot: +([0-9]+)").arg(p)).match(s);
    if (size.hasMatch()) {
        f.width = size.captured(1).toDouble();
        f.height = size.captured(2).toDouble();
    }
    if (rot.hasMatch())
        f.rotate = rot.captured(1).toInt();
    return f;
}

bool Near(double value, double expected) {
    return std::fabs(value - expected) <= 0.01 * std::fabs(expected);
}

// "/C2" into a KVD document and "/C0" back: the page comes back at its size, at dpi along each axis.
void ExpectBackThroughKvd(const QString& source, const QString& kvd, const QString& back, int width,
                          int height, double dpi) {
    QByteArray log;
    ASSERT_EQ(Convert(2, source, kvd, &log), 0) << log.toStdString();
    ASSERT_EQ(Convert(0, kvd, back), 0);
    Viewed v;
    ASSERT_TRUE(ReadViewed(back, 0, v));
    EXPECT_EQ(v.width, width);
    EXPECT_EQ(v.height, height);
    EXPECT_TRUE(Near(v.xdpi, dpi)) << v.xdpi;
    EXPECT_TRUE(Near(v.ydpi, dpi)) << v.ydpi;
}

// One page in each of the eight Orientation tags, written by one run of Pillow: `code` runs with
// `out` bound to the path to write (`pattern` with %1 the tag) and `o` to the tag.
void PillowInEveryOrientation(const QString& pattern, const QString& code) {
    QString script =
        QStringLiteral("from PIL import Image, ImageDraw\nfor o in range(1, 9):\n    out = '%1' % o\n")
            .arg(QString(pattern).replace(QStringLiteral("%1"), QStringLiteral("%d")));
    for (const QString& line : code.split(u'\n'))
        script += QStringLiteral("    ") + line + u'\n';
    QByteArray log;
    ASSERT_EQ(testenv::RunTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script}, &log), 0)
        << log.toStdString();
    for (int o = 1; o <= 8; ++o)
        ASSERT_TRUE(QFileInfo(pattern.arg(o)).isFile()) << o;
}

// A 1-bit page whose every quarter differs, so any turn or mirror shows: 600 x 400 pixels at
// 200 dpi (76 x 51 mm, a page the KVD writer takes without scaling), a black L in the top-left
// corner and a block in the right half, stored as Group 4 with each Orientation tag: o1.tif to
// o8.tif in the folder.
void BilevelInEveryOrientation(const QString& folder) {
    PillowInEveryOrientation(
        folder + QStringLiteral("/o%1.tif"),
        QStringLiteral("im = Image.new('1', (600, 400), 1)\n"
                       "d = ImageDraw.Draw(im)\n"
                       "d.rectangle((25, 25, 70, 300), fill=0)\n"
                       "d.rectangle((25, 255, 200, 300), fill=0)\n"
                       "d.rectangle((400, 50, 550, 125), fill=0)\n"
                       "im.save(out, compression='group4', dpi=(200, 200), tiffinfo={274: o})"));
}

// A one-page uncompressed TIFF of samples no common tool writes (2- and 4-bit grey, palette and
// RGB): 400 x 300 at 150 dpi, white, with a patch of `patch` (one sample value per channel) in
// 50..250 x 50..200. Palette pages get white at 0 and red at 1.
QString DeepOrShallowTiff(const QString& path, int bps, int spp, uint16_t photometric, int patch) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return {};
    const uint32_t w = 400, h = 300;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(bps));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(spp));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 150.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 150.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
    const int top = (1 << bps) - 1;
    std::vector<uint16_t> r(size_t(1) << bps, 0), g(r), b(r);
    if (photometric == PHOTOMETRIC_PALETTE) {
        r[0] = g[0] = b[0] = 65535;
        r[1] = 65535;
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    const int background = photometric == PHOTOMETRIC_PALETTE ? 0 : top;
    std::vector<uint8_t> row(size_t((w * bps * spp + 7) / 8));
    for (uint32_t y = 0; y < h; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < spp; ++c) {
                const bool inPatch = x >= 50 && x <= 250 && y >= 50 && y <= 200;
                const int v = inPatch ? (c == 0 || photometric != PHOTOMETRIC_RGB ? patch : 0) : background;
                const uint32_t bit = (x * spp + c) * bps;
                row[bit / 8] |= uint8_t(v << (8 - bps - bit % 8));
            }
        TIFFWriteScanline(tif, row.data(), y, 0);
    }
    TIFFClose(tif);
    return path;
}

class ForeignFilesTiff : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = testenv::NewFolder(QStringLiteral("foreign"));
        RegisterPdfPageFormats(); // PDF pages through the imaging layer, as the program has them
    }
    QString Path(const QString& name) const { return m_folder + QLatin1Char('/') + name; }
    // The 1-bit page in an Orientation (BilevelInEveryOrientation), written once for the suite.
    static QString Bilevel(int orientation) {
        static const QString folder = [] {
            const QString f = testenv::Home() + QStringLiteral("/orientations");
            QDir().mkpath(f);
            BilevelInEveryOrientation(f);
            return f;
        }();
        return folder + QStringLiteral("/o%1.tif").arg(orientation);
    }
    QString m_folder;
};

} // namespace

// Every Orientation tag: /C1 turns the page with /Rotate and leaves the image as it is stored
// (the PDF read back gives the stored pixels with the same tag), or, for a mirrored page, turns
// the pixels themselves; /C2 turns the pixels into the KVD page. Viewed, each comes back as the
// source is viewed, pixel for pixel and at its resolution.
TEST_F(ForeignFilesTiff, OrientationIsHonouredByEveryConversion) {
    struct Case {
        int orientation;
        int rotate; // of the PDF page
    };
    const Case cases[] = {{1, 0}, {2, 0}, {3, 180}, {4, 0}, {5, 0}, {6, 90}, {7, 0}, {8, 270}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        const QString source = Bilevel(c.orientation);
        Viewed expected;
        ASSERT_TRUE(ReadViewed(source, 0, expected));
        const bool quarter = c.orientation >= 5;
        ASSERT_EQ(expected.width, quarter ? 400 : 600);

        const QString pdf = Path(QStringLiteral("o%1.pdf").arg(c.orientation));
        ASSERT_EQ(Convert(1, source, pdf), 0);
        const PdfPageFacts page = PdfPage(pdf, 1);
        EXPECT_EQ(page.rotate, c.rotate);
        // pdfinfo gives the MediaBox, which is the stored image's (600 x 400 pixels at 200 dpi)
        // on a turned page, and the viewed page's where the pixels themselves were turned.
        const bool sideways = quarter && c.rotate == 0;
        EXPECT_TRUE(Near(page.width, (sideways ? 400 : 600) * 72.0 / 200)) << page.width;
        EXPECT_TRUE(Near(page.height, (sideways ? 600 : 400) * 72.0 / 200)) << page.height;

        const QString back = Path(QStringLiteral("o%1back.tif").arg(c.orientation));
        ASSERT_EQ(Convert(0, pdf, back), 0);
        Viewed fromPdf;
        ASSERT_TRUE(ReadViewed(back, 0, fromPdf));
        EXPECT_EQ(fromPdf.orientation, c.rotate ? c.orientation : 1);
        EXPECT_EQ(Differences(fromPdf, expected, 0), 0);
        EXPECT_TRUE(Near(fromPdf.xdpi, expected.xdpi)) << fromPdf.xdpi;
        EXPECT_TRUE(Near(fromPdf.ydpi, expected.ydpi)) << fromPdf.ydpi;

        const QString kvd = Path(QStringLiteral("o%1.kvd").arg(c.orientation));
        const QString fromKvdPath = Path(QStringLiteral("o%1kvd.tif").arg(c.orientation));
        ASSERT_EQ(Convert(2, source, kvd), 0);
        ASSERT_EQ(Convert(0, kvd, fromKvdPath), 0);
        Viewed fromKvd;
        ASSERT_TRUE(ReadViewed(fromKvdPath, 0, fromKvd));
        EXPECT_EQ(fromKvd.orientation, 1);
        EXPECT_EQ(Differences(fromKvd, expected, 0), 0);
        EXPECT_TRUE(Near(fromKvd.xdpi, expected.xdpi)) << fromKvd.xdpi;
        EXPECT_TRUE(Near(fromKvd.ydpi, expected.ydpi)) << fromKvd.ydpi;
    }
}

// The PDF writer behind the image document's and the scan's own saving (the page re-encoded
// locally, or by the converter into JPEG) shows every Orientation as the page is viewed: turned
// pages get the PDF page's rotation, mirrored ones have their pixels turned, and /C0 gives the
// viewed page back.
TEST_F(ForeignFilesTiff, OrientationIsHonouredBySavedPdfs) {
    CFormatSettings settings;
    settings.toolsFolder = QDir(testenv::InstallDir()).filePath(QStringLiteral("tools"));
    settings.jpegCompressJpegQ = 10; // the highest quality
    SetFormatSettings(settings);
    struct Restore {
        ~Restore() { SetFormatSettings(CFormatSettings()); }
    } restore;
    struct Kind {
        const char* name;
        bool local;    // re-encoded by the writer itself, else by the converter
        int tolerance; // per channel
    };
    const Kind kinds[] = {{"bilevel", true, 0}, {"grey", true, 0}, {"grey-converter", false, 24}};
    // The pages of each kind in every Orientation, each kind written by one run of Pillow.
    const QString grey = Path(QStringLiteral("g%1.tif"));
    PillowInEveryOrientation(grey, QStringLiteral("im = Image.new('L', (300, 200), 255)\n"
                                                  "d = ImageDraw.Draw(im)\n"
                                                  "d.rectangle((10, 10, 40, 150), fill=0)\n"
                                                  "d.rectangle((10, 120, 120, 150), fill=90)\n"
                                                  "d.rectangle((200, 30, 280, 70), fill=170)\n"
                                                  "im.save(out, dpi=(100, 100), tiffinfo={274: o})"));
    struct Row {
        const Kind* kind;
        int orientation;
        Viewed expected;
        QString pdf, back;
    };
    std::vector<Row> rows;
    std::vector<testenv::ToolRun> checks, backs;
    for (const Kind& k : kinds) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(testing::Message() << k.name << " " << orientation);
            const QString source =
                QByteArray(k.name).startsWith("grey") ? grey.arg(orientation) : Bilevel(orientation);
            Row row{&k, orientation, {}, {}, {}};
            ASSERT_TRUE(ReadViewed(source, 0, row.expected));
            row.pdf = Path(QStringLiteral("%1-%2.pdf").arg(QLatin1String(k.name)).arg(orientation));
            row.back = Path(QStringLiteral("%1-%2back.tif").arg(QLatin1String(k.name)).arg(orientation));
            QString error;
            ASSERT_EQ(convertTiffToPdf(row.pdf, nullptr, &error, source, k.local), 1) << error.toStdString();
            checks.push_back({QStringLiteral("qpdf"), {QStringLiteral("--check"), row.pdf}});
            backs.push_back({testenv::InstallDir() + QStringLiteral("/velmora"),
                             {QStringLiteral("/C0"), row.pdf, QStringLiteral("/D:") + row.back}});
            rows.push_back(std::move(row));
        }
    }
    // qpdf checks the PDFs, and /C0 reads them back, side by side.
    const std::vector<int> checked = testenv::RunToolsSideBySide(checks);
    const std::vector<int> readBack = testenv::RunToolsSideBySide(backs);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(testing::Message() << row.kind->name << " " << row.orientation);
        EXPECT_EQ(checked[i], 0);
        ASSERT_EQ(readBack[i], 0);
        Viewed fromPdf;
        ASSERT_TRUE(ReadViewed(row.back, 0, fromPdf));
        EXPECT_EQ(Differences(fromPdf, row.expected, row.kind->tolerance), 0);
        EXPECT_TRUE(Near(fromPdf.xdpi, row.expected.xdpi)) << fromPdf.xdpi;
        EXPECT_TRUE(Near(fromPdf.ydpi, row.expected.ydpi)) << fromPdf.ydpi;
    }
}

// A page without resolution tags is laid out at 400 dpi by /C1 and /C2 alike.
TEST_F(ForeignFilesTiff, PagesWithoutResolutionAreTakenAt400Dpi) {
    struct Case {
        const char* name;
        const char* mode;
        const char* save;
    };
    const Case cases[] = {
        {"bilevel", "1", "compression='group4'"},
        {"grey", "L", "compression='tiff_lzw'"},
        {"colour", "RGB", "compression='tiff_lzw'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = Path(QStringLiteral("%1-nores.tif").arg(QLatin1String(c.name)));
        // An A4 page at 400 dpi would be 3307 x 4677; a tenth of it keeps the files small and is
        // still a page the KVD writer takes without scaling (over 30 mm on both sides).
        Pillow(source,
               QStringLiteral("im = Image.new('%1', (800, 1000), %2)\n"
                              "ImageDraw.Draw(im).rectangle((100, 100, 300, 500), fill=0)\n"
                              "im.save(out, %3)")
                   .arg(QLatin1String(c.mode), QLatin1String(c.mode[0] == 'R' ? "(255, 255, 255)" : "255"),
                        QLatin1String(c.save)));
        const QString pdf = Path(QStringLiteral("%1.pdf").arg(QLatin1String(c.name)));
        ASSERT_EQ(Convert(1, source, pdf), 0);
        const PdfPageFacts page = PdfPage(pdf, 1);
        EXPECT_TRUE(Near(page.width, 800 * 72.0 / 400)) << page.width;
        EXPECT_TRUE(Near(page.height, 1000 * 72.0 / 400)) << page.height;

        ASSERT_NO_FATAL_FAILURE(ExpectBackThroughKvd(
            source, Path(QStringLiteral("%1.kvd").arg(QLatin1String(c.name))),
            Path(QStringLiteral("%1-back.tif").arg(QLatin1String(c.name))), 800, 1000, 400));
    }
}

// A page with one resolution tag missing or out of range is taken at the other along both axes,
// on every path: a 600 x 400 page with a bad X and Y 200 is 216 x 144 points in the PDF of "/C1"
// (not 108 x 144, its pixels stretched 2:1), read at 200 x 200 dpi, and 200 x 200 dpi again
// after "/C2" and "/C0".
TEST_F(ForeignFilesTiff, ABadResolutionTakesTheOtherOnEveryPath) {
    struct Case {
        const char* name;
        float x, y; // a negative value: the tag is not written
        bool grey;
    };
    const Case cases[] = {
        {"X missing", -1, 200, false}, {"X 0", 0, 200, false}, {"X past any page", 1e7f, 200, false},
        {"Y missing", 200, -1, false}, {"Y 0", 200, 0, false}, {"grey, X 0", 0, 200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = Path(QStringLiteral("badres.tif"));
        {
            TIFF* tif = TIFFOpen(QFile::encodeName(source).constData(), "w");
            ASSERT_NE(tif, nullptr);
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 600);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 400);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.grey ? 8 : 1);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, c.grey ? COMPRESSION_LZW : COMPRESSION_CCITTFAX4);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 400);
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
            if (c.x >= 0)
                TIFFSetField(tif, TIFFTAG_XRESOLUTION, c.x);
            if (c.y >= 0)
                TIFFSetField(tif, TIFFTAG_YRESOLUTION, c.y);
            std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
            for (uint32_t y = 0; y < 400; ++y) {
                for (size_t i = 0; i < row.size(); ++i)
                    row[i] = c.grey ? uint8_t((i + y) % 256) : (y < 100 && i < 20 ? 0xFF : 0x00);
                ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
            }
            TIFFClose(tif);
        }
        CImageFileInfo info;
        ASSERT_EQ(ReadImageFileInfo(source, 1, false, info), ImgOk);
        EXPECT_TRUE(Near(info.xResolution, 200)) << info.xResolution;
        EXPECT_TRUE(Near(info.yResolution, 200)) << info.yResolution;

        const QString pdf = Path(QStringLiteral("badres.pdf"));
        QByteArray log;
        ASSERT_EQ(Convert(1, source, pdf, &log), 0) << log.toStdString();
        const PdfPageFacts page = PdfPage(pdf, 1);
        EXPECT_TRUE(Near(page.width, 216)) << page.width;
        EXPECT_TRUE(Near(page.height, 144)) << page.height;

        ASSERT_NO_FATAL_FAILURE(ExpectBackThroughKvd(source, Path(QStringLiteral("badres.kvd")),
                                                     Path(QStringLiteral("badres-back.tif")), 600, 400, 200));
    }
}

// Fax pages (different horizontal and vertical resolutions) keep both through a KVD document,
// one-page and multi-page, Group 3 and Group 4.
TEST_F(ForeignFilesTiff, FaxResolutionsSurviveKvd) {
    struct Case {
        const char* name;
        const char* compression;
        int pages;
        int xdpi, ydpi;
    };
    const Case cases[] = {
        {"g3-fine", "group3", 1, 204, 98},
        {"g4-two", "group4", 2, 204, 196},
        {"g4-one", "group4", 1, 204, 98},
        {"g3-two", "group3", 2, 204, 98},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = Path(QStringLiteral("%1.tif").arg(QLatin1String(c.name)));
        Pillow(source,
               QStringLiteral("pages = []\n"
                              "for k in range(%1):\n"
                              "    im = Image.new('1', (1728, 1100), 1)\n"
                              "    ImageDraw.Draw(im).rectangle((100 + 50 * k, 100, 900, 400), fill=0)\n"
                              "    pages.append(im)\n"
                              "pages[0].save(out, compression='%2', dpi=(%3, %4), save_all=True, "
                              "append_images=pages[1:])")
                   .arg(c.pages)
                   .arg(QLatin1String(c.compression))
                   .arg(c.xdpi)
                   .arg(c.ydpi));
        const QString kvd = Path(QStringLiteral("%1.kvd").arg(QLatin1String(c.name)));
        const QString back = Path(QStringLiteral("%1-back.tif").arg(QLatin1String(c.name)));
        ASSERT_EQ(Convert(2, source, kvd), 0);
        ASSERT_EQ(Convert(0, kvd, back), 0);
        ASSERT_EQ(PageCount(back), c.pages);
        for (int p = 0; p < c.pages; ++p) {
            Viewed in, out;
            ASSERT_TRUE(ReadViewed(source, p, in));
            ASSERT_TRUE(ReadViewed(back, p, out));
            EXPECT_EQ(Differences(out, in, 0), 0) << "page " << p;
            EXPECT_TRUE(Near(out.xdpi, c.xdpi)) << out.xdpi;
            EXPECT_TRUE(Near(out.ydpi, c.ydpi)) << out.ydpi;
        }
    }
}

// Pages in colour spaces other than RGB and grey, or deeper than 8 bits, come out of /C1 and /C2
// in the same colours: a red patch on white stays red (JPEG: within 32 levels a channel but for
// at most 3 % of the pixels, the patch's edges).
TEST_F(ForeignFilesTiff, ColourSpacesConvertAlikeOnEveryPath) {
    struct Case {
        const char* name;
        const char* code; // Pillow code writing `out`, or empty for Ghostscript below
        const char* gsDevice;
    };
    const Case cases[] = {
        {"lab",
         "im = Image.new('LAB', (400, 400), (255, 128, 128))\n"
         "ImageDraw.Draw(im).rectangle((100, 100, 300, 300), fill=(136, 208, 195))\n"
         "im.save(out, dpi=(100, 100))",
         nullptr},
        {"cmyk",
         "im = Image.new('CMYK', (400, 400), (0, 0, 0, 0))\n"
         "ImageDraw.Draw(im).rectangle((100, 100, 300, 300), fill=(0, 255, 255, 0))\n"
         "im.save(out, dpi=(100, 100), compression='tiff_lzw')",
         nullptr},
        {"palette",
         "im = Image.new('P', (400, 400), 0)\n"
         "im.putpalette([255, 255, 255, 40, 40, 200, 255, 0, 0] + [0] * 759)\n"
         "ImageDraw.Draw(im).rectangle((100, 100, 300, 300), fill=2)\n"
         "ImageDraw.Draw(im).rectangle((0, 0, 50, 50), fill=1)\n"
         "im.save(out, dpi=(100, 100))",
         nullptr},
        {"rgb16", nullptr, "tiff48nc"},
        {"rgba",
         "im = Image.new('RGBA', (400, 400), (255, 255, 255, 255))\n"
         "ImageDraw.Draw(im).rectangle((100, 100, 300, 300), fill=(255, 0, 0, 255))\n"
         "im.save(out, dpi=(100, 100), compression='tiff_lzw')",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = Path(QStringLiteral("%1.tif").arg(QLatin1String(c.name)));
        if (c.code) {
            Pillow(source, QLatin1String(c.code));
        } else {
            // A 4 x 4 inch white page with a red square from PostScript, rendered at 100 dpi.
            const QString ps = Path(QStringLiteral("%1.ps").arg(QLatin1String(c.name)));
            QFile f(ps);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("%!\n<< /PageSize [288 288] >> setpagedevice\n1 0 0 setrgbcolor\n72 72 144 144 "
                    "rectfill\nshowpage\n");
            f.close();
            ASSERT_EQ(
                testenv::RunTool(QStringLiteral("gs"),
                                 {QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"),
                                  QStringLiteral("-dBATCH"), QStringLiteral("-dSAFER"),
                                  QStringLiteral("-sDEVICE=%1").arg(QLatin1String(c.gsDevice)),
                                  QStringLiteral("-r100"), QStringLiteral("-sOutputFile=") + source, ps}),
                0);
        }
        Viewed in;
        ASSERT_TRUE(ReadViewed(source, 0, in));
        ASSERT_EQ(in.width, 400);
        const uint8_t* red = in.At(200, 200);
        EXPECT_GT(red[0], 200);
        EXPECT_LT(red[1], 60);
        EXPECT_LT(red[2], 60);

        const QString pdf = Path(QStringLiteral("%1.pdf").arg(QLatin1String(c.name)));
        const QString fromPdf = Path(QStringLiteral("%1-pdf.tif").arg(QLatin1String(c.name)));
        ASSERT_EQ(Convert(1, source, pdf), 0);
        ASSERT_EQ(Convert(0, pdf, fromPdf), 0);
        const QString kvd = Path(QStringLiteral("%1.kvd").arg(QLatin1String(c.name)));
        const QString fromKvd = Path(QStringLiteral("%1-kvd.tif").arg(QLatin1String(c.name)));
        QByteArray log;
        ASSERT_EQ(Convert(2, source, kvd, &log), 0) << log.toStdString();
        ASSERT_EQ(Convert(0, kvd, fromKvd), 0);
        for (const QString& path : {fromPdf, fromKvd}) {
            SCOPED_TRACE(path.toStdString());
            Viewed out;
            ASSERT_TRUE(ReadViewed(path, 0, out));
            // Both pages are JPEG: colours within 32 levels but along the patch's edges.
            EXPECT_LE(Differences(out, in, 32), out.width * out.height * 3 / 100);
            EXPECT_TRUE(Near(out.xdpi, 100)) << out.xdpi;
        }
    }
}

// One-page files in layouts other than plain strips convert to KVD, and a 4-bit RGB page to PDF.
TEST_F(ForeignFilesTiff, OnePageLayoutsConvert) {
    const QString base = Path(QStringLiteral("base.tif"));
    Pillow(base, QStringLiteral("im = Image.new('RGB', (400, 300), (255, 255, 255))\n"
                                "ImageDraw.Draw(im).rectangle((50, 50, 250, 200), fill=(0, 0, 255))\n"
                                "im.save(out, dpi=(150, 150))"));
    const QString grey16 = Path(QStringLiteral("grey16.tif"));
    Pillow(grey16, QStringLiteral("im = Image.new('I;16', (400, 300), 65535)\n"
                                  "ImageDraw.Draw(im).rectangle((50, 50, 250, 200), fill=0)\n"
                                  "im.save(out, dpi=(150, 150))"));
    struct Case {
        const char* name;
        QStringList tiffcp; // options of tiffcp from base, or empty for the file as made
        QString file;
    };
    const std::vector<Case> cases = {
        {"tiled",
         {QStringLiteral("-t"), QStringLiteral("-w"), QStringLiteral("64"), QStringLiteral("-l"),
          QStringLiteral("64")},
         {}},
        {"planar", {QStringLiteral("-p"), QStringLiteral("separate")}, {}},
        {"tiled-jpeg", {QStringLiteral("-t"), QStringLiteral("-c"), QStringLiteral("jpeg")}, {}},
        {"grey16", {}, grey16},
        {"grey2", {}, DeepOrShallowTiff(Path(QStringLiteral("grey2.tif")), 2, 1, PHOTOMETRIC_MINISBLACK, 1)},
        {"palette4",
         {},
         DeepOrShallowTiff(Path(QStringLiteral("palette4.tif")), 4, 1, PHOTOMETRIC_PALETTE, 1)},
        {"rgb4", {}, DeepOrShallowTiff(Path(QStringLiteral("rgb4.tif")), 4, 3, PHOTOMETRIC_RGB, 15)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString source = c.file;
        if (source.isEmpty()) {
            source = Path(QStringLiteral("%1.tif").arg(QLatin1String(c.name)));
            ASSERT_EQ(testenv::RunTool(QStringLiteral("tiffcp"), c.tiffcp + QStringList{base, source}), 0);
        }
        Viewed in;
        if (!ReadViewed(source, 0, in)) {
            // libtiff's own reader takes no RGB samples of 4 bits: the page is known.
            ASSERT_EQ(QByteArray(c.name), QByteArray("rgb4"));
            in.width = 400;
            in.height = 300;
            in.rgb.assign(400 * 300 * 3, 255);
            for (int y = 50; y <= 200; ++y)
                for (int x = 50; x <= 250; ++x) {
                    uint8_t* p = &in.rgb[(size_t(y) * 400 + x) * 3];
                    p[1] = p[2] = 0;
                }
        }
        const QString kvd = Path(QStringLiteral("%1.kvd").arg(QLatin1String(c.name)));
        const QString back = Path(QStringLiteral("%1-back.tif").arg(QLatin1String(c.name)));
        QByteArray log;
        ASSERT_EQ(Convert(2, source, kvd, &log), 0) << log.toStdString();
        ASSERT_EQ(Convert(0, kvd, back), 0);
        Viewed out;
        ASSERT_TRUE(ReadViewed(back, 0, out));
        EXPECT_LE(Differences(out, in, 32), out.width * out.height * 3 / 100);
        EXPECT_TRUE(Near(out.xdpi, 150)) << out.xdpi;
    }
    // libtiff's own reader takes no RGB samples of 4 bits: the patch is known to be red.
    const QString rgb4 = Path(QStringLiteral("rgb4.tif"));
    const QString pdf = Path(QStringLiteral("rgb4.pdf"));
    const QString back = Path(QStringLiteral("rgb4-pdf.tif"));
    ASSERT_EQ(Convert(1, rgb4, pdf), 0);
    ASSERT_EQ(Convert(0, pdf, back), 0);
    Viewed out;
    ASSERT_TRUE(ReadViewed(back, 0, out));
    ASSERT_EQ(out.width, 400);
    EXPECT_GE(out.At(100, 100)[0], 240);
    EXPECT_LE(out.At(100, 100)[1], 15);
    EXPECT_GE(out.At(300, 250)[1], 240);
}

// The program's own round trips keep pixels, resolution and rotation: PDF -> TIFF -> PDF -> TIFF
// from PDFs other programs wrote, and TIFF -> KVD -> TIFF.
TEST(ForeignFilesRoundTrip, PdfTiffPdfTiffKeepsPixelsResolutionAndRotation) {
    const QString folder = testenv::NewFolder(QStringLiteral("roundtrip"));
    const QString page = folder + QStringLiteral("/page.tif");
    Pillow(page, QStringLiteral("im = Image.new('1', (600, 400), 1)\n"
                                "d = ImageDraw.Draw(im)\n"
                                "d.rectangle((20, 20, 60, 300), fill=0)\n"
                                "d.rectangle((20, 260, 200, 300), fill=0)\n"
                                "im.save(out, compression='group4', dpi=(300, 300))"));
    struct Case {
        const char* name;
        QString program;
        QStringList args; // the PDF's path follows
        int rotate;
    };
    const std::vector<Case> cases = {
        {"img2pdf-90",
         QStringLiteral("img2pdf"),
         {QStringLiteral("--rotation=90"), page, QStringLiteral("-o")},
         90},
        {"img2pdf-270",
         QStringLiteral("img2pdf"),
         {QStringLiteral("--rotation=270"), page, QStringLiteral("-o")},
         270},
        {"tiff2pdf", QStringLiteral("tiff2pdf"), {page, QStringLiteral("-o")}, 0},
    };
    Viewed original;
    ASSERT_TRUE(ReadViewed(page, 0, original));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString pdf = folder + QStringLiteral("/%1.pdf").arg(QLatin1String(c.name));
        QStringList args = c.args;
        if (c.program == QStringLiteral("tiff2pdf"))
            args = {QStringLiteral("-o"), pdf, page};
        else
            args << pdf;
        ASSERT_EQ(testenv::RunTool(c.program, args), 0);
        ASSERT_EQ(PdfPage(pdf, 1).rotate, c.rotate);
        const QString tiff1 = folder + QStringLiteral("/%1-1.tif").arg(QLatin1String(c.name));
        const QString pdf2 = folder + QStringLiteral("/%1-2.pdf").arg(QLatin1String(c.name));
        const QString tiff2 = folder + QStringLiteral("/%1-2.tif").arg(QLatin1String(c.name));
        ASSERT_EQ(Convert(0, pdf, tiff1), 0);
        ASSERT_EQ(Convert(1, tiff1, pdf2), 0);
        EXPECT_EQ(PdfPage(pdf2, 1).rotate, c.rotate);
        ASSERT_EQ(Convert(0, pdf2, tiff2), 0);
        Viewed first, second;
        ASSERT_TRUE(ReadViewed(tiff1, 0, first));
        ASSERT_TRUE(ReadViewed(tiff2, 0, second));
        EXPECT_EQ(first.orientation, second.orientation);
        EXPECT_EQ(Differences(second, first, 0), 0);
        EXPECT_TRUE(Near(second.xdpi, first.xdpi)) << second.xdpi;
        EXPECT_TRUE(Near(second.ydpi, first.ydpi)) << second.ydpi;
        // The pages are the source page turned by the PDF's rotation.
        EXPECT_EQ(first.width, c.rotate % 180 ? 400 : 600);
        EXPECT_TRUE(Near(first.xdpi, 300)) << first.xdpi;
    }
}

TEST(ForeignFilesRoundTrip, TiffKvdTiffKeepsPixelsResolutionAndRotation) {
    const QString folder = testenv::NewFolder(QStringLiteral("kvdtrip"));
    struct Case {
        const char* name;
        const char* code;
    };
    const Case cases[] = {
        {"bilevel-300", "im = Image.new('1', (1200, 1600), 1)\n"
                        "ImageDraw.Draw(im).rectangle((100, 100, 500, 900), fill=0)\n"
                        "im.save(out, compression='group4', dpi=(300, 300))"},
        {"bilevel-turned", "im = Image.new('1', (1200, 1600), 1)\n"
                           "ImageDraw.Draw(im).rectangle((100, 100, 500, 900), fill=0)\n"
                           "im.save(out, compression='group4', dpi=(300, 200), tiffinfo={274: 8})"},
        {"grey-turned", "im = Image.new('L', (600, 800), 255)\n"
                        "ImageDraw.Draw(im).rectangle((100, 100, 300, 500), fill=0)\n"
                        "im.save(out, dpi=(150, 150), tiffinfo={274: 3})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = folder + QStringLiteral("/%1.tif").arg(QLatin1String(c.name));
        Pillow(source, QLatin1String(c.code));
        const QString kvd = folder + QStringLiteral("/%1.kvd").arg(QLatin1String(c.name));
        const QString back = folder + QStringLiteral("/%1-back.tif").arg(QLatin1String(c.name));
        ASSERT_EQ(Convert(2, source, kvd), 0);
        ASSERT_EQ(Convert(0, kvd, back), 0);
        Viewed in, out;
        ASSERT_TRUE(ReadViewed(source, 0, in));
        ASSERT_TRUE(ReadViewed(back, 0, out));
        const bool bilevel = QByteArray(c.name).startsWith("bilevel");
        if (bilevel)
            EXPECT_EQ(Differences(out, in, 0), 0);
        else
            EXPECT_LE(Differences(out, in, 24), out.width * out.height / 100);
        EXPECT_TRUE(Near(out.xdpi, in.xdpi)) << out.xdpi;
        EXPECT_TRUE(Near(out.ydpi, in.ydpi)) << out.ydpi;
    }
}

// The entropy-coded data of a JPEG strip (between its scan header and its end of image).
QByteArray StripScanData(const QString& path, uint32_t strip) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return {};
    QByteArray raw(int(TIFFRawStripSize(tif, strip)), '\0');
    const tmsize_t n = TIFFReadRawStrip(tif, strip, raw.data(), raw.size());
    TIFFClose(tif);
    raw.truncate(int(std::max<tmsize_t>(n, 0)));
    const int sos = int(raw.indexOf(QByteArray("\xFF\xDA", 2)));
    const int eoi = int(raw.lastIndexOf(QByteArray("\xFF\xD9", 2)));
    if (sos < 0 || eoi < sos + 4)
        return {};
    const int start = sos + 2 + (uint8_t(raw[sos + 2]) << 8 | uint8_t(raw[sos + 3]));
    return raw.mid(start, eoi - start);
}

// A JPEG page stored in many strips goes into the PDF as the JPEG data it holds, the strips joined
// into one stream (pdfimages finds a JPEG image, not a re-encoded one), and reads back as it was.
TEST_F(ForeignFilesTiff, JpegStripsPassIntoThePdf) {
    const QString plain = Path(QStringLiteral("plain.tif"));
    Pillow(plain, QStringLiteral("im = Image.new('RGB', (1000, 700), (255, 255, 255))\n"
                                 "d = ImageDraw.Draw(im)\n"
                                 "for k in range(10):\n"
                                 "    d.rectangle((k * 90, k * 60, k * 90 + 80, k * 60 + 200), "
                                 "fill=(25 * k, 200 - 15 * k, 90))\n"
                                 "im.save(out, dpi=(200, 200))\n"
                                 "im.convert('L').save(out.replace('plain', 'grey'), dpi=(200, 200))"));
    struct Case {
        const char* name;
        QStringList tiffcp;
        const char* from;
    };
    const std::vector<Case> cases = {
        {"ycbcr-64",
         {QStringLiteral("-c"), QStringLiteral("jpeg"), QStringLiteral("-r"), QStringLiteral("64")},
         "plain"},
        {"rgb-48",
         {QStringLiteral("-c"), QStringLiteral("jpeg:r"), QStringLiteral("-r"), QStringLiteral("48")},
         "plain"},
        {"grey-40",
         {QStringLiteral("-c"), QStringLiteral("jpeg"), QStringLiteral("-r"), QStringLiteral("40")},
         "grey"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = Path(QStringLiteral("%1.tif").arg(QLatin1String(c.name)));
        ASSERT_EQ(
            testenv::RunTool(
                QStringLiteral("tiffcp"),
                c.tiffcp + QStringList{Path(QStringLiteral("%1.tif").arg(QLatin1String(c.from))), source}),
            0);
        const QString pdf = Path(QStringLiteral("%1.pdf").arg(QLatin1String(c.name)));
        ASSERT_EQ(Convert(1, source, pdf), 0);
        QByteArray list;
        ASSERT_EQ(testenv::RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}, &list), 0);
        EXPECT_TRUE(list.contains(" jpeg ")) << list.toStdString();
        // The strips' own data is in the PDF: the page was not decoded and encoded again.
        QFile written(pdf);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const QByteArray bytes = written.readAll();
        for (uint32_t strip : {1u, 5u}) {
            const QByteArray data = StripScanData(source, strip);
            ASSERT_GT(data.size(), 100);
            EXPECT_TRUE(bytes.contains(data)) << "strip " << strip;
        }
        EXPECT_EQ(testenv::RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}), 0);
        const QString back = Path(QStringLiteral("%1-back.tif").arg(QLatin1String(c.name)));
        ASSERT_EQ(Convert(0, pdf, back), 0);
        Viewed in, out;
        ASSERT_TRUE(ReadViewed(source, 0, in));
        ASSERT_TRUE(ReadViewed(back, 0, out));
        // The same JPEG data: only the decoders' colour upsampling differs.
        EXPECT_EQ(Differences(out, in, 20), 0);
    }
}

// How each strip of a hand-made JPEG page is coded.
struct StripCoding {
    int quality = 80;
    bool optimise = false; // Huffman tables of the strip's own
};

// A 480 x 300 colour page at 150 dpi in 64-row JPEG strips (the last one shorter), each strip a
// whole JPEG stream with its tables in it, YCbCr sampled 2 x 2, as scanners and older writers
// store them; strip k is coded as coding(k) says. Rows mix flat areas, edges and noise so that
// strips optimised for themselves get Huffman tables unlike each other's.
QString JpegStripsTiff(const QString& path, const std::function<StripCoding(int)>& coding) {
    const int w = 480, h = 300, rows = 64;
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, uint16_t(2), uint16_t(2));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(rows));
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 150.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 150.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<uint8_t> rgb(size_t(w) * 3);
    for (int k = 0; k * rows < h; ++k) {
        const int stripRows = std::min(rows, h - k * rows);
        const StripCoding c = coding(k);
        jpeg_compress_struct e;
        jpeg_error_mgr err;
        e.err = jpeg_std_error(&err);
        jpeg_create_compress(&e);
        unsigned char* data = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&e, &data, &size);
        e.image_width = JDIMENSION(w);
        e.image_height = JDIMENSION(stripRows);
        e.input_components = 3;
        e.in_color_space = JCS_RGB;
        jpeg_set_defaults(&e);
        jpeg_set_quality(&e, c.quality, TRUE);
        e.optimize_coding = c.optimise ? TRUE : FALSE;
        e.write_JFIF_header = FALSE;
        jpeg_start_compress(&e, TRUE);
        for (int r = 0; r < stripRows; ++r) {
            const int y = k * rows + r;
            for (int x = 0; x < w; ++x) {
                const uint32_t n = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
                const bool box = (x / 60 + y / 50) % 3 == 0;
                rgb[size_t(x) * 3] = uint8_t(box ? 200 : x / 2);
                rgb[size_t(x) * 3 + 1] = uint8_t(box ? 30 : (y + x / 3) & 0xFF);
                rgb[size_t(x) * 3 + 2] = uint8_t(((x + y) / 4 + (y > 150 ? n >> 26 : 0)) & 0xFF);
            }
            JSAMPROW row = rgb.data();
            jpeg_write_scanlines(&e, &row, 1);
        }
        jpeg_finish_compress(&e);
        TIFFWriteRawStrip(tif, uint32_t(k), data, tmsize_t(size));
        jpeg_destroy_compress(&e);
        std::free(data);
    }
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return path;
}

// The quantised coefficients of a JPEG image times their quantisation steps, component by
// component, block rows top to bottom (only the blocks inside the image).
struct Coefficients {
    std::vector<std::vector<int>> components;
    // False when libjpeg cannot read the stream (its warnings are let through, as a viewer does).
    bool Append(const uint8_t* tables, size_t tablesSize, const uint8_t* data, size_t size) {
        jpeg_decompress_struct d;
        JpegErrorManager err;
        d.err = InstallJpegErrorManager(err);
        if (setjmp(err.recover)) {
            jpeg_destroy_decompress(&d);
            return false;
        }
        jpeg_create_decompress(&d);
        if (tables && tablesSize) {
            jpeg_mem_src(&d, tables, static_cast<unsigned long>(tablesSize));
            jpeg_read_header(&d, FALSE);
        }
        jpeg_mem_src(&d, data, static_cast<unsigned long>(size));
        bool ok = jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK;
        jvirt_barray_ptr* arrays = ok ? jpeg_read_coefficients(&d) : nullptr;
        ok = arrays != nullptr;
        if (ok) {
            components.resize(size_t(d.num_components));
            for (int c = 0; c < d.num_components; ++c) {
                const jpeg_component_info& info = d.comp_info[c];
                for (JDIMENSION row = 0; row < info.height_in_blocks; ++row) {
                    JBLOCKARRAY line = (*d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d),
                                                                    arrays[c], row, 1, FALSE);
                    for (JDIMENSION b = 0; b < info.width_in_blocks; ++b)
                        for (int i = 0; i < DCTSIZE2; ++i)
                            components[size_t(c)].push_back(line[0][b][i] * info.quant_table->quantval[i]);
                }
            }
            jpeg_finish_decompress(&d);
        }
        jpeg_destroy_decompress(&d);
        return ok;
    }
};

// The coefficients of a JPEG TIFF page, strip after strip (each strip decoded on its own).
bool TiffPageCoefficients(const QString& path, Coefficients& out) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return false;
    uint32_t count = 0;
    void* tables = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_JPEGTABLES, &count, &tables))
        count = 0;
    const std::vector<uint8_t> shared(static_cast<uint8_t*>(tables), static_cast<uint8_t*>(tables) + count);
    bool ok = true;
    for (uint32_t k = 0; k < TIFFNumberOfStrips(tif) && ok; ++k) {
        std::vector<uint8_t> raw(size_t(TIFFRawStripSize(tif, k)));
        const tmsize_t n = TIFFReadRawStrip(tif, k, raw.data(), tmsize_t(raw.size()));
        ok = n > 0 && out.Append(shared.data(), shared.size(), raw.data(), size_t(n));
    }
    TIFFClose(tif);
    return ok;
}

// The coefficients of the one JPEG image of a PDF, as pdfimages -j takes it out.
bool PdfImageCoefficients(const QString& pdf, const QString& root, Coefficients& out) {
    if (testenv::RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-j"), pdf, root}) != 0)
        return false;
    QFile f(root + QStringLiteral("-000.jpg"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = f.readAll();
    return out.Append(nullptr, 0, reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()));
}

// Strips that carry their own tables go into the PDF as one JPEG image whatever the tables: the
// same tables in every strip are given once and the strips' data copied; Huffman tables of each
// strip's own are replaced by one set, the coefficients kept to the last bit (the image is not
// decoded and quantised again); strips quantised differently are decoded and encoded again,
// close to the page. libtiff's own writer optimises every strip's Huffman tables when they are
// not in JPEGTables: with JPEGTABLESMODE 0 (the large-page benchmark's file) and with the
// quantisation tables alone shared.
TEST_F(ForeignFilesTiff, JpegStripsWithTablesOfTheirOwnPassIntoThePdf) {
    enum Kind { SameTables, OwnHuffman, OwnQuantisation };
    struct Case {
        const char* name;
        Kind kind;
        std::function<StripCoding(int)> coding; // empty: libtiff's writer with this tables mode
        int tablesMode = 0;
        uint16_t photometric = PHOTOMETRIC_YCBCR; // of libtiff's page
    };
    const std::vector<Case> cases = {
        {"same-tables", SameTables,
         [](int) {
             return StripCoding{80, false};
         }},
        {"optimised-strips", OwnHuffman,
         [](int) {
             return StripCoding{80, true};
         }},
        {"libtiff-tables-mode-0", OwnHuffman, {}, 0},
        {"libtiff-quantisation-shared", OwnHuffman, {}, JPEGTABLESMODE_QUANT},
        {"libtiff-rgb", OwnHuffman, {}, 0, PHOTOMETRIC_RGB},
        {"libtiff-grey", OwnHuffman, {}, 0, PHOTOMETRIC_MINISBLACK},
        {"quality-per-strip", OwnQuantisation,
         [](int k) {
             return StripCoding{k % 2 ? 60 : 92, false};
         }},
    };
    const QString plain = Path(QStringLiteral("plain.tif"));
    ASSERT_FALSE(JpegStripsTiff(plain, [](int) { return StripCoding{95, false}; }).isEmpty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = Path(QStringLiteral("%1.tif").arg(QLatin1String(c.name)));
        if (c.coding) {
            ASSERT_FALSE(JpegStripsTiff(source, c.coding).isEmpty());
        } else {
            // The page decoded and written again by libtiff with every strip's tables in it.
            TIFF* in = TIFFOpen(QFile::encodeName(plain).constData(), "r");
            TIFF* out = TIFFOpen(QFile::encodeName(source).constData(), "w");
            ASSERT_TRUE(in && out);
            TIFFSetField(in, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            for (ttag_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP})
                if (uint32_t v = 0; TIFFGetField(in, tag, &v))
                    TIFFSetField(out, tag, v);
            TIFFSetField(out, TIFFTAG_XRESOLUTION, 150.0f);
            TIFFSetField(out, TIFFTAG_YRESOLUTION, 150.0f);
            TIFFSetField(out, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
            const bool grey = c.photometric == PHOTOMETRIC_MINISBLACK;
            TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
            TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, uint16_t(grey ? 1 : 3));
            TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
            TIFFSetField(out, TIFFTAG_PHOTOMETRIC, c.photometric);
            TIFFSetField(out, TIFFTAG_JPEGQUALITY, 80);
            TIFFSetField(out, TIFFTAG_JPEGTABLESMODE, c.tablesMode);
            if (c.photometric == PHOTOMETRIC_YCBCR)
                TIFFSetField(out, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            std::vector<uint8_t> row(size_t(TIFFScanlineSize(in)));
            uint32_t h = 0;
            TIFFGetField(in, TIFFTAG_IMAGELENGTH, &h);
            for (uint32_t y = 0; y < h; ++y) {
                ASSERT_EQ(TIFFReadScanline(in, row.data(), y, 0), 1);
                if (grey) // the green samples
                    for (size_t x = 0; x < row.size() / 3; ++x)
                        row[x] = row[x * 3 + 1];
                ASSERT_EQ(TIFFWriteScanline(out, row.data(), y, 0), 1);
            }
            TIFFClose(in);
            TIFFClose(out);
        }
        const QString pdf = Path(QStringLiteral("%1.pdf").arg(QLatin1String(c.name)));
        ASSERT_EQ(Convert(1, source, pdf), 0);
        EXPECT_EQ(testenv::RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}), 0);
        QByteArray list;
        ASSERT_EQ(testenv::RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}, &list), 0);
        EXPECT_EQ(list.count('\n'), 3) << list.toStdString(); // two heading lines and one image
        if (c.kind != OwnQuantisation) {
            EXPECT_TRUE(list.contains(" jpeg ")) << list.toStdString();
            Coefficients page, image;
            ASSERT_TRUE(TiffPageCoefficients(source, page));
            ASSERT_TRUE(PdfImageCoefficients(pdf, Path(QLatin1String(c.name)), image));
            ASSERT_EQ(image.components.size(), page.components.size());
            for (size_t k = 0; k < page.components.size(); ++k)
                EXPECT_TRUE(image.components[k] == page.components[k]) << "component " << k;
        }
        if (c.kind == SameTables) {
            // The strips' own data is in the PDF as it stands.
            QFile written(pdf);
            ASSERT_TRUE(written.open(QIODevice::ReadOnly));
            const QByteArray bytes = written.readAll();
            for (uint32_t strip : {1u, 3u})
                EXPECT_TRUE(bytes.contains(StripScanData(source, strip))) << "strip " << strip;
        }
        // Read back, the page is the TIFF's. With the same coefficients only the rows beside a
        // strip's edge may differ: decoded as one image, their colour is upsampled from both
        // strips' rows. A page encoded again differs by its new quantisation.
        const QString back = Path(QStringLiteral("%1-back.tif").arg(QLatin1String(c.name)));
        ASSERT_EQ(Convert(0, pdf, back), 0);
        Viewed in, out;
        ASSERT_TRUE(ReadViewed(source, 0, in));
        ASSERT_TRUE(ReadViewed(back, 0, out));
        ASSERT_EQ(out.width, in.width);
        ASSERT_EQ(out.height, in.height);
        // Largest difference away from the strips' edges; mean difference over the page.
        int inside = 0;
        double sum = 0;
        for (int y = 0; y < in.height; ++y)
            for (int x = 0; x < in.width; ++x)
                for (int k = 0; k < 3; ++k) {
                    const int d = std::abs(int(out.At(x, y)[k]) - int(in.At(x, y)[k]));
                    sum += d;
                    if (y % 64 != 0 && y % 64 != 63)
                        inside = std::max(inside, d);
                }
        if (c.kind == OwnQuantisation)
            EXPECT_LE(sum / double(in.rgb.size()), 6.0); // quantised again: 3.9 levels measured
        else
            EXPECT_EQ(inside, 0);
    }
}

// Pages libtiff writes with every strip's own tables (JPEGTABLESMODE 0), which the program joins
// by coding every strip's Huffman symbols again with one set of tables.
class ForeignFilesJpegStripRecode : public ForeignFilesTiff {};

// A w x h page written by libtiff in JPEG strips of `rows` rows, each with its own quantisation and
// optimised Huffman tables: grey, or YCbCr sampled hs x vs. Rows mix ramps, noise (coded data
// full of 0xFF bytes) and a one-pixel checkerboard (blocks whose few coefficients stand far apart
// in the zigzag: runs of 16 zeros and more).
bool LibtiffOwnTablesPage(const QString& path, uint32_t w, uint32_t h, bool grey, uint16_t hs, uint16_t vs,
                          uint32_t rows, int tablesMode = 0) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    const uint16_t samples = grey ? 1 : 3;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_YCBCR);
    if (!grey) {
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, hs, vs);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 150.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 150.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 85);
    TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, tablesMode);
    std::vector<uint8_t> row(size_t(w) * samples);
    bool ok = true;
    for (uint32_t y = 0; y < h && ok; ++y) {
        for (uint32_t x = 0; x < w; ++x)
            for (uint16_t c = 0; c < samples; ++c) {
                const uint32_t n = (x * 2654435761u) ^ (y * 40503u + c * 977u);
                int v = int((x * (c + 1u) / 2 + y) & 0xFF);
                if (x >= w / 2 && (y / 32) % 2 == 0)
                    v = (x + y) % 2 ? 230 : 20;
                else if (x < w / 3)
                    v = (v + int(n >> 26)) & 0xFF;
                row[size_t(x) * samples + c] = uint8_t(v);
            }
        ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
    }
    ok = ok && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return ok;
}

// The sampling factors (h << 4 | v) of the first component in the frame of a JPEG page's first
// strip; -1 when there is none.
int FirstStripSampling(const QString& path) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return -1;
    QByteArray raw(int(TIFFRawStripSize(tif, 0)), '\0');
    const tmsize_t n = TIFFReadRawStrip(tif, 0, raw.data(), raw.size());
    TIFFClose(tif);
    raw.truncate(int(std::max<tmsize_t>(n, 0)));
    const int sof = int(raw.indexOf(QByteArray("\xFF\xC0", 2)));
    return sof < 0 || sof + 12 > raw.size() ? -1 : uint8_t(raw[sof + 11]);
}

// Changes the stored bytes of one strip in place (its length stays).
bool PatchStrip(const QString& path, uint32_t strip, const std::function<void(QByteArray&)>& change) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return false;
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    const bool found = TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) &&
                       TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) && strip < TIFFNumberOfStrips(tif);
    const qint64 at = found ? qint64(offsets[strip]) : 0, size = found ? qint64(counts[strip]) : 0;
    TIFFClose(tif);
    QFile f(path);
    if (!found || !f.open(QIODevice::ReadWrite) || !f.seek(at))
        return false;
    QByteArray data = f.read(size);
    const qsizetype length = data.size();
    change(data);
    return data.size() == length && f.seek(at) && f.write(data) == length;
}

// Halves the count of a tag of the first directory of a little-endian TIFF in place (its value
// stays where it is): the file says the value is half as long as it is.
bool HalveTagCount(const QString& path, uint16_t tag) {
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    const QByteArray all = f.readAll();
    auto u16 = [&](qsizetype at) { return uint16_t(uint8_t(all[at]) | uint8_t(all[at + 1]) << 8); };
    auto u32 = [&](qsizetype at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    if (!all.startsWith(QByteArray("II*\0", 4)))
        return false;
    const qsizetype ifd = qsizetype(u32(4));
    for (int e = 0; ifd + 2 + 12 * (e + 1) <= all.size() && e < u16(ifd); ++e) {
        const qsizetype at = ifd + 2 + 12 * e;
        if (u16(at) != tag)
            continue;
        const uint32_t half = u32(at + 4) / 2;
        const char bytes[4] = {char(half), char(half >> 8), char(half >> 16), char(half >> 24)};
        return f.seek(at + 4) && f.write(bytes, 4) == 4;
    }
    return false;
}

// The PDF holds one JPEG image (pdfimages finds it as such) whose coefficients are `expected`.
void ExpectOneJpegImage(const QString& pdf, const QString& root, const Coefficients& expected) {
    EXPECT_EQ(testenv::RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}), 0);
    QByteArray list;
    ASSERT_EQ(testenv::RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}, &list), 0);
    EXPECT_EQ(list.count('\n'), 3) << list.toStdString(); // two heading lines and one image
    EXPECT_TRUE(list.contains(" jpeg ")) << list.toStdString();
    Coefficients image;
    ASSERT_TRUE(PdfImageCoefficients(pdf, root, image));
    ASSERT_EQ(image.components.size(), expected.components.size());
    for (size_t k = 0; k < expected.components.size(); ++k)
        EXPECT_TRUE(image.components[k] == expected.components[k]) << "component " << k;
}

// A failed conversion left the old target as it was and no file beside it.
void ExpectOldTargetKept(const QString& target, const QString& folder, const QStringList& filesBefore) {
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("old target"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), filesBefore);
}

// Every such page goes into the PDF as one JPEG image holding the page's coefficients, each one
// as the strips hold it. A strip whose coded data is damaged or cut off comes out as libjpeg
// reads it (the other strips as they are); one whose Huffman table cannot be read fails the
// conversion and leaves the old target as it was.
TEST_F(ForeignFilesJpegStripRecode, ThePdfHoldsTheCoefficientsOfTheStrips) {
    enum Damage { None, BadCode, CutOff, BadTable };
    struct Case {
        const char* name;
        uint32_t width, height;
        bool grey;
        uint16_t hs, vs;
        uint32_t rows = 64; // per strip
        Damage damage = None;
    };
    const std::vector<Case> cases = {
        {"grey-odd", 301, 203, true, 1, 1},
        {"ycbcr-2x2-odd", 301, 203, false, 2, 2},
        {"ycbcr-1x1-odd", 205, 150, false, 1, 1},
        {"ycbcr-2x1", 256, 130, false, 2, 1},
        // More strips than are coded at once: they still come out in their order.
        {"grey-8-row-strips", 99, 403, true, 1, 1, 8},
        {"ycbcr-16-row-strips", 150, 603, false, 2, 2, 16},
        // Damaged strips.
        {"bad-code", 301, 203, false, 2, 2, 64, BadCode},
        {"cut-off", 301, 203, false, 2, 2, 64, CutOff},
        {"bad-table", 301, 203, false, 2, 2, 64, BadTable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = Path(QStringLiteral("%1.tif").arg(QLatin1String(c.name)));
        ASSERT_TRUE(LibtiffOwnTablesPage(source, c.width, c.height, c.grey, c.hs, c.vs, c.rows));
        // The fixture: the sampling asked for, coded data with stuffed 0xFF bytes.
        EXPECT_EQ(FirstStripSampling(source), c.grey ? 0x11 : c.hs << 4 | c.vs);
        bool stuffed = false;
        for (uint32_t k = 0; k * c.rows < c.height && !stuffed; ++k)
            stuffed = StripScanData(source, k).contains(QByteArray("\xFF\x00", 2));
        EXPECT_TRUE(stuffed);
        if (c.damage == BadCode) {
            // 64 one bits in the middle of a strip's data: no Huffman code is all ones.
            ASSERT_TRUE(PatchStrip(source, 1, [](QByteArray& d) {
                d.replace(d.size() / 2, 16, QByteArray("\xFF\x00", 2).repeated(8));
            }));
        } else if (c.damage == CutOff) {
            // The strip's data ends halfway: an end-of-image marker there.
            ASSERT_TRUE(PatchStrip(source, 1, [](QByteArray& d) { d.replace(d.size() / 2, 2, "\xFF\xD9"); }));
        } else if (c.damage == BadTable) {
            // Three codes of one bit in the strip's first Huffman table.
            ASSERT_TRUE(PatchStrip(source, 1, [](QByteArray& d) {
                const qsizetype dht = d.indexOf(QByteArray("\xFF\xC4", 2));
                if (dht > 0)
                    d[dht + 5] = 3;
            }));
        }
        const QString pdf = Path(QStringLiteral("%1.pdf").arg(QLatin1String(c.name)));
        {
            QFile old(pdf);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("old target");
        }
        const QStringList filesBefore = QDir(m_folder).entryList(QDir::Files);
        QByteArray log;
        const int exitCode = Convert(1, source, pdf, &log);
        if (c.damage == BadTable) {
            EXPECT_NE(exitCode, 0);
            EXPECT_TRUE(log.contains(QFileInfo(source).fileName().toUtf8())) << log.toStdString();
            ExpectOldTargetKept(pdf, m_folder, filesBefore);
            continue;
        }
        ASSERT_EQ(exitCode, 0) << log.toStdString();
        Coefficients page;
        ASSERT_TRUE(TiffPageCoefficients(source, page));
        ASSERT_EQ(page.components.size(), c.grey ? 1u : 3u);
        ExpectOneJpegImage(pdf, Path(QLatin1String(c.name)), page);
    }
}

// Where the page's JPEGTables tag is in the file: the bytes of its value.
qint64 JpegTablesOffset(const QString& path) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return -1;
    uint32_t count = 0;
    void* tables = nullptr;
    QByteArray value;
    if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &count, &tables))
        value = QByteArray(static_cast<const char*>(tables), int(count));
    TIFFClose(tif);
    QFile f(path);
    if (value.size() < 8 || !f.open(QIODevice::ReadOnly))
        return -1;
    return f.readAll().indexOf(value);
}

// Strips that share the page's tables (libtiff's default: JPEGTables) are joined as they stand
// only when their data is what the joined stream needs. Damaged ones are read by libjpeg and coded
// again: the PDF holds the coefficients libjpeg reads from each strip. Where libjpeg cannot read a
// strip, the conversion fails, names the page and the strip, and leaves the old target as it was.
// A page of one strip (garbage JPEG data) is checked the same way.
TEST_F(ForeignFilesJpegStripRecode, DamagedStripsWithSharedTables) {
    enum Damage {
        None,
        StrayEoi,
        RestartInData,
        FfRun,
        SosInData,
        BadSharedTable,
        TwelveBit,
        Garbage,
        GarbageHead,
        CutTables
    };
    struct Case {
        const char* name;
        Damage damage;
        uint32_t rows = 16; // per strip of a 301 x 203 page
        bool grey = false;
    };
    const std::vector<Case> cases = {
        {"sound", None},
        {"sound-grey", None, 16, true},
        {"stray-eoi", StrayEoi},
        {"restart-marker-in-data", RestartInData},
        {"ff-run", FfRun},
        {"sos-in-data", SosInData},
        {"bad-huffman-table-in-jpegtables", BadSharedTable},
        {"12-bit-frame-in-8-bit-page", TwelveBit},
        {"one-strip-garbage-data", Garbage, 203},
        {"one-strip-garbage", GarbageHead, 203},
        {"one-strip-stray-eoi", StrayEoi, 203, true},
        // JPEGTables (tag 347) with half its count: the tables end inside a segment.
        {"shared-tables-cut-to-half", CutTables},
        {"one-strip-shared-tables-cut-to-half", CutTables, 203, true},
    };
    const uint32_t damaged = 5; // the strip changed (of 13)
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = Path(QStringLiteral("%1.tif").arg(QLatin1String(c.name)));
        ASSERT_TRUE(LibtiffOwnTablesPage(source, 301, 203, c.grey, 2, 2, c.rows,
                                         JPEGTABLESMODE_QUANT | JPEGTABLESMODE_HUFF));
        const uint32_t strip = c.rows < 203 ? damaged : 0;
        // The fixture: tables shared in JPEGTables, strips without Huffman tables of their own.
        ASSERT_GT(JpegTablesOffset(source), 0);
        const QByteArray before = StripScanData(source, strip);
        ASSERT_GT(before.size(), 64);
        auto middle = [](QByteArray& d, const QByteArray& bytes) {
            const qsizetype sos = d.indexOf(QByteArray("\xFF\xDA", 2));
            const qsizetype at = sos + (d.size() - sos) / 2;
            d.replace(at, bytes.size(), bytes);
        };
        switch (c.damage) {
        case None:
            break;
        case StrayEoi:
            ASSERT_TRUE(
                PatchStrip(source, strip, [&](QByteArray& d) { middle(d, QByteArray("\xFF\xD9", 2)); }));
            break;
        case RestartInData:
            ASSERT_TRUE(
                PatchStrip(source, strip, [&](QByteArray& d) { middle(d, QByteArray("\xFF\xD3", 2)); }));
            break;
        case FfRun:
            ASSERT_TRUE(PatchStrip(source, strip, [&](QByteArray& d) { middle(d, QByteArray(24, '\xFF')); }));
            break;
        case SosInData:
            ASSERT_TRUE(PatchStrip(source, strip, [&](QByteArray& d) {
                middle(d, QByteArray("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 14));
            }));
            break;
        case BadSharedTable: {
            // Three codes of one bit in the first Huffman table of JPEGTables.
            const qint64 at = JpegTablesOffset(source);
            QFile f(source);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            QByteArray all = f.readAll();
            const qsizetype dht = all.indexOf(QByteArray("\xFF\xC4", 2), at);
            ASSERT_GT(dht, at);
            ASSERT_TRUE(f.seek(dht + 5));
            ASSERT_EQ(f.write("\x03", 1), 1);
            break;
        }
        case TwelveBit:
            // Every strip's frame says 12 bits a sample; the page says 8.
            for (uint32_t k = 0; k * c.rows < 203; ++k)
                ASSERT_TRUE(PatchStrip(source, k, [](QByteArray& d) {
                    const qsizetype sof = d.indexOf(QByteArray("\xFF\xC0", 2));
                    if (sof > 0)
                        d[sof + 4] = 12;
                }));
            break;
        case Garbage:
            // Everything after the scan header replaced by bytes that are no JPEG data.
            ASSERT_TRUE(PatchStrip(source, strip, [](QByteArray& d) {
                const qsizetype sos = d.indexOf(QByteArray("\xFF\xDA", 2));
                uint32_t n = 7;
                for (qsizetype i = sos + 20; i < d.size(); ++i, n = n * 1103515245u + 12345u)
                    d[i] = char((n >> 16) & 0x7F);
            }));
            break;
        case GarbageHead:
            ASSERT_TRUE(PatchStrip(source, strip, [](QByteArray& d) {
                uint32_t n = 11;
                for (qsizetype i = 0; i < d.size(); ++i, n = n * 1103515245u + 12345u)
                    d[i] = char((n >> 16) & 0x7F);
            }));
            break;
        case CutTables:
            ASSERT_TRUE(HalveTagCount(source, TIFFTAG_JPEGTABLES));
            break;
        }
        // What libjpeg reads from each strip, given the shared tables: the page's coefficients,
        // or nothing when it cannot read one of them.
        Coefficients expected;
        const bool readable = TiffPageCoefficients(source, expected);
        // The fixture: libjpeg refuses these (a run of 0xFF bytes depends on what follows it).
        if (c.damage != FfRun && c.damage != CutTables) {
            EXPECT_EQ(readable, c.damage != SosInData && c.damage != BadSharedTable &&
                                    c.damage != TwelveBit && c.damage != GarbageHead);
        }

        const QString pdf = Path(QStringLiteral("%1.pdf").arg(QLatin1String(c.name)));
        {
            QFile old(pdf);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("old target");
        }
        const QStringList filesBefore = QDir(m_folder).entryList(QDir::Files);
        QByteArray log;
        const int exitCode = Convert(1, source, pdf, &log);
        // Tables cut short are refused whatever libjpeg makes of them: the stream they would
        // begin ends inside a segment.
        if (!readable || c.damage == CutTables) {
            EXPECT_NE(exitCode, 0);
            // The reason: which page, which strip, and what is wrong with it.
            EXPECT_TRUE(log.contains(QFileInfo(source).fileName().toUtf8())) << log.toStdString();
            EXPECT_TRUE(log.contains(QStringLiteral("1 ページ目").toUtf8())) << log.toStdString();
            if (c.damage == CutTables) {
                EXPECT_TRUE(log.contains("347")) << log.toStdString();
            }
            if (c.damage != BadSharedTable && c.damage != TwelveBit && c.damage != CutTables) {
                EXPECT_TRUE(log.contains(QStringLiteral("ストリップ %1 ").arg(strip + 1).toUtf8()))
                    << log.toStdString();
            }
            ExpectOldTargetKept(pdf, m_folder, filesBefore);
            continue;
        }
        ASSERT_EQ(exitCode, 0) << log.toStdString();
        ExpectOneJpegImage(pdf, Path(QLatin1String(c.name)), expected);
        // Sound strips are copied as they stand.
        if (c.damage == None) {
            QFile written(pdf);
            ASSERT_TRUE(written.open(QIODevice::ReadOnly));
            EXPECT_TRUE(written.readAll().contains(before));
        }
    }
}

// Strips that share their tables are checked as they are copied into the PDF. A damaged strip
// found at the end of a page, after megabytes of the page went into the file, takes back what was
// copied: the page is coded again from its first strip, and the PDF holds it once, whole.
TEST_F(ForeignFilesJpegStripRecode, ADamagedLastStripTakesBackWhatWasCopied) {
    const QString source = Path(QStringLiteral("late.tif"));
    const uint32_t width = 3200, height = 2800, rows = 16;
    ASSERT_TRUE(LibtiffOwnTablesPage(source, width, height, false, 2, 2, rows,
                                     JPEGTABLESMODE_QUANT | JPEGTABLESMODE_HUFF));
    // More than the writer's buffer (1 MiB) is copied before the last strip.
    ASSERT_GT(QFileInfo(source).size(), qint64(2) << 20);
    const uint32_t last = (height + rows - 1) / rows - 1;
    ASSERT_TRUE(PatchStrip(source, last, [](QByteArray& d) {
        const qsizetype sos = d.indexOf(QByteArray("\xFF\xDA", 2));
        d.replace(sos + (d.size() - sos) / 2, 2, QByteArray("\xFF\xD9", 2)); // an EOI inside the data
    }));
    Coefficients expected;
    ASSERT_TRUE(TiffPageCoefficients(source, expected));
    const QString pdf = Path(QStringLiteral("late.pdf"));
    QByteArray log;
    ASSERT_EQ(Convert(1, source, pdf, &log), 0) << log.toStdString();
    ExpectOneJpegImage(pdf, Path(QStringLiteral("late")), expected);
}

// A page longer than 14,400 points is written in a larger unit that keeps its size, and read back
// (/C0, the page description) at its own size and resolution along each axis.
TEST_F(ForeignFilesTiff, VeryLongPagesGetAUserUnit) {
    struct Case {
        int width, height; // pixels
        int xdpi, ydpi;
        int orientation;
    };
    const std::vector<Case> cases = {
        {200, 43000, 72, 72, 1},   // 200 x 43000 points
        {300, 22000, 200, 100, 1}, // 108 x 15840 points: a fax-like page, X and Y apart
        {300, 22000, 200, 100, 6}, // the same page turned: landscape, /Rotate 90
    };
    for (const Case& c : cases) {
        const QString name = QStringLiteral("long%1x%2o%3").arg(c.xdpi).arg(c.ydpi).arg(c.orientation);
        SCOPED_TRACE(name.toStdString());
        const QString source = Path(name + QStringLiteral(".tif"));
        Pillow(source, QStringLiteral("im = Image.new('1', (%1, %2), 1)\n"
                                      "ImageDraw.Draw(im).rectangle((10, 10, %3, %4), fill=0)\n"
                                      "im.save(out, compression='group4', dpi=(%5, %6), tiffinfo={274: %7})")
                           .arg(c.width)
                           .arg(c.height)
                           .arg(c.width / 2)
                           .arg(c.height - 1000)
                           .arg(c.xdpi)
                           .arg(c.ydpi)
                           .arg(c.orientation));
        const QString pdf = Path(name + QStringLiteral(".pdf"));
        ASSERT_EQ(Convert(1, source, pdf), 0);
        EXPECT_EQ(testenv::RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}), 0);
        QFile f(pdf);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromLatin1(f.readAll());
        const auto box = QRegularExpression(
                             QStringLiteral("/MediaBox \\[0 0 ([0-9.]+) ([0-9.]+)\\]\\s*/UserUnit ([0-9.]+)"))
                             .match(text);
        ASSERT_TRUE(box.hasMatch());
        const double unit = box.captured(3).toDouble();
        EXPECT_GT(unit, 1);
        EXPECT_LE(box.captured(2).toDouble(), 14400);
        EXPECT_TRUE(Near(box.captured(1).toDouble() * unit, c.width * 72.0 / c.xdpi))
            << box.captured(1).toStdString();
        EXPECT_TRUE(Near(box.captured(2).toDouble() * unit, c.height * 72.0 / c.ydpi))
            << box.captured(2).toStdString();

        // The page description of the PDF: stored size, resolution and turn as the TIFF's.
        CImageFileInfo info;
        ASSERT_EQ(ReadImageFileInfo(pdf, 1, false, info), ImgOk);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_TRUE(Near(info.xResolution, c.xdpi)) << info.xResolution;
        EXPECT_TRUE(Near(info.yResolution, c.ydpi)) << info.yResolution;
        EXPECT_EQ(info.viewPerspective, c.orientation);

        // Back to TIFF: the same page, pixel for pixel, at its resolution.
        const QString back = Path(name + QStringLiteral("-back.tif"));
        ASSERT_EQ(Convert(0, pdf, back), 0);
        Viewed in, out;
        ASSERT_TRUE(ReadViewed(source, 0, in));
        ASSERT_TRUE(ReadViewed(back, 0, out));
        EXPECT_EQ(out.orientation, c.orientation);
        EXPECT_EQ(Differences(out, in, 0), 0);
        EXPECT_TRUE(Near(out.xdpi, in.xdpi)) << out.xdpi << " for " << in.xdpi;
        EXPECT_TRUE(Near(out.ydpi, in.ydpi)) << out.ydpi << " for " << in.ydpi;
    }
}

// A camera's JPEG is viewed as its Exif block says: the page reader and the JPEG-to-TIFF
// conversion carry the orientation; a JPEG cut off halfway reads as damaged, not as grey rows.
TEST_F(ForeignFilesTiff, JpegExifOrientationAndDamage) {
    const QString jpeg = Path(QStringLiteral("exif.jpg"));
    Pillow(jpeg, QStringLiteral("im = Image.new('RGB', (300, 200), (255, 255, 255))\n"
                                "ImageDraw.Draw(im).rectangle((10, 10, 60, 180), fill=(0, 0, 0))\n"
                                "exif = Image.Exif()\n"
                                "exif[274] = 6\n"
                                "im.save(out, exif=exif, quality=95, dpi=(100, 100))"));
    CImageFileInfo info;
    ASSERT_EQ(ReadImageFileInfo(jpeg, 1, false, info), ImgOk);
    EXPECT_EQ(info.viewPerspective, 6);
    CPageBitmap page;
    ASSERT_EQ(CImageCodec::LoadPage(jpeg, 1, 0, LoadNormal, page), ImgOk);
    EXPECT_EQ(page.ViewPerspective(), 6);

    const QString tiff = Path(QStringLiteral("exif.tif"));
    CJTConv conv;
    ASSERT_EQ(conv.JpegToTIFF(nullptr, jpeg, tiff, 1, nullptr), 0);
    Viewed viewed;
    ASSERT_TRUE(ReadViewed(tiff, 0, viewed));
    EXPECT_EQ(viewed.orientation, 6);
    EXPECT_EQ(viewed.width, 200);
    // The black bar on the stored left runs along the top of the page turned a quarter right.
    EXPECT_LT(viewed.At(100, 30)[0], 60);
    EXPECT_GT(viewed.At(100, 250)[0], 200);

    QFile f(jpeg);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(f.size() / 2));
    f.close();
    int r = ImgOk;
    auto normal = CPageRowReader::Open(jpeg, 1, 0, LoadNormal, &r);
    ASSERT_TRUE(normal);
    CPageBitmap cut;
    EXPECT_EQ(normal->ReadAll(cut), ImgErrCorrupt);
    auto tolerant = CPageRowReader::Open(jpeg, 1, 0, LoadTolerantA, &r);
    ASSERT_TRUE(tolerant);
    ASSERT_EQ(tolerant->ReadAll(cut), ImgOk);
    EXPECT_GT(tolerant->DamagedRows(), 0);
    EXPECT_EQ(cut.PixelColour(150, 199).red, 255); // the lost rows are white, not made-up grey
}

// A one-page 1-bit page stored in tiles goes into a KVD document like one stored in strips (the
// KVD library reads no tiles: the page is handed to it in strips), and comes back pixel for pixel.
TEST_F(ForeignFilesTiff, OnePageTiledBilevelPagesConvertToKvd) {
    const QString base = Path(QStringLiteral("bilevel.tif"));
    Pillow(base, QStringLiteral("im = Image.new('1', (600, 400), 1)\n"
                                "d = ImageDraw.Draw(im)\n"
                                "d.rectangle((25, 25, 70, 300), fill=0)\n"
                                "d.rectangle((400, 50, 550, 125), fill=0)\n"
                                "im.save(out, compression='group4', dpi=(200, 200))"));
    struct Case {
        const char* name;
        QStringList tiffcp;
    };
    const std::vector<Case> cases = {
        {"tiled-g4",
         {QStringLiteral("-t"), QStringLiteral("-w"), QStringLiteral("64"), QStringLiteral("-l"),
          QStringLiteral("64"), QStringLiteral("-c"), QStringLiteral("g4")}},
        {"tiled-uncompressed", {QStringLiteral("-t"), QStringLiteral("-c"), QStringLiteral("none")}},
        {"strips-g4", {QStringLiteral("-c"), QStringLiteral("g4")}},
    };
    Viewed in;
    ASSERT_TRUE(ReadViewed(base, 0, in));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = Path(QStringLiteral("%1.tif").arg(QLatin1String(c.name)));
        ASSERT_EQ(testenv::RunTool(QStringLiteral("tiffcp"), c.tiffcp + QStringList{base, source}), 0);
        ASSERT_EQ(PageCount(source), 1);
        const QString kvd = Path(QStringLiteral("%1.kvd").arg(QLatin1String(c.name)));
        const QString back = Path(QStringLiteral("%1-back.tif").arg(QLatin1String(c.name)));
        QByteArray log;
        ASSERT_EQ(Convert(2, source, kvd, &log), 0) << log.toStdString();
        ASSERT_EQ(Convert(0, kvd, back), 0);
        Viewed out;
        ASSERT_TRUE(ReadViewed(back, 0, out));
        EXPECT_EQ(Differences(out, in, 0), 0);
        EXPECT_TRUE(Near(out.xdpi, 200)) << out.xdpi;
    }
}

// Writes one directory: a 1-bit Group 4 page (a black block at `block` in white), or, as a
// reduced-resolution image (NewSubfileType 1), a grey thumbnail of w x h.
bool WriteDirectory(TIFF* tif, bool thumbnail, uint32_t w, uint32_t h, uint32_t block) {
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, uint32_t(thumbnail ? FILETYPE_REDUCEDIMAGE : 0));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(thumbnail ? 8 : 1));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, thumbnail ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, thumbnail ? COMPRESSION_NONE : COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, thumbnail ? 20.0f : 200.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, thumbnail ? 20.0f : 200.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<uint8_t> row(thumbnail ? w : (w + 7) / 8);
    for (uint32_t y = 0; y < h; ++y) {
        std::fill(row.begin(), row.end(), uint8_t(thumbnail ? 128 : 0));
        if (!thumbnail && y >= 50 && y < 150)
            for (uint32_t x = block; x < block + 100; ++x)
                row[x / 8] |= uint8_t(0x80 >> (x % 8));
        if (TIFFWriteScanline(tif, row.data(), y, 0) != 1)
            return false;
    }
    return TIFFWriteDirectory(tif) != 0;
}

// A reduced-resolution image beside a page (a thumbnail or preview, NewSubfileType 1) is no page:
// /C1 and /C2 give the full-resolution pages only, wherever the thumbnails stand in the file.
TEST_F(ForeignFilesTiff, ThumbnailsAreNoPages) {
    struct Case {
        const char* name;
        const char* layout; // P a page, t a thumbnail, in the order of the directories
    };
    const Case cases[] = {
        {"page-thumbnail", "Pt"}, {"thumbnail-page", "tP"}, {"two-pages-thumbnails", "PtPt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = Path(QStringLiteral("%1.tif").arg(QLatin1String(c.name)));
        TIFF* tif = TIFFOpen(QFile::encodeName(source).constData(), "w");
        ASSERT_TRUE(tif);
        int pages = 0;
        for (const char* k = c.layout; *k; ++k) {
            const bool thumbnail = *k == 't';
            ASSERT_TRUE(WriteDirectory(tif, thumbnail, thumbnail ? 60 : 600, thumbnail ? 40 : 400,
                                       uint32_t(100 + 200 * pages)));
            pages += thumbnail ? 0 : 1;
        }
        TIFFClose(tif);

        const QString pdf = Path(QStringLiteral("%1.pdf").arg(QLatin1String(c.name)));
        ASSERT_EQ(Convert(1, source, pdf), 0);
        QByteArray info;
        ASSERT_EQ(testenv::RunTool(QStringLiteral("pdfinfo"), {pdf}, &info), 0);
        const auto count =
            QRegularExpression(QStringLiteral("Pages: +([0-9]+)")).match(QString::fromUtf8(info));
        ASSERT_TRUE(count.hasMatch()) << info.toStdString();
        EXPECT_EQ(count.captured(1).toInt(), pages);
        const QString kvd = Path(QStringLiteral("%1.kvd").arg(QLatin1String(c.name)));
        const QString back = Path(QStringLiteral("%1-back.tif").arg(QLatin1String(c.name)));
        QByteArray log;
        ASSERT_EQ(Convert(2, source, kvd, &log), 0) << log.toStdString();
        ASSERT_EQ(Convert(0, kvd, back), 0);
        ASSERT_EQ(PageCount(back), pages);
        const QString fromPdf = Path(QStringLiteral("%1-pdf.tif").arg(QLatin1String(c.name)));
        ASSERT_EQ(Convert(0, pdf, fromPdf), 0);
        ASSERT_EQ(PageCount(fromPdf), pages);
        // Page p of each: the page with its block at 100 + 200 p, at its own resolution.
        int directory = 0;
        for (int p = 0; p < pages; ++p, ++directory) {
            while (c.layout[directory] == 't')
                ++directory;
            Viewed in, viaKvd, viaPdf;
            ASSERT_TRUE(ReadViewed(source, directory, in));
            ASSERT_TRUE(ReadViewed(back, p, viaKvd));
            ASSERT_TRUE(ReadViewed(fromPdf, p, viaPdf));
            EXPECT_EQ(Differences(viaKvd, in, 0), 0) << "page " << p;
            EXPECT_EQ(Differences(viaPdf, in, 0), 0) << "page " << p;
            EXPECT_TRUE(Near(viaPdf.xdpi, 200)) << viaPdf.xdpi;
        }
    }
}

// Resolutions that are not whole numbers stay as they are through a PDF and back: the TIFF keeps
// them as rationals (37.5 dpi is not 38, which would be 1.3 % off in size). The PDF places the
// page in whole points, which the reader allows for.
TEST_F(ForeignFilesTiff, FractionalResolutionsSurviveAPdf) {
    struct Case {
        const char* name;
        double xdpi, ydpi;
    };
    const Case cases[] = {{"37.5", 37.5, 37.5}, {"72.5x37.5", 72.5, 37.5}, {"300", 300, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = Path(QStringLiteral("r%1.tif").arg(QLatin1String(c.name)));
        Pillow(source, QStringLiteral("im = Image.new('1', (600, 400), 1)\n"
                                      "ImageDraw.Draw(im).rectangle((25, 25, 300, 200), fill=0)\n"
                                      "im.save(out, compression='group4', dpi=(%1, %2))")
                           .arg(c.xdpi)
                           .arg(c.ydpi));
        Viewed in;
        ASSERT_TRUE(ReadViewed(source, 0, in));
        ASSERT_NEAR(in.xdpi, c.xdpi, 1e-3);
        const QString pdf = Path(QStringLiteral("r%1.pdf").arg(QLatin1String(c.name)));
        const QString back = Path(QStringLiteral("r%1-back.tif").arg(QLatin1String(c.name)));
        ASSERT_EQ(Convert(1, source, pdf), 0);
        ASSERT_EQ(Convert(0, pdf, back), 0);
        Viewed out;
        ASSERT_TRUE(ReadViewed(back, 0, out));
        EXPECT_EQ(Differences(out, in, 0), 0);
        EXPECT_NEAR(out.xdpi, c.xdpi, 1e-3);
        EXPECT_NEAR(out.ydpi, c.ydpi, 1e-3);
    }
}

// What the program still cannot read is refused with the reason, by /C1 and /C2 alike, and no
// target is left behind.
TEST_F(ForeignFilesTiff, RefusalsNameTheReason) {
    const QString source = Path(QStringLiteral("jpeg2000.tif"));
    Pillow(source, QStringLiteral("Image.new('RGB', (400, 300), (255, 255, 255)).save(out, dpi=(150, 150))"));
    // A page compressed with a scheme this libtiff has no codec for (JPEG 2000 in TIFF).
    ASSERT_EQ(testenv::RunTool(QStringLiteral("tiffset"), {QStringLiteral("-s"), QStringLiteral("259"),
                                                           QStringLiteral("34712"), source}),
              0);
    for (int digit : {1, 2}) {
        SCOPED_TRACE(digit);
        const QString target = Path(digit == 1 ? QStringLiteral("r.pdf") : QStringLiteral("r.kvd"));
        QByteArray log;
        EXPECT_EQ(Convert(digit, source, target, &log), 4);
        EXPECT_TRUE(QString::fromUtf8(log).contains(
            LoadResString(2932, QStringLiteral("1"), QStringLiteral("34712"))))
            << log.toStdString();
        EXPECT_FALSE(QFileInfo::exists(target));
    }
    // Pages the KVD library cannot take say which page and why, and the old target stays.
    struct Case {
        const char* name;
        const char* pages; // Pillow code appending images to `pages`
        const char* reason;
    };
    const Case cases[] = {
        // 40 x 40 pixels at 400 dpi: 2.5 mm, too small to scale up to a page within 400 %.
        {"tiny-second-page",
         "pages.append(Image.new('1', (800, 800), 1))\npages.append(Image.new('1', (40, 40), 1))",
         "2 ページ目 (2.5 × 2.5 mm)"},
        {"more-than-65535-pixels", "pages.append(Image.new('1', (70000, 16), 1))", "70000 × 16 画素"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString page = Path(QStringLiteral("%1.tif").arg(QLatin1String(c.name)));
        Pillow(page, QStringLiteral("pages = []\n%1\n"
                                    "pages[0].save(out, compression='group4', dpi=(400, 400), save_all=True, "
                                    "append_images=pages[1:])")
                         .arg(QLatin1String(c.pages)));
        const QString kvd = Path(QStringLiteral("%1.kvd").arg(QLatin1String(c.name)));
        {
            QFile old(kvd);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("old target");
        }
        QByteArray log;
        EXPECT_NE(Convert(2, page, kvd, &log), 0);
        EXPECT_TRUE(log.contains(QByteArray(c.reason))) << log.toStdString();
        QFile kept(kvd);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("old target"));
    }
}

namespace {

// A two-page file of 301 x 203 pages in 16-row strips: a sound 1-bit page, then the page a case
// damages, written by libtiff with the given layout and compression.
struct DamagedPageLayout {
    uint16_t bits = 8;
    uint16_t samples = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
};

bool WriteTwoPages(const QString& path, const DamagedPageLayout& l) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    bool ok = true;
    for (int page = 0; page < 2 && ok; ++page) {
        const bool second = page == 1;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 301);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 203);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, second ? l.bits : uint16_t(1));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, second ? l.samples : uint16_t(1));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, second ? l.photometric : uint16_t(PHOTOMETRIC_MINISWHITE));
        TIFFSetField(tif, TIFFTAG_COMPRESSION, second ? l.compression : uint16_t(COMPRESSION_CCITTFAX4));
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        if (second) {
            TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, l.sampleFormat);
            if (l.photometric == PHOTOMETRIC_SEPARATED)
                TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
        }
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 150.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 150.0f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
        for (uint32_t y = 0; y < 203 && ok; ++y) {
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = second ? uint8_t((i * 7 + y * 3) % 256) : uint8_t(y % 32 < 4 ? 0xFF : 0);
            ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
        }
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

// Sets entry k of a strip table (StripOffsets or StripByteCounts, SHORT or LONG values) of
// directory `dir` of a little-endian classic TIFF file in place.
bool PatchStripTable(const QString& path, int dir, uint16_t tag, uint32_t k, uint32_t value) {
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    const QByteArray b = f.readAll();
    auto u16 = [&](qint64 at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); };
    auto u32 = [&](qint64 at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    qint64 ifd = u32(4);
    for (int d = 0; d < dir; ++d)
        ifd = u32(ifd + 2 + 12 * qint64(u16(ifd)));
    for (int e = 0; e < u16(ifd); ++e) {
        const qint64 entry = ifd + 2 + 12 * e;
        const uint16_t type = u16(entry + 2);
        if (u16(entry) != tag || (type != TIFF_LONG && type != TIFF_SHORT))
            continue;
        const qint64 size = type == TIFF_LONG ? 4 : 2;
        if (size == 2 && value > 0xFFFF)
            return false;
        const qint64 values = u32(entry + 4) * size <= 4 ? entry + 8 : qint64(u32(entry + 8));
        const char le[4] = {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
        return f.seek(values + size * qint64(k)) && f.write(le, size) == size;
    }
    return false;
}

// Changes the stored bytes of strip k of directory `dir` in place.
bool PatchStripOf(const QString& path, int dir, uint32_t k, const std::function<void(QByteArray&)>& change) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return false;
    const bool found = TIFFSetDirectory(tif, tdir_t(dir)) && k < TIFFNumberOfStrips(tif);
    const qint64 at = found ? qint64(TIFFGetStrileOffset(tif, k)) : 0;
    const qint64 size = found ? qint64(TIFFGetStrileByteCount(tif, k)) : 0;
    TIFFClose(tif);
    QFile f(path);
    if (!found || !f.open(QIODevice::ReadWrite) || !f.seek(at))
        return false;
    QByteArray data = f.read(size);
    change(data);
    return data.size() == size && f.seek(at) && f.write(data) == size;
}

} // namespace

// Every refusal of a damaged page by "/C1" and "/C2" says which page, the strip where it applies,
// and what is wrong: damaged LZW and Deflate data, a strip without bytes or lying past the end of
// the file, a JPEG strip whose frame does not fit the page or that names tables it does not
// define, and samples the program does not read (12-bit JPEG, 16-bit CMYK, floating point). The
// old target stays as it was.
TEST_F(ForeignFilesTiff, DamagedPagesAreRefusedNamingPageStripAndCause) {
    auto text = [](int id) { return CStringTable::Instance().Text(id); };
    const QString page2 = QStringLiteral("2 ページ目");
    const QString strip5 = text(7872).arg(5);
    auto garbage = [](QByteArray& d) {
        uint32_t n = 7;
        for (qsizetype i = 4; i < d.size(); ++i, n = n * 1103515245u + 12345u)
            d[i] = char(n >> 16);
    };
    // In a JPEG strip's head: the frame header, and the first scan header.
    auto inFrame = [](int at, char value) {
        return [at, value](QByteArray& d) { d[d.indexOf(QByteArray("\xFF\xC0", 2)) + at] = value; };
    };
    auto inScan = [](int at, char value) {
        return [at, value](QByteArray& d) { d[d.indexOf(QByteArray("\xFF\xDA", 2)) + at] = value; };
    };
    struct Case {
        const char* name;
        DamagedPageLayout layout;
        std::function<bool(const QString&)> damage; // of the second page (directory 1)
        std::vector<QString> says;                  // each in the reason; "a|b": a or b
    };
    const DamagedPageLayout lzw{8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW};
    const DamagedPageLayout deflate{8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE};
    const DamagedPageLayout plain{8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE};
    const DamagedPageLayout jpeg{8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_JPEG};
    const std::vector<Case> cases = {
        {"damaged LZW strip",
         lzw,
         [&](const QString& p) { return PatchStripOf(p, 1, 4, garbage); },
         {page2, strip5, text(7610)}},
        {"damaged Deflate strip",
         deflate,
         [&](const QString& p) { return PatchStripOf(p, 1, 4, garbage); },
         {page2, strip5, text(7611)}},
        {"strip without bytes",
         plain,
         [](const QString& p) { return PatchStripTable(p, 1, TIFFTAG_STRIPBYTECOUNTS, 4, 0); },
         {text(7877).arg(page2.left(1), strip5)}},
        {"strip past the end of the file",
         plain,
         [](const QString& p) { return PatchStripTable(p, 1, TIFFTAG_STRIPOFFSETS, 4, 50000000); },
         {page2, strip5, QStringLiteral("50000000")}},
        {"byte count past the end of the file",
         plain,
         [](const QString& p) { return PatchStripTable(p, 1, TIFFTAG_STRIPBYTECOUNTS, 12, 65535); },
         {page2, text(7872).arg(13), QStringLiteral("65535")}},
        {"JPEG frame of another height",
         jpeg,
         [&](const QString& p) { return PatchStripOf(p, 1, 4, inFrame(6, 40)); },
         {page2, strip5, QStringLiteral("301×40"), QStringLiteral("301×16")}},
        {"JPEG frame sampled otherwise",
         jpeg,
         [&](const QString& p) { return PatchStripOf(p, 1, 4, inFrame(11, 0x22)); },
         {page2, strip5, QStringLiteral("2×2"), QStringLiteral("1×1")}},
        {"JPEG frame naming an undefined quantisation table",
         jpeg,
         [&](const QString& p) { return PatchStripOf(p, 1, 4, inFrame(12, 3)); },
         {text(7882).arg(page2.left(1), strip5, QStringLiteral("3"))}},
        {"JPEG scan naming an undefined Huffman table",
         jpeg,
         [&](const QString& p) { return PatchStripOf(p, 1, 4, inScan(6, 0x33)); },
         {page2, strip5, text(7883).arg(page2.left(1), strip5, QStringLiteral("DC 3"))}},
        {"12-bit JPEG",
         jpeg,
         [&](const QString& p) {
             for (uint32_t k = 0; k < 13; ++k)
                 if (!PatchStripOf(p, 1, k, inFrame(4, 12)))
                     return false;
             return true;
         },
         // Where the JPEG strip is read, libjpeg's own word for its precision names the cause.
         {page2, text(7876).arg(page2.left(1), QStringLiteral("12")) + u'|' +
                     text(7750).arg(2).arg(1).arg(QStringLiteral("Unsupported JPEG data precision 12"))}},
        {"16-bit CMYK",
         {16, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE},
         nullptr,
         {text(7875).arg(page2.left(1))}},
        {"32-bit floating point",
         {32, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, SAMPLEFORMAT_IEEEFP},
         nullptr,
         {text(7874).arg(page2.left(1), QStringLiteral("32"))}},
        {"16-bit floating point",
         {16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, SAMPLEFORMAT_IEEEFP},
         nullptr,
         {text(7874).arg(page2.left(1), QStringLiteral("16"))}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = Path(QStringLiteral("c%1.tif").arg(++index));
        ASSERT_TRUE(WriteTwoPages(source, c.layout));
        if (c.damage) {
            ASSERT_TRUE(c.damage(source));
        }
        for (int digit : {1, 2}) {
            SCOPED_TRACE(digit);
            const QString target = Path(digit == 1 ? QStringLiteral("c.pdf") : QStringLiteral("c.kvd"));
            {
                QFile old(target);
                ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
                old.write("old target");
            }
            const QStringList filesBefore = QDir(m_folder).entryList(QDir::Files);
            QByteArray log;
            EXPECT_NE(Convert(digit, source, target, &log), 0);
            const QString said = QString::fromUtf8(log);
            for (const QString& part : c.says) {
                const QStringList either = part.split(u'|');
                EXPECT_TRUE(std::any_of(either.begin(), either.end(),
                                        [&](const QString& p) { return said.contains(p); }))
                    << log.toStdString() << " lacks " << part.toStdString();
            }
            ExpectOldTargetKept(target, m_folder, filesBefore);
        }
    }
}

// The reason for a page that does not decode is found in a row of memory, whatever the page
// claims: a 100000 x 100000 Group 4 page holding 20 KB of garbage (its one strip decodes to
// 1.25 GB) is named with its strip and libtiff's word while the page allocation limit is 64 MiB,
// and a damaged strip of the second of three planes stored apart is named by its own number.
TEST_F(ForeignFilesTiff, ReasonForAPageThatDoesNotDecodeIsFoundInARowOfMemory) {
    auto text = [](int id) { return CStringTable::Instance().Text(id); };
    struct Case {
        const char* name;
        uint32_t width, length, rowsPerStrip;
        uint16_t bits, samples, planar, compression, photometric;
        uint32_t damaged; // the strip (0-based) whose bytes are garbage
        QString coding;   // the coding's name in the reason
    };
    const Case cases[] = {
        {"huge-group4-claim", 100000, 100000, 100000, 1, 1, PLANARCONFIG_CONTIG, COMPRESSION_CCITTFAX4,
         PHOTOMETRIC_MINISWHITE, 0, text(7614)},
        {"planes-apart", 300, 64, 16, 8, 3, PLANARCONFIG_SEPARATE, COMPRESSION_LZW, PHOTOMETRIC_RGB, 6,
         text(7610)},
    };
    struct LimitBack {
        ~LimitBack() { SetPageAllocationLimit(0); }
    } limitBack;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = Path(QStringLiteral("%1.tif").arg(QLatin1String(c.name)));
        TIFF* tif = TIFFOpen(QFile::encodeName(source).constData(), "wl");
        ASSERT_TRUE(tif);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, c.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, c.length);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, c.samples);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, c.planar);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, c.rowsPerStrip);
        if (c.compression == COMPRESSION_CCITTFAX4) {
            // Only the claim and the garbage: the strip is written as it is.
            std::vector<uint8_t> garbage(20000);
            uint32_t n = 11;
            for (uint8_t& b : garbage)
                b = uint8_t((n = n * 1103515245u + 12345u) >> 16);
            ASSERT_EQ(TIFFWriteRawStrip(tif, 0, garbage.data(), tmsize_t(garbage.size())),
                      tmsize_t(garbage.size()));
        } else {
            std::vector<uint8_t> row(c.width, 0x40);
            for (uint16_t plane = 0; plane < c.samples; ++plane)
                for (uint32_t y = 0; y < c.length; ++y) {
                    std::fill(row.begin(), row.end(), uint8_t(y * 3 + plane * 50));
                    ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, plane), 1);
                }
        }
        TIFFClose(tif);
        if (c.compression != COMPRESSION_CCITTFAX4) {
            EXPECT_TRUE(CTiffPageFault::FindInFile(source).isEmpty()); // sound, before the damage
            ASSERT_TRUE(PatchStripOf(source, 0, c.damaged, [](QByteArray& d) {
                uint32_t n = 3;
                for (qsizetype i = 0; i < d.size(); ++i, n = n * 1103515245u + 12345u)
                    d[i] = char(n >> 16);
            }));
        }
        SetPageAllocationLimit(int64_t(64) << 20);
        for (const QString& why : {CTiffPageFault::FindInFile(source), CTiffPageFault::Find(source, 1)}) {
            EXPECT_TRUE(why.contains(QStringLiteral("1 ページ目"))) << why.toStdString();
            EXPECT_TRUE(why.contains(text(7872).arg(c.damaged + 1))) << why.toStdString();
            EXPECT_TRUE(why.contains(c.coding)) << why.toStdString();
            EXPECT_FALSE(why.contains(QStringLiteral("(-)"))) << why.toStdString(); // libtiff's word
        }
        SetPageAllocationLimit(0);
    }
}

// Changes the stored bytes of every strip of directory `directory` in place.
bool PatchPageStrips(const QString& path, tdir_t directory, const std::function<void(QByteArray&)>& change) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return false;
    std::vector<std::pair<qint64, qint64>> places;
    if (TIFFSetDirectory(tif, directory))
        for (uint32_t k = 0; k < TIFFNumberOfStrips(tif); ++k)
            places.emplace_back(qint64(TIFFGetStrileOffset(tif, k)), qint64(TIFFGetStrileByteCount(tif, k)));
    TIFFClose(tif);
    QFile f(path);
    if (places.empty() || !f.open(QIODevice::ReadWrite))
        return false;
    for (const auto& [at, size] : places) {
        if (!f.seek(at))
            return false;
        QByteArray data = f.read(size);
        change(data);
        if (data.size() != size || !f.seek(at) || f.write(data) != size)
            return false;
    }
    return true;
}

// A Group 4 page whose coded data is garbage goes into neither a PDF (/C1) nor a KVD document
// (/C2) as it is stored: the conversion is refused, naming the page and libtiff's reason, and the
// old target stays as it was. The sound pages of the same kind of file go through, and poppler
// draws the PDF's pages. Files of many pages have their pages checked on helper threads from the
// moment the pages are listed.
TEST_F(ForeignFilesTiff, Group4DataThatDoesNotDecodeIsRefused) {
    struct Case {
        const char* name;
        int digit;   // /C1 or /C2
        int pages;   // in the file, 600 x 400 at 200 dpi
        int garbage; // the page whose data is garbage (1-based), 0 for none
    };
    const Case cases[] = {
        {"pdf-one-page", 1, 1, 1},        {"pdf-second-of-three", 1, 3, 2}, {"pdf-sound", 1, 3, 0},
        {"kvd-one-page", 2, 1, 1},        {"kvd-second-of-three", 2, 3, 2}, {"kvd-sound", 2, 3, 0},
        {"pdf-late-of-forty", 1, 40, 33}, {"pdf-sound-forty", 1, 40, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = Path(QStringLiteral("%1.tif").arg(QLatin1String(c.name)));
        std::vector<fixtures::Page> pages;
        for (int p = 0; p < c.pages; ++p)
            pages.push_back(
                fixtures::MakePage(fixtures::Kind::Bilevel, 600, 400, COMPRESSION_CCITTFAX4, p + 1, 200));
        ASSERT_TRUE(fixtures::WriteTiff(source, pages));
        if (c.garbage) {
            ASSERT_TRUE(PatchPageStrips(source, tdir_t(c.garbage - 1), [](QByteArray& d) {
                uint32_t n = 5;
                for (qsizetype i = 0; i < d.size(); ++i, n = n * 1103515245u + 12345u)
                    d[i] = char(n >> 16);
            }));
        }
        const QString target =
            Path(QStringLiteral("%1.%2").arg(QLatin1String(c.name), c.digit == 1 ? "pdf" : "kvd"));
        {
            QFile old(target);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("old target");
        }
        const QStringList filesBefore = QDir(m_folder).entryList(QDir::Files);
        QByteArray log;
        const int exitCode = Convert(c.digit, source, target, &log);
        if (c.garbage) {
            EXPECT_NE(exitCode, 0);
            EXPECT_TRUE(log.contains(QFileInfo(source).fileName().toUtf8())) << log.toStdString();
            EXPECT_TRUE(log.contains(QStringLiteral("%1 ページ目: Group 4").arg(c.garbage).toUtf8()))
                << log.toStdString();
            ExpectOldTargetKept(target, m_folder, filesBefore);
            continue;
        }
        ASSERT_EQ(exitCode, 0) << log.toStdString();
        if (c.digit == 1) {
            EXPECT_EQ(testenv::RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), target}), 0);
            QByteArray drawn;
            EXPECT_EQ(testenv::RunTool(QStringLiteral("pdftoppm"),
                                       {QStringLiteral("-r"), QStringLiteral("20"), QStringLiteral("-mono"),
                                        target, Path(QLatin1String(c.name))},
                                       &drawn),
                      0);
            EXPECT_FALSE(drawn.contains("Error")) << drawn.toStdString();
        }
    }
}

namespace {

// A colour page of w x h at 150 dpi (ramps and edges, so every strip holds coded data of its own)
// stored by tiffcp in JPEG strips of `rows` rows with shared tables, YCbCr sampled 2 x 2.
void TiffcpJpegPage(const QString& folder, const QString& path, int w, int h, int rows) {
    const QString plain = folder + QStringLiteral("/plain.tif");
    Pillow(plain, QStringLiteral("im = Image.new('RGB', (%1, %2))\n"
                                 "im.putdata([((x * 3 + y) % 256, (y * 2) % 256, (x ^ y) % 256)"
                                 " for y in range(%2) for x in range(%1)])\n"
                                 "im.save(out, dpi=(150, 150))")
                      .arg(w)
                      .arg(h));
    ASSERT_EQ(testenv::RunTool(QStringLiteral("tiffcp"),
                               {QStringLiteral("-c"), QStringLiteral("jpeg:75"), QStringLiteral("-r"),
                                QString::number(rows), plain, path}),
              0);
    QFile::remove(plain);
}

// The offset in a JPEG strip of its coded data's middle: halfway between the end of its scan
// header and the end of the strip.
qsizetype MiddleOfScan(const QByteArray& d) {
    const qsizetype sos = d.indexOf(QByteArray("\xFF\xDA", 2));
    const qsizetype data = sos + 2 + (uint8_t(d[sos + 2]) << 8 | uint8_t(d[sos + 3]));
    return data + (d.size() - data) / 2;
}

// Makes the frame header of a JPEG strip claim 65500 x 65500 pixels.
void ClaimHugeFrame(QByteArray& d) {
    d.replace(d.indexOf(QByteArray("\xFF\xC0", 2)) + 5, 4, QByteArray("\xFF\xDC\xFF\xDC", 4));
}

} // namespace

class ForeignFilesDamagedJpeg : public ForeignFilesTiff {};

// JPEG pages with a damaged strip, and one whose frame claims far more than the page, through
// every conversion of the command line: each is refused with the page, the strip and the cause
// (the reason is looked for after the conversion failed, decoding YCbCr strips as RGB rows), the
// program ends with its status instead of crashing, and the old target stays as it was. A TIFF
// is no source for "/C0", which refuses it before reading it.
TEST_F(ForeignFilesDamagedJpeg, DamagedStripsAreRefusedOnEveryPathWithoutACrash) {
    auto text = [](int id) { return CStringTable::Instance().Text(id); };
    auto ffRun = [](QByteArray& d) {
        const qsizetype at = MiddleOfScan(d);
        for (qsizetype i = at; i < std::min(at + 40, d.size() - 2); ++i)
            d[i] = char(0xFF);
    };
    auto scanHeader = [](QByteArray& d) {
        d.replace(MiddleOfScan(d), 14,
                  QByteArray("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 14));
    };
    auto huffmanTable = [](QByteArray& d) {
        const qsizetype dht = d.indexOf(QByteArray("\xFF\xC4", 2));
        for (qsizetype i = dht + 5; i < dht + 35; ++i)
            d[i] = i % 2 ? char(0xFF) : char(0x01);
    };
    struct Case {
        const char* name;
        int w, h, rows; // the page and its strips
        bool ownTables; // strips each a whole JPEG stream optimised for itself (else tiffcp's)
        uint32_t strip; // the damaged one (0-based)
        std::function<void(QByteArray&)> damage;
        QString says; // in the reason of /C1 and /C2 ("" for the page and the strip only)
    };
    const std::vector<Case> cases = {
        {"own-tables-huffman", 480, 300, 64, true, 3, huffmanTable, QString()},
        {"ff-run", 320, 480, 16, false, 24, ffRun, QString()},
        {"scan-header", 320, 480, 16, false, 24, scanHeader, QString()},
        {"frame-claim", 640, 480, 480, false, 0, ClaimHugeFrame,
         text(7880).arg(QStringLiteral("1"), text(7872).arg(1), QStringLiteral("65500×65500"),
                        QStringLiteral("640×480"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = Path(QStringLiteral("%1.tif").arg(QLatin1String(c.name)));
        if (c.ownTables) {
            ASSERT_FALSE(JpegStripsTiff(source, [](int) { return StripCoding{80, true}; }).isEmpty());
        } else {
            TiffcpJpegPage(m_folder, source, c.w, c.h, c.rows);
        }
        ASSERT_TRUE(PatchStripOf(source, 0, c.strip, c.damage));
        const QString strip = text(7872).arg(c.strip + 1);
        for (int digit : {0, 1, 2}) {
            SCOPED_TRACE(digit);
            const QString target = Path(QStringLiteral("old.") + (digit == 0   ? QStringLiteral("tif")
                                                                  : digit == 1 ? QStringLiteral("pdf")
                                                                               : QStringLiteral("kvd")));
            {
                QFile old(target);
                ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
                old.write("old target");
            }
            const QStringList filesBefore = QDir(m_folder).entryList(QDir::Files);
            QByteArray log;
            const int code = Convert(digit, source, target, &log);
            const QString said = QString::fromUtf8(log);
            ExpectOldTargetKept(target, m_folder, filesBefore);
            if (digit == 0) {
                EXPECT_EQ(code, 5) << log.toStdString(); // not a source it converts
                continue;
            }
            EXPECT_GT(code, 0) << log.toStdString(); // a status of its own, not a crash (-1)
            EXPECT_TRUE(said.contains(QStringLiteral("1 ページ目")) && said.contains(strip))
                << log.toStdString() << " lacks " << strip.toStdString();
            if (!c.says.isEmpty()) {
                EXPECT_TRUE(said.contains(c.says)) << log.toStdString() << " lacks " << c.says.toStdString();
            }
        }
        // The reason finder on its own decodes every strip of the page as far as the damage.
        const QString why = CTiffPageFault::FindInFile(source);
        EXPECT_TRUE(why.contains(strip)) << why.toStdString();
    }
}

// A JPEG strip whose frame claims 65500 x 65500 pixels (libjpeg would make its buffers for 12 GB
// of coefficients) is refused by the PDF conversion before it is decoded, with the reason the KVD
// conversion gives: the page's one strip, and one strip of many. The process grows by less than
// the page allocation limit in force.
TEST_F(ForeignFilesDamagedJpeg, AFrameClaimingMoreThanItsStripIsRefusedBeforeItIsDecoded) {
    auto text = [](int id) { return CStringTable::Instance().Text(id); };
    struct Case {
        const char* name;
        int w, h, rows;
        uint32_t strip;
        const char* size; // the strip's size in the reason
    };
    const Case cases[] = {{"one-strip", 640, 480, 480, 0, "640×480"},
                          {"third-of-thirty", 320, 480, 16, 2, "320×16"}};
    struct LimitBack {
        ~LimitBack() { SetPageAllocationLimit(0); }
    } limitBack;
    constexpr int64_t kLimit = int64_t(64) << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = Path(QStringLiteral("%1.tif").arg(QLatin1String(c.name)));
        TiffcpJpegPage(m_folder, source, c.w, c.h, c.rows);
        ASSERT_TRUE(PatchStripOf(source, 0, c.strip, ClaimHugeFrame));
        const QString target = Path(QStringLiteral("%1.pdf").arg(QLatin1String(c.name)));
        SetPageAllocationLimit(kLimit);
        CConversionRefusal::Clear();
        const int64_t before = testenv::ResidentBytes();
        EXPECT_NE(ConvertImageFile(source, nullptr, target), 1);
        const int64_t grew = testenv::ResidentBytes() - before;
        SetPageAllocationLimit(0);
        EXPECT_LT(grew, kLimit);
        EXPECT_EQ(CConversionRefusal::Take(),
                  text(7880).arg(QStringLiteral("1"), text(7872).arg(c.strip + 1),
                                 QStringLiteral("65500×65500"), QString::fromUtf8(c.size)));
        EXPECT_FALSE(QFileInfo::exists(target));
    }
}
