#pragma once

#include <QRect>

class QPainter;

// The rubber band of a zoom rectangle or a selection being dragged: the four edges of the
// rectangle in a dotted black line, drawn over the picture (the window repaints what lay under
// it, so drawing it again at another place needs no erasing). The painter's state is kept.
void DrawDottedFrame(QPainter& painter, const QRect& rect);
