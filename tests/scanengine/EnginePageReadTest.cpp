// Band reading: the band layout, the JPEG frame's line count, and what a full disk, a page past
// the size limit, a scanner that never sends and a jammed sheet leave behind.

#include "PageFixture.h"

#include "base/AppPaths.h"
#include "formats/TIFFUty.h"
#include "scanengine/CPageReader.h"
#include "scanengine/ScanEngineHost.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

using namespace pagetest;

namespace {

using EnginePageRead = PageTest;

// Page files left in the session's work folder.
QStringList WorkFiles() {
    return QDir(GetLogWorkPath()).entryList({"vl*"}, QDir::Files);
}

} // namespace

TEST(EnginePageReader, BandLayoutByComposition) {
    struct Case {
        int composition, scanWidth, boundary;
        int bytesPerLine, dataKind, linesPerBand, bandBytes;
    } cases[] = {
        {3, 10000, 10000, 30000, 3, 32, 960000}, // colour: 3 bytes a pixel
        {7, 10000, 10000, 30000, 3, 32, 960000}, // raw colour
        {2, 4961, 4961, 4961, 2, 208, 1031888},  // grey: one byte a pixel
        {0, 4961, 4992, 624, 0, 1680, 1048320},  // black and white on the boundary
        {1, 4961, 4992, 624, 1, 1680, 1048320},  // pseudo-halftone
        {11, 100, 128, 16, 0, 65536, 1048576},   // a narrow page fills a whole band
        {14, 4961, 4992, 1248, 4, 832, 1038336}, // red-black: two planes
        {15, 4961, 4992, 1248, 5, 832, 1038336},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.composition);
        const BandLayout l = CPageReader::LayoutFor(c.composition, c.scanWidth, c.boundary);
        EXPECT_EQ(l.bytesPerLine, c.bytesPerLine);
        EXPECT_EQ(l.dataKind, c.dataKind);
        EXPECT_EQ(l.linesPerBand, c.linesPerBand);
        EXPECT_EQ(l.bandBytes, c.bandBytes);
        EXPECT_EQ(l.linesPerBand % 16, 0);
        EXPECT_LE(l.bandBytes, 1048576);
    }
}

TEST(EnginePageReader, JpegLineCountGoesIntoTheFrameHeader) {
    const QString dir = testenv::NewFolder("jpeg");
    auto stream = [&](fixtures::Kind kind) {
        const QString path = dir + "/s.jpg";
        EXPECT_TRUE(fixtures::WriteJpeg(path, fixtures::MakePage(kind, 40, 30)));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    };
    struct Case {
        const char* name;
        QByteArray head;
        int lines;
        int offset; // -1: no frame header
        int high, low;
    };
    QByteArray progressive = stream(fixtures::Kind::Grey);
    progressive[90] = char(0xC2);                               // the same header as a progressive frame
    QByteArray noFrame = stream(fixtures::Kind::Grey).left(89); // ends before the frame header
    QByteArray notJpeg("\x00\x01\x02\x03\x04\x05", 6);
    const Case cases[] = {
        {"grey, 70000 lines", stream(fixtures::Kind::Grey), 70000, 94, 0xFF, 0xDC},
        {"colour, 70000 lines", stream(fixtures::Kind::Rgb), 70000, 163, 0xFF, 0xDC},
        {"grey, 583 lines", stream(fixtures::Kind::Grey), 583, 94, 0x02, 0x47},
        {"progressive", progressive, 65500, 94, 0xFF, 0xDC},
        {"no frame header", noFrame, 100, -1, 0, 0},
        {"not a JPEG stream", notJpeg, 100, -1, 0, 0},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = c.head;
        EXPECT_EQ(CPageReader::JpegHeightOffset(c.head), c.offset);
        EXPECT_EQ(CPageReader::PatchJpegHeight(c.head, c.lines), c.offset >= 0);
        if (c.offset < 0) {
            EXPECT_EQ(c.head, before);
            continue;
        }
        EXPECT_EQ(uint8_t(c.head[c.offset]), c.high);
        EXPECT_EQ(uint8_t(c.head[c.offset + 1]), c.low);
        // Nothing but the two bytes changes.
        QByteArray rest = c.head;
        rest[c.offset] = before[c.offset];
        rest[c.offset + 1] = before[c.offset + 1];
        EXPECT_EQ(rest, before);
    }
}

TEST_F(EnginePageRead, DiskFullMidPageRemovesThePageAndEndsTheSession) {
    owner.param.m_colorMode = 3;
    owner.param.m_resolution = 200;
    DefaultScanEngineHost().m_settings.enableRawTransfer = 1;
    Feed(2);
    std::atomic<int> probes{0};
    CTIFFUty::SetFreeSpaceProbe([&](const QString&) -> uint64_t { return ++probes > 1 ? 1000 : UINT64_MAX; });
    testenv::ExpectBoxes({IDOK});
    const int workBefore = WorkFiles().size();
    RunScan();
    EXPECT_GT(probes.load(), 1) << "the page was written in one band";
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2021});
    EXPECT_EQ(WorkFiles().size(), workBefore) << "the page file was left behind";
    EXPECT_TRUE(SavedFiles().isEmpty());
    EXPECT_TRUE(owner.rows.empty());
    EXPECT_EQ(praxssim::SheetsInFeeder(), 1) << "the session went on after the full disk";
    EXPECT_EQ(owner.sysMenu.back(), 0);
}

TEST_F(EnginePageRead, PageCutAtTheSizeLimitIsKeptShortenedAndToldOnce) {
    owner.param.m_colorMode = 3;
    owner.param.m_resolution = 200;
    DefaultScanEngineHost().m_settings.enableRawTransfer = 1;
    const BandLayout l = CPageReader::LayoutFor(7, 827, 827);
    CTIFFUty::SetBandingSizeLimitForTest(uint64_t(l.bandBytes) + 1); // the second band passes it
    testenv::ExpectBoxes({IDOK});
    RunScan();
    CTIFFUty::SetBandingSizeLimitForTest(0);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2044});
    ASSERT_EQ(SavedFiles().size(), 1);
    fixtures::ReadPage page;
    ASSERT_TRUE(fixtures::ReadTiffPage(SavedPath(0), 0, page));
    EXPECT_EQ(page.height, l.linesPerBand);
    ASSERT_EQ(owner.rows.size(), 1u);
    EXPECT_EQ(owner.rows[0].geometry[1], l.linesPerBand);
}

TEST_F(EnginePageRead, ScannerThatNeverSendsIsAReadErrorAfterTwoHours) {
    praxssim::AddScriptedResult({"zscRead", 0, 1 << 30, ZSC_READY, 0});
    // Once the page has been given up the scanner may finish its sheet.
    onSleep = [](int64_t elapsed) {
        if (elapsed > 7200000 + 1000)
            praxssim::ClearScriptedResults();
    };
    testenv::AnswerAllBoxes(IDOK);
    const int workBefore = WorkFiles().size();
    RunScan();
    ASSERT_EQ(testenv::Boxes().size(), 1u);
    EXPECT_TRUE(testenv::Boxes()[0].request.text.contains("zscRead"));
    EXPECT_GE(clock.Elapsed(), 7200000);
    EXPECT_EQ(WorkFiles().size(), workBefore) << "the page file was left behind";
    EXPECT_TRUE(SavedFiles().isEmpty());
}

TEST_F(EnginePageRead, StopWhileTheScannerSendsNothingEndsAtOnce) {
    praxssim::AddScriptedResult({"zscRead", 0, 1 << 30, ZSC_READY, 0});
    onSleep = [](int64_t elapsed) {
        if (elapsed >= 1000)
            DefaultScanEngineHost().m_scanning = 0;
        if (elapsed >= 2000) // the scanner then sends what it holds, so it can be unlocked
            praxssim::ClearScriptedResults();
    };
    RunScan();
    EXPECT_TRUE(testenv::BoxIds().empty());
    EXPECT_LT(clock.Elapsed(), 60000);
    EXPECT_TRUE(SavedFiles().isEmpty());
    EXPECT_EQ(owner.sysMenu.back(), 0);
}

TEST_F(EnginePageRead, JamLosesOnlyItsSheet) {
    praxssim::SheetFaults jam;
    jam.jamAtBand = 1;
    Feed(3, jam);
    testenv::ExpectBoxes({IDOK});
    RunScan();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1035});
    EXPECT_EQ(SavedFiles(), (QStringList{"page001.tif", "page002.tif"}));
    ASSERT_EQ(owner.rows.size(), 2u);
    EXPECT_EQ(owner.rows[0].pageResult, 0);
    EXPECT_EQ(owner.rows[1].pageResult, 0);
    EXPECT_EQ(praxssim::SheetsInFeeder(), 0);
}
