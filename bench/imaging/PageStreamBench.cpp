// Page streaming benchmark: convert and append of a 914 mm x 15 m 1-bit page at 400 dpi and of a
// large colour page, each run in its own child process so its peak memory (maximum resident set)
// is its own, compared with tiffcp on the same files.
#include "formats/ImageFileOps.h"
#include "imaging/PageFileWriter.h"
#include "support/ChildMeasure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

using bench_support::InChild;
using bench_support::Measure;

int Exec(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    return 127;
}

// Writes a page of the given depth with a document-like pattern, row by row.
bool MakePage(const QString& path, int64_t w, int64_t h, int bpp, int format) {
    CPageFileWriter writer;
    if (writer.Begin(path, false, false, (w * bpp + 7) / 8 * h) != ImgOk)
        return false;
    CPageDesc d;
    d.width = w;
    d.height = h;
    d.bitsPerPixel = bpp;
    d.palette = CPageBitmap::DefaultPalette(bpp);
    d.xResolution = d.yResolution = bpp == 1 ? 400 : 200;
    const int r = writer.WritePage(1, false, d, format, 0, false, [&](int64_t y, uint8_t* row) {
        const int64_t bytes = (w * bpp + 7) / 8;
        if (bpp == 1) {
            std::memset(row, 0, bytes);
            // Text-like lines every 60 rows and a frame of drawing lines.
            if (y % 60 < 30)
                for (int64_t b = (y / 7) % 5; b < bytes; b += 9)
                    row[b] = static_cast<uint8_t>(0x5A ^ (y & 0xFF));
            if (y % 1000 < 4)
                std::memset(row, 0xFF, bytes);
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

void Report(const char* what, const Measure& m) {
    std::printf("  %-34s %8.2f s  peak %8.1f MB  %s\n", what, m.seconds, m.peakKb / 1024.0,
                m.status == 0 ? "ok" : "FAILED");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const QString dir =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath() + QStringLiteral("/velmora-bench");
    QDir().mkpath(dir);
    SetImageOpsSettingsProvider([] { return ImageOpsSettings{}; });
    SetSaveFormatChooser([](const QString&, int, bool) { return int(FmtTiffLzw); });

    struct Case {
        const char* name;
        int64_t w, h;
        int bpp;
        int format;
    };
    // 914 mm x 15 m at 400 dpi (1 bit, G4); a 914 mm x 3 m colour page at 200 dpi (LZW).
    const Case cases[] = {{"1-bit 14394 x 236220 G4", 14394, 236220, 1, FmtTiffFax4},
                          {"24-bit 7197 x 23622 LZW", 7197, 23622, 24, FmtTiffLzw}};
    for (const Case& c : cases) {
        const QString src = dir + QStringLiteral("/source.tif");
        const QString out = dir + QStringLiteral("/out.tif");
        const QString appendTarget = dir + QStringLiteral("/append.tif");
        std::printf("%s (raw page %.0f MB)\n", c.name, (c.w * c.bpp + 7) / 8.0 * c.h / 1048576.0);
        Report("write source (streaming writer)",
               InChild([&] { return MakePage(src, c.w, c.h, c.bpp, c.format) ? 0 : 1; }));
        std::printf("  source file %.1f MB\n", QFileInfo(src).size() / 1048576.0);

        QFile::remove(out);
        Report("ConvertImageFile -> LZW",
               InChild([&] { return ConvertImageFile(src, nullptr, out) == 1 ? 0 : 1; }));
        QFile::remove(out);
        Report("tiffcp -c lzw", InChild([&] {
                   return Exec({"tiffcp", "-c", "lzw", src.toStdString(), out.toStdString()});
               }));

        QFile::copy(src, appendTarget);
        Report("AppendImagePages (2 pages)",
               InChild([&] { return AppendImagePages(nullptr, src, appendTarget) == 1 ? 0 : 1; }));
        QFile::remove(appendTarget);
        QFile::copy(src, appendTarget);
        Report("tiffcp -a -c lzw", InChild([&] {
                   return Exec({"tiffcp", "-a", "-c", "lzw", src.toStdString(), appendTarget.toStdString()});
               }));
        QFile::remove(src);
        QFile::remove(out);
        QFile::remove(appendTarget);
    }
    return 0;
}
