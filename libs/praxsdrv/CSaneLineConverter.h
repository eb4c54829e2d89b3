#pragma once
// Turns the lines a SANE device sends (grey or RGB, 1, 8 or 16 bits a sample, padded to its
// bytes-per-line) into the line layout of a window's composition: 1-bit black and white (1 is
// black, lines padded to 32 pixels), 8-bit grey with 0 as white (raw transfer) or 0 as black (JPEG
// input), or RGB. A device without the asked mode sends grey or colour and the line is thresholded
// or converted here.

#include <cstdint>
#include <cstring>
#include <vector>

enum class SaneOutput { BlackWhite, GreyRaw, Grey, Rgb };

class CSaneLineConverter {
public:
    // format: 0 grey, 1 RGB (the three bands of a three-pass scan come here interleaved as RGB).
    CSaneLineConverter(int format, int depth, int pixelsPerLine, int bytesPerLine, SaneOutput output,
                       int threshold);

    int Width() const { return m_width; }
    // Pixels a line of the output is padded to (the 32-pixel boundary for black and white).
    int Boundary() const;
    int OutputBytesPerLine() const;
    int InputBytesPerLine() const { return m_inBpl; }
    // Converts one input line (InputBytesPerLine bytes) into out (OutputBytesPerLine bytes).
    void Convert(const uint8_t* in, uint8_t* out);

    // One 8-bit sample of an input line: index counts samples (pixel x channels + channel).
    static int Sample(const uint8_t* line, int index, int depth, bool grey) {
        if (depth == 1) {
            const bool set = (line[index >> 3] >> (7 - (index & 7))) & 1;
            // A set bit is black in a grey frame and full intensity in a colour band.
            return grey ? (set ? 0 : 255) : (set ? 255 : 0);
        }
        if (depth == 16) {
            // Samples are in the machine's byte order; the high byte keeps 8 bits.
            uint16_t v;
            std::memcpy(&v, line + size_t(index) * 2, 2);
            return v >> 8;
        }
        return line[index];
    }
    static int Luminance(int r, int g, int b) { return (299 * r + 587 * g + 114 * b + 500) / 1000; }

private:
    int m_format;
    int m_depth;
    int m_width;
    int m_inBpl;
    SaneOutput m_output;
    int m_threshold;
    std::vector<uint8_t> m_line; // a 16-bit grey line reduced to 8 bits on its way to another layout
};
