#pragma once

#include <cstdint>
#include <tiffio.h>

// The tags of one page that a benchmark writes into a TIFF file with libtiff: its size, samples,
// photometric interpretation, compression, strips and resolution (dots per inch).
namespace bench_support {

struct TiffPageShape {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitsPerSample = 1;
    uint16_t samplesPerPixel = 1;
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    uint16_t compression = COMPRESSION_NONE;
    uint32_t rowsPerStrip = 0; // 0: the whole page in one strip
    float dpi = 300.0f;
};

inline void SetPageTags(TIFF* tif, const TiffPageShape& s) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samplesPerPixel);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip > 0 ? s.rowsPerStrip : s.height);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, s.dpi);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, s.dpi);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
}

} // namespace bench_support
