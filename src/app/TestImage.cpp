/*
 * Creates the page through libtiff: the tags go in first, then one shared white row is written
 * once per scanline, and a failed write leaves no file behind.
 */
#include "app/TestImage.h"

#include <QFile>
#include <tiffio.h>
#include <vector>

bool WriteBlankBilevelTiff(const QString& path, int width, int height) {
    if (width <= 0 || height <= 0)
        return false;
    // The "l" forces little-endian byte order whatever the host's own.
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "wl");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The whole image forms a single strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 400.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 400.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // Rounded up to whole bytes: a width of 100 gives 107 / 8 = 13.
    std::vector<unsigned char> row((width + 7) / 8, 0); // 0 = white with min-is-white
    bool ok = true;
    for (int y = 0; y < height && ok; ++y)
        ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) == 1;
    TIFFClose(tif);
    // Removed only after the close, once the handle is released.
    if (!ok)
        QFile::remove(path);
    return ok;
}
