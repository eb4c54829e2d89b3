#pragma once
// Cuts the bytes of a SANE frame, which sane_read hands out in pieces of any size, into whole
// lines of the frame's bytes-per-line. A line that lies whole in a piece is passed where it lies;
// one split between pieces is gathered first. The bytes of a last partial line stay behind.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class CSaneLineAssembler {
public:
    explicit CSaneLineAssembler(size_t bytesPerLine);

    // Calls `line(const uint8_t*)` for every line completed by the `n` bytes at `data`, in order;
    // false as soon as `line` answers false (the rest of the bytes are then not looked at).
    template <class Line> bool Feed(const uint8_t* data, size_t n, Line&& line) {
        size_t at = 0;
        while (at < n) {
            const size_t take = std::min(m_bpl - m_have, n - at);
            const uint8_t* whole = nullptr;
            if (m_have == 0 && take == m_bpl) {
                whole = data + at;
            } else {
                std::memcpy(m_partial.data() + m_have, data + at, take);
                m_have += take;
                if (m_have == m_bpl) {
                    whole = m_partial.data();
                    m_have = 0;
                }
            }
            at += take;
            if (whole && !line(whole))
                return false;
        }
        return true;
    }

private:
    size_t m_bpl;
    std::vector<uint8_t> m_partial;
    size_t m_have = 0;
};
