/*
 * Tracks position and end; seeking past the end leaves it unchanged until a write.
 */
#include "formats/TiffFileCursor.h"

#include <algorithm>
#include <cstdio>

toff_t TiffFileCursor::Seek(toff_t off, int whence) {
    const uint64_t base = whence == SEEK_CUR ? pos : whence == SEEK_END ? end : 0;
    // Unsigned wraparound lets negative offsets move backwards.
    pos = base + off;
    return pos;
}

void TiffFileCursor::Wrote(uint64_t n) {
    pos += n;
    end = std::max(end, pos);
}
