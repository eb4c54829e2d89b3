#pragma once

#include <cstdint>

// Result codes of the imaging layer. Success is 1; failures are 0 or negative, so callers that
// only test "== 1" keep working.
enum ImgResult : int {
    ImgOk = 1,
    ImgFailure = 0,
    ImgErrNoMemory = -1,
    ImgErrNotImage = -9,     // the file is not an image of a known kind
    ImgErrNotFound = -10,    // the file does not exist or cannot be read
    ImgErrFileBusy = -14,    // the target is held by another writer at this moment
    ImgErrWrite = -16,       // writing failed (disk full, I/O error)
    ImgErrBadPage = -20,     // the page number does not exist
    ImgErrUnsupported = -21, // the format cannot hold this page, or a codec is missing
    ImgErrCorrupt = -22,     // the image data could not be decoded
    ImgErrEncrypted = -23,   // the document is encrypted and cannot be read
    ImgErrDataShort = -24,   // the stored data cannot describe the rows the page claims
};

// Format codes of files and pages, as the program names them.
enum ImgFormat : int {
    FmtUnknown = 0,
    FmtTiffNone = 3,
    FmtJpegFile = 10,
    FmtTiffJpeg = 11,
    FmtTiffCcittRle = 25,
    FmtTiffFax3_1D = 27,
    FmtTiffFax3_2D = 28,
    FmtTiffFax4 = 29,
    FmtTiffLzw = 17,
    FmtTiffPackBits = 87,
    FmtPdf = 149,
    FmtPdfLzw = 179,
    FmtPdfJpeg = 150,
    FmtTiffJpeg2 = 276,
    FmtTiffDeflate = 311, // Deflate pages; written back as Deflate
    FmtTiffOther = 399,   // any other TIFF codec libtiff can read; written back as LZW
};

// Save-option flag bits.
enum ImgSaveOption : uint32_t {
    SaveOptGreyPage = 0x40,            // the 8-bit page is a grey page
    SaveOptReplacePage = 0x400,        // write over the page of the given number
    SaveOptBigEndian = 0x40000,        // Motorola byte order
    SaveOptPackBitsValues = 0x4000000, // the two PackBits values are given
    SaveOptPageNumber = 0x1000000,     // insert the page at the given number
};

// Load flags: the bits of the normal load; 0x80 and 0x800 ask for a tolerant load that keeps
// the rows it could decode and leaves the rest white.
enum ImgLoadFlag : unsigned {
    LoadNormal = 0x43,
    LoadTolerantA = 0xC3,
    LoadTolerantB = 0x843,
};
inline bool IsTolerantLoad(unsigned flags) {
    return (flags & 0x880u) != 0;
}

// Save flags of the page save: 8 = the bitmap is a grey page.
enum ImgSaveFlag : unsigned { SaveFlagGrey = 8 };

// Colour-resolution change flags.
enum ImgColourFlag : unsigned {
    ColourNearest = 0x0,
    ColourNearest2 = 0x1,
    ColourUsePalette = 0x10,
};

// The colour order value of a grey file.
constexpr int kOrderGrey = 2;

// The resolution of a TIFF page that carries no resolution tags.
constexpr double kDefaultTiffDpi = 400.0;

// One palette entry in the program's byte order: blue, green, red, reserved.
struct RgbQuad {
    uint8_t blue = 0;
    uint8_t green = 0;
    uint8_t red = 0;
    uint8_t reserved = 0;
    bool operator==(const RgbQuad&) const = default;
};
static_assert(sizeof(RgbQuad) == 4);

inline RgbQuad MakeQuad(int r, int g, int b) {
    return RgbQuad{static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r), 0};
}
// Luminance 0..255 (ITU-R 601 weights, integer).
inline int Luminance(int r, int g, int b) {
    return (r * 299 + g * 587 + b * 114 + 500) / 1000;
}
