// The line converter's whole-line paths against the plain per-pixel definition of each layout, for
// every width up to a few words and past them, lines with padding bytes, and every threshold.

#include "praxsdrv/CSaneLineConverter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr int kGuardBytes = 16;

// A line of `width` samples of `channels` channels and 8 or 16 bits, followed by `padding` bytes
// of the device's line padding. The samples run through every 8-bit value at every position of a
// word; 16-bit samples also vary their low byte, which must not count.
std::vector<uint8_t> InputLine(int width, int channels, int depth, int padding, int seed) {
    const size_t samples = size_t(width) * channels;
    std::vector<uint8_t> line(samples * (depth / 8) + size_t(padding), 0x5A);
    for (size_t i = 0; i < samples; ++i) {
        const uint8_t high = uint8_t(i * 37 + size_t(seed) * 11 + i / 256);
        if (depth == 8) {
            line[i] = high;
        } else {
            const uint16_t v = uint16_t(high << 8 | uint8_t(i * 101 + 7));
            std::memcpy(line.data() + i * 2, &v, 2);
        }
    }
    return line;
}

// The high 8 bits of sample `i`.
int SampleOf(const std::vector<uint8_t>& line, size_t i, int depth) {
    if (depth == 8)
        return line[i];
    uint16_t v;
    std::memcpy(&v, line.data() + i * 2, 2);
    return v >> 8;
}

// What each layout is, one pixel at a time.
std::vector<uint8_t> Expected(const std::vector<uint8_t>& in, int width, int channels, int depth,
                              SaneOutput output, int threshold) {
    const int limit = threshold > 0 ? threshold : 128;
    std::vector<uint8_t> out;
    switch (output) {
    case SaneOutput::BlackWhite:
        out.assign(size_t((width + 31) / 32 * 4), 0);
        for (int x = 0; x < width; ++x)
            if (SampleOf(in, size_t(x), depth) < limit)
                out[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        break;
    case SaneOutput::GreyRaw:
        for (int x = 0; x < width; ++x)
            out.push_back(uint8_t(255 - SampleOf(in, size_t(x), depth)));
        break;
    case SaneOutput::Grey:
        for (int x = 0; x < width; ++x)
            out.push_back(uint8_t(SampleOf(in, size_t(x), depth)));
        break;
    case SaneOutput::Rgb:
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                out.push_back(
                    uint8_t(SampleOf(in, size_t(x) * channels + size_t(channels == 3 ? c : 0), depth)));
        break;
    }
    return out;
}

// Converts one line into a buffer that starts with rubbish and ends with guard bytes.
std::vector<uint8_t> Converted(const std::vector<uint8_t>& in, int width, int channels, int depth,
                               SaneOutput output, int threshold) {
    CSaneLineConverter conv(channels == 1 ? 0 : 1, depth, width, int(in.size()), output, threshold);
    const size_t n = size_t(conv.OutputBytesPerLine());
    std::vector<uint8_t> out(n + kGuardBytes, kGuard);
    std::memset(out.data(), 0xC3, n);
    conv.Convert(in.data(), out.data());
    for (size_t i = n; i < out.size(); ++i)
        EXPECT_EQ(out[i], kGuard) << "written past the line at byte " << i;
    out.resize(n);
    return out;
}

const char* Name(SaneOutput output) {
    switch (output) {
    case SaneOutput::BlackWhite:
        return "black and white";
    case SaneOutput::GreyRaw:
        return "grey raw";
    case SaneOutput::Grey:
        return "grey";
    case SaneOutput::Rgb:
        break;
    }
    return "RGB";
}

} // namespace

TEST(SaneDeviceLineConverter, GreyThresholdedLikeThePixelDefinitionForEveryWidthAndThreshold) {
    for (int threshold = 0; threshold <= 256; ++threshold) {
        for (int width = 1; width <= 80; ++width) {
            const int padding = width % 4;
            const std::vector<uint8_t> in = InputLine(width, 1, 8, padding, threshold);
            ASSERT_EQ(Converted(in, width, 1, 8, SaneOutput::BlackWhite, threshold),
                      Expected(in, width, 1, 8, SaneOutput::BlackWhite, threshold))
                << "threshold " << threshold << ", width " << width;
        }
    }
}

TEST(SaneDeviceLineConverter, EverySampleValueMeetsEveryThresholdAtEveryPositionOfAWord) {
    // 16 x 256 + 5 samples: each value at each of the sixteen places of a run of sixteen (and so of
    // each word of eight), and a ragged end.
    const int width = 16 * 256 + 5;
    std::vector<uint8_t> in(size_t(width) + 3, 0x5A);
    for (int x = 0; x < width; ++x)
        in[size_t(x)] = uint8_t(x / 16 + x % 16 * 16);
    for (int threshold = 0; threshold <= 256; ++threshold)
        ASSERT_EQ(Converted(in, width, 1, 8, SaneOutput::BlackWhite, threshold),
                  Expected(in, width, 1, 8, SaneOutput::BlackWhite, threshold))
            << "threshold " << threshold;
}

TEST(SaneDeviceLineConverter, WholeLinePathsMatchThePixelDefinition) {
    struct Case {
        int channels;
        int depth;
        SaneOutput output;
    };
    const Case cases[] = {
        {1, 8, SaneOutput::GreyRaw}, {1, 8, SaneOutput::Grey},     {3, 8, SaneOutput::Rgb},
        {1, 16, SaneOutput::Grey},   {1, 16, SaneOutput::GreyRaw}, {1, 16, SaneOutput::BlackWhite},
        {3, 16, SaneOutput::Rgb},    {1, 16, SaneOutput::Rgb},     {1, 8, SaneOutput::Rgb},
    };
    for (const Case& c : cases) {
        for (int width = 1; width <= 70; ++width) {
            for (int padding : {0, 1, 3}) {
                const std::vector<uint8_t> in = InputLine(width, c.channels, c.depth, padding, width);
                ASSERT_EQ(Converted(in, width, c.channels, c.depth, c.output, 100),
                          Expected(in, width, c.channels, c.depth, c.output, 100))
                    << c.channels << " channel(s), " << c.depth << " bits to " << Name(c.output) << ", width "
                    << width << ", padding " << padding;
            }
        }
    }
}
