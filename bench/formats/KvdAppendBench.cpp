// KvdAppend: the pages of a scan going into one KVD document a page file at a time, as a
// multipage KVD scan puts them together when it ends: 100 and 1000 one-page 1-bit files, each
// added with the KVD converter to the growing document. Measured two ways in one run: the
// document kept open from page to page and saved once (what the scan does), and saved after
// every page (each page then rewrites the whole document). The time per page at 1000 pages is
// compared with that at 100, and the pages added last with those added last at 100. Writes the "KvdAppend"
// section of RESULTS.md (the rest of the file stays as it is).
//
//   taskset -c 2,3 build/bench/formats/bench_kvd_append

#include "BenchSupport.h"
#include "formats/CKVDDecoder.h"
#include "support/BenchPages.h"
#include "support/CallerCores.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <cstdio>
#include <vector>

namespace {

const char kHeading[] = "## KvdAppend: a scan's pages into one KVD document, a page file at a time";

struct Result {
    bool ok = false;
    double allMs = 0;      // every page
    double lastMsPage = 0; // time per page of the last 100 pages
    int pages = 0;         // pages the document holds at the end
};

Result Append(const QString& scratch, int pages, bool kept) {
    Result r;
    const QString page = scratch + QStringLiteral("/page.tif");
    const QString kvd = scratch + QStringLiteral("/doc-%1-%2.kvd").arg(pages).arg(kept ? 1 : 0);
    QFile::remove(kvd);
    KVDCONVERTER::CKVDDecoder converter;
    if (kept)
        converter.KeepTargetOpen();
    QElapsedTimer clock;
    clock.start();
    qint64 beforeLast = 0;
    for (int i = 0; i < pages; ++i) {
        if (i == pages - 100)
            beforeLast = clock.elapsed();
        // The converter may take a one-page 1-bit file as the page image itself: a copy a page.
        QString source = scratch + QStringLiteral("/p.tif");
        QFile::remove(source);
        if (!QFile::copy(page, source) || converter.CreateFromImage(source, kvd) != 0)
            return r;
    }
    if (kept && converter.SaveKeptTarget() != 0)
        return r;
    r.allMs = double(clock.elapsed());
    r.lastMsPage = (r.allMs - double(beforeLast)) / 100.0;
    kvdDocumentInfoRec info{};
    int isProtected = 0;
    if (KVDCONVERTER::CKVDDecoder().GetDocumentInfo(kvd, info, isProtected) != 1)
        return r;
    r.pages = info.pageCount;
    r.ok = r.pages == pages;
    QFile::remove(kvd);
    return r;
}

QString Ms(double v) {
    return QString::number(v, 'f', 2);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    fmt_bench::UseBuildSettings();
    const QString scratch = fmt_bench::ScratchFolder();
    // A one-page Group 4 file of 2480 x 600 pixels at 300 dpi (a strip of an A4 page).
    if (!bench_support::MakePage(scratch + QStringLiteral("/page.tif"), 2480, 600, 1, FmtTiffFax4, 300)) {
        std::fprintf(stderr, "cannot write the page file\n");
        return 1;
    }
    const QString cores = QString::fromStdString(bench_support::CoreList(bench_support::CallerCores()));
    const QString start = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    const QString loadAtStart = fmt_bench::LoadAverage();
    QStringList md;
    md << QLatin1String(kHeading) << QString();
    // The kept documents take little time: the best of three runs, taken in turn.
    Result kept100, kept1000;
    for (int round = 0; round < 3; ++round) {
        const Result a = Append(scratch, 100, true), b = Append(scratch, 1000, true);
        if (a.ok && (!kept100.ok || a.allMs < kept100.allMs))
            kept100 = a;
        if (b.ok && (!kept1000.ok || b.allMs < kept1000.allMs))
            kept1000 = b;
        if (!a.ok || !b.ok)
            kept100.ok = kept1000.ok = false;
    }
    const Result saved100 = Append(scratch, 100, false), saved1000 = Append(scratch, 1000, false);
    const QString end = QDateTime::currentDateTimeUtc().toString(QStringLiteral("HH:mm"));
    md << QStringLiteral("Written by `build/bench/formats/bench_kvd_append`, %1 to %2 UTC, on cores %3, load "
                         "average (1, 5, 15 min) %4 at the start, %5 at the end. One-page Group 4 files of "
                         "2480 x 600 pixels go one at a time into a KVD document through the KVD converter, "
                         "as a multipage KVD scan puts its pages together when it ends; every document is "
                         "checked for its page count.")
              .arg(start, end, cores, loadAtStart, fmt_bench::LoadAverage())
       << QString();
    md << QStringLiteral("| document | pages | all pages, ms | ms per page | ms per page, last 100 pages | "
                         "pages in the document |")
       << QStringLiteral("|---|---|---|---|---|---|");
    const struct {
        const char* name;
        const Result& r;
        int pages;
    } rows[] = {{"kept open, saved once", kept100, 100},
                {"kept open, saved once", kept1000, 1000},
                {"saved after every page", saved100, 100},
                {"saved after every page", saved1000, 1000}};
    for (const auto& row : rows)
        md << QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |")
                  .arg(QLatin1String(row.name))
                  .arg(row.pages)
                  .arg(row.r.ok ? Ms(row.r.allMs) : QStringLiteral("failed"))
                  .arg(row.r.ok ? Ms(row.r.allMs / row.pages) : QStringLiteral("-"))
                  .arg(row.r.ok ? Ms(row.r.lastMsPage) : QStringLiteral("-"))
                  .arg(row.r.pages);
    const bool ok = kept100.ok && kept1000.ok && saved100.ok && saved1000.ok;
    // The one save at the end writes every page once: it belongs to the cost of all the pages.
    const double ratio = ok && kept100.allMs > 0 ? (kept1000.allMs / 1000) / (kept100.allMs / 100) : 0;
    md << QString() << QStringLiteral("| target | measured | |") << QStringLiteral("|---|---|---|")
       << QStringLiteral("| kept open: a page at 1000 pages at most 1.2x a page at 100 | %1x | %2 |")
              .arg(QString::number(ratio, 'f', 2),
                   ok && ratio <= 1.2 ? QStringLiteral("met") : QStringLiteral("not met"))
       << QString()
       << QStringLiteral("Saved after every page, each of the last 100 pages at 1000 pages costs %1x one of "
                         "the last 100 at 100: each save writes the whole document again.")
              .arg(ok && saved100.lastMsPage > 0
                       ? QString::number(saved1000.lastMsPage / saved100.lastMsPage, 'f', 1)
                       : QStringLiteral("-"));
    const QString section = md.join(QLatin1Char('\n')) + QLatin1Char('\n');
    std::fputs(section.toUtf8().constData(), stdout);
    if (!fmt_bench::WriteResultsSection(QStringLiteral(VELMORA_BENCH_RESULTS), QLatin1String(kHeading),
                                        section)) {
        std::fprintf(stderr, "cannot write %s\n", VELMORA_BENCH_RESULTS);
        return 1;
    }
    return ok ? 0 : 1;
}
