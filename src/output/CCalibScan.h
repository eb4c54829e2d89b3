#pragma once

#include "imaging/PageBitmap.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <vector>

class ICalibProgress;

// One patch of the test chart: a measured patch (rectangle, mean colour, Lab, XYZ, name) or a
// reference patch (only R, G, B, from the chart's reference file).
struct patchRec {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    double R = 0, G = 0, B = 0; // 0..255
    double L = 0, a = 0, b = 0;
    double X = 0, Y = 0, Z = 0; // 0..1
    QString name;               // "A1" .. "2A34"
};

// The scanner's RGB taken as sRGB: CIE XYZ (0..1, white D65) and CIE Lab of a colour given as
// 0..255. The tone curve is Little CMS's built-in sRGB curve. The Lab is that of the ICC profile
// connection space (white D50, reached by Bradford adaptation), as the profile maker reads it.
void SrgbToXyz(double R, double G, double B, double& X, double& Y, double& Z);
void SrgbToLab(double R, double G, double B, double& L, double& a, double& b);

// Analyses a scanned test chart and makes a scanner profile from it: finds the three
// registration marks, lays the 27 x 34 patch grid over the chart, measures every patch, writes
// the measurement file (".ti3") and a data dump beside the chart and runs the profile maker
// (colprof) on them. Runs on the scan thread and touches no widget: progress goes to an
// ICalibProgress, and the calibration cancel flag (CalibCancelFlag) stops it.
class CCalibScan {
public:
    // Results of Run.
    enum Result {
        ResultDone = 0,
        ResultNoChart = 1,
        ResultLoadFailed = 2,
        ResultMarkerNotFound = 4,
        ResultAskew = 5,
        ResultWriteFailed = 6,
        ResultProfileMakerFailed = 7,
        ResultCancelled = 8,
        // The measured patches do not follow their reference colours (a blank, grey or wrong
        // page): see ChartFollowsReference.
        ResultChartMismatch = 9,
        // Patches of the grid lie (partly) outside the scanned page.
        ResultPatchesOffPage = 10,
    };
    // The measure a chart must pass before it goes to the profile maker: between the darkest and
    // the lightest tenth of the patches by reference lightness, the measured lightness (CIE L*)
    // must differ by at least kMinLightnessSpread; and the measured lightness must follow the
    // reference's order, with a rank correlation (Spearman) of at least kMinRankCorrelation. A
    // scanned chart, even washed out or tinted, reaches about 0.95 and 60; a blank or uniform
    // page has no spread and no order.
    static constexpr double kMinLightnessSpread = 20.0;
    static constexpr double kMinRankCorrelation = 0.6;
    static constexpr int kRows = 27;
    static constexpr int kColumns = 34;
    static constexpr int kPatches = kRows * kColumns; // 918

    CCalibScan() = default;
    CCalibScan(const CCalibScan&) = delete;
    CCalibScan& operator=(const CCalibScan&) = delete;

    // The progress display, or none; set before Run.
    void SetProgress(ICalibProgress* progress) { m_progress = progress; }

    int Run(const QString& chartPath);
    // Loads the chart (24-bit), separates its planes and reads the reference colours: 0, or 2
    // when the chart cannot be loaded or separated, or the reference file cannot be read or holds
    // fewer than 918 colour lines.
    int LoadChart(const QString& chartPath);
    int MeasureAndMakeProfile();
    QString GetProfilePath() const { return m_profilePath; }

    const std::vector<patchRec>& Measured() const { return m_measured; }
    const std::vector<patchRec>& Reference() const { return m_reference; }

    // Lines 1 to 11 of the measurement file, each ending in a line feed.
    static QString GetTi3Header();
    // The whole measurement file and data dump (CR LF line ends).
    QByteArray Ti3Text() const;
    QByteArray DataDumpText() const;
    // The reference colours of a reference file's text: one patch per line of exactly three
    // comma-separated fields, each value above 255 made 255; other lines are skipped.
    static std::vector<patchRec> ParseReference(const QString& text);
    // The patch grid laid from the three marker points (top-left corners of the found marks).
    static std::vector<patchRec> LayGrid(double ax, double ay, double bx, double by, double cx, double cy);
    // True when measured patches pass the measure above against their reference colours
    // (paired by position).
    static bool ChartFollowsReference(const std::vector<patchRec>& measured,
                                      const std::vector<patchRec>& reference);
    // True when every patch's measured area (rows top + 65 .. top + 74, columns left + 65 ..
    // left + 74) lies on a page of that size.
    static bool PatchesOnPage(const std::vector<patchRec>& grid, int64_t width, int64_t height);
    // The profile maker's arguments for a base path ("<base>.ti3" is read, "<base>.icc" written).
    static QStringList ProfileMakerArguments(const QString& basePath, const QDateTime& now);

    // Test seam: the profile maker to run instead of GetColprofPath (empty restores it).
    static void SetProfileMakerForTest(const QString& program);

private:
    bool FindMarkers(double points[3][2]);

    ICalibProgress* m_progress = nullptr;
    std::vector<patchRec> m_measured;
    std::vector<patchRec> m_reference;
    QString m_profilePath;
    QString m_basePath;
    CPageBitmap m_chart;
    CPageBitmap m_red;
    CPageBitmap m_green;
    CPageBitmap m_blue;
};
