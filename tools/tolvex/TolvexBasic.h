#pragma once

// The raster library of the tolvex tool.
#ifdef __cplusplus
extern "C" {
#endif

#define TVX_API __attribute__((visibility("default")))

enum { TVX_OK = 0, TVX_ERR_READ = 1, TVX_ERR_WRITE = 2, TVX_ERR_ARG = 3 };

// 1 when the library can work (its imaging support is present).
TVX_API int tvxSelfTest(void);
// The skew angle of the page in degrees: the clockwise rotation that makes its text lines level.
TVX_API int tvxFindSkew(const char* path, double* angle);
// Removes connected black components whose width and height are both at most `size` pixels and
// writes the result as a 1-bit G4 TIFF.
TVX_API int tvxDespeckle(const char* inputPath, const char* outputPath, int size);

#ifdef __cplusplus
}
#endif
