// Writes the calibration test chart, its registration mark and its reference colours (CHART.md).

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// All sizes and positions are in pixels at kDpi: 7016 by 4961 at 600 dpi is A4 landscape, 297 by
// 210 mm.
constexpr int kWidth = 7016;
constexpr int kHeight = 4961;
constexpr int kDpi = 600;
constexpr int kMarkSize = 56;
constexpr int kPatch = 130;
constexpr int kPitch = 160;
// Rows times columns must equal the number of reference colours: 27 x 34 = 918 = 729 + 189.
constexpr int kRows = 27;
constexpr int kColumns = 34;
// Top left corners of the three marks: top left, top right and bottom left of the sheet. The
// bottom right has none.
constexpr int kMarkA[2] = {722, 268};
constexpr int kMarkB[2] = {6237, 268};
constexpr int kMarkC[2] = {722, 4636};

struct Rgb {
    int r, g, b;
};

// The order is shared by the patches and the text file: first the 9 x 9 x 9 cube with blue
// changing fastest, then a grey ramp.
std::vector<Rgb> ReferenceColours() {
    static const int levels[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
    std::vector<Rgb> colours;
    for (int r : levels)
        for (int g : levels)
            for (int b : levels)
                colours.push_back({r, g, b});
    for (int i = 0; i < 189; ++i) {
        // 189 steps spread over 0 to 255, both ends included: i = 1 gives 1, i = 2 gives 3, i = 94
        // gives 127.5, rounded to 128.
        const int v = static_cast<int>(std::lround(i * 255.0 / 188.0));
        colours.push_back({v, v, v});
    }
    return colours;
}

// 0 = black, 255 = white.
int MarkValue(int x, int y) {
    // Tests a centred square, so the smaller one must be asked first: a black core of 20 pixels, a
    // white ring 10 wide, a black border 8 wide.
    auto inside = [&](int from, int to) { return x >= from && x < to && y >= from && y < to; };
    if (inside(18, 38))
        return 0;
    if (inside(8, 48))
        return 255;
    return 0;
}

// `pixels` must hold height rows of width x channels bytes, without padding.
bool WriteTiff(const std::string& path, int width, int height, int channels,
               const std::vector<unsigned char>& pixels, int compression) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    // The predictor tag belongs to the LZW codec, so it can be set only once the compression is.
    if (compression == COMPRESSION_LZW)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(kDpi));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(kDpi));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    const size_t rowBytes = static_cast<size_t>(width) * channels;
    std::vector<unsigned char> row(rowBytes);
    for (int y = 0; y < height; ++y) {
        // Horizontal differencing may alter the buffer in place, so libtiff gets a copy of the
        // row.
        std::copy_n(pixels.begin() + static_cast<size_t>(y) * rowBytes, rowBytes, row.begin());
        if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) {
            TIFFClose(tif);
            return false;
        }
    }
    TIFFClose(tif);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: testchart_gen <output folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);

    std::vector<unsigned char> mark(static_cast<size_t>(kMarkSize) * kMarkSize);
    for (int y = 0; y < kMarkSize; ++y)
        for (int x = 0; x < kMarkSize; ++x)
            mark[static_cast<size_t>(y) * kMarkSize + x] = static_cast<unsigned char>(MarkValue(x, y));

    std::vector<unsigned char> chart(static_cast<size_t>(kWidth) * kHeight * 3, 255);
    // Does no clipping: the rectangle must lie wholly inside the chart.
    auto fill = [&](int left, int top, int w, int h, const Rgb& c) {
        for (int y = top; y < top + h; ++y) {
            unsigned char* p = &chart[(static_cast<size_t>(y) * kWidth + left) * 3];
            for (int x = 0; x < w; ++x, p += 3) {
                p[0] = static_cast<unsigned char>(c.r);
                p[1] = static_cast<unsigned char>(c.g);
                p[2] = static_cast<unsigned char>(c.b);
            }
        }
    };
    for (const int* m : {kMarkA, kMarkB, kMarkC})
        for (int y = 0; y < kMarkSize; ++y)
            for (int x = 0; x < kMarkSize; ++x) {
                const int v = mark[static_cast<size_t>(y) * kMarkSize + x];
                fill(m[0] + x, m[1] + y, 1, 1, {v, v, v});
            }
    const std::vector<Rgb> colours = ReferenceColours();
    for (int r = 0; r < kRows; ++r)
        for (int k = 1; k <= kColumns; ++k) {
            // Columns run from right to left, starting from mark B: k = 1 begins at 6083, k = 34
            // at 803, just right of mark A, which ends at 778.
            const int left = kMarkB[0] - 154 - (k - 1) * kPitch;
            // Rows begin at 333, below the upper marks' end at 324; the last ends at 4623, above
            // mark C at 4636.
            const int top = kMarkB[1] + 65 + r * kPitch;
            fill(left, top, kPatch, kPatch, colours[static_cast<size_t>(r) * kColumns + (k - 1)]);
        }

    if (!WriteTiff(folder + "/testchart.tif", kWidth, kHeight, 3, chart, COMPRESSION_LZW) ||
        !WriteTiff(folder + "/marker.tif", kMarkSize, kMarkSize, 1, mark, COMPRESSION_NONE)) {
        std::fprintf(stderr, "testchart_gen: cannot write the chart images\n");
        return 1;
    }
    FILE* f = std::fopen((folder + "/testchart.txt").c_str(), "wb");
    if (!f)
        return 1;
    // Line n of the text names the colour of patch n, counted right to left, then down.
    for (const Rgb& c : colours)
        std::fprintf(f, "%d,%d,%d\n", c.r, c.g, c.b);
    // Buffered text may reach the disk only on closing, so a failure there counts as well.
    return std::fclose(f) == 0 ? 0 : 1;
}
