/*
 * Turns a list of selection regions into a page-pixel selection and into what a window shows of
 * it: a combined path, the lines still being drawn and the area to repaint. List order matters,
 * since a region is joined to or cut from the result of those before it. DrawSelectionOutline
 * takes the path and lines that SelectionOutline produced. Nothing is kept between calls, and the
 * regions are only read.
 */
#include "docparts/rgnRec.h"

#include <QPainter>
#include <QPixmap>

#include <QPolygon>
#include <algorithm>

// The far corner is exclusive: (20, 30) and (10, 10) give 10 x 20 pixels from (10, 10), so columns
// 10 to 19.
QRect SpannedRect(const QPoint& a, const QPoint& b) {
    const int l = std::min(a.x(), b.x()), r = std::max(a.x(), b.x());
    const int t = std::min(a.y(), b.y()), bt = std::max(a.y(), b.y());
    if (l == r || t == bt)
        return QRect();
    return QRect(QPoint(l, t), QSize(r - l, bt - t));
}

QRect SpannedRect(const QRect& corners) {
    return SpannedRect(QPoint(corners.left(), corners.top()), QPoint(corners.right(), corners.bottom()));
}

namespace {

// Leaves out the last entry whatever it is, and end marks before it; an empty map keeps page
// pixels. Testing i + 1 < size, not i < size - 1, keeps an empty list from wrapping round to a
// huge count.
QPolygon OutlinePolygon(const rgnRec& rec, const std::function<QPoint(const QPoint&)>& map) {
    QPolygon polygon;
    for (size_t i = 0; i + 1 < rec.points.size(); ++i)
        if (rec.points[i] != OutlineEnd())
            polygon << (map ? map(rec.points[i]) : rec.points[i]);
    return polygon;
}

} // namespace

std::optional<CPageRegion> CombineRegions(const RegionList& regions) {
    std::optional<CPageRegion> selection;
    for (const auto& rec : regions) {
        if (rec->isRectangle) {
            const QRect r = SpannedRect(rec->rect);
            if (r.isEmpty())
                continue;
            // The result stays unset until a usable region arrives, so a leading cut-out region
            // selects its area instead of cutting it from nothing.
            if (!selection)
                selection = CPageRegion(r);
            else if (rec->additive)
                selection->AddRect(r);
            else
                selection->CutRect(r);
        } else {
            // Four entries less the last leave three corners, the fewest that enclose an area.
            if (rec->points.size() <= 3)
                continue;
            const QPolygon polygon = OutlinePolygon(*rec, {});
            if (!selection) {
                selection = CPageRegion();
                selection->AddPolygon(polygon);
            } else if (rec->additive) {
                selection->AddPolygon(polygon);
            } else {
                selection->CutPolygon(polygon);
            }
        }
    }
    return selection;
}

QPainterPath SelectionOutline(const RegionList& regions, const std::function<QPoint(const QPoint&)>& toWindow,
                              const QRect& pageWindow, std::vector<std::vector<QPoint>>* openLines) {
    QPainterPath outline;
    outline.setFillRule(Qt::WindingFill);
    bool first = true;
    for (const auto& rec : regions) {
        QPainterPath part;
        part.setFillRule(Qt::WindingFill);
        if (rec->isRectangle) {
            const QRect r = SpannedRect(rec->rect);
            if (r.isEmpty())
                continue;
            const QPoint a = toWindow(r.topLeft());
            // Maps the exclusive corner, not bottomRight(), which QRect puts one pixel inside: if
            // toWindow doubles, 10 columns span 20 window pixels.
            const QPoint b = toWindow(r.topLeft() + QPoint(r.width(), r.height()));
            const QRect w = QRect(a, QSize(b.x() - a.x(), b.y() - a.y())).intersected(pageWindow);
            if (w.isEmpty())
                continue;
            part.addRect(w);
        } else {
            if (rec->points.size() <= 1)
                continue;
            // Without the end mark the outline is still being drawn: it stays out of the path and
            // leaves `first` as it was. With a null openLines it is dropped.
            if (rec->points.back() != OutlineEnd()) {
                if (openLines) {
                    std::vector<QPoint> line;
                    for (const QPoint& p : rec->points)
                        if (p != OutlineEnd())
                            line.push_back(toWindow(p));
                    openLines->push_back(std::move(line));
                }
                continue;
            }
            part.addPolygon(QPolygonF(OutlinePolygon(*rec, toWindow)));
            part.closeSubpath();
        }
        // The first region counts whatever it says, as in the selection itself.
        if (first)
            outline = part, first = false;
        else
            outline = rec->additive ? outline.united(part) : outline.subtracted(part);
    }
    if (outline.isEmpty())
        return outline;
    // Rectangles were limited to the page one by one, freehand outlines only here.
    QPainterPath clip;
    clip.addRect(pageWindow);
    return outline.intersected(clip);
}

void DrawSelectionOutline(QPainter& p, const QPainterPath& outline,
                          const std::vector<std::vector<QPoint>>& openLines, int antsPhase) {
    if (!outline.isEmpty()) {
        const QPixmap stripes(QStringLiteral(":/bitmaps/327.png"));
        const QBrush brush = stripes.isNull() ? QBrush(Qt::blue, Qt::BDiagPattern) : QBrush(stripes);
        p.setBackground(Qt::white);
        p.setBackgroundMode(Qt::OpaqueMode);
        // Shifting the brush origin moves the stripes while the path stays put.
        p.setBrushOrigin(antsPhase, antsPhase);
        QPen pen(brush, 1);
        pen.setCosmetic(true);
        p.strokePath(outline, pen);
        // Opaque mode would also fill the gaps of the dotted lines below with white.
        p.setBackgroundMode(Qt::TransparentMode);
    }
    if (!openLines.empty()) {
        p.setPen(QPen(QColor(0, 0, 255), 0, Qt::DotLine));
        for (const auto& line : openLines)
            p.drawPolyline(line.data(), int(line.size()));
    }
}

QRegion SelectionFrameArea(const RegionList& regions, const std::function<QPoint(const QPoint&)>& toWindow) {
    QRegion dirty;
    for (const auto& rec : regions) {
        if (rec->isRectangle) {
            const QRect r = SpannedRect(rec->rect);
            const QPoint a = toWindow(r.topLeft());
            const QPoint b = toWindow(r.topLeft() + QPoint(r.width(), r.height()));
            // normalized() puts the corners back in order in case toWindow turns or mirrors the
            // page.
            dirty += QRect(a, b).normalized().adjusted(-2, -2, 2, 2);
        } else {
            dirty += OutlinePolygon(*rec, toWindow).boundingRect().adjusted(-2, -2, 2, 2);
        }
    }
    return dirty;
}
