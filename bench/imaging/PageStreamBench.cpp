// Page streaming benchmark: convert and append of a 914 mm x 15 m 1-bit page at 400 dpi and of a
// large colour page, each run in its own child process so its peak memory (maximum resident set)
// is its own, compared with tiffcp on the same files.
#include "formats/ImageFileOps.h"
#include "imaging/PageFileWriter.h"
#include "support/BenchPages.h"
#include "support/ChildMeasure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

using bench_support::Exec;
using bench_support::InChild;
using bench_support::MakePage;
using bench_support::Measure;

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
        Report("write source (streaming writer)", InChild([&] {
                   return MakePage(src, c.w, c.h, c.bpp, c.format, c.bpp == 1 ? 400 : 200) ? 0 : 1;
               }));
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
