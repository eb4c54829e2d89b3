/*
 * Walks a JPEG stream's segments by their lengths to the first frame header and copies its size
 * and sampling factors into a JpegFrame, from which alone TiffHoldsJpegSampling then decides, with
 * no picture data decoded.
 */
#include "formats/JpegFrame.h"

bool ReadJpegFrame(const uint8_t* d, size_t n, JpegFrame& frame) {
    frame = JpegFrame();
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return false;
    size_t i = 2;
    while (i + 1 < n) {
        if (d[i] != 0xFF)
            return false;
        const uint8_t m = d[i + 1];
        if (m == 0xFF) { // fill byte
            ++i;
            continue;
        }
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) { // markers without a segment
            i += 2;
            continue;
        }
        if (m == 0xDA || m == 0xD9 || i + 4 > n)
            return false;
        const size_t length = size_t(d[i + 2]) << 8 | d[i + 3];
        // The length counts its own two bytes but not the marker's, so the next marker is at i + 2
        // + length.
        if (length < 2 || i + 2 + length > n)
            return false;
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            const uint8_t* s = d + i + 4;
            if (length < 8)
                return false;
            frame.marker = m;
            frame.bits = s[0];
            frame.height = uint32_t(s[1]) << 8 | s[2];
            frame.width = uint32_t(s[3]) << 8 | s[4];
            frame.components = s[5];
            // The size fields are already set here, so a false return can leave frame partly
            // filled.
            if (length < 8 + 3 * size_t(frame.components))
                return false;
            for (int c = 0; c < frame.components && c < 4; ++c) {
                // Past marker and length (4), the fixed fields (6) and the component id (1): with
                // the frame header at i = 2, the sampling bytes lie at 13, 16 and 19.
                frame.samplingAt[c] = i + 4 + 6 + 3 * size_t(c) + 1;
                frame.h[c] = uint8_t(d[frame.samplingAt[c]] >> 4);
                frame.v[c] = uint8_t(d[frame.samplingAt[c]] & 15);
            }
            return true;
        }
        i += 2 + length;
    }
    return false;
}

bool TiffHoldsJpegSampling(const JpegFrame& f, bool ycbcr) {
    auto one = [&](int c) { return f.h[c] == 1 && f.v[c] == 1; };
    auto step = [](uint8_t s) { return s == 1 || s == 2 || s == 4; };
    if (f.components == 1)
        return one(0);
    if (f.components == 3 && ycbcr)
        return step(f.h[0]) && step(f.v[0]) && one(1) && one(2);
    if (f.components == 3 || f.components == 4) {
        for (int c = 0; c < f.components; ++c)
            if (!one(c))
                return false;
        return true;
    }
    return false;
}
