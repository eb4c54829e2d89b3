/*
 * Turns wheel movement into a scroll change: delta -120 at 3 lines gives n = 3, so three line
 * steps down unless a page step is shorter.
 */
#include "viewer/WheelScroll.h"

#include <algorithm>

int WheelScrollAmount(int delta, int lines, int lineStep, int pageStep) {
    const bool byPages = lines < 0;
    const long long n = -static_cast<long long>(delta) * (byPages ? 1 : lines) / 120;
    if (n == -1 || byPages)
        return delta >= 1 ? -pageStep : pageStep;
    return static_cast<int>(std::min<long long>(n * lineStep, pageStep));
}
