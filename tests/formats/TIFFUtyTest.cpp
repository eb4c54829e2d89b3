/*
 * Tests the TIFF page functions of CTIFFUty and the buffered output by writing small files and
 * reading them back with libtiff. The banding tests share one path: settings go into the global
 * format settings, OpenTIFFBanding starts a page, WriteTIFFBand adds rows in order, and
 * CloseTIFFBandingWithLength fixes the final length; WritePage bundles these calls. The open page,
 * the settings and the free space probe live outside the test object, so the fixture resets them
 * around each test. Where two routes should give one result, files or strips are compared byte for
 * byte; elsewhere tags and rows are.
 */
#include "formats/TIFFUty.h"
#include "FormatsTestSupport.h"
#include "formats/CBufferedTiffOutput.h"
#include "formats/FormatSettings.h"
#include "formats/ProgressSink.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

namespace {

// Records every position and range it is given.
class RecordingSink : public CProgressSink {
public:
    // Keeps just the latest range, unlike SetPos, which adds each position to a list. The list
    // shows the order of the progress steps, the last range shows whether it was put back.
    void SetRange(int low, int high) override {
        m_low = low;
        m_high = high;
    }
    void SetPos(int pos) override {
        m_pos = pos;
        positions.push_back(pos);
    }
    int Pos() const override { return m_pos; }
    int RangeLow() const override { return m_low; }
    int RangeHigh() const override { return m_high; }
    std::vector<int> positions;
    int m_low = 0, m_high = 100, m_pos = 0;
};

// Tag values of a file's first page. A tag that TIFFGetField does not find keeps its zero, and a
// file that cannot be opened gives a record of zeros as well, so a test has to check some value
// that is not zero, such as the length, to know that the file was read.
struct TagFacts {
    uint32_t width = 0, length = 0, rowsPerStrip = 0, strips = 0, group3 = 0;
    uint16_t bits = 0, spp = 0, photometric = 0, compression = 0, fillOrder = 0, unit = 0;
    float xres = 0;
    bool bigEndian = false;
    std::vector<uint16_t> red, green, blue;
};

TagFacts ReadTags(const QString& path) {
    TagFacts t;
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return t;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.length);
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &t.rowsPerStrip);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &t.bits);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &t.spp);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &t.compression);
    TIFFGetField(tif, TIFFTAG_FILLORDER, &t.fillOrder);
    TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &t.group3);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &t.xres);
    TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &t.unit);
    t.strips = TIFFNumberOfStrips(tif);
    t.bigEndian = TIFFIsBigEndian(tif);
    uint16_t *r, *g, *b;
    // Takes 256 entries of each colour, the size of an 8-bit colour map. A map for fewer bits is
    // shorter (2 to the power of the bits per sample), so palette files given to this helper must
    // have 8 bits per sample.
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) {
        t.red.assign(r, r + 256);
        t.green.assign(g, g + 256);
        t.blue.assign(b, b + 256);
    }
    TIFFClose(tif);
    return t;
}

// Rows of raw bytes as the file holds them (no polarity change).
std::vector<uint8_t> ReadRawRows(const QString& path) {
    // Stays empty when the file cannot be opened, and a row that cannot be read gives an empty
    // result too, so callers see a failure as a wrong size or as rows that do not match.
    std::vector<uint8_t> out;
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return out;
    uint32_t h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    // The rows are decoded from their compression but neither inverted nor mapped to colours: a 0
    // in a min-is-white page means white, and a palette page gives its indexes.
    const tmsize_t sl = TIFFScanlineSize(tif);
    out.resize(size_t(sl) * h);
    for (uint32_t y = 0; y < h; ++y)
        if (TIFFReadScanline(tif, out.data() + size_t(sl) * y, y, 0) != 1)
            return {};
    TIFFClose(tif);
    return out;
}

class TIFFUtyTest : public ::testing::Test {
protected:
    // The settings and the probe outlive a test, so one that changed them would change the next;
    // the defaults are set both before and after. An empty probe replaces any that a test has put
    // in.
    void SetUp() override {
        m_dir = testenv::NewFolder("tiffuty");
        SetFormatSettings(CFormatSettings());
        CTIFFUty::SetFreeSpaceProbe({});
    }
    void TearDown() override {
        // A test that stops at a failed ASSERT may leave its page open, so it is closed here. Many
        // tests have closed theirs by then, so this call must also do when no page is open.
        CTIFFUty::CloseTIFFBanding();
        CTIFFUty::SetFreeSpaceProbe({});
        SetFormatSettings(CFormatSettings());
    }
    QString Path(const QString& name) const { return QDir(m_dir).filePath(name); }
    QString m_dir;
};

// Writes rows in bands of `band` rows through the banding writer and closes it.
int WritePage(const QString& path, const CBandingPageParams& p, int width, const std::vector<uint8_t>& rows,
              int stride, int height, int band, int closeLength) {
    // Results below zero come from this helper and tell where it stopped: -1 at the open, -2 at a
    // band; other values are those of the close. With 37 rows in bands of 10 the bands start at 0,
    // 10, 20 and 30, and the last has 7 rows. closeLength may differ from height, and then the
    // close has to settle the page's length.
    tmsize_t scanline = 0;
    if (CTIFFUty::OpenTIFFBanding(path, width, p, &scanline) != 0)
        return -1;
    for (int y = 0; y < height; y += band) {
        const int n = std::min(band, height - y);
        if (CTIFFUty::WriteTIFFBand(path, rows.data() + size_t(y) * stride, n, y, stride, false) != 0)
            return -2;
    }
    return CTIFFUty::CloseTIFFBandingWithLength(nullptr, nullptr, closeLength);
}

// One line of the layout table: the first three values go in, the others are the tags expected.
// group3 holds the Group 3 option bits, where 1 is two-dimensional coding and 4 is fill bits, so 5
// is both.
struct BandingCase {
    int outputType, colorMode, settingValue;
    uint16_t compression, photometric, bits, spp;
    uint32_t group3;
};

TEST_F(TIFFUtyTest, BandedPagesCarryTheLayoutOfTheirColourModeAndOutputType) {
    // {output type, colour mode, compression setting of that output type, expected tags}
    const BandingCase cases[] = {
        {0, 0, 0, 1, 0, 1, 1, 0},         {0, 1, 1, 2, 0, 1, 1, 0},     {0, 0, 2, 32773, 0, 1, 1, 0},
        {0, 0, 3, 3, 0, 1, 1, 4},         {0, 0, 4, 3, 0, 1, 1, 5},     {0, 0, 5, 4, 0, 1, 1, 0},
        {0, 0, 9, 4, 0, 1, 1, 0},         {1, 0, 0, 4, 0, 1, 1, 0},     {3, 1, 0, 4, 0, 1, 1, 0},
        {1, 0, 2, 32773, 0, 1, 1, 0},     {2, 0, 5, 1, 0, 1, 1, 0},     {0, 2, 0, 1, 0, 8, 1, 0},
        {0, 2, 1, 32773, 0, 8, 1, 0},     {1, 2, 0, 32773, 0, 8, 1, 0}, {2, 3, 0, 32773, 2, 8, 3, 0},
        {0, 3, 0, 1, 2, 8, 3, 0},         {3, 3, 0, 32773, 2, 8, 3, 0}, {0, 4, 0, 1, 3, 8, 1, 0},
        {0, 5, 1, 32773, 3, 8, 1, 0},     {1, 4, 0, 32773, 3, 8, 1, 0}, {2, 4, 0, 1, 3, 8, 1, 0},
        {0x100, 3, 1, 32773, 2, 8, 3, 0}, // only the low byte of the output type counts
    };
    const int width = 45, height = 37;
    for (const BandingCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "output " << c.outputType << " mode " << c.colorMode << " value " << c.settingValue);
        CFormatSettings s;
        // The same number goes into all five settings, so whichever one an output type and colour
        // mode look up holds the case's value. Equal numbers need not mean equal coding: in black
        // and white, 0 gives no compression for output type 0 and Group 4 for output type 1.
        s.tiffCompressionType = s.pdfCompressionType = s.kvdCompressionType = c.settingValue;
        s.tiffCompressionTypeGray = s.tiffCompressionTypeIndex = c.settingValue;
        SetFormatSettings(s);
        const QString path =
            Path(QString("band_%1_%2_%3.tif").arg(c.outputType).arg(c.colorMode).arg(c.settingValue));
        const CBandingPageParams p{c.outputType, c.colorMode, 300};
        // Modes 4 and 5 take two 1-bit planes and come out as 8-bit palette pages, so the input
        // stride is not the file's row length: 16 bytes go in and 45 come out for each row.
        const bool redBlack = c.colorMode >= 4;
        // Red-black rows come as two interleaved planes; the others as TIFF rows.
        const int tiffRow = c.bits == 1 ? (width + 7) / 8 : width * c.spp;
        const int planeBytes = 8; // 64 pixels, two full groups per plane
        const int stride = redBlack ? planeBytes * 2 : tiffRow;
        std::vector<uint8_t> rows(size_t(stride) * height);
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = uint8_t(i * 37 + i / 7);
        ASSERT_EQ(WritePage(path, p, width, rows, stride, height, 10, height), 0);
        const TagFacts t = ReadTags(path);
        EXPECT_EQ(t.width, uint32_t(width));
        EXPECT_EQ(t.length, uint32_t(height));
        EXPECT_EQ(t.compression, c.compression);
        EXPECT_EQ(t.photometric, c.photometric);
        EXPECT_EQ(t.bits, c.bits);
        EXPECT_EQ(t.spp, c.spp);
        EXPECT_EQ(t.group3, c.group3);
        EXPECT_EQ(t.strips, 1u);
        EXPECT_EQ(t.rowsPerStrip, uint32_t(height));
        EXPECT_EQ(t.xres, 300.0f);
        EXPECT_EQ(t.unit, RESUNIT_INCH);
        EXPECT_FALSE(t.bigEndian);
        const std::vector<uint8_t> back = ReadRawRows(path);
        ASSERT_EQ(back.size(), size_t(tiffRow) * height);
        if (!redBlack) {
            // Bits past the image width in a row's last byte are padding that coders drop.
            std::vector<uint8_t> expect = rows;
            // For 45 pixels tiffRow is 6, the shift is 48 - 45 = 3 and the mask 0xF8, so the low
            // three bits are cleared. Both sides are masked, since a coder may give back other
            // padding than it was given.
            if (c.bits == 1)
                for (int y = 0; y < height; ++y)
                    expect[size_t(y) * tiffRow + tiffRow - 1] &= uint8_t(0xFF << (8 * tiffRow - width));
            std::vector<uint8_t> got = back;
            if (c.bits == 1)
                for (int y = 0; y < height; ++y)
                    got[size_t(y) * tiffRow + tiffRow - 1] &= uint8_t(0xFF << (8 * tiffRow - width));
            EXPECT_EQ(got, expect);
        } else {
            // The map is white at 0, red at 1 and black at 2, with black in the last unused entry
            // as well. Entries are 16 bits wide, so full intensity is 65535.
            EXPECT_EQ(t.red[0], 65535);
            EXPECT_EQ(t.green[0], 65535);
            EXPECT_EQ(t.red[1], 65535);
            EXPECT_EQ(t.green[1], 0);
            EXPECT_EQ(t.red[2], 0);
            EXPECT_EQ(t.blue[255], 0);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    // A row alternates four black bytes with four red ones. For x = 37 the byte is
                    // 4 and the bit 2; that is group 1, place 0, so black lies in r[8] and red in
                    // r[12]. Where both bits are set the pixel is red.
                    const uint8_t* r = rows.data() + size_t(y) * stride;
                    const int byte = x / 8, bit = 7 - x % 8;
                    const int group = byte / 4, inGroup = byte % 4;
                    const bool black = r[group * 8 + inGroup] >> bit & 1;
                    const bool red = r[group * 8 + 4 + inGroup] >> bit & 1;
                    ASSERT_EQ(back[size_t(y) * width + x], red ? 1 : black ? 2 : 0) << x << "," << y;
                }
        }
    }
}

// Writes the page `t` describes as a writer that hands libtiff a buffer of its own for every row
// does: `stride` bytes of each row, zeros past them.
bool WriteCopiedRows(const QString& path, const TagFacts& t, const std::vector<uint8_t>& rows, int stride) {
    // The tags come from the finished banded page, so the two files can differ just in how their
    // rows were handed over. One resolution serves both axes, because the record keeps the
    // horizontal one alone.
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), t.bigEndian ? "wb" : "wl");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, t.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, t.length);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, t.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, t.spp);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, t.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, t.compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, t.length);
    TIFFSetField(tif, TIFFTAG_FILLORDER, t.fillOrder);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, t.xres);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, t.xres);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, t.unit);
    // The scanline size follows from width, bits and samples, so it is asked for after those tags
    // are set. A size of 0 means libtiff could not work it out, and the page counts as failed.
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
    bool ok = !row.empty();
    for (uint32_t y = 0; y < t.length && ok; ++y) {
        std::fill(row.begin(), row.end(), uint8_t(0));
        const uint8_t* from = rows.data() + size_t(y) * stride;
        // Copies the shorter of the two lengths. For a 6-byte scanline, a stride of 9 drops 3
        // bytes, and a stride of 4 leaves the last 2 as the zeros filled in above.
        std::copy(from, from + std::min(row.size(), size_t(stride)), row.begin());
        ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
    }
    ok = ok && TIFFWriteDirectory(tif) == 1;
    TIFFClose(tif);
    return ok;
}

TEST_F(TIFFUtyTest, UncompressedAndPackBitsBandsMakeTheCopyingWritersPageAndLeaveTheRowsAlone) {
    // {colour mode, compression setting, the compression it gives}
    struct Coding {
        int colorMode, settingValue;
        uint16_t compression;
    };
    const Coding codings[] = {
        {0, 0, COMPRESSION_NONE},     {0, 2, COMPRESSION_PACKBITS}, {2, 0, COMPRESSION_NONE},
        {2, 1, COMPRESSION_PACKBITS}, {3, 0, COMPRESSION_NONE},     {3, 1, COMPRESSION_PACKBITS},
    };
    const int width = 45, height = 37;
    for (const Coding& c : codings)
        for (const int intel : {1, 0})
            // Rows as long as the scanline, longer (padding the file never holds), and shorter
            // (the rest of the scanline is zeros).
            for (const int extra : {0, 3, -2}) {
                SCOPED_TRACE(testing::Message() << "mode " << c.colorMode << " value " << c.settingValue
                                                << " intel " << intel << " stride +" << extra);
                CFormatSettings s;
                // 1 asks for a little-endian file and 0 for a big-endian one, which the check of
                // bigEndian further down confirms. Samples of 8 bits or fewer have no byte order
                // of their own, so this concerns the header and the directory.
                s.tiffByteOrderIntel = intel;
                s.tiffCompressionType = s.tiffCompressionTypeGray = c.settingValue;
                SetFormatSettings(s);
                const int scanline = c.colorMode == 0 ? (width + 7) / 8 : width * (c.colorMode == 3 ? 3 : 1);
                const int stride = scanline + extra;
                std::vector<uint8_t> rows(size_t(stride) * height);
                for (size_t i = 0; i < rows.size(); ++i)
                    rows[i] = i % 11 < 6 ? uint8_t(i / 97) : uint8_t(i * 37 + i / 7); // runs and literals
                // libtiff may change a buffer it is handed, for instance to reverse its bits, so a
                // writer that passes on the caller's rows could spoil them. The copy shows whether
                // the rows came through unchanged, and the comparison page is written from it.
                const std::vector<uint8_t> given = rows;
                const QString name =
                    QString("%1_%2_%3_%4").arg(c.colorMode).arg(c.settingValue).arg(intel).arg(extra);
                const QString banded = Path("banded_" + name + ".tif"),
                              copied = Path("copied_" + name + ".tif");
                ASSERT_EQ(WritePage(banded, CBandingPageParams{0, c.colorMode, 300}, width, rows, stride,
                                    height, 10, height),
                          0);
                EXPECT_EQ(rows, given);
                const TagFacts t = ReadTags(banded);
                ASSERT_EQ(t.compression, c.compression);
                ASSERT_EQ(t.bigEndian, intel == 0);
                ASSERT_TRUE(WriteCopiedRows(copied, t, given, stride));
                // Here the strips' bytes are compared, not the directories. The count and the size
                // are checked first, so that two empty results cannot pass as equal.
                const std::vector<QByteArray> strips = fmt_test::RawStrips(banded);
                ASSERT_EQ(strips.size(), 1u);
                ASSERT_FALSE(strips[0].isEmpty());
                EXPECT_EQ(strips, fmt_test::RawStrips(copied));
            }
}

TEST_F(TIFFUtyTest, BandsOfEveryShapeMakeTheFileLibtiffWritesRowByRow) {
    // Uncompressed bands of whole scanlines go to the file as they lie; padded bands and PackBits
    // go row by row through libtiff. Either way the page must be the same bytes as libtiff's own
    // row-by-row file of the same tags, however the rows are cut into bands.
    struct Coding {
        int colorMode, settingValue;
    };
    const Coding codings[] = {{0, 0}, {2, 0}, {3, 0}, {2, 1}, {3, 1}};
    const int width = 45, height = 37;
    for (const Coding& c : codings)
        for (const int intel : {1, 0})
            for (const int extra : {0, 5})
                for (const int band : {height, 10, 1}) {
                    SCOPED_TRACE(testing::Message()
                                 << "mode " << c.colorMode << " value " << c.settingValue << " intel "
                                 << intel << " stride +" << extra << " band " << band);
                    CFormatSettings s;
                    s.tiffByteOrderIntel = intel;
                    s.tiffCompressionType = s.tiffCompressionTypeGray = c.settingValue;
                    SetFormatSettings(s);
                    const int scanline =
                        c.colorMode == 0 ? (width + 7) / 8 : width * (c.colorMode == 3 ? 3 : 1);
                    const int stride = scanline + extra;
                    std::vector<uint8_t> rows(size_t(stride) * height);
                    for (size_t i = 0; i < rows.size(); ++i)
                        rows[i] = i % 9 < 4 ? uint8_t(i / 61) : uint8_t(i * 29 + i / 5);
                    const std::vector<uint8_t> given = rows;
                    const QString banded = Path("shape_banded.tif"), libtiffs = Path("shape_libtiff.tif");
                    // One name serves all 60 runs, and opening a page over an existing file asks a
                    // question first, so the old file has to go. The comparison file needs no such
                    // step, because libtiff's write mode replaces it.
                    QFile::remove(banded);
                    ASSERT_EQ(WritePage(banded, CBandingPageParams{0, c.colorMode, 300}, width, rows, stride,
                                        height, band, height),
                              0);
                    EXPECT_EQ(rows, given);
                    const TagFacts t = ReadTags(banded);
                    ASSERT_EQ(t.length, uint32_t(height));
                    ASSERT_TRUE(WriteCopiedRows(libtiffs, t, given, stride));
                    // Whole files are compared, so the places of strip and directory count as well
                    // as their content. On a mismatch the two sizes are printed in place of long
                    // byte dumps.
                    const QByteArray a = fmt_test::ReadAll(banded), b = fmt_test::ReadAll(libtiffs);
                    ASSERT_FALSE(a.isEmpty());
                    EXPECT_TRUE(a == b) << "banded " << a.size() << " bytes, libtiff's " << b.size();
                }
}

TEST_F(TIFFUtyTest, UncompressedRowsOutOfOrderAreRefusedAndKeepTheRowsBefore) {
    const QString path = Path("order.tif");
    CFormatSettings s;
    s.tiffCompressionTypeGray = 0;
    SetFormatSettings(s);
    std::vector<uint8_t> rows(10 * 20);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = uint8_t(i);
    ASSERT_EQ(CTIFFUty::OpenTIFFBanding(path, 10, CBandingPageParams{0, 2, 200}, nullptr), 0);
    // A stride of 0 means that rows follow one another at scanline length, here 10 bytes; the rows
    // read back at the end bear this out.
    ASSERT_EQ(CTIFFUty::WriteTIFFBand(path, rows.data(), 10, 0, 0, false), 0);
    // With 10 rows written, the next band must start at row 10. Starts at 5 and 12 both give 2 and
    // leave the count at 10, and the page stays open, so the caller can still go on with the right
    // row.
    EXPECT_EQ(CTIFFUty::WriteTIFFBand(path, rows.data(), 10, 5, 0, false), 2);  // back over written rows
    EXPECT_EQ(CTIFFUty::WriteTIFFBand(path, rows.data(), 10, 12, 0, false), 2); // past a gap
    EXPECT_EQ(CTIFFUty::BandingLinesWritten(), 10);
    ASSERT_EQ(CTIFFUty::WriteTIFFBand(path, rows.data() + 100, 10, 10, 0, false), 0);
    ASSERT_EQ(CTIFFUty::CloseTIFFBandingWithLength(nullptr, nullptr, 20), 0);
    EXPECT_EQ(ReadTags(path).length, 20u);
    EXPECT_EQ(ReadRawRows(path), rows);
}

// Builds red-black band data for `height` rows of `planeBytes` bytes per plane from a black and a
// red plane. rowAddressed: every row is interleaved on its own at row * stride; else the planes
// of the whole band are one interleaved stream. A last group shorter than four bytes holds its
// black bytes and then its red bytes.
std::vector<uint8_t> Interleave(const std::vector<uint8_t>& black, const std::vector<uint8_t>& red,
                                int planeBytes, int height, bool rowAddressed) {
    // The filler 0xEE stands out in the band if the layout should leave a byte unset.
    std::vector<uint8_t> out(size_t(planeBytes) * 2 * height, 0xEE);
    auto interleave = [&](size_t from, size_t count, uint8_t* dst) {
        for (size_t j = 0; j < count; ++j) {
            // With 5 bytes per plane, bytes 0 to 3 are a full group: black at 0 to 3, red at 4 to
            // 7. Byte 4 is in group 1, whose size is min(4, 5 - 4) = 1, so its black byte goes to
            // 8 and its red byte to 9: ten bytes without a gap.
            const size_t group = j / 4, in = j % 4, size = std::min<size_t>(4, count - group * 4);
            dst[group * 8 + in] = black[from + j];
            dst[group * 8 + size + in] = red[from + j];
        }
    };
    // Row addressing starts the grouping anew on each row. In the continuous form 9 rows of 5
    // bytes are one run of 45, so groups cross the row ends and just the last one, a single byte
    // per plane, is short.
    if (rowAddressed)
        for (int y = 0; y < height; ++y)
            interleave(size_t(y) * planeBytes, planeBytes, out.data() + size_t(y) * planeBytes * 2);
    else
        interleave(0, size_t(planeBytes) * height, out.data());
    return out;
}

TEST_F(TIFFUtyTest, RedBlackPlanesMergeInBothAddressingModes) {
    // 5 bytes per plane: rows end inside a four-byte group.
    const int width = 40, planeBytes = 5, height = 9;
    std::vector<uint8_t> black(size_t(planeBytes) * height), red(black.size());
    // Different start values and factors give the planes different bits, so swapping black and
    // red, or shifting one plane against the other, changes the page.
    for (size_t i = 0; i < black.size(); ++i) {
        black[i] = uint8_t(0xC3 ^ (i * 29));
        red[i] = uint8_t(0x99 ^ (i * 13));
    }
    for (bool rowAddressed : {true, false}) {
        SCOPED_TRACE(rowAddressed ? "row addressing" : "continuous");
        const QString path = Path(rowAddressed ? "rb_rows.tif" : "rb_stream.tif");
        const std::vector<uint8_t> band = Interleave(black, red, planeBytes, height, rowAddressed);
        ASSERT_EQ(CTIFFUty::OpenTIFFBanding(path, width, CBandingPageParams{0, 4, 400}, nullptr), 0);
        // The stride is that of both planes together, 10 bytes, in either mode; the last argument
        // tells which layout the band has.
        ASSERT_EQ(CTIFFUty::WriteTIFFBand(path, band.data(), height, 0, planeBytes * 2, rowAddressed), 0);
        ASSERT_EQ(CTIFFUty::CloseTIFFBandingWithLength(nullptr, nullptr, height), 0);
        const std::vector<uint8_t> back = ReadRawRows(path);
        ASSERT_EQ(back.size(), size_t(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The expected pixel is worked out from the separate planes, not from the
                // interleaved band, so it does not rest on the layout given to the writer.
                const size_t byte = size_t(y) * planeBytes + x / 8;
                const int bit = 7 - x % 8;
                const int expect = (red[byte] >> bit & 1) ? 1 : (black[byte] >> bit & 1) ? 2 : 0;
                ASSERT_EQ(back[size_t(y) * width + x], expect) << x << "," << y;
            }
    }
}

TEST_F(TIFFUtyTest, RedBlackRowShorterThanImageStaysWhiteAndLongerRowIsCut) {
    // 16 pixels of plane data for a 24-pixel page, then 64 pixels for a 24-pixel page.
    for (int planeBytes : {2, 8}) {
        const int width = 24;
        std::vector<uint8_t> band(size_t(planeBytes) * 2, 0xFF); // black and red bits everywhere
        band = std::vector<uint8_t>(band); // exactly one row: nothing may be read past it
        const QString path = Path(QString("rb_short_%1.tif").arg(planeBytes));
        ASSERT_EQ(CTIFFUty::OpenTIFFBanding(path, width, CBandingPageParams{0, 4, 400}, nullptr), 0);
        ASSERT_EQ(CTIFFUty::WriteTIFFBand(path, band.data(), 1, 0, planeBytes * 2, true), 0);
        ASSERT_EQ(CTIFFUty::CloseTIFFBandingWithLength(nullptr, nullptr, 1), 0);
        const std::vector<uint8_t> back = ReadRawRows(path);
        ASSERT_EQ(back.size(), size_t(width));
        // With 2 bytes per plane, pixels 0 to 15 have both bits set and come out red (1), while 16
        // to 23 have no data and stay white (0). With 8 bytes there is data for 64 pixels, of
        // which the first 24 fill the page.
        for (int x = 0; x < width; ++x)
            EXPECT_EQ(back[x], x < planeBytes * 8 ? 1 : 0) << x;
    }
}

TEST_F(TIFFUtyTest, ExistingFileIsReplacedOnlyAfterYes) {
    const QString path = Path("exists.tif");
    {
        // The inner block closes the file, which also writes out its buffered bytes, before the
        // page functions look at it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    // The answer is set up before the call, as the question comes up inside OpenTIFFBanding. No
    // makes it return 1, apart from the 2 of a file that cannot be created, and the old bytes must
    // still be there.
    testenv::ExpectBoxes({IDNO});
    EXPECT_EQ(CTIFFUty::OpenTIFFBanding(path, 8, CBandingPageParams{0, 2, 200}, nullptr), 1);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2120});
    EXPECT_TRUE(testenv::Boxes().back().request.text.contains(path));
    EXPECT_EQ(fmt_test::ReadAll(path), QByteArray("keep me"));

    // After Yes the text file gives way to a TIFF page, and the row of sevens read back shows that
    // the new page is complete.
    testenv::ExpectBoxes({IDYES});
    ASSERT_EQ(CTIFFUty::OpenTIFFBanding(path, 8, CBandingPageParams{0, 2, 200}, nullptr), 0);
    std::vector<uint8_t> row(8, 7);
    EXPECT_EQ(CTIFFUty::WriteTIFFBand(path, row.data(), 1, 0, 0, false), 0);
    EXPECT_EQ(CTIFFUty::CloseTIFFBandingWithLength(nullptr, nullptr, 1), 0);
    EXPECT_EQ(ReadRawRows(path), row);
}

// The folder is missing, so the file cannot be made and the result is 2. No answer is set up,
// since there is no existing file to ask about.
TEST_F(TIFFUtyTest, UncreatableTargetReturns2) {
    EXPECT_EQ(
        CTIFFUty::OpenTIFFBanding(Path("missing/folder/x.tif"), 8, CBandingPageParams{0, 2, 200}, nullptr),
        2);
}

TEST_F(TIFFUtyTest, LowFreeSpaceAndPageOver2GiBRefuseBands) {
    const QString path = Path("space.tif");
    tmsize_t scanline = 0;
    ASSERT_EQ(CTIFFUty::OpenTIFFBanding(path, 100, CBandingPageParams{0, 2, 200}, &scanline), 0);
    ASSERT_EQ(scanline, 100);
    std::vector<uint8_t> rows(100 * 4, 1);
    // The four rows hold 400 bytes, yet 200 free bytes are enough and 199 are not, so the check
    // does not ask for the band's full size.
    CTIFFUty::SetFreeSpaceProbe([](const QString&) { return uint64_t(199); });
    EXPECT_EQ(CTIFFUty::WriteTIFFBand(path, rows.data(), 4, 0, 0, false), 2);
    CTIFFUty::SetFreeSpaceProbe([](const QString&) { return uint64_t(200); });
    // The band refused just before is given again from row 0 and is taken, so a refusal for lack
    // of space leaves the page open and its row count untouched.
    EXPECT_EQ(CTIFFUty::WriteTIFFBand(path, rows.data(), 4, 0, 0, false), 0);
    EXPECT_EQ(CTIFFUty::BandingLinesWritten(), 4);
    CTIFFUty::SetFreeSpaceProbe({});
    CTIFFUty::CloseTIFFBanding();
}

TEST_F(TIFFUtyTest, BandReachingExactly2GiBIsWrittenAndOneRowMoreIsRefused) {
    // 65536-byte grey rows: 32768 of them are exactly 2 GiB of uncompressed data.
    CFormatSettings s;
    s.tiffCompressionTypeGray = 1; // PackBits keeps the file small
    SetFormatSettings(s);
    const QString path = Path("big.tif");
    ASSERT_EQ(CTIFFUty::OpenTIFFBanding(path, 65536, CBandingPageParams{0, 2, 200}, nullptr), 0);
    // 512 rows of 65536 bytes are 32 MiB, and 64 such bands make up the 2 GiB, so one buffer given
    // again and again stands for the whole page.
    const int band = 512;
    std::vector<uint8_t> rows(size_t(65536) * band, 0);
    for (int y = 0; y < 32768; y += band)
        ASSERT_EQ(CTIFFUty::WriteTIFFBand(path, rows.data(), band, y, 0, false), 0) << y;
    EXPECT_EQ(CTIFFUty::BandingBytesWritten(), 2147483648ULL);
    // A band that would go past 2 GiB gives 4, apart from the 2 of a failed band, so a caller can
    // tell a full page from an error. It is tried twice to see that a refusal changes nothing: the
    // row count stays at 32768. The limit counts uncompressed bytes, not the size of the PackBits
    // file.
    EXPECT_EQ(CTIFFUty::WriteTIFFBand(path, rows.data(), 1, 32768, 0, false), 4);
    EXPECT_EQ(CTIFFUty::WriteTIFFBand(path, rows.data(), 1, 32768, 0, false), 4);
    EXPECT_EQ(CTIFFUty::BandingLinesWritten(), 32768);
    CTIFFUty::CloseTIFFBanding();
}

TEST_F(TIFFUtyTest, LengthFixCutsToRowsWrittenOrToTheGivenLength) {
    std::vector<uint8_t> rows(10 * 30);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = uint8_t(i);
    // 1000 is more than the 30 rows written, so the page ends at 30: a length beyond the data is
    // no error. Bands of 7 leave a last band of 2 rows.
    ASSERT_EQ(WritePage(Path("long.tif"), {0, 2, 200}, 10, rows, 10, 30, 7, 1000), 0);
    EXPECT_EQ(ReadTags(Path("long.tif")).length, 30u);
    EXPECT_EQ(ReadRawRows(Path("long.tif")), rows);
    // Colour mode 0 takes the same bytes as 80 pixels of one bit, 10 bytes a row, so the cut at 12
    // rows leaves the first 120 bytes.
    ASSERT_EQ(WritePage(Path("short.tif"), {0, 0, 200}, 80, rows, 10, 30, 7, 12), 0);
    const TagFacts t = ReadTags(Path("short.tif"));
    EXPECT_EQ(t.length, 12u);
    EXPECT_EQ(t.strips, 1u);
    EXPECT_EQ(ReadRawRows(Path("short.tif")), std::vector<uint8_t>(rows.begin(), rows.begin() + 120));
}

TEST_F(TIFFUtyTest, CutPageIsDecodedAgainForEveryCompression) {
    // A page cut shorter than its rows is written again row by row; PackBits and uncompressed
    // strips are unpacked piece by piece from the file.
    std::vector<uint8_t> rows(40 * 50);
    // Seven bytes in every 35 are a run of 0xAA and the others change from byte to byte, so the
    // unpacking meets both kinds of PackBits packet.
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = uint8_t((i / 7) % 5 == 0 ? 0xAA : i * 3); // runs and literals
    for (int setting : {0, 1}) {
        CFormatSettings s;
        s.tiffCompressionTypeGray = setting;
        SetFormatSettings(s);
        const QString path = Path(QString("cut_%1.tif").arg(setting));
        // The cut at 33 rows falls inside the third band (rows 32 to 47), so the 1320 bytes that
        // stay do not end where a band does.
        ASSERT_EQ(WritePage(path, {0, 2, 200}, 40, rows, 40, 50, 16, 33), 0);
        const TagFacts t = ReadTags(path);
        EXPECT_EQ(t.length, 33u);
        EXPECT_EQ(t.compression, setting ? COMPRESSION_PACKBITS : COMPRESSION_NONE);
        EXPECT_EQ(ReadRawRows(path), std::vector<uint8_t>(rows.begin(), rows.begin() + 40 * 33));
    }
    // Group 4, cut: the page is decoded and encoded again by libtiff.
    CFormatSettings s;
    s.tiffCompressionType = 5;
    SetFormatSettings(s);
    // At one bit a pixel, 320 pixels take the same 40 bytes a row, so the rows can be used again,
    // and 800 bytes stay after the cut at 20.
    ASSERT_EQ(WritePage(Path("cut_g4.tif"), {0, 0, 200}, 320, rows, 40, 50, 16, 20), 0);
    EXPECT_EQ(ReadRawRows(Path("cut_g4.tif")), std::vector<uint8_t>(rows.begin(), rows.begin() + 40 * 20));
}

TEST_F(TIFFUtyTest, FailedBandLeavesNoUnwrittenRowsInThePage) {
    const QString path = Path("failed.tif");
    CFormatSettings s;
    s.tiffCompressionTypeGray = 1;
    SetFormatSettings(s);
    std::vector<uint8_t> rows(10 * 20, 0x33);
    ASSERT_EQ(CTIFFUty::OpenTIFFBanding(path, 10, CBandingPageParams{0, 2, 200}, nullptr), 0);
    ASSERT_EQ(CTIFFUty::WriteTIFFBand(path, rows.data(), 10, 0, 0, false), 0);
    // Rows out of order cannot be written to a growing strip: the band fails at its first row.
    EXPECT_EQ(CTIFFUty::WriteTIFFBand(path, rows.data(), 10, 5, 0, false), 2);
    EXPECT_EQ(CTIFFUty::BandingLinesWritten(), 10);
    // The close asks for 20 rows where 10 were written. The page must say 10, as a longer one
    // would claim rows that have no data in the strip.
    ASSERT_EQ(CTIFFUty::CloseTIFFBandingWithLength(nullptr, nullptr, 20), 0);
    EXPECT_EQ(ReadTags(path).length, 10u);
    EXPECT_EQ(ReadRawRows(path), std::vector<uint8_t>(rows.begin(), rows.begin() + 100));
}

TEST_F(TIFFUtyTest, PageFinishedWhereItLiesIsTheOneTheCleanCopyMakes) {
    // A page whose rows all belong to it is finished in place; the same rows with more after
    // them, cut to the same length, go through the clean copy. Both files must be the same bytes:
    // one directory with the page's length, RowsPerStrip and strip, nothing stale or left over.
    struct Case {
        const char* name;
        // The two compression settings are separate: black and white pages take the first, grey
        // ones the second. Width and height are those of the finished page, without the rows that
        // are cut away.
        int colorMode, tiffCompression, tiffCompressionGray, byteOrderIntel, width, height;
    };
    const Case cases[] = {
        {"grey none", 2, 0, 0, 1, 57, 41},
        {"grey PackBits", 2, 0, 1, 1, 57, 41},
        {"grey big-endian", 2, 0, 0, 0, 57, 41},
        {"colour big-endian", 3, 0, 1, 0, 23, 19},
        {"b/w Group 4", 0, 5, 0, 1, 100, 45},
        {"b/w Group 3 2-D", 0, 4, 0, 0, 100, 45},
        {"b/w none", 0, 0, 0, 1, 100, 45},
        {"red-black", 4, 0, 0, 1, 32, 12},
        {"grey, 70000 rows (LONG length)", 2, 0, 0, 1, 1, 70000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFormatSettings s;
        s.tiffCompressionType = c.tiffCompression;
        s.tiffCompressionTypeGray = c.tiffCompressionGray;
        s.tiffByteOrderIntel = c.byteOrderIntel;
        SetFormatSettings(s);
        // Input bytes per row: three per pixel for colour, one for grey, 8 for red-black (32
        // pixels are one group of 4 black and 4 red bytes), and otherwise the bits rounded up to
        // bytes, 13 for 100 pixels.
        const int stride = c.colorMode == 3   ? c.width * 3
                           : c.colorMode == 2 ? c.width
                           : c.colorMode == 4 ? 8
                                              : (c.width + 7) / 8;
        // Seven rows beyond the page's own force the second file through the cut. Both files take
        // their first rows from the same buffer, so a difference can come just from the way the
        // page is finished.
        const int extra = 7;
        std::vector<uint8_t> rows(size_t(stride) * (c.height + extra));
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = uint8_t((i / 5) % 4 == 0 ? 0 : i * 13 + i / 97);
        const QString inPlace = Path(QString("inplace_%1.tif").arg(&c - cases));
        const QString copied = Path(QString("copied_%1.tif").arg(&c - cases));
        ASSERT_EQ(WritePage(inPlace, {0, c.colorMode, 300}, c.width, rows, stride, c.height, 16, c.height),
                  0);
        ASSERT_EQ(
            WritePage(copied, {0, c.colorMode, 300}, c.width, rows, stride, c.height + extra, 16, c.height),
            0);
        const QByteArray a = fmt_test::ReadAll(inPlace), b = fmt_test::ReadAll(copied);
        ASSERT_FALSE(a.isEmpty());
        EXPECT_TRUE(a == b) << "in place " << a.size() << " bytes, copied " << b.size();
        // Read as stored ("c": libtiff shows a large uncompressed strip as smaller ones otherwise).
        TIFF* tif = TIFFOpen(QFile::encodeName(inPlace).constData(), "rc");
        ASSERT_NE(tif, nullptr);
        uint32_t length = 0, rowsPerStrip = 0;
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
        TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        // The last case has more rows than the 65535 a SHORT can hold, so its length and rows per
        // strip must be stored as LONG; cut to 16 bits, 70000 would read as 4464.
        EXPECT_EQ(length, uint32_t(c.height));
        EXPECT_EQ(rowsPerStrip, uint32_t(c.height));
        EXPECT_EQ(TIFFNumberOfStrips(tif), 1u);
        EXPECT_EQ(TIFFIsBigEndian(tif) != 0, c.byteOrderIntel == 0);
        EXPECT_FALSE(TIFFReadDirectory(tif)); // one page
        TIFFClose(tif);
    }
}

TEST_F(TIFFUtyTest, PageWrittenOverAnEarlierPagesFileIsTheFileANewOneWouldBe) {
    // A page written over the work file of an earlier page (larger or smaller, of another colour
    // mode) must be the same bytes as the page written into a new file: nothing of the earlier
    // page left in it or after it, whether the page is finished in place, cut (the clean copy) or
    // coded by libtiff; the earlier name is gone.
    struct Page {
        int colorMode, width, height;
    };
    struct Case {
        const char* name;
        Page earlier, page;
        int tiffCompression, byteOrderIntel, closeLength;
    };
    // A larger earlier file is the hard case: the colour page of 90 by 80 has 21600 bytes of rows
    // and the grey one of 57 by 41 just 2337, so old bytes would stay behind the new page if the
    // file kept its size.
    const Case cases[] = {
        {"grey over a larger colour page", {3, 90, 80}, {2, 57, 41}, 0, 1, 41},
        {"colour over a smaller grey page", {2, 20, 10}, {3, 57, 41}, 0, 1, 41},
        {"grey over the same size, big-endian", {2, 57, 41}, {2, 57, 41}, 0, 0, 41},
        {"grey cut shorter (the clean copy)", {3, 90, 80}, {2, 57, 41}, 0, 1, 30},
        {"b/w Group 4 over a larger grey page", {2, 200, 100}, {0, 100, 45}, 5, 1, 45},
    };
    // Gives the stride back through its last argument. The seed makes the earlier page's bytes
    // differ from the new page's, even where both have the same size, so that anything left over
    // shows in the comparison.
    const auto rowsOf = [](const Page& p, uint8_t seed, int& stride) {
        stride = p.colorMode == 3 ? p.width * 3 : p.colorMode == 2 ? p.width : (p.width + 7) / 8;
        std::vector<uint8_t> rows(size_t(stride) * p.height);
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = uint8_t((i / 5) % 4 == 0 ? seed : i * 13 + i / 97 + seed);
        return rows;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFormatSettings s;
        s.tiffCompressionType = c.tiffCompression;
        s.tiffByteOrderIntel = c.byteOrderIntel;
        SetFormatSettings(s);
        const int i = int(&c - cases);
        const QString earlier = Path(QString("earlier_%1.tif").arg(i));
        const QString fresh = Path(QString("fresh_%1.tif").arg(i));
        const QString over = Path(QString("over_%1.tif").arg(i));
        int earlierStride = 0, stride = 0;
        const std::vector<uint8_t> earlierRows = rowsOf(c.earlier, 0x5A, earlierStride);
        const std::vector<uint8_t> rows = rowsOf(c.page, 0x11, stride);
        // Three files are made for each case: the earlier page at its own full length, the new
        // page in a fresh file as the model, and the new page over the earlier one. The last two
        // close at the same length, 30 in the cut case, so both are finished in the same manner.
        ASSERT_EQ(WritePage(earlier, {0, c.earlier.colorMode, 300}, c.earlier.width, earlierRows,
                            earlierStride, c.earlier.height, 16, c.earlier.height),
                  0);
        ASSERT_EQ(WritePage(fresh, {0, c.page.colorMode, 300}, c.page.width, rows, stride, c.page.height, 16,
                            c.closeLength),
                  0);
        CBandingPageParams p{0, c.page.colorMode, 300};
        // writeOver names a file whose place the new page may take. When that works the earlier
        // name is gone and the page stands under its own, so the call uses up the earlier file.
        p.writeOver = earlier;
        ASSERT_EQ(WritePage(over, p, c.page.width, rows, stride, c.page.height, 16, c.closeLength), 0);
        EXPECT_FALSE(QFile::exists(earlier));
        const QByteArray a = fmt_test::ReadAll(fresh), b = fmt_test::ReadAll(over);
        ASSERT_FALSE(a.isEmpty());
        EXPECT_TRUE(a == b) << "new file " << a.size() << " bytes, written over " << b.size();
    }
}

TEST_F(TIFFUtyTest, AnEarlierFileThatCannotBeTakenLeavesThePageToANewFile) {
    // The page goes into a new file, and the earlier file stays as it was, when that file is
    // gone, has another name linked to it (a queue that holds the page by a link would see the
    // new page), or when a file already has the page's name (asked about as always).
    std::vector<uint8_t> rows(10 * 12);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = uint8_t(i * 3);
    const QString earlier = Path("earlier.tif"), linked = Path("linked.tif");
    ASSERT_EQ(WritePage(earlier, {0, 2, 200}, 10, rows, 10, 12, 4, 12), 0);
    const QByteArray before = fmt_test::ReadAll(earlier);
    ASSERT_EQ(::link(QFile::encodeName(earlier).constData(), QFile::encodeName(linked).constData()), 0);

    // The rows in reverse, so that the new page and the earlier one cannot be taken for each other
    // when either is read.
    std::vector<uint8_t> other(rows.rbegin(), rows.rend());
    CBandingPageParams p{0, 2, 200};
    p.writeOver = earlier;
    // writeOver is an offer, not a condition: the page is still written, to a new file, while both
    // names of the earlier one go on showing the old bytes.
    ASSERT_EQ(WritePage(Path("page1.tif"), p, 10, other, 10, 12, 4, 12), 0);
    EXPECT_EQ(ReadRawRows(Path("page1.tif")), other);
    EXPECT_EQ(fmt_test::ReadAll(earlier), before);
    EXPECT_EQ(fmt_test::ReadAll(linked), before);

    p.writeOver = Path("gone.tif");
    ASSERT_EQ(WritePage(Path("page2.tif"), p, 10, other, 10, 12, 4, 12), 0);
    EXPECT_EQ(ReadRawRows(Path("page2.tif")), other);

    // The page's name is taken: the question comes as for any existing file, and the earlier file
    // stays whatever the answer.
    ASSERT_TRUE(QFile::remove(linked));
    // With the link removed the earlier file has one name again, so what stands in the way now is
    // the existing page1.tif. The answer No gives 1, and neither file may have changed.
    testenv::ExpectBoxes({IDNO});
    p.writeOver = earlier;
    EXPECT_EQ(CTIFFUty::OpenTIFFBanding(Path("page1.tif"), 10, p, nullptr), 1);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2120});
    EXPECT_EQ(fmt_test::ReadAll(earlier), before);
    EXPECT_EQ(ReadRawRows(Path("page1.tif")), other);
}

TEST_F(TIFFUtyTest, LengthFixMovesProgressEvery1000RowsAndEndsAtZero) {
    const int height = 2500;
    std::vector<uint8_t> rows(size_t(4) * height, 0);
    // 32 pixels of one bit make 4 bytes a row. The whole page goes in as one band before the sinks
    // exist, so the positions they record come from the close alone.
    ASSERT_EQ(CTIFFUty::OpenTIFFBanding(Path("prog.tif"), 32, CBandingPageParams{0, 0, 200}, nullptr), 0);
    ASSERT_EQ(CTIFFUty::WriteTIFFBand(Path("prog.tif"), rows.data(), height, 0, 4, false), 0);
    RecordingSink a, b;
    ASSERT_EQ(CTIFFUty::CloseTIFFBandingWithLength(&a, &b, height), 0);
    // 2500 rows give positions 0, 1000 and 2000, with one more 0 before them and a 0 at the end.
    // Both controls must be moved alike.
    const std::vector<int> expected{0, 0, 1000, 2000, 0};
    EXPECT_EQ(a.positions, expected);
    EXPECT_EQ(b.positions, expected);
    // The range stays at the page's height after the close; ReencodeForPDF, by contrast, gives its
    // control the old range back.
    EXPECT_EQ(a.m_high, height);
}

TEST_F(TIFFUtyTest, FailedLengthFixIsReported) {
    const QString folder = Path("gone");
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath("page.tif");
    std::vector<uint8_t> rows(16 * 4, 9);
    ASSERT_EQ(CTIFFUty::OpenTIFFBanding(path, 16, CBandingPageParams{0, 2, 200}, nullptr), 0);
    ASSERT_EQ(CTIFFUty::WriteTIFFBand(path, rows.data(), 4, 0, 0, false), 0);
    // The page's folder disappears before the page is finished: the clean copy cannot be made.
    ASSERT_TRUE(QFile::remove(path));
    // A folder can be removed just when it is empty, so the file has to go first, while the writer
    // still has the page open. This needs a system on which an open file can lose its name.
    ASSERT_TRUE(QDir().rmdir(folder));
    EXPECT_EQ(CTIFFUty::CloseTIFFBandingWithLength(nullptr, nullptr, 4), 2);
}

// ---- page utilities ----

TEST_F(TIFFUtyTest, PageFactsFollowResolutionUnits) {
    const fixtures::Page grey = fixtures::MakePage(fixtures::Kind::Grey, 30, 20);
    fmt_test::TiffLayout noRes;
    noRes.noResolution = true;
    ASSERT_TRUE(fmt_test::WriteTiff(Path("nores.tif"), {grey}, noRes));
    // pal starts at -1 because 0 is the expected answer, so a field the call left alone would be
    // noticed.
    int bpp = 0, pal = -1, w = 0, h = 0, dpi = 0;
    ASSERT_EQ(CTIFFUty::GetImageInfo(Path("nores.tif"), &bpp, &pal, &w, &h, &dpi), 1);
    EXPECT_EQ(dpi, 400);
    EXPECT_EQ(bpp, 8);
    EXPECT_EQ(pal, 0);
    EXPECT_EQ(w, 30);
    EXPECT_EQ(h, 20);
    // The two calls treat a missing resolution differently: GetImageInfo fills in 400, while
    // GetPageInfo gives 0, from which its caller can tell that the page names none.
    CTIFFUty::tiffinfoRec rec{};
    ASSERT_EQ(CTIFFUty::GetPageInfo(Path("nores.tif"), 0, rec), 1);
    EXPECT_EQ(rec.xres, 0);

    fmt_test::TiffLayout cm;
    cm.resolutionUnit = RESUNIT_CENTIMETER;
    // 200 dots per centimetre times 2.54 is the 508 dots per inch expected from both calls.
    cm.xres = 200;
    ASSERT_TRUE(fmt_test::WriteTiff(Path("cm.tif"), {grey}, cm));
    ASSERT_EQ(CTIFFUty::GetImageInfo(Path("cm.tif"), &bpp, &pal, &w, &h, &dpi), 1);
    EXPECT_EQ(dpi, 508);
    ASSERT_EQ(CTIFFUty::GetPageInfo(Path("cm.tif"), 0, rec), 1);
    EXPECT_EQ(rec.xres, 508);

    EXPECT_EQ(CTIFFUty::GetImageInfo(Path("none.tif"), &bpp, &pal, &w, &h, &dpi), 0);
    EXPECT_EQ(CTIFFUty::GetPageInfo(Path("cm.tif"), 3, rec), 0); // no such page
}

TEST_F(TIFFUtyTest, ResolutionNoPageIsReadAtCountsAsNone) {
    // A resolution of 2^31 dpi or more once went to int unchecked; such values, and those no page
    // is read at, count as none: the page facts give 400 dpi and the record 0.
    const struct {
        float xres;
        uint16_t unit;
        int dpi, recordXres;
    } cases[] = {
        {300, RESUNIT_INCH, 300, 300},
        {65535, RESUNIT_INCH, 65535, 65535},
        {65536, RESUNIT_INCH, 400, 0},
        {3e9f, RESUNIT_INCH, 400, 0},
        {4.2e9f, RESUNIT_INCH, 400, 0},
        {0.5f, RESUNIT_INCH, 400, 0},
        {1, RESUNIT_INCH, 1, 1},
        {20000, RESUNIT_CENTIMETER, 50800, 50800},
        {1e9f, RESUNIT_CENTIMETER, 400, 0},
    };
    // The bounds are 1 and 65535 dots per inch, judged after the unit is converted: 20000 per
    // centimetre is 50800 and is kept, while 65536 per inch is one too many and 0.5 too few.
    const fixtures::Page grey = fixtures::MakePage(fixtures::Kind::Grey, 30, 20);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.xres << " unit " << c.unit);
        fmt_test::TiffLayout layout;
        layout.xres = c.xres;
        layout.resolutionUnit = c.unit;
        // Two equal pages let the record be read from page 1, the second, and make the list give
        // two entries, so all three ways of asking are held to the same rule.
        ASSERT_TRUE(fmt_test::WriteTiff(Path("res.tif"), {grey, grey}, layout));
        int bpp = 0, pal = -1, w = 0, h = 0, dpi = 0;
        ASSERT_EQ(CTIFFUty::GetImageInfo(Path("res.tif"), &bpp, &pal, &w, &h, &dpi), 1);
        EXPECT_EQ(dpi, c.dpi);
        EXPECT_EQ(w, 30);
        CTIFFUty::tiffinfoRec rec{};
        ASSERT_EQ(CTIFFUty::GetPageInfo(Path("res.tif"), 1, rec), 1);
        EXPECT_EQ(rec.xres, c.recordXres);
        std::vector<CTIFFUty::tiffinfoRec> list;
        ASSERT_EQ(CTIFFUty::GetPageInfoList(Path("res.tif"), list), 1);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].xres, c.recordXres);
    }
}

// A little-endian TIFF of one uncompressed grey strip of 16 bytes whose directory says what it
// is given, as libtiff itself would not write it: width, bits per sample and samples per pixel.
QByteArray BareTiff(uint32_t width, uint16_t bits, uint16_t spp) {
    QByteArray b;
    // Values are put in byte by byte, low byte first, so the file does not depend on the byte
    // order of the machine.
    auto put16 = [&b](uint32_t v) { b.append(char(v & 0xFF)).append(char(v >> 8 & 0xFF)); };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    const int entries = 9;
    // The directory starts at 8 and takes 2 bytes for its count, 12 for each of the 9 entries and
    // 4 for the offset of the next directory: 8 + 2 + 108 + 4 = 122. The bits per sample follow, 2
    // bytes a sample, and then the strip, at 124 for one sample.
    const uint32_t extra = 8 + 2 + 12 * entries + 4; // the bits per sample of every sample
    const uint32_t strip = extra + 2u * spp;
    b.append("II*\0", 4);
    put32(8);
    put16(entries);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        put16(tag);
        put16(type);
        put32(count);
        put32(value);
    };
    // TIFF wants the entries in rising tag order. Their number must equal `entries`, because the
    // offsets above are worked out from it.
    entry(256, 4, 1, width);
    entry(257, 4, 1, 1);
    // An entry's value field has four bytes. A single 16-bit value stands in the field itself; for
    // the long list of a page with many samples the field holds the list's offset, which is extra.
    entry(258, 3, spp, spp == 1 ? bits : extra);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 1);
    entry(273, 4, 1, strip);
    entry(277, 3, 1, spp);
    entry(278, 4, 1, 1);
    entry(279, 4, 1, 16);
    // An offset of 0 for the next directory ends the chain, so the file has one page.
    put32(0);
    for (int i = 0; i < spp; ++i)
        put16(bits);
    b.append(16, '\0');
    return b;
}

TEST_F(TIFFUtyTest, PageFactsThatDoNotFitAnIntAreRefused) {
    // A width of 2^31 and bits per pixel beyond an int: the file is refused instead of giving a
    // negative width or an overflowing product. libtiff itself reads these directories.
    const struct {
        uint32_t width;
        uint16_t bits, spp;
    } cases[] = {{0x80000000u, 8, 1}, {8, 65535, 32769}};
    // The first width is 2^31, one more than an int holds. In the second case 65535 * 32769 =
    // 2147516415 bits per pixel, above the int maximum of 2147483647, although each factor fits
    // its own 16-bit tag.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.bits << " x " << c.spp);
        ASSERT_TRUE(testenv::WriteFileBytes(Path("big.tif"), BareTiff(c.width, c.bits, c.spp)));
        // Shows first that libtiff opens the file and reports these sizes, so that the refusals
        // below come from the range check and not from a file that cannot be read.
        const TagFacts t = ReadTags(Path("big.tif"));
        ASSERT_EQ(t.width, c.width);
        ASSERT_EQ(t.spp, c.spp);
        // -7 is no size or depth a page can have, so finding it again in w and bpp shows that a
        // refusal leaves them untouched.
        int bpp = -7, pal = -7, w = -7, h = -7, dpi = -7;
        EXPECT_EQ(CTIFFUty::GetImageInfo(Path("big.tif"), &bpp, &pal, &w, &h, &dpi), 0);
        EXPECT_EQ(w, -7);
        EXPECT_EQ(bpp, -7);
        CTIFFUty::tiffinfoRec rec{};
        EXPECT_EQ(CTIFFUty::GetPageInfo(Path("big.tif"), 0, rec), 0);
        std::vector<CTIFFUty::tiffinfoRec> list;
        EXPECT_EQ(CTIFFUty::GetPageInfoList(Path("big.tif"), list), 0);
    }
    // The same directory with sizes that fit is read.
    ASSERT_TRUE(testenv::WriteFileBytes(Path("fits.tif"), BareTiff(16, 8, 1)));
    int bpp = 0, pal = 0, w = 0, h = 0, dpi = 0;
    EXPECT_EQ(CTIFFUty::GetImageInfo(Path("fits.tif"), &bpp, &pal, &w, &h, &dpi), 1);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(bpp, 8);
}

TEST_F(TIFFUtyTest, PageListAppendsEveryPage) {
    const std::vector<fixtures::Page> pages{fixtures::MakePage(fixtures::Kind::Bilevel, 16, 8),
                                            fixtures::MakePage(fixtures::Kind::RedBlackPalette, 20, 10),
                                            fixtures::MakePage(fixtures::Kind::Rgb, 12, 6)};
    ASSERT_TRUE(fixtures::WriteTiff(Path("three.tif"), pages));
    // The record put in beforehand shows that pages are added behind what the list already holds:
    // four entries, with the file's pages at 1 to 3.
    std::vector<CTIFFUty::tiffinfoRec> list{{1, 2, 3, 4, 5}};
    ASSERT_EQ(CTIFFUty::GetPageInfoList(Path("three.tif"), list), 1);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].width, 1);
    EXPECT_EQ(list[1].bitsPerPixel, 1);
    EXPECT_EQ(list[2].palette, 1);
    EXPECT_EQ(list[2].width, 20);
    EXPECT_EQ(list[3].bitsPerPixel, 24);
    EXPECT_EQ(list[3].xres, 200);
    EXPECT_EQ(CTIFFUty::GetPageCount(Path("three.tif")), 3);
    std::vector<CTIFFUty::tiffinfoRec> none;
    EXPECT_EQ(CTIFFUty::GetPageInfoList(Path("missing.tif"), none), 0);
    // The file's last page is RGB and the answer is still 0, so an RGB page further back is not
    // enough.
    EXPECT_EQ(CTIFFUty::IsRGBTIFF(Path("three.tif")), 0);
}

TEST_F(TIFFUtyTest, ColorDepthOfFirstPage) {
    ASSERT_TRUE(fixtures::WriteTiff(Path("rgb.tif"), {fixtures::MakePage(fixtures::Kind::Rgb, 8, 8)}));
    ASSERT_TRUE(
        fixtures::WriteTiff(Path("pal.tif"), {fixtures::MakePage(fixtures::Kind::RedBlackPalette, 8, 8)}));
    int bpp = -7, pal = -7;
    // A result of 1 does not mean success: a missing file and an RGB page both give it, and a
    // palette page gives 0. Presetting the outputs tells the first two apart, since a missing file
    // leaves them as they were.
    EXPECT_EQ(CTIFFUty::GetColorDepth(Path("missing.tif"), &bpp, &pal), 1);
    EXPECT_EQ(bpp, -7);
    EXPECT_EQ(pal, -7);
    EXPECT_EQ(CTIFFUty::GetColorDepth(Path("rgb.tif"), &bpp, &pal), 1);
    EXPECT_EQ(bpp, 24);
    EXPECT_EQ(CTIFFUty::GetColorDepth(Path("pal.tif"), &bpp, &pal), 0);
    EXPECT_EQ(pal, 1);
    EXPECT_EQ(CTIFFUty::IsRGBTIFF(Path("rgb.tif")), 1);
}

TEST_F(TIFFUtyTest, BlankTestPageIsWhiteGroup4At400Dpi) {
    ASSERT_EQ(CTIFFUty::CreateBlankTIFF(Path("blank.tif")), 1);
    const TagFacts t = ReadTags(Path("blank.tif"));
    EXPECT_EQ(t.width, 100u);
    EXPECT_EQ(t.length, 100u);
    EXPECT_EQ(t.compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(t.photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_EQ(t.fillOrder, FILLORDER_LSB2MSB);
    EXPECT_EQ(t.xres, 400.0f);
    // 100 pixels take 13 bytes, so 100 rows are 1300 bytes, and in a min-is-white page a zero bit
    // is white.
    const std::vector<uint8_t> rows = ReadRawRows(Path("blank.tif"));
    ASSERT_EQ(rows.size(), 13u * 100);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), 0), 1300);
    EXPECT_EQ(CTIFFUty::CreateBlankTIFF(Path("no/such/folder/blank.tif")), 0);
}

TEST_F(TIFFUtyTest, ReencodedPagesKeepTheirLookAndBecomeOneStrip) {
    fixtures::Page bw = fixtures::MakePage(fixtures::Kind::Bilevel, 50, 40);
    fixtures::Page grey = fixtures::MakePage(fixtures::Kind::Grey, 50, 40);
    fixtures::Page rgb = fixtures::MakePage(fixtures::Kind::Rgb, 50, 40);
    fixtures::Page pal = fixtures::MakePage(fixtures::Kind::RedBlackPalette, 50, 40);
    fmt_test::TiffLayout minIsBlack;
    minIsBlack.photometric = PHOTOMETRIC_MINISBLACK;
    // Seven rows a strip cut the 40 rows into 6 strips, the last of 5 rows, so a single strip in
    // the result shows that the rows were gathered anew.
    minIsBlack.rowsPerStrip = 7;
    ASSERT_TRUE(fmt_test::WriteTiff(Path("bw_minisblack.tif"), {bw}, minIsBlack));
    fmt_test::TiffLayout minIsWhite;
    minIsWhite.photometric = PHOTOMETRIC_MINISWHITE;
    minIsWhite.rowsPerStrip = 7;
    ASSERT_TRUE(fmt_test::WriteTiff(Path("grey_miniswhite.tif"), {grey}, minIsWhite));
    fmt_test::TiffLayout plain;
    plain.rowsPerStrip = 7;
    ASSERT_TRUE(fmt_test::WriteTiff(Path("rgb.tif"), {rgb, pal}, plain));

    // The source has black as 0 and the result white as 0, so the bits must be turned over
    // together with the tag; if just one of them changed, the page would come back as its
    // negative.
    ASSERT_EQ(CTIFFUty::ReencodeForPDF(Path("bw_minisblack.tif"), Path("bw_out.tif"), nullptr), 1);
    TagFacts t = ReadTags(Path("bw_out.tif"));
    EXPECT_EQ(t.compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(t.photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_EQ(t.strips, 1u);
    fixtures::ReadPage back;
    ASSERT_TRUE(fixtures::ReadTiffPage(Path("bw_out.tif"), 0, back));
    EXPECT_EQ(back.pixels, bw.pixels);

    // A min-is-white grey page is stored black-is-zero and says so.
    ASSERT_EQ(CTIFFUty::ReencodeForPDF(Path("grey_miniswhite.tif"), Path("grey_out.tif"), nullptr), 1);
    t = ReadTags(Path("grey_out.tif"));
    EXPECT_EQ(t.compression, COMPRESSION_LZW);
    EXPECT_EQ(t.photometric, PHOTOMETRIC_MINISBLACK);
    EXPECT_EQ(t.strips, 1u);
    // The raw rows are compared because the stored values themselves must be black-is-zero; a page
    // that merely looked right through its tag would not do.
    EXPECT_EQ(ReadRawRows(Path("grey_out.tif")), grey.pixels);

    RecordingSink sink;
    // These differ from the sink's own defaults, so a plain reset to 0 and 100 would not pass for
    // giving the old values back.
    sink.m_pos = 3;
    sink.m_high = 9;
    ASSERT_EQ(CTIFFUty::ReencodeForPDF(Path("rgb.tif"), Path("rgb_out.tif"), &sink), 1);
    EXPECT_EQ(sink.m_pos, 3); // the control's own position and range come back
    EXPECT_EQ(sink.m_high, 9);
    TIFF* tif = TIFFOpen(QFile::encodeName(Path("rgb_out.tif")).constData(), "r");
    ASSERT_TRUE(tif);
    // The horizontal predictor stores differences between neighbouring samples. The RGB page must
    // have it; the second page holds palette indexes and must do without, which means either no
    // tag or the value 1.
    uint16_t predictor = 0;
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_PREDICTOR, &predictor));
    EXPECT_EQ(predictor, PREDICTOR_HORIZONTAL);
    ASSERT_TRUE(TIFFReadDirectory(tif));
    predictor = 0;
    EXPECT_FALSE(TIFFGetField(tif, TIFFTAG_PREDICTOR, &predictor) && predictor != 1);
    uint16_t photometric = 0;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    EXPECT_EQ(photometric, PHOTOMETRIC_PALETTE);
    TIFFClose(tif);
    ASSERT_TRUE(fixtures::ReadTiffPage(Path("rgb_out.tif"), 0, back));
    EXPECT_EQ(back.pixels, rgb.pixels);
    ASSERT_TRUE(fixtures::ReadTiffPage(Path("rgb_out.tif"), 1, back));
    EXPECT_EQ(back.pixels, pal.pixels);
    EXPECT_EQ(back.red[1], 65535);

    // Monochrome variant: 1-bit pages to Group 4, the others copied with their compression.
    ASSERT_TRUE(fmt_test::WriteTiff(Path("mixed.tif"), {bw, grey}, plain));
    RecordingSink pages;
    ASSERT_EQ(CTIFFUty::ReencodeMonochromeForPDF(Path("mixed.tif"), Path("mixed_out.tif"), &pages), 1);
    // The position counts finished pages: 0 at the start, 1 and 2 for the two pages, and 0 again
    // at the end.
    EXPECT_EQ(pages.positions, (std::vector<int>{0, 1, 2, 0}));
    ASSERT_TRUE(fixtures::ReadTiffPage(Path("mixed_out.tif"), 1, back));
    EXPECT_EQ(back.compression, COMPRESSION_NONE);
    EXPECT_EQ(back.pixels, grey.pixels);

    EXPECT_EQ(CTIFFUty::ReencodeForPDF(Path("missing.tif"), Path("x.tif"), nullptr), 0);
}

// Writes one uncompressed page of 1-bit samples, its strip filled with a byte pattern; the
// subsampling is set only when `subsampling` is not 0.
bool WriteOneBitSamplesPage(const QString& path, uint16_t photometric, uint16_t spp, uint16_t subsampling) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 33u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4u);
    // Without the tag a YCbCr page has the standard's default subsampling of 2 by 2, so passing 0
    // and passing 1 give differently packed strips.
    if (subsampling)
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, subsampling, subsampling);
    // Three interleaved 1-bit samples make 33 pixels 99 bits, or 13 bytes a row and 52 for the
    // strip. Subsampled YCbCr packs its samples otherwise, so libtiff is asked for the size once
    // the tags are set.
    std::vector<uint8_t> strip(size_t(TIFFStripSize(tif)));
    for (size_t i = 0; i < strip.size(); ++i)
        strip[i] = uint8_t(i * 37 + 5);
    const bool ok = TIFFWriteEncodedStrip(tif, 0, strip.data(), tmsize_t(strip.size())) >= 0 &&
                    TIFFWriteDirectory(tif) == 1;
    TIFFClose(tif);
    return ok;
}

TEST_F(TIFFUtyTest, OnlyPagesOfOneBilevelSampleBecomeGroup4) {
    // Pages of three 1-bit samples once went to the Group 4 encoder, which sized its rows from
    // the source and wrote the target's longer rows from past their end.
    const struct {
        const char* name;
        uint16_t photometric, spp, subsampling;
    } cases[] = {
        {"ycbcr", PHOTOMETRIC_YCBCR, 3, 0},
        {"ycbcr11", PHOTOMETRIC_YCBCR, 3, 1},
        {"rgb", PHOTOMETRIC_RGB, 3, 0},
    };
    const fixtures::Page bw = fixtures::MakePage(fixtures::Kind::Bilevel, 33, 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString page = Path(QString::fromLatin1(c.name) + ".tif");
        ASSERT_TRUE(WriteOneBitSamplesPage(page, c.photometric, c.spp, c.subsampling));
        // Neither re-encoding makes a Group 4 page of it; a page it writes keeps its samples, and
        // one it cannot write as it is read is refused.
        const int results[] = {CTIFFUty::ReencodeMonochromeForPDF(page, Path("mono.tif"), nullptr),
                               CTIFFUty::ReencodeForPDF(page, Path("pdf.tif"), nullptr)};
        const QString outputs[] = {Path("mono.tif"), Path("pdf.tif")};
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(k);
            // Without an output file ReadTags gives compression 0, so the check against Group 4
            // holds for a refused page too. Samples and rows are compared just where the call
            // reported 1.
            const TagFacts t = ReadTags(outputs[k]);
            EXPECT_NE(t.compression, COMPRESSION_CCITTFAX4);
            if (results[k] == 1) {
                EXPECT_EQ(t.spp, c.spp);
                EXPECT_EQ(t.photometric, c.photometric);
                EXPECT_EQ(ReadRawRows(outputs[k]), ReadRawRows(page));
            }
        }
        // Pages of whole rows go over unchanged.
        if (c.photometric == PHOTOMETRIC_RGB) {
            // The RGB page has plain rows of 13 bytes, so here a refusal counts as a failure,
            // while for the YCbCr pages either outcome is accepted.
            EXPECT_EQ(results[0], 1);
            EXPECT_EQ(results[1], 1);
        }
    }
    // A true 1-bit page still becomes one Group 4 strip.
    ASSERT_TRUE(fixtures::WriteTiff(Path("bw.tif"), {bw}));
    ASSERT_EQ(CTIFFUty::ReencodeForPDF(Path("bw.tif"), Path("bw_out.tif"), nullptr), 1);
    EXPECT_EQ(ReadTags(Path("bw_out.tif")).compression, COMPRESSION_CCITTFAX4);
}

TEST_F(TIFFUtyTest, RedPaletteIsNormalised) {
    auto writePalette = [&](const QString& name, std::vector<uint16_t> r, std::vector<uint16_t> g,
                            std::vector<uint16_t> b, int bits = 8) {
        TIFF* tif = TIFFOpen(QFile::encodeName(Path(name)).constData(), "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4u);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2u);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, bits == 8 ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_MINISWHITE);
        // libtiff reads 256 entries of each colour from these pointers for an 8-bit page, so the
        // short lists are filled up with zeros first.
        r.resize(256, 0);
        g.resize(256, 0);
        b.resize(256, 0);
        if (bits == 8)
            TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
        uint8_t row[4] = {0, 1, 2, 3};
        TIFFWriteScanline(tif, row, 0, 0);
        TIFFWriteScanline(tif, row, 1, 0);
        TIFFClose(tif);
    };
    // 65280 is 255 * 256, a full 8-bit value moved up with its low byte left at 0. It must become
    // 65535, while the order black, red, white stays, so the pixel values need no change.
    writePalette("inverted.tif", {0, 65280, 65280}, {0, 0, 65280}, {0, 0, 65280});
    EXPECT_EQ(CTIFFUty::NormalizeRedPalette(Path("inverted.tif")), 0);
    TagFacts t = ReadTags(Path("inverted.tif"));
    EXPECT_EQ((std::vector<uint16_t>{t.red[0], t.red[1], t.red[2], t.green[1], t.green[2]}),
              (std::vector<uint16_t>{0, 65535, 65535, 0, 65535}));
    EXPECT_EQ(ReadRawRows(Path("inverted.tif")), (std::vector<uint8_t>{0, 1, 2, 3, 0, 1, 2, 3}));

    // None of these entries is a full colour, and the map is replaced by white, red and black at
    // 0, 1 and 2.
    writePalette("odd.tif", {12, 34, 56}, {1, 2, 3}, {7, 8, 9});
    CTIFFUty::NormalizeRedPalette(Path("odd.tif"));
    t = ReadTags(Path("odd.tif"));
    EXPECT_EQ((std::vector<uint16_t>{t.red[0], t.green[0], t.red[1], t.green[1], t.red[2]}),
              (std::vector<uint16_t>{65535, 65535, 65535, 0, 0}));

    // Equal red, green and blue make this a grey ramp, not a red palette, so the file must stay
    // the same to the byte, as must the 1-bit page below, which has no map.
    writePalette("ramp.tif", {0, 256, 512}, {0, 256, 512}, {0, 256, 512});
    const QByteArray before = fmt_test::ReadAll(Path("ramp.tif"));
    CTIFFUty::NormalizeRedPalette(Path("ramp.tif"));
    EXPECT_EQ(fmt_test::ReadAll(Path("ramp.tif")), before);

    ASSERT_TRUE(fixtures::WriteTiff(Path("bw.tif"), {fixtures::MakePage(fixtures::Kind::Bilevel, 8, 8)}));
    const QByteArray bw = fmt_test::ReadAll(Path("bw.tif"));
    CTIFFUty::NormalizeRedPalette(Path("bw.tif"));
    EXPECT_EQ(fmt_test::ReadAll(Path("bw.tif")), bw);
    // The names looked for begin with a dot, so hidden files have to be listed; otherwise a work
    // file left behind would go unnoticed.
    EXPECT_EQ(QDir(m_dir).entryList({".vltmp-*", ".vlstg-*"}, QDir::Files | QDir::Hidden).size(), 0);
}

} // namespace

// ---- uncompressed pages stored as read ----

TEST_F(TIFFUtyTest, UncompressedPageStoredAsReadIsTheFileTheConverterWritesForNone) {
    // The installed converter program makes the model file, so this test needs the tool in place
    // under the install folder.
    const QString converter = QDir(testenv::InstallDir()).filePath("tools/vl3conv");
    // Sized for the colour page, 183 bytes a row for 47 rows; the scanned grey pages use its first
    // 2867 bytes.
    std::vector<uint8_t> rows(size_t(61) * 3 * 47);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = uint8_t(i * 7 + i / 61);
    struct Case {
        const char* name;
        int colorMode, byteOrderIntel;
        bool banded; // a page of the banding writer, else a min-is-black page with its own tags
    };
    const Case cases[] = {
        {"scanned grey", 2, 1, true},
        {"scanned grey, big-endian work file", 2, 0, true},
        {"scanned colour, big-endian work file", 3, 0, true},
        {"grey without resolution", 2, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = int(&c - cases);
        const QString page = Path(QString("work_%1.tif").arg(n));
        if (c.banded) {
            CFormatSettings s;
            s.tiffByteOrderIntel = c.byteOrderIntel;
            SetFormatSettings(s);
            const int stride = c.colorMode == 3 ? 61 * 3 : 61;
            ASSERT_EQ(WritePage(page, {0, c.colorMode, 300}, 61, rows, stride, 47, 16, 47), 0);
        } else {
            fixtures::Page grey = fixtures::MakePage(fixtures::Kind::Grey, 61, 47);
            fmt_test::TiffLayout layout;
            layout.noResolution = true;
            ASSERT_TRUE(fmt_test::WriteTiff(page, {grey}, layout));
        }
        ASSERT_TRUE(CTIFFUty::IsPlainUncompressedPage(page));
        const QString stored = Path(QString("stored_%1.tif").arg(n));
        const QString converted = Path(QString("converted_%1.tif").arg(n));
        // Gives 0 when the page was stored; the next test shows 1 for pages that are not of the
        // plain kind. IsPlainUncompressedPage is asked beforehand, so a wrong answer there is told
        // apart from a failed store.
        ASSERT_EQ(CTIFFUty::StoreUncompressedPage(page, stored), 0);
        ASSERT_EQ(fmt_test::RunTool(converter, {page, converted, "NONE", "60"}).exitCode, 0);
        // Tags and pixels as the converter writes them, down to the last byte of the file.
        const TagFacts a = ReadTags(stored), b = ReadTags(converted);
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(a.length, b.length);
        EXPECT_EQ(a.photometric, b.photometric);
        EXPECT_EQ(a.spp, b.spp);
        EXPECT_EQ(a.xres, b.xres);
        // The result is little-endian even where the work file is big-endian, so storing such a
        // page takes a new header and directory, not a copy of the file.
        EXPECT_FALSE(a.bigEndian);
        EXPECT_EQ(ReadRawRows(stored), ReadRawRows(page));
        EXPECT_EQ(ReadRawRows(stored), ReadRawRows(converted));
        EXPECT_TRUE(fmt_test::ReadAll(stored) == fmt_test::ReadAll(converted));
    }
}

TEST_F(TIFFUtyTest, PagesTheConverterWouldChangeAreNotStoredAsRead) {
    struct Case {
        const char* name;
        fixtures::Kind kind;
        fmt_test::TiffLayout layout;
        int pages;
    };
    // Each layout differs from a plain page in one point, so a case fails for that reason alone.
    // Eight rows a strip give 4 strips for the 30 rows.
    fmt_test::TiffLayout packBits, reversedBits, strips, plain;
    packBits.compression = COMPRESSION_PACKBITS;
    reversedBits.fillOrder = FILLORDER_LSB2MSB;
    strips.rowsPerStrip = 8;
    const Case cases[] = {
        {"PackBits grey", fixtures::Kind::Grey, packBits, 1},
        {"grey in reversed bit order", fixtures::Kind::Grey, reversedBits, 1},
        {"grey in several strips", fixtures::Kind::Grey, strips, 1},
        {"two grey pages", fixtures::Kind::Grey, plain, 2},
        {"black and white", fixtures::Kind::Bilevel, plain, 1},
        {"red-black palette", fixtures::Kind::RedBlackPalette, plain, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString page = Path(QString("other_%1.tif").arg(&c - cases));
        const fixtures::Page p = fixtures::MakePage(c.kind, 40, 30);
        ASSERT_TRUE(fmt_test::WriteTiff(page, std::vector<fixtures::Page>(size_t(c.pages), p), c.layout));
        EXPECT_FALSE(CTIFFUty::IsPlainUncompressedPage(page));
        const QString stored = Path(QString("other_stored_%1.tif").arg(&c - cases));
        // 1 says that the page was not stored, and no file may stand under the target name
        // afterwards.
        EXPECT_EQ(CTIFFUty::StoreUncompressedPage(page, stored), 1);
        EXPECT_FALSE(QFile::exists(stored));
    }
    EXPECT_FALSE(CTIFFUty::IsPlainUncompressedPage(Path("missing.tif")));
}

// ---- TIFF output held in large pieces ----

// Writes `pages` pages of 37 x 300 grey rows (rowsPerStrip rows a strip) into an open TIFF.
bool WriteGreyPages(TIFF* tif, int pages, uint32_t rowsPerStrip, uint16_t compression) {
    std::vector<uint8_t> row(37);
    for (int p = 0; p < pages; ++p) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 37u);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 300u);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 200.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 200.0f);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        for (uint32_t y = 0; y < 300; ++y) {
            // The page number is part of the pattern, so pages that were mixed up or written twice
            // would show in the comparison.
            for (size_t x = 0; x < row.size(); ++x)
                row[x] = uint8_t((x / 4 + y / 3 + p) % 7 == 0 ? 0 : x * y + p);
            if (TIFFWriteScanline(tif, row.data(), y, 0) != 1)
                return false;
        }
        // With several pages each directory has to be written before the next page's tags are set.
        // A single page leaves its directory to the close, so the cases cover both ways of writing
        // one.
        if (pages > 1 && TIFFWriteDirectory(tif) != 1)
            return false;
    }
    return true;
}

TEST_F(TIFFUtyTest, BufferedOutputWritesTheFileLibtiffWritesByItself) {
    struct Case {
        const char* name;
        const char* mode;
        int pages;
        uint32_t rowsPerStrip;
        uint16_t compression;
    };
    // One row a strip makes 300 strips on a page and so many small pieces of output; 7-row strips
    // make 43, the last of 6 rows. The 8 in a mode asks libtiff for BigTIFF.
    const Case cases[] = {
        {"a row a strip, PackBits", "wl", 1, 1, COMPRESSION_PACKBITS},
        {"one strip, big-endian", "wb", 1, 300, COMPRESSION_NONE},
        {"three pages of 7-row strips", "wl", 3, 7, COMPRESSION_PACKBITS},
        {"BigTIFF, a row a strip", "wl8", 2, 1, COMPRESSION_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString direct = Path(QString("direct_%1.tif").arg(&c - cases));
        const QString held = Path(QString("held_%1.tif").arg(&c - cases));
        TIFF* tif = TIFFOpen(QFile::encodeName(direct).constData(), c.mode);
        ASSERT_NE(tif, nullptr);
        ASSERT_TRUE(WriteGreyPages(tif, c.pages, c.rowsPerStrip, c.compression));
        TIFFClose(tif);
        CBufferedTiffOutput output;
        tif = output.Open(held, c.mode);
        ASSERT_NE(tif, nullptr);
        ASSERT_TRUE(WriteGreyPages(tif, c.pages, c.rowsPerStrip, c.compression));
        // The handle from Open belongs to the output object: its Close finishes the TIFF and
        // reports whether the file was written, so TIFFClose is not called on it here.
        EXPECT_TRUE(output.Close());
        const QByteArray a = fmt_test::ReadAll(direct), b = fmt_test::ReadAll(held);
        // The lower bound of 2775 bytes keeps two empty or broken files from passing as equal.
        ASSERT_GT(a.size(), 37 * 300 / 4);
        EXPECT_TRUE(a == b) << "libtiff " << a.size() << " bytes, held " << b.size();
    }
}

TEST_F(TIFFUtyTest, BufferedOutputTellsAFileThatCouldNotBeWritten) {
    // The device is full: nothing reaches it, which the close reports.
    CBufferedTiffOutput output;
    // /dev/full is a Linux device that opens like a file and fails each write for lack of space,
    // so the handle is valid and the trouble comes later.
    TIFF* tif = output.Open("/dev/full", "wl");
    ASSERT_NE(tif, nullptr);
    // The result is left unused, because rows held in memory may seem written; the answer that
    // counts is that of Close.
    WriteGreyPages(tif, 1, 1, COMPRESSION_NONE);
    EXPECT_FALSE(output.Close());
    // A file that cannot be made at all is told at once by a null handle, before any row is
    // written.
    EXPECT_EQ(output.Open(Path("missing/folder/x.tif"), "wl"), nullptr);
}
