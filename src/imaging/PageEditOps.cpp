/*
 * Edits the pixels of a page bitmap. The geometry operations (bake, rotate, resize, trim, border)
 * fill a new white buffer from the old pixels and swap it in through AdoptPixels as the last step,
 * so a page that runs short of memory keeps its old pixels. They work in stored coordinates and
 * leave the view perspective at 1, so a page viewed turned has to go through BakeViewPerspective
 * first if its view is to survive. The hatch, recolour and merge operations write into the
 * existing buffer instead. They take positions as the page is viewed and map them to stored rows
 * and columns.
 */
#include "imaging/PageEditOps.h"

#include "imaging/ImagingStatus.h"
#include "imaging/RegionOps.h"
#include "imaging/ViewOrientation.h"

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Reads a raw pixel value: a bit, a palette index, or 0xRRGGBB for 24 bits, the layout of the low
// three bytes of a QRgb. Nothing checks x against the row. At 1 bit, x = 10 reads byte 1 and
// shifts it right by 5; at 4 bits the even column is the high half of its byte.
inline uint32_t GetPx(const uint8_t* row, int64_t x, int bpp) {
    switch (bpp) {
    case 1:
        return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4:
        return (x & 1) ? (row[x >> 1] & 0x0Fu) : (row[x >> 1] >> 4);
    case 8:
        return row[x];
    default: {
        const uint8_t* p = row + 3 * x;
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    }
}

// The counterpart of GetPx, taking the same raw values. Below 8 bits it rewrites only the pixel's
// own bits, so neighbours in the same byte keep theirs. At 1 bit, any value other than 0 sets the
// bit.
inline void PutPx(uint8_t* row, int64_t x, int bpp, uint32_t v) {
    switch (bpp) {
    case 1: {
        const uint8_t bit = uint8_t(0x80u >> (x & 7));
        row[x >> 3] = v ? uint8_t(row[x >> 3] | bit) : uint8_t(row[x >> 3] & ~bit);
        break;
    }
    case 4:
        row[x >> 1] = (x & 1) ? uint8_t((row[x >> 1] & 0xF0) | (v & 0x0F))
                              : uint8_t((row[x >> 1] & 0x0F) | ((v & 0x0F) << 4));
        break;
    case 8:
        row[x] = uint8_t(v);
        break;
    default: {
        uint8_t* p = row + 3 * x;
        p[0] = uint8_t(v >> 16);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v);
        break;
    }
    }
}

// The raw value that stands for white in this page, in the form PutPx takes. A 1-bit page uses 0
// because a set bit is black; with 4 and 8 bits it depends on the palette, and is index 0 when the
// palette has no white.
uint32_t WhiteValue(const CPageBitmap& b) {
    switch (b.BitsPerPixel()) {
    case 1:
        return 0;
    case 24:
        return 0xFFFFFFu;
    default:
        return uint32_t(b.WhiteIndex());
    }
}

// Percent reports of a loop over `total` steps, each percent once.
class Progress {
public:
    // The total is raised to at least 1 so that Step never divides by zero when there is nothing
    // to do. Reporting 0 here matches the initial m_last, so Step does not report 0 again: with
    // 400 steps the first three are silent and the fourth reports 1.
    explicit Progress(int64_t total) : m_total(std::max<int64_t>(total, 1)) { ReportImgStatus(0); }
    void Step(int64_t done) {
        const int percent = int(done * 100 / m_total);
        if (percent != m_last) {
            m_last = percent;
            ReportImgStatus(percent);
        }
    }
    // Covers loops that ran no steps or stopped early: whoever follows the status still sees 100
    // once, when the object goes out of scope.
    ~Progress() {
        if (m_last != 100)
            ReportImgStatus(100);
    }

private:
    int64_t m_total;
    int m_last = 0;
};

// A new pixel buffer for a page of w x h at depth bpp, every pixel `white`; null when memory is
// short.
CPageBitmap::Buffer NewPixels(int64_t w, int64_t h, int bpp, uint32_t white) {
    if (w <= 0 || h <= 0)
        return nullptr;
    const int64_t stride = CPageBitmap::StrideFor(w, bpp);
    auto data = CPageBitmap::AllocateBuffer(stride * h);
    if (!data)
        return nullptr;
    // At these two depths white is the same byte throughout the row, so the white argument is not
    // used. The fill covers the row padding too, which leaves no uninitialised bytes in the
    // buffer.
    if (bpp == 24 || bpp == 1) {
        std::memset(data.get(), bpp == 24 ? 0xFF : 0x00, size_t(stride * h));
    } else {
        // Two 4-bit pixels share a byte, so the index is repeated in both halves: 3 * 0x11 gives
        // 0x33, and 15 * 0x11 gives 0xFF.
        const uint8_t fill = bpp == 4 ? uint8_t((white & 0x0F) * 0x11) : uint8_t(white);
        std::memset(data.get(), fill, size_t(stride * h));
    }
    return data;
}

// Keeps the page's palette and resolutions while its pixels are replaced.
void AdoptPixels(CPageBitmap& b, CPageBitmap::Buffer data, int64_t w, int64_t h, bool swapResolution) {
    // Copied out before Adopt, which takes over a palette along with the pixels. Raw indexes moved
    // into the new buffer keep their meaning only while the palette stays the same.
    std::vector<RgbQuad> palette = b.Palette();
    const double xdpi = b.XResolution(), ydpi = b.YResolution();
    b.Adopt(std::move(data), w, h, b.BitsPerPixel(), std::move(palette));
    // After a quarter turn the old horizontal resolution applies to the vertical axis: a page of
    // 200 x 100 dpi becomes 100 x 200 dpi.
    if (swapResolution)
        b.SetResolution(ydpi, xdpi);
    // The region was given in coordinates of the old pixels and would now limit fills to the wrong
    // place.
    b.FreeRegion();
    b.SetViewPerspective(1);
}

// 1-bit page to and from a Leptonica image (whose words hold their bits in native byte order).
PIX* ToPix(const CPageBitmap& b) {
    PIX* pix = pixCreate(l_int32(b.Width()), l_int32(b.Height()), 1);
    if (!pix)
        return nullptr;
    l_uint32* data = pixGetData(pix);
    const l_int32 wpl = pixGetWpl(pix);
    for (int64_t y = 0; y < b.Height(); ++y)
        std::memcpy(data + y * wpl, b.Row(y), size_t(b.RowBytes()));
    // The page's rows are bytes in pixel order, while Leptonica expects the first pixel in the top
    // bit of each 32-bit word. On little-endian machines this swap reconciles the two; on
    // big-endian ones it does nothing. The caller owns the returned image and must destroy it.
    pixEndianByteSwap(pix);
    return pix;
}

// Swaps the words of pix in place before copying, so afterwards the image is fit only for being
// destroyed. The destination must have room for the image's height in rows of stride bytes.
void FromPix(PIX* pix, uint8_t* dst, int64_t stride) {
    pixEndianByteSwap(pix);
    const l_uint32* data = pixGetData(pix);
    const l_int32 wpl = pixGetWpl(pix);
    const int64_t rowBytes = CPageBitmap::RowBytesFor(pixGetWidth(pix), 1);
    for (l_int32 y = 0; y < pixGetHeight(pix); ++y) {
        std::memcpy(dst + y * stride, data + int64_t(y) * wpl, size_t(rowBytes));
        // bits past the page's width stay clear
        if (const int extra = int(rowBytes * 8 - pixGetWidth(pix)); extra > 0)
            dst[y * stride + rowBytes - 1] &= uint8_t(0xFFu << extra);
    }
}

// Leptonica holds widths and heights in 32-bit integers, whereas a page's sizes are 64-bit; ToPix
// would cut larger ones short in its casts.
bool Fits(int64_t w, int64_t h) {
    return w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX;
}

} // namespace

uint32_t PixelValueAt(const CPageBitmap& b, int64_t x, int64_t y) {
    return GetPx(b.Row(y), x, b.BitsPerPixel());
}

void PutPixelValue(CPageBitmap& b, int64_t x, int64_t y, uint32_t value) {
    PutPx(b.Row(y), x, b.BitsPerPixel(), value);
}

uint32_t PixelValueFor(const CPageBitmap& b, QRgb c) {
    switch (b.BitsPerPixel()) {
    case 24:
        return c & 0xFFFFFFu;
    case 1:
        return Luminance(qRed(c), qGreen(c), qBlue(c)) < 128 ? 1u : 0u;
    default: {
        // Nearest palette entry by squared RGB distance. On a tie the lower index wins, and an
        // empty palette gives 0. A palette without the colour still yields something: on a ramp
        // where entry i is grey i, pure red gives index 85, at distance 170² + 85² + 85² = 43350.
        int best = 0, bestDistance = INT32_MAX;
        const auto& pal = b.Palette();
        for (int i = 0; i < int(pal.size()); ++i) {
            const int dr = pal[size_t(i)].red - qRed(c), dg = pal[size_t(i)].green - qGreen(c),
                      db = pal[size_t(i)].blue - qBlue(c);
            const int d = dr * dr + dg * dg + db * db;
            if (d < bestDistance)
                bestDistance = d, best = i;
        }
        return uint32_t(best);
    }
    }
}

int BakeViewPerspective(CPageBitmap& b) {
    if (!b.IsAllocated())
        return ImgFailure;
    const int p = b.ViewPerspective();
    if (p == 1)
        return ImgOk;
    const int bpp = b.BitsPerPixel();
    const int64_t W = b.Width(), H = b.Height();
    // Size of the page as it is seen: perspectives 5 to 8 exchange width and height.
    const int64_t vw = b.IsQuarterTurned() ? H : W, vh = b.IsQuarterTurned() ? W : H;
    auto data = NewPixels(vw, vh, bpp, WhiteValue(b));
    if (!data)
        return ImgErrNoMemory;
    const int64_t stride = CPageBitmap::StrideFor(vw, bpp);
    Progress progress(vh);
    for (int64_t v = 0; v < vh; ++v) {
        uint8_t* dst = data.get() + v * stride;
        for (int64_t u = 0; u < vw; ++u) {
            int64_t c = 0, r = 0;
            // The loop runs over the target and asks for the stored pixel behind each viewed one,
            // so every target pixel is written once and no gaps can appear.
            ViewToStored(p, u, v, W, H, c, r);
            PutPx(dst, u, bpp, GetPx(b.Row(r), c, bpp));
        }
        progress.Step(v + 1);
    }
    // The quarter-turn test is made as an argument, before AdoptPixels resets the perspective it
    // depends on.
    AdoptPixels(b, std::move(data), vw, vh, b.IsQuarterTurned());
    return ImgOk;
}

// Turns the stored pixels clockwise. Only 90, 180 and 270 are accepted; 0 and negative angles
// fail.
int RotatePageRightAngle(CPageBitmap& b, int degrees) {
    if (!b.IsAllocated() || (degrees != 90 && degrees != 180 && degrees != 270))
        return ImgFailure;
    const int bpp = b.BitsPerPixel();
    const int64_t W = b.Width(), H = b.Height();
    const bool quarter = degrees != 180;
    const int64_t nw = quarter ? H : W, nh = quarter ? W : H;
    auto data = NewPixels(nw, nh, bpp, WhiteValue(b));
    if (!data)
        return ImgErrNoMemory;
    const int64_t stride = CPageBitmap::StrideFor(nw, bpp);
    // 1-bit pages go through Leptonica, which turns whole words of pixels rather than one at a
    // time. It reports no progress in between, so only 0 and 100 are sent.
    if (bpp == 1) {
        if (!Fits(W, H))
            return ImgErrNoMemory;
        ReportImgStatus(0);
        PIX* pix = ToPix(b);
        PIX* turned = pix ? pixRotateOrth(pix, degrees / 90) : nullptr;
        pixDestroy(&pix);
        if (!turned)
            return ImgErrNoMemory;
        FromPix(turned, data.get(), stride);
        pixDestroy(&turned);
        ReportImgStatus(100);
    } else {
        Progress progress(H);
        for (int64_t y = 0; y < H; ++y) {
            const uint8_t* src = b.Row(y);
            for (int64_t x = 0; x < W; ++x) {
                int64_t dx = 0, dy = 0;
                // Clockwise: on a page 300 wide and 200 high, the top-left pixel (0, 0) goes to
                // (199, 0) for 90 degrees, (299, 199) for 180 and (0, 299) for 270.
                if (degrees == 90)
                    dx = H - 1 - y, dy = x;
                else if (degrees == 180)
                    dx = W - 1 - x, dy = H - 1 - y;
                else
                    dx = y, dy = W - 1 - x;
                PutPx(data.get() + dy * stride, dx, bpp, GetPx(src, x, bpp));
            }
            progress.Step(y + 1);
        }
    }
    AdoptPixels(b, std::move(data), nw, nh, quarter);
    return ImgOk;
}

// Turns the page clockwise about its centre by hundredths of a degree without changing its size:
// corners that turn out of the page are lost, and uncovered places stay white. Each target pixel
// takes one source pixel unblended, so no colours appear that the palette lacks.
int RotatePageKeepSize(CPageBitmap& b, int hundredths) {
    if (!b.IsAllocated())
        return ImgFailure;
    // The remainder of a negative number is negative in C++, hence the added full turn: -9000
    // becomes 27000. Whole turns end as 0 and leave the page untouched, its region and perspective
    // included.
    const int turn = ((hundredths % 36000) + 36000) % 36000;
    if (turn == 0)
        return ImgOk;
    const int bpp = b.BitsPerPixel();
    const int64_t W = b.Width(), H = b.Height();
    const uint32_t white = WhiteValue(b);
    auto data = NewPixels(W, H, bpp, white);
    if (!data)
        return ImgErrNoMemory;
    const int64_t stride = CPageBitmap::StrideFor(W, bpp);
    const double a = turn / 100.0 * M_PI / 180.0;
    const double cs = std::cos(a), sn = std::sin(a);
    const double cx = W / 2.0, cy = H / 2.0;
    Progress progress(H);
    // Each target pixel centre turned back counter-clockwise gives the source pixel under it.
    for (int64_t y = 0; y < H; ++y) {
        uint8_t* dst = data.get() + y * stride;
        const double dy = y + 0.5 - cy;
        const double dx0 = 0.5 - cx;
        // Source position for the first pixel of the row. One step right in the target moves it by
        // (cs, -sn), so the inner loop only adds. Starting afresh on each row keeps rounding
        // errors from building up down the page.
        double sx = cx + dx0 * cs + dy * sn;
        double sy = cy - dx0 * sn + dy * cs;
        for (int64_t x = 0; x < W; ++x, sx += cs, sy -= sn) {
            // Floor rather than a plain cast: a cast would turn -0.5 into 0 and smear the page's
            // edge pixels outwards by one.
            const double fx = std::floor(sx), fy = std::floor(sy);
            if (fx < 0 || fy < 0 || fx >= double(W) || fy >= double(H))
                continue;
            const uint32_t v = GetPx(b.Row(int64_t(fy)), int64_t(fx), bpp);
            if (v != white || bpp == 1)
                PutPx(dst, x, bpp, v);
        }
        progress.Step(y + 1);
    }
    AdoptPixels(b, std::move(data), W, H, false);
    return ImgOk;
}

// Scales by picking the nearest source pixel, without blending, so palette indexes can be copied
// as they are.
int ResizePage(CPageBitmap& b, int64_t nw, int64_t nh) {
    if (!b.IsAllocated() || nw <= 0 || nh <= 0)
        return ImgFailure;
    const int bpp = b.BitsPerPixel();
    const int64_t W = b.Width(), H = b.Height();
    auto data = NewPixels(nw, nh, bpp, WhiteValue(b));
    if (!data)
        return ImgErrNoMemory;
    const int64_t stride = CPageBitmap::StrideFor(nw, bpp);
    std::vector<int64_t> columns;
    try {
        columns.resize(size_t(nw));
    } catch (const std::bad_alloc&) {
        return ImgErrNoMemory;
    }
    // Source column for each target column, worked out once for all rows. Sampling at pixel
    // centres spreads the picks evenly: from 2 columns to 4 gives 0, 0, 1, 1. The limit W - 1
    // guards against rounding past the last column.
    for (int64_t x = 0; x < nw; ++x)
        columns[size_t(x)] = std::min<int64_t>(W - 1, int64_t((x + 0.5) * double(W) / double(nw)));
    Progress progress(nh);
    for (int64_t y = 0; y < nh; ++y) {
        const uint8_t* src = b.Row(std::min<int64_t>(H - 1, int64_t((y + 0.5) * double(H) / double(nh))));
        uint8_t* dst = data.get() + y * stride;
        for (int64_t x = 0; x < nw; ++x)
            PutPx(dst, x, bpp, GetPx(src, columns[size_t(x)], bpp));
        progress.Step(y + 1);
    }
    // The resolution keeps its values although the pixel count changes, so the page's size in
    // inches changes with it.
    const double sx = b.XResolution(), sy = b.YResolution();
    AdoptPixels(b, std::move(data), nw, nh, false);
    b.SetResolution(sx, sy);
    return ImgOk;
}

// Cuts out a rectangle of the stored page. It may reach beyond the page on any side; what lies
// outside comes out white, which is how AddWhiteBorder uses it with a negative left and top.
int TrimPage(CPageBitmap& b, int64_t left, int64_t top, int64_t w, int64_t h) {
    if (!b.IsAllocated() || w <= 0 || h <= 0)
        return ImgFailure;
    const int bpp = b.BitsPerPixel();
    auto data = NewPixels(w, h, bpp, WhiteValue(b));
    if (!data)
        return ImgErrNoMemory;
    const int64_t stride = CPageBitmap::StrideFor(w, bpp);
    // The target columns that have a source pixel, end exclusive. On a page 100 wide, left = -10
    // and w = 120 give 10 to 110, filled from source columns 0 to 99. Without overlap the range is
    // empty and the result is all white.
    const int64_t x0 = std::max<int64_t>(0, -left), x1 = std::min<int64_t>(w, b.Width() - left);
    const int64_t y0 = std::max<int64_t>(0, -top), y1 = std::min<int64_t>(h, b.Height() - top);
    Progress progress(y1 - y0);
    for (int64_t y = y0; y < y1; ++y) {
        const uint8_t* src = b.Row(y + top);
        uint8_t* dst = data.get() + y * stride;
        // Pixels of 8 and 24 bits start on byte boundaries, so a row moves in one copy. Smaller
        // ones may sit at a different bit position in source and target and go one by one.
        if (bpp >= 8) {
            const int64_t bytes = bpp / 8;
            if (x1 > x0)
                std::memcpy(dst + x0 * bytes, src + (x0 + left) * bytes, size_t((x1 - x0) * bytes));
        } else {
            for (int64_t x = x0; x < x1; ++x)
                PutPx(dst, x, bpp, GetPx(src, x + left, bpp));
        }
        progress.Step(y - y0 + 1);
    }
    AdoptPixels(b, std::move(data), w, h, false);
    return ImgOk;
}

int AddWhiteBorder(CPageBitmap& b, int64_t left, int64_t top, int64_t right, int64_t bottom) {
    if (!b.IsAllocated() || left < 0 || top < 0 || right < 0 || bottom < 0)
        return ImgFailure;
    return TrimPage(b, -left, -top, b.Width() + left + right, b.Height() + top + bottom);
}

// Calls run(row, first column, end column) in stored coordinates, end exclusive, for each stretch
// of the region inside the page. The region itself is given as viewed and is transformed first.
void ForEachRegionRun(const CPageBitmap& b, const CPageRegion& viewed,
                      const std::function<void(int64_t, int64_t, int64_t)>& run) {
    if (!b.IsAllocated())
        return;
    const CPageRegion stored =
        viewed.Transformed(ViewToStoredTransform(b.ViewPerspective(), b.Width(), b.Height()));
    const QRect page(0, 0, int(std::min<int64_t>(b.Width(), INT32_MAX)),
                     int(std::min<int64_t>(b.Height(), INT32_MAX)));
    // Mask columns count from the left edge of the region's part inside the page, so this is added
    // back to get page columns. With left = 20, mask bytes 0 1 1 0 1 give the runs 21 to 23 and 24
    // to 25.
    const int left = page.intersected(stored.Bounds()).left();
    stored.ForEachMaskBand(page, [&](int top, const QImage& mask) {
        for (int r = 0; r < mask.height(); ++r) {
            const uchar* m = mask.constScanLine(r);
            int c = 0;
            while (c < mask.width()) {
                while (c < mask.width() && !m[c])
                    ++c;
                const int start = c;
                while (c < mask.width() && m[c])
                    ++c;
                // False when the rest of the mask row was empty and the scan simply reached its
                // end.
                if (c > start)
                    run(top + r, left + start, left + c);
            }
        }
    });
}

// The pattern repeats every 8 pixels counted from the page's origin, not the region's, so hatches
// of neighbouring regions line up. The diagonal passes through (7, 0), (6, 1) and so on to (0, 7),
// rising to the right.
bool HatchCovers(HatchStyle style, int64_t x, int64_t y) {
    switch (style) {
    case HatchBDiagonal:
        return (x + y) % 8 == 7;
    case HatchVertical:
        return x % 8 == 0;
    case HatchHorizontal:
        return y % 8 == 0;
    default:
        return false;
    }
}

int HatchRegion(CPageBitmap& b, const CPageRegion& viewed, HatchStyle style, QRgb colour) {
    if (!b.IsAllocated())
        return ImgFailure;
    if (style == HatchNone)
        return ImgOk;
    // On a 1-bit page a colour of luminance 128 or more has value 0, so the hatch then clears
    // pixels instead of setting them.
    const uint32_t value = PixelValueFor(b, colour);
    const int bpp = b.BitsPerPixel();
    const bool upright = b.ViewPerspective() == 1;
    const QTransform toViewed = ViewToStoredTransform(b.ViewPerspective(), b.Width(), b.Height()).inverted();
    ForEachRegionRun(b, viewed, [&](int64_t y, int64_t x0, int64_t x1) {
        uint8_t* row = b.Row(y);
        for (int64_t x = x0; x < x1; ++x) {
            int64_t u = x, v = y;
            if (!upright) {
                // The pattern is tested at the viewed position, so lines keep their direction on a
                // turned page. The pixel's centre is mapped because a corner can land on the next
                // pixel: on an axis mirrored over 100 pixels, 0.5 goes to 99.5 and floors to 99,
                // while 0 would go to 100.
                const QPointF p = toViewed.map(QPointF(x + 0.5, y + 0.5));
                u = int64_t(std::floor(p.x())), v = int64_t(std::floor(p.y()));
            }
            if (HatchCovers(style, u, v))
                PutPx(row, x, bpp, value);
        }
    });
    return ImgOk;
}

namespace {
// Calls f(stored row, stored column) for each pixel of the viewed rectangle inside the page.
template <typename F> void ForEachViewedPixel(CPageBitmap& b, const QRect& viewedRect, F f) {
    const int64_t vw = b.IsQuarterTurned() ? b.Height() : b.Width();
    const int64_t vh = b.IsQuarterTurned() ? b.Width() : b.Height();
    const int64_t u0 = std::max<int64_t>(0, viewedRect.left()), v0 = std::max<int64_t>(0, viewedRect.top());
    // Exclusive ends, built from the width because QRect's right() is the last column inside.
    // Widening before the addition keeps it from overflowing an int.
    const int64_t u1 = std::min<int64_t>(vw, int64_t(viewedRect.left()) + viewedRect.width());
    const int64_t v1 = std::min<int64_t>(vh, int64_t(viewedRect.top()) + viewedRect.height());
    for (int64_t v = v0; v < v1; ++v) {
        for (int64_t u = u0; u < u1; ++u) {
            int64_t c = u, r = v;
            if (b.ViewPerspective() != 1)
                ViewToStored(b.ViewPerspective(), u, v, b.Width(), b.Height(), c, r);
            f(r, c);
        }
    }
}
} // namespace

// Compares palette indexes, not colours: a second entry that is also white in colour is
// overwritten like any other.
int SetNonWhiteIndexes(CPageBitmap& b, const QRect& viewedRect, uint8_t white, uint8_t index) {
    if (!b.IsAllocated() || b.BitsPerPixel() != 8)
        return ImgFailure;
    ForEachViewedPixel(b, viewedRect, [&](int64_t r, int64_t c) {
        uint8_t* p = b.Row(r) + c;
        if (*p != white)
            *p = index;
    });
    return ImgOk;
}

int ConvertAreaColours(CPageBitmap& b, const QRect& viewedRect, AreaConversion conversion) {
    if (!b.IsAllocated())
        return ImgFailure;
    const int bpp = b.BitsPerPixel();
    const uint32_t black = PixelValueFor(b, qRgb(0, 0, 0));
    const uint32_t red = PixelValueFor(b, qRgb(255, 0, 0));
    ForEachViewedPixel(b, viewedRect, [&](int64_t r, int64_t c) {
        const RgbQuad q = b.PixelColour(c, r);
        if (conversion == AreaToBlackWhite) {
            // Only exact white is spared; a pixel of 254, 254, 254 turns black. The other
            // conversion is just as strict and changes exact black alone.
            if (!(q.red == 255 && q.green == 255 && q.blue == 255))
                PutPx(b.Row(r), c, bpp, black);
        } else if (q.red == 0 && q.green == 0 && q.blue == 0) {
            PutPx(b.Row(r), c, bpp, red);
        }
    });
    return ImgOk;
}

// Paints every non-white pixel of the plane onto the page in red, with the plane's viewed top-left
// corner at (x, y) of the viewed page. On palette pages red is the nearest entry there is.
int MergeRedPlaneAt(CPageBitmap& page, const CPageBitmap& plane, int64_t x, int64_t y) {
    if (!page.IsAllocated() || !plane.IsAllocated())
        return ImgFailure;
    const int bpp = page.BitsPerPixel();
    const uint32_t red = PixelValueFor(page, qRgb(255, 0, 0));
    if (bpp == 1) // a 1-bit page cannot hold red
        return ImgFailure;
    const int64_t pw = page.IsQuarterTurned() ? page.Height() : page.Width();
    const int64_t ph = page.IsQuarterTurned() ? page.Width() : page.Height();
    const int64_t sw = plane.IsQuarterTurned() ? plane.Height() : plane.Width();
    const int64_t sh = plane.IsQuarterTurned() ? plane.Width() : plane.Height();
    // The part of the plane that falls on the page. With x = -20, a plane 100 wide and a page 60
    // wide, u runs from 20 to 79 and meets page columns 0 to 59.
    const int64_t u0 = std::max<int64_t>(0, -x), v0 = std::max<int64_t>(0, -y);
    const int64_t u1 = std::min<int64_t>(sw, pw - x), v1 = std::min<int64_t>(sh, ph - y);
    // With both upright and a 1-bit plane, bits can be read directly, without mapping coordinates
    // or looking up colours.
    const bool fast =
        page.ViewPerspective() == 1 && plane.ViewPerspective() == 1 && plane.BitsPerPixel() == 1;
    Progress progress(std::max<int64_t>(v1 - v0, 1));
    for (int64_t v = v0; v < v1; ++v) {
        for (int64_t u = u0; u < u1; ++u) {
            if (fast) {
                const uint8_t byte = plane.Row(v)[u >> 3];
                if (!byte) { // eight white pixels
                    // Moves to the last pixel of this byte, and the loop's ++u then enters the
                    // next: u = 10 becomes 15, then 16. This also holds when u0 starts in the
                    // middle of a byte.
                    u |= 7;
                    continue;
                }
                if ((byte >> (7 - (u & 7))) & 1)
                    PutPx(page.Row(y + v), x + u, bpp, red);
                continue;
            }
            int64_t sc = 0, sr = 0, dc = 0, dr = 0;
            ViewToStored(plane.ViewPerspective(), u, v, plane.Width(), plane.Height(), sc, sr);
            const RgbQuad q = plane.PixelColour(sc, sr);
            if (q.red == 255 && q.green == 255 && q.blue == 255)
                continue;
            ViewToStored(page.ViewPerspective(), x + u, y + v, page.Width(), page.Height(), dc, dr);
            PutPx(page.Row(dr), dc, bpp, red);
        }
        progress.Step(v - v0 + 1);
    }
    return ImgOk;
}
