#pragma once

#include "formats/FormatSettings.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdio>
#include <vector>

// Helpers of the formats tests: TIFF files in layouts the shared fixtures do not write, the
// independent checkers (qpdf, pdfimages, pdftoppm, tiffinfo) and pixel comparison.
namespace fmt_test {

struct TiffLayout {
    uint16_t compression = 1;
    uint32_t rowsPerStrip = 0; // 0 = one strip
    uint16_t fillOrder = 1;
    uint16_t predictor = 1;
    int photometric = -1; // -1 = the kind's usual value; 0 for grey/1-bit stores inverted data
    uint16_t resolutionUnit = 2;
    float xres = 0; // 0 = page.dpi
    bool noResolution = false;
    uint32_t group3Options = 0;
    uint32_t tile = 0;       // non-zero: tiled with this tile size
    bool jpegTables = false; // JPEG: abbreviated strips with a JPEGTables tag
};

// Writes one page per entry (layout applies to every page). Pixels are given as the fixtures
// hold them (1-bit set = black, grey 0 = black); photometric 0 is written with inverted data.
bool WriteTiff(const QString& path, const std::vector<fixtures::Page>& pages, const TiffLayout& layout);

// The expected colour of every pixel of a fixture page, as 8-bit RGB rows.
std::vector<uint8_t> ExpectedRgb(const fixtures::Page& page);

struct ToolResult {
    int exitCode = -1;
    QByteArray out;
};
ToolResult RunTool(const QString& program, const QStringList& args);

struct PdfImageRow {
    int page = 0, width = 0, height = 0, bpc = 0, xppi = 0, yppi = 0;
    QString color, enc;
};
std::vector<PdfImageRow> PdfImagesList(const QString& pdf);

// Renders a page with pdftoppm at the image's resolution into RGB rows; false on failure.
bool RenderPage(const QString& pdf, int page, int dpi, int* width, int* height, std::vector<uint8_t>* rgb);

// Largest absolute difference between two equally sized buffers (INT_MAX when sizes differ).
int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// Mean absolute difference (a large value when sizes differ).
double MeanDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

QByteArray ReadAll(const QString& path);

// A stream over the file opened with fopen(path, mode) that writes through to it for `limit`
// bytes and fails every write after that with ENOSPC, as a disk that fills up does. It can be
// positioned (fseeko/ftello) like the file itself. Null when the file cannot be opened.
FILE* OpenLimitedStream(const char* path, const char* mode, size_t limit);

// A JPEG file decoded by libjpeg (colour as RGB) with its JFIF density.
struct DecodedJpeg {
    int width = 0, height = 0, components = 0, unit = 0, xd = 0, yd = 0;
    std::vector<uint8_t> pixels;
};
bool ReadJpeg(const QString& path, DecodedJpeg& out);

// Base of the PDF writer tests: a fresh folder per test and the writer's settings with the
// installation's converter and the highest JPEG quality, reset afterwards.
class PdfWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = testenv::NewFolder(QStringLiteral("pdf"));
        CFormatSettings s;
        s.toolsFolder = QDir(testenv::InstallDir()).filePath(QStringLiteral("tools"));
        s.jpegCompressJpegQ = 10; // highest quality
        SetFormatSettings(s);
    }
    void TearDown() override { SetFormatSettings(CFormatSettings()); }
    QString Path(const QString& name) const { return QDir(m_dir).filePath(name); }
    QString m_dir;
};

// The raw bytes of every page's single strip (empty for a page in several strips).
std::vector<QByteArray> RawStrips(const QString& tiff);

} // namespace fmt_test
