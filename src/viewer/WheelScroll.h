#pragma once

// The wheel rule of the thumbnail columns: n = -delta x lines / 120 (multiplied first); one page
// step in the wheel's direction when n is -1 or the system scrolls by pages (lines < 0), else
// n line steps, at most one page step. Returns the change of the scroll position (positive =
// down); delta > 0 is a notch away from the user.
int WheelScrollAmount(int delta, int lines, int lineStep, int pageStep);
