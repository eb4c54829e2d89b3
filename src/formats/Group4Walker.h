#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Walks the codes of a Group 4 (T.6) coded strip row by row without producing pixels: each row's
// codes must take it to exactly the page width, the strip must hold the rows it claims, and after
// its last row there may be nothing but an end-of-block code (EOFB) and zero fill bits, or the end
// of the data. The walk follows libtiff's decoder code for code (the same reference-line runs, the
// same modes), so a strip the walker calls sound is one libtiff decodes to its last row without a
// warning. The walker is the stricter of the two: what it refuses, or cannot judge (a code running
// past the end of the data, a reference run libtiff would read from beyond the previous row), is
// left to a full decode to decide.
class CGroup4Walker {
public:
    // msbFirst: the first bit of the data is the high bit of its first byte (FillOrder 1);
    // otherwise the low bit (FillOrder 2).
    bool IsSound(const uint8_t* data, size_t size, uint32_t width, uint32_t rows, bool msbFirst);

private:
    // The change positions of the row being walked and of the row before it, kept from one strip
    // to the next.
    std::vector<int32_t> m_rows[2];
};
