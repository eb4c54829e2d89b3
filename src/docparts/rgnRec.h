#pragma once

#include "imaging/PageRegion.h"

#include <QPainterPath>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

// One selection region of a page window or an image view, in page pixels: a rectangle, or a freehand outline
// whose last point (-1, -1) marks it finished. Added to the selection or cut out of it.
struct rgnRec {
    QRect rect; // corners: left/top the first corner, right/bottom the second (not normalised)
    std::vector<QPoint> points;
    int isRectangle = 1;
    int additive = 1;
};

using RegionList = std::vector<std::unique_ptr<rgnRec>>;

// The point that closes a freehand outline.
inline QPoint OutlineEnd() {
    return QPoint(-1, -1);
}

// The rectangle spanned by two corners, whatever their order; empty when they share a row or
// a column.
QRect SpannedRect(const QPoint& a, const QPoint& b);
// The spanned rectangle of a region's two corners.
QRect SpannedRect(const QRect& corners);

// The selection the regions make, combined in order: the first usable region sets it (whatever
// it says), then each is added or cut out. Rectangles count when not empty, outlines when they
// hold more than 3 points (their closing point left out). Nothing when no region counts.
std::optional<CPageRegion> CombineRegions(const RegionList& regions);

// The outline of the selection in window pixels: the finished regions mapped by toWindow,
// combined as above and limited to pageWindow. Unfinished outlines with more than one point go to
// openLines (their (-1, -1) points skipped) instead.
QPainterPath SelectionOutline(const RegionList& regions, const std::function<QPoint(const QPoint&)>& toWindow,
                              const QRect& pageWindow, std::vector<std::vector<QPoint>>* openLines);

// The window area the frames of the regions take (each grown by 2 pixels), to repaint when the
// frames move.
QRegion SelectionFrameArea(const RegionList& regions, const std::function<QPoint(const QPoint&)>& toWindow);

// Frames the outline with the moving stripes of bitmap 327 (their phase 0 to 7 makes them
// move), one pixel wide on white, and draws the unfinished outlines as dotted blue lines.
void DrawSelectionOutline(QPainter& painter, const QPainterPath& outline,
                          const std::vector<std::vector<QPoint>>& openLines, int antsPhase);
