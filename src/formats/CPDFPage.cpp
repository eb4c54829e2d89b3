#include "formats/CPDFPage.h"

#include "formats/CPDFPages.h"

#include <cmath>

bool CPDFPage::GetMediaBox(double box[4]) const {
    const double* src = nullptr;
    if (m_hasMediaBox && m_mediaBox[2] - m_mediaBox[0] > 0)
        src = m_mediaBox;
    else if (m_owner && m_owner->m_hasMediaBox && m_owner->m_mediaBox[2] - m_owner->m_mediaBox[0] > 0)
        src = m_owner->m_mediaBox;
    if (!src)
        return false;
    for (int i = 0; i < 4; ++i)
        box[i] = src[i];
    return true;
}

namespace {

// The resolution of `pixels` drawn over `points`: the simplest fraction (a whole number where one
// fits, else halves, thirds, quarters ...) within what rounding the placement to whole points can
// move it, so that 64 pixels drawn over 23 points are 200 dpi and 37.5 stays 37.5.
double PlacedResolution(double pixels, double points) {
    const double v = pixels * 72.0 / points;
    const double tolerance = v * 0.5 / points + v * 1e-9;
    for (int q = 1; q <= 1000; ++q) {
        const double r = std::floor(v * q + 0.5) / q;
        if (std::fabs(r - v) <= tolerance)
            return r;
    }
    return v;
}

} // namespace

void CPDFPage::ImageResolution(int which, double& x, double& y) const {
    const pageImageRec& im = m_image[which == 1 ? 1 : 0];
    const double* m = m_placement[which == 1 ? 1 : 0];
    const double unit = m_userUnit > 0 ? m_userUnit : 1;
    const double across = std::hypot(m[0], m[1]) * unit; // the image's rows in points
    const double down = std::hypot(m[2], m[3]) * unit;   // its columns
    if (m_placed[which == 1 ? 1 : 0] && across > 0 && down > 0 && im.width > 0 && im.height > 0) {
        const double rx = PlacedResolution(im.width, across);
        const double ry = PlacedResolution(im.height, down);
        if (rx >= 1 && rx < 1e6 && ry >= 1 && ry < 1e6) {
            x = rx;
            y = ry;
            return;
        }
    }
    double box[4];
    x = y = 400;
    if (GetMediaBox(box) && im.width > 0 && box[2] - box[0] > 0) {
        const double dpi = PlacedResolution(im.width, (box[2] - box[0]) * unit);
        if (dpi >= 1 && dpi < 1e6)
            x = y = dpi;
    }
}

int CPDFPage::ImageOrientation(int which) const {
    const double* m = m_placement[which == 1 ? 1 : 0];
    // Where the image's rows (x) and its following rows (y) run on the screen (y down) before
    // the page is turned: sample (i, j) is drawn at the unit square's (i / w, 1 - j / h).
    double col[2] = {m[0], -m[1]};
    double row[2] = {-m[2], m[3]};
    if (!m_placed[which == 1 ? 1 : 0])
        col[0] = 1, col[1] = 0, row[0] = 0, row[1] = 1;
    for (int turn = 0; turn < m_rotate / 90; ++turn) {
        // A quarter turn clockwise on the screen: right becomes down.
        const double c0 = col[0], r0 = row[0];
        col[0] = -col[1];
        col[1] = c0;
        row[0] = -row[1];
        row[1] = r0;
    }
    enum { Right, Left, Down, Up };
    auto dir = [](const double v[2]) {
        if (std::fabs(v[0]) >= std::fabs(v[1]))
            return v[0] >= 0 ? Right : Left;
        return v[1] >= 0 ? Down : Up;
    };
    const int c = dir(col), r = dir(row);
    static const int kOrientation[4][4] = {
        // row:     Right Left Down Up
        /* Right */ {1, 1, 1, 4},
        /* Left */ {1, 1, 2, 3},
        /* Down */ {5, 6, 1, 1},
        /* Up */ {8, 7, 1, 1},
    };
    return kOrientation[c][r];
}
