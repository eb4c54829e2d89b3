#pragma once

#include "imaging/PageBitmap.h"
#include "imaging/PageFileWriter.h"

#include <QString>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

// Helpers of the benchmarks: a peer tool run in place of the child, and large pages written row
// by row with a document-like pattern.
namespace bench_support {

// Replaces the (child) process by the program; 127 when it cannot be started.
inline int Exec(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    return 127;
}

// Writes a one-page file: 1-bit pages get text-like lines and a frame of drawing lines, colour
// pages smooth gradients.
inline bool MakePage(const QString& path, int64_t w, int64_t h, int bpp, int format, double dpi) {
    CPageFileWriter writer;
    if (writer.Begin(path, false, false, (w * bpp + 7) / 8 * h) != ImgOk)
        return false;
    CPageDesc d;
    d.width = w;
    d.height = h;
    d.bitsPerPixel = bpp;
    d.palette = CPageBitmap::DefaultPalette(bpp);
    d.xResolution = d.yResolution = dpi;
    const int r = writer.WritePage(1, false, d, format, 0, false, [&](int64_t y, uint8_t* row) {
        const int64_t bytes = (w * bpp + 7) / 8;
        if (bpp == 1) {
            std::memset(row, 0, size_t(bytes));
            if (y % 60 < 30)
                for (int64_t b = (y / 7) % 5; b < bytes; b += 9)
                    row[b] = static_cast<uint8_t>(0x5A ^ (y & 0xFF));
            if (y % 1000 < 4)
                std::memset(row, 0xFF, size_t(bytes));
        } else {
            for (int64_t x = 0; x < w; ++x) {
                row[3 * x] = static_cast<uint8_t>((x >> 4) + (y >> 6));
                row[3 * x + 1] = static_cast<uint8_t>(y >> 5);
                row[3 * x + 2] = static_cast<uint8_t>(((x ^ y) >> 5) & 0x3F);
            }
        }
        return int(ImgOk);
    });
    return r == ImgOk && writer.Commit() == ImgOk;
}

} // namespace bench_support
