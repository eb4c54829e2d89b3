#include "imaging/ViewOrientation.h"

void ViewToStored(int orientation, int64_t x, int64_t y, int64_t storedW, int64_t storedH, int64_t& c,
                  int64_t& r) {
    switch (orientation) {
    case 2:
        c = storedW - 1 - x, r = y;
        break;
    case 3:
        c = storedW - 1 - x, r = storedH - 1 - y;
        break;
    case 4:
        c = x, r = storedH - 1 - y;
        break;
    case 5:
        c = y, r = x;
        break;
    case 6:
        c = y, r = storedH - 1 - x;
        break;
    case 7:
        c = storedW - 1 - y, r = storedH - 1 - x;
        break;
    case 8:
        c = storedW - 1 - y, r = x;
        break;
    default:
        c = x, r = y;
        break;
    }
}
