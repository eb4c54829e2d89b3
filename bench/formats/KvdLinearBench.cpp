// KvdLinear: what a user runs to make a KVD document of many pages, `velmora /C2 in.tif
// /D:out.kvd`, at 100 and 1000 pages, beside `velmora /C0 out.kvd /D:back.tif` reading the same
// pages back. Writing the document must cost time linear in its pages: the time per page at 1000
// pages is compared with that at 100. Red-black pages (each goes into the document as two planes)
// are timed at 10, 100 and 1000 pages as well. Times and peak resident memory of every process,
// and the load average at the end, go into the "KvdLinear" section of RESULTS.md (the rest of the
// file stays as it is).
//
//   build/bench/formats/bench_kvd_linear

#include "BenchSupport.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cstdio>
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

const char kHeading[] = "## KvdLinear: KVD documents of many pages (/C2)";

// The section in place of an earlier one of the same heading, or after everything else.
bool WriteSection(const QString& section) {
    QFile results(QStringLiteral(VELMORA_BENCH_RESULTS));
    QString text;
    if (results.open(QIODevice::ReadOnly)) {
        text = QString::fromUtf8(results.readAll());
        results.close();
    }
    const qsizetype at = text.indexOf(QLatin1String(kHeading));
    if (at >= 0) {
        qsizetype end = text.indexOf(QStringLiteral("\n## "), at);
        // A section that follows keeps the blank line before its heading.
        end = end < 0 ? text.size() : end + 1;
        text.replace(at, end - at, end < text.size() ? section + QLatin1Char('\n') : section);
    } else {
        if (!text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
        text += QLatin1Char('\n') + section;
    }
    if (!results.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return results.write(text.toUtf8()) == text.toUtf8().size();
}

} // namespace

int main() {
    g_scratch = fmt_bench::ProgramRunScratch(QStringLiteral("velmora_bench_kvd"));
    const QString program = QStringLiteral(VELMORA_BENCH_INSTALL_DIR "/velmora");

    std::vector<Row> rows;
    for (int pages : {100, 1000}) {
        std::fprintf(stderr, "KVD of %d pages\n", pages);
        // Small pages (A4 at 300 dpi cut to 600 rows), as many as a long job of slips holds.
        const QString in =
            fmt_bench::WriteG4Pages(Scratch(QStringLiteral("in%1.tif").arg(pages)), pages, 600, 600);
        const QString kvd = Scratch(QStringLiteral("out%1.kvd").arg(pages));
        const QString back = Scratch(QStringLiteral("back%1.tif").arg(pages));
        Row row;
        row.pages = pages;
        row.c2 = fmt_bench::Best({program, QStringLiteral("/C2"), in, QStringLiteral("/D:") + kvd}, kvd, 3);
        if (row.c2.ok)
            row.c0 =
                fmt_bench::Best({program, QStringLiteral("/C0"), kvd, QStringLiteral("/D:") + back}, back, 3);
        rows.push_back(row);
        QFile::remove(in);
        QFile::remove(back);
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
        redBlackRows.push_back(row);
        QFile::remove(in);
        QFile::remove(kvd);
    }
    QString loadAverage;
    {
        QFile f(QStringLiteral("/proc/loadavg"));
        if (f.open(QIODevice::ReadOnly))
            loadAverage = QString::fromLatin1(f.readAll()).section(u' ', 0, 2);
    }

    QStringList md;
    md << QString::fromLatin1(kHeading) << QString()
       << QStringLiteral(
              "Written by `build/bench/formats/bench_kvd_linear` on %1: `velmora /C2 in.tif /D:out.kvd` "
              "(1-bit Group 4 pages of 2480 x 600 pixels) and, beside it, `velmora /C0 out.kvd "
              "/D:back.tif` reading the same pages back, best of three runs each. Peak memory is "
              "each process's own peak resident size.")
              .arg(QDate::currentDate().toString(Qt::ISODate))
       << QString()
       << QStringLiteral(
              "| pages | /C2 s | /C2 ms per page | /C2 peak MiB | /C0 s | /C0 ms per page | /C0 peak MiB |")
       << QStringLiteral("|---|---|---|---|---|---|---|");
    for (const Row& r : rows)
        md << QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 |")
                  .arg(r.pages)
                  .arg(Seconds(r.c2), PerPageMs(r.c2, r.pages), QString::number(r.c2.peakMiB, 'f', 1),
                       Seconds(r.c0), PerPageMs(r.c0, r.pages), QString::number(r.c0.peakMiB, 'f', 1));
    const bool measured = rows.size() == 2 && rows[0].c2.ok && rows[1].c2.ok;
    const double ratio = measured ? (rows[1].c2.seconds / 1000.0) / (rows[0].c2.seconds / 100.0) : -1;
    md << QString() << QStringLiteral("| target | measured | |") << QStringLiteral("|---|---|---|")
       << QStringLiteral("| /C2 time per page at 1000 pages: at most 1.3x that at 100 | %1 | %2 |")
              .arg(measured ? QString::number(ratio, 'f', 2) + u'x' : QStringLiteral("failed"),
                   measured && ratio <= 1.3 ? QStringLiteral("met") : QStringLiteral("not met"));
    md << QString()
       << QStringLiteral(
              "Red-black pages (8-bit palette pages of white, red and black, 2480 x 600 pixels, LZW): "
              "`velmora /C2 rb.tif /D:rb.kvd`, best of three runs each; every page goes in as a black "
              "and a red plane. Load average (1, 5, 15 min) at the end of the run: %1.")
              .arg(loadAverage.isEmpty() ? QStringLiteral("unknown") : loadAverage)
       << QString() << QStringLiteral("| red-black pages | /C2 s | /C2 ms per page | /C2 peak MiB |")
       << QStringLiteral("|---|---|---|---|");
    for (const Row& r : redBlackRows)
        md << QStringLiteral("| %1 | %2 | %3 | %4 |")
                  .arg(r.pages)
                  .arg(Seconds(r.c2), PerPageMs(r.c2, r.pages), QString::number(r.c2.peakMiB, 'f', 1));
    const bool rbMeasured = redBlackRows.size() == 3 && redBlackRows[1].c2.ok && redBlackRows[2].c2.ok;
    const double rbRatio =
        rbMeasured ? (redBlackRows[2].c2.seconds / 1000.0) / (redBlackRows[1].c2.seconds / 100.0) : -1;
    md << QString() << QStringLiteral("| target | measured | |") << QStringLiteral("|---|---|---|")
       << QStringLiteral("| red-black /C2 time per page at 1000 pages: at most 1.3x that at 100 | %1 | %2 |")
              .arg(rbMeasured ? QString::number(rbRatio, 'f', 2) + u'x' : QStringLiteral("failed"),
                   rbMeasured && rbRatio <= 1.3 ? QStringLiteral("met") : QStringLiteral("not met"));
    const QString section = md.join(QLatin1Char('\n')) + QLatin1Char('\n');
    std::fputs(section.toUtf8().constData(), stdout);
    const bool written = WriteSection(section);
    QDir(g_scratch).removeRecursively();
    return written && measured && rbMeasured ? 0 : 1;
}
