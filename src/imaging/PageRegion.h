#pragma once

#include <QImage>
#include <QPainterPath>
#include <QPolygon>
#include <QRect>
#include <QTransform>
#include <cstdint>
#include <functional>

// A region of a page in page pixels: rectangles and polygons added to it or cut out of it, kept
// as a path with winding fill. A pixel belongs to the region when its centre lies inside the
// path. Where pixels change, the region is rasterised to a mask in bands, so a region as large as
// a huge page never needs a mask of the whole page.
class CPageRegion {
public:
    CPageRegion() = default;
    explicit CPageRegion(const QRect& rect) { AddRect(rect); }

    void AddRect(const QRect& rect) { Combine(RectPath(rect), true, &rect); }
    void CutRect(const QRect& rect) { Combine(RectPath(rect), false, nullptr); }
    void AddPolygon(const QPolygon& polygon) { Combine(PolygonPath(polygon), true, nullptr); }
    void CutPolygon(const QPolygon& polygon) { Combine(PolygonPath(polygon), false, nullptr); }

    // The region moved or turned; a rectangle stays a rectangle under right-angle transforms.
    CPageRegion Transformed(const QTransform& transform) const;

    bool IsEmpty() const { return m_path.isEmpty() || Bounds().isEmpty(); }
    // The smallest rectangle of whole pixels that holds the region.
    QRect Bounds() const;
    // True when the region is exactly one rectangle (fills then need no mask).
    bool IsRect() const { return m_singleRect; }
    bool Contains(int64_t x, int64_t y) const;
    const QPainterPath& Path() const { return m_path; }

    // Calls band(top, mask) for bands of the region's pixels inside clip, top to bottom: mask is
    // an 8-bit image of clip's width whose row r is page row top + r (non-zero = inside), its
    // column 0 page column clip.left(). At most maxBandBytes of mask are held at a time.
    void ForEachMaskBand(const QRect& clip, const std::function<void(int top, const QImage& mask)>& band,
                         int64_t maxBandBytes = 16 << 20) const;

private:
    static QPainterPath RectPath(const QRect& rect);
    static QPainterPath PolygonPath(const QPolygon& polygon);
    void Combine(const QPainterPath& part, bool add, const QRect* rect);

    QPainterPath m_path;
    bool m_singleRect = false;
    QRect m_rect; // the rectangle while m_singleRect
};
