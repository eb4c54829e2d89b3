#pragma once
// Test charts made from the generated chart, and the fake profile maker.

#include "imaging/PageBitmap.h"

#include <QString>
#include <functional>

namespace calibtest {

// The generated chart and its reference file in the build's installation folder.
QString ChartPath();
QString ReferencePath();
// Points the installation folder at a folder (the chart files are read from it).
void SetInstallFolder(const QString& folder);
// A copy of the installation's chart files in a fresh folder, for tests that change one.
QString CopyOfChartFolder();

// The generated chart, changed by `change`, written as an uncompressed TIFF at `path`.
bool WriteChart(const QString& path, const std::function<void(CPageBitmap&)>& change = {});
// The chart as a scanner sees it: every channel c becomes 0.9 c + 10, then the page is turned
// 0.3 degrees clockwise.
void Distort(CPageBitmap& chart);
// Writes the distorted chart into a fresh folder and lays it in the simulated scanner's feeder
// at 600 dpi, refilled after each scan. False when the chart could not be written.
bool FeedDistortedChart();
// Paints a white square over a mark's place (top-left x, y of the 56-pixel mark).
void EraseMark(CPageBitmap& chart, int x, int y);
// Draws the mark at a place.
void DrawMark(CPageBitmap& chart, int x, int y);

// The fake profile maker (fake_colprof.sh) installed through the analysis' test seam, in a mode
// ("ok", "fail", "sleep"); its arguments go to LogPath() and its process id to LogPath() + ".pid".
void UseFakeProfileMaker(const QString& mode);
QString LogPath();

} // namespace calibtest
