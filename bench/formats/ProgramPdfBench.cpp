// What a user runs: the program's command-line conversion of a TIFF into a PDF
// (`velmora /C1 in.tif /D:out.pdf`), side by side with tiff2pdf and img2pdf on the same input in
// one run. Times and peak resident memory of every process; the ratios go to RESULTS.md.
//
//   build/bench/formats/bench_pdf_program [--quick | --a0 | --text]
//
// --quick leaves out the very large pages; --a0 measures the two A0 colour JPEG pages alone and
// replaces their rows in RESULTS.md, leaving every other row as it stands; --text measures /C0 of
// text-like Group 4 pages beside pdfimages -all, both held to cores 6 and 7, and writes its section of
// RESULTS.md.

#include "BenchSupport.h"
#include "formats/TIFFUty.h"
#include "support/CallerCores.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

namespace {

using fmt_bench::Best;
using fmt_bench::BestOf;
using fmt_bench::Run;
using fmt_bench::RunProcess;

// Directory of every generated input and output. main sets it once, before the first call of
// Scratch, and removes it with all its contents ahead of each of its returns, so nothing in it
// outlives a finished run.
QString g_scratch;

QString Scratch(const QString& name) {
    return QDir(g_scratch).filePath(name);
}

// A4 pages at 300 dpi that look like printed text: lines of glyphs 18 x 30 pixels (strokes 3
// pixels wide) in words, 50 rows apart, with white margins, as office documents are; Group 4
// codes them in a few tens of KiB a page.
QString TextPages(const QString& path, int count) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    const uint32_t w = 2480, h = 3508;
    // One bit a pixel, rounded up to whole bytes: 2480 pixels take 310 bytes. The same buffer
    // serves every row and is cleared before each.
    std::vector<uint8_t> row((w + 7) / 8);
    for (int p = 0; p < count; ++p) {
        SetGroup4PageTags(tif, w, h, 300.0f);
        // A strip as high as the page puts all of its Group 4 data into one strip.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
        for (uint32_t y = 0; y < h; ++y) {
            std::fill(row.begin(), row.end(), 0);
            const uint32_t line = (y - 300) / 50, yin = (y - 300) % 50;
            if (y >= 300 && y < h - 300 && yin < 30)
                for (uint32_t x = 250; x < w - 250; ++x) {
                    // A slot is 24 pixels wide: 18 of glyph and 6 of gap. At x = 300 the offset is
                    // 50, which gives slot 2, xin 2.
                    const uint32_t slot = (x - 250) / 24, xin = (x - 250) % 24;
                    if ((slot + line * 7 + uint32_t(p)) % 9 == 8 || xin >= 18)
                        continue; // a space between words, or between glyphs
                    // A hash of slot, line and page, with products that wrap modulo 2^32. It
                    // depends on nothing else, so each run draws the same pages. The six lowest
                    // bits of g choose the strokes below.
                    const uint32_t g = (slot * 2654435761u ^ line * 40503u ^ uint32_t(p) * 977u) >> 7;
                    // Bits 1 and 2 draw the left and right strokes, 4, 8 and 16 the top, middle
                    // and bottom ones, and 32 a diagonal. The diagonal scales xin to the glyph's
                    // height: xin 9 gives 15, so rows 13 to 17 are inked. A glyph with none of the
                    // six bits set stays blank.
                    const bool ink = (xin < 3 && (g & 1)) || (xin >= 15 && (g & 2)) || (yin < 3 && (g & 4)) ||
                                     (yin >= 13 && yin < 16 && (g & 8)) || (yin >= 27 && (g & 16)) ||
                                     ((g & 32) && (xin * 30 / 18 + 2 >= yin && xin * 30 / 18 <= yin + 2));
                    // The leftmost pixel is the highest bit of its byte: x = 250 sets 0x20 in byte
                    // 31.
                    if (ink)
                        row[x / 8] |= uint8_t(0x80 >> (x % 8));
                }
            TIFFWriteScanline(tif, row.data(), y, 0);
        }
        // Ends the page and starts an empty directory, which is why all tags are set again at the
        // top of the loop.
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return path;
}

// One strip a page.
QString G4Pages(int count) {
    return fmt_bench::WriteG4Pages(Scratch(QStringLiteral("g4x%1.tif").arg(count)), count, 3508, 3508);
}

// 17 strips of 211 rows a page, as Pillow, many scanners and libtiff-based writers store them.
QString MultiStripG4Pages(int count) {
    // 17 * 211 is 3587 rows, 79 more than a page of G4Pages has, so that the last strip is as full
    // as the others.
    return fmt_bench::WriteG4Pages(Scratch(QStringLiteral("g4strips%1.tif").arg(count)), count, 17 * 211,
                                   211);
}

// Fills one RGB row; rgb must hold at least w * 3 bytes. Red and green are slow gradients, and
// blue carries noise of 0 to 15 from the top four bits of n. For x = 30, y = 50, p = 1, red is 10
// + 11 = 21, green 10 + 4 = 14, and blue 8 plus the noise. The result depends on the arguments
// alone, so a page comes out the same in every run.
void ColourRow(std::vector<uint8_t>& rgb, uint32_t w, uint32_t y, int p) {
    for (uint32_t x = 0; x < w; ++x) {
        const uint32_t n = (x * 2654435761u) ^ (y * 40503u) ^ uint32_t(p * 977);
        rgb[x * 3] = uint8_t((x / 3 + p * 11) & 0xFF);
        rgb[x * 3 + 1] = uint8_t((y / 5 + x / 7) & 0xFF);
        rgb[x * 3 + 2] = uint8_t(((x + y) / 9 + (n >> 28)) & 0xFF);
    }
}

// 50 A4 colour pages at 200 dpi, JPEG in one strip each; the same JPEG data as .jpg files.
QString JpegPages(QStringList* jpegFiles) {
    const QString path = Scratch(QStringLiteral("jpegx50.tif"));
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    const uint32_t w = 1654, h = 2339;
    std::vector<uint8_t> rgb(w * 3);
    for (int p = 0; p < 50; ++p) {
        // The last argument makes the strip as high as the page. The second pass relies on this,
        // as it takes strip 0 for the whole image.
        fmt_bench::SetColourJpegTags(tif, w, h, 200.0f, h);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        for (uint32_t y = 0; y < h; ++y) {
            ColourRow(rgb, w, y, p);
            TIFFWriteScanline(tif, rgb.data(), y, 0);
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    // The file has to be closed before this: only then are the last strip and directory sure to be
    // on disk.
    tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    int p = 0;
    // TIFFOpen has already read the first directory, so the body runs before the first
    // TIFFReadDirectory, which returns 0 after the last page.
    do {
        std::vector<uint8_t> strip(size_t(TIFFGetStrileByteCount(tif, 0)));
        // Reads the coded bytes without decoding them. They make a complete .jpg because the strip
        // holds its own tables; with tables shared in JPEGTables, the strip alone could not be
        // decoded.
        TIFFReadRawStrip(tif, 0, strip.data(), tmsize_t(strip.size()));
        const QString jpg = Scratch(QStringLiteral("page%1.jpg").arg(p++, 2, 10, QLatin1Char('0')));
        // The destructor closes and flushes the file at the end of each round, so every .jpg is
        // complete before img2pdf reads it.
        QFile f(jpg);
        f.open(QIODevice::WriteOnly);
        f.write(reinterpret_cast<const char*>(strip.data()), qint64(strip.size()));
        jpegFiles->push_back(jpg);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return path;
}

// One 1-bit page 914 mm wide and 15 m long at 400 dpi, Group 4 in strips of 256 rows.
QString LongBilevelPage() {
    const QString path = Scratch(QStringLiteral("long.tif"));
    // "w8" writes BigTIFF, whose offsets have 64 bits.
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w8");
    // 914 mm at 400 dpi is 914 / 25.4 * 400 = 14394 pixels, and 15 m is 236220 rows. In strips of
    // 256 rows that makes 923 strips, the last one partly filled.
    const uint32_t w = 14394, h = 236220;
    SetGroup4PageTags(tif, w, h, 400.0f);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 256);
    std::vector<uint8_t> row((w + 7) / 8);
    for (uint32_t y = 0; y < h; ++y) {
        std::fill(row.begin(), row.end(), 0);
        // Of every 200 rows, rows 50 to 99 carry single black-or-white dots 37 pixels apart; the
        // other 150 are uniform. The first dot, at x = 100, is bit 0x08 of byte 12.
        if ((y / 50) % 4 == 1)
            for (uint32_t x = 100; x < w - 100; x += 37)
                row[x / 8] |= uint8_t(0x80 >> (x % 8));
        TIFFWriteScanline(tif, row.data(), y, 0);
    }
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return path;
}

// One A0 colour page at 600 dpi, JPEG in strips of 64 rows. sharedTables: libtiff's default,
// the tables once in JPEGTables; otherwise every strip holds tables of its own, its Huffman
// tables optimised for it (JPEGTABLESMODE 0), so the strips are coded again to join them.
QString A0ColourPage(bool sharedTables) {
    const QString path = Scratch(sharedTables ? QStringLiteral("a0shared.tif") : QStringLiteral("a0.tif"));
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w8");
    // 841 x 1189 mm at 600 dpi. Decoded, the page is about 1.67 GB of RGB, far above the 64 MiB
    // that A0Targets allows, so a converter that holds the whole raster misses that target. Strips
    // of 64 rows make 439 of them.
    const uint32_t w = 19866, h = 28087;
    fmt_bench::SetColourJpegTags(tif, w, h, 600.0f, 64);
    // Replaces the table mode that SetColourJpegTags leaves behind. It has to come after that
    // call, as the tag exists in libtiff only once JPEG compression is set, and before the first
    // scanline, when the tables are settled.
    if (sharedTables)
        TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, JPEGTABLESMODE_QUANT | JPEGTABLESMODE_HUFF);
    // A single row is held at a time, so making the page costs the benchmark itself little memory.
    std::vector<uint8_t> rgb(size_t(w) * 3);
    for (uint32_t y = 0; y < h; ++y) {
        ColourRow(rgb, w, y, 1);
        TIFFWriteScanline(tif, rgb.data(), y, 0);
    }
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return path;
}

// One line of the tables: the same input measured with velmora and with a peer. In main an empty
// name marks a row that was not measured, and the table leaves it out.
struct Row {
    QString name;
    Run velmora, peer;
    QString peerName;
};

// A failed run shows as "failed" here and as "-" in MiB, so the time or memory of a process that
// broke off is not taken for a result.
QString Secs(const Run& r) {
    return r.ok ? QString::number(r.seconds, 'f', 2) : QStringLiteral("failed");
}
QString MiB(const Run& r) {
    return r.ok ? QString::number(r.peakMiB, 'f', 1) : QStringLiteral("-");
}

// The A0 colour JPEG pages, best of three runs each: strips with tables of their own, and
// strips sharing their tables.
struct A0Rows {
    Row ownTables, sharedTables;
};

// The two callables do the timing and the repeats; this function makes the page, hands the same
// file to both, and labels the row. The row names must go on starting with "one A0 colour page",
// by which ReplaceA0Lines finds them in RESULTS.md.
A0Rows MeasureA0(const std::function<Run(const QString&, const QString&)>& velmora,
                 const std::function<Run(const QString&, const QString&)>& tiff2pdf) {
    A0Rows rows;
    for (bool shared : {false, true}) {
        std::fprintf(stderr, "A0 colour page, %s\n", shared ? "shared tables" : "tables in every strip");
        Row& row = shared ? rows.sharedTables : rows.ownTables;
        const QString a0 = A0ColourPage(shared);
        row.name =
            shared ? QStringLiteral("one A0 colour page, 600 dpi (JPEG in 64-row strips, tables shared)")
                   : QStringLiteral("one A0 colour page, 600 dpi (JPEG in 64-row strips, each with its own "
                                    "Huffman tables)");
        row.velmora = velmora(a0, Scratch(QStringLiteral("va0.pdf")));
        row.peer = tiff2pdf(a0, Scratch(QStringLiteral("ta0.pdf")));
        row.peerName = QStringLiteral("tiff2pdf");
        // Removed within the round, so that the two large TIFFs are not on disk together. The PDFs
        // stay until main removes the scratch directory.
        QFile::remove(a0);
    }
    return rows;
}

QString TableRow(const Row& r) {
    // velmora's time over the peer's: 1.20 s against 0.80 s gives 1.50. If either run failed, or
    // the peer's time is zero, the cell reads -1.00.
    const double ratio =
        r.velmora.ok && r.peer.ok && r.peer.seconds > 0 ? r.velmora.seconds / r.peer.seconds : -1;
    // One call of arg with all seven strings replaces the markers in one pass, so a percent sign
    // in a name would not be taken for a marker. The line ends in "|", to which MeasureTextPages
    // adds an eighth cell.
    return QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 |")
        .arg(r.name, Secs(r.velmora), r.peerName, Secs(r.peer), QString::number(ratio, 'f', 2),
             MiB(r.velmora), MiB(r.peer));
}

// A peer that checks what it copies, as a careful user runs it: `tiffinfo -D` decodes every page
// and reports damaged data, then tiff2pdf copies the pages. Best of three of the two together.
Run CheckingPeer(const QString& in, const QString& out) {
    std::vector<Run> runs;
    for (int i = 0; i < 3; ++i) {
        // Without this, the output of an earlier round would satisfy the exists() test below even
        // if this round wrote nothing.
        QFile::remove(out);
        const Run check = RunProcess({QStringLiteral("tiffinfo"), QStringLiteral("-D"), in});
        // The copy is skipped when the check fails, as a user would stop there; the round then
        // counts as failed.
        const Run copy =
            check.ok ? RunProcess({QStringLiteral("tiff2pdf"), QStringLiteral("-o"), out, in}) : Run();
        Run both;
        both.ok = check.ok && copy.ok && QFile::exists(out);
        // The two processes run one after the other, so times add up, while the peak is the larger
        // of the two: 40 and 60 MiB count as 60, not 100. Read calls are not summed; main's
        // read-call target uses the plain tiff2pdf rows.
        both.seconds = check.seconds + copy.seconds;
        both.cpuSeconds = check.cpuSeconds + copy.cpuSeconds;
        both.peakMiB = std::max(check.peakMiB, copy.peakMiB);
        runs.push_back(both);
    }
    return BestOf(runs);
}

// The target lines of the A0 pages.
QStringList A0Targets(const A0Rows& a0) {
    auto met = [](bool ok) { return ok ? QStringLiteral("met") : QStringLiteral("NOT met"); };
    // -1 stands for "no ratio". Each verdict below also asks for a ratio above zero, as -1 would
    // otherwise pass "at most 1.5".
    auto ratio = [](const Row& r) {
        return r.velmora.ok && r.peer.ok && r.peer.seconds > 0 ? r.velmora.seconds / r.peer.seconds : -1.0;
    };
    const double own = ratio(a0.ownTables), shared = ratio(a0.sharedTables);
    // Each of these lines must begin with "| A0 colour": ReplaceA0Lines removes the old targets by
    // that prefix. The memory target looks at the page with its own tables alone.
    return {
        QStringLiteral("| A0 colour page at 600 dpi below 64 MiB | %1 MiB | %2 |")
            .arg(MiB(a0.ownTables.velmora),
                 met(a0.ownTables.velmora.ok && a0.ownTables.velmora.peakMiB < 64)),
        QStringLiteral("| A0 colour JPEG page, each strip with its own Huffman tables (libtiff's "
                       "JPEGTABLESMODE 0): at most 1.5x tiff2pdf | %1x | %2 |")
            .arg(QString::number(own, 'f', 2), met(own > 0 && own <= 1.5)),
        QStringLiteral("| A0 colour JPEG page, tables shared (libtiff's default): at most 1.5x tiff2pdf | "
                       "%1x | %2 |")
            .arg(QString::number(shared, 'f', 2), met(shared > 0 && shared <= 1.5))};
}

// Puts the A0 rows and targets of a run of their own in place of those in RESULTS.md.
bool ReplaceA0Lines(const A0Rows& a0) {
    QFile results(QStringLiteral(VELMORA_BENCH_RESULTS));
    if (!results.open(QIODevice::ReadOnly))
        return false;
    // split keeps empty lines, also the one after the final newline, so the join at the end
    // restores the lines between as they were.
    QStringList lines = QString::fromUtf8(results.readAll()).split(QLatin1Char('\n'));
    results.close();
    int rowAt = -1, targetAt = -1, noteAt = -1;
    // i moves on only past lines that stay. After a removal the next line has slid into position i
    // and has to be looked at there.
    for (int i = 0; i < lines.size();) {
        if (lines[i].startsWith(QStringLiteral("| one A0 colour page"))) {
            // Keeps the position of the first removed row; further rows removed at the same place
            // do not change it.
            rowAt = rowAt < 0 ? i : rowAt;
            lines.removeAt(i);
        } else if (lines[i].startsWith(QStringLiteral("| A0 colour"))) {
            targetAt = targetAt < 0 ? i : targetAt;
            lines.removeAt(i);
        } else if (lines[i].startsWith(QStringLiteral("The A0 rows:"))) {
            // With the empty line before it: both are written again below.
            lines.removeAt(i);
            // --i steps back with the removal of the line before, so that i again points at the
            // first line not yet looked at.
            if (i > 0 && lines[i - 1].isEmpty())
                lines.removeAt(--i);
        } else {
            if (noteAt < 0 && lines[i].startsWith(QStringLiteral("This run:")))
                noteAt = i + 1;
            ++i;
        }
    }
    // Checked before the file is opened for writing, so a failure here loses nothing.
    if (rowAt < 0 || targetAt < 0 || noteAt < 0)
        return false;
    // The positions count the lines left after the removals; inserted from the last one up.
    const QStringList targets = A0Targets(a0);
    // All go in at the same index, the last first, so each pushes the ones before it down and they
    // end up in their order. The targets stand below the rows and the rows below the note, so the
    // insertions made first leave the later positions valid.
    for (int k = int(targets.size()) - 1; k >= 0; --k)
        lines.insert(targetAt, targets[k]);
    // Same index twice: the second insertion lands above the first, which puts the page with its
    // own tables on top.
    lines.insert(rowAt, TableRow(a0.sharedTables));
    lines.insert(rowAt, TableRow(a0.ownTables));
    // An empty line and then the note, as a paragraph of its own after "This run:". The loop above
    // takes out this same pair on the next --a0 run.
    lines.insert(noteAt, QString());
    lines.insert(noteAt + 1,
                 QStringLiteral("The A0 rows: from `bench_pdf_program --a0` on %1, a run of their own "
                                "(best of three for both programs); the other rows from the run above.")
                     .arg(QDate::currentDate().toString(Qt::ISODate)));
    if (!results.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    results.write(lines.join(QLatin1Char('\n')).toUtf8());
    return true;
}

// /C0 of text-like pages (tiff2pdf's PDF of them) beside pdfimages -all, both held to the same
// two cores; its section of RESULTS.md is written anew, the rest of the file left as it stands.
// The load average of the machine is taken as each row's runs end.
int MeasureTextPages(const QString& program) {
    // Cores online in the whole machine, printed beside the list of those the benchmark may use.
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    // Both programs run on the cores the benchmark was given (`taskset -c 6,7 bench_pdf_program
    // --text` for two cores), as its children inherit them.
    const QString given = QString::fromStdString(bench_support::CoreList(bench_support::CallerCores()));
    std::vector<Row> rows;
    std::vector<double> loads;
    std::vector<qint64> bytesPerPage;
    for (int count : {300, 1000}) {
        std::fprintf(stderr, "PDF to TIFF, %d text-like pages\n", count);
        const QString tif = TextPages(Scratch(QStringLiteral("text%1.tif").arg(count)), count);
        const QString pdf = Scratch(QStringLiteral("text%1.pdf").arg(count));
        Row row;
        row.name = QStringLiteral("%1 A4 text-like pages, Group 4 PDF of tiff2pdf, to TIFF (/C0)").arg(count);
        row.peerName = QStringLiteral("pdfimages -all");
        // The conversion itself is not timed. If it fails, the row keeps its name and its default
        // runs and is still pushed, so rows, loads and bytesPerPage keep matching indexes.
        if (RunProcess({QStringLiteral("tiff2pdf"), QStringLiteral("-o"), pdf, tif}).ok) {
            const QString out = Scratch(QStringLiteral("text%1-c0.tif").arg(count));
            row.velmora =
                Best(QStringList{program, QStringLiteral("/C0"), pdf, QStringLiteral("/D:") + out}, out, 3);
            // pdfimages takes a prefix and writes a file for each image, so Best is given the
            // first of them, root-000.ccitt, as the output.
            const QString root = Scratch(QStringLiteral("tpi%1").arg(count));
            row.peer = Best(QStringList{QStringLiteral("pdfimages"), QStringLiteral("-all"), pdf, root},
                            root + QStringLiteral("-000.ccitt"), 3);
        }
        // The size of the whole PDF over its pages, so its structure is counted in with the image
        // data. Has to be read before the PDF is removed.
        bytesPerPage.push_back(QFileInfo(pdf).size() / count);
        QFile::remove(tif);
        QFile::remove(pdf);
        rows.push_back(row);
        double load[3] = {0, 0, 0};
        getloadavg(load, 3);
        // load[0] is the average over one minute; the five and fifteen minute values are not used.
        loads.push_back(load[0]);
    }
    QStringList md;
    // The heading must stay the first entry and free of dates and figures, as it is the key by
    // which the next run finds this section. The text names two page sizes, bytesPerPage[0] for
    // 300 pages and [1] for 1000, so it is tied to the two counts of the loop above.
    md << QStringLiteral("## Text-like pages to TIFF on two cores (`bench_pdf_program --text`)") << QString()
       << QStringLiteral("Run on %1 with both programs on the cores the benchmark was given (%2) of %3, "
                         "the machine shared with other builds and tests (the load average of its last "
                         "minute, taken as each row's runs end, is in the last column). Best of three runs "
                         "each. The PDFs hold %4 and %5 KiB of Group 4 data a page.")
              .arg(QDate::currentDate().toString(Qt::ISODate))
              .arg(given)
              .arg(cores)
              .arg(bytesPerPage[0] / 1024)
              .arg(bytesPerPage[1] / 1024)
       << QString()
       << QStringLiteral(
              "| input | velmora /C0 s | peer | peer s | ratio | velmora peak MiB | peer peak MiB | "
              "load average |")
       << QStringLiteral("|---|---|---|---|---|---|---|---|");
    for (size_t i = 0; i < rows.size(); ++i)
        md << TableRow(rows[i]) + QStringLiteral(" %1 |").arg(QString::number(loads[i], 'f', 1));
    auto ratio = [](const Row& r) {
        return r.velmora.ok && r.peer.ok && r.peer.seconds > 0 ? r.velmora.seconds / r.peer.seconds : -1.0;
    };
    md << QString() << QStringLiteral("| target | measured | |") << QStringLiteral("|---|---|---|");
    for (const Row& r : rows)
        md << QStringLiteral("| %1: at most 1.5x pdfimages -all | %2x | %3 |")
                  .arg(r.name, QString::number(ratio(r), 'f', 2),
                       ratio(r) > 0 && ratio(r) <= 1.5 ? QStringLiteral("met") : QStringLiteral("NOT met"));
    const QString section = md.join(QLatin1Char('\n')) + QLatin1Char('\n');
    std::fputs(section.toUtf8().constData(), stdout);
    QFile results(QStringLiteral(VELMORA_BENCH_RESULTS));
    // Stays empty if there is no file to read; the section then becomes the whole file.
    QString text;
    if (results.open(QIODevice::ReadOnly)) {
        text = QString::fromUtf8(results.readAll());
        results.close();
    }
    // The section runs from its heading to the next "## " heading or the end of the file.
    const QString heading = md.first();
    const qsizetype at = text.indexOf(heading);
    if (at >= 0) {
        // The match begins at the newline before the next heading. next + 1 removes that newline
        // too and leaves the following "## " at position at, again at the start of a line.
        const qsizetype next = text.indexOf(QStringLiteral("\n## "), at + heading.size());
        text.remove(at, (next < 0 ? text.size() : next + 1) - at);
    }
    // Brings the text to end in one empty line before the section is added. The section thus goes
    // to the end of the file, wherever it stood before.
    if (!text.isEmpty() && !text.endsWith(QStringLiteral("\n\n")))
        text += text.endsWith(QLatin1Char('\n')) ? QStringLiteral("\n") : QStringLiteral("\n\n");
    text += section;
    if (!results.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    results.write(text.toUtf8());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Just the first argument is looked at, and one that is not known leads to the full run.
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const bool a0Only = argc > 1 && std::strcmp(argv[1], "--a0") == 0;
    g_scratch = fmt_bench::ProgramRunScratch(QStringLiteral("velmora_bench_pdf"));
    const QString program = QStringLiteral(VELMORA_BENCH_INSTALL_DIR "/velmora");
    const QString started = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    // Taken before any measurement, to be set beside the value at the end in the "This run:" line.
    const QString loadAtStart = fmt_bench::LoadAverage();
    auto velmora = [&](const QString& in, const QString& out, int times) {
        return Best({program, QStringLiteral("/C1"), in, QStringLiteral("/D:") + out}, out, times);
    };
    auto tiff2pdf = [&](const QString& in, const QString& out) {
        return Best({QStringLiteral("tiff2pdf"), QStringLiteral("-o"), out, in}, out, 3);
    };
    // Fixes the number of runs at three, which gives velmora the two-argument form that MeasureA0
    // takes.
    auto velmoraBest = [&](const QString& in, const QString& out) { return velmora(in, out, 3); };
    // Handled before the other modes: it makes its own inputs and writes its own section, so none
    // of the rows below are measured.
    if (argc > 1 && std::strcmp(argv[1], "--text") == 0) {
        const int rc = MeasureTextPages(program);
        QDir(g_scratch).removeRecursively();
        return rc;
    }
    if (a0Only) {
        const A0Rows a0 = MeasureA0(velmoraBest, tiff2pdf);
        // Printed before the file is touched, so the figures are still to be had if ReplaceA0Lines
        // finds no place for them.
        std::printf("%s\n%s\n%s\n", qPrintable(TableRow(a0.ownTables)), qPrintable(TableRow(a0.sharedTables)),
                    qPrintable(A0Targets(a0).join(QLatin1Char('\n'))));
        const bool written = ReplaceA0Lines(a0);
        QDir(g_scratch).removeRecursively();
        return written ? 0 : 1;
    }

    // Filled in a fixed order that the code below reads by index: 0 to 4 are the Group 4 sets of
    // 1, 10, 50, 100 and 1000 pages, 5 and 6 the 17-strip sets of 100 and 1000. A count added or
    // moved in either loop shifts them.
    std::vector<Row> rows;
    // The Group 4 rows again, beside a peer that checks the pages as the program does.
    std::vector<Row> checkedRows;
    // Copies the finished row and replaces just the peer, so velmora is not run again and both
    // tables show the same velmora figures. The input must still exist, hence the calls ahead of
    // QFile::remove.
    auto checked = [&](const Row& row, const QString& in, const QString& out) {
        Row c = row;
        c.peer = CheckingPeer(in, out);
        c.peerName = QStringLiteral("tiffinfo -D, then tiff2pdf");
        checkedRows.push_back(c);
    };
    for (int count : {1, 10, 50, 100, 1000}) {
        std::fprintf(stderr, "Group 4, %d pages\n", count);
        const QString in = G4Pages(count);
        Row row;
        row.name = QStringLiteral("%1 A4 pages, Group 4, 300 dpi").arg(count);
        row.velmora = velmora(in, Scratch(QStringLiteral("v%1.pdf").arg(count)), 3);
        row.peer = tiff2pdf(in, Scratch(QStringLiteral("t%1.pdf").arg(count)));
        row.peerName = QStringLiteral("tiff2pdf");
        rows.push_back(row);
        checked(row, in, Scratch(QStringLiteral("tc%1.pdf").arg(count)));
        QFile::remove(in);
    }
    // Pages of 17 strips each: read in time and read calls that grow with the page count alone.
    for (int count : {100, 1000}) {
        std::fprintf(stderr, "Group 4 in 17 strips a page, %d pages\n", count);
        const QString in = MultiStripG4Pages(count);
        Row row;
        row.name = QStringLiteral("%1 A4 pages, Group 4 in 17 strips of 211 rows, 300 dpi").arg(count);
        row.velmora = velmora(in, Scratch(QStringLiteral("vs%1.pdf").arg(count)), 3);
        row.peer = tiff2pdf(in, Scratch(QStringLiteral("ts%1.pdf").arg(count)));
        row.peerName = QStringLiteral("tiff2pdf");
        rows.push_back(row);
        checked(row, in, Scratch(QStringLiteral("tsc%1.pdf").arg(count)));
        QFile::remove(in);
    }
    // References into the vector: nothing may be pushed to rows after this point, as growth could
    // move the elements.
    const Row& g4One = rows[0];
    const Row& g4Ten = rows[1];
    const Row& g4Fifty = rows[2];
    const Row& g4Hundred = rows[3];
    const Row& g4Thousand = rows[4];
    // A PDF read back into TIFF: Group 4 pages (written by tiff2pdf, so the reader meets a file
    // of another tool), beside pdfimages extracting the same images. At 1000 pages the reader's
    // cost per page must not grow with the document.
    auto pdfToTiff = [&](int count) {
        Row row;
        std::fprintf(stderr, "PDF to TIFF, %d Group 4 pages\n", count);
        const QString tif = G4Pages(count);
        const QString pdf = Scratch(QStringLiteral("g4x%1.pdf").arg(count));
        // If tiff2pdf fails, the row is returned without a name and the results table leaves it
        // out.
        if (RunProcess({QStringLiteral("tiff2pdf"), QStringLiteral("-o"), pdf, tif}).ok) {
            const QString out = Scratch(QStringLiteral("c0x%1.tif").arg(count));
            row.name = count == 300
                           ? QStringLiteral("300 A4 pages, Group 4 PDF, to TIFF (/C0)")
                           : QStringLiteral("%1 A4 pages, Group 4 PDF of tiff2pdf, to TIFF (/C0)").arg(count);
            row.velmora = Best({program, QStringLiteral("/C0"), pdf, QStringLiteral("/D:") + out}, out, 3);
            const QString root = Scratch(QStringLiteral("pi%1").arg(count));
            row.peer = Best({QStringLiteral("pdfimages"), QStringLiteral("-all"), pdf, root},
                            root + "-000.ccitt", 3);
            row.peerName = count == 300 ? QStringLiteral("pdfimages") : QStringLiteral("pdfimages -all");
        }
        QFile::remove(tif);
        QFile::remove(pdf);
        return row;
    };
    Row fromPdf = pdfToTiff(300);
    Row fromPdfThousand = pdfToTiff(1000);
    Row jpegRow;
    {
        std::fprintf(stderr, "JPEG, 50 pages\n");
        QStringList jpgs;
        const QString in = JpegPages(&jpgs);
        Row row;
        row.name = QStringLiteral("50 A4 colour pages, JPEG in TIFF, 200 dpi");
        row.velmora = velmora(in, Scratch(QStringLiteral("vj.pdf")), 3);
        const QString out = Scratch(QStringLiteral("ij.pdf"));
        // The .jpg files follow in page order, so img2pdf builds the same 50 pages from the same
        // JPEG data that velmora reads out of the TIFF.
        row.peer = Best(QStringList{QStringLiteral("img2pdf"), QStringLiteral("-o"), out} + jpgs, out, 3);
        row.peerName = QStringLiteral("img2pdf");
        jpegRow = row;
    }
    // With --quick this row and those of a0 keep empty names, which is what drops them from the
    // table.
    Row longPage;
    A0Rows a0;
    if (!quick) {
        std::fprintf(stderr, "914 mm x 15 m 1-bit page\n");
        const QString in = LongBilevelPage();
        longPage.name = QStringLiteral("one 1-bit page 914 mm x 15 m, 400 dpi (Group 4 in 256-row strips)");
        longPage.velmora = velmora(in, Scratch(QStringLiteral("vlong.pdf")), 1);
        longPage.peer = tiff2pdf(in, Scratch(QStringLiteral("tlong.pdf")));
        longPage.peerName = QStringLiteral("tiff2pdf");
        QFile::remove(in);
        a0 = MeasureA0(velmoraBest, tiff2pdf);
    }

    // The program's fixed cost: starting, refusing a file that does not exist, and exiting.
    double startup = -1;
    for (int i = 0; i < 3; ++i) {
        const Run r = RunProcess({program, QStringLiteral("/C1"), Scratch(QStringLiteral("missing.tif")),
                                  QStringLiteral("/D:") + Scratch(QStringLiteral("missing.pdf"))});
        if (r.seconds > 0)
            startup = startup < 0 ? r.seconds : std::min(startup, r.seconds);
    }

    // Takes two runs and not a Row, so it also compares velmora with itself at different page
    // counts. -1 if either failed or the divisor is zero.
    auto ratio = [](const Run& a, const Run& b) {
        return a.ok && b.ok && b.seconds > 0 ? a.seconds / b.seconds : -1.0;
    };
    auto met = [](bool ok) { return ok ? QStringLiteral("met") : QStringLiteral("NOT met"); };
    QStringList md;
    md << QStringLiteral("# PDF conversion on the command line") << QString()
       << QStringLiteral(
              "Written by `build/bench/formats/bench_pdf_program`: `velmora /C1 in.tif /D:out.pdf` "
              "beside tiff2pdf and img2pdf on the same input in one run, and `velmora /C0 in.pdf "
              "/D:out.tif` beside `pdfimages -all in.pdf root` (best of three runs for the "
              "page sets, one run for the single large pages). Peak memory is each process's own "
              "peak resident size.")
       << QString()
       << QStringLiteral(
              "| input | velmora /C1 s | peer | peer s | ratio | velmora peak MiB | peer peak MiB |")
       << QStringLiteral("|---|---|---|---|---|---|---|");
    // Entries 0 to 2 are the title, an empty line and the introduction; these two go in between
    // that and the table's header. The text must keep its start, "This run:", which ReplaceA0Lines
    // looks for. Put together after all measurements, so its end time and second load average are
    // those of the end.
    md.insert(3, QString());
    md.insert(4, QStringLiteral("This run: `bench_pdf_program%1`%2, %3 to %4 UTC, on the cores it was given "
                                "(%5 of %6; both programs run there), the machine shared with other work: "
                                "load average (1, 5, 15 min) %7 at the start, %8 at the end.")
                     .arg(quick ? QStringLiteral(" --quick") : QString(),
                          quick ? QStringLiteral(" (the two single large pages left out)")
                                : QStringLiteral(" (every row, the single large pages included)"),
                          started, QDateTime::currentDateTimeUtc().toString(QStringLiteral("HH:mm")),
                          QString::fromStdString(bench_support::CoreList(bench_support::CallerCores())))
                     .arg(sysconf(_SC_NPROCESSORS_ONLN))
                     .arg(loadAtStart, fmt_bench::LoadAverage()));
    // Sets the order of the table, and skips the rows that have no name because they were not
    // measured.
    for (const Row* r : {&rows[0], &rows[1], &rows[2], &rows[3], &rows[4], &rows[5], &rows[6], &jpegRow,
                         &fromPdf, &fromPdfThousand, &longPage, &a0.ownTables, &a0.sharedTables}) {
        if (r->name.isEmpty())
            continue;
        md << TableRow(*r);
    }
    // These repeat the names of the Group 4 rows above; the peer column tells them apart.
    for (const Row& r : checkedRows)
        md << TableRow(r);
    const double g4Ratio = ratio(g4Fifty.velmora, g4Fifty.peer);
    // velmora against itself, 100 pages to 50: exactly proportional time gives 2.0, and the target
    // allows 2.2.
    const double linear = ratio(g4Hundred.velmora, g4Fifty.velmora);
    const double jpegRatio = ratio(jpegRow.velmora, jpegRow.peer);
    const Row& stripsHundred = rows[5];
    const Row& stripsThousand = rows[6];
    // Ten times the pages, so the ratio of the times over ten is the ratio per page: 12 s against
    // 1 s gives 1.2. A failed run gives -0.1, which the test for a value above zero still turns
    // down.
    const double stripsPerPage = ratio(stripsThousand.velmora, stripsHundred.velmora) / 10.0;
    // Calls per page, so that the 100-page and the 1000-page set can be compared directly; a
    // reader whose calls grow faster than the page count shows a higher second figure.
    const double readsHundred = stripsHundred.velmora.readCalls / 100.0;
    const double readsThousand = stripsThousand.velmora.readCalls / 1000.0;
    // A failed run gives 1e9, which misses the limit of 8 MiB. A negative growth is a valid result
    // here, so this target has no test for a value above zero.
    const double memGrowth =
        g4Hundred.velmora.ok && g4Ten.velmora.ok ? g4Hundred.velmora.peakMiB - g4Ten.velmora.peakMiB : 1e9;
    const double thousandRatio = ratio(g4Thousand.velmora, g4Thousand.peer);
    // Time per page at 1000 pages against that at 100.
    const double perPage = ratio(g4Thousand.velmora, g4Hundred.velmora) / 10.0;
    const double oneRatio = ratio(g4One.velmora, g4One.peer);
    const double c0Ratio = ratio(fromPdfThousand.velmora, fromPdfThousand.peer);
    md << QString() << QStringLiteral("| target | measured | |") << QStringLiteral("|---|---|---|")
       << QStringLiteral("| 50 Group 4 pages: at most 1.5x tiff2pdf | %1x | %2 |")
              .arg(QString::number(g4Ratio, 'f', 2), met(g4Ratio > 0 && g4Ratio <= 1.5))
       << QStringLiteral("| 100 pages: at most 2.2x the time of 50 | %1x | %2 |")
              .arg(QString::number(linear, 'f', 2), met(linear > 0 && linear <= 2.2))
       << QStringLiteral("| 50 JPEG pages: at most 2x img2pdf | %1x | %2 |")
              .arg(QString::number(jpegRatio, 'f', 2), met(jpegRatio > 0 && jpegRatio <= 2.0))
       << QStringLiteral(
              "| peak memory independent of the page count (100 pages minus 10 pages, below 8 MiB) | "
              "%1 MiB | %2 |")
              .arg(QString::number(memGrowth, 'f', 1), met(memGrowth < 8))
       << QStringLiteral("| 1000 Group 4 pages: at most 2x tiff2pdf | %1x | %2 |")
              .arg(QString::number(thousandRatio, 'f', 2), met(thousandRatio > 0 && thousandRatio <= 2.0))
       << QStringLiteral("| time per page at 1000 pages: at most 1.3x that at 100 | %1x | %2 |")
              .arg(QString::number(perPage, 'f', 2), met(perPage > 0 && perPage <= 1.3))
       << QStringLiteral("| one Group 4 page: at most 3x tiff2pdf | %1x | %2 |")
              .arg(QString::number(oneRatio, 'f', 2), met(oneRatio > 0 && oneRatio <= 3.0))
       << QStringLiteral(
              "| 17-strip Group 4 pages: time per page at 1000 pages at most 1.2x that at 100 | %1x | %2 |")
              .arg(QString::number(stripsPerPage, 'f', 2), met(stripsPerPage > 0 && stripsPerPage <= 1.2))
       << QStringLiteral("| 17-strip Group 4 pages: read calls per page flat (100 pages: %1, 1000 pages: %2; "
                         "tiff2pdf: %3 and %4) | %5x | %6 |")
              .arg(QString::number(readsHundred, 'f', 1), QString::number(readsThousand, 'f', 1),
                   QString::number(stripsHundred.peer.readCalls / 100.0, 'f', 1),
                   QString::number(stripsThousand.peer.readCalls / 1000.0, 'f', 1),
                   QString::number(readsHundred > 0 ? readsThousand / readsHundred : -1, 'f', 2),
                   met(readsHundred > 0 && readsThousand <= 1.2 * readsHundred))
       << QStringLiteral("| /C0 of 300 Group 4 pages below 64 MiB peak | %1 MiB | %2 |")
              .arg(MiB(fromPdf.velmora), met(fromPdf.velmora.ok && fromPdf.velmora.peakMiB < 64))
       << QStringLiteral("| /C0 of 1000 Group 4 pages: at most 1.5x pdfimages -all | %1x | %2 |")
              .arg(QString::number(c0Ratio, 'f', 2), met(c0Ratio > 0 && c0Ratio <= 1.5));
    // Left out with --quick, where the large pages were not measured and their targets would read
    // as missed.
    if (!quick) {
        md << QStringLiteral("| 914 mm x 15 m 1-bit page below 64 MiB | %1 MiB | %2 |")
                  .arg(MiB(longPage.velmora), met(longPage.velmora.ok && longPage.velmora.peakMiB < 64))
           << A0Targets(a0);
    }
    // Smallest and largest ratio over the checked rows: 0.6, 0.9 and 0.7 give "0.60x to 0.90x".
    // One row without a ratio sets both back to -1 and ends the loop, and the text below then
    // reports the failure and no range.
    double fewest = -1, most = -1;
    for (const Row& r : checkedRows) {
        const double q = ratio(r.velmora, r.peer);
        if (q < 0) {
            fewest = most = -1;
            break;
        }
        fewest = fewest < 0 ? q : std::min(fewest, q);
        most = std::max(most, q);
    }
    md << QString()
       << (fewest > 0
               ? QStringLiteral("Every Group 4 page is decoded to its last row before it is copied, so "
                                "that damaged data is refused: beside a peer that checks the pages "
                                "too (`tiffinfo -D in.tif`, then tiff2pdf), /C1 takes %1x to %2x its "
                                "time on the Group 4 rows above.")
                     .arg(QString::number(fewest, 'f', 2), QString::number(most, 'f', 2))
               : QStringLiteral("The peer that checks the Group 4 pages too (`tiffinfo -D in.tif`, then "
                                "tiff2pdf) failed on at least one row."))
       << QString()
       << QStringLiteral("Start-up alone (`velmora /C1` on a file that does not exist, best of three): %1 s. "
                         "It is part of every run above.")
              .arg(QString::number(startup, 'f', 3));
    const QString text = md.join(QLatin1Char('\n')) + QLatin1Char('\n');
    std::fputs(text.toUtf8().constData(), stdout);
    // Notes written by hand below the figures (from the first "## " heading on) stay.
    QFile results(QStringLiteral(VELMORA_BENCH_RESULTS));
    // Kept as bytes, so the notes go back without a pass through UTF-8 decoding.
    QByteArray notes;
    if (results.open(QIODevice::ReadOnly)) {
        const QByteArray old = results.readAll();
        // The title starts with a single "#" and does not match. What stood above the first "## "
        // is dropped and written anew, while everything from there on stays, the section of --text
        // included. The text ends in a newline, so the one put in front of the notes makes a
        // single empty line, and repeated runs do not add more.
        const qsizetype at = old.indexOf("\n## ");
        if (at >= 0)
            notes = "\n" + old.mid(at + 1);
        results.close();
    }
    if (results.open(QIODevice::WriteOnly | QIODevice::Truncate))
        results.write(text.toUtf8() + notes);
    QDir(g_scratch).removeRecursively();
    return 0;
}
