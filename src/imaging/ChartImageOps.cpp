/*
 * Works on the pixels of 8-bit and 24-bit pages, mostly inside the rectangle AreaOf gives. The
 * tone adjustments differ only in the function they hand to MapArea, which rewrites each value in
 * place, so they need no second buffer; the smoothing reads neighbours and therefore works from a
 * copy of the rows. The template search turns page and template into Grey values through Reduce,
 * takes the template's mean and norm from TemplateStats, and scores positions with Correlate,
 * first coarsely and then at full size around the best candidates.
 */
#include "imaging/ChartImageOps.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The region clipped to the page, the whole page without a region.
QRect AreaOf(const CPageBitmap& page) {
    const QRect all(0, 0, static_cast<int>(page.Width()), static_cast<int>(page.Height()));
    return page.HasRegion() ? page.Region()->intersected(all) : all;
}

// Rounds before limiting, so 84.6 becomes 85, while -3 becomes 0 and 300 becomes 255. The bounds
// are long because std::lround returns long and std::clamp needs one type.
uint8_t Clip(double v) {
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

template <typename Fn> void MapArea(CPageBitmap& grey, Fn fn) {
    if (grey.BitsPerPixel() != 8)
        return;
    // QRect's bottom() and right() are the last row and column inside, hence the <= in the loops.
    // An empty rectangle has them before top() and left(), so nothing is visited.
    const QRect a = AreaOf(grey);
    for (int y = a.top(); y <= a.bottom(); ++y) {
        uint8_t* row = grey.Row(y);
        for (int x = a.left(); x <= a.right(); ++x)
            row[x] = fn(row[x]);
    }
}

// A grey image as plain values, optionally reduced by a factor (box mean).
struct Grey {
    int w = 0;
    int h = 0;
    std::vector<float> v;
    float at(int x, int y) const { return v[static_cast<size_t>(y) * w + x]; }
};

// Positions in the result count from the area's top-left corner, not the page's. The division
// drops a remainder at the right and bottom: 103 columns reduced by 4 give 25, and the last 3 are
// not read. Factor 1 just copies the values to float.
Grey Reduce(const CPageBitmap& page, const QRect& area, int factor) {
    Grey g;
    g.w = area.width() / factor;
    g.h = area.height() / factor;
    g.v.assign(static_cast<size_t>(g.w) * g.h, 0.f);
    const float n = static_cast<float>(factor * factor);
    for (int y = 0; y < g.h; ++y) {
        for (int x = 0; x < g.w; ++x) {
            int sum = 0;
            for (int dy = 0; dy < factor; ++dy) {
                const uint8_t* row = page.Row(area.top() + y * factor + dy) + area.left() + x * factor;
                for (int dx = 0; dx < factor; ++dx)
                    sum += row[dx];
            }
            g.v[static_cast<size_t>(y) * g.w + x] = static_cast<float>(sum) / n;
        }
    }
    return g;
}

// Normalised cross-correlation of the template with the image window at (x, y).
double Correlate(const Grey& img, const Grey& t, double tMean, double tNorm, int x, int y) {
    // One pass gathers all the sums. The window's mean need not be subtracted from p in cross,
    // because the template's deviations from tMean add up to zero and cancel it.
    double sum = 0, sumSq = 0, cross = 0;
    const double n = static_cast<double>(t.w) * t.h;
    for (int j = 0; j < t.h; ++j) {
        const float* ir = &img.v[static_cast<size_t>(y + j) * img.w + x];
        const float* tr = &t.v[static_cast<size_t>(j) * t.w];
        for (int i = 0; i < t.w; ++i) {
            const double p = ir[i];
            sum += p;
            sumSq += p * p;
            cross += p * (tr[i] - tMean);
        }
    }
    // The sum of squared deviations of the window, not divided by n, to match tNorm. A flat window
    // or template has no pattern to compare and would divide by zero, so it scores 0.
    const double var = sumSq - sum * sum / n;
    if (var <= 1e-6 || tNorm <= 1e-6)
        return 0;
    return cross / std::sqrt(var * tNorm);
}

// The norm stays a plain sum of squared deviations, which is what Correlate needs for a score
// within -1..1. The template must not be empty, as the mean divides by its size; FindTemplate
// turns empty ones away beforehand.
void TemplateStats(const Grey& t, double& mean, double& norm) {
    double sum = 0;
    for (float p : t.v)
        sum += p;
    mean = sum / static_cast<double>(t.v.size());
    norm = 0;
    for (float p : t.v)
        norm += (p - mean) * (p - mean);
}

} // namespace

int SplitColourPlanes(const CPageBitmap& page, CPageBitmap& red, CPageBitmap& green, CPageBitmap& blue) {
    if (page.BitsPerPixel() != 24 || !page.IsAllocated())
        return ImgFailure;
    CPageBitmap* planes[3] = {&red, &green, &blue};
    for (CPageBitmap* p : planes) {
        if (!p->Allocate(page.Width(), page.Height(), 8))
            return ImgErrNoMemory;
        p->SetResolution(page.XResolution(), page.YResolution());
    }
    // Covers the whole page; a region set on it plays no part here. The source holds each pixel as
    // three bytes in the order red, green, blue.
    for (int64_t y = 0; y < page.Height(); ++y) {
        const uint8_t* src = page.Row(y);
        uint8_t* r = red.Row(y);
        uint8_t* g = green.Row(y);
        uint8_t* b = blue.Row(y);
        for (int64_t x = 0; x < page.Width(); ++x) {
            r[x] = src[3 * x];
            g[x] = src[3 * x + 1];
            b[x] = src[3 * x + 2];
        }
    }
    return ImgOk;
}

// The range must be known before any value changes, so the area is walked twice. With values from
// 50 to 200 the scale is 255 / 150 = 1.7, and a value of 100 becomes 50 * 1.7 = 85.
void StretchIntensity(CPageBitmap& grey) {
    if (grey.BitsPerPixel() != 8)
        return;
    const QRect a = AreaOf(grey);
    int lo = 255, hi = 0;
    for (int y = a.top(); y <= a.bottom(); ++y) {
        const uint8_t* row = grey.Row(y);
        for (int x = a.left(); x <= a.right(); ++x) {
            lo = std::min<int>(lo, row[x]);
            hi = std::max<int>(hi, row[x]);
        }
    }
    // Besides a region of one value this catches an empty area, where lo is still 255 and hi 0.
    // Past this point the division below cannot meet a zero.
    if (hi <= lo)
        return;
    const double scale = 255.0 / (hi - lo);
    MapArea(grey, [&](uint8_t v) { return Clip((v - lo) * scale); });
}

void ChangeContrast(CPageBitmap& grey, int amount) {
    // The factor runs from 0 to 2: -1000 turns every value into 128, and +1000 takes 100 to 72 and
    // 200 to 272, which Clip limits to 255.
    const double factor = 1.0 + std::clamp(amount, -1000, 1000) / 1000.0;
    MapArea(grey, [&](uint8_t v) { return Clip(128.0 + (v - 128.0) * factor); });
}

void ChangeIntensity(CPageBitmap& grey, int amount) {
    // An amount of 200 adds 51 to each value.
    const double shift = std::clamp(amount, -1000, 1000) * 255.0 / 1000.0;
    MapArea(grey, [&](uint8_t v) { return Clip(v + shift); });
}

int ApplyEffectFilter(CPageBitmap& page, int filter) {
    const int bpp = page.BitsPerPixel();
    if (filter != kFilterSmooth || (bpp != 8 && bpp != 24))
        return ImgErrUnsupported;
    const QRect a = AreaOf(page);
    if (a.isEmpty())
        return ImgOk;
    const int channels = bpp / 8;
    // The rows the neighbourhoods read, copied before any pixel changes.
    const int top = std::max(a.top() - 1, 0);
    // One row above and one below the area are needed as well, as far as the page has them. Rows
    // of the copy are therefore counted from top, not from the area's first row.
    const int bottom = std::min<int>(a.bottom() + 1, static_cast<int>(page.Height()) - 1);
    const int64_t rowBytes = page.RowBytes();
    std::vector<uint8_t> copy(static_cast<size_t>(bottom - top + 1) * rowBytes);
    for (int y = top; y <= bottom; ++y)
        std::copy_n(page.Row(y), rowBytes, copy.begin() + static_cast<size_t>(y - top) * rowBytes);
    const int width = static_cast<int>(page.Width());
    for (int y = a.top(); y <= a.bottom(); ++y) {
        const int y0 = std::max(y - 1, top), y1 = std::min(y + 1, bottom);
        uint8_t* out = page.Row(y);
        for (int x = a.left(); x <= a.right(); ++x) {
            const int x0 = std::max(x - 1, 0), x1 = std::min(x + 1, width - 1);
            // Normally 9 pixels, but 6 along an edge and 4 in a corner of a page at least two
            // pixels wide and high. Pixels outside the region but on the page count as neighbours;
            // only the page's edges cut the neighbourhood.
            const int n = (y1 - y0 + 1) * (x1 - x0 + 1);
            for (int c = 0; c < channels; ++c) {
                int sum = 0;
                for (int yy = y0; yy <= y1; ++yy) {
                    const uint8_t* row = copy.data() + static_cast<size_t>(yy - top) * rowBytes;
                    for (int xx = x0; xx <= x1; ++xx)
                        sum += row[xx * channels + c];
                }
                // Adding half of n rounds to nearest: with n = 9 a sum of 13 gives 17 / 9 = 1, and
                // 14 gives 18 / 9 = 2.
                out[x * channels + c] = static_cast<uint8_t>((sum + n / 2) / n);
            }
        }
    }
    return ImgOk;
}

TemplateMatch FindTemplate(const CPageBitmap& page, const CPageBitmap& templ, int minScorePercent) {
    TemplateMatch best;
    if (page.BitsPerPixel() != 8 || templ.BitsPerPixel() != 8 || !page.IsAllocated() || !templ.IsAllocated())
        return best;
    const QRect area = AreaOf(page);
    const QRect tArea(0, 0, static_cast<int>(templ.Width()), static_cast<int>(templ.Height()));
    // From here on the template fits at least once, so the coarse list is never empty.
    if (area.width() < tArea.width() || area.height() < tArea.height() || tArea.isEmpty())
        return best;

    // Coarse pass on four-times-reduced images (when the template is large enough to keep its
    // shape), keeping the best candidates apart from one another.
    const int factor = (tArea.width() >= 24 && tArea.height() >= 24) ? 4 : 1;
    const Grey img = Reduce(page, area, factor);
    const Grey t = Reduce(templ, tArea, factor);
    double tMean = 0, tNorm = 0;
    TemplateStats(t, tMean, tNorm);
    struct Candidate {
        double score;
        int x, y;
    };
    std::vector<Candidate> coarse;
    for (int y = 0; y + t.h <= img.h; ++y)
        for (int x = 0; x + t.w <= img.w; ++x)
            coarse.push_back({Correlate(img, t, tMean, tNorm, x, y), x, y});
    // Best scores first, since the picking below takes candidates greedily in this order.
    std::sort(coarse.begin(), coarse.end(),
              [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    std::vector<Candidate> picked;
    for (const Candidate& c : coarse) {
        // The limit bounds the cost of the refinement, which scores up to 81 full-size positions
        // for each candidate at factor 4.
        if (picked.size() >= 8)
            break;
        // Neighbours of a peak score nearly as high as the peak and would use up the places. The
        // distance is in reduced pixels, so 2 means 8 pixels of the page at factor 4.
        const bool near = std::any_of(picked.begin(), picked.end(), [&](const Candidate& p) {
            return std::abs(p.x - c.x) <= 2 && std::abs(p.y - c.y) <= 2;
        });
        if (!near)
            picked.push_back(c);
    }

    // Refinement at full size around each candidate.
    const Grey full = Reduce(page, area, 1);
    const Grey tFull = Reduce(templ, tArea, 1);
    // Replaces the reduced template's mean and norm; Correlate must get the figures of the very
    // template it is given.
    TemplateStats(tFull, tMean, tNorm);
    // Below any possible correlation, so the first position scored is taken even when it
    // correlates negatively.
    best.score = -2;
    for (const Candidate& c : picked) {
        const int cx = c.x * factor, cy = c.y * factor;
        // A reduced position stands for a block of full positions, so a whole factor is searched
        // to each side: candidate 10 at factor 4 covers 36 to 44. The limits keep the template
        // inside the area.
        for (int y = std::max(cy - factor, 0); y <= std::min(cy + factor, full.h - tFull.h); ++y) {
            for (int x = std::max(cx - factor, 0); x <= std::min(cx + factor, full.w - tFull.w); ++x) {
                const double s = Correlate(full, tFull, tMean, tNorm, x, y);
                if (s > best.score) {
                    best.score = s;
                    best.x = x;
                    best.y = y;
                }
            }
        }
    }
    // Position and score are filled in even when the score is too low, so callers have to look at
    // found first.
    best.found = best.score >= minScorePercent / 100.0;
    return best;
}
