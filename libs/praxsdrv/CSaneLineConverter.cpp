#include "praxsdrv/CSaneLineConverter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

CSaneLineConverter::CSaneLineConverter(int format, int depth, int pixelsPerLine, int bytesPerLine,
                                       SaneOutput output, int threshold)
    : m_format(format), m_depth(depth), m_width(pixelsPerLine), m_inBpl(bytesPerLine), m_output(output),
      m_threshold(threshold > 0 ? threshold : 128) {}

int CSaneLineConverter::Boundary() const {
    return m_output == SaneOutput::BlackWhite ? (m_width + 31) / 32 * 32 : m_width;
}

int CSaneLineConverter::OutputBytesPerLine() const {
    switch (m_output) {
    case SaneOutput::BlackWhite:
        return Boundary() / 8;
    case SaneOutput::GreyRaw:
    case SaneOutput::Grey:
        return m_width;
    case SaneOutput::Rgb:
        break;
    }
    return m_width * 3;
}

namespace {

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void Store64(uint8_t* p, uint64_t v) {
    std::memcpy(p, &v, sizeof v);
}

// Eight 8-bit samples to one byte of black and white, the first sample in the top bit: a bit is
// set (black) where the sample is below `limit` (1 .. 256). The samples sit in 16-bit lanes, where
// 256 + sample - limit never borrows from the next lane and has its bit 8 set exactly when the
// sample is at least the limit; a multiply then gathers the eight flags into the top byte.
uint8_t ThresholdEight(uint64_t samples, uint64_t limits) {
    constexpr uint64_t kLanes = 0x00FF00FF00FF00FFull;
    constexpr uint64_t kBit8 = 0x0100010001000100ull;
    const uint64_t even = ((samples & kLanes) | kBit8) - limits;
    const uint64_t odd = (((samples >> 8) & kLanes) | kBit8) - limits;
    const uint64_t light = ((even & kBit8) >> 8) | (odd & kBit8);
    const uint64_t dark = light ^ 0x0101010101010101ull;
    return uint8_t((dark * 0x8040201008040201ull) >> 56);
}

#if defined(__SSE2__)
// Each byte with its bits in the opposite order.
constexpr std::array<uint8_t, 256> kBitsTurned = [] {
    std::array<uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v)
        for (int b = 0; b < 8; ++b)
            if (v & (1 << b))
                t[size_t(v)] |= uint8_t(0x80 >> b);
    return t;
}();
#endif

// An 8-bit grey line thresholded into 1-bit black and white; `out` is already cleared.
void ThresholdLine(const uint8_t* in, uint8_t* out, int width, int threshold) {
    const int limit = std::min(threshold, 256);
    int x = 0;
#if defined(__SSE2__)
    if (limit < 256) {
        // Sixteen samples at a time: a sample is white where limit - sample, saturated at 0, is
        // 0. The mask of the sixteen has the first sample in its lowest bit; the line wants it in
        // the top bit of its byte, so each byte of the mask is turned round.
        const __m128i limits = _mm_set1_epi8(static_cast<char>(limit));
        const __m128i zero = _mm_setzero_si128();
        for (; x + 16 <= width; x += 16) {
            const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
            const __m128i white = _mm_cmpeq_epi8(_mm_subs_epu8(limits, samples), zero);
            const unsigned black = ~unsigned(_mm_movemask_epi8(white)) & 0xFFFFu;
            out[x >> 3] = kBitsTurned[black & 0xFF];
            out[(x >> 3) + 1] = kBitsTurned[black >> 8];
        }
    }
#endif
    if constexpr (kLittleEndian) {
        const uint64_t limits = uint64_t(limit) * 0x0001000100010001ull;
        for (; x + 8 <= width; x += 8)
            out[x >> 3] = ThresholdEight(Load64(in + x), limits);
    }
    for (; x < width; ++x)
        if (in[x] < limit)
            out[x >> 3] |= uint8_t(0x80 >> (x & 7));
}

// 32 bytes the compiler keeps in vector registers where the machine has them.
using Bytes32 = uint8_t __attribute__((vector_size(32)));

// 8-bit samples inverted (255 - v), 32 at a time, then eight at a time.
void InvertLine(const uint8_t* in, uint8_t* out, size_t n) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        Bytes32 v;
        std::memcpy(&v, in + i, sizeof v);
        v = ~v;
        std::memcpy(out + i, &v, sizeof v);
    }
    for (; i + 8 <= n; i += 8)
        Store64(out + i, ~Load64(in + i));
    for (; i < n; ++i)
        out[i] = uint8_t(255 - in[i]);
}

// 16-bit samples in the machine's byte order reduced to their high bytes, four at a time.
void HighBytesLine(const uint8_t* in, uint8_t* out, size_t samples) {
    size_t i = 0;
    if constexpr (kLittleEndian) {
        for (; i + 4 <= samples; i += 4) {
            uint64_t v = (Load64(in + i * 2) >> 8) & 0x00FF00FF00FF00FFull;
            v = (v | (v >> 8)) & 0x0000FFFF0000FFFFull;
            v = (v | (v >> 16)) & 0xFFFFFFFFull;
            const uint32_t four = uint32_t(v);
            std::memcpy(out + i, &four, sizeof four);
        }
    }
    for (; i < samples; ++i) {
        uint16_t v;
        std::memcpy(&v, in + i * 2, 2);
        out[i] = uint8_t(v >> 8);
    }
}

} // namespace

void CSaneLineConverter::Convert(const uint8_t* in, uint8_t* out) {
    const bool grey = m_format == 0;
    const int bpl = OutputBytesPerLine();
    if (m_output == SaneOutput::BlackWhite)
        std::memset(out, 0, size_t(bpl));
    // Fast paths: the device already sends what the window asks for, or 8 (or 16) bits of the
    // same channels that only need thresholding, inverting or their high bytes.
    if (grey && m_depth == 1 && m_output == SaneOutput::BlackWhite) {
        std::memcpy(out, in, size_t((m_width + 7) / 8));
        if (m_width % 8)
            out[m_width / 8] &= uint8_t(0xFF << (8 - m_width % 8));
        return;
    }
    bool eightBit = m_depth == 8;
    if (m_depth == 16) {
        const size_t samples = size_t(m_width) * (grey ? 1 : 3);
        if ((grey && m_output == SaneOutput::Grey) || (!grey && m_output == SaneOutput::Rgb)) {
            HighBytesLine(in, out, samples);
            return;
        }
        if (grey && m_output != SaneOutput::Rgb) {
            m_line.resize(samples);
            HighBytesLine(in, m_line.data(), samples);
            in = m_line.data(); // ... and on as an 8-bit grey line
            eightBit = true;
        }
    }
    if (eightBit && grey && m_output == SaneOutput::Grey) {
        std::memcpy(out, in, size_t(m_width));
        return;
    }
    if (eightBit && !grey && m_output == SaneOutput::Rgb) {
        std::memcpy(out, in, size_t(m_width) * 3);
        return;
    }
    if (eightBit && grey && m_output == SaneOutput::BlackWhite) {
        // A device without a black-and-white mode: its grey thresholded, 8 pixels a byte.
        ThresholdLine(in, out, m_width, m_threshold);
        return;
    }
    if (eightBit && grey && m_output == SaneOutput::GreyRaw) {
        InvertLine(in, out, size_t(m_width));
        return;
    }
    for (int x = 0; x < m_width; ++x) {
        int r, g, b, lum;
        if (grey) {
            lum = r = g = b = Sample(in, x, m_depth, true);
        } else {
            r = Sample(in, x * 3, m_depth, false);
            g = Sample(in, x * 3 + 1, m_depth, false);
            b = Sample(in, x * 3 + 2, m_depth, false);
            lum = Luminance(r, g, b);
        }
        switch (m_output) {
        case SaneOutput::BlackWhite:
            if (lum < m_threshold)
                out[x >> 3] |= uint8_t(0x80 >> (x & 7));
            break;
        case SaneOutput::GreyRaw:
            out[x] = uint8_t(255 - lum);
            break;
        case SaneOutput::Grey:
            out[x] = uint8_t(lum);
            break;
        case SaneOutput::Rgb:
            out[x * 3] = uint8_t(r);
            out[x * 3 + 1] = uint8_t(g);
            out[x * 3 + 2] = uint8_t(b);
            break;
        }
    }
}
