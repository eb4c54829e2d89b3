/*
 * Renders one simulated sheet of paper as RGB rows, at whatever density and offset the caller asks
 * for. The constructor settles the paper size, Load decodes the image of an image sheet, and
 * RenderRow then either samples that image or draws generated content. Load has to succeed before
 * an image sheet shows anything but white. Rendering keeps no state between rows: each row is
 * worked out from its number, the densities and the offsets, so rows may be requested in any
 * order. Positions are computed in millimetres of paper and turned into pixels last; only the
 * specks are sized in output pixels.
 */
#include "praxsdrv/CSimSheet.h"

#include "praxsdrv/SimJpegError.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <tiffio.h>

namespace {

constexpr double kMmPerInch = 25.4;

// A small deterministic hash for the glyph shapes and word lengths of generated text.
uint32_t Hash(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    // The multiplications carry differences between inputs only towards the high bits, while the
    // callers use the low ones (& 0x7F, % 7). The shifts bring the high bits back down. Changing
    // any constant here changes the look of every generated text page.
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// Paints the pixels [from, to) in one colour. Both ends are clipped to the row, so callers may
// pass spans that lie partly or wholly outside it; an empty or reversed span paints nothing.
void FillSpan(uint8_t* rgb, int width, int from, int to, uint8_t r, uint8_t g, uint8_t b) {
    from = std::max(from, 0);
    to = std::min(to, width);
    for (int i = from; i < to; ++i) {
        rgb[i * 3] = r;
        rgb[i * 3 + 1] = g;
        rgb[i * 3 + 2] = b;
    }
}

// The pixel range [first, last) of a paper interval [fromMm, toMm) at the given density, counting
// the pixels whose centres fall inside.
void MmSpanToPixels(double fromMm, double toMm, double dpi, double offsetIn, int* first, int* last) {
    // Pixel i has its centre at (i + 0.5) / dpi + offsetIn inches; solved for i, this gives the
    // fractional index of the edge, and rounding up gives the first centre at or after it.
    // Neighbouring intervals therefore meet without gap or overlap: at 200 dpi and offset 0, 0 to
    // 0.5 mm gives pixels 0 to 3 and 0.5 to 1 mm gives pixels 4 to 7.
    const double a = (fromMm / kMmPerInch - offsetIn) * dpi - 0.5;
    const double b = (toMm / kMmPerInch - offsetIn) * dpi - 0.5;
    *first = int(std::ceil(a));
    *last = int(std::ceil(b));
}

// Unit grid of a glyph: 5 columns by 7 rows; each glyph is the union of some of these strokes.
bool GlyphUnit(uint32_t strokes, int col, int row) {
    // One bit for each stroke: 1 left, 2 right and 4 middle column, 8 top, 16 middle and 32 bottom
    // row, 64 the diagonal.
    if ((strokes & 1) && col == 0)
        return true;
    if ((strokes & 2) && col == 4)
        return true;
    if ((strokes & 4) && col == 2)
        return true;
    if ((strokes & 8) && row == 0)
        return true;
    if ((strokes & 16) && row == 3)
        return true;
    if ((strokes & 32) && row == 6)
        return true;
    // The integer division steps the diagonal through columns 0, 1, 1, 2, 3, 3, 4 for rows 0 to 6,
    // from the top left corner to the bottom right.
    if ((strokes & 64) && col == (row * 4 + 3) / 6)
        return true;
    return false;
}

} // namespace

// A size that is not positive falls back to A4. For an image sheet this is provisional, as Load
// replaces each missing dimension with that of the image.
CSimSheet::CSimSheet(const praxssim::SheetDescription& desc) : m_description(desc) {
    m_widthMm = desc.widthMm > 0 ? desc.widthMm : 210.0;
    m_lengthMm = desc.lengthMm > 0 ? desc.lengthMm : 297.0;
}

bool CSimSheet::Load(std::string* error) {
    // Generated sheets have nothing to load, and a second call after a success keeps the image
    // already decoded.
    if (m_description.imagePath.empty() || m_image)
        return true;
    auto image = std::make_shared<Image>();
    FILE* f = std::fopen(m_description.imagePath.c_str(), "rb");
    if (!f) {
        if (error)
            *error = "cannot open sheet image \"" + m_description.imagePath + "\"";
        return false;
    }
    unsigned char magic[2] = {0, 0};
    const size_t got = std::fread(magic, 1, 2, f);
    bool ok = false;
    // FF D8 are the first two bytes of a JPEG file. Anything else, including a file too short to
    // hold them, is left to the TIFF reader, which opens the path itself.
    if (got == 2 && magic[0] == 0xFF && magic[1] == 0xD8) {
        std::rewind(f);
        ok = LoadJpeg(f, m_description.imagePath, image.get(), error);
        std::fclose(f);
    } else {
        std::fclose(f);
        ok = LoadTiff(m_description.imagePath, image.get(), error);
    }
    if (!ok)
        return false;
    // The density in the description takes precedence over the file's own. It must be settled
    // before the paper size is derived below: 1700 pixels at 200 dpi are 8.5 inches, so 215.9 mm.
    if (m_description.imageDpi > 0)
        image->dpi = m_description.imageDpi;
    // Stored only after a complete decode, so a failed Load leaves the sheet without an image and
    // can be repeated. Copies of the sheet share these pixels.
    m_image = image;
    if (!(m_description.widthMm > 0))
        m_widthMm = image->width / image->dpi * kMmPerInch;
    if (!(m_description.lengthMm > 0))
        m_lengthMm = image->height / image->dpi * kMmPerInch;
    return true;
}

bool CSimSheet::LoadTiff(const std::string& path, Image* image, std::string* error) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    bool ok = false;
    if (tif) {
        uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        // At most 2^28 pixels are accepted, which bounds the raster at 1 GiB. The product is taken
        // in 64 bits because two 32-bit sizes could wrap and slip under the limit.
        if (w > 0 && h > 0 && uint64_t(w) * h <= (uint64_t(1) << 28)) {
            std::vector<uint32_t> raster(size_t(w) * h);
            // Row 0 must be the top row, as RenderRow counts downwards; the plain
            // TIFFReadRGBAImage would put the origin at the bottom left.
            if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
                image->width = int(w);
                image->height = int(h);
                image->rgb.resize(size_t(w) * h * 3);
                for (size_t i = 0; i < raster.size(); ++i) {
                    image->rgb[i * 3] = uint8_t(TIFFGetR(raster[i]));
                    image->rgb[i * 3 + 1] = uint8_t(TIFFGetG(raster[i]));
                    image->rgb[i * 3 + 2] = uint8_t(TIFFGetB(raster[i]));
                }
                float xres = 0;
                uint16_t unit = RESUNIT_INCH;
                TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
                // Only the horizontal resolution is read, and it serves both axes. Values per
                // centimetre are converted, so 100 becomes 254 dpi; without a usable tag the
                // default of 200 dpi in Image stays.
                if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) && xres > 0)
                    image->dpi = unit == RESUNIT_CENTIMETER ? xres * 2.54 : xres;
                ok = true;
            }
        }
        TIFFClose(tif);
    }
    if (!ok && error)
        *error = "cannot read sheet image \"" + path + "\" as TIFF or JPEG";
    return ok;
}

bool CSimSheet::LoadJpeg(FILE* f, const std::string& path, Image* image, std::string* error) {
    jpeg_decompress_struct cinfo;
    SimJpegError jerr;
    cinfo.err = jerr.Install();
    // A decoding error jumps back here from inside libjpeg. The image may be half filled by then,
    // which does no harm because Load discards it on false.
    if (setjmp(jerr.jump)) {
        jpeg_destroy_decompress(&cinfo);
        if (error)
            *error = "cannot decode sheet image \"" + path + "\" as JPEG";
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    // Has to be set between reading the header and starting the decompression. It makes greyscale
    // files arrive as three bytes a pixel too, which the buffer size below relies on.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    image->width = int(cinfo.output_width);
    image->height = int(cinfo.output_height);
    image->rgb.resize(size_t(image->width) * image->height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image->rgb.data() + size_t(cinfo.output_scanline) * image->width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    // Unit 1 is dots per inch and 2 dots per centimetre. With unit 0 the numbers give only the
    // pixel aspect ratio, so the default density stays.
    if (cinfo.density_unit == 1 && cinfo.X_density > 0)
        image->dpi = cinfo.X_density;
    else if (cinfo.density_unit == 2 && cinfo.X_density > 0)
        image->dpi = cinfo.X_density * 2.54;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

void CSimSheet::RenderRow(int row, int width, double xDpi, double yDpi, double xOffsetIn, double yOffsetIn,
                          uint8_t* rgb) const {
    // The row starts white, so every early return and every skipped pixel below shows blank
    // surroundings or paper.
    std::memset(rgb, 255, size_t(width) * 3);
    const double yIn = (row + 0.5) / yDpi + yOffsetIn;
    if (yIn < 0 || yIn * kMmPerInch >= m_lengthMm)
        return;
    if (!m_description.imagePath.empty()) {
        if (!m_image)
            return;
        const Image& im = *m_image;
        // Takes the nearest image pixel without interpolation. Output row 5 at 300 dpi has its
        // centre at 5.5 / 300 inch, which at an image density of 200 dpi is 3.67, so image row 3.
        const int sy = int(std::floor(yIn * im.dpi));
        if (sy < 0 || sy >= im.height)
            return;
        const double paperWidthIn = m_widthMm / kMmPerInch;
        for (int i = 0; i < width; ++i) {
            const double xIn = (i + 0.5) / xDpi + xOffsetIn;
            if (xIn < 0 || xIn >= paperWidthIn)
                continue;
            const int sx = int(std::floor(xIn * im.dpi));
            if (sx < 0 || sx >= im.width)
                continue;
            std::memcpy(rgb + i * 3, im.rgb.data() + (size_t(sy) * im.width + sx) * 3, 3);
        }
        return;
    }
    RenderGenerated(row, width, xDpi, yDpi, xOffsetIn, yOffsetIn, rgb);
    // The paper ends at its width: beyond it the row stays white.
    int first = 0, last = 0;
    MmSpanToPixels(m_widthMm, 1e9, xDpi, xOffsetIn, &first, &last);
    FillSpan(rgb, width, first, width, 255, 255, 255);
}

// Text lines: glyphs of 5 x 7 units of 0.5 mm, 3 mm advance, words of 2 to 8 letters.
void CSimSheet::RenderText(double yMm, int width, double xDpi, double xOffsetIn, uint8_t* rgb) const {
    const praxssim::GeneratedContent& g = m_description.generate;
    const double margin = 15.0;
    const double top = 20.0, pitch = 6.0, unit = 0.5;
    // Text stops 8 mm above the centre of the rule, or else 65 mm above the lower edge, which
    // keeps it clear of the specks at 60 mm and the ramp and bars below them.
    const double bottomLimit = g.rule ? m_lengthMm * 0.55 - 8.0 : m_lengthMm - 65.0;
    const double rightLimit = m_widthMm - margin - (g.redMarks > 0 ? 15.0 : 0.0);
    const int line = int(std::floor((yMm - top) / pitch));
    // A line is drawn whole or not at all. On a 297 mm sheet without a rule the limit is 232 mm,
    // so at most 35 lines fit.
    if (yMm < top || line >= g.textLines || top + line * pitch + 7 * unit > bottomLimit)
        return;
    const int unitRow = int(std::floor((yMm - top - line * pitch) / unit));
    if (unitRow < 0 || unitRow >= 7)
        return;
    double x = margin;
    int word = 0;
    while (x < rightLimit) {
        // The words are laid out afresh for each pixel row. The hash depends only on line, word
        // and letter, so the rows of one glyph fit together.
        const int letters = 2 + int(Hash(uint32_t(line), uint32_t(word), 7) % 7);
        for (int k = 0; k < letters && x + 5 * unit <= rightLimit; ++k) {
            uint32_t strokes = Hash(uint32_t(line), uint32_t(word), uint32_t(k + 100)) & 0x7F;
            // With fewer than two strokes, the left column and bottom row are added, so that no
            // letter comes out blank.
            if (__builtin_popcount(strokes) < 2)
                strokes |= 0x21;
            for (int col = 0; col < 5; ++col) {
                if (!GlyphUnit(strokes, col, unitRow))
                    continue;
                int a = 0, b = 0;
                MmSpanToPixels(x + col * unit, x + (col + 1) * unit, xDpi, xOffsetIn, &a, &b);
                FillSpan(rgb, width, a, b, 0, 0, 0);
            }
            x += 3.0;
        }
        // Added to the last letter's advance, this leaves 3.5 mm between words. It also ends the
        // loop once no further letter fits, since x then passes the right limit.
        x += 3.0;
        ++word;
    }
}

void CSimSheet::RenderGenerated(int row, int width, double xDpi, double yDpi, double xOffsetIn,
                                double yOffsetIn, uint8_t* rgb) const {
    const praxssim::GeneratedContent& g = m_description.generate;
    const double W = m_widthMm;
    const double L = m_lengthMm;
    const double yMm = ((row + 0.5) / yDpi + yOffsetIn) * kMmPerInch;
    const double margin = 15.0;

    if (g.textLines > 0)
        RenderText(yMm, width, xDpi, xOffsetIn, rgb);

    // The rule: 0.6 mm thick, 80 % of the width long, centred at (W / 2, 0.55 L), turned clockwise.
    if (g.rule) {
        const double a = g.ruleAngleDeg * M_PI / 180.0;
        const double dx = std::cos(a), dy = std::sin(a);
        const double cx = W / 2, cy = L * 0.55, half = W * 0.4, thick = 0.3;
        for (int i = 0; i < width; ++i) {
            const double xMm = ((i + 0.5) / xDpi + xOffsetIn) * kMmPerInch;
            const double px = xMm - cx, py = yMm - cy;
            // Turns the point into the rule's own axes, so the test is a plain rectangle at any
            // angle. Since y grows downwards, a positive angle turns clockwise. At 0 degrees on a
            // 210 mm sheet the rule covers x from 21 to 189 mm.
            const double along = px * dx + py * dy;
            const double across = -px * dy + py * dx;
            if (std::fabs(along) <= half && std::fabs(across) <= thick)
                FillSpan(rgb, width, i, i + 1, 0, 0, 0);
        }
    }

    // Specks: squares of the given edge length in output pixels, in a row above the grey ramp.
    if (!g.speckSizesPx.empty()) {
        const double speckY = L - 60.0;
        const int centreRow = int(std::floor((speckY / kMmPerInch - yOffsetIn) * yDpi));
        for (size_t k = 0; k < g.speckSizesPx.size(); ++k) {
            const int s = std::max(1, g.speckSizesPx[k]);
            // Keeps exactly s rows for odd and even sizes: 3 covers centreRow - 1 to + 1, and 4
            // covers centreRow - 2 to + 1. The columns are handled the same way.
            const int top = centreRow - s / 2;
            if (row < top || row >= top + s)
                continue;
            const double xMm = margin + 5.0 + 15.0 * double(k);
            const int centreCol = int(std::floor((xMm / kMmPerInch - xOffsetIn) * xDpi));
            FillSpan(rgb, width, centreCol - s / 2, centreCol - s / 2 + s, 0, 0, 0);
        }
    }

    // Red marks: discs of 4 mm radius along the right margin.
    for (int k = 0; k < g.redMarks; ++k) {
        const double cx = W - margin, cy = 30.0 + 25.0 * k, r = 4.0;
        const double d = yMm - cy;
        if (std::fabs(d) >= r)
            continue;
        // Half the chord of the disc at this height: 2.4 mm from the centre it is 3.2 mm. The
        // check above keeps the root's argument positive.
        const double hw = std::sqrt(r * r - d * d);
        int a = 0, b = 0;
        MmSpanToPixels(cx - hw, cx + hw, xDpi, xOffsetIn, &a, &b);
        FillSpan(rgb, width, a, b, 255, 0, 0);
    }

    // Grey ramp: 16 steps from white (255) to black (0).
    if (g.greyRamp && yMm >= L - 45.0 && yMm < L - 35.0) {
        const double step = (W - 2 * margin) / 16.0;
        for (int k = 0; k < 16; ++k) {
            int a = 0, b = 0;
            MmSpanToPixels(margin + k * step, margin + (k + 1) * step, xDpi, xOffsetIn, &a, &b);
            // 15 steps of 17 make exactly 255, so the last patch is pure black.
            const uint8_t v = uint8_t(255 - k * 17);
            FillSpan(rgb, width, a, b, v, v, v);
        }
    }

    // Colour bars: red, green, blue, cyan, magenta, yellow, black, white.
    if (g.colourBars && yMm >= L - 30.0 && yMm < L - 20.0) {
        static const uint8_t bars[8][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255}, {0, 255, 255},
                                           {255, 0, 255}, {255, 255, 0}, {0, 0, 0},   {255, 255, 255}};
        // The bars share the span between the margins with the ramp, 22.5 mm each on a 210 mm
        // sheet. The last one, white, looks the same as bare paper.
        const double step = (W - 2 * margin) / 8.0;
        for (int k = 0; k < 8; ++k) {
            int a = 0, b = 0;
            MmSpanToPixels(margin + k * step, margin + (k + 1) * step, xDpi, xOffsetIn, &a, &b);
            FillSpan(rgb, width, a, b, bars[k][0], bars[k][1], bars[k][2]);
        }
    }
}
