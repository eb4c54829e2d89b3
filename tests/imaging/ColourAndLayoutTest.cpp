#include "imaging/ColourResolution.h"
#include "imaging/ImageCodec.h"
#include "imaging/PageFormatRegistry.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <gtest/gtest.h>
#include <tiffio.h>

using fixtures::Kind;

namespace {
// The size and sample layout of the page being written.
void SetPageLayout(TIFF* t, uint32_t width, uint32_t length, int bitsPerSample, int samplesPerPixel,
                   int photometric) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bitsPerSample);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samplesPerPixel);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
}
} // namespace

// To 1 bit: the nearer of black and white by luminance, no dithering; to 8 bits with a palette:
// the nearest entry, the first of equals.
TEST(ColourResolution, NearestColoursWithoutDithering) {
    CPageBitmap rgb;
    ASSERT_TRUE(rgb.Allocate(6, 1, 24));
    const uint8_t px[18] = {0, 0, 0, 255, 255, 255, 255, 0, 0, 128, 128, 128, 120, 120, 120, 250, 10, 10};
    std::memcpy(rgb.Row(0), px, sizeof px);
    CPageBitmap mono;
    ASSERT_TRUE(mono.CopyFrom(rgb));
    ASSERT_EQ(ChangeColourResolution(mono, 1), ImgOk);
    const int expectMono[6] = {1, 0, 1, 0, 1, 1}; // red's luminance is 76: black
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(mono.PixelIndex(x, 0), expectMono[x]) << x;

    std::vector<RgbQuad> wrb(256, MakeQuad(0, 0, 0));
    wrb[0] = MakeQuad(255, 255, 255);
    wrb[1] = MakeQuad(255, 0, 0);
    ASSERT_EQ(ChangeColourResolution(rgb, 8, ColourUsePalette, wrb.data(), 256), ImgOk);
    const int expectIdx[6] = {2, 0, 1, 0, 2, 1}; // black is entry 2, the first black; 128 is nearer white
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(rgb.PixelIndex(x, 0), expectIdx[x]) << x;
    EXPECT_EQ(rgb.Palette()[1], MakeQuad(255, 0, 0));

    // 1 bit to 8 with that palette: white 0, black 2; and back up to 24 bits.
    CPageBitmap one;
    ASSERT_TRUE(one.Allocate(9, 1, 1));
    one.SetPixelIndex(8, 0, 1);
    ASSERT_EQ(ChangeColourResolution(one, 8, ColourUsePalette, wrb.data(), 256), ImgOk);
    EXPECT_EQ(one.PixelIndex(0, 0), 0);
    EXPECT_EQ(one.PixelIndex(8, 0), 2);
    ASSERT_EQ(ChangeColourResolution(one, 24), ImgOk);
    EXPECT_EQ(one.PixelColour(8, 0), MakeQuad(0, 0, 0));
    EXPECT_EQ(one.PixelColour(0, 0), MakeQuad(255, 255, 255));
}

TEST(PageBitmap, GreyTestPaletteRegionFill) {
    CPageBitmap b;
    ASSERT_TRUE(b.Allocate(10, 4, 8));
    EXPECT_EQ(b.GreyPaletteKind(), 1);
    for (int i = 0; i < 256; ++i)
        b.Palette()[i] = MakeQuad(255 - i, 255 - i, 255 - i);
    EXPECT_EQ(b.GreyPaletteKind(), 2);
    const RgbQuad red = MakeQuad(255, 0, 0);
    b.SetPaletteColors(1, 1, &red);
    EXPECT_EQ(b.GreyPaletteKind(), 0);
    // White fill of a region only.
    b.Palette() = CPageBitmap::DefaultPalette(8);
    for (int y = 0; y < 4; ++y)
        std::memset(b.Row(y), 0, 10);
    b.SetRegionRect(QRect(2, 1, 3, 2));
    b.FillWhite();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(b.PixelIndex(x, y), (x >= 2 && x < 5 && y >= 1 && y < 3) ? 255 : 0) << x << "," << y;
    EXPECT_TRUE(b.HasRegion());
    b.FreeRegion();
    EXPECT_FALSE(b.HasRegion());
    EXPECT_FALSE(b.Allocate(0, 5, 8));
    EXPECT_FALSE(b.Allocate(5, 5, 3));
}

// Tiled pages, minimum-is-black bilevel pages, 4-bit pages and colour read through libtiff's RGBA
// interface (16 bits per sample) all come out in page-bitmap layout.
TEST(PageCodec, TiledAndUnusualLayouts) {
    const QString dir = testenv::NewFolder();
    const QString path = dir + QStringLiteral("/odd.tif");
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    ASSERT_NE(t, nullptr);
    // Page 1: tiled 8-bit grey, 40 x 35 with 16 x 16 tiles, LZW.
    SetPageLayout(t, 40, 35, 8, 1, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    std::vector<uint8_t> tile(256);
    for (uint32_t ty = 0; ty < 35; ty += 16)
        for (uint32_t tx = 0; tx < 40; tx += 16) {
            for (int i = 0; i < 256; ++i)
                tile[i] = static_cast<uint8_t>((tx + i % 16) * 3 + (ty + i / 16));
            ASSERT_GT(TIFFWriteTile(t, tile.data(), tx, ty, 0, 0), 0);
        }
    TIFFWriteDirectory(t);
    // Page 2: bilevel, minimum is black, 12 x 2.
    SetPageLayout(t, 12, 2, 1, 1, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    uint8_t bl[2][2] = {{0xF0, 0xF0}, {0x0F, 0xF0}};
    TIFFWriteScanline(t, bl[0], 0, 0);
    TIFFWriteScanline(t, bl[1], 1, 0);
    TIFFWriteDirectory(t);
    // Page 3: RGB with 16 bits per sample, 3 x 1.
    SetPageLayout(t, 3, 1, 16, 3, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    uint16_t rgb16[9] = {65535, 0, 0, 0, 65535, 0, 0, 0, 65535};
    TIFFWriteScanline(t, rgb16, 0, 0);
    TIFFWriteDirectory(t);
    // Page 4: 4-bit grey.
    SetPageLayout(t, 4, 1, 4, 1, PHOTOMETRIC_MINISBLACK);
    uint8_t nib[2] = {0x0F, 0x8A};
    TIFFWriteScanline(t, nib, 0, 0);
    TIFFClose(t);

    CPageBitmap b;
    ASSERT_EQ(CImageCodec::LoadPage(path, 1, 0, LoadNormal, b), ImgOk);
    for (int y = 0; y < 35; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(b.PixelIndex(x, y), static_cast<uint8_t>(x * 3 + y)) << x << "," << y;
    ASSERT_EQ(CImageCodec::LoadPage(path, 2, 0, LoadNormal, b), ImgOk);
    EXPECT_EQ(b.BitsPerPixel(), 1);
    EXPECT_EQ(b.PixelIndex(0, 0), 0); // white in the file: not set
    EXPECT_EQ(b.PixelIndex(4, 0), 1);
    EXPECT_EQ(b.PixelIndex(11, 0), 0);
    EXPECT_EQ(b.PixelIndex(7, 0), 1);
    EXPECT_EQ(b.PixelIndex(0, 1), 1);
    ASSERT_EQ(CImageCodec::LoadPage(path, 3, 0, LoadNormal, b), ImgOk);
    EXPECT_EQ(b.BitsPerPixel(), 24);
    EXPECT_EQ(b.PixelColour(0, 0), MakeQuad(255, 0, 0));
    EXPECT_EQ(b.PixelColour(2, 0), MakeQuad(0, 0, 255));
    ASSERT_EQ(CImageCodec::LoadPage(path, 4, 0, LoadNormal, b), ImgOk);
    EXPECT_EQ(b.BitsPerPixel(), 4);
    EXPECT_EQ(b.PixelColour(1, 0), MakeQuad(255, 255, 255));
    EXPECT_EQ(b.PixelColour(2, 0), MakeQuad(136, 136, 136));
    // Converted on load: the tiled grey page at 1 bit.
    ASSERT_EQ(CImageCodec::LoadPage(path, 1, 1, LoadNormal, b), ImgOk);
    EXPECT_EQ(b.BitsPerPixel(), 1);
    EXPECT_EQ(b.PixelIndex(0, 0), 1);
    EXPECT_EQ(b.PixelIndex(39, 34), 0);
    // A JPEG file at 8 bits (grey) and its own 24.
    const QString jpg = dir + QStringLiteral("/c.jpg");
    ASSERT_TRUE(fixtures::WriteJpeg(jpg, fixtures::MakePage(Kind::Rgb, 30, 20)));
    ASSERT_EQ(CImageCodec::LoadPage(jpg, 1, 8, LoadNormal, b), ImgOk);
    EXPECT_EQ(b.BitsPerPixel(), 8);
    EXPECT_EQ(b.GreyPaletteKind(), 1);
    ASSERT_EQ(CImageCodec::LoadPage(jpg, 1, 0, LoadNormal, b), ImgOk);
    EXPECT_EQ(b.BitsPerPixel(), 24);
}

namespace {
// A stand-in for a later page format: one 8 x 8 page per file that starts with "FAKEPAGE".
class CFakeFormat : public IPageFormatHandler {
public:
    bool Recognises(const QString& path) const override {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) && f.read(8) == "FAKEPAGE";
    }
    bool Writes(int format) const override { return format == FmtPdf; }
    int ReadInfo(const QString&, int page, bool, CImageFileInfo& info) override {
        if (page != 1)
            return ImgErrBadPage;
        info.format = FmtPdf;
        info.width = info.height = 8;
        info.bitsPerPixel = 1;
        info.pageCount = 1;
        info.xResolution = info.yResolution = 100;
        return ImgOk;
    }
    int LoadPage(const QString&, int, CPageBitmap& b) override {
        b.Allocate(8, 8, 1);
        b.SetPixelIndex(3, 3, 1);
        return ImgOk;
    }
    int SavePage(const QString& path, const CPageBitmap& b, int, int, int pageNumber, uint32_t) override {
        QFile f(path);
        saved.push_back(pageNumber);
        return f.open(QIODevice::WriteOnly) && f.write("FAKEPAGE") == 8 && b.PixelIndex(3, 3) == 1
                   ? ImgOk
                   : ImgErrWrite;
    }
    std::vector<int> saved;
};
} // namespace

// Formats connected later plug in through the registry, for reading and for writing.
TEST(PageCodec, RegisteredFormatHandlersReadAndWrite) {
    auto handler = std::make_shared<CFakeFormat>();
    RegisterPageFormatHandler(handler);
    const QString dir = testenv::NewFolder();
    const QString fake = dir + QStringLiteral("/a.fake");
    CPageBitmap b;
    ASSERT_TRUE(b.Allocate(8, 8, 1));
    b.SetPixelIndex(3, 3, 1);
    EXPECT_EQ(CImageCodec::SavePage(fake, b, FmtPdf, 0, 0, 0, nullptr), ImgOk);
    CImageFileInfo info;
    ASSERT_EQ(ReadImageFileInfo(fake, 1, true, info), ImgOk);
    EXPECT_EQ(info.format, FmtPdf);
    const QString tif = dir + QStringLiteral("/a.tif");
    ASSERT_EQ(CImageCodec::ConvertFile(fake, tif, FmtTiffFax4, 0, 0, 1, nullptr), ImgOk);
    ASSERT_EQ(CImageCodec::LoadPage(tif, 1, 0, LoadNormal, b), ImgOk);
    EXPECT_EQ(b.PixelIndex(3, 3), 1);
    EXPECT_EQ(b.PixelIndex(4, 3), 0);
    UnregisterPageFormatHandler(handler);
    EXPECT_EQ(ReadImageFileInfo(fake, 1, true, info), ImgErrNotImage);
    EXPECT_EQ(CImageCodec::SavePage(fake, b, FmtPdf, 0, 0, 0, nullptr), ImgErrUnsupported);
}
