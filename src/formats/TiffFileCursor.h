#pragma once

#include <cstdint>
#include <tiffio.h>

// Where libtiff's client I/O stands in a file it writes through pwrite: the position its next read
// or write takes, and the end of what this writer counts as the file (libtiff appends its strips
// and directories at the end it is told, which need not be the file's length on disk).
struct TiffFileCursor {
    uint64_t pos = 0;
    uint64_t end = 0;

    // libtiff's seek: from the start, the position or that end.
    toff_t Seek(toff_t off, int whence);
    // `n` bytes were written at the position: it moves past them, the end with it if they reach
    // beyond.
    void Wrote(uint64_t n);
};
