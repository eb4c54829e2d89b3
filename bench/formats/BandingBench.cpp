// The banding writer on the largest pages a scan produces: an A0 colour page at 600 dpi and a
// 914 mm wide 1-bit roll page up to 15 m long. Peak memory is reported per page length to show
// that it does not grow with the page.

#include "BenchSupport.h"
#include "formats/FormatSettings.h"
#include "formats/TIFFUty.h"

#include <QDir>
#include <QFile>
#include <benchmark/benchmark.h>
#include <vector>

namespace {

constexpr int kDpi = 600;

int MmToPixels(double mm) {
    return static_cast<int>(mm / 25.4 * kDpi + 0.5);
}

// Writes a page of `height` rows in bands of 256 rows of a repeating pattern.
void WritePage(benchmark::State& state, int colorMode, int width, int height, int outputType) {
    const QString path = QDir(fmt_bench::ScratchFolder()).filePath("band.tif");
    CFormatSettings s;
    s.tiffCompressionTypeGray = 1; // PackBits
    s.tiffCompressionType = 5;     // Group 4
    SetFormatSettings(s);
    const int band = 256;
    uint64_t fileBytes = 0;
    for (auto _ : state) {
        QFile::remove(path);
        fmt_bench::ResetPeakRss();
        tmsize_t scanline = 0;
        if (CTIFFUty::OpenTIFFBanding(path, width, CBandingPageParams{outputType, colorMode, kDpi},
                                      &scanline) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        std::vector<uint8_t> rows(static_cast<size_t>(scanline) * band);
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = static_cast<uint8_t>(colorMode == 3 ? (i * 7 + i / 4099) : ((i % 97) < 3 ? 0xFF : 0));
        for (int y = 0; y < height; y += band) {
            const int n = std::min(band, height - y);
            const int rc = CTIFFUty::WriteTIFFBand(path, rows.data(), n, y, 0, false);
            if (rc != 0) {
                CTIFFUty::CloseTIFFBanding();
                state.SkipWithError(rc == 4 ? "page over 2 GiB" : "band failed");
                return;
            }
        }
        state.counters["peak_rss_bands_MiB"] = static_cast<double>(fmt_bench::PeakRssBytes()) / 1048576.0;
        fmt_bench::ResetPeakRss();
        if (CTIFFUty::CloseTIFFBandingWithLength(nullptr, nullptr, height) != 0) {
            state.SkipWithError("length fix failed");
            return;
        }
        fileBytes = static_cast<uint64_t>(QFile(path).size());
        state.counters["peak_rss_close_MiB"] = static_cast<double>(fmt_bench::PeakRssBytes()) / 1048576.0;
    }
    const double raw =
        static_cast<double>(height) * static_cast<double>(colorMode == 3 ? width * 3 : (width + 7) / 8);
    state.counters["rows"] = height;
    state.counters["raw_MiB"] = raw / 1048576.0;
    state.counters["file_MiB"] = static_cast<double>(fileBytes) / 1048576.0;
    state.SetBytesProcessed(static_cast<int64_t>(raw) * state.iterations());
    QFile::remove(path);
}

void BM_BandingA0Colour600(benchmark::State& state) {
    // A0 841 x 1189 mm; 2 GiB of RGB rows hold about 36,000 rows of this width, the page fits.
    WritePage(state, 3, MmToPixels(841), MmToPixels(1189), 0);
}
BENCHMARK(BM_BandingA0Colour600)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_BandingRoll1Bit(benchmark::State& state) {
    // 914 mm wide 1-bit page, length in millimetres from the argument (Group 4, as for PDF).
    WritePage(state, 0, MmToPixels(914), MmToPixels(static_cast<double>(state.range(0))), 1);
}
BENCHMARK(BM_BandingRoll1Bit)
    ->Arg(1500)
    ->Arg(5000)
    ->Arg(15000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace
