#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

// Generators of small fixture images, so tests ship no binary samples. Pixels follow a fixed
// pattern per kind and seed, so a test can compute what it expects.
namespace fixtures {

enum class Kind {
    Bilevel,         // 1 bit, MSB-first rows, set bit = black (PHOTOMETRIC_MINISWHITE)
    Grey,            // 8 bit, 0 = black (PHOTOMETRIC_MINISBLACK)
    RedBlackPalette, // 8 bit palette: 0 white, 1 red, 2 black
    Rgb,             // 24 bit interleaved RGB
};

struct Page {
    Kind kind = Kind::Bilevel;
    int width = 64;
    int height = 48;
    double dpi = 200.0;
    uint16_t compression =
        1; // libtiff COMPRESSION_* (1 none, 4 G4, 5 LZW, 7 JPEG, 8 Deflate, 32773 PackBits)
    int seed = 0;
    std::vector<uint8_t> pixels; // filled by MakePixels (or given): rows of BytesPerRow() bytes
    int BytesPerRow() const;
    int Channels() const { return kind == Kind::Rgb ? 3 : 1; }
};

// Fills page.pixels with the kind's pattern.
void MakePixels(Page& page);
Page MakePage(Kind kind, int width, int height, uint16_t compression = 1, int seed = 0, double dpi = 200.0);

// Writes the pages as one (multi-page) TIFF file, little-endian. Returns false on failure.
bool WriteTiff(const QString& path, const std::vector<Page>& pages);
// Writes an 8-bit grey (channels 1) or RGB (channels 3) JPEG file with the given density.
bool WriteJpeg(const QString& path, const Page& page, int quality = 90);

// A page read back with libtiff: kind from photometric/bits, pixels unpacked into the same
// row layout as Page (grey always 0 = black; 1-bit always set bit = black).
struct ReadPage {
    int width = 0, height = 0, bitsPerSample = 0, samplesPerPixel = 0;
    uint16_t photometric = 0, compression = 0;
    float xdpi = 0, ydpi = 0;
    std::vector<uint8_t> pixels;
    std::vector<uint16_t> red, green, blue; // colour map for palette pages
};
bool ReadTiffPage(const QString& path, int pageIndex, ReadPage& out);
int TiffPageCount(const QString& path);
// Pixels of a TIFF page that are not the colour a black and a red 1-bit layer give (red over
// black over white); -1 when the page is not a palette page of the layers' size.
int RedBlackMismatches(const QString& path, int pageIndex, const Page& black, const Page& red);

// The single Group 4 strip of a 1-bit page as libtiff encodes it.
QByteArray Group4Strip(const Page& page);
// A one-page two-colour PDF as other tools write it: a black Group 4 image and a red image mask
// over it (both 1-bit pages of one size; the MediaBox from their size and dpi, on the page or
// inherited from the page tree).
QString WriteRedLayerPdf(const QString& path, const Page& black, const Page& red,
                         bool mediaBoxInTree = false);

} // namespace fixtures
