/*
 * Outlines a rectangle with a dotted pen that stays one pixel wide at whatever scale the painter
 * uses.
 */
#include "viewer/DrawDottedFrame.h"

#include <QPainter>

void DrawDottedFrame(QPainter& painter, const QRect& rect) {
    painter.save();
    QPen pen(Qt::black, 0, Qt::DotLine);
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect.normalized());
    painter.restore();
}
