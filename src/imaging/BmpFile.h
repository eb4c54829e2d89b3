#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

class QIODevice;

// Device-independent bitmaps as the thumbnail caches keep them: a 40-byte information header
// (little-endian), the colour table, then the rows bottom-up, each padded to 4 bytes. A .bmp file
// is that block behind the 14-byte file header.

constexpr int kBmpFileHeaderSize = 14;
constexpr int kDibInfoHeaderSize = 40;

// The information header's fields, in file order.
struct BitmapInfoHeader {
    uint32_t size = 40;
    int32_t width = 0;
    int32_t height = 0; // positive: rows bottom-up
    uint16_t planes = 1;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t clrUsed = 0;
    uint32_t clrImportant = 0;
};
static_assert(sizeof(BitmapInfoHeader) == 40);
static_assert(offsetof(BitmapInfoHeader, bitCount) == 14);
static_assert(offsetof(BitmapInfoHeader, sizeImage) == 20);
static_assert(offsetof(BitmapInfoHeader, clrUsed) == 32);

// The 40 header bytes, little-endian.
QByteArray DibInfoHeaderBytes(const BitmapInfoHeader& header);

// The 14-byte file header for a bitmap block: "BM", file size = block size + 14, two reserved
// zeros, and the offset of the pixel rows (14 + header size + colour table, plus three masks for
// bit-field bitmaps). Empty when the block is shorter than an information header.
QByteArray BmpFileHeader(const QByteArray& dib);

// Writes the file header and the whole block to an open device; false when a write fails.
bool WriteDibToDevice(const QByteArray& dib, QIODevice& device);
// Creates (or truncates) the file and writes the bitmap as a BMP file. 1 written, 0 when the file
// cannot be created or written (a part-written file is removed).
int WriteDibAsBmp(const QByteArray& dib, const QString& path);
