/*
 * Turns the first page of a TIFF into a JPEG, one row at a time. Convert checks the page, works
 * out from its tags how the samples must be changed (colour map lookup, inversion, or YCbCr passed
 * through) and packs the result into a JpegJob; CompressPage then drives libjpeg over the rows.
 * The output goes to a staged file, which takes the target's name after the rows, the close and
 * the commit have all succeeded.
 */
#include "formats/TIFF2JPEG.h"
#include "formats/FormatSettings.h"
#include "formats/JpegErrorManager.h"
#include "formats/ProgressSink.h"
#include "formats/TIFFUty.h"
#include "formats/TiffRowReader.h"
#include "platform/AtomicFileWriter.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <unistd.h>
#include <vector>

namespace {

// What Convert has decided and CompressPage needs. It owns nothing: Convert closes tif and out.
// The colour map pointers belong to libtiff, so they last no longer than tif stays open, and they
// are set when palette is true.
struct JpegJob {
    TIFF* tif;
    FILE* out;
    CProgressSink* progress;
    uint32_t width, height;
    int components;
    bool palette, invert, wide, ycbcrInput;
    double dpi;
    double ydpi; // vertical resolution: fax pages differ from their horizontal one
    int quality;
    const uint16_t *cmR, *cmG, *cmB;
};

// The JFIF density of a resolution in dots per inch: 0 (unknown) for none, otherwise rounded and
// kept within the field's 1..65535.
UINT16 JfifDensity(double dpi) {
    // Written as a negation so that NaN also gives 0.
    if (!(dpi > 0))
        return 0;
    // 199.6 gives floor(200.1) = 200; 0.3 gives floor(0.8) = 0, which is raised to 1 because 0
    // would mean unknown.
    return static_cast<UINT16>(std::clamp(std::floor(dpi + 0.5), 1.0, 65535.0));
}

// Compresses every row of the page; false when a row cannot be read or libjpeg fails.
bool CompressPage(const JpegJob& j) {
    jpeg_compress_struct cinfo;
    JpegErrorManager jerr;
    cinfo.err = InstallJpegErrorManager(jerr);
    // At least width bytes, because the palette and invert loops below index the row by pixel.
    std::vector<uint8_t> row(static_cast<size_t>(std::max<tmsize_t>(TIFFScanlineSize(j.tif), j.width)));
    std::vector<uint8_t> rgb(static_cast<size_t>(j.width) * 3);
    // A libjpeg error jumps back to here. The two buffers are built before this point so that the
    // jump does not bypass their construction and the return frees them.
    if (setjmp(jerr.recover)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, j.out);
    cinfo.image_width = j.width;
    cinfo.image_height = j.height;
    cinfo.input_components = j.components;
    cinfo.in_color_space = j.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, j.components == 1 ? JCS_GRAYSCALE : JCS_YCbCr);
    // Changed after the defaults and the JPEG colour space are set: with YCbCr on both sides
    // libjpeg stores the samples without converting them.
    if (j.ycbcrInput)
        cinfo.in_color_space = JCS_YCbCr;
    cinfo.write_JFIF_header = TRUE;
    cinfo.JFIF_major_version = 1;
    cinfo.JFIF_minor_version = 2;
    cinfo.density_unit = 1;
    cinfo.X_density = JfifDensity(j.dpi);
    cinfo.Y_density = JfifDensity(j.ydpi);
    jpeg_set_quality(&cinfo, j.quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    if (j.progress)
        j.progress->SetRange(0, static_cast<int>(j.height));
    CTiffRowReader reader(j.tif);
    for (uint32_t y = 0; y < j.height; ++y) {
        if (j.progress && y % 1000 == 0)
            j.progress->SetPos(static_cast<int>(y));
        if (!reader.ReadRow(y, row.data())) {
            jpeg_destroy_compress(&cinfo);
            return false;
        }
        uint8_t* data = row.data();
        if (j.palette) {
            for (uint32_t x = 0; x < j.width; ++x) {
                const uint8_t i = row[x];
                // A 16-bit map entry is cut to its high byte, so 65280 gives 255; an entry of a
                // map that is not wide is already a byte.
                rgb[x * 3] = static_cast<uint8_t>(j.wide ? j.cmR[i] >> 8 : j.cmR[i]);
                rgb[x * 3 + 1] = static_cast<uint8_t>(j.wide ? j.cmG[i] >> 8 : j.cmG[i]);
                rgb[x * 3 + 2] = static_cast<uint8_t>(j.wide ? j.cmB[i] >> 8 : j.cmB[i]);
            }
            data = rgb.data();
        } else if (j.invert) {
            for (uint32_t x = 0; x < j.width; ++x)
                row[x] = static_cast<uint8_t>(255 - row[x]);
        }
        JSAMPROW rows[1] = {data};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

int CTIFF2JPEG::Convert(CProgressSink* progress, const QString& tiffPath, const QString& jpegPath) {
    std::vector<CTIFFUty::tiffinfoRec> pages;
    // The list covers every page, so a damaged later page also stops the conversion of the first.
    if (!CTIFFUty::GetPageInfoList(tiffPath, pages) || pages.empty())
        return 0;
    const int bpp = pages[0].bitsPerPixel;
    if (bpp != 8 && bpp != 24)
        return 0;
    TIFF* tif = OpenTiffForRead(tiffPath);
    if (!tif)
        return 0;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK, compression = COMPRESSION_NONE,
             planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    uint16_t *cmR = nullptr, *cmG = nullptr, *cmB = nullptr;
    const bool palette = bpp == 8 && photometric == PHOTOMETRIC_PALETTE &&
                         TIFFGetField(tif, TIFFTAG_COLORMAP, &cmR, &cmG, &cmB);
    bool ycbcrInput = false;
    if (bpp == 24 && photometric == PHOTOMETRIC_YCBCR) {
        if (compression == COMPRESSION_JPEG) {
            // libtiff's JPEG decoder then delivers RGB rows, so ycbcrInput stays false and libjpeg
            // converts them as usual.
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        } else {
            uint16_t sh = 2, sv = 2;
            TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &sh, &sv);
            if (sh != 1 || sv != 1) { // subsampled rows are not pixel rows
                TIFFClose(tif);
                return 0;
            }
            ycbcrInput = true;
        }
    }
    // With separate planes a row would hold one component instead of whole pixels.
    if (planar != PLANARCONFIG_CONTIG) {
        TIFFClose(tif);
        return 0;
    }
    const FileDpi pageDpi = TiffPageDpi(tif, 0);
    const double dpi = pageDpi.x, ydpi = pageDpi.y;
    const uint32_t width = static_cast<uint32_t>(pages[0].width),
                   height = static_cast<uint32_t>(pages[0].length);

    // Written beside the target and renamed over it once whole: a page that cannot be read
    // leaves an earlier file as it was.
    CAtomicFileWriter stage(jpegPath);
    FILE* out =
        stage.OpenStaged() ? std::fopen(QFile::encodeName(stage.TempPath()).constData(), "wb") : nullptr;
    if (!out) {
        TIFFClose(tif);
        return 0;
    }
    // A palette page becomes a colour JPEG through its colour map; a min-is-white grey page is
    // turned black-is-zero, as JPEG grey is.
    const int components = (bpp == 24 || palette) ? 3 : 1;
    const bool invert = bpp == 8 && !palette && photometric == PHOTOMETRIC_MINISWHITE;
    // One entry above 255 marks the whole map as 16-bit. A map whose largest entry is 200 is used
    // as it is. The palette test comes first because the pointers are null without a map.
    const bool wide = palette && [&] {
        for (int i = 0; i < 256; ++i)
            if (cmR[i] > 255 || cmG[i] > 255 || cmB[i] > 255)
                return true;
        return false;
    }();

    JpegJob job{tif,
                out,
                progress,
                width,
                height,
                components,
                palette,
                invert,
                wide,
                ycbcrInput,
                dpi,
                ydpi,
                JpegLibQualityFromSetting(m_quality),
                cmR,
                cmG,
                cmB};
    bool ok = CompressPage(job);
    // The close stands first in the expression so that it also runs after a failed page; its
    // result reveals buffered data that could not be written.
    ok = (std::fclose(out) == 0) && ok;
    TIFFClose(tif);
    if (!ok || !stage.CommitStaged()) {
        stage.Abort(); // no part of a JPEG stays behind
        return 0;
    }
    return 1;
}
