#include "praxsdrv/CSaneLineConverter.h"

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

int CSaneLineConverter::Sample(const uint8_t* line, int index, int depth, bool grey) {
    switch (depth) {
    case 1: {
        const bool set = (line[index >> 3] >> (7 - (index & 7))) & 1;
        // A set bit is black in a grey frame and full intensity in a colour band.
        return grey ? (set ? 0 : 255) : (set ? 255 : 0);
    }
    case 16: {
        // Samples are in the machine's byte order; the high byte keeps 8 bits.
        uint16_t v;
        std::memcpy(&v, line + size_t(index) * 2, 2);
        return v >> 8;
    }
    default:
        return line[index];
    }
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
