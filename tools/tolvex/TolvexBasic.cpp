#include "TolvexBasic.h"

#include <cmath>
#include <leptonica/allheaders.h>

namespace {

// The page as a 1-bit image (set = black); null when it cannot be read.
PIX* ReadBinary(const char* path) {
    PIX* pix = pixRead(path);
    if (!pix)
        return nullptr;
    if (pixGetDepth(pix) == 1)
        return pix;
    PIX* bin = pixConvertTo1(pix, 128);
    pixDestroy(&pix);
    return bin;
}

} // namespace

int tvxSelfTest(void) {
    PIX* pix = pixCreate(8, 8, 1);
    const int ok = pix != nullptr;
    pixDestroy(&pix);
    return ok;
}

int tvxFindSkew(const char* path, double* angle) {
    if (!path || !angle)
        return TVX_ERR_ARG;
    *angle = 0;
    PIX* pix = ReadBinary(path);
    if (!pix)
        return TVX_ERR_READ;
    l_float32 a = 0, conf = 0;
    // Sweep at half resolution over the whole search range, then refine by binary search at full
    // resolution to about 0.02 degree. The library gives no confidence when the best score of the
    // sweep lies at either end of it, when the page has (almost) no ink, or when the scores are
    // too small to compare.
    const l_int32 rc =
        pixFindSkewSweepAndSearch(pix, &a, &conf, 2, 1, TVX_SKEW_SEARCH_RANGE, TVX_SKEW_SWEEP_STEP, 0.01f);
    pixDestroy(&pix);
    // An angle is reported only when it is the page's skew: a clear best score (confidence at
    // least the threshold), not at or next to the edge of the search, where the true best may lie
    // outside it. Everything else is 0: no correction.
    const bool atEdge = std::fabs(a) >= TVX_SKEW_SEARCH_RANGE - TVX_SKEW_SWEEP_STEP;
    if (rc == 0 && conf >= TVX_SKEW_MIN_CONFIDENCE && !atEdge)
        *angle = a;
    return TVX_OK;
}

int tvxDespeckle(const char* inputPath, const char* outputPath, int size) {
    if (!inputPath || !outputPath || size < 1)
        return TVX_ERR_ARG;
    PIX* pix = ReadBinary(inputPath);
    if (!pix)
        return TVX_ERR_READ;
    // Keep every component wider or taller than the speck size.
    l_int32 changed = 0;
    PIX* kept = pixSelectBySize(pix, size, size, 8, L_SELECT_IF_EITHER, L_SELECT_IF_GT, &changed);
    int rc = TVX_ERR_WRITE;
    if (kept) {
        pixCopyResolution(kept, pix);
        rc = pixWrite(outputPath, kept, IFF_TIFF_G4) == 0 ? TVX_OK : TVX_ERR_WRITE;
        pixDestroy(&kept);
    }
    pixDestroy(&pix);
    return rc;
}
