// Charts that cannot make a profile are refused before the profile maker runs: a blank page and a
// uniform grey page that carry only the three marks, and a chart whose patch grid runs off the
// page. A scanned good chart is still accepted.
#include "CalibrationFixture.h"

#include "output/CCalibScan.h"
#include "output/CalibCancel.h"
#include "support/TestEnvironment.h"

#include <QFileInfo>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

using namespace calibtest;

namespace {

// The page filled with one grey level, with the three marks at their places.
std::function<void(CPageBitmap&)> MarksOn(uint8_t level) {
    return [level](CPageBitmap& p) {
        for (int64_t y = 0; y < p.Height(); ++y)
            std::fill_n(p.Row(y), p.Width() * 3, level);
        DrawMark(p, 722, 268);
        DrawMark(p, 6237, 268);
        DrawMark(p, 722, 4636);
    };
}

} // namespace

TEST(CalibrationChartRefusal, BadChartsAreRefusedBeforeProfiling) {
    SetInstallFolder(testenv::InstallDir());
    CalibCancelFlag().store(0);
    const struct {
        const char* what;
        std::function<void(CPageBitmap&)> change;
        int result;
    } cases[] = {
        {"a blank page with the marks", MarksOn(255), CCalibScan::ResultChartMismatch},
        {"a grey page with the marks", MarksOn(128), CCalibScan::ResultChartMismatch},
        // Mark C found far to the right: the grid's last rows run past the right edge.
        {"patches off the page",
         [](CPageBitmap& p) {
             EraseMark(p, 722, 4636);
             DrawMark(p, 1700, 4636);
         },
         CCalibScan::ResultPatchesOffPage},
        {"a good chart as scanned", Distort, CCalibScan::ResultDone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UseFakeProfileMaker(QStringLiteral("ok"));
        const QString chart = testenv::NewFolder(QStringLiteral("chart")) + QStringLiteral("/chart.tif");
        ASSERT_TRUE(WriteChart(chart, c.change));
        CCalibScan scan;
        EXPECT_EQ(scan.Run(chart), c.result);
        const bool profiled = c.result == CCalibScan::ResultDone;
        EXPECT_EQ(QFileInfo::exists(LogPath()), profiled) << "the profile maker ran";
        EXPECT_EQ(QFileInfo::exists(chart + QStringLiteral(".ti3")), profiled);
        testenv::RemoveNewFolders(); // every chart is some 100 MB
    }
    CCalibScan::SetProfileMakerForTest(QString());
}

TEST(CalibrationChartRefusal, TheMeasureOnMeasuredPatches) {
    // Reference: a grey ramp. Measured: the ramp as a dull scanner sees it passes; a flat page,
    // a ramp too weak to tell black from white and a shuffled ramp are refused.
    std::vector<patchRec> reference(200);
    for (size_t i = 0; i < reference.size(); ++i)
        reference[i].R = reference[i].G = reference[i].B = 255.0 * static_cast<double>(i) / 199.0;
    auto measured = [&](const std::function<double(size_t)>& level) {
        std::vector<patchRec> m(reference.size());
        for (size_t i = 0; i < m.size(); ++i) {
            const double v = level(i);
            SrgbToLab(v, v, v, m[i].L, m[i].a, m[i].b);
        }
        return m;
    };
    const struct {
        const char* what;
        std::function<double(size_t)> level;
        bool accepted;
    } cases[] = {
        {"washed out", [&](size_t i) { return 40 + 0.7 * reference[i].R; }, true},
        {"flat", [](size_t) { return 200.0; }, false},
        {"too little spread", [&](size_t i) { return 180 + 0.1 * reference[i].R; }, false},
        {"out of order", [&](size_t i) { return reference[(i * 73) % reference.size()].R; }, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CCalibScan::ChartFollowsReference(measured(c.level), reference), c.accepted) << c.what;
}
