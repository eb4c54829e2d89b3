// Searchable PDFs: A4 text pages at 300 dpi (English and Japanese, Group 4) go through
//  - Tesseract's own PDF output (`tesseract page.tif out -l jpn+eng pdf`), page after page,
//  - the program's command-line conversion with OCR (`velmora /C1 pages.tif /T:jpn+eng`) on one
//    worker (VELMORA_OCR_WORKERS=1) and on all workers, each run a process of its own,
//  - the PDF writer with OCR on all workers with the memory budget lifted (a child process),
// in one run. Wall times, peak resident memory and the load average; the figures go to
// RESULTS.md.
//
//   build/bench/ocr/bench_ocr [pages]      (100 pages when not given)

#include "formats/ImageFileOps.h"
#include "ocr/OcrMemoryBudget.h"
#include "ocr/OcrPool.h"
#include "ocr/OcrReport.h"
#include "ocr/OcrSettings.h"
#include "support/BenchPages.h"
#include "support/ChildMeasure.h"
#include "support/TiffPageTags.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <tiffio.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

const char* const kEnglish[] = {
    "Scanned documents become searchable when their pages carry the words they show.",
    "The invoice lists the parts delivered in March together with their prices and totals.",
    "Drawings of the building arrive from the large format scanner in the morning.",
    "Every page keeps its image unchanged while an invisible layer of text lies on it.",
    "Selecting a word in the viewer highlights the printed word at its place on the page.",
};
const char* const kJapanese[] = {
    "スキャンした文書の文字を認識して検索できるようにします。",
    "請求書の番号と日付と金額を読み取って保存します。",
    "図面と書類を大判スキャナーで読み取ります。",
};

// One page of about forty lines of text, as a scanned letter: 1 bit, set = black.
void RenderPage(int index, std::vector<uint8_t>& bits) {
    QImage image(kWidth, kHeight, QImage::Format_Grayscale8);
    image.fill(255);
    {
        QPainter painter(&image);
        QFont font(QStringLiteral("Noto Sans CJK JP"));
        font.setPixelSize(42);
        painter.setFont(font);
        painter.setPen(Qt::black);
        int y = 260;
        for (int line = 0; y < kHeight - 260; ++line, y += 76) {
            const int k = index + line;
            const QString text =
                (k % 4 == 3) ? QString::fromUtf8(kJapanese[k % 3]) : QString::fromUtf8(kEnglish[k % 5]);
            painter.drawText(200, y, text);
        }
    }
    const int rowBytes = (kWidth + 7) / 8;
    bits.assign(static_cast<size_t>(rowBytes) * kHeight, 0);
    for (int y = 0; y < kHeight; ++y) {
        const uchar* src = image.constScanLine(y);
        for (int x = 0; x < kWidth; ++x)
            if (src[x] < 128)
                bits[static_cast<size_t>(y) * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
}

void WritePage(TIFF* tif, const std::vector<uint8_t>& bits) {
    bench_support::TiffPageShape shape;
    shape.width = kWidth;
    shape.height = kHeight;
    shape.compression = COMPRESSION_CCITTFAX4;
    bench_support::SetPageTags(tif, shape);
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    const int rowBytes = (kWidth + 7) / 8;
    for (int y = 0; y < kHeight; ++y)
        TIFFWriteScanline(tif, const_cast<uint8_t*>(bits.data()) + static_cast<size_t>(y) * rowBytes, y, 0);
    TIFFWriteDirectory(tif);
}

struct Run {
    bool ok = false;
    double seconds = 0;
    double peakMiB = 0;
    int workers = 0;      // the OCR workers the run started (writer runs)
    double engineMiB = 0; // what one engine with jpn+eng took, as the budget measured it
};

// A tool or the program in a child process with these environment variables set: its wall time
// and peak memory.
Run RunProcess(const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    const bench_support::Measure m = bench_support::InChild([&] {
        FILE* null = std::fopen("/dev/null", "w");
        if (null) {
            dup2(fileno(null), 1);
            dup2(fileno(null), 2);
        }
        for (const auto& [name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        return bench_support::Exec(args);
    });
    Run r;
    r.ok = m.status == 0;
    r.seconds = m.seconds;
    r.peakMiB = double(m.peakKb) / 1024.0;
    return r;
}

double LoadNow() {
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    return load[0];
}

// The PDF writer with OCR on the given number of workers (the memory budget may start fewer), in
// a child process of its own; the child tells the workers it started and the engine's measure
// through a file.
// budgetBytes: the OCR memory budget (0: the default).
Run WriterRun(const QString& tiff, const QString& pdf, int workers, int64_t budgetBytes = 0) {
    const QString facts = pdf + QStringLiteral(".facts");
    const bench_support::Measure m = bench_support::InChild([&] {
        if (budgetBytes > 0)
            COcrMemoryBudget::Instance().SetLimit(budgetBytes);
        COcrSettings s;
        s.enabled = true;
        s.languages = QStringLiteral("jpn+eng");
        s.workers = workers;
        SetOcrSettings(s);
        const int r = ConvertImageFile(tiff, nullptr, pdf);
        const COcrReport report = TakeOcrReport();
        QFile out(facts);
        if (out.open(QIODevice::WriteOnly))
            out.write(QByteArray::number(OcrWorkersStarted()) + ' ' +
                      QByteArray::number(qlonglong(COcrMemoryBudget::Instance().EngineCost(
                          COcrMemoryBudget::Key(s.languages, QString())))));
        return r == 1 && report.WithoutText() == 0 ? 0 : 1;
    });
    Run r;
    r.ok = m.status == 0;
    r.seconds = m.seconds;
    r.peakMiB = double(m.peakKb) / 1024.0;
    QFile in(facts);
    if (in.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> parts = in.readAll().split(' ');
        if (parts.size() == 2) {
            r.workers = parts[0].toInt();
            r.engineMiB = double(parts[1].toLongLong()) / (1 << 20);
        }
    }
    return r;
}

QString Fmt(double v, int decimals = 1) {
    return QString::number(v, 'f', decimals);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int pages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    QTemporaryDir scratch;
    const QString all = scratch.filePath(QStringLiteral("pages.tif"));

    std::printf("rendering %d pages\n", pages);
    TIFF* multi = TIFFOpen(QFile::encodeName(all).constData(), "w");
    std::vector<uint8_t> bits;
    for (int p = 0; p < pages; ++p) {
        RenderPage(p, bits);
        WritePage(multi, bits);
        TIFF* one =
            TIFFOpen(QFile::encodeName(scratch.filePath(QStringLiteral("p%1.tif").arg(p))).constData(), "w");
        WritePage(one, bits);
        TIFFClose(one);
    }
    TIFFClose(multi);

    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    unsetenv("VELMORA_OCR_WORKERS");
    const int allWorkers = COcrPool::DefaultWorkers();
    const double loadAtStart = LoadNow();

    std::printf("tesseract CLI, page after page\n");
    // One OpenMP thread, as Tesseract's documentation asks for runs side by side or on a busy
    // machine: left to itself every page spins on all cores (a page took over a minute here).
    setenv("OMP_THREAD_LIMIT", "1", 1);
    Run cli;
    cli.ok = true;
    for (int p = 0; p < pages && cli.ok; ++p) {
        const Run r = RunProcess(
            {"tesseract", scratch.filePath(QStringLiteral("p%1.tif").arg(p)).toStdString(),
             scratch.filePath(QStringLiteral("t%1").arg(p)).toStdString(), "-l", "jpn+eng", "pdf"});
        cli.ok = r.ok;
        cli.seconds += r.seconds;
        cli.peakMiB = std::max(cli.peakMiB, r.peakMiB);
    }
    unsetenv("OMP_THREAD_LIMIT");
    std::printf("  %.1f s, peak %.0f MiB\n", cli.seconds, cli.peakMiB);

    // The program itself, in a process of its own each time: one worker, then all of them.
    const std::string program = QStringLiteral(VELMORA_BENCH_INSTALL_DIR "/velmora").toStdString();
    auto conversion = [&](const QString& pdf, const std::vector<std::pair<std::string, std::string>>& env) {
        return RunProcess(
            {program, "/C1", all.toStdString(), ("/D:" + scratch.filePath(pdf)).toStdString(), "/T:jpn+eng"},
            env);
    };
    std::printf("velmora /C1 /T:jpn+eng, one worker\n");
    const double loadOne = LoadNow();
    const Run one = conversion(QStringLiteral("one.pdf"), {{"VELMORA_OCR_WORKERS", "1"}});
    std::printf("  %.1f s, peak %.0f MiB\n", one.seconds, one.peakMiB);
    std::printf("velmora /C1 /T:jpn+eng, all workers (%d)\n", allWorkers);
    const double loadMany = LoadNow();
    const Run many = conversion(QStringLiteral("many.pdf"), {});
    std::printf("  %.1f s, peak %.0f MiB\n", many.seconds, many.peakMiB);
    std::printf("PDF writer, %d workers, memory budget lifted (as before the budget)\n", allWorkers);
    const double loadUnbounded = LoadNow();
    const Run unbounded =
        WriterRun(all, scratch.filePath(QStringLiteral("unbounded.pdf")), allWorkers, int64_t(1) << 40);
    std::printf("  %d workers, %.1f s, peak %.0f MiB\n", unbounded.workers, unbounded.seconds,
                unbounded.peakMiB);

    // The workers the budget lets the program start: every one holds its engine and a typical
    // page, the first always.
    const double shareMiB = unbounded.engineMiB + double(COcrMemoryBudget::TypicalPageCost()) / (1 << 20);
    const double budgetMiB = double(COcrMemoryBudget::kDefaultBytes) / (1 << 20);
    const int budgetWorkers =
        shareMiB > 0 ? std::clamp(static_cast<int>(budgetMiB / shareMiB), 1, allWorkers) : allWorkers;

    const double loadAtEnd = LoadNow();
    QFile out(QStringLiteral(VELMORA_BENCH_RESULTS));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    QTextStream s(&out);
    s << "# Searchable PDFs: OCR text layer\n\n"
      << "`build/bench/ocr/bench_ocr " << pages << "`: " << pages
      << " A4 pages at 300 dpi (1 bit, Group 4), about forty lines of English and Japanese text each, "
         "languages jpn+eng. "
      << cores << " cores; load average " << Fmt(loadAtStart) << " at the start of the run and "
      << Fmt(loadAtEnd)
      << " at its end (the machine may be shared; the load at the start of each row is in the table). OCR "
         "memory budget "
      << Fmt(budgetMiB, 0) << " MiB; one jpn+eng engine measured " << Fmt(unbounded.engineMiB, 0)
      << " MiB, a worker's share with its typical page " << Fmt(shareMiB, 0) << " MiB, so the budget starts "
      << budgetWorkers << " of " << allWorkers
      << " workers. Tesseract runs single-threaded in the CLI (OMP_THREAD_LIMIT=1) as in the program's "
         "workers (no OpenMP teams beside the pool).\n\n"
      << "| run | ok | load | seconds | s/page | peak MiB |\n|---|---|---|---|---|---|\n";
    auto row = [&](const QString& name, double load, const Run& r) {
        s << "| " << name << " | " << (r.ok ? "yes" : "NO") << " | " << Fmt(load) << " | " << Fmt(r.seconds)
          << " | " << Fmt(r.seconds / pages, 2) << " | " << Fmt(r.peakMiB, 0) << " |\n";
    };
    row(QStringLiteral(
            "`tesseract page.tif out -l jpn+eng pdf` (OMP_THREAD_LIMIT=1), page after page (sum; peak of "
            "one)"),
        loadAtStart, cli);
    row(QStringLiteral("`velmora /C1 pages.tif /T:jpn+eng`, VELMORA_OCR_WORKERS=1"), loadOne, one);
    row(QStringLiteral("`velmora /C1 pages.tif /T:jpn+eng`, all workers (%1 asked for, %2 within the budget)")
            .arg(allWorkers)
            .arg(budgetWorkers),
        loadMany, many);
    row(QStringLiteral("PDF writer with OCR in a child of the benchmark, %1 workers, memory budget lifted")
            .arg(unbounded.workers),
        loadUnbounded, unbounded);
    s << "\n- One worker against the CLI: " << Fmt(one.seconds / cli.seconds, 2)
      << "x its time (goal at most 1.1x).\n"
      << "- All workers against one, both `velmora /C1` in a process of its own: "
      << Fmt(one.seconds / many.seconds, 2) << "x faster with " << budgetWorkers << " workers (goal at least "
      << Fmt(allWorkers * 0.7, 1) << "x, (cores - 1) x 0.7).\n"
      << "- Peak memory of the program: " << Fmt(many.peakMiB, 0) << " MiB (goal under 512 MiB); "
      << Fmt(unbounded.peakMiB, 0) << " MiB with the budget lifted.\n"
      << "- The budget-lifted row runs in a child forked from the benchmark, whose peak includes the "
         "resident "
         "pages it shares with the benchmark process. The machine's load changes during the run (the runs go "
         "in the table's order).\n";
    return 0;
}
