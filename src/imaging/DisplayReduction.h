#pragma once

#include "imaging/PageBitmap.h"

#include <QImage>
#include <QRect>
#include <cstdint>

// How a page is reduced for the screen. Only the pixels of the page under the part of the window
// being painted are read; nothing of the page's size is allocated.
//  - 1-bit pages in thin-line mode: a screen pixel is black when any page pixel under it is black,
//    so one-pixel lines survive any reduction.
//  - 1-bit pages in grey mode, and deeper pages painted resampled: the mean of the page pixels
//    under the screen pixel (deeper pages take an evenly spread sample of at most 8 x 8 of them).
//  - deeper pages not resampled: the page pixel under the screen pixel's centre.
// Deeper pages then go through the paint gamma (1.00 unchanged, below 1 darker).
struct DisplayView {
    double scale = 1.0; // screen pixels per page pixel
    // The pixel of the zoomed page (page as viewed, times scale) at the target's (0, 0).
    int64_t originX = 0;
    int64_t originY = 0;
    bool thinLine = false;
    bool resample = false;
    double gamma = 1.0;
};

// The page as viewed (its view perspective applied) times the scale, truncated.
QSize ZoomedPageSize(const CPageBitmap& page, double scale);

// Paints targetRect of target (32-bit RGB) from the page as the view says. Target pixels that lie
// outside the zoomed page are left as they are (the caller's background).
void RenderDisplayReduction(const CPageBitmap& page, const DisplayView& view, QImage& target,
                            const QRect& targetRect);

// A copy of the page reduced by a whole factor for the screen, as the page is viewed (its view
// perspective applied, the copy's is 1): made with the reduction rules above, so a view drawn
// from it at scale x factor looks as one drawn from the page. 1-bit pages reduced with thin
// lines stay 1-bit (black where any page pixel was), other 1-bit pages and grey pages become
// 8-bit grey, colour and palette pages 24-bit. Works in bands of a few megabytes. False when the
// copy cannot be allocated (the caller then draws from the page).
bool MakeDisplayReducedCopy(const CPageBitmap& page, int factor, bool thinLine, bool resample,
                            CPageBitmap& out);
