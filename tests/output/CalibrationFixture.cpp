/*
 * Makes the charts that the calibration tests feed to the analysis, and puts a script in the
 * profile maker's place. WriteChart loads the generated chart, lets a callback such as Distort,
 * EraseMark or DrawMark alter the pixels in memory, and saves the result elsewhere, so the
 * installed chart is not touched. The tests then see whether the script ran by looking for the log
 * at LogPath.
 */
#include "CalibrationFixture.h"

#include "imaging/ImageCodec.h"
#include "imaging/PageEditOps.h"
#include "output/CCalibScan.h"
#include "platform/SettingsStore.h"
#include "praxsdrv/PraxsSimControl.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cmath>

namespace calibtest {

QString ChartPath() {
    return testenv::InstallDir() + QStringLiteral("/testchart/testchart.tif");
}

QString ReferencePath() {
    return testenv::InstallDir() + QStringLiteral("/testchart/testchart.txt");
}

void SetInstallFolder(const QString& folder) {
    CSettingsStore(CSettingsStore::Machine).PutString(QString(), QStringLiteral("installpath"), folder);
}

QString CopyOfChartFolder() {
    const QString install = testenv::NewFolder(QStringLiteral("install"));
    QDir().mkpath(install + QStringLiteral("/testchart"));
    for (const char* name : {"testchart.tif", "marker.tif", "testchart.txt"})
        QFile::copy(testenv::InstallDir() + QStringLiteral("/testchart/") + QLatin1String(name),
                    install + QStringLiteral("/testchart/") + QLatin1String(name));
    return install;
}

bool WriteChart(const QString& path, const std::function<void(CPageBitmap&)>& change) {
    CPageBitmap chart;
    // The page is asked for at 24 bits because the change callbacks address it as three bytes per
    // pixel.
    if (CImageCodec::LoadPage(ChartPath(), 1, 24, LoadNormal, chart) != ImgOk)
        return false;
    if (change)
        change(chart);
    return CImageCodec::SavePage(path, chart, FmtTiffNone, 0, 0, 0, nullptr) == ImgOk;
}

void Distort(CPageBitmap& chart) {
    for (int64_t y = 0; y < chart.Height(); ++y) {
        uint8_t* row = chart.Row(y);
        for (int64_t i = 0; i < chart.Width() * 3; ++i)
            row[i] = static_cast<uint8_t>(std::lround(0.9 * row[i] + 10));
    }
    RotatePageKeepSize(chart, 30);
}

bool FeedDistortedChart() {
    const QString sheet = testenv::NewFolder(QStringLiteral("sheet")) + QStringLiteral("/scanned.tif");
    if (!WriteChart(sheet, Distort))
        return false;
    praxssim::SheetDescription chart;
    chart.name = "test chart";
    chart.imagePath = sheet.toStdString();
    chart.imageDpi = 600;
    praxssim::SetRefillSheets({chart}, true);
    praxssim::SetFeeder({chart});
    return true;
}

void EraseMark(CPageBitmap& chart, int x, int y) {
    for (int yy = y; yy < y + 56; ++yy)
        std::fill_n(chart.Row(yy) + 3 * x, 3 * 56, uint8_t{255});
}

void DrawMark(CPageBitmap& chart, int x, int y) {
    for (int j = 0; j < 56; ++j)
        for (int i = 0; i < 56; ++i) {
            // Nested squares: along the middle row come 8 black, 10 white, 20 black, 10 white and
            // 8 black pixels, 56 in all.
            auto inside = [&](int from, int to) { return i >= from && i < to && j >= from && j < to; };
            const uint8_t v = inside(18, 38) ? 0 : inside(8, 48) ? 255 : 0;
            std::fill_n(chart.Row(y + j) + 3 * (x + i), 3, v);
        }
}

QString LogPath() {
    return testenv::Home() + QStringLiteral("/fake_colprof.log");
}

void UseFakeProfileMaker(const QString& mode) {
    qputenv("FAKE_COLPROF_MODE", mode.toUtf8());
    qputenv("FAKE_COLPROF_LOG", LogPath().toUtf8());
    // An old log would make a later check believe that the script had run, so both files go before
    // each use.
    QFile::remove(LogPath());
    QFile::remove(LogPath() + QStringLiteral(".pid"));
    CCalibScan::SetProfileMakerForTest(testenv::SourceDir() +
                                       QStringLiteral("/tests/output/fake_colprof.sh"));
}

} // namespace calibtest
