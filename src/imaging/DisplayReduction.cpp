/*
 * Draws a page at a reduced or enlarged scale, in its viewed orientation. For each screen pixel
 * Span finds the range of oriented page pixels it covers on either axis, StoredBox turns that box
 * into stored coordinates, and Reducer condenses the box into one colour. Working from the screen
 * side means only the visible part of the page is read. MakeDisplayReducedCopy uses the same
 * rendering in horizontal bands to fill a bitmap, so a copy matches what the display shows at that
 * scale.
 */
#include "imaging/DisplayReduction.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <vector>

namespace {

// Caps the work for one screen pixel at 64 samples, however far the page is reduced.
constexpr int64_t kMaxSamples = 8; // per axis, deeper pages

struct StoredArea {
    int64_t x0, x1, y0, y1; // stored pixels, exclusive ends
};

// The stored box of an oriented box [u0,u1) x [v0,v1) for a view perspective numbered as the TIFF
// orientation tag does; w and h are the stored width and height.
StoredArea StoredBox(int perspective, int64_t u0, int64_t u1, int64_t v0, int64_t v1, int64_t w, int64_t h) {
    // With exclusive ends a mirrored range is simply [w - u1, w - u0), with no correction by one.
    // From 5 on the axes swap, so v runs along the stored width. For 6 on a page stored 100 x 200,
    // u 0..10 and v 0..5 become x 0..5 and y 190..200.
    switch (perspective) {
    case 2:
        return {w - u1, w - u0, v0, v1};
    case 3:
        return {w - u1, w - u0, h - v1, h - v0};
    case 4:
        return {u0, u1, h - v1, h - v0};
    case 5:
        return {v0, v1, u0, u1};
    case 6:
        return {v0, v1, h - u1, h - u0};
    case 7:
        return {w - v1, w - v0, h - u1, h - u0};
    case 8:
        return {w - v1, w - v0, u0, u1};
    default:
        return {u0, u1, v0, v1};
    }
}

// Bits set in [x0, x1) of a 1-bit row (most significant bit first).
int64_t CountBits(const uint8_t* row, int64_t x0, int64_t x1) {
    // Single bits up to a byte boundary, then whole bytes, then the remaining bits. For [5, 18)
    // these are bits 5 to 7, byte 1, and bits 16 and 17. A range within one byte never reaches the
    // middle loop.
    int64_t n = 0;
    while (x0 < x1 && (x0 & 7)) {
        n += (row[x0 >> 3] >> (7 - (x0 & 7))) & 1;
        ++x0;
    }
    while (x0 + 8 <= x1) {
        n += std::popcount(unsigned(row[x0 >> 3]));
        x0 += 8;
    }
    while (x0 < x1) {
        n += (row[x0 >> 3] >> (7 - (x0 & 7))) & 1;
        ++x0;
    }
    return n;
}

// Walks the range like CountBits but stops at the first set bit, and tests a whole byte at once.
bool AnyBit(const uint8_t* row, int64_t x0, int64_t x1) {
    while (x0 < x1 && (x0 & 7)) {
        if ((row[x0 >> 3] >> (7 - (x0 & 7))) & 1)
            return true;
        ++x0;
    }
    while (x0 + 8 <= x1) {
        if (row[x0 >> 3])
            return true;
        x0 += 8;
    }
    while (x0 < x1) {
        if ((row[x0 >> 3] >> (7 - (x0 & 7))) & 1)
            return true;
        ++x0;
    }
    return false;
}

// Oriented pixel range of screen pixel z of the zoomed page: [floor(z / s), floor((z + 1) / s)),
// at least one pixel, inside the page.
void Span(int64_t z, double scale, int64_t size, int64_t& a, int64_t& b) {
    // At scale 0.75 pixels 0, 1 and 2 cover [0, 1), [1, 2) and [2, 4), so neighbours meet without
    // a gap. At scale 2 pixel 2 would get the empty range [1, 1), which the lower bound widens to
    // [1, 2). Holding a to size - 1 keeps the clamp's bounds in order.
    a = std::min<int64_t>(int64_t(std::floor(double(z) / scale)), size - 1);
    b = std::clamp<int64_t>(int64_t(std::floor(double(z + 1) / scale)), a + 1, size);
}

// Holds the palette and gamma tables for one rendering, so the power function is not called for
// every pixel. It keeps references to the page and the view, which must outlive it and stay
// unchanged while it is in use.
class Reducer {
public:
    Reducer(const CPageBitmap& page, const DisplayView& view) : m_page(page), m_view(view) {
        const auto& pal = page.Palette();
        for (size_t i = 0; i < pal.size() && i < 256; ++i)
            m_palette[i] = qRgb(pal[i].red, pal[i].green, pal[i].blue);
        // A gamma above 1 brightens: with 2.0 the value 64 becomes 255 * sqrt(64 / 255), rounded
        // to 128, while 0 and 255 stay put. The lower limit of 0.01 prevents a division by zero.
        for (int i = 0; i < 256; ++i)
            m_gamma[size_t(i)] = uint8_t(std::clamp(
                std::lround(255.0 * std::pow(i / 255.0, 1.0 / std::max(view.gamma, 0.01))), 0L, 255L));
    }

    QRgb Pixel(const StoredArea& b) const {
        if (m_page.BitsPerPixel() == 1)
            return OneBit(b);
        return Deep(b);
    }

private:
    QRgb OneBit(const StoredArea& b) const {
        // One set bit anywhere makes the pixel black. Averaging would fade a line one pixel wide
        // to a pale grey at strong reductions.
        if (m_view.thinLine) {
            for (int64_t y = b.y0; y < b.y1; ++y)
                if (AnyBit(m_page.Row(y), b.x0, b.x1))
                    return qRgb(0, 0, 0);
            return qRgb(255, 255, 255);
        }
        int64_t black = 0;
        for (int64_t y = b.y0; y < b.y1; ++y)
            black += CountBits(m_page.Row(y), b.x0, b.x1);
        const int64_t area = (b.x1 - b.x0) * (b.y1 - b.y0);
        // The share of black as a grey level, rounded: 4 black pixels in a 4 x 4 box give (1020 +
        // 8) / 16 = 64, and so 191. Span guarantees at least one pixel, so area is not zero. Gamma
        // is not applied to 1-bit pages.
        const int v = int(255 - (255 * black + area / 2) / area);
        return qRgb(v, v, v);
    }

    QRgb Colour(int64_t x, int64_t y) const {
        const uint8_t* row = m_page.Row(y);
        switch (m_page.BitsPerPixel()) {
        case 24:
            return qRgb(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
        case 8:
            return m_palette[row[x]];
        case 4:
            return m_palette[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F];
        default:
            return qRgb(255, 255, 255);
        }
    }

    QRgb Deep(const StoredArea& b) const {
        QRgb c;
        if (!m_view.resample) {
            // Without resampling the middle pixel speaks for the box; for [0, 4) that is pixel 1.
            c = Colour((b.x0 + b.x1 - 1) / 2, (b.y0 + b.y1 - 1) / 2);
        } else {
            const int64_t nx = std::min(kMaxSamples, b.x1 - b.x0);
            const int64_t ny = std::min(kMaxSamples, b.y1 - b.y0);
            int64_t r = 0, g = 0, bl = 0;
            for (int64_t j = 0; j < ny; ++j) {
                // Samples sit in the middle of equal parts of the box: 16 rows with 8 samples give
                // rows 1, 3, up to 15. A box of 8 rows or fewer has each row read exactly once.
                const int64_t y = b.y0 + (2 * j + 1) * (b.y1 - b.y0) / (2 * ny);
                for (int64_t i = 0; i < nx; ++i) {
                    const QRgb s = Colour(b.x0 + (2 * i + 1) * (b.x1 - b.x0) / (2 * nx), y);
                    r += qRed(s);
                    g += qGreen(s);
                    bl += qBlue(s);
                }
            }
            const int64_t n = nx * ny;
            c = qRgb(int((r + n / 2) / n), int((g + n / 2) / n), int((bl + n / 2) / n));
        }
        // Gamma comes after averaging, so it is looked up once for each screen pixel and not for
        // each sample.
        return qRgb(m_gamma[qRed(c)], m_gamma[qGreen(c)], m_gamma[qBlue(c)]);
    }

    const CPageBitmap& m_page;
    const DisplayView& m_view;
    std::array<QRgb, 256> m_palette{};
    std::array<uint8_t, 256> m_gamma{};
};

} // namespace

QSize ZoomedPageSize(const CPageBitmap& page, double scale) {
    const bool turned = page.IsQuarterTurned();
    const double w = double(turned ? page.Height() : page.Width());
    const double h = double(turned ? page.Width() : page.Height());
    // Fractions are cut off, 1001 pixels at 0.5 giving 500. The cap is the largest int, since
    // converting a greater double to int is undefined.
    return QSize(int(std::min(w * scale, 2147483647.0)), int(std::min(h * scale, 2147483647.0)));
}

// Pixels of the target outside the zoomed page are left as they are, so the caller paints the
// background. The target must have 32 bits per pixel, because its lines are written as QRgb.
void RenderDisplayReduction(const CPageBitmap& page, const DisplayView& view, QImage& target,
                            const QRect& targetRect) {
    if (!page.IsAllocated() || view.scale <= 0 || target.isNull())
        return;
    const bool turned = page.IsQuarterTurned();
    const int64_t pageW = turned ? page.Height() : page.Width();
    const int64_t pageH = turned ? page.Width() : page.Height();
    const QSize zoomed = ZoomedPageSize(page, view.scale);
    // The origin is the point of the zoomed page shown at the target's top-left corner, so the
    // page itself starts at minus the origin in target coordinates.
    const QRect area =
        targetRect.intersected(target.rect())
            .intersected(QRect(int(-view.originX), int(-view.originY), zoomed.width(), zoomed.height()));
    if (area.isEmpty())
        return;
    // The column ranges are the same for every line, so they are worked out once.
    std::vector<int64_t> u0(size_t(area.width())), u1(size_t(area.width()));
    for (int i = 0; i < area.width(); ++i)
        Span(area.left() + i + view.originX, view.scale, pageW, u0[size_t(i)], u1[size_t(i)]);
    const Reducer reducer(page, view);
    const int perspective = page.ViewPerspective();
    for (int ty = area.top(); ty <= area.bottom(); ++ty) {
        int64_t v0 = 0, v1 = 0;
        Span(ty + view.originY, view.scale, pageH, v0, v1);
        auto* out = reinterpret_cast<QRgb*>(target.scanLine(ty)) + area.left();
        for (int i = 0; i < area.width(); ++i) {
            const StoredArea b =
                StoredBox(perspective, u0[size_t(i)], u1[size_t(i)], v0, v1, page.Width(), page.Height());
            out[i] = reducer.Pixel(b);
        }
    }
}

bool MakeDisplayReducedCopy(const CPageBitmap& page, int factor, bool thinLine, bool resample,
                            CPageBitmap& out) {
    // The output is released before the page is looked at, so the two must not be the same bitmap.
    out.Free();
    if (!page.IsAllocated() || factor < 1)
        return false;
    const double scale = 1.0 / factor;
    const QSize size = ZoomedPageSize(page, scale);
    // A side shorter than the factor comes down to zero pixels, and no copy can be made.
    if (size.isEmpty())
        return false;
    const int depth = page.BitsPerPixel();
    const bool grey = depth == 1 || CPageBitmap::GreyPaletteKindOf(depth, page.Palette()) != 0;
    // Thin-line reduction of a 1-bit page yields only black and white, so 1 bit is enough.
    // Averaging it yields greys and takes 8 bits, as a grey palette does; anything else needs 24.
    const int bpp = depth == 1 && thinLine ? 1 : grey ? 8 : 24;
    if (!out.Allocate(size.width(), size.height(), bpp))
        return false;
    // Keeps the 32-bit band to about 4 MiB instead of holding the whole picture: a width of 2000
    // gives 4194304 / 8000 = 524 rows. Very wide pages still get one row.
    const int bandRows = std::max(1, int((4 << 20) / (int64_t(size.width()) * 4)));
    QImage band(size.width(), std::min(bandRows, size.height()), QImage::Format_RGB32);
    if (band.isNull()) {
        out.Free();
        return false;
    }
    DisplayView view;
    view.scale = scale;
    view.thinLine = thinLine;
    view.resample = resample;
    for (int top = 0; top < size.height(); top += band.height()) {
        const int rows = std::min(band.height(), size.height() - top);
        // Moves the view down to the band's first row, so the bands join exactly as one rendering
        // would.
        view.originY = top;
        band.fill(Qt::white);
        RenderDisplayReduction(page, view, band, QRect(0, 0, size.width(), rows));
        for (int r = 0; r < rows; ++r) {
            const QRgb* src = reinterpret_cast<const QRgb*>(band.constScanLine(r));
            uint8_t* dst = out.Row(top + r);
            for (int x = 0; x < size.width(); ++x) {
                // Only black pixels are written, by OR, so this relies on the rows of the new
                // bitmap starting out clear.
                if (bpp == 1) {
                    if (qGray(src[x]) < 128)
                        dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
                } else if (bpp == 8) {
                    dst[x] = uint8_t(qGray(src[x]));
                } else {
                    dst[x * 3] = uint8_t(qRed(src[x]));
                    dst[x * 3 + 1] = uint8_t(qGreen(src[x]));
                    dst[x * 3 + 2] = uint8_t(qBlue(src[x]));
                }
            }
        }
    }
    // Fewer pixels over the same paper size: 300 dots per inch reduced by 4 become 75.
    out.SetResolution(page.XResolution() / factor, page.YResolution() / factor);
    return true;
}
