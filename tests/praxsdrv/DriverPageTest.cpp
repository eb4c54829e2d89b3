// Whole sessions through the driver functions: every band layout compared with the sheet's pixels.

#include "DriverTestSession.h"
#include "formats/FormatSettings.h"
#include "formats/JTConv.h"
#include "formats/TIFFUty.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <tiffio.h>

#include <QFile>

using namespace drivertest;

namespace {

// An RGB sheet image at 100 dpi: the fixture pattern with a black and a pure red block on it.
struct SheetImage {
    fixtures::Page page;
    QString path;
    // Rows follow each other without padding, three bytes a pixel. In a sheet 413 wide, pixel
    // (2,1) starts at byte (413 + 2) * 3 = 1245.
    const uint8_t* Pixel(int x, int y) const { return page.pixels.data() + (size_t(y) * page.width + x) * 3; }
};

// The default width of 413 is no multiple of 8 or 32, so rows of packed bits end inside a byte and
// padding gets tested.
SheetImage MakeSheetImage(int width = 413, int height = 300) {
    SheetImage s;
    s.page = fixtures::MakePage(fixtures::Kind::Rgb, width, height, 1, 7, 100.0);
    // The upper bounds are exclusive: the black block covers columns 30 to 119 and rows 40 to 89.
    for (int y = 40; y < 90; ++y)
        for (int x = 30; x < 120; ++x) {
            uint8_t* p = s.page.pixels.data() + (size_t(y) * width + x) * 3;
            p[0] = p[1] = p[2] = 0;
        }
    for (int y = 120; y < 170; ++y)
        for (int x = 200; x < 290; ++x) {
            uint8_t* p = s.page.pixels.data() + (size_t(y) * width + x) * 3;
            // This red has a luminance of 84, below the limit of 128. It must therefore come out
            // dark in black and white, yet land in the red plane alone in red-black.
            p[0] = 230;
            p[1] = 20;
            p[2] = 30;
        }
    s.path = testenv::NewFolder() + "/sheet.tif";
    EXPECT_TRUE(fixtures::WriteTiff(s.path, {s.page}));
    return s;
}

praxssim::SheetDescription ImageSheet(const SheetImage& image) {
    praxssim::SheetDescription desc;
    desc.name = "image";
    desc.imagePath = image.path.toStdString();
    return desc;
}

// One full session over one sheet: open, lock, mode, action, wait, scan, window, read, unlock, close.
PageData ScanOne(const praxssim::SheetDescription& sheet, const Window& w) {
    // The simulated device keeps state outside the session, so it is reset before each scan and
    // then given just this sheet.
    praxssim::ResetDevice();
    praxssim::SetRefillSheets({sheet}, true);
    PageData page;
    Session s;
    // The function returns a value, so ASSERT cannot be used here. A failed step is recorded and
    // the session still runs on to Unlock and Close.
    EXPECT_EQ(s.Open(), 0);
    EXPECT_EQ(s.Lock(1), 0);
    EXPECT_EQ(s.SetMode(), 0);
    EXPECT_EQ(s.SetAction(1), 0);
    EXPECT_EQ(s.WaitReady(), 0);
    EXPECT_EQ(s.Scan(), 0);
    EXPECT_EQ(s.SetWindow(w), 0);
    EXPECT_EQ(s.ReadPage(&page), 0);
    EXPECT_EQ(s.Unlock(), 0);
    EXPECT_EQ(s.Close(), 0);
    // Once the session is closed, no record may be left alive.
    EXPECT_EQ(praxssim::LiveRecords(), 0);
    return page;
}

// One window setting and its test name. The scale is in thousandths, so 1000 keeps the size and
// 2000 doubles it. Offsets and erase widths count pixels at the window's resolution, before
// scaling.
struct LayoutCase {
    const char* name;
    int composition;
    int resolution;
    int scale;
    int xOffset, yOffset;
    int eraseLeft, eraseTop;
    bool mirror;
};

// GoogleTest finds this overload by the argument's type and prints the name in place of the raw
// bytes of the struct.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Works out every expected pixel from the sheet image with its own integer arithmetic and compares
// it with the bytes the session returned.
TEST_P(LayoutTest, PageBytesFollowTheSheetPixels) {
    const LayoutCase c = GetParam();
    const SheetImage image = MakeSheetImage();
    // The resolution of the page after scaling: 100 dpi at scale 2000 gives 200, the same as 200
    // dpi at scale 1000.
    const int eff = c.resolution * c.scale / 1000;
    Window w;
    w.composition = c.composition;
    w.resolution = c.resolution;
    w.scale = c.scale;
    // The sheet image has 100 dpi, so its 413 columns become 826 at 200 dpi.
    w.widthPx = image.page.width * c.resolution / 100;
    // The length is cut by the offset so that the window ends with the sheet, 300 - 20 = 280
    // lines. The width is not cut: with an x offset of 10, the last 10 columns lie beyond the
    // sheet and must be white.
    w.lengthPx = image.page.height * c.resolution / 100 - c.yOffset;
    w.xOffset = c.xOffset;
    w.yOffset = c.yOffset;
    w.eraseLeft = c.eraseLeft;
    w.eraseTop = c.eraseTop;
    w.mirror = c.mirror;
    const PageData page = ScanOne(ImageSheet(image), w);

    const int width = w.widthPx * c.scale / 1000;
    const int lines = w.lengthPx * c.scale / 1000;
    // These checks stop the test on failure, because the loops below index the bytes with these
    // sizes.
    ASSERT_EQ(page.first.ScanWidth, width);
    ASSERT_EQ(page.first.ScanHeight, lines); // a fixed window knows its length from the start
    ASSERT_EQ(page.readResult, 1);
    EXPECT_TRUE(page.exactBands);
    ASSERT_EQ(page.bytes.size(), size_t(page.bytesPerLine) * lines);

    const int eraseL = c.eraseLeft * c.scale / 1000, eraseT = c.eraseTop * c.scale / 1000;
    int mismatches = 0;
    // The loops stop at five mismatches, so a wrong layout does not report every pixel of the
    // page.
    for (int y = 0; y < lines && mismatches < 5; ++y) {
        const uint8_t* row = page.bytes.data() + size_t(y) * page.bytesPerLine;
        for (int x = 0; x < width && mismatches < 5; ++x) {
            // Mirroring swaps columns within the page: at a width of 413, column 0 shows sheet
            // column 412.
            const int xs = c.mirror ? width - 1 - x : x;
            // The division rounds down, so at 200 dpi page columns 4 and 5 both show sheet column
            // 2. The offset is converted to sheet pixels separately.
            const int sx = xs * 100 / eff + c.xOffset * 100 / c.resolution;
            const int sy = y * 100 / eff + c.yOffset * 100 / c.resolution;
            static const uint8_t white[3] = {255, 255, 255};
            // The erased frame is measured on the finished page, hence x and not the mirrored xs.
            const bool erased = x < eraseL || y < eraseT;
            const uint8_t* p =
                erased || sx >= image.page.width || sy >= image.page.height ? white : image.Pixel(sx, sy);
            // Integer luminance with weights that add up to 1000; the added 500 rounds to the
            // nearest value.
            const int lum = (299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000;
            const bool red = p[0] >= 160 && p[1] < 100 && p[2] < 100;
            bool ok = true;
            switch (c.composition) {
            case ZSC_COMP_BW:
                // The leftmost pixel is the highest bit and a set bit means dark. Pixel 10 is in
                // byte 1 under mask 0x20.
                ok = bool(row[x / 8] & (0x80 >> (x % 8))) == (lum < 128);
                break;
            case ZSC_COMP_GRAY:
                // Grey is stored inverted: white is 0 and black is 255.
                ok = row[x] == 255 - lum;
                break;
            case ZSC_COMP_REDBLACK: {
                // The planes alternate in groups of 8 bytes: 4 bytes of black bits for 32 pixels,
                // then 4 bytes of red bits for the same pixels. Pixel 45 is in group 1, byte 1,
                // mask 0x04, so its black bit is in row[9] and its red bit in row[13].
                const int group = x / 32, byte = (x % 32) / 8, bit = 0x80 >> (x % 8);
                const bool black = row[group * 8 + byte] & bit;
                const bool redBit = row[group * 8 + 4 + byte] & bit;
                // The planes exclude each other: a red pixel must leave its black bit clear,
                // although its luminance is below 128.
                ok = redBit == red && black == (!red && lum < 128);
                break;
            }
            default:
                // Raw colour keeps the sheet's byte order and is not inverted.
                ok = row[x * 3] == p[0] && row[x * 3 + 1] == p[1] && row[x * 3 + 2] == p[2];
            }
            if (!ok) {
                ++mismatches;
                ADD_FAILURE() << c.name << ": pixel " << x << "," << y;
            }
        }
        // Bits past the width are white.
        if (c.composition == ZSC_COMP_BW) {
            // The boundary counts pixels, padding included. At a width of 413 the check begins at
            // the sixth bit of byte 51.
            for (int x = width; x < page.first.ScanWidthBoundary; ++x)
                if (row[x / 8] & (0x80 >> (x % 8)))
                    ADD_FAILURE() << "padding bit set at " << x << "," << y, ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores. An effective 200 dpi is reached both through the resolution and through the
// scale.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutTest,
    ::testing::Values(LayoutCase{"bw", ZSC_COMP_BW, 100, 1000, 0, 0, 0, 0, false},
                      LayoutCase{"grey", ZSC_COMP_GRAY, 100, 1000, 0, 0, 0, 0, false},
                      LayoutCase{"rgb", ZSC_COMP_COLOR_RAW, 100, 1000, 0, 0, 0, 0, false},
                      LayoutCase{"redblack", ZSC_COMP_REDBLACK, 100, 1000, 0, 0, 0, 0, false},
                      LayoutCase{"rgb200dpi", ZSC_COMP_COLOR_RAW, 200, 1000, 0, 0, 0, 0, false},
                      LayoutCase{"bwScale200", ZSC_COMP_BW, 100, 2000, 0, 0, 0, 0, false},
                      LayoutCase{"redblack200dpi", ZSC_COMP_REDBLACK, 200, 1000, 0, 0, 0, 0, false},
                      LayoutCase{"greyOffsets", ZSC_COMP_GRAY, 100, 1000, 10, 20, 0, 0, false},
                      LayoutCase{"rgbFrameErase", ZSC_COMP_COLOR_RAW, 100, 1000, 0, 0, 7, 5, false},
                      LayoutCase{"rgbMirror", ZSC_COMP_COLOR_RAW, 100, 1000, 0, 0, 0, 0, true}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// --- red-black planes through the banding writer ---

// The palette indexes of a page file as the banding writer leaves it (one byte a pixel).
std::vector<uint8_t> ReadIndexes(const QString& path, int* width, int* height) {
    // A file that cannot be opened gives an empty vector and leaves width and height untouched, so
    // callers set them beforehand.
    std::vector<uint8_t> out;
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return out;
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    *width = int(w);
    *height = int(h);
    // One byte a pixel makes each scanline exactly w bytes, so rows can be read straight into
    // their place.
    out.resize(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        if (TIFFReadScanline(tif, out.data() + size_t(w) * y, y, 0) != 1)
            out.clear();
    TIFFClose(tif);
    return out;
}

// Takes a red-black page from the driver through the banding writer into a file and compares the
// file's palette indexes with the rendered sheet, once for each copy mode.
TEST(RedBlackPlanesTest, MergeToTheSheetInEveryCopyModeAndAddressing) {
    // A sheet narrower than the window, with red discs and black text; 413 pixels is no multiple of 32.
    praxssim::SheetDescription sheet;
    // At 100 dpi, 105 mm come to about 413 pixels and 60 mm to about 236.
    sheet.widthMm = 105;
    sheet.lengthMm = 60;
    sheet.generate.textLines = 4;
    sheet.generate.redMarks = 2;
    praxssim::Raster raster;
    std::string error;
    ASSERT_TRUE(praxssim::RenderSheet(sheet, 100, 100, &raster, &error)) << error;

    struct Mode {
        int lock;           // copy mode + 1
        int compression;    // the window's compression (9 for red-black in copy mode 2)
        bool rowAddressing; // the engine asks the writer for row addressing in copy mode 1
    };
    // Default settings keep changes made by other tests out of the writer's result.
    SetFormatSettings(CFormatSettings());
    for (const Mode m : {Mode{1, 0, false}, Mode{2, 0, true}, Mode{3, 9, false}}) {
        praxssim::ResetDevice();
        praxssim::CopierWindow copier;
        copier.composition = ZSC_COMP_REDBLACK;
        copier.resolution = 100;
        // Only the session with lock 2 reads its page through this window; the other two set their
        // own below.
        praxssim::SetCopierWindow(copier);
        praxssim::SetRefillSheets({sheet}, true);
        Session s;
        ASSERT_EQ(s.Open(), 0);
        ASSERT_EQ(s.Lock(m.lock), 0);
        ASSERT_EQ(s.WaitReady(), 0);
        ASSERT_EQ(s.Scan(), 0);
        if (m.lock != 2) { // copy mode 1 keeps the copier's window
            Window w;
            w.composition = ZSC_COMP_REDBLACK;
            w.compression = m.compression;
            w.resolution = 100;
            w.widthPx = 413;
            w.lengthPx = raster.height;
            ASSERT_EQ(s.SetWindow(w), 0);
        }
        PageData page;
        ASSERT_EQ(s.ReadPage(&page), 0);
        EXPECT_EQ(s.Unlock(), 0);

        // The page file as the engine writes it: bands of whole multiples of 16 lines, each
        // ScanWidthBoundary / 4 bytes a line, closed with the reported length.
        const int width = page.first.ScanWidth;
        // Each pixel takes one bit in each of two planes, hence a quarter byte. A boundary of 416
        // pixels gives 104 bytes a line, 52 for each plane.
        const int stride = page.first.ScanWidthBoundary / 4;
        // The length comes from the last record and the width from the first. The size check below
        // ties both to the bytes really read.
        const int lines = page.last.ScanHeight;
        ASSERT_EQ(page.bytes.size(), size_t(stride) * lines);
        // BandBytes gives a size in bytes; dividing by the stride turns it into the number of
        // lines in a full band.
        const int bandLines = BandBytes(stride) / stride;
        const QString path = testenv::NewFolder() + "/redblack.tif";
        ASSERT_EQ(CTIFFUty::OpenTIFFBanding(path, width, CBandingPageParams{0, 4, 100}, nullptr), 0);
        for (int y = 0; y < lines; y += bandLines) {
            // The last band holds what is left over: 236 lines in bands of 96 are written as 96,
            // 96 and 44.
            const int n = std::min(bandLines, lines - y);
            ASSERT_EQ(CTIFFUty::WriteTIFFBand(path, page.bytes.data() + size_t(y) * stride, n, y, stride,
                                              m.rowAddressing),
                      0);
        }
        ASSERT_EQ(CTIFFUty::CloseTIFFBandingWithLength(nullptr, nullptr, lines), 0);

        int fileWidth = 0, fileLines = 0;
        const std::vector<uint8_t> merged = ReadIndexes(path, &fileWidth, &fileLines);
        ASSERT_EQ(fileWidth, width);
        ASSERT_EQ(fileLines, lines);
        ASSERT_EQ(merged.size(), size_t(width) * lines);
        int mismatches = 0, red = 0;
        // Lines below the end of the rendered sheet are not compared.
        for (int y = 0; y < std::min(lines, raster.height); ++y)
            for (int x = 0; x < width; ++x) {
                static const uint8_t white[3] = {255, 255, 255};
                // Columns to the right of the sheet must come out white.
                const uint8_t* p = x < raster.width ? raster.Pixel(x, y) : white;
                // The palette indexes are 0 for white, 1 for red and 2 for black. Red is tested
                // first because a red pixel can also be dark.
                const int want = praxssim::IsRed(p) ? 1 : praxssim::Luminance(p) < 128 ? 2 : 0;
                red += want == 1;
                mismatches += merged[size_t(y) * width + x] != want;
            }
        // Makes sure the sheet really showed red; otherwise the comparison could pass without
        // testing the red plane.
        EXPECT_GT(red, 100);
        EXPECT_EQ(mismatches, 0) << "lock mode " << m.lock;
    }
}

// --- JPEG transfer ---

struct JpegErr {
    // Must stay the first member: libjpeg hands back a pointer to this manager, and OnJpegError
    // casts it to the whole struct.
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

void OnJpegError(j_common_ptr cinfo) {
    // libjpeg does not allow error_exit to return, and its default handler ends the process. The
    // jump goes back to the setjmp in DecodeJpeg instead.
    longjmp(reinterpret_cast<JpegErr*>(cinfo->err)->jump, 1);
}

// Decodes with libjpeg; false when libjpeg refuses the stream.
bool DecodeJpeg(const std::vector<uint8_t>& data, int* width, int* height, int* channels,
                std::vector<uint8_t>* pixels) {
    jpeg_decompress_struct cinfo;
    JpegErr err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnJpegError;
    // Set before the libjpeg calls below, since an error in one of them jumps back here with a
    // nonzero value. A long jump runs no destructors, so the pixel buffer belongs to the caller
    // and no local with a destructor is made in this function.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), (unsigned long)data.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    *width = int(cinfo.output_width);
    *height = int(cinfo.output_height);
    *channels = cinfo.output_components;
    // The output sizes are valid only after jpeg_start_decompress, so the buffer cannot be sized
    // earlier.
    pixels->resize(size_t(*width) * *height * *channels);
    // jpeg_read_scanlines advances output_scanline, which both places the next row and ends the
    // loop.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels->data() + size_t(cinfo.output_scanline) * *width * *channels;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

struct JpegCase {
    const char* name;
    int composition;
    // The offset of the count's high byte. The frame header begins 5 bytes earlier: the marker
    // 0xFF 0xC0, two length bytes and one byte of sample precision.
    size_t heightOffset; // where the engine writes the line count
    int channels;
};

void PrintTo(const JpegCase& c, std::ostream* os) {
    *os << c.name;
}

class JpegTransferTest : public ::testing::TestWithParam<JpegCase> {};

// Shows that the stream cannot be decoded as delivered, patches the line count as the engine does,
// and then checks both libjpeg's pixels and the engine's own conversion.
TEST_P(JpegTransferTest, DecodesOnceTheHeightIsPatched) {
    const JpegCase c = GetParam();
    const SheetImage image = MakeSheetImage(300, 200);
    Window w;
    w.composition = c.composition;
    w.compression = 1;
    w.resolution = 100;
    w.widthPx = 300;
    w.lengthPx = 200;
    w.quality = 242;
    PageData page = ScanOne(ImageSheet(image), w);
    ASSERT_EQ(page.readResult, 1);
    EXPECT_TRUE(page.exactBands);
    // Guards the fixed offsets used below against a stream that is too short.
    ASSERT_GT(page.bytes.size(), c.heightOffset + 2);
    // The frame header sits where the engine patches it, with the line count still 0.
    EXPECT_EQ(page.bytes[c.heightOffset - 5], 0xFF);
    EXPECT_EQ(page.bytes[c.heightOffset - 4], 0xC0);
    EXPECT_EQ(page.bytes[c.heightOffset], 0);
    EXPECT_EQ(page.bytes[c.heightOffset + 1], 0);
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels;
    // libjpeg refuses an image with a height of 0, so the patch below is really needed.
    EXPECT_FALSE(DecodeJpeg(page.bytes, &width, &height, &channels, &pixels));

    const int lines = page.last.ScanHeight;
    ASSERT_EQ(lines, 200);
    // JPEG stores the count with its high byte first: 200 becomes 0x00 0xC8.
    page.bytes[c.heightOffset] = uint8_t(lines >> 8);
    page.bytes[c.heightOffset + 1] = uint8_t(lines & 0xFF);
    ASSERT_TRUE(DecodeJpeg(page.bytes, &width, &height, &channels, &pixels));
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 200);
    ASSERT_EQ(channels, c.channels);
    // Sums the absolute differences over all pixels. A grey pixel has a single channel and is
    // weighted by 3, so one divisor serves both cases.
    double diff = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = image.Pixel(x, y);
            const uint8_t* q = pixels.data() + (size_t(y) * width + x) * channels;
            if (channels == 3)
                diff += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
            else
                diff += 3 * std::abs((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000 - q[0]);
        }
    // JPEG loses detail, so the pixels are not compared exactly; the mean difference per channel
    // must stay below 6 of 255 steps.
    EXPECT_LT(diff / (double(width) * height * 3), 6.0);

    // The engine's own conversion takes the patched stream to a page file of the same size.
    const QString dir = testenv::NewFolder();
    QFile jpg(dir + "/page.jpg");
    ASSERT_TRUE(jpg.open(QIODevice::WriteOnly));
    ASSERT_EQ(jpg.write(reinterpret_cast<const char*>(page.bytes.data()), qint64(page.bytes.size())),
              qint64(page.bytes.size()));
    // Closing flushes the buffered bytes, which the conversion then reads through the path.
    jpg.close();
    CJTConv conv;
    ASSERT_EQ(conv.JpegToTIFF(nullptr, dir + "/page.jpg", dir + "/page.tif", 1, nullptr), 0);
    int bits = 0, palette = 0, tifWidth = 0, tifLength = 0;
    ASSERT_EQ(CTIFFUty::GetImageInfo(dir + "/page.tif", &bits, &palette, &tifWidth, &tifLength, nullptr), 1);
    EXPECT_EQ(tifWidth, 300);
    EXPECT_EQ(tifLength, 200);
    // The depth counts all channels of a pixel: 24 for colour and 8 for grey.
    EXPECT_EQ(bits, channels * 8);
}

INSTANTIATE_TEST_SUITE_P(Transfers, JpegTransferTest,
                         ::testing::Values(JpegCase{"colour", ZSC_COMP_COLOR_JPEG, 163, 3},
                                           JpegCase{"grey", ZSC_COMP_GRAY, 94, 1}),
                         [](const ::testing::TestParamInfo<JpegCase>& info) {
                             return std::string(info.param.name);
                         });

// --- generated sheets ---

TEST(GeneratedSheetTest, ScannedPageEqualsTheRenderedSheet) {
    // The window has exactly the size of the rendered sheet at the same 100 dpi, so nothing is
    // scaled, cut or padded and the bytes can be compared as a whole.
    for (const praxssim::SheetDescription& sheet : praxssim::DefaultSheets()) {
        praxssim::Raster raster;
        std::string error;
        ASSERT_TRUE(praxssim::RenderSheet(sheet, 100, 100, &raster, &error)) << error;
        Window w;
        w.composition = ZSC_COMP_COLOR_RAW;
        w.resolution = 100;
        w.widthPx = raster.width;
        w.lengthPx = raster.height;
        const PageData page = ScanOne(sheet, w);
        ASSERT_EQ(page.bytes.size(), raster.rgb.size()) << sheet.name;
        // Comparing inside EXPECT_TRUE keeps a failure from printing the two byte vectors.
        EXPECT_TRUE(page.bytes == raster.rgb) << sheet.name;
    }
}

// Measures the rendered rasters directly, without a scan, so that tests which compare pages with
// them rest on known content.
TEST(GeneratedSheetTest, SheetsShowWhatTheyAreMadeOf) {
    // Colour chart: eight pure bars and a ramp of 16 grey steps from white to black.
    praxssim::SheetDescription chart;
    chart.generate.greyRamp = true;
    chart.generate.colourBars = true;
    praxssim::Raster r;
    std::string error;
    ASSERT_TRUE(praxssim::RenderSheet(chart, 100, 100, &r, &error));
    const double pxPerMm = 100 / 25.4;
    // Heights are measured up from the bottom of a 297 mm sheet: 25 mm up is row 1070 and 40 mm up
    // is row 1011.
    const int barRow = int((297 - 25) * pxPerMm), rampRow = int((297 - 40) * pxPerMm);
    // The bars share the 180 mm between two margins of 15 mm, 22.5 mm for each.
    const double step = (210 - 30) / 8.0;
    const uint8_t bars[8][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255}, {0, 255, 255},
                                {255, 0, 255}, {255, 255, 0}, {0, 0, 0},   {255, 255, 255}};
    for (int k = 0; k < 8; ++k) {
        // Samples the middle of a bar, away from its edges. Bar 0 is sampled at 26.25 mm, which is
        // column 103.
        const uint8_t* p = r.Pixel(int((15 + (k + 0.5) * step) * pxPerMm), barRow);
        EXPECT_EQ(std::vector<uint8_t>(p, p + 3), std::vector<uint8_t>(bars[k], bars[k] + 3)) << "bar " << k;
    }
    // Each of the 16 steps is 11.25 mm wide and 17 levels darker than the one before, from 255
    // down to 255 - 17 * 15 = 0.
    const double rampStep = (210 - 30) / 16.0;
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(r.Pixel(int((15 + (k + 0.5) * rampStep) * pxPerMm), rampRow)[0], 255 - 17 * k);

    // A rule turned by 2 degrees: its centre line rises by tan(2°) over its run.
    praxssim::SheetDescription drawing;
    drawing.generate.rule = true;
    drawing.generate.ruleAngleDeg = 2.0;
    ASSERT_TRUE(praxssim::RenderSheet(drawing, 300, 300, &r, &error));
    // The mean row of the black pixels in a column, or -1 when the column has none. It reads r by
    // reference, so it measures the sheet rendered last.
    auto centreRow = [&](int x) {
        long sum = 0, n = 0;
        for (int y = 0; y < r.height; ++y)
            if (r.Pixel(x, y)[0] == 0)
                sum += y, ++n;
        return n ? double(sum) / n : -1.0;
    };
    // Columns well apart make the angle precise. On a sheet 2480 pixels wide they are 744 and
    // 1736, where 2 degrees make about 35 rows of difference and the tolerance of 0.1 degree
    // nearly 2 rows.
    const int x1 = int(0.3 * r.width), x2 = int(0.7 * r.width);
    // Row numbers grow downwards, so a positive angle means that the line is lower at its right
    // end.
    const double angle = std::atan2(centreRow(x2) - centreRow(x1), double(x2 - x1)) * 180 / M_PI;
    EXPECT_NEAR(angle, 2.0, 0.1);

    // Specks of 1, 3 and 6 pixels: black runs of those lengths on the speck row.
    praxssim::SheetDescription specks;
    specks.generate.speckSizesPx = {1, 3, 6};
    ASSERT_TRUE(praxssim::RenderSheet(specks, 200, 200, &r, &error));
    std::vector<int> runs;
    for (int y = 0; y < r.height; ++y) {
        int run = 0;
        // Runs one step past the last column so that a run touching the right edge is closed too;
        // the width test comes first and keeps Pixel inside the row.
        for (int x = 0; x <= r.width; ++x) {
            if (x < r.width && r.Pixel(x, y)[0] == 0) {
                ++run;
            } else if (run) {
                runs.push_back(run);
                run = 0;
            }
        }
    }
    // Runs are found row by row, with the specks mixed, so they are sorted before the comparison.
    std::sort(runs.begin(), runs.end());
    // 1 row of 1, 3 rows of 3, 6 rows of 6.
    std::vector<int> expected = {1, 3, 3, 3, 6, 6, 6, 6, 6, 6};
    EXPECT_EQ(runs, expected);

    // Red marks: four red discs; text: black glyphs in the text band.
    praxssim::SheetDescription marked;
    marked.generate.redMarks = 4;
    marked.generate.textLines = 3;
    ASSERT_TRUE(praxssim::RenderSheet(marked, 100, 100, &r, &error));
    int redRuns = 0, blackPixels = 0;
    // A single column 15 mm from the right edge, number 767, is followed down the sheet to count
    // the discs.
    const int markX = int((210 - 15) * pxPerMm);
    bool inRed = false;
    for (int y = 0; y < r.height; ++y) {
        const bool red = praxssim::IsRed(r.Pixel(markX, y));
        // Counts only the change from not red to red, so a disc many rows high counts once.
        redRuns += red && !inRed;
        inRed = red;
        for (int x = 0; x < r.width; ++x)
            blackPixels += r.Pixel(x, y)[0] == 0;
    }
    EXPECT_EQ(redRuns, 4);
    EXPECT_GT(blackPixels, 500);
}

// Covers the two other outcomes of an image sheet: a JPEG file is decoded into the page, and a
// file that does not exist shows up as a document jam.
TEST(ImageSheetTest, JpegSheetIsReadAndAMissingImageJams) {
    fixtures::Page jpegPage = fixtures::MakePage(fixtures::Kind::Rgb, 120, 80, 1, 3, 100.0);
    const QString path = testenv::NewFolder() + "/sheet.jpg";
    ASSERT_TRUE(fixtures::WriteJpeg(path, jpegPage, 95));
    praxssim::SheetDescription desc;
    desc.imagePath = path.toStdString();
    Window w;
    w.composition = ZSC_COMP_COLOR_RAW;
    w.resolution = 100;
    w.widthPx = 120;
    w.lengthPx = 80;
    const PageData page = ScanOne(desc, w);
    // 28800 bytes: a raw colour row of 120 pixels carries no padding, so the page can be compared
    // byte by byte with the fixture.
    ASSERT_EQ(page.bytes.size(), size_t(120 * 80 * 3));
    double diff = 0;
    for (size_t i = 0; i < page.bytes.size(); ++i)
        diff += std::abs(int(page.bytes[i]) - int(jpegPage.pixels[i]));
    // The sheet went through lossy JPEG at quality 95, so only the mean difference is limited.
    EXPECT_LT(diff / page.bytes.size(), 8.0);

    // Clears what the first scan left in the device before the missing sheet is loaded.
    praxssim::ResetDevice();
    praxssim::SheetDescription missing;
    missing.imagePath = "/nonexistent/sheet.tif";
    praxssim::SetRefillSheets({missing}, true);
    Session s;
    ASSERT_EQ(s.Open(), 0);
    ASSERT_EQ(s.Lock(), 0);
    ASSERT_EQ(s.WaitReady(), 0);
    // Opening, locking and waiting succeed with the missing image; the scan is the first call to
    // report it.
    EXPECT_EQ(zscScan(s.handle), ZSC_ERR_IIT_HARDWAREERROR);
    // The error code names only a hardware error; the sense value tells that it was a jam.
    EXPECT_EQ(s.Sense(), ZSC_SENSE_DOCUMENT_JAM);
}

} // namespace
