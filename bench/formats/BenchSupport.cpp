/*
 * Gives the format benchmarks their scratch folders, generated TIFF pages, memory and time
 * measurements, and the writing of their results. Two kinds of measurement live here: the peak
 * memory functions look at the calling process, while RunProcess starts a child and takes its
 * figures from the kernel when it ends. Best repeats RunProcess and hands the runs to BestOf, and
 * one failed run makes the whole result not ok. ProgramRunScratch changes the environment of the
 * calling process, which later children inherit, so it has to come before the runs it is meant
 * for.
 */
#include "BenchSupport.h"

#include "formats/FormatSettings.h"
#include "formats/TIFFUty.h"
#include "support/TiffPageTags.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

namespace fmt_bench {

QString ScratchFolder() {
    // The initialiser runs once per process, so later calls return the same folder without
    // emptying it again. The process id in the name keeps benchmarks running side by side apart.
    static const QString folder = [] {
        QString base = qEnvironmentVariable("TMPDIR");
        if (base.isEmpty())
            base = "/tmp";
        const QString f = QDir(base).filePath(QString("velmora_bench_formats_%1").arg(getpid()));
        QDir(f).removeRecursively();
        QDir().mkpath(f);
        return f;
    }();
    return folder;
}

void ResetPeakRss() {
    // Writing 5 sets the kernel's high-water mark back to the current resident size, so the next
    // peak starts from what is already resident and not from zero.
    std::ofstream("/proc/self/clear_refs") << "5";
}

uint64_t PeakRssBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The kernel gives the value in kB: for "VmHWM: 2048 kB" stoull skips the blanks, stops at the
    // unit, and the result is 2048 * 1024 = 2097152 bytes. Without such a line the result is 0.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

void UseBuildSettings() {
    CFormatSettings s;
    s.toolsFolder = QString(VELMORA_BENCH_INSTALL_DIR) + "/tools";
    SetFormatSettings(s);
}

void SetColourJpegTags(TIFF* tif, uint32_t w, uint32_t h, float dpi, uint32_t rowsPerStrip) {
    bench_support::TiffPageShape shape;
    shape.width = w;
    shape.height = h;
    shape.bitsPerSample = 8;
    shape.samplesPerPixel = 3;
    shape.photometric = PHOTOMETRIC_YCBCR;
    shape.compression = COMPRESSION_JPEG;
    shape.rowsPerStrip = rowsPerStrip;
    shape.dpi = dpi;
    bench_support::SetPageTags(tif, shape);
    // libtiff accepts these JPEG settings only once the compression is JPEG, so they follow
    // SetPageTags. The RGB colour mode lets the caller hand over RGB rows, which libtiff converts
    // to YCbCr.
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 80);
    TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, 0);
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
}

QString ProgramRunScratch(const QString& prefix) {
    QString base = qEnvironmentVariable("TMPDIR");
    if (base.isEmpty())
        base = QStringLiteral("/tmp");
    const QString scratch = QDir(base).filePath(QStringLiteral("%1_%2").arg(prefix).arg(getpid()));
    // Removes what an earlier process with the same id may have left, so the program starts
    // without old settings.
    QDir(scratch).removeRecursively();
    QDir().mkpath(scratch + QStringLiteral("/home/.config"));
    // The program runs headless with settings of its own.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("HOME", QFile::encodeName(scratch + QStringLiteral("/home")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch + QStringLiteral("/home/.config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(scratch + QStringLiteral("/home/.local/share")));
    return scratch;
}

QString LoadAverage() {
    double load[3] = {0, 0, 0};
    // getloadavg returns how many values it filled in, which may be fewer than asked for.
    if (getloadavg(load, 3) != 3)
        return QStringLiteral("unknown");
    return QStringLiteral("%1, %2, %3")
        .arg(QString::number(load[0], 'f', 2), QString::number(load[1], 'f', 2),
             QString::number(load[2], 'f', 2));
}

namespace {
// The read system calls a process made, from its I/O accounting (read before it is reaped).
long long ReadCalls(pid_t pid) {
    // Gives -1 when the file cannot be opened or has no syscr line, the same value a Run starts
    // with.
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("syscr:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}
} // namespace

// Runs the program and waits for it; the child's own peak resident size from wait4.
Run RunProcess(const QStringList& argv) {
    // `args` owns the bytes that `cargs` points into, so it must stay unchanged until execvp has
    // used them.
    std::vector<QByteArray> args;
    for (const QString& a : argv)
        args.push_back(QFile::encodeName(a));
    std::vector<char*> cargs;
    for (auto& a : args)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);
    // The clock starts before fork, so the measured time includes creating the process and loading
    // the program.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        FILE* null = std::fopen("/dev/null", "w");
        if (null) {
            dup2(fileno(null), 1);
            dup2(fileno(null), 2);
        }
        execvp(cargs[0], cargs.data());
        // A program that cannot be started shows up as exit status 127, and so as a run that is
        // not ok.
        _exit(127);
    }
    Run r;
    int status = 0;
    struct rusage usage {};
    siginfo_t info{};
    // The child is left unreaped for a moment so that its I/O accounting can still be read.
    if (pid > 0 && waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) == 0)
        r.readCalls = ReadCalls(pid);
    // wait4 reaps the child and fills in the usage of this one child, not the sum over all
    // children so far.
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Seconds and microseconds are summed apart: 1.6 s user and 0.7 s system give 1 + 1300000 /
    // 1e6 = 2.3.
    r.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Linux reports ru_maxrss in KiB.
    r.peakMiB = double(usage.ru_maxrss) / 1024.0;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// The best of `times` runs (the fastest; the largest peak memory seen).
Run Best(const QStringList& argv, const QString& output, int times) {
    std::vector<Run> runs;
    for (int i = 0; i < times; ++i) {
        // Removed before each run so that a file from the round before cannot pass for this run's
        // output. The output of the last run stays for the caller to check.
        QFile::remove(output);
        const Run r = RunProcess(argv);
        if (!r.ok || !QFile::exists(output))
            return Run();
        runs.push_back(r);
    }
    return BestOf(runs);
}

Run BestOf(const std::vector<Run>& runs) {
    Run best;
    for (const Run& r : runs) {
        if (!r.ok)
            return Run();
        // `best.ok` is false only for the first run, whose times are taken as they are; the
        // initial 0 would otherwise win every minimum. The least time and the least processor time
        // may come from different runs.
        best.seconds = best.ok ? std::min(best.seconds, r.seconds) : r.seconds;
        best.cpuSeconds = best.ok ? std::min(best.cpuSeconds, r.cpuSeconds) : r.cpuSeconds;
        best.readCalls = r.readCalls;
        best.peakMiB = std::max(best.peakMiB, r.peakMiB);
        best.ok = true;
    }
    return best;
}

// A4 pages at 300 dpi with text-like strokes, Group 4, h rows in strips of rowsPerStrip.
QString WriteG4Pages(const QString& path, int count, uint32_t h, uint32_t rowsPerStrip) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    const uint32_t w = 2480;
    std::vector<uint8_t> row((w + 7) / 8);
    for (int p = 0; p < count; ++p) {
        // TIFFWriteDirectory starts the next page with no tags, so they are set again for each
        // page.
        SetGroup4PageTags(tif, w, h, 300.0f);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        for (uint32_t y = 0; y < h; ++y) {
            std::fill(row.begin(), row.end(), 0);
            // Outside the 200-pixel margins, 60 rows with strokes alternate with 30 blank ones:
            // rows 210 to 269 are drawn, 270 to 299 are not. The page number shifts the pattern,
            // so neighbouring pages differ. The leftmost pixel is the high bit: x = 203 sets 0x10
            // in byte 25.
            if ((y / 30) % 3 != 0 && y > 200 && y < h - 200)
                for (uint32_t x = 200; x < w - 200; ++x)
                    if (((x * 13 + y * 7 + uint32_t(p)) % 29) < 4)
                        row[x / 8] |= uint8_t(0x80 >> (x % 8));
            TIFFWriteScanline(tif, row.data(), y, 0);
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return path;
}

QString WriteRedBlackPages(const QString& path, int count, uint32_t h) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    const uint32_t w = 2480;
    // libtiff reads 256 entries per colour for 8-bit pixels, so the tables have full length
    // although three are used; black is the zero they are filled with.
    std::vector<uint16_t> red(256, 0), green(256, 0), blue(256, 0);
    red[0] = green[0] = blue[0] = 65535; // 0 white, 1 red, 2 black
    red[1] = 65535;
    std::vector<uint8_t> row(w);
    for (int p = 0; p < count; ++p) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64u);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        for (uint32_t y = 0; y < h; ++y) {
            std::fill(row.begin(), row.end(), 0);
            // The stamp lies in rows 101 to 299 and columns 1801 to 2099. It is tested first, so
            // red wins where a black stroke would fall on the same pixel.
            const bool stamp = y > 100 && y < 300;
            for (uint32_t x = 200; x < w - 200; ++x) {
                if (stamp && x > 1800 && x < 2100 && (x + y) % 11 < 3)
                    row[x] = 1;
                else if ((y / 30) % 3 != 0 && y > 200 && y < h - 200 &&
                         ((x * 13 + y * 7 + uint32_t(p)) % 29) < 4)
                    row[x] = 2;
            }
            TIFFWriteScanline(tif, row.data(), y, 0);
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return path;
}

bool WriteResultsSection(const QString& resultsFile, const QString& heading, const QString& section) {
    QFile results(resultsFile);
    QString text;
    if (results.open(QIODevice::ReadOnly)) {
        text = QString::fromUtf8(results.readAll());
        results.close();
    }
    // A results file that does not exist leaves the text empty, and the section is then appended.
    // The search takes the first place the heading occurs, so headings must be distinct.
    const qsizetype at = text.indexOf(heading);
    if (at >= 0) {
        // The old section runs to the next second-level heading or the end of the file; a "### "
        // line does not end it. In "## A\nx\n\n## B" the match is at 7, so 0 to 8 is replaced and
        // "## B" stays.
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
    // Compares bytes, not characters, since UTF-8 may need several bytes for one; a short or
    // failed write gives false.
    return results.write(text.toUtf8()) == text.toUtf8().size();
}

} // namespace fmt_bench
