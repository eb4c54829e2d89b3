#pragma once

// TIFF helpers of the fuzz targets: a bound on what a TIFF input may claim (so that a small file
// claiming a huge page cannot make one run slow or large), and small TIFF seeds written with
// libtiff.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <tiffio.h>
#include <vector>

namespace fuzztiff {

inline int Quiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

inline TIFF* OpenQuiet(const QString& path, const char* mode) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(opts, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, Quiet, nullptr);
    TIFF* tif = TIFFOpenExt(QFile::encodeName(path).constData(), mode, opts);
    TIFFOpenOptionsFree(opts);
    return tif;
}

// True when the file has at most maxPages directories and none of them claims more than
// maxPixels pixels per page, strip or tile, or more than 4 samples of up to 16 bits. Files that
// libtiff cannot open pass: the readers refuse them themselves.
inline bool WithinLimits(const QString& path, uint64_t maxPixels, int maxPages) {
    TIFF* tif = OpenQuiet(path, "rm");
    if (!tif)
        return true;
    bool ok = true;
    int pages = 0;
    do {
        uint32_t width = 0, length = 0, tileWidth = 0, tileLength = 0, rowsPerStrip = 0;
        uint16_t spp = 1, bps = 1;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
        ok = ++pages <= maxPages && uint64_t(width) * length <= maxPixels && spp <= 4 && bps <= 16;
        if (ok && TIFFIsTiled(tif)) {
            TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
            TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
            ok = uint64_t(tileWidth) * tileLength <= maxPixels;
        } else if (ok && TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip)) {
            ok = uint64_t(width) * rowsPerStrip <= maxPixels || rowsPerStrip >= length;
        }
    } while (ok && TIFFReadDirectory(tif));
    TIFFClose(tif);
    return ok;
}

// One page of a seed: its pixels are a small pattern.
struct SeedPage {
    uint32_t width = 8;
    uint32_t height = 4;
    uint16_t spp = 1;
    uint16_t bps = 8;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_NONE;
    bool tiled = false;
    bool palette = false;
};

// Writes the pages as one TIFF file; false when it could not be written.
inline bool WriteSeed(const QString& path, const std::vector<SeedPage>& pages) {
    TIFF* tif = OpenQuiet(path, "w");
    if (!tif)
        return false;
    bool ok = true;
    for (const SeedPage& p : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.spp);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bps);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.palette ? uint16_t(PHOTOMETRIC_PALETTE) : p.photometric);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 200.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 200.0f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        if (p.photometric == PHOTOMETRIC_SEPARATED)
            TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
        if (p.compression == COMPRESSION_JPEG)
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 75);
        std::vector<uint16_t> map(size_t(1) << p.bps);
        if (p.palette) {
            for (size_t i = 0; i < map.size(); ++i)
                map[i] = uint16_t(i * 65535 / (map.size() - 1));
            TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
        }
        if (p.tiled) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
            std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
            for (size_t i = 0; i < tile.size(); ++i)
                tile[i] = uint8_t(i * 37);
            for (uint32_t y = 0; ok && y < p.height; y += 16)
                for (uint32_t x = 0; ok && x < p.width; x += 16)
                    ok = TIFFWriteTile(tif, tile.data(), x, y, 0, 0) >= 0;
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.compression == COMPRESSION_JPEG ? 16u : 2u);
            std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
            for (uint32_t y = 0; ok && y < p.height; ++y) {
                for (size_t i = 0; i < row.size(); ++i)
                    row[i] = uint8_t((i + y) * 29);
                ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
            }
        }
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

// The bytes of such a file, made at a work path that is removed again; empty when it could not be
// made.
inline QByteArray SeedBytes(const QString& workPath, const std::vector<SeedPage>& pages) {
    QByteArray bytes;
    if (WriteSeed(workPath, pages)) {
        QFile f(workPath);
        if (f.open(QIODevice::ReadOnly))
            bytes = f.readAll();
    }
    QFile::remove(workPath);
    return bytes;
}

// The bytes of a file that one of the program's converters makes from a TIFF file of the pages,
// both made at work paths beside `work` that are removed again; empty when it could not be made.
inline QByteArray
ConvertedSeedBytes(const QString& work, const std::vector<SeedPage>& pages,
                   const std::function<bool(const QString& tiff, const QString& out)>& convert) {
    const QString tiff = work + QStringLiteral(".tif.part");
    const QString out = work + QStringLiteral(".out.part");
    QByteArray bytes;
    if (WriteSeed(tiff, pages) && convert(tiff, out)) {
        QFile f(out);
        if (f.open(QIODevice::ReadOnly))
            bytes = f.readAll();
    }
    QFile::remove(tiff);
    QFile::remove(out);
    return bytes;
}

} // namespace fuzztiff
