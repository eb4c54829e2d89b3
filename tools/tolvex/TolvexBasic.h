#pragma once

// The raster library of the tolvex tool.
#ifdef __cplusplus
extern "C" {
#endif

#define TVX_API __attribute__((visibility("default")))

enum { TVX_OK = 0, TVX_ERR_READ = 1, TVX_ERR_WRITE = 2, TVX_ERR_ARG = 3 };

// 1 when the library can work (its imaging support is present).
TVX_API int tvxSelfTest(void);
// The skew search: angles up to TVX_SKEW_SEARCH_RANGE degrees either way are looked at, swept
// in steps of TVX_SKEW_SWEEP_STEP; a best score whose confidence (the ratio of the best to the
// worst score of the search) is below TVX_SKEW_MIN_CONFIDENCE is not trusted. Text pages score
// about 5 to 9 and line drawings 20 and more; blank pages score 0 and pages of noise about 1.
#define TVX_SKEW_SEARCH_RANGE 15.0f
#define TVX_SKEW_SWEEP_STEP 0.5f
#define TVX_SKEW_MIN_CONFIDENCE 3.0f

// The skew angle of the page in degrees: the clockwise rotation that makes its text lines level;
// 0 (no correction) when the page shows no clear skew inside the search range: its best score
// lies at the edge of the search, or its confidence is below the threshold.
TVX_API int tvxFindSkew(const char* path, double* angle);
// Removes connected black components whose width and height are both at most `size` pixels and
// writes the result as a 1-bit G4 TIFF.
TVX_API int tvxDespeckle(const char* inputPath, const char* outputPath, int size);

#ifdef __cplusplus
}
#endif
