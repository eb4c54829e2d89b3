#pragma once

#include <QString>
#include <cstdint>
#include <lcms2.h>
#include <vector>

// Profiles made at test time with Little CMS, and small TIFF pages written and read back with
// libtiff, for the profile store and the colour conversion tests.
namespace icctest {

// ICC profile files: an RGB profile unlike sRGB (wide primaries, gamma 1.8), sRGB itself, a CMYK
// output profile from sampled tables, a grey profile (gamma 2.2), a CIELab identity profile and an
// XYZ profile. True when the file was written.
bool WriteRgbProfile(const QString& path);
bool WriteSrgbProfile(const QString& path);
bool WriteCmykProfile(const QString& path);
bool WriteGrayProfile(const QString& path);
bool WriteLabProfile(const QString& path);
bool WriteXyzProfile(const QString& path);

// What Little CMS itself makes of sRGB pixels (contiguous, 8 bits) with the profile as the
// output space: absolute colorimetric, no flags. Empty when no transform could be made.
std::vector<uint8_t> LcmsConvert(const QString& profilePath, cmsUInt32Number outputFormat,
                                 const std::vector<uint8_t>& rgb);

// One 8-bit page for WriteTiff. Pixels are given contiguous (width x height x samples); the file
// may store them planar, in strips or in tiles.
struct TiffPage {
    uint32_t width = 16;
    uint32_t height = 12;
    uint16_t samples = 3;
    uint16_t photometric = 2;  // RGB
    uint16_t planar = 1;       // contiguous
    uint16_t compression = 1;  // none
    uint32_t rowsPerStrip = 0; // 0: the whole page in one strip
    uint32_t tileWidth = 0;    // tiled when set (tileLength too)
    uint32_t tileLength = 0;
    float xres = 200, yres = 200;
    std::vector<uint8_t> pixels;
};
// Pixels of a fixed pattern (values below 220, so nothing converts to near-white).
std::vector<uint8_t> Pattern(uint32_t width, uint32_t height, uint16_t samples, int seed);
bool WriteTiff(const QString& path, const std::vector<TiffPage>& pages);

// One page read back with libtiff: the tags the conversion sets or keeps, and the pixels made
// contiguous whatever the file's layout.
struct ReadBack {
    bool ok = false;
    uint32_t width = 0, height = 0, rowsPerStrip = 0, strips = 0;
    uint16_t samples = 0, bits = 0, photometric = 0, planar = 0, compression = 0, inkSet = 0;
    bool tiled = false;
    float xres = 0, yres = 0;
    std::vector<uint8_t> pixels;
};
ReadBack ReadTiff(const QString& path, int page);
int PageCount(const QString& path);

// The output of `tiffinfo` on a file ("" when it could not run).
QString TiffInfo(const QString& path);

} // namespace icctest
