// The page's JPEG stream encoded in bands on several threads decodes to exactly the pixels of one
// plain encode at the same quality, whatever the page's height against the band and MCU heights.

#include "praxsdrv/CSaneBandJpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <string>
#include <vector>

namespace {

struct Picture {
    int width = 0;
    int height = 0;
    bool grey = true;
    std::vector<uint8_t> pixels;
    size_t LineBytes() const { return size_t(width) * (grey ? 1 : 3); }
    const uint8_t* Line(int y) const { return pixels.data() + size_t(y) * LineBytes(); }
};

// Gradients, edges and noise: every block differs from its neighbours, so a wrong DC prediction or
// a band out of place shows.
Picture MakePicture(int width, int height, bool grey) {
    Picture p{width, height, grey, {}};
    p.pixels.resize(p.LineBytes() * size_t(height));
    uint32_t noise = 12345;
    for (int y = 0; y < height; ++y)
        for (size_t i = 0; i < p.LineBytes(); ++i) {
            noise = noise * 1103515245u + 12345u;
            const int x = int(i) / (grey ? 1 : 3);
            const int v = (x * 3 + y * 5 + int(i % 3) * 60) % 256 + ((x / 7 + y / 5) % 2 ? 40 : -40) +
                          int(noise >> 28) - 8;
            p.pixels[size_t(y) * p.LineBytes() + i] = uint8_t(std::clamp(v, 0, 255));
        }
    return p;
}

struct ErrorExit {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    static void Exit(j_common_ptr c) { longjmp(reinterpret_cast<ErrorExit*>(c->err)->jump, 1); }
};

// One plain libjpeg encode: standard tables at `quality`, no restart markers.
std::vector<uint8_t> PlainEncode(const Picture& p, int quality) {
    jpeg_compress_struct c{};
    ErrorExit err{};
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = &ErrorExit::Exit;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        ADD_FAILURE() << "libjpeg failed";
        return {};
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = JDIMENSION(p.width);
    c.image_height = JDIMENSION(p.height);
    c.input_components = p.grey ? 1 : 3;
    c.in_color_space = p.grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < p.height; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(p.Line(y));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

struct Decoded {
    bool ok = false;
    int width = 0;
    int height = 0;
    int components = 0;
    bool progressive = false;
    unsigned restartInterval = 0;
    std::vector<uint8_t> pixels;
};

Decoded Decode(const std::vector<uint8_t>& stream) {
    Decoded d;
    jpeg_decompress_struct c{};
    ErrorExit err{};
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = &ErrorExit::Exit;
    // Warnings (a corrupt segment, a missing restart marker) count as failures too.
    err.mgr.emit_message = [](j_common_ptr cc, int level) {
        if (level < 0)
            ErrorExit::Exit(cc);
    };
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&c);
        d.ok = false;
        return d;
    }
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&c, TRUE);
    d.progressive = c.progressive_mode;
    d.restartInterval = c.restart_interval;
    jpeg_start_decompress(&c);
    d.width = int(c.output_width);
    d.height = int(c.output_height);
    d.components = c.output_components;
    d.pixels.resize(size_t(d.width) * size_t(d.components) * size_t(d.height));
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = d.pixels.data() + size_t(c.output_scanline) * size_t(d.width) * size_t(d.components);
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    d.ok = true;
    return d;
}

std::vector<uint8_t> BandEncode(const Picture& p, int quality, int workers, int bandMcuRows) {
    std::vector<uint8_t> out;
    CSaneBandJpeg jpeg(
        p.grey, p.width, quality, 300, 300,
        [&](const uint8_t* d, size_t n) {
            out.insert(out.end(), d, d + n);
            return true;
        },
        workers, bandMcuRows);
    bool ok = jpeg.Start(p.height);
    for (int y = 0; y < p.height && ok; ++y)
        ok = jpeg.Write(p.Line(y));
    ok = ok && jpeg.Finish();
    EXPECT_TRUE(ok);
    return out;
}

} // namespace

TEST(SaneDeviceBandJpeg, BandsDecodeToThePixelsOfOnePlainEncode) {
    struct Case {
        bool grey;
        int width;
        int height;
        int bandMcuRows;
    };
    // Bands of 2 MCU rows: 16 grey lines, 32 colour lines. Heights below, at and beside the MCU
    // and band heights, and pages of more than eight bands (the RST markers' numbers wrap).
    const Case cases[] = {
        {true, 1, 1, 2},      {true, 13, 7, 2},     {true, 13, 8, 2},     {true, 37, 15, 2},
        {true, 37, 16, 2},    {true, 37, 17, 2},    {true, 250, 161, 2},  {true, 250, 300, 2},
        {false, 1, 1, 2},     {false, 13, 15, 2},   {false, 17, 16, 2},   {false, 33, 31, 2},
        {false, 33, 32, 2},   {false, 33, 33, 2},   {false, 250, 301, 2}, {false, 250, 320, 2},
        {true, 2480, 130, 0}, {false, 301, 300, 0},
    };
    for (const Case& k : cases) {
        const Picture p = MakePicture(k.width, k.height, k.grey);
        for (int quality : {30, 75, 95}) {
            const Decoded plain = Decode(PlainEncode(p, quality));
            ASSERT_TRUE(plain.ok);
            for (int workers : {CSaneBandJpeg::kOnThisThread, 1, 3}) {
                const Decoded banded = Decode(BandEncode(p, quality, workers, k.bandMcuRows));
                const std::string what = std::string(k.grey ? "grey " : "colour ") + std::to_string(k.width) +
                                         "x" + std::to_string(k.height) + ", quality " +
                                         std::to_string(quality) + ", " + std::to_string(workers) +
                                         " worker(s)";
                ASSERT_TRUE(banded.ok) << what;
                EXPECT_FALSE(banded.progressive) << what;
                EXPECT_EQ(banded.width, k.width) << what;
                EXPECT_EQ(banded.height, k.height) << what;
                EXPECT_EQ(banded.components, k.grey ? 1 : 3) << what;
                EXPECT_GT(banded.restartInterval, 0u) << what;
                ASSERT_TRUE(banded.pixels == plain.pixels) << what;
            }
        }
    }
}

TEST(SaneDeviceBandJpeg, EveryBandButTheLastIsOneRestartInterval) {
    // A restart marker after every band, numbered 0..7 in turn, and none after the last band.
    const Picture p = MakePicture(100, 16 * 10 + 3, true);
    std::vector<uint8_t> out;
    CSaneBandJpeg jpeg(
        true, p.width, 75, 300, 300,
        [&](const uint8_t* d, size_t n) {
            out.insert(out.end(), d, d + n);
            return true;
        },
        2, 2);
    ASSERT_TRUE(jpeg.Start(p.height));
    for (int y = 0; y < p.height; ++y)
        ASSERT_TRUE(jpeg.Write(p.Line(y)));
    ASSERT_TRUE(jpeg.Finish());
    EXPECT_EQ(jpeg.BandLines(), 16);
    EXPECT_EQ(jpeg.RestartInterval(), 13 * 2); // 13 MCUs a row, two rows a band
    std::vector<int> markers;
    for (size_t i = 0; i + 1 < out.size(); ++i)
        if (out[i] == 0xFF && out[i + 1] >= 0xD0 && out[i + 1] <= 0xD7)
            markers.push_back(out[i + 1] - 0xD0);
    EXPECT_EQ(markers, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 0, 1}));
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[out.size() - 2], 0xFF);
    EXPECT_EQ(out.back(), 0xD9);
}

TEST(SaneDeviceBandJpeg, SinkThatStopsEndsTheEncodingAndHoldsFewBands) {
    // The sink takes the header and two pieces, then stops, as a cancelled reader does.
    const Picture p = MakePicture(64, 16 * 40, true);
    int pieces = 0;
    size_t afterStop = 0;
    CSaneBandJpeg jpeg(
        true, p.width, 75, 300, 300,
        [&](const uint8_t*, size_t) {
            if (pieces >= 3) {
                ++afterStop;
                return false;
            }
            ++pieces;
            return true;
        },
        2, 2);
    ASSERT_TRUE(jpeg.Start(p.height));
    bool ok = true;
    int written = 0;
    for (int y = 0; y < p.height && ok; ++y, ++written)
        ok = jpeg.Write(p.Line(y));
    EXPECT_FALSE(ok);
    // Two workers hold at most four bands: the stop is seen within a few bands of lines.
    EXPECT_LT(written, 16 * 8);
    EXPECT_FALSE(jpeg.Finish());
    EXPECT_EQ(afterStop, 1u);
}
