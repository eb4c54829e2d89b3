// Scenario files named by PRAXSDRV_SCENARIO.

#include "DriverTestSession.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include <cstdlib>
#include <cstring>

using namespace drivertest;

namespace {

// ASSERT_TRUE returns only from this helper, so after a failed open the test records the failure
// and runs on. The QFile destructor closes and flushes the file, so the text is on disk before a
// caller loads it.
void WriteText(const QString& path, const QString& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
}

// Points the environment at a scenario for the time of a test and resets the device with it.
struct ScenarioEnv {
    // The variable is set before the reset so that the device comes up with the new scenario.
    // Declare the guard before a Session: locals die in reverse order, so the session closes its
    // handle before the destructor resets the device.
    explicit ScenarioEnv(const QString& path) {
        setenv("PRAXSDRV_SCENARIO", path.toLocal8Bit().constData(), 1);
        praxssim::ResetDevice();
    }
    // Unsetting comes first, so the reset no longer sees the scenario and later tests start from
    // the default device.
    ~ScenarioEnv() {
        unsetenv("PRAXSDRV_SCENARIO");
        praxssim::ResetDevice();
    }
};

TEST(DriverScenarioTest, MultiSheetSessionWithAJamOnTheSecondSheet) {
    const QString dir = testenv::NewFolder();
    fixtures::Page image = fixtures::MakePage(fixtures::Kind::Rgb, 160, 120, 1, 11, 100.0);
    ASSERT_TRUE(fixtures::WriteTiff(dir + "/first.tif", {image}));
    // At 100 dpi a colour line of 827 pixels takes 2481 bytes, so BandBytes allows 416 lines and a
    // page of 1169 lines arrives in three bands. A jam at band 2 therefore strikes mid-page, after
    // one band has been delivered.
    WriteText(dir + "/scenario.json", R"({
      "device": { "maxWidth": 5000 },
      "timing": { "busyPolls": 2, "readDelay": 1 },
      "sheets": [
        { "name": "photo", "image": "first.tif" },
        { "name": "jammed", "widthMm": 210, "lengthMm": 297, "textLines": 10, "faults": { "jamAtBand": 2 } },
        { "name": "chart", "widthMm": 100, "lengthMm": 60, "greyRamp": true, "colourBars": true }
      ],
      "results": [ { "function": "zscLockEx", "call": 1, "result": 4 } ],
      "traceFile": "trace.txt"
    })");
    ScenarioEnv env(dir + "/scenario.json");

    Session s;
    ASSERT_EQ(s.Open(), 0);
    ZscInformationRec* info = nullptr;
    ASSERT_EQ(zscGetInformation(s.handle, &info), 0);
    EXPECT_EQ(info->MaxWidth, 5000);
    zscFreeMemory(&info);
    // The scripted lock timeout, then the lock on the retry, as the engine does after a Yes.
    EXPECT_EQ(s.Lock(), ZSC_TIMEOUT);
    ASSERT_EQ(s.Lock(), 0);
    ASSERT_EQ(s.SetMode(), 0);
    ASSERT_EQ(s.SetAction(1), 0);

    std::vector<PageData> pages(3);
    std::vector<int> results;
    // The read results are collected rather than asserted, because the second one is meant to fail
    // and the third sheet must still scan after it.
    for (int sheet = 0; sheet < 3; ++sheet) {
        ASSERT_EQ(s.WaitReady(), 0);
        ASSERT_EQ(s.Scan(), 0);
        ASSERT_EQ(s.BusyPoll(), 0);
        Window w;
        w.composition = ZSC_COMP_COLOR_RAW;
        w.resolution = 100;
        w.widthPx = 827;
        w.lengthPx = 1169;
        ASSERT_EQ(s.SetWindow(w), 0);
        results.push_back(s.ReadPage(&pages[sheet]));
    }
    EXPECT_EQ(results, (std::vector<int>{0, ZSC_ERR_IIT_HARDWAREERROR, 0}));
    // ReadPage adds a sense code only when IsDeviceError accepts the result, so a single entry
    // means the jam was recorded once.
    EXPECT_EQ(s.deviceErrors, std::vector<int>{ZSC_SENSE_DOCUMENT_JAM});
    EXPECT_EQ(pages[1].bands, 1);

    // The first page shows the image file, white beyond it.
    ASSERT_EQ(pages[0].bytes.size(), size_t(827) * 1169 * 3);
    // The 200 by 200 square covers the 160 by 120 image plus 40 columns to its right and 80 rows
    // below it. Counting differences gives one failure instead of up to 120000.
    int mismatches = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            const uint8_t* got = pages[0].bytes.data() + (size_t(y) * 827 + x) * 3;
            const bool inside = x < 160 && y < 120;
            for (int c = 0; c < 3; ++c) {
                const int want = inside ? image.pixels[(size_t(y) * 160 + x) * 3 + c] : 255;
                mismatches += got[c] != want;
            }
        }
    EXPECT_EQ(mismatches, 0);
    // The third page is the chart, rendered as the scenario describes it.
    praxssim::SheetDescription chart;
    chart.widthMm = 100;
    chart.lengthMm = 60;
    chart.generate.greyRamp = true;
    chart.generate.colourBars = true;
    praxssim::Raster raster;
    std::string error;
    ASSERT_TRUE(praxssim::RenderSheet(chart, 100, 100, &raster, &error));
    // Rows are compared one at a time because the page has 827 pixels per row and the raster has
    // its own width, so one memcmp over both would drift after the first row.
    for (int y = 0; y < raster.height; ++y)
        ASSERT_EQ(0, std::memcmp(pages[2].bytes.data() + size_t(y) * 827 * 3,
                                 raster.rgb.data() + size_t(y) * raster.width * 3, size_t(raster.width) * 3))
            << "row " << y;

    EXPECT_EQ(s.Unlock(), 0);
    EXPECT_EQ(s.Close(), 0);
    EXPECT_EQ(praxssim::LiveRecords(), 0);

    // The trace file holds one line per call, the jam among them.
    QFile trace(dir + "/trace.txt");
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(trace.readAll()).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), int(praxssim::Trace().size()));
    // 50331648 is 0x3000000, which lies in the range that IsDeviceError accepts.
    EXPECT_EQ(lines.filter(QRegularExpression("zscRead .* -> 50331648 sense 033B8000$")).size(), 1);
    EXPECT_EQ(lines.filter(QRegularExpression("zscLockEx .* -> 4 sense 00000000$")).size(), 1);

    // A new session in the same process finds the scenario's sheets again.
    Session again;
    ASSERT_EQ(again.Open(), 0);
    EXPECT_EQ(praxssim::SheetsInFeeder(), 3);
}

TEST(DriverScenarioTest, ABadScenarioIsRefusedWithItsReason) {
    struct Case {
        const char* json;
        const char* reason;
    };
    const QString dir = testenv::NewFolder();
    // Each reason is matched as a substring, so an entry can give just the key path, such as
    // timing.busyPolls, and leave the rest of the wording free.
    const Case cases[] = {
        {R"({ "sheets": [ { "textLines": 3, "faults": { "jamAtBnad": 2 } } ] })",
         "sheets[0].faults: unknown key \"jamAtBnad\""},
        {R"({ "results": [ { "function": "zscReadIt", "result": 1 } ] })", "results[0].function"},
        {R"({ "timing": { "busyPolls": -1 } })", "timing.busyPolls"},
        {R"({ "sheets": [ { "image": "missing.tif" } ] })", "sheets[0]: cannot open sheet image"},
        {R"({ "device": )", "not valid JSON"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(praxssim::LoadScenarioText(c.json, dir.toStdString(), &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // The device stays unplugged rather than scanning a half-read scenario.
        Session s;
        EXPECT_EQ(s.Open(), ZSC_ERR_ETC);
    }
    // The same through the environment.
    WriteText(dir + "/bad.json", R"({ "feeder": [] })");
    {
        // The inner block ends the guard before the last session below, which can open only once
        // the bad scenario is dropped.
        ScenarioEnv env(dir + "/bad.json");
        Session s;
        EXPECT_EQ(s.Open(), ZSC_ERR_ETC);
    }
    Session s;
    EXPECT_EQ(s.Open(), 0);
}

} // namespace
