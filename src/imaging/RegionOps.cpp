/*
 * Works on pages whose rows may be stored turned or mirrored relative to how they are viewed. The
 * region operations carry the whole shape into stored coordinates with ViewToStoredTransform and
 * then walk its mask in bands over the stored rows. CombineAt and ViewedImage instead walk viewed
 * pixels and map each one with ViewToStored. Where depths or palettes can differ, colours pass as
 * RGB through ColourWriter, which picks the value the target can hold.
 */
#include "imaging/RegionOps.h"

#include <QPainter>
#include <algorithm>
#include <unordered_map>

namespace {

QSize ViewedSize(const CPageBitmap& b) {
    return b.IsQuarterTurned() ? QSize(int(b.Height()), int(b.Width()))
                               : QSize(int(b.Width()), int(b.Height()));
}

// Writes colours into one bitmap, each converted to the nearest colour it holds.
class ColourWriter {
public:
    // Keeps a reference, so the bitmap must outlive the writer. Its palette must be final before
    // the first Put, because Nearest remembers the indexes it has found.
    explicit ColourWriter(CPageBitmap& b) : m_b(b) {}
    void Put(int64_t x, int64_t y, QRgb c) {
        switch (m_b.BitsPerPixel()) {
        case 24: {
            uint8_t* p = m_b.Row(y) + 3 * x;
            p[0] = uint8_t(qRed(c));
            p[1] = uint8_t(qGreen(c));
            p[2] = uint8_t(qBlue(c));
            break;
        }
        case 1:
            m_b.SetPixelIndex(x, y, Luminance(qRed(c), qGreen(c), qBlue(c)) < 128 ? 1 : 0);
            break;
        default:
            m_b.SetPixelIndex(x, y, Nearest(c));
            break;
        }
    }

private:
    int Nearest(QRgb c) {
        // Alpha is dropped from the key, so equal colours share one cache entry whatever their
        // alpha. The palette is searched once per distinct colour rather than once per pixel.
        const uint32_t key = c & 0xFFFFFFu;
        if (auto it = m_cache.find(key); it != m_cache.end())
            return it->second;
        int best = 0;
        int bestDistance = INT32_MAX;
        const auto& pal = m_b.Palette();
        for (int i = 0; i < int(pal.size()); ++i) {
            const int dr = pal[size_t(i)].red - qRed(c), dg = pal[size_t(i)].green - qGreen(c),
                      db = pal[size_t(i)].blue - qBlue(c);
            const int d = dr * dr + dg * dg + db * db;
            if (d < bestDistance)
                bestDistance = d, best = i;
        }
        return m_cache[key] = best;
    }

    CPageBitmap& m_b;
    std::unordered_map<uint32_t, int> m_cache;
};

QRgb ColourAt(const CPageBitmap& b, int64_t x, int64_t y) {
    const RgbQuad q = b.PixelColour(x, y);
    return qRgb(q.red, q.green, q.blue);
}

// The stored region of a viewed region, clipped to the stored page.
CPageRegion StoredRegion(const CPageBitmap& b, const CPageRegion& region) {
    // Only the coordinates change here; callers bound the result by the rectangle they give to
    // ForEachMaskBand.
    return region.Transformed(ViewToStoredTransform(b.ViewPerspective(), b.Width(), b.Height()));
}

} // namespace

// Works on pixel edges, hence W and H rather than W - 1 and H - 1. With perspective 2 and a width
// of 100, viewed pixel 0 spans u = 0 to 1 and maps to x = 100 to 99, which is stored pixel 99.
// Cases 5 to 8 also swap the axes. Perspective 1 and values outside 1 to 8 give the identity.
QTransform ViewToStoredTransform(int perspective, int64_t w, int64_t h) {
    const double W = double(w), H = double(h);
    // (u, v) viewed -> (x, y) stored, as QTransform(m11, m12, m21, m22, dx, dy): x = m11 u + m21 v + dx.
    switch (perspective) {
    case 2:
        return QTransform(-1, 0, 0, 1, W, 0);
    case 3:
        return QTransform(-1, 0, 0, -1, W, H);
    case 4:
        return QTransform(1, 0, 0, -1, 0, H);
    case 5:
        return QTransform(0, 1, 1, 0, 0, 0);
    case 6:
        return QTransform(0, -1, 1, 0, 0, H);
    case 7:
        return QTransform(0, -1, -1, 0, W, H);
    case 8:
        return QTransform(0, 1, -1, 0, W, 0);
    default:
        return QTransform();
    }
}

int FillRegionWhite(CPageBitmap& b, const CPageRegion& region) {
    if (!b.IsAllocated())
        return ImgFailure;
    const CPageRegion stored = StoredRegion(b, region);
    const QRect page(0, 0, int(b.Width()), int(b.Height()));
    const int white = b.BitsPerPixel() == 1 ? 0 : b.WhiteIndex();
    stored.ForEachMaskBand(page, [&](int top, const QImage& mask) {
        // Mask column 0 is taken to lie at the left edge of the region's bounds within the page,
        // and top is the stored row of mask row 0. Both offsets are needed to get from mask to
        // page positions.
        const int left = page.intersected(stored.Bounds()).left();
        for (int r = 0; r < mask.height(); ++r) {
            const uchar* m = mask.constScanLine(r);
            for (int c = 0; c < mask.width(); ++c) {
                if (!m[c])
                    continue;
                if (b.BitsPerPixel() == 24) {
                    uint8_t* p = b.Row(top + r) + 3 * int64_t(left + c);
                    p[0] = p[1] = p[2] = 255;
                } else {
                    b.SetPixelIndex(left + c, top + r, white);
                }
            }
        }
    });
    return ImgOk;
}

// out must be a different bitmap from b, since it is allocated and blackened before b's pixels are
// read.
int CopyRegion(const CPageBitmap& b, const CPageRegion& region, CPageBitmap& out, CPageRegion* shape) {
    if (!b.IsAllocated())
        return ImgFailure;
    const QRect viewedBox = region.Bounds().intersected(QRect(QPoint(0, 0), ViewedSize(b)));
    if (viewedBox.isEmpty())
        return ImgFailure;
    const CPageRegion stored = StoredRegion(b, region);
    // The same box in stored coordinates. With perspective 2 on a page 100 wide, a viewed box from
    // 10 to 30 becomes 70 to 90. The transform only flips, swaps and shifts by whole pixels, so
    // rounding to an aligned rectangle adds nothing.
    const QRect box = ViewToStoredTransform(b.ViewPerspective(), b.Width(), b.Height())
                          .mapRect(QRectF(viewedBox))
                          .toAlignedRect();
    if (!out.Allocate(box.width(), box.height(), b.BitsPerPixel()))
        return ImgErrNoMemory;
    // The palette has to be in place before the black fill below, which looks up its nearest entry
    // in it.
    out.Palette() = b.Palette();
    out.SetResolution(b.XResolution(), b.YResolution());
    ColourWriter writer(out);
    for (int64_t y = 0; y < box.height(); ++y)
        for (int64_t x = 0; x < box.width(); ++x)
            writer.Put(x, y, qRgb(0, 0, 0));
    stored.ForEachMaskBand(box, [&](int top, const QImage& mask) {
        const int left = box.intersected(stored.Bounds()).left();
        for (int r = 0; r < mask.height(); ++r) {
            const uchar* m = mask.constScanLine(r);
            const int64_t sy = top + r;
            for (int c = 0; c < mask.width(); ++c) {
                if (!m[c])
                    continue;
                const int64_t sx = left + c;
                // Depth and palette are the same on both sides, so bytes or indexes are copied as
                // they are, without a colour search.
                if (b.BitsPerPixel() == 24)
                    std::copy_n(b.Row(sy) + 3 * sx, 3, out.Row(sy - box.top()) + 3 * (sx - box.left()));
                else
                    out.SetPixelIndex(sx - box.left(), sy - box.top(), b.PixelIndex(sx, sy));
            }
        }
    });
    // The copy keeps the page's stored orientation, so it needs the same perspective to be viewed
    // the same way.
    out.SetViewPerspective(b.ViewPerspective());
    // The shape is in viewed coordinates, so it moves by viewedBox, not by the stored box. It is
    // not clipped: a region starting at x = -5 still starts there, as viewedBox.left() is then 0.
    if (shape)
        *shape = region.Transformed(QTransform::fromTranslate(-viewedBox.left(), -viewedBox.top()));
    return ImgOk;
}

int CombineAt(CPageBitmap& dst, const CPageBitmap& src, int64_t x, int64_t y) {
    if (!dst.IsAllocated() || !src.IsAllocated())
        return ImgFailure;
    const QSize dv = ViewedSize(dst), sv = ViewedSize(src);
    // Limits the loops to the part of src that lands on dst. With x = -10, a src 50 wide and a dst
    // 30 wide, u runs from 10 to 39 and fills columns 0 to 29. Without overlap the loops do not
    // run and the result is still ImgOk.
    const int64_t u0 = std::max<int64_t>(0, -x), v0 = std::max<int64_t>(0, -y);
    const int64_t u1 = std::min<int64_t>(sv.width(), dv.width() - x);
    const int64_t v1 = std::min<int64_t>(sv.height(), dv.height() - y);
    ColourWriter writer(dst);
    for (int64_t v = v0; v < v1; ++v) {
        for (int64_t u = u0; u < u1; ++u) {
            int64_t sc = 0, sr = 0, dc = 0, dr = 0;
            // Each bitmap is addressed through its own perspective, so pages stored in different
            // orientations still line up as viewed.
            ViewToStored(src.ViewPerspective(), u, v, src.Width(), src.Height(), sc, sr);
            ViewToStored(dst.ViewPerspective(), x + u, y + v, dst.Width(), dst.Height(), dc, dr);
            writer.Put(dc, dr, ColourAt(src, sc, sr));
        }
    }
    return ImgOk;
}

QImage ViewedImage(const CPageBitmap& b) {
    if (!b.IsAllocated() || b.Width() > 32767 * 4 || b.Height() > 32767 * 4)
        return {};
    const QSize size = ViewedSize(b);
    QImage img(size, b.BitsPerPixel() == 1 ? QImage::Format_Mono : QImage::Format_RGB32);
    if (img.isNull())
        return {};
    if (b.BitsPerPixel() == 1)
        img.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    for (int v = 0; v < size.height(); ++v) {
        for (int u = 0; u < size.width(); ++u) {
            int64_t c = 0, r = 0;
            ViewToStored(b.ViewPerspective(), u, v, b.Width(), b.Height(), c, r);
            // On a Mono image setPixel takes a colour table index, so the stored bit goes in
            // unchanged; the table above makes 1 black.
            if (b.BitsPerPixel() == 1)
                img.setPixel(u, v, uint(b.PixelIndex(c, r)));
            else
                reinterpret_cast<QRgb*>(img.scanLine(v))[u] = ColourAt(b, c, r);
        }
    }
    return img;
}

bool BitmapFromImage(const QImage& image, CPageBitmap& b) {
    if (image.isNull())
        return false;
    // Decided by the image's format, not its content: a 32-bit image holding just black and white
    // does not become a 1-bit page.
    const bool mono = image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB;
    const bool grey = image.isGrayscale() && !mono;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    if (!b.Allocate(rgb.width(), rgb.height(), mono ? 1 : grey ? 8 : 24))
        return false;
    // Pixels are written by colour rather than by source index, so a Mono image whose table has 0
    // as black still ends up with black as 1. No palette is set here; 8-bit pixels are matched
    // against the one b has after Allocate.
    ColourWriter writer(b);
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            writer.Put(x, y, row[x]);
    }
    return true;
}
