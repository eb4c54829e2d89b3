// KvdLinear: what a user runs to make a KVD document of many pages, `velmora /C2 in.tif
// /D:out.kvd`, at 100 and 1000 pages, beside `velmora /C0 out.kvd /D:back.tif` reading the same
// pages back. Writing the document must cost time linear in its pages: the time per page at 1000
// pages is compared with that at 100, both measured in this run, their runs taken in turn so that
// both meet the machine as it is in the same minutes. Red-black pages (each goes into the document
// as two planes) are timed at 10, 100 and 1000 pages as well. Times, processor times and peak
// resident memory of every process, the cores the benchmark was given and the load average at the
// start and the end go into the "KvdLinear" section of RESULTS.md (the rest of the file stays as it
// is).
//
//   taskset -c 2,3 build/bench/formats/bench_kvd_linear

#include "BenchSupport.h"
#include "support/CallerCores.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {

QString g_scratch;

QString Scratch(const QString& name) {
    return QDir(g_scratch).filePath(name);
}

struct Row {
    int pages = 0;
    fmt_bench::Run c2, c0;
};

QString Seconds(const fmt_bench::Run& r) {
    return r.ok ? QString::number(r.seconds, 'f', 2) : QStringLiteral("failed");
}

QString PerPageMs(const fmt_bench::Run& r, int pages) {
    return r.ok ? QString::number(r.seconds * 1000.0 / pages, 'f', 2) : QStringLiteral("-");
}

QString CpuPerPageMs(const fmt_bench::Run& r, int pages) {
    return r.ok ? QString::number(r.cpuSeconds * 1000.0 / pages, 'f', 2) : QStringLiteral("-");
}

// The page count in a KVD document's header, -1 when the file is not one.
int KvdPageCount(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray head = f.read(20);
    if (head.size() < 20 || !head.startsWith("QKVD"))
        return -1;
    return int(uint8_t(head[16]) | uint8_t(head[17]) << 8 | uint8_t(head[18]) << 16 |
               uint8_t(head[19]) << 24);
}

const char kHeading[] = "## KvdLinear: KVD documents of many pages (/C2)";

} // namespace

int main() {
    g_scratch = fmt_bench::ProgramRunScratch(QStringLiteral("velmora_bench_kvd"));
    const QString program = QStringLiteral(VELMORA_BENCH_INSTALL_DIR "/velmora");
    const QString cores = QString::fromStdString(bench_support::CoreList(bench_support::CallerCores()));
    const long coresOnline = sysconf(_SC_NPROCESSORS_ONLN);
    const QString started = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    const QString loadAtStart = fmt_bench::LoadAverage();

    // /C2 of 100 and of 1000 small pages (A4 at 300 dpi cut to 600 rows, as many as a long job of
    // slips holds), three rounds, each running both in turn; a run counts only when its document
    // holds every page. Each count's best round stands for it.
    const int counts[2] = {100, 1000};
    constexpr int kRounds = 3;
    QString inputs[2], documents[2];
    std::vector<fmt_bench::Run> c2Runs[2];
    for (int k = 0; k < 2; ++k) {
        inputs[k] =
            fmt_bench::WriteG4Pages(Scratch(QStringLiteral("in%1.tif").arg(counts[k])), counts[k], 600, 600);
        documents[k] = Scratch(QStringLiteral("out%1.kvd").arg(counts[k]));
    }
    for (int round = 0; round < kRounds; ++round)
        for (int k = 0; k < 2; ++k) {
            std::fprintf(stderr, "KVD of %d pages, round %d\n", counts[k], round + 1);
            QFile::remove(documents[k]);
            fmt_bench::Run r = fmt_bench::RunProcess(
                {program, QStringLiteral("/C2"), inputs[k], QStringLiteral("/D:") + documents[k]});
            r.ok = r.ok && KvdPageCount(documents[k]) == counts[k];
            c2Runs[k].push_back(r);
        }
    std::vector<Row> rows;
    for (int k = 0; k < 2; ++k) {
        Row row;
        row.pages = counts[k];
        row.c2 = fmt_bench::BestOf(c2Runs[k]);
        if (row.c2.ok) {
            std::fprintf(stderr, "KVD of %d pages read back\n", counts[k]);
            const QString back = Scratch(QStringLiteral("back%1.tif").arg(counts[k]));
            row.c0 = fmt_bench::Best(
                {program, QStringLiteral("/C0"), documents[k], QStringLiteral("/D:") + back}, back, 3);
            QFile::remove(back);
        }
        rows.push_back(row);
        QFile::remove(inputs[k]);
        QFile::remove(documents[k]);
    }

    // Red-black pages: every page becomes a document part of its own and the parts are merged.
    std::vector<Row> redBlackRows;
    for (int pages : {10, 100, 1000}) {
        std::fprintf(stderr, "KVD of %d red-black pages\n", pages);
        const QString in =
            fmt_bench::WriteRedBlackPages(Scratch(QStringLiteral("rb%1.tif").arg(pages)), pages, 600);
        const QString kvd = Scratch(QStringLiteral("rb%1.kvd").arg(pages));
        Row row;
        row.pages = pages;
        row.c2 = fmt_bench::Best({program, QStringLiteral("/C2"), in, QStringLiteral("/D:") + kvd}, kvd, 3);
        row.c2.ok = row.c2.ok && KvdPageCount(kvd) == pages;
        redBlackRows.push_back(row);
        QFile::remove(in);
        QFile::remove(kvd);
    }
    const QString ended = QDateTime::currentDateTimeUtc().toString(QStringLiteral("HH:mm"));
    const QString loadAtEnd = fmt_bench::LoadAverage();

    auto perPageRatio = [](const fmt_bench::Run& small, int smallPages, const fmt_bench::Run& large,
                           int largePages, bool cpu) {
        if (!small.ok || !large.ok)
            return -1.0;
        const double a = (cpu ? small.cpuSeconds : small.seconds) / smallPages;
        const double b = (cpu ? large.cpuSeconds : large.seconds) / largePages;
        return a > 0 ? b / a : -1.0;
    };
    auto times = [](double ratio) {
        return ratio > 0 ? QString::number(ratio, 'f', 2) + u'x' : QStringLiteral("failed");
    };
    QStringList md;
    md << QString::fromLatin1(kHeading) << QString()
       << QStringLiteral(
              "Written by `build/bench/formats/bench_kvd_linear`, %1 to %2 UTC, on the cores it was given "
              "(%3 "
              "of %4; the program runs there too), the machine shared with other work: load average (1, 5, "
              "15 min) %5 at the start, %6 at the end. `velmora /C2 in.tif /D:out.kvd` (1-bit Group 4 pages "
              "of 2480 x 600 pixels) at 100 and 1000 pages, %7 rounds each running both in turn, the best "
              "round standing for each (every document checked for all its pages); beside it `velmora /C0 "
              "out.kvd /D:back.tif` reading the same pages back, best of three. Peak memory is each "
              "process's "
              "own peak resident size; processor time is its user and system time.")
              .arg(started, ended, cores)
              .arg(coresOnline)
              .arg(loadAtStart, loadAtEnd)
              .arg(kRounds)
       << QString()
       << QStringLiteral(
              "| pages | /C2 s | /C2 ms per page | /C2 processor ms per page | /C2 peak MiB | /C0 s | "
              "/C0 ms per page | /C0 peak MiB |")
       << QStringLiteral("|---|---|---|---|---|---|---|---|");
    for (const Row& r : rows)
        md << QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 |")
                  .arg(r.pages)
                  .arg(Seconds(r.c2), PerPageMs(r.c2, r.pages), CpuPerPageMs(r.c2, r.pages),
                       QString::number(r.c2.peakMiB, 'f', 1), Seconds(r.c0), PerPageMs(r.c0, r.pages),
                       QString::number(r.c0.peakMiB, 'f', 1));
    const double ratio = perPageRatio(rows[0].c2, rows[0].pages, rows[1].c2, rows[1].pages, false);
    const double cpuRatio = perPageRatio(rows[0].c2, rows[0].pages, rows[1].c2, rows[1].pages, true);
    md << QString() << QStringLiteral("| target | measured | |") << QStringLiteral("|---|---|---|")
       << QStringLiteral("| /C2 time per page at 1000 pages: at most 1.2x that at 100 | %1 | %2 |")
              .arg(times(ratio),
                   ratio > 0 && ratio <= 1.2 ? QStringLiteral("met") : QStringLiteral("NOT met"));
    md << QString()
       << QStringLiteral("Processor time per page at 1000 pages against that at 100 in the same rounds: %1.")
              .arg(times(cpuRatio));
    md << QString()
       << QStringLiteral(
              "Red-black pages (8-bit palette pages of white, red and black, 2480 x 600 pixels, LZW): "
              "`velmora /C2 rb.tif /D:rb.kvd`, best of three runs each; every page goes in as a black "
              "and a red plane.")
       << QString()
       << QStringLiteral(
              "| red-black pages | /C2 s | /C2 ms per page | /C2 processor ms per page | /C2 peak MiB |")
       << QStringLiteral("|---|---|---|---|---|");
    for (const Row& r : redBlackRows)
        md << QStringLiteral("| %1 | %2 | %3 | %4 | %5 |")
                  .arg(r.pages)
                  .arg(Seconds(r.c2), PerPageMs(r.c2, r.pages), CpuPerPageMs(r.c2, r.pages),
                       QString::number(r.c2.peakMiB, 'f', 1));
    const double rbRatio = perPageRatio(redBlackRows[1].c2, redBlackRows[1].pages, redBlackRows[2].c2,
                                        redBlackRows[2].pages, false);
    md << QString() << QStringLiteral("| target | measured | |") << QStringLiteral("|---|---|---|")
       << QStringLiteral("| red-black /C2 time per page at 1000 pages: at most 1.3x that at 100 | %1 | %2 |")
              .arg(times(rbRatio),
                   rbRatio > 0 && rbRatio <= 1.3 ? QStringLiteral("met") : QStringLiteral("NOT met"));
    const QString section = md.join(QLatin1Char('\n')) + QLatin1Char('\n');
    std::fputs(section.toUtf8().constData(), stdout);
    const bool written = fmt_bench::WriteResultsSection(QStringLiteral(VELMORA_BENCH_RESULTS),
                                                        QLatin1String(kHeading), section);
    QDir(g_scratch).removeRecursively();
    return written && ratio > 0 && rbRatio > 0 ? 0 : 1;
}
