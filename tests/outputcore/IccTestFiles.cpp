/*
 * Builds the fixtures for the colour conversion tests and supplies an independent answer to
 * compare with. Profile writers create a profile in memory and hand it to one helper that saves
 * and closes it; the CMYK one first samples two small formulas into lookup tables. The TIFF writer
 * takes contiguous pixels and cuts them into strips, tiles or planes, and the reader gathers such
 * a layout back into contiguous pixels, so tests can compare buffers whatever the file looks like.
 * Failures come back as false, zero or an empty result, not as exceptions or test assertions.
 */
#include "IccTestFiles.h"

#include "support/TestEnvironment.h"

#include <QFile>
#include <QProcess>
#include <algorithm>
#include <tiffio.h>

namespace icctest {

namespace {

// Takes ownership: the profile is closed whether or not saving worked, so callers must not use the
// handle afterwards. A null profile gives false, which lets callers pass the result of a create
// call without checking it.
bool Save(cmsHPROFILE profile, const QString& path) {
    if (!profile)
        return false;
    const bool ok = cmsSaveProfileToFile(profile, QFile::encodeName(path).constData());
    cmsCloseProfile(profile);
    return ok;
}

// Keeps an ink fraction in range before it is scaled to 16 bits; converting a negative or too
// large double to an unsigned integer would be undefined.
double Clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

// Lab (16-bit encoding) to CMYK: darker gives more of every ink, a* and b* shift them apart.
int LabToCmyk(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
    // Full scale 65535 is L* 100. For a* and b* the range 0 to 65535 covers -128 to 127, so
    // neutral 0 sits at 32896 (32896 * 255 / 65535 = 128).
    const double L = in[0] * 100.0 / 65535.0;
    const double a = in[1] * 255.0 / 65535.0 - 128.0;
    const double b = in[2] * 255.0 / 65535.0 - 128.0;
    // For a neutral L* 50, dark is 0.5, so cyan, magenta and yellow are each 0.5 and black is
    // clamped from -0.15 to 0. Black ink starts only when dark passes 0.6 (L* under 40) and
    // reaches 0.6 at L* 0.
    const double dark = (100.0 - L) / 100.0;
    const double c = Clamp01(dark - a / 300.0 - b / 600.0);
    const double m = Clamp01(dark + a / 300.0);
    const double y = Clamp01(dark + b / 300.0);
    const double k = Clamp01((dark - 0.6) * 1.5);
    // Adding 0.5 before the cast rounds to nearest. A full 1.0 gives 65535.5, which truncates to
    // 65535 and does not overflow.
    out[0] = static_cast<cmsUInt16Number>(c * 65535.0 + 0.5);
    out[1] = static_cast<cmsUInt16Number>(m * 65535.0 + 0.5);
    out[2] = static_cast<cmsUInt16Number>(y * 65535.0 + 0.5);
    out[3] = static_cast<cmsUInt16Number>(k * 65535.0 + 0.5);
    // A nonzero result tells the Little CMS sampler to go on; zero would stop the sampling and
    // make it fail.
    return TRUE;
}

// CMYK to Lab, roughly the inverse of the above.
int CmykToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
    const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
    // No ink gives L* 100, full black alone gives 30, and full cyan, magenta and yellow together
    // give 0.
    const double L = std::clamp(100.0 * (1.0 - (c + m + y) / 3.0) * (1.0 - 0.7 * k), 0.0, 100.0);
    // Equal amounts of the three colours give a* and b* of 0. Magenta alone at full would give a*
    // 150, so the clamp to 127 is needed to stay within the encoding.
    const double a = std::clamp((m - c) * 150.0, -128.0, 127.0);
    const double b = std::clamp((y - (c + m) / 2.0) * 150.0, -128.0, 127.0);
    out[0] = static_cast<cmsUInt16Number>(L / 100.0 * 65535.0 + 0.5);
    out[1] = static_cast<cmsUInt16Number>((a + 128.0) / 255.0 * 65535.0 + 0.5);
    out[2] = static_cast<cmsUInt16Number>((b + 128.0) / 255.0 * 65535.0 + 0.5);
    return TRUE;
}

// Builds a pipeline of one lookup table with 9 grid points per input, filled by calling the
// sampler at the grid nodes: 729 nodes for three inputs, 6561 for four. The caller owns the result
// and must free it; null means a step failed.
cmsPipeline* SampledPipeline(int inputs, int outputs, cmsSAMPLER16 sampler) {
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, inputs, outputs);
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, inputs, outputs, nullptr);
    // Insertion comes last because it hands the table to the pipeline. When an earlier step fails
    // the two are still separate, so both are freed here.
    if (!pipeline || !clut || !cmsStageSampleCLut16bit(clut, sampler, nullptr, 0) ||
        !cmsPipelineInsertStage(pipeline, cmsAT_BEGIN, clut)) {
        if (clut)
            cmsStageFree(clut);
        if (pipeline)
            cmsPipelineFree(pipeline);
        return nullptr;
    }
    return pipeline;
}

} // namespace

// Primaries and gamma differ from sRGB on purpose: a conversion that did nothing would be noticed,
// as the tests check that pixels change.
bool WriteRgbProfile(const QString& path) {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    // The three channels share one curve, so it is freed once. That can happen before saving
    // because the profile holds its own copy.
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    return Save(p, path);
}

bool WriteSrgbProfile(const QString& path) {
    return Save(cmsCreate_sRGBProfile(), path);
}

bool WriteCmykProfile(const QString& path) {
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    if (!p)
        return false;
    cmsSetProfileVersion(p, 2.1); // lut16 tables: a bare sampled table is enough
    cmsSetDeviceClass(p, cmsSigOutputClass);
    cmsSetColorSpace(p, cmsSigCmykData);
    cmsSetPCS(p, cmsSigLabData);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    // B is the connection space (Lab) and A the device, so BToA0 takes 3 channels to 4 and AToB0
    // takes 4 to 3. Swapping the channel counts or the samplers would break the tables.
    cmsPipeline* toCmyk = SampledPipeline(3, 4, LabToCmyk);
    cmsPipeline* toLab = SampledPipeline(4, 3, CmykToLab);
    // Writing a tag copies the pipeline, so both are freed below whether the writes worked or not.
    // The checks stop at the first failure, and a null pipeline is never written.
    const bool tags =
        toCmyk && toLab && cmsWriteTag(p, cmsSigBToA0Tag, toCmyk) && cmsWriteTag(p, cmsSigAToB0Tag, toLab);
    if (toCmyk)
        cmsPipelineFree(toCmyk);
    if (toLab)
        cmsPipelineFree(toLab);
    // Save is not reached on this path, so the profile must be closed here.
    if (!tags) {
        cmsCloseProfile(p);
        return false;
    }
    return Save(p, path);
}

bool WriteGrayProfile(const QString& path) {
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsFreeToneCurve(gamma);
    return Save(p, path);
}

// A null white point means D50, the white of the profile connection space.
bool WriteLabProfile(const QString& path) {
    return Save(cmsCreateLab4Profile(nullptr), path);
}

bool WriteXyzProfile(const QString& path) {
    return Save(cmsCreateXYZProfile(), path);
}

// The reference answer for the tests: it calls Little CMS directly and does not go through the
// conversion under test.
std::vector<uint8_t> LcmsConvert(const QString& profilePath, cmsUInt32Number outputFormat,
                                 const std::vector<uint8_t>& rgb) {
    cmsHPROFILE in = cmsCreate_sRGBProfile();
    cmsHPROFILE out = cmsOpenProfileFromFile(QFile::encodeName(profilePath).constData(), "r");
    cmsHTRANSFORM t =
        in && out ? cmsCreateTransform(in, TYPE_RGB_8, out, outputFormat, INTENT_ABSOLUTE_COLORIMETRIC, 0)
                  : nullptr;
    // The transform keeps what it needs from the profiles, so both are closed at once, also when
    // only one opened or the transform failed.
    if (in)
        cmsCloseProfile(in);
    if (out)
        cmsCloseProfile(out);
    if (!t)
        return {};
    // Bytes after the last whole pixel are ignored. The result has one byte per channel, so the
    // output format must be an 8-bit one without extra channels: 8 pixels to CMYK give 32 bytes.
    const size_t pixels = rgb.size() / 3;
    std::vector<uint8_t> result(pixels * T_CHANNELS(outputFormat));
    cmsDoTransform(t, rgb.data(), result.data(), static_cast<cmsUInt32Number>(pixels));
    cmsDeleteTransform(t);
    return result;
}

// A linear congruential generator: the same size and seed give the same bytes on each run, and the
// seed changes the starting state so that pages differ.
std::vector<uint8_t> Pattern(uint32_t width, uint32_t height, uint16_t samples, int seed) {
    std::vector<uint8_t> p(static_cast<size_t>(width) * height * samples);
    uint32_t state = 2166136261u ^ static_cast<uint32_t>(seed);
    for (uint8_t& v : p) {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat quickly. The
        // remainder lies in 0 to 219.
        v = static_cast<uint8_t>((state >> 24) % 220);
    }
    return p;
}

bool WriteTiff(const QString& path, const std::vector<TiffPage>& pages) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    // Once false it stays false: the later writes are skipped by the && but the file is still
    // closed at the end.
    bool ok = true;
    for (const TiffPage& p : pages) {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, pages.size() > 1 ? FILETYPE_PAGE : 0);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, p.planar);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<double>(p.xres));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<double>(p.yres));
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        // libtiff takes the length of the colour map from BitsPerSample, so that tag must be set
        // first: 8 bits need 256 entries per colour. One all-zero array serves for red, green and
        // blue.
        if (p.photometric == PHOTOMETRIC_PALETTE) {
            std::vector<uint16_t> map(256, 0);
            TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
        }
        // With 3 samples, a planar page has 3 planes of 1 sample per pixel, a contiguous page 1
        // plane of 3.
        const bool planar = p.planar == PLANARCONFIG_SEPARATE;
        const uint16_t planes = planar ? p.samples : 1;
        const uint16_t perPixel = planar ? 1 : p.samples;
        // Copies one rectangle of one plane out of the contiguous pixels (zeros outside the page).
        auto take = [&](uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint16_t plane) {
            std::vector<uint8_t> buf(static_cast<size_t>(w) * h * perPixel, 0);
            // Either plane or s is 0, so their sum picks the right sample in both layouts. A
            // 16-pixel tile at x 32 of a 37-pixel page gets 5 columns of pixels and 11 of zeros.
            for (uint32_t y = 0; y < h && y0 + y < p.height; ++y)
                for (uint32_t x = 0; x < w && x0 + x < p.width; ++x)
                    for (uint16_t s = 0; s < perPixel; ++s)
                        buf[(static_cast<size_t>(y) * w + x) * perPixel + s] =
                            p.pixels[(static_cast<size_t>(y0 + y) * p.width + x0 + x) * p.samples + plane +
                                     s];
            return buf;
        };
        // tileLength must be nonzero whenever tileWidth is, or the row loop would not advance.
        // TIFF wants both to be multiples of 16.
        if (p.tileWidth) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, p.tileWidth);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, p.tileLength);
            for (uint16_t plane = 0; plane < planes; ++plane)
                for (uint32_t y = 0; y < p.height; y += p.tileLength)
                    for (uint32_t x = 0; x < p.width; x += p.tileWidth) {
                        std::vector<uint8_t> tile = take(x, y, p.tileWidth, p.tileLength, plane);
                        ok = ok && TIFFWriteTile(tif, tile.data(), x, y, 0, plane) >= 0;
                    }
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip ? p.rowsPerStrip : p.height);
            for (uint16_t plane = 0; plane < planes; ++plane)
                for (uint32_t y = 0; y < p.height; ++y) {
                    // Rows go plane by plane from top to bottom, since a compressed strip can't be
                    // written in random order.
                    std::vector<uint8_t> row = take(0, y, p.width, 1, plane);
                    ok = ok && TIFFWriteScanline(tif, row.data(), y, plane) >= 0;
                }
        }
        // Finishes this page and starts a fresh directory, which is why the loop sets the full
        // list of tags again for the next page.
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

// Pages count from 0. If the file or page can't be opened, the result keeps its defaults with ok
// false.
ReadBack ReadTiff(const QString& path, int page) {
    ReadBack r;
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return r;
    if (!TIFFSetDirectory(tif, static_cast<tdir_t>(page))) {
        TIFFClose(tif);
        return r;
    }
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &r.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &r.height);
    // The defaulted calls fill in the TIFF default for an absent tag. The plain calls leave the
    // field at 0, so an inkSet of 0 means the tag is not there.
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &r.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &r.bits);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &r.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &r.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &r.compression);
    TIFFGetField(tif, TIFFTAG_INKSET, &r.inkSet);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &r.xres);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &r.yres);
    r.tiled = TIFFIsTiled(tif);
    // Strip figures stay 0 for a tiled page. The strip count covers the planes together: a planar
    // page with 3 samples and one strip per plane gives 3.
    if (!r.tiled) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &r.rowsPerStrip);
        r.strips = TIFFNumberOfStrips(tif);
    }
    const bool planar = r.planar == PLANARCONFIG_SEPARATE;
    const uint16_t planes = planar ? r.samples : 1;
    const uint16_t perPixel = planar ? 1 : r.samples;
    r.pixels.assign(static_cast<size_t>(r.width) * r.height * r.samples, 0);
    // The unpacking below takes one byte per sample, so at another bit depth nothing is read, the
    // pixels stay zero and ok is false.
    bool ok = r.bits == 8;
    // The reverse of take in WriteTiff: puts one strip row or tile into the contiguous pixels and
    // drops the padding beyond the page edge.
    auto put = [&](const std::vector<uint8_t>& buf, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h,
                   uint16_t plane) {
        for (uint32_t y = 0; y < h && y0 + y < r.height; ++y)
            for (uint32_t x = 0; x < w && x0 + x < r.width; ++x)
                for (uint16_t s = 0; s < perPixel; ++s)
                    r.pixels[(static_cast<size_t>(y0 + y) * r.width + x0 + x) * r.samples + plane + s] =
                        buf[(static_cast<size_t>(y) * w + x) * perPixel + s];
    };
    if (ok && r.tiled) {
        uint32_t tw = 0, tl = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
        // For a planar file this is the size of a tile of one plane, which matches the perPixel of
        // 1 used by put.
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tif)));
        for (uint16_t plane = 0; ok && plane < planes; ++plane)
            for (uint32_t y = 0; ok && y < r.height; y += tl)
                for (uint32_t x = 0; ok && x < r.width; x += tw) {
                    ok = TIFFReadTile(tif, tile.data(), x, y, 0, plane) >= 0;
                    put(tile, x, y, tw, tl, plane);
                }
    } else if (ok) {
        std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
        for (uint16_t plane = 0; ok && plane < planes; ++plane)
            for (uint32_t y = 0; ok && y < r.height; ++y) {
                ok = TIFFReadScanline(tif, row.data(), y, plane) >= 0;
                put(row, 0, y, r.width, 1, plane);
            }
    }
    TIFFClose(tif);
    r.ok = ok;
    return r;
}

// Counts the directories in the file; 0 means that it could not be opened.
int PageCount(const QString& path) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return 0;
    const int n = TIFFNumberOfDirectories(tif);
    TIFFClose(tif);
    return n;
}

QString TiffInfo(const QString& path) {
    QProcess p;
    // The path is passed as one argument without a shell, so spaces in it need no quoting.
    p.start(QStringLiteral("tiffinfo"), {path});
    if (!testenv::FinishProcess(p))
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace icctest
