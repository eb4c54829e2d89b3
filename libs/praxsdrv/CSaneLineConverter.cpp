#include "praxsdrv/CSaneLineConverter.h"

#include <algorithm>
#include <cstring>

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

void CSaneLineConverter::Convert(const uint8_t* in, uint8_t* out) {
    const bool grey = m_format == 0;
    const int bpl = OutputBytesPerLine();
    if (m_output == SaneOutput::BlackWhite)
        std::memset(out, 0, size_t(bpl));
    // Fast paths: the device already sends what the window asks for.
    if (grey && m_depth == 1 && m_output == SaneOutput::BlackWhite) {
        std::memcpy(out, in, size_t((m_width + 7) / 8));
        if (m_width % 8)
            out[m_width / 8] &= uint8_t(0xFF << (8 - m_width % 8));
        return;
    }
    if (grey && m_depth == 8 && m_output == SaneOutput::Grey) {
        std::memcpy(out, in, size_t(m_width));
        return;
    }
    if (!grey && m_depth == 8 && m_output == SaneOutput::Rgb) {
        std::memcpy(out, in, size_t(m_width) * 3);
        return;
    }
    if (grey && m_depth == 8 && m_output == SaneOutput::BlackWhite) {
        // A device without a black-and-white mode: its 8-bit grey thresholded, 8 pixels a byte.
        const uint8_t t = uint8_t(std::min(m_threshold, 256) - 1);
        int x = 0;
        for (; x + 8 <= m_width; x += 8) {
            uint8_t b = 0;
            for (int k = 0; k < 8; ++k)
                b |= uint8_t((in[x + k] <= t ? 0x80 : 0) >> k);
            out[x >> 3] = b;
        }
        for (; x < m_width; ++x)
            if (in[x] < m_threshold)
                out[x >> 3] |= uint8_t(0x80 >> (x & 7));
        return;
    }
    if (grey && m_depth == 8 && m_output == SaneOutput::GreyRaw) {
        for (int x = 0; x < m_width; ++x)
            out[x] = uint8_t(255 - in[x]);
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
