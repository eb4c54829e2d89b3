// Searchable PDFs: A4 text pages at 300 dpi (English and Japanese) in colour, grey and 1 bit go
// through
//  - the program's command-line conversion with OCR (`velmora /C1 pages.tif /T:jpn+eng`) with the
//    default workers, and the same on at most six of the cores the benchmark was given,
//  - Tesseract's CLI writing one PDF a page, as many processes at once as the program has workers,
// in one run. Wall times, the peak memory of all processes of a run together (the program and its
// OCR hosts) and the load average; the figures go to RESULTS.md.
//
//   build/bench/ocr/bench_ocr [pages]      (100 pages of each kind when not given)
//
// `bench_ocr own-memory [few] [many]` (100 and 1000 when not given) measures only what the
// program's own process holds per page of a long 1-bit conversion (OwnMemoryRun).

#include "imaging/PageBitmap.h"
#include "ocr/OcrMemoryBudget.h"
#include "ocr/OcrPool.h"
#include "support/BenchPages.h"
#include "support/CallerCores.h"
#include "support/OwnPeak.h"
#include "support/TiffPageTags.h"
#include "support/TreeMemory.h"

#include <QColor>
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
#include <functional>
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

enum class Kind { Colour, Grey, Bilevel };

const char* KindName(Kind k) {
    return k == Kind::Colour ? "colour (24-bit, JPEG)"
           : k == Kind::Grey ? "grey (8-bit, JPEG)"
                             : "1-bit (Group 4)";
}

// One page of about forty lines of text, as a scanned letter: on a tinted sheet with dark blue
// text in colour, grey, or 1 bit (set = black).
QImage RenderPage(int index, Kind kind) {
    QImage image(kWidth, kHeight, QImage::Format_RGB888);
    image.fill(kind == Kind::Colour ? QColor(250, 244, 228) : QColor(Qt::white));
    {
        QPainter painter(&image);
        QFont font(QStringLiteral("Noto Sans CJK JP"));
        font.setPixelSize(42);
        painter.setFont(font);
        painter.setPen(kind == Kind::Colour ? QColor(20, 40, 120) : QColor(Qt::black));
        int y = 260;
        for (int line = 0; y < kHeight - 260; ++line, y += 76) {
            const int k = index + line;
            const QString text =
                (k % 4 == 3) ? QString::fromUtf8(kJapanese[k % 3]) : QString::fromUtf8(kEnglish[k % 5]);
            painter.drawText(200, y, text);
        }
    }
    return image;
}

// The page's rows as the file stores them: 1 bit packed (set = black), grey one byte a pixel,
// colour three.
std::vector<uint8_t> PageRows(const QImage& image, Kind kind) {
    const size_t stride = kind == Kind::Bilevel ? (kWidth + 7) / 8 : kind == Kind::Grey ? kWidth : 3 * kWidth;
    std::vector<uint8_t> rows(stride * kHeight, 0);
    for (int y = 0; y < kHeight; ++y) {
        const uchar* src = image.constScanLine(y);
        uint8_t* row = rows.data() + stride * size_t(y);
        for (int x = 0; x < kWidth; ++x) {
            const uchar* p = src + 3 * x;
            const int grey = (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000;
            if (kind == Kind::Colour)
                std::copy(p, p + 3, row + 3 * x);
            else if (kind == Kind::Grey)
                row[x] = uint8_t(grey);
            else if (grey < 128)
                row[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }
    return rows;
}

void WriteRows(TIFF* tif, const std::vector<uint8_t>& rows, Kind kind) {
    bench_support::TiffPageShape shape;
    shape.width = kWidth;
    shape.height = kHeight;
    shape.rowsPerStrip = kind == Kind::Bilevel ? 0 : 64;
    if (kind == Kind::Bilevel) {
        shape.compression = COMPRESSION_CCITTFAX4;
    } else {
        shape.bitsPerSample = 8;
        shape.samplesPerPixel = kind == Kind::Colour ? 3 : 1;
        shape.photometric = kind == Kind::Colour ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_MINISBLACK;
        shape.compression = COMPRESSION_JPEG;
    }
    bench_support::SetPageTags(tif, shape);
    if (kind != Kind::Bilevel) {
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 85);
        if (kind == Kind::Colour)
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    const size_t stride = rows.size() / kHeight;
    std::vector<uint8_t> row(stride);
    for (int y = 0; y < kHeight; ++y) {
        // libtiff may code the row in place.
        std::copy_n(rows.begin() + ptrdiff_t(stride * size_t(y)), stride, row.begin());
        TIFFWriteScanline(tif, row.data(), y, 0);
    }
    TIFFWriteDirectory(tif);
}

void WritePage(TIFF* tif, const QImage& image, Kind kind) {
    WriteRows(tif, PageRows(image, kind), kind);
}

double LoadNow() {
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    return load[0];
}

QString Fmt(double v, int decimals = 1) {
    return QString::number(v, 'f', decimals);
}

// A program run with its output dropped and the environment variables set.
std::function<int()> Job(const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    return [args, environment] {
        FILE* null = std::fopen("/dev/null", "w");
        if (null) {
            dup2(fileno(null), 1);
            dup2(fileno(null), 2);
        }
        for (const auto& [name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        return bench_support::Exec(args);
    };
}

struct Row {
    QString kind;
    QString run;
    int parallel = 0;
    double load = 0;
    bench_support::TreeMeasure m;
};

// The section of RESULTS.md the own-memory run writes; a full run keeps it.
const QString kOwnMemoryHeading = QStringLiteral("## The program's own memory per page");

// The own-memory section of RESULTS.md as it stands (empty when there is none): from its heading
// to the next heading of the same level.
QString OwnMemorySection(const QString& text) {
    const qsizetype start = text.indexOf(kOwnMemoryHeading);
    if (start < 0)
        return QString();
    const qsizetype end = text.indexOf(QStringLiteral("\n## "), start + 1);
    return end < 0 ? text.mid(start) : text.mid(start, end + 1 - start);
}

QString ReadResults() {
    QFile in(QStringLiteral(VELMORA_BENCH_RESULTS));
    return in.open(QIODevice::ReadOnly) ? QString::fromUtf8(in.readAll()) : QString();
}

// `bench_ocr own-memory [few] [many]`: the program's own peak resident size (VmHWM of its
// process, not of its OCR hosts) over `velmora /C1 pages.tif /T:jpn+eng` of `few` and of `many`
// 1-bit pages, in one run; what a page costs the program is the difference over the pages between.
int OwnMemoryRun(int few, int many) {
    QTemporaryDir scratch;
    scratch.setAutoRemove(qEnvironmentVariableIsEmpty("VELMORA_BENCH_KEEP"));
    // VELMORA_BENCH_PROGRAM: another build's program (a copy of its installation folder), to set
    // its figures beside this one's.
    const std::string program =
        qEnvironmentVariable("VELMORA_BENCH_PROGRAM", QStringLiteral(VELMORA_BENCH_INSTALL_DIR "/velmora"))
            .toStdString();
    const QString fewFile = scratch.filePath(QStringLiteral("b-few.tif"));
    const QString manyFile = scratch.filePath(QStringLiteral("b-many.tif"));
    std::printf("rendering %d 1-bit pages in %s\n", many, qPrintable(scratch.path()));
    {
        // Page p shows the lines of page p % 60 (the text repeats after 60 pages): each is
        // rendered once.
        constexpr int kDistinct = 60;
        std::vector<std::vector<uint8_t>> distinct(size_t(std::min(kDistinct, many)));
        TIFF* fewTiff = TIFFOpen(QFile::encodeName(fewFile).constData(), "w");
        TIFF* manyTiff = TIFFOpen(QFile::encodeName(manyFile).constData(), "w");
        if (!fewTiff || !manyTiff)
            return 1;
        for (int p = 0; p < many; ++p) {
            std::vector<uint8_t>& rows = distinct[size_t(p % kDistinct)];
            if (rows.empty())
                rows = PageRows(RenderPage(p % kDistinct, Kind::Bilevel), Kind::Bilevel);
            WriteRows(manyTiff, rows, Kind::Bilevel);
            if (p < few)
                WriteRows(fewTiff, rows, Kind::Bilevel);
        }
        TIFFClose(fewTiff);
        TIFFClose(manyTiff);
    }
    struct Run {
        int pages;
        double load;
        bench_support::OwnPeak m;
    };
    std::vector<Run> runs;
    for (const auto& [pages, file] : {std::pair{few, fewFile}, std::pair{many, manyFile}}) {
        std::printf("  velmora /C1 of %d pages\n", pages);
        Run r{pages, LoadNow(), {}};
        r.m = bench_support::RunOwnPeak(
            {program, "/C1", file.toStdString(),
             ("/D:" + scratch.filePath(QStringLiteral("b-%1.pdf").arg(pages))).toStdString(), "/T:jpn+eng"});
        std::printf("    %.1f s, own peak %.1f MiB%s\n", r.m.seconds, double(r.m.peakKb) / 1024.0,
                    r.m.ok ? "" : " (FAILED)");
        runs.push_back(r);
    }
    const double loadAtEnd = LoadNow();
    const Run& a = runs[0];
    const Run& b = runs[1];
    const double perPageKb = many > few ? double(b.m.peakKb - a.m.peakKb) / double(many - few) : 0;
    QString section;
    QTextStream s(&section);
    s << kOwnMemoryHeading << "\n\n"
      << "`" << (qEnvironmentVariableIsSet("VELMORA_BENCH_PROGRAM") ? "VELMORA_BENCH_PROGRAM=... " : "")
      << "build/bench/ocr/bench_ocr own-memory " << few << ' ' << many
      << "`: `velmora /C1 pages.tif /T:jpn+eng` of " << few << " and of " << many
      << " 1-bit A4 pages at 300 dpi (Group 4, the pages of the table above), default workers, in one run. "
         "The peak is the program's own process's (VmHWM, read as it exits), not its OCR hosts'. "
      << std::thread::hardware_concurrency() << " cores; load average " << Fmt(loadAtEnd)
      << " at the end of the run (the load at the start of each row is in the table).\n\n"
      << "| pages | load | seconds | own peak MiB |\n|---|---|---|---|\n";
    for (const Run& r : runs)
        s << "| " << r.pages << (r.m.ok ? "" : " (FAILED)") << " | " << Fmt(r.load) << " | "
          << Fmt(r.m.seconds) << " | " << Fmt(double(r.m.peakKb) / 1024.0) << " |\n";
    s << "\nOwn memory per page: " << Fmt(perPageKb, 1) << " KiB (the peak at " << many
      << " pages less the peak at " << few << ", over the " << many - few
      << " pages between; goal: near zero).\n";
    s.flush();
    const QString text = ReadResults();
    const QString old = OwnMemorySection(text);
    QString updated =
        old.isEmpty()
            ? text + (text.endsWith(QLatin1String("\n\n")) ? "" : "\n") + section
            : QString(text).replace(old, section + (old.endsWith(QLatin1String("\n\n")) ? "\n" : ""));
    QFile out(QStringLiteral(VELMORA_BENCH_RESULTS));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    out.write(updated.toUtf8());
    return a.m.ok && b.m.ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "own-memory")
        return OwnMemoryRun(argc > 2 ? std::max(1, std::atoi(argv[2])) : 100,
                            argc > 3 ? std::max(1, std::atoi(argv[3])) : 1000);
    // Written again below; the own-memory section of an earlier run is kept.
    const QString ownMemory = OwnMemorySection(ReadResults());
    const int pages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    QTemporaryDir scratch;
    scratch.setAutoRemove(qEnvironmentVariableIsEmpty("VELMORA_BENCH_KEEP"));
    std::printf("pages in %s\n", qPrintable(scratch.path()));
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    unsetenv("VELMORA_OCR_WORKERS");
    const int allWorkers = COcrPool::DefaultWorkers();
    // The rows run on the cores the benchmark was given; the limited row on the first six of them.
    const std::vector<int> given = bench_support::CallerCores();
    std::vector<int> limited(given.begin(), given.begin() + std::min<long>(6, long(given.size())));
    const int limitedCores = std::max(1, int(limited.size()));
    const std::string limitedList = bench_support::CoreList(limited);
    const std::string program = QStringLiteral(VELMORA_BENCH_INSTALL_DIR "/velmora").toStdString();
    const double loadAtStart = LoadNow();
    std::vector<Row> rows;
    std::vector<Row> growth; // the default run on the first tenth of the pages, a kind each

    for (const Kind kind : {Kind::Colour, Kind::Grey, Kind::Bilevel}) {
        const QString tag = kind == Kind::Colour ? QStringLiteral("c")
                            : kind == Kind::Grey ? QStringLiteral("g")
                                                 : QStringLiteral("b");
        const QString all = scratch.filePath(tag + QStringLiteral("-pages.tif"));
        // The first tenth of the pages (at least one) as a file of their own: the same run on them
        // shows whether the program's memory grows with the pages.
        const int fewPages = std::max(1, pages / 10);
        const QString few = scratch.filePath(tag + QStringLiteral("-few.tif"));
        std::printf("rendering %d %s pages\n", pages, KindName(kind));
        TIFF* multi = TIFFOpen(QFile::encodeName(all).constData(), "w");
        TIFF* first = TIFFOpen(QFile::encodeName(few).constData(), "w");
        for (int p = 0; p < pages; ++p) {
            const QImage image = RenderPage(p, kind);
            WritePage(multi, image, kind);
            if (p < fewPages)
                WritePage(first, image, kind);
            TIFF* one = TIFFOpen(
                QFile::encodeName(scratch.filePath(tag + QStringLiteral("-p%1.tif").arg(p))).constData(),
                "w");
            WritePage(one, image, kind);
            TIFFClose(one);
        }
        TIFFClose(multi);
        TIFFClose(first);

        auto conversion = [&](const QString& pdf, const std::vector<std::string>& prefix,
                              const QString& source = QString()) {
            std::vector<std::string> args = prefix;
            for (const std::string& a :
                 {program, std::string("/C1"), (source.isEmpty() ? all : source).toStdString(),
                  ("/D:" + scratch.filePath(tag + pdf)).toStdString(), std::string("/T:jpn+eng")})
                args.push_back(a);
            return Job(args);
        };
        const QString name = QString::fromLatin1(KindName(kind));
        std::printf("  velmora /C1 of the first %d pages, default workers\n", fewPages);
        Row firstTenth{
            name,
            QStringLiteral("`velmora /C1 pages.tif /T:jpn+eng` of the first %1 pages, default workers")
                .arg(fewPages),
            allWorkers,
            LoadNow(),
            {}};
        firstTenth.m = bench_support::RunJobs({conversion(QStringLiteral("-few.pdf"), {}, few)}, 1);
        growth.push_back(firstTenth);
        std::printf("    %.1f s, peak %.0f MiB\n", firstTenth.m.seconds, firstTenth.m.peakPssMiB);
        std::printf("  velmora /C1, default workers (%d)\n", allWorkers);
        Row r{name,
              QStringLiteral("`velmora /C1 pages.tif /T:jpn+eng`, default workers"),
              allWorkers,
              LoadNow(),
              {}};
        r.m = bench_support::RunJobs({conversion(QStringLiteral("-all.pdf"), {})}, 1);
        rows.push_back(r);
        std::printf("    %.1f s, peak %.0f MiB\n", r.m.seconds, r.m.peakPssMiB);

        std::printf("  velmora /C1 under taskset -c %s\n", limitedList.c_str());
        r = Row{name,
                QStringLiteral("`taskset -c %1 velmora /C1 pages.tif /T:jpn+eng`, default workers")
                    .arg(QString::fromStdString(limitedList)),
                std::max(1, limitedCores - 1),
                LoadNow(),
                {}};
        r.m = bench_support::RunJobs({conversion(QStringLiteral("-six.pdf"), {"taskset", "-c", limitedList})},
                                     1);
        rows.push_back(r);
        std::printf("    %.1f s, peak %.0f MiB\n", r.m.seconds, r.m.peakPssMiB);

        // The peer: Tesseract's CLI, one page a process, as many at once as the program has workers;
        // one OpenMP thread each (Tesseract's advice for runs side by side).
        std::printf("  tesseract CLI, %d in parallel\n", allWorkers);
        std::vector<std::function<int()>> cli;
        for (int p = 0; p < pages; ++p)
            cli.push_back(Job(
                {"tesseract", scratch.filePath(tag + QStringLiteral("-p%1.tif").arg(p)).toStdString(),
                 scratch.filePath(tag + QStringLiteral("-t%1").arg(p)).toStdString(), "-l", "jpn+eng", "pdf"},
                {{"OMP_THREAD_LIMIT", "1"}}));
        r = Row{name,
                QStringLiteral("`tesseract page.tif out -l jpn+eng pdf` (OMP_THREAD_LIMIT=1), %1 at a time")
                    .arg(allWorkers),
                allWorkers,
                LoadNow(),
                {}};
        r.m = bench_support::RunJobs(cli, allWorkers);
        rows.push_back(r);
        std::printf("    %.1f s, peak %.0f MiB\n", r.m.seconds, r.m.peakPssMiB);
    }

    const double loadAtEnd = LoadNow();
    QFile out(QStringLiteral(VELMORA_BENCH_RESULTS));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    QTextStream s(&out);
    s << "# Searchable PDFs: OCR text layer\n\n"
      << "`build/bench/ocr/bench_ocr " << pages << "`: for each kind, " << pages
      << " A4 pages at 300 dpi with about forty lines of English and Japanese text each (colour: dark blue "
         "text on a tinted sheet), languages jpn+eng, through `velmora /C1` with the default OCR workers "
         "(one "
         "per usable core but one), the same under `taskset -c "
      << QString::fromStdString(limitedList)
      << "` (of the cores the run was given: " << QString::fromStdString(bench_support::CoreList(given))
      << "), and Tesseract's CLI writing one PDF a page, run in parallel on as many processes as the "
         "program has workers. "
      << cores << " cores; load average " << Fmt(loadAtStart) << " at the start of the run and "
      << Fmt(loadAtEnd)
      << " at its end (the machine is shared with other builds and tests; the load at the start of each row "
         "is "
         "in the table).\n\n"
      << "Peak memory is that of the whole run: the program and its OCR host processes (one per worker, "
         "where "
         "Tesseract runs), or all tesseract processes running at once, sampled every 20 ms. PSS counts the "
         "pages processes share (their libraries) once; the RSS sum counts them in every process. OCR memory "
         "budget: "
      << Fmt(double(COcrMemoryBudget::kDefaultBytes) / (1 << 20), 0) << " MiB.\n\n"
      << "| pages | run | processes at once | load | seconds | s/page | peak PSS MiB | peak RSS sum MiB |\n"
      << "|---|---|---|---|---|---|---|---|\n";
    for (const Row& r : rows)
        s << "| " << r.kind << " | " << r.run << (r.m.ok ? "" : " (FAILED)") << " | " << r.m.peakProcesses
          << " | " << Fmt(r.load) << " | " << Fmt(r.m.seconds) << " | " << Fmt(r.m.seconds / pages, 2)
          << " | " << Fmt(r.m.peakPssMiB, 0) << " | " << Fmt(r.m.peakRssMiB, 0) << " |\n";
    s << "\n";
    for (size_t i = 0; i + 2 < rows.size(); i += 3) {
        s << "- " << rows[i].kind << ": peak " << Fmt(rows[i].m.peakPssMiB, 0)
          << " MiB with the default workers, " << Fmt(rows[i + 1].m.peakPssMiB, 0)
          << " MiB under taskset (goal under 512 MiB); time "
          << Fmt(rows[i].m.seconds / rows[i + 2].m.seconds, 2) << "x the parallel CLI's.\n";
    }
    // Memory that grows with the job shows as a higher peak of the same run on more pages.
    s << "\nThe default run on the first tenth of the pages, beside the same run on all of them (peak PSS, "
         "goal: flat):\n\n"
      << "| pages | run | load | seconds | peak PSS MiB | peak PSS MiB, all " << pages << " pages | ratio |\n"
      << "|---|---|---|---|---|---|---|\n";
    for (size_t k = 0; k < growth.size() && 3 * k < rows.size(); ++k) {
        const Row& g = growth[k];
        const Row& whole = rows[3 * k];
        s << "| " << g.kind << " | " << g.run << (g.m.ok ? "" : " (FAILED)") << " | " << Fmt(g.load) << " | "
          << Fmt(g.m.seconds) << " | " << Fmt(g.m.peakPssMiB, 0) << " | " << Fmt(whole.m.peakPssMiB, 0)
          << " | " << Fmt(g.m.peakPssMiB > 0 ? whole.m.peakPssMiB / g.m.peakPssMiB : 0, 2) << " |\n";
    }
    if (!ownMemory.isEmpty())
        s << "\n" << ownMemory;
    return 0;
}
