#pragma once

#include "imaging/PageBitmap.h"

#include <QRect>

// Operations on a scanned test chart: plane separation, tone adjustments and a smoothing filter
// limited to the page's region (the whole page without one), and a template search for the
// chart's registration marks.

// Separates a 24-bit page into three 8-bit grey pages (value = the channel's value, grey ramp
// palette). ImgOk, or ImgFailure for a page that is not 24-bit, ImgErrNoMemory.
int SplitColourPlanes(const CPageBitmap& page, CPageBitmap& red, CPageBitmap& green, CPageBitmap& blue);

// Adjustment 1 on an 8-bit page: stretches the region's values linearly so that its darkest value
// becomes 0 and its lightest 255 (a region of one value stays as it is).
void StretchIntensity(CPageBitmap& grey);
// Adjustment 2 on an 8-bit page: contrast around mid-grey, amount -1000..1000 in thousandths
// (+500 multiplies the distance from 128 by 1.5, -500 by 0.5), clipped to 0..255.
void ChangeContrast(CPageBitmap& grey, int amount);
// Adjustment 3 on an 8-bit page: brightness, amount -1000..1000 in thousandths of the full
// range added to every value (-500 darkens by 127.5), clipped to 0..255.
void ChangeIntensity(CPageBitmap& grey, int amount);

// The effect filter on an 8- or 24-bit page, limited to the region. Filter 11 is a 3 x 3 mean
// (each channel of a pixel becomes the rounded mean of its neighbourhood, taken from the page
// before filtering, the neighbourhood clipped at the page's edges). ImgOk, or ImgErrUnsupported
// for another filter or depth.
int ApplyEffectFilter(CPageBitmap& page, int filter);
inline constexpr int kFilterSmooth = 11;

// Where a template was found.
struct TemplateMatch {
    bool found = false;
    int x = 0; // top-left corner of the best match, relative to the searched area's top-left
    int y = 0;
    double score = 0; // normalised cross-correlation of the best match, -1..1
};

// Searches the page's region (the whole page without one) of an 8-bit page for an 8-bit template
// by normalised cross-correlation of the grey values, which is blind to a change of brightness
// and contrast. The search runs on a four-times-reduced pair first and refines the best
// candidates at full size. Found when the best match correlates at least minScorePercent / 100
// (80 = an 80 % match); the position is then the match's top-left corner relative to the
// region's top-left corner.
TemplateMatch FindTemplate(const CPageBitmap& page, const CPageBitmap& templ, int minScorePercent);
