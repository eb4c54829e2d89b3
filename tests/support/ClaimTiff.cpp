/*
 * Builds a little-endian one-page TIFF in memory from a claim and can save it to disk. The
 * directory entries are collected first, because their number fixes the offsets of what follows.
 * Then the header, directory, optional bits-per-sample array and strip are appended in that order,
 * which must match the offsets. Claimed sizes are written without comparing them with the data.
 */
#include "support/ClaimTiff.h"

#include <QFile>
#include <vector>

namespace fixtures {

namespace {

void Put16(QByteArray& b, uint16_t v) {
    b.append(char(v & 0xFF));
    b.append(char(v >> 8));
}
void Put32(QByteArray& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

struct Entry {
    uint16_t tag;
    uint16_t type; // 3 SHORT, 4 LONG
    uint32_t count;
    uint32_t value; // the value, or the offset of the values
};

} // namespace

QByteArray ClaimTiff(const Claim& c) {
    const uint16_t spp = c.samplesPerPixel ? c.samplesPerPixel : 1;
    std::vector<Entry> entries = {
        {256, 4, 1, c.width},
        {257, 4, 1, c.height},
        {258, 3, spp, c.bitsPerSample},
        {259, 3, 1, c.compression},
        {262, 3, 1, c.photometric},
        {273, 4, 1, 0}, // the strip's offset, filled below
        {277, 3, 1, spp},
        {278, 4, 1, c.height},
        {279, 4, 1, uint32_t(c.byteCount < 0 ? c.data.size() : c.byteCount)},
        {284, 3, 1, 1},
    };
    // Ten entries give 2 + 120 + 4 = 126 bytes, so the directory ends at 8 + 126 = 134; with three
    // samples the strip starts at 140.
    const uint32_t ifdSize = 2 + 12 * uint32_t(entries.size()) + 4;
    uint32_t extra = 8 + ifdSize; // bits per sample of more than two samples go here
    const uint32_t bpsAt = extra;
    if (spp > 2)
        extra += 2 * spp;
    const uint32_t dataAt = extra;

    QByteArray b("II");
    Put16(b, 42);
    Put32(b, 8);
    Put16(b, uint16_t(entries.size()));
    for (Entry e : entries) {
        if (e.tag == 273)
            e.value = dataAt;
        Put16(b, e.tag);
        Put16(b, e.type);
        Put32(b, e.count);
        // The value field holds four bytes: two SHORTs fit inside it, while three or more need an
        // offset.
        if (e.tag == 258 && spp > 2) {
            Put32(b, bpsAt);
        } else if (e.tag == 258 && spp == 2) {
            Put16(b, c.bitsPerSample);
            Put16(b, c.bitsPerSample);
        } else if (e.type == 3) {
            // A SHORT sits in the first two bytes of the field, so the padding follows it.
            Put16(b, uint16_t(e.value));
            Put16(b, 0);
        } else {
            Put32(b, e.value);
        }
    }
    Put32(b, 0);
    for (uint16_t i = 0; spp > 2 && i < spp; ++i)
        Put16(b, c.bitsPerSample);
    b.append(c.data);
    return b;
}

bool WriteClaimTiff(const QString& path, const Claim& claim) {
    QFile f(path);
    const QByteArray bytes = ClaimTiff(claim);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace fixtures
