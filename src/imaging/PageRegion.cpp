/*
 * Builds a page region from rectangles and polygons by boolean path operations and turns it into
 * pixels on request. While the region is one added rectangle, that rectangle is kept beside the
 * path, and bounds, hit tests and masks use it directly; otherwise they work from the path and
 * pixel centres.
 */
#include "imaging/PageRegion.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

QPainterPath CPageRegion::RectPath(const QRect& rect) {
    QPainterPath p;
    p.setFillRule(Qt::WindingFill);
    const QRect r = rect.normalized();
    if (!r.isEmpty())
        p.addRect(QRectF(r.left(), r.top(), r.width(), r.height()));
    return p;
}

QPainterPath CPageRegion::PolygonPath(const QPolygon& polygon) {
    QPainterPath p;
    p.setFillRule(Qt::WindingFill);
    if (polygon.size() >= 3)
        p.addPolygon(QPolygonF(polygon));
    p.closeSubpath();
    return p;
}

void CPageRegion::Combine(const QPainterPath& part, bool add, const QRect* rect) {
    if (part.isEmpty())
        return;
    if (m_path.isEmpty()) {
        if (!add)
            return; // nothing to cut from
        m_path = part;
        m_singleRect = rect != nullptr;
        if (rect)
            m_rect = rect->normalized();
        return;
    }
    // Set even when the result happens to be a rectangle again: from here on m_rect is stale and
    // only the path counts.
    m_singleRect = false;
    // The boolean operations give a path whose holes need their own fill rule: it is kept.
    m_path = add ? m_path.united(part) : m_path.subtracted(part);
}

QRect CPageRegion::Bounds() const {
    if (m_singleRect)
        return m_rect;
    if (m_path.isEmpty())
        return QRect();
    // A path from x = 0.6 to 3.4 gives left = floor(1.1) = 1 and right = ceil(2.9) = 3: columns 1
    // and 2, with centres 1.5 and 2.5.
    const QRectF b = m_path.boundingRect();
    // Whole pixels whose centres can lie inside.
    const int left = int(std::floor(b.left() + 0.5));
    const int top = int(std::floor(b.top() + 0.5));
    const int right = int(std::ceil(b.right() - 0.5)); // exclusive
    const int bottom = int(std::ceil(b.bottom() - 0.5));
    if (right <= left || bottom <= top)
        return QRect();
    return QRect(left, top, right - left, bottom - top);
}

bool CPageRegion::Contains(int64_t x, int64_t y) const {
    if (m_singleRect)
        return m_rect.contains(int(x), int(y));
    return m_path.contains(QPointF(double(x) + 0.5, double(y) + 0.5));
}

void CPageRegion::ForEachMaskBand(const QRect& clip, const std::function<void(int, const QImage&)>& band,
                                  int64_t maxBandBytes) const {
    const QRect area = clip.intersected(Bounds());
    if (area.isEmpty())
        return;
    const int width = area.width();
    const int rowBytes = (width + 3) & ~3;
    // QImage pads rows to 4 bytes, so width 5 counts as 8. At least one row is taken, even if it
    // alone exceeds maxBandBytes.
    const int bandRows = int(std::clamp<int64_t>(maxBandBytes / std::max(rowBytes, 1), 1, area.height()));
    QImage mask(width, bandRows, QImage::Format_Grayscale8);
    for (int top = area.top(); top <= area.bottom(); top += bandRows) {
        const int rows = std::min(bandRows, area.bottom() + 1 - top);
        if (m_singleRect) {
            mask.fill(255);
        } else {
            mask.fill(0);
            QPainter p(&mask);
            p.setRenderHint(QPainter::Antialiasing, false);
            p.translate(-area.left(), -top);
            p.fillPath(m_path, Qt::white);
        }
        // The last band may be shorter; it is cut to size so that the mask's height is the number
        // of valid rows.
        band(top, rows == bandRows ? mask : mask.copy(0, 0, width, rows));
    }
}

CPageRegion CPageRegion::Transformed(const QTransform& t) const {
    CPageRegion r;
    r.m_path = t.map(m_path);
    r.m_path.setFillRule(m_path.fillRule());
    // m12 is zero for turns by 0 or 180 degrees and m11 for 90 or 270; shear and perspective rank
    // above TxRotate and end the rectangle state.
    r.m_singleRect =
        m_singleRect && t.type() <= QTransform::TxRotate && (qFuzzyIsNull(t.m12()) || qFuzzyIsNull(t.m11()));
    if (r.m_singleRect)
        r.m_rect = t.mapRect(QRectF(m_rect)).toAlignedRect();
    return r;
}
