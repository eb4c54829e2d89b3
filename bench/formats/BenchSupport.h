#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

struct tiff;

namespace fmt_bench {

// A scratch folder below $TMPDIR (or /tmp), emptied on first use.
QString ScratchFolder();
// Resets the process's peak resident size so that PeakRssBytes measures from here on.
void ResetPeakRss();
// Peak resident size in bytes since the last reset.
uint64_t PeakRssBytes();
// The PDF writer's settings for benchmarks: converter from the build's installation folder.
void UseBuildSettings();
// The tags of an 8-bit RGB page stored as JPEG (YCbCr, quality 80, tables in every strip).
void SetColourJpegTags(tiff* tif, uint32_t w, uint32_t h, float dpi, uint32_t rowsPerStrip);

// A scratch folder of its own below $TMPDIR (or /tmp) for a benchmark that runs the program, and
// an environment for those runs: headless, with a home and settings of their own in that folder.
QString ProgramRunScratch(const QString& prefix);

// Puts a section of results (starting with its heading line) into the results file in place of an
// earlier one of the same heading, or after everything else; the rest of the file stays as it is.
bool WriteResultsSection(const QString& resultsFile, const QString& heading, const QString& section);

// The load average of the last 1, 5 and 15 minutes ("3.10, 2.95, 2.80"), or "unknown".
QString LoadAverage();

// One run of a program as its own process.
struct Run {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0; // processor time of the process, user and system
    double peakMiB = 0;
    long long readCalls = -1; // read system calls of the process (syscr of /proc/<pid>/io)
};
// Runs the program (argv[0] looked up on PATH) with its output discarded and waits for it; the
// child's own peak resident size from wait4.
Run RunProcess(const QStringList& argv);
// The best of `times` runs (the fastest; the largest peak memory seen); not ok when a run fails or
// leaves no output.
Run Best(const QStringList& argv, const QString& output, int times);
// The best of runs made one by one: the least time and the least processor time, the largest peak
// memory, the read calls of the last; not ok when there are none or one of them failed.
Run BestOf(const std::vector<Run>& runs);
// A4 pages at 300 dpi with text-like strokes, Group 4, h rows in strips of rowsPerStrip.
QString WriteG4Pages(const QString& path, int count, uint32_t h, uint32_t rowsPerStrip);
// Pages of 2480 x h pixels at 300 dpi in three colours (an 8-bit palette of white, red and black:
// black strokes and a red stamp), LZW compressed: the red-black pages of a scan.
QString WriteRedBlackPages(const QString& path, int count, uint32_t h);

} // namespace fmt_bench
