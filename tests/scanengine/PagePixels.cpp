/*
 * Checks a scanned page against the sheet the simulated scanner was given. LoadPageRgb turns a
 * page file into plain RGB, and CompareWithSheet renders the sheet at the resolution of the last
 * window in the device's trace, applies the colour mode to each pixel and compares. An empty
 * result means a match, other text says what differs. The comparison needs that trace, so a scan
 * must have set its window first.
 */
#include "PagePixels.h"

#include <QImage>
#include <cmath>
#include <cstring>
#include <tiffio.h>
#include <vector>

namespace pagetest {

namespace {

// Holds 0 to 15 once each, so a 4 by 4 cell tries sixteen evenly spaced thresholds.
const uint8_t kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Searches backwards for the newest window. Records too short for the structure are passed over,
// since the copy would read beyond their end.
bool LastWindow(ZscWindowParamRec& w) {
    const auto trace = praxssim::Trace();
    for (auto it = trace.rbegin(); it != trace.rend(); ++it) {
        if (it->function == "zscSetWindowParam" && it->record.size() >= sizeof(ZscWindowParamRec)) {
            std::memcpy(&w, it->record.data(), sizeof(w));
            return true;
        }
    }
    return false;
}

} // namespace

bool LoadPageRgb(const QString& path, praxssim::Raster* out, std::string* error) {
    TIFF* tif = TIFFOpen(path.toUtf8().constData(), "r");
    if (tif) {
        uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        std::vector<uint32_t> rgba(size_t(w) * h);
        // Top-left orientation puts the page's first row first, as the rendered sheet is compared;
        // libtiff's plain RGBA call would start at the bottom.
        const bool ok = TIFFReadRGBAImageOriented(tif, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0) == 1;
        TIFFClose(tif);
        if (!ok) {
            *error = "libtiff cannot read the page";
            return false;
        }
        out->width = int(w);
        out->height = int(h);
        out->rgb.resize(size_t(w) * h * 3);
        for (size_t i = 0; i < rgba.size(); ++i) {
            out->rgb[i * 3] = uint8_t(TIFFGetR(rgba[i]));
            out->rgb[i * 3 + 1] = uint8_t(TIFFGetG(rgba[i]));
            out->rgb[i * 3 + 2] = uint8_t(TIFFGetB(rgba[i]));
        }
        return true;
    }
    // Reached only when libtiff cannot open the file; a TIFF that opens but fails to decode is
    // reported above instead.
    QImage image(path);
    if (image.isNull()) {
        *error = "neither TIFF nor a readable image";
        return false;
    }
    image = image.convertToFormat(QImage::Format_RGB888);
    out->width = image.width();
    out->height = image.height();
    out->rgb.resize(size_t(out->width) * out->height * 3);
    // Copied row by row because QImage pads its lines to four bytes: 413 pixels take 1239 bytes in
    // a line of 1240.
    for (int y = 0; y < out->height; ++y)
        std::memcpy(out->rgb.data() + size_t(y) * out->width * 3, image.constScanLine(y),
                    size_t(out->width) * 3);
    return true;
}

std::string CompareWithSheet(const praxssim::Raster& page, const praxssim::SheetDescription& sheet,
                             int colourMode, double tolerance) {
    ZscWindowParamRec w{};
    if (!LastWindow(w))
        return "no window was set";
    // The scale is in thousandths, so 300 dpi at a scale of 500 gives 150 dpi.
    const double xDpi = w.XResolution * (w.XScale / 1000.0);
    const double yDpi = w.YResolution * (w.YScale / 1000.0);
    praxssim::Raster sheetRgb;
    std::string error;
    if (!praxssim::RenderSheet(sheet, xDpi, yDpi, &sheetRgb, &error))
        return error;
    const int threshold = w.Threshold ? w.Threshold : 128;
    const int width = std::min(page.width, sheetRgb.width);
    const int height = std::min(page.height, sheetRgb.height);
    // Up to two pixels may be missing each way: for a sheet 413 wide, 411 passes and 410 does not.
    // A larger page is compared only over the sheet's area.
    if (width < sheetRgb.width - 2 || height < sheetRgb.height - 2)
        return "page " + std::to_string(page.width) + "x" + std::to_string(page.height) +
               " smaller than the sheet " + std::to_string(sheetRgb.width) + "x" +
               std::to_string(sheetRgb.height);
    double sum = 0;
    int64_t count = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* s = sheetRgb.Pixel(x, y);
            const uint8_t* p = page.Pixel(x, y);
            uint8_t expect[3];
            const int lum = praxssim::Luminance(s);
            auto set = [&](int r, int g, int b) {
                expect[0] = uint8_t(r);
                expect[1] = uint8_t(g);
                expect[2] = uint8_t(b);
            };
            // Spreads the matrix over the brightness range: 0 becomes 8, 8 becomes 136 and 15
            // becomes 248.
            const int dither = kBayer[y & 3][x & 3] * 16 + 8;
            switch (colourMode) {
            case 0:
                lum < threshold ? set(0, 0, 0) : set(255, 255, 255);
                break;
            case 1:
                lum < dither ? set(0, 0, 0) : set(255, 255, 255);
                break;
            case 2:
                set(lum, lum, lum);
                break;
            case 4:
            case 5:
                // Red is tested before brightness, so a dark red mark is expected as red and not
                // as black. The rest is split by the fixed threshold in mode 4 and by the dither
                // in mode 5.
                if (praxssim::IsRed(s))
                    set(255, 0, 0);
                else if (lum < (colourMode == 4 ? threshold : dither))
                    set(0, 0, 0);
                else
                    set(255, 255, 255);
                break;
            default:
                set(s[0], s[1], s[2]);
                break;
            }
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(int(expect[c]) - int(p[c]));
                // Zero tolerance demands equality and names the first differing channel; otherwise
                // differences are only summed.
                if (tolerance == 0 && d != 0)
                    return "pixel (" + std::to_string(x) + "," + std::to_string(y) + ") channel " +
                           std::to_string(c) + " is " + std::to_string(p[c]) + ", expected " +
                           std::to_string(expect[c]);
                sum += d;
                ++count;
            }
        }
    }
    // The mean is taken over channels, not pixels: one channel off by 30 in a 10 by 10 page gives
    // 30 / 300 = 0.1. A mean equal to the tolerance still passes.
    const double mean = count ? sum / double(count) : 0;
    if (mean > tolerance && tolerance > 0)
        return "mean difference " + std::to_string(mean);
    return std::string();
}

} // namespace pagetest
