#pragma once

#include "imaging/BmpFile.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

// The reduced picture of a page as a device-independent bitmap in memory: a 40-byte information
// header (BITMAPINFOHEADER, little-endian), the colour table, then the rows bottom-up, each padded
// to 4 bytes. This is the block a thumbnail's cache file carries after its 14-byte file header.

// The reduction of a page for its thumbnail: the page is halved while both sides are at least
// 1024 pixels (and, so a very long narrow page never yields a picture as large as itself, while
// its longer side is above kThumbMaxSide). `factor` is page pixels per pixel of the result.
struct ThumbReduction {
    int64_t width = 0;
    int64_t height = 0;
    double factor = 1.0;
};
constexpr int64_t kThumbMaxSide = 16384;
ThumbReduction ComputeThumbReduction(int64_t pageWidth, int64_t pageHeight);

// Reads page `page` (1-based) of the file row by row and reduces it while reading into at most
// boxWidth x boxHeight pixels with its aspect kept. Only a few rows are held at a time, never the
// page. Without resampling each result pixel is the page pixel under its centre and the picture
// keeps the page's depth and palette; with resampling each is the mean of the page pixels under
// it, giving 8-bit grey for 1-bit and grey pages and 24-bit colour for the others.
// onRow (may be empty) is told the number of rows read after each row. Empty on failure; the
// image-layer result code goes to *result when given.
QByteArray ReducePageToDib(const QString& path, int page, int64_t boxWidth, int64_t boxHeight, bool resample,
                           const std::function<void(int64_t row)>& onRow = {}, int* result = nullptr);
