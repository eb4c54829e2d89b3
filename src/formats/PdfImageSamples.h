#pragma once

#include <cstdint>
#include <vector>

// Samples of PDF images that no TIFF page of ours holds as they are (2-, 4- and 16-bit samples,
// CMYK, Decode arrays that map samples to other values) turned into 8-bit page samples: grey,
// RGB, or indexes into the image's palette.

// How the decoded samples of an image are laid out and what they mean.
struct PdfSampleLayout {
    int width = 0;
    int height = 0;
    int bits = 8;               // 1, 2, 4, 8 or 16 per component; rows start on a byte
    int components = 1;         // 1, 3 or 4 (CMYK)
    bool indexed = false;       // the samples are palette indexes (kept as indexes)
    std::vector<double> decode; // the /Decode array (empty: the standard one)
    // CIE L*a*b* samples (3 components) and their colour space's white point (X, Y, Z) and range
    // of a* and b* (amin amax bmin bmax); the standard Decode array is then [0 100 amin amax bmin
    // bmax].
    bool lab = false;
    double labWhite[3] = {0.9642, 1.0, 0.8249};
    double labRange[4] = {-100, 100, -100, 100};
};

// Unpacks the samples into one byte per component: colour values scaled to 0..255 through the
// Decode array, indexes kept as they are (through the Decode array too). False when the data
// is shorter than the image.
bool PdfSamplesTo8(const std::vector<uint8_t>& in, const PdfSampleLayout& layout, std::vector<uint8_t>& out);

// CMYK pixels (4 bytes, 0 no ink) to RGB (3 bytes), in place. With an ICC profile (the image's
// /ICCBased colour space) through Little CMS into sRGB; without one, or when the profile does not
// open as a CMYK profile, as uncalibrated device colour: each of red, green and blue is the
// complement of its ink times the complement of black. False when the profile opens but no
// transform can be made from it, or Little CMS cannot be loaded.
bool PdfCmykToRgb(std::vector<uint8_t>& pixels, const std::vector<uint8_t>* iccProfile);

// L*a*b* samples (layout.lab, at layout.bits) to 8-bit sRGB pixels through Little CMS: each sample
// is mapped through the Decode array, a* and b* are held within the colour space's range, and the
// colours, relative to its white point, are rendered relative colorimetric (white stays white).
// False when the data is shorter than the image or Little CMS cannot be loaded.
bool PdfLabToRgb(const std::vector<uint8_t>& in, const PdfSampleLayout& layout, std::vector<uint8_t>& out);

// Decodes a DCT (JPEG) stream into its samples (1, 3 or 4 components of 8 bits, CMYK as the
// stream holds it). False when it does not decode to the last row or its size is not the
// image's.
bool PdfDecodeJpeg(const std::vector<uint8_t>& in, int width, int height, int& components,
                   std::vector<uint8_t>& out);
