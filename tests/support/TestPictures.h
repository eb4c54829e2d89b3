#pragma once

#include <QImage>
#include <QRect>

// Pictures drawn for tests and what tests read back from pictures.
namespace fixtures {

// A white RGB picture of width x height with a plan drawn on it and then turned about the
// picture's centre by `degrees` (negative: counter-clockwise): the frame as a 3-pixel rectangle,
// a level line across it at lineY, and six lines of text below its top edge.
QImage TurnedPlan(int width, int height, const QRect& frame, int lineY, double degrees);

// The smallest rectangle holding the dark pixels (grey below 128) of a picture; empty when none.
QRect DarkBounds(const QImage& image);

} // namespace fixtures
