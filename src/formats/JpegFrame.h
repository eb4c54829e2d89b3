#pragma once

#include <cstddef>
#include <cstdint>

// The frame header (SOFn) of a JPEG stream, read from the stream's first bytes.
struct JpegFrame {
    uint8_t marker = 0; // 0xC0 .. 0xCF but for 0xC4, 0xC8 and 0xCC
    int bits = 0;       // sample precision
    uint32_t width = 0;
    uint32_t height = 0;
    int components = 0;
    uint8_t h[4] = {}; // sampling factors of the first four components
    uint8_t v[4] = {};
    size_t samplingAt[4] = {}; // where each component's sampling byte lies in the stream

    // Arithmetic-coded (SOF9 and up).
    bool Arithmetic() const { return marker >= 0xC9; }
};

// Finds the frame header among the markers at the start of the stream (fill bytes allowed);
// false when the bytes end, a scan or the end of image comes, or a segment does not read before
// one is found.
bool ReadJpegFrame(const uint8_t* data, size_t size, JpegFrame& frame);

// Whether a TIFF JPEG page can hold the frame's sampling factors as they are: one component
// sampled 1 x 1; YCbCr with both chroma components 1 x 1 and luma 1, 2 or 4 each way (the
// YCbCrSubsampling the page then states); any other three or four components all 1 x 1.
bool TiffHoldsJpegSampling(const JpegFrame& frame, bool ycbcr);
