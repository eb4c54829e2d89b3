// A scan started from the scan-settings window runs the real engine against the simulated
// scanner behind the driver library: the sheets in the feeder become the named page files.
#include "ScanStartFixture.h"
#include "praxsdrv/PraxsSimControl.h"

#include <QFileInfo>
#include <tiffio.h>

using namespace scanpreftest;

namespace {

class ScanFromWindow : public ScanStartFixture {
protected:
    void SetUp() override {
        ScanStartFixture::SetUp();
        CScanPrefView::SetScanThreadSetup({}); // the engine's own driver session
        praxssim::ResetDevice();
    }
    void TearDown() override {
        ScanStartFixture::TearDown();
        praxssim::ResetDevice();
    }
};

TEST_F(ScanFromWindow, TheNameListIsScannedIntoItsPageFilesAndTheScanEndsAtItsLastName) {
    P().m_preview = 0;
    P().m_outputType = 0; // TIFF
    const praxssim::SheetDescription a4 = praxssim::DefaultSheets().at(0);
    praxssim::SetFeeder({a4, a4, a4, a4});
    // The three names a, b, c: after the third page the serial maximum ends the scan (2119).
    testenv::ExpectBoxes({IDOK});

    Click();
    ASSERT_TRUE(engine.m_scanning.load());
    ASSERT_TRUE(WaitThreadEnd());
    EXPECT_FALSE(engine.m_scanning.load());
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2119});
    EXPECT_EQ(StartButton()->text(), QStringLiteral("読み取り開始"));

    for (const char* name : {"a", "b", "c"}) {
        const QString path = saveFolder + u'/' + QLatin1String(name) + QStringLiteral(".tif");
        TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
        ASSERT_NE(tif, nullptr) << name;
        uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        EXPECT_GT(w, 1000u) << name;
        EXPECT_GT(h, w) << name; // an upright A4 sheet
        TIFFClose(tif);
    }
    EXPECT_EQ(praxssim::SheetsInFeeder(), 1); // the fourth sheet was not read
}

} // namespace
