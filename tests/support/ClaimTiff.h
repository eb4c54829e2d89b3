#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// One-page TIFF files made by hand, byte by byte, so a test can make any claim: a page size the
// data cannot hold, a byte count that runs past the end of the file.
namespace fixtures {

struct Claim {
    uint32_t width = 8;
    uint32_t height = 8;
    uint16_t compression = 1; // libtiff COMPRESSION_*
    uint16_t bitsPerSample = 1;
    uint16_t samplesPerPixel = 1;
    uint16_t photometric = 0; // 0 min-is-white, 1 min-is-black, 2 RGB
    QByteArray data;          // the one strip, as stored
    int64_t byteCount = -1;   // what the strip's byte count says (the data's size when negative)
};

// The file: header, one directory, then the strip.
QByteArray ClaimTiff(const Claim& claim);
bool WriteClaimTiff(const QString& path, const Claim& claim);

} // namespace fixtures
