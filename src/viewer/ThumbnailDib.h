#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

class QIODevice;

// The reduced picture of a page as a device-independent bitmap in memory: a 40-byte information
// header (BITMAPINFOHEADER, little-endian), the colour table, then the rows bottom-up, each padded
// to 4 bytes. This is the block a thumbnail's cache file carries after its 14-byte file header.

// Fixed sizes of the two BMP headers.
constexpr int kBmpFileHeaderSize = 14;
constexpr int kDibInfoHeaderSize = 40;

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

// The 14-byte BMP file header for a bitmap block: "BM", file size = block size + 14, two reserved
// zeros, and the offset of the pixel rows (14 + header size + colour table, plus three masks for
// bit-field bitmaps). Empty when the block is shorter than an information header.
QByteArray BmpFileHeader(const QByteArray& dib);

// Writes the file header and the whole block to an open device; false when a write fails.
bool WriteDibToDevice(const QByteArray& dib, QIODevice& device);
// Creates (or truncates) the file and writes the bitmap as a BMP file. 1 written, 0 when the file
// cannot be created or written (a part-written file is removed).
int WriteDibAsBmp(const QByteArray& dib, const QString& path);
