// TIFF to PDF: 50 Group 4 pages and one large JPEG page, against img2pdf on the same input and a
// plain copy of the same bytes. Counters give each time as a ratio to the copy.

#include "BenchSupport.h"
#include "formats/TIFFUty.h"
#include "formats/TiffToPdf.h"
#include "platform/ChildProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <vector>

namespace {

QString Scratch(const QString& name) {
    return QDir(fmt_bench::ScratchFolder()).filePath(name);
}

// 50 A4 pages at 400 dpi with text-like strokes, Group 4, one strip each.
QString FiftyG4Pages() {
    const QString path = Scratch("g4x50.tif");
    if (QFile::exists(path))
        return path;
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    const uint32_t w = 4960, h = 7016;
    std::vector<uint8_t> row((w + 7) / 8);
    for (int p = 0; p < 50; ++p) {
        SetGroup4PageTags(tif, w, h, 400.0f);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
        for (uint32_t y = 0; y < h; ++y) {
            std::fill(row.begin(), row.end(), 0);
            if ((y / 40) % 3 != 0 && y > 300 && y < h - 300)
                for (uint32_t x = 300; x < w - 300; ++x)
                    if (((x * 13 + y * 7 + p) % 29) < 4)
                        row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            TIFFWriteScanline(tif, row.data(), y, 0);
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return path;
}

// One A3 colour page at 600 dpi as a JPEG file and as a one-strip JPEG TIFF.
void LargeJpegPage(QString* jpegTiff, QString* jpegFile) {
    *jpegTiff = Scratch("a3jpeg.tif");
    *jpegFile = Scratch("a3.jpg");
    if (!QFile::exists(*jpegTiff)) {
        const uint32_t w = 7016, h = 9921;
        TIFF* tif = TIFFOpen(QFile::encodeName(*jpegTiff).constData(), "w");
        fmt_bench::SetColourJpegTags(tif, w, h, 600.0f, h);
        std::vector<uint8_t> row(w * 3);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                row[x * 3] = static_cast<uint8_t>(x / 28);
                row[x * 3 + 1] = static_cast<uint8_t>(y / 39);
                row[x * 3 + 2] = static_cast<uint8_t>((x + y) / 67);
            }
            TIFFWriteScanline(tif, row.data(), y, 0);
        }
        TIFFClose(tif);
        // The same JPEG data as a plain JPEG file for img2pdf (its strip is a whole JPEG stream).
        tif = TIFFOpen(QFile::encodeName(*jpegTiff).constData(), "r");
        const tmsize_t size = TIFFRawStripSize(tif, 0);
        std::vector<uint8_t> raw(static_cast<size_t>(size));
        TIFFReadRawStrip(tif, 0, raw.data(), size);
        TIFFClose(tif);
        QFile f(*jpegFile);
        f.open(QIODevice::WriteOnly);
        f.write(reinterpret_cast<const char*>(raw.data()), static_cast<qint64>(raw.size()));
    }
}

double TimeMs(const std::function<bool()>& f, bool* ok) {
    QElapsedTimer t;
    t.start();
    *ok = f();
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

void Compare(benchmark::State& state, const QString& ourInput, const QString& img2pdfInput, bool local) {
    fmt_bench::UseBuildSettings();
    const QString ours = Scratch("ours.pdf"), theirs = Scratch("img2pdf.pdf"), copy = Scratch("copy.bin");
    double oursMs = 0, img2pdfMs = 0, copyMs = 0;
    for (auto _ : state) {
        bool ok = false;
        QString error;
        QFile::remove(ours);
        oursMs = TimeMs([&] { return convertTiffToPdf(ours, nullptr, &error, ourInput, local) == 1; }, &ok);
        if (!ok) {
            state.SkipWithError(qPrintable("convertTiffToPdf failed: " + error));
            return;
        }
        state.PauseTiming();
        QFile::remove(theirs);
        img2pdfMs = TimeMs(
            [&] {
                return RunChildProcess("img2pdf", {img2pdfInput, "-o", theirs}) == 0;
            },
            &ok);
        if (!ok)
            img2pdfMs = -1;
        QFile::remove(copy);
        copyMs = TimeMs([&] { return QFile::copy(ourInput, copy); }, &ok);
        state.ResumeTiming();
    }
    state.counters["ours_ms"] = oursMs;
    state.counters["img2pdf_ms"] = img2pdfMs;
    state.counters["copy_ms"] = copyMs;
    state.counters["ours_vs_img2pdf"] = img2pdfMs > 0 ? oursMs / img2pdfMs : 0;
    state.counters["ours_vs_copy"] = copyMs > 0 ? oursMs / copyMs : 0;
    state.counters["pdf_MiB"] = static_cast<double>(QFile(ours).size()) / 1048576.0;
    state.counters["input_MiB"] = static_cast<double>(QFile(ourInput).size()) / 1048576.0;
}

void BM_TiffToPdf50G4Pages(benchmark::State& state) {
    const QString g4 = FiftyG4Pages();
    Compare(state, g4, g4, true);
}
BENCHMARK(BM_TiffToPdf50G4Pages)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_TiffToPdfLargeJpegPage(benchmark::State& state) {
    QString tiff, jpeg;
    LargeJpegPage(&tiff, &jpeg);
    // The colour page goes through the external converter, as scans saved as PDF do.
    Compare(state, tiff, jpeg, false);
}
BENCHMARK(BM_TiffToPdfLargeJpegPage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
