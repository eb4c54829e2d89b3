// The reading of a scan's sheets on its own: sheets of the simulated scanner read into page files
// by the reader alone, for a small stand-in of the scan session that opens the scanner, starts
// each sheet and keeps what the reader tells it. The band layout and the JPEG frame's line count;
// the faults of the band reading and what they leave behind; reading ahead while a page waits.

#include "EngineFixture.h"
#include "PageFixture.h"

#include "base/AppPaths.h"
#include "base/SizeUnits.h"
#include "formats/FormatSettings.h"
#include "formats/TIFFUty.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "praxsdrv/PraxsSaneControl.h"
#include "praxsdrv/PraxsSimControl.h"
#include "scanengine/CPageReader.h"
#include "scanengine/PageReaderHost.h"
#include "scanengine/ScanEngineHost.h"
#include "scanparam/ScanParam.h"
#include "scanparam/ScanPrefDoc.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// The session's side: the simulated scanner opened, locked and started sheet by sheet as the
// session does it, with a window for the scan's colour mode; the page in hand, the scan's flags
// and what the reader told are kept for the test.
class ReaderHostStandIn : public PageReaderHost {
public:
    explicit ReaderHostStandIn(enginetest::TestClock& clock) : clock(clock) {
        enginetest::PlainParams(param);
        param.m_customWidth = 105;
        param.m_customLength = 148;
        param.m_resolution = 100;
    }
    ~ReaderHostStandIn() override {
        if (window)
            zscFreeMemory(&window);
        if (handle) {
            zscUnLock(handle, 1000);
            zscClose(&handle);
        }
    }

    // Opens and locks the scanner and sets its mode and an automatic start; false on a refusal.
    bool Open() {
        praxssane::ChooseDevice(std::string());
        std::wstring names[3];
        const wchar_t* list[3];
        for (int i = 0; i < 3; ++i) {
            names[i] = LoadResString(63000 + i).toStdWString();
            list[i] = names[i].c_str();
        }
        if (zscOpenMulti(list, 3, 0, 1, nullptr, &handle) != 0 || zscLockEx(handle, 3000, 1) != 0)
            return false;
        ZscModeParamRec* mode = nullptr;
        if (zscGetModeParam(handle, &mode) != 0)
            return false;
        mode->OperationMode = 2;
        mode->TransferMode = 1;
        mode->XResolution = mode->YResolution = 600;
        const int modeSet = zscSetModeParam(handle, mode);
        zscFreeMemory(&mode);
        ZscActionParamRec* action = nullptr;
        if (modeSet != 0 || zscGetActionParam(handle, &action) != 0)
            return false;
        action->Flags = (action->Flags & ~0xFFFu) | (1u << 2) | (1u << 4) | (1u << 6);
        const int actionSet = zscSetActionParam(handle, action);
        zscFreeMemory(&action);
        return actionSet == 0;
    }
    // The next sheet started with its window, ready for the reader.
    bool StartSheet() {
        int keepReading = 1;
        return WaitForSheetAhead(keepReading) && SetScannerWindow() && ReadScannerWindow();
    }
    // Unlocks the scanner: the driver's answer.
    int Unlock() {
        const int r = zscUnLock(handle, 1000);
        zscClose(&handle);
        handle = 0;
        return r;
    }

    // ---- the scanner ----
    int ScannerHandle() const override { return handle; }
    bool ScannerIsSaneDevice() const override { return false; }
    bool TransfersRawLines() const override { return raw; }
    const ZscWindowParamRec* ScannerWindow() const override { return window; }
    bool ReadScannerWindow() override {
        if (window)
            zscFreeMemory(&window);
        window = nullptr;
        return zscGetWindowParam(handle, &window) == 0;
    }
    // The window of the scan's colour mode over the A6 sheet, at the scan's resolution.
    bool SetScannerWindow() override {
        static constexpr uint8_t kComposition[6] = {0, 1, 2, 3, 14, 15};
        static constexpr uint8_t kBits[6] = {1, 1, 8, 24, 2, 2};
        ZscWindowParamRec* w = nullptr;
        if (zscGetWindowParam(handle, &w) != 0)
            return false;
        const int colour = param.m_colorMode;
        w->Composition = kComposition[colour];
        w->BitsPerPixel = kBits[colour];
        w->Compression = colour >= 2 && !raw ? 1 : 0;
        if (colour == 3 && raw)
            w->Composition = ZSC_COMP_COLOR_RAW;
        w->XResolution = w->YResolution = param.m_resolution;
        w->Width = MmToPixels(param.m_customWidth, param.m_resolution);
        w->Length = w->SecondLength = MmToPixels(param.m_customLength, param.m_resolution);
        const int r = zscSetWindowParam(handle, w);
        zscFreeMemory(&w);
        return r == 0;
    }
    bool WaitForSheetAhead(int& keepReading) override {
        ++sheetWaits;
        if (!scanning)
            return false;
        int r = ZSC_READY;
        for (int i = 0; i < 1000 && r == ZSC_READY; ++i)
            r = zscScanReady(handle);
        if (r == 0) {
            r = ZSC_READY;
            for (int i = 0; i < 1000 && r == ZSC_READY; ++i)
                r = zscScan(handle);
        }
        if (r != 0)
            keepReading = 0;
        return r == 0;
    }
    int PollWhileBusy() override { return 0; }
    void MarkInScannerCall(bool inCall) override { inScannerCall = inCall; }
    void LogScannerCall(int, const QString&) override {}
    void TellScannerFailure(int result, const QString& call) override { failures.push_back({result, call}); }

    // ---- the page in hand ----
    QString PageFile() const override { return pageFile; }
    void SetPageFile(const QString& file) override { pageFile = file; }
    int PageWidth() const override { return width; }
    int PageLines() const override { return lines; }
    void SetPageSize(int w, int l) override {
        width = w;
        lines = l;
    }
    getWindowParamRec PageGeometry() const override { return geometry; }
    void SetPageGeometry(const getWindowParamRec& g, int widthMm, int lengthMm) override {
        geometry = g;
        widthTenthMm = widthMm;
        lengthTenthMm = lengthMm;
    }
    QString PageNote() const override { return note; }
    void SetPageNote(const QString& n) override { note = n; }
    void PageReading() override { fate.Reading(); }
    void PageNotSaved() override { fate.NotSaved(); }
    void PageStopped() override { fate.Stopped(); }
    void PageLost(CPageFate::Loss why) override { fate.Lost(why); }
    void CountSheetRead() override { ++sheetsRead; }

    // ---- the scan ----
    const ScanEngineSettings& Settings() const override { return settings; }
    CScanParam& Param() override { return param; }
    CScanPrefDoc* Document() override { return &doc; }
    ScanOwnerKind OwnerKind() const override { return ownerKind; }
    bool InScanView() const override { return true; }
    SessionClock& Clock() override { return clock; }
    bool ScanRuns() const override {
        if (scanning && stopWhen && stopWhen())
            scanning = false;
        return scanning;
    }
    void EndScan() override {
        ++endedScans;
        scanning = false;
        endedBySession = true;
    }
    bool EndedBySession() const override { return endedBySession; }
    void SetEndedBySession(bool ended) override { endedBySession = ended; }
    bool PerformanceTest() const override { return false; }
    void LogDecodeTiming(int64_t) override {}

    // ---- the owner ----
    void ResetProgress() override {}
    void LetOwnerRepaint() override {}
    void ShowStatusText(int stringId) override { statuses.push_back(stringId); }
    void ShowStatusLine(const QString& text) override { statusLines.append(text); }
    void ShowPreviewStatus(const QString& text) override { previewLines.append(text); }
    bool PreviewShown() override { return previewShown; }
    void SavePreviewEdits() override { previewSaves.push_back(praxssim::CallCount("zscRead")); }

    enginetest::TestClock& clock;
    int handle = 0;
    ZscWindowParamRec* window = nullptr;
    bool raw = false;
    ScanOwnerKind ownerKind = ScanOwnerKind::SettingsView;
    ScanEngineSettings settings;
    CScanParam param;
    CScanPrefDoc doc;
    mutable bool scanning = true;
    std::function<bool()> stopWhen; // the user's stop, once this holds (asked as the reader asks)
    bool endedBySession = false;
    int endedScans = 0;
    bool inScannerCall = false;
    int sheetWaits = 0;
    bool previewShown = false;
    std::vector<int> previewSaves; // the scanner's data reads made before each save of the preview

    QString pageFile, note;
    int width = 0, lines = 0, widthTenthMm = 0, lengthTenthMm = 0;
    getWindowParamRec geometry{};
    CPageFate fate;
    int sheetsRead = 0;
    std::vector<std::pair<int, QString>> failures; // told without a question: result and call
    std::vector<int> statuses;
    QStringList statusLines, previewLines;
};

class EnginePageReader : public ::testing::Test {
protected:
    void SetUp() override {
        praxssim::ResetDevice();
        praxssim::Timing timing;
        timing.idlePollPauseMs = 0;
        praxssim::SetTiming(timing);
        praxssim::SetClock([this] { return clock.now.load(); });
        testenv::ClearBoxes();
        testenv::AnswerAllBoxes(IDOK);
        m_host = std::make_unique<ReaderHostStandIn>(clock);
        m_reader = std::make_unique<CPageReader>(*m_host);
        m_workBefore = WorkFiles().size();
    }
    void TearDown() override {
        m_reader.reset();
        m_host.reset();
        EXPECT_EQ(praxssim::LiveRecords(), 0) << "driver records left after the reading";
        CPageReader::SetPageDataLimitForTest(0);
        CTIFFUty::SetFreeSpaceProbe({});
        CTIFFUty::SetBandingSizeLimitForTest(0);
        praxssim::SetClock(nullptr);
        praxssim::ResetDevice();
    }
    // The sheets in the feeder: A6 sheets, the first with `faults`.
    static void Feed(int sheets, praxssim::SheetFaults faultsOfFirst = {}) {
        std::vector<praxssim::SheetDescription> list;
        for (int i = 0; i < sheets; ++i)
            list.push_back(pagetest::A6Sheet(i == 0 ? faultsOfFirst : praxssim::SheetFaults{}));
        praxssim::SetRefillSheets(list, true);
        praxssim::SetFeeder(list);
    }
    // Opens the scanner and starts its first sheet.
    void Start() {
        ASSERT_TRUE(m_host->Open());
        ASSERT_TRUE(m_host->StartSheet());
    }
    // The scanner opened with its first sheet, which carries `faults`, started in the colour mode.
    void StartFaulty(int colourMode, praxssim::SheetFaults faults) {
        m_host->param.m_colorMode = colourMode;
        ASSERT_NO_FATAL_FAILURE(Feed(2, faults));
        ASSERT_NO_FATAL_FAILURE(Start());
    }
    static praxssim::SheetFaults Endless() {
        praxssim::SheetFaults faults;
        faults.endlessData = true;
        return faults;
    }
    // A new scanner, reader and stand-in for the next case of a table.
    void Fresh() {
        TearDown();
        SetUp();
    }
    // Page files left in the work folder.
    static QStringList WorkFiles() { return QDir(GetLogWorkPath()).entryList({"vl*"}, QDir::Files); }
    // The lines of the page file the reader left (its JPEG stream decoded first); -1 without one.
    int PageFileLines() {
        if (m_reader->HasPendingJpeg() && !m_reader->DecodePendingPage())
            return -1;
        fixtures::ReadPage page;
        return fixtures::ReadTiffPage(m_host->pageFile, 0, page) ? page.height : -1;
    }

    enginetest::TestClock clock;
    std::unique_ptr<ReaderHostStandIn> m_host;
    std::unique_ptr<CPageReader> m_reader;
    qsizetype m_workBefore = 0;
};

struct TransferCase {
    const char* name;
    int colourMode;
    bool raw;
};

} // namespace

TEST(EnginePageReaderValues, BandLayoutByComposition) {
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

TEST(EnginePageReaderValues, JpegLineCountGoesIntoTheFrameHeader) {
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

// A sheet read whole on each transfer path: the page file holds the sheet's lines, the page in
// hand is described by them, and its fate is the reading's.
TEST_F(EnginePageReader, SheetIsReadIntoAPageFileOfItsLines) {
    const TransferCase cases[] = {
        {"raw black and white", 0, false}, {"JPEG grey", 2, false}, {"raw colour", 3, true}};
    ASSERT_NO_FATAL_FAILURE(Feed(3));
    ASSERT_TRUE(m_host->Open());
    for (const TransferCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_host->param.m_colorMode = c.colourMode;
        m_host->raw = c.raw;
        ASSERT_TRUE(m_host->StartSheet());
        ASSERT_EQ(m_reader->Read(0), 1);
        EXPECT_EQ(m_host->fate.GetStage(), CPageFate::Stage::Reading);
        EXPECT_EQ(m_host->lines, 583);
        EXPECT_EQ(m_host->width, MmToPixels(105, 100));
        EXPECT_EQ(m_host->geometry.lines, 583);
        EXPECT_EQ(m_host->geometry.bitsPerPixel, CPageReader::BitsForColourMode(c.colourMode));
        EXPECT_EQ(PageFileLines(), 583);
        EXPECT_TRUE(m_host->failures.empty());
        QFile::remove(m_host->pageFile);
    }
    EXPECT_EQ(m_host->sheetsRead, 3);
    EXPECT_TRUE(testenv::BoxIds().empty());
}

TEST_F(EnginePageReader, WorkPageIsPackedOnlyWhereThePageIsTakenAsItIs) {
    // The user's grey and colour TIFF pages are packed: a page that the converter encodes into a
    // single-page file is read unpacked; one that a multipage file, another target or a copy
    // takes as it is keeps the packing.
    struct Case {
        const char* name;
        int outputType, multipage, colourMode;
        ScanOwnerKind owner;
        uint16_t compression;
    };
    const Case cases[] = {
        {"single-page TIFF, grey", 0, 0, 2, ScanOwnerKind::SettingsView, COMPRESSION_NONE},
        {"single-page TIFF, colour", 0, 0, 3, ScanOwnerKind::SettingsView, COMPRESSION_NONE},
        {"multipage TIFF, grey", 0, 1, 2, ScanOwnerKind::SettingsView, COMPRESSION_PACKBITS},
        {"PDF, colour", 1, 0, 3, ScanOwnerKind::SettingsView, COMPRESSION_PACKBITS},
        {"colour copy, single-page TIFF", 0, 0, 3, ScanOwnerKind::ColourCopyView, COMPRESSION_PACKBITS},
    };
    struct PackedSettings {
        const CFormatSettings before = GetFormatSettings();
        PackedSettings() {
            CFormatSettings packed = before;
            packed.tiffCompressionTypeGray = 1;
            SetFormatSettings(packed);
        }
        ~PackedSettings() { SetFormatSettings(before); }
    } packed;
    ASSERT_NO_FATAL_FAILURE(Feed(int(std::size(cases))));
    ASSERT_TRUE(m_host->Open());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_host->param.m_outputType = c.outputType;
        m_host->param.m_multipage = c.multipage;
        m_host->param.m_colorMode = c.colourMode;
        m_host->ownerKind = c.owner;
        m_host->raw = true;
        ASSERT_TRUE(m_host->StartSheet());
        ASSERT_EQ(m_reader->Read(0), 1);
        TIFF* tif = TIFFOpen(QFile::encodeName(m_host->pageFile).constData(), "r");
        ASSERT_TRUE(tif);
        uint16_t compression = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFClose(tif);
        EXPECT_EQ(compression, c.compression);
        EXPECT_EQ(PageFileLines(), 583);
        QFile::remove(m_host->pageFile);
    }
}

TEST_F(EnginePageReader, DiskFullMidPageRemovesThePageAndEndsTheScan) {
    m_host->param.m_colorMode = 3;
    m_host->param.m_resolution = 200;
    m_host->raw = true;
    ASSERT_NO_FATAL_FAILURE(Feed(2));
    ASSERT_NO_FATAL_FAILURE(Start());
    std::atomic<int> probes{0};
    CTIFFUty::SetFreeSpaceProbe([&](const QString&) -> uint64_t { return ++probes > 1 ? 1000 : UINT64_MAX; });
    EXPECT_EQ(m_reader->Read(0), 0);
    EXPECT_GT(probes.load(), 1) << "the page was written in one band";
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2021});
    EXPECT_EQ(WorkFiles().size(), m_workBefore) << "the page file was left behind";
    EXPECT_EQ(m_host->endedScans, 1);
    EXPECT_EQ(m_host->fate.Result(), kPageWriteFailed);
    EXPECT_EQ(m_host->sheetsRead, 0);
}

TEST_F(EnginePageReader, PageCutAtTheSizeLimitIsKeptShortenedAndToldOnce) {
    m_host->param.m_colorMode = 3;
    m_host->param.m_resolution = 200;
    m_host->raw = true;
    ASSERT_NO_FATAL_FAILURE(Feed(1));
    ASSERT_NO_FATAL_FAILURE(Start());
    const BandLayout l =
        CPageReader::LayoutFor(ZSC_COMP_COLOR_RAW, MmToPixels(105, 200), MmToPixels(105, 200));
    CTIFFUty::SetBandingSizeLimitForTest(uint64_t(l.bandBytes) + 1); // the second band passes it
    EXPECT_EQ(m_reader->Read(0), 1);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2044});
    EXPECT_EQ(PageFileLines(), l.linesPerBand);
    EXPECT_EQ(m_host->lines, l.linesPerBand);
    EXPECT_EQ(m_host->geometry.lines, l.linesPerBand);
    EXPECT_EQ(m_host->endedScans, 0) << "the scan goes on after a page cut at the limit";
}

TEST_F(EnginePageReader, ScannerThatNeverSendsIsAReadErrorAfterTwoHours) {
    ASSERT_NO_FATAL_FAILURE(Feed(1));
    ASSERT_NO_FATAL_FAILURE(Start());
    praxssim::AddScriptedResult({"zscRead", 0, 1 << 30, ZSC_READY, 0});
    EXPECT_EQ(m_reader->Read(0), 0);
    ASSERT_EQ(m_host->failures.size(), 1u);
    EXPECT_EQ(m_host->failures[0].first, ZSC_READY);
    EXPECT_EQ(m_host->failures[0].second, QStringLiteral("zscRead"));
    EXPECT_GE(clock.Elapsed(), 7200000);
    EXPECT_LT(clock.Elapsed(), 7200000 + 60000);
    EXPECT_EQ(m_host->fate.Result(), kPageReadError);
    EXPECT_EQ(WorkFiles().size(), m_workBefore) << "the page file was left behind";
    EXPECT_TRUE(testenv::BoxIds().empty());
    praxssim::ClearScriptedResults();
}

TEST_F(EnginePageReader, StopWhileTheScannerSendsNothingEndsAtOnce) {
    ASSERT_NO_FATAL_FAILURE(Feed(1));
    ASSERT_NO_FATAL_FAILURE(Start());
    praxssim::AddScriptedResult({"zscRead", 0, 1 << 30, ZSC_READY, 0});
    m_host->stopWhen = [this] { return clock.Elapsed() >= 1000; };
    EXPECT_EQ(m_reader->Read(0), 0);
    praxssim::ClearScriptedResults();
    EXPECT_LT(clock.Elapsed(), 60000);
    EXPECT_GE(praxssim::CallCount("zscScanCancel"), 1);
    EXPECT_TRUE(m_host->failures.empty());
    EXPECT_TRUE(testenv::BoxIds().empty());
    EXPECT_EQ(m_host->fate.Result(), kPageStopped);
    EXPECT_EQ(WorkFiles().size(), m_workBefore) << "the page file was left behind";
}

const TransferCase kTransfers[] = {{"raw", 0, false}, {"jpeg", 2, false}};

TEST_F(EnginePageReader, StopWhileDataNeverEndsEndsThePageWithinABand) {
    for (const TransferCase& c : kTransfers) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartFaulty(c.colourMode, Endless()));
        // The user's stop, once the scanner has sent a few bands.
        const int readsBefore = praxssim::CallCount("zscRead");
        int readsAtStop = -1;
        m_host->stopWhen = [&] {
            if (praxssim::CallCount("zscRead") - readsBefore < 3)
                return false;
            readsAtStop = praxssim::CallCount("zscRead");
            return true;
        };
        EXPECT_EQ(m_reader->Read(0), 0);
        ASSERT_GE(readsAtStop, 0) << "the reading ended before the stop";
        EXPECT_EQ(praxssim::CallCount("zscRead"), readsAtStop) << "reading went on after the stop";
        EXPECT_GE(praxssim::CallCount("zscScanCancel"), 1);
        EXPECT_TRUE(m_host->failures.empty());
        EXPECT_TRUE(testenv::BoxIds().empty());
        EXPECT_EQ(m_host->fate.Result(), kPageStopped);
        EXPECT_EQ(WorkFiles().size(), m_workBefore) << "the page file was left behind";
        EXPECT_EQ(m_host->Unlock(), 0) << "the scanner could not be unlocked after the cancel";
        Fresh();
    }
}

TEST_F(EnginePageReader, PageThatNeverEndsStopsAtTheSizeLimitAndKeepsWhatCame) {
    for (const TransferCase& c : kTransfers) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartFaulty(c.colourMode, Endless()));
        CPageReader::SetPageDataLimitForTest(3 << 20);
        EXPECT_EQ(m_reader->Read(0), 1);
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2050});
        EXPECT_EQ(m_host->endedScans, 1) << "the scan goes on after the endless page";
        EXPECT_GE(praxssim::CallCount("zscScanCancel"), 1);
        const int lines = m_host->lines;
        if (c.colourMode == 2) {
            // The picture's 583 lines, counted in rows of 8 from the JPEG data received.
            EXPECT_GE(lines, 583);
            EXPECT_LT(lines, 583 + 8);
        } else {
            // Every band received before the limit, the zeros after the picture included.
            EXPECT_GT(lines, 583);
        }
        EXPECT_EQ(PageFileLines(), lines);
        Fresh();
    }
}

TEST_F(EnginePageReader, LengthNeverReportedKeepsThePageWithTheLinesReceived) {
    struct Case {
        const char* name;
        int colourMode;
        int rowLines; // the JPEG path counts whole rows of blocks; 1 on the raw path
    } cases[] = {{"raw black and white", 0, 1}, {"JPEG greyscale", 2, 8}, {"JPEG colour", 3, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        praxssim::SheetFaults silent;
        silent.lengthNeverReported = true;
        ASSERT_NO_FATAL_FAILURE(StartFaulty(c.colourMode, silent));
        EXPECT_EQ(m_reader->Read(0), 1);
        EXPECT_TRUE(testenv::BoxIds().empty()) << "a box for a page that was received whole";
        EXPECT_TRUE(m_host->failures.empty());
        EXPECT_GE(m_host->lines, 583);
        EXPECT_LT(m_host->lines, 583 + c.rowLines);
        EXPECT_EQ(PageFileLines(), m_host->lines);
        ASSERT_TRUE(m_host->StartSheet());
        EXPECT_EQ(m_reader->Read(0), 1);
        EXPECT_EQ(m_host->lines, 583) << "the page whose length was reported";
        EXPECT_EQ(m_host->endedScans, 0);
        Fresh();
    }
}

// While a page waits for its answer the next sheets are read ahead into a queue of their own, in
// order, each with the settings it was read with; the preview's page is saved before each sheet
// is read when the settings ask for it; the queue's pages go with their files.
TEST_F(EnginePageReader, SheetsReadAheadQueueInOrderWithTheirOwnSettings) {
    ASSERT_NO_FATAL_FAILURE(Feed(3));
    ASSERT_TRUE(m_host->Open());
    m_host->settings.autosavePreview = 1;
    m_host->previewShown = true;
    int keepReading = 1;
    QStringList files;
    std::vector<int> readsAfter;
    for (int colour : {0, 2}) {
        m_host->param.m_colorMode = colour;
        m_reader->ReadAheadWhileWaiting(keepReading);
        EXPECT_EQ(keepReading, 1);
        EXPECT_FALSE(m_host->inScannerCall);
        files << m_host->pageFile;
        readsAfter.push_back(praxssim::CallCount("zscRead"));
    }
    EXPECT_EQ(m_host->previewSaves, (std::vector<int>{0, readsAfter[0]}))
        << "the preview was not saved before each sheet was read";
    EXPECT_EQ(m_host->doc.m_readAheadCount.load(), 2);
    EXPECT_FALSE(m_reader->ReadingFailed());

    CPageReader::ReadAheadPage first = m_reader->TakeReadAhead();
    EXPECT_EQ(first.fileName, files[0]);
    ASSERT_TRUE(first.param);
    EXPECT_EQ(first.param->m_colorMode, 0);
    EXPECT_EQ(first.geometry.lines, 583);
    EXPECT_EQ(first.geometry.bitsPerPixel, 1);
    fixtures::ReadPage page;
    ASSERT_TRUE(fixtures::ReadTiffPage(first.fileName, 0, page)) << "a page read ahead waits decoded";
    EXPECT_EQ(page.height, 583);
    EXPECT_EQ(page.bitsPerSample, 1);
    EXPECT_EQ(m_host->doc.m_readAheadCount.load(), 1);
    ASSERT_TRUE(m_reader->HasReadAhead());

    m_reader->DropReadAhead();
    EXPECT_FALSE(m_reader->HasReadAhead());
    EXPECT_EQ(m_host->doc.m_readAheadCount.load(), 0);
    EXPECT_FALSE(QFileInfo::exists(files[1])) << "a page dropped from the queue left its file";
    EXPECT_TRUE(QFileInfo::exists(files[0])) << "the page taken from the queue is no longer the reader's";
    QFile::remove(files[0]);
}

// A failure of the reading while a page waits (here the disk under the page file fills) stops the
// reading ahead and is told; the user's stop amid a sheet stops it silently. The pages read whole
// before stay in the queue.
TEST_F(EnginePageReader, FailureWhileReadingAheadStopsTheReadingAndIsTold) {
    struct Case {
        const char* name;
        bool diskFills; // else the user's stop
    } cases[] = {{"disk full", true}, {"user's stop", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_host->param.m_colorMode = 3;
        m_host->param.m_resolution = 200; // a page of several bands
        m_host->raw = true;
        ASSERT_NO_FATAL_FAILURE(Feed(3));
        ASSERT_TRUE(m_host->Open());
        int keepReading = 1;
        m_reader->ReadAheadWhileWaiting(keepReading);
        ASSERT_EQ(keepReading, 1);
        ASSERT_TRUE(m_reader->HasReadAhead());

        std::atomic<int> probes{0};
        const int readsBefore = praxssim::CallCount("zscRead");
        if (c.diskFills)
            CTIFFUty::SetFreeSpaceProbe(
                [&](const QString&) -> uint64_t { return ++probes > 1 ? 1000 : UINT64_MAX; });
        else
            m_host->stopWhen = [&] { return praxssim::CallCount("zscRead") > readsBefore; };
        m_reader->ReadAheadWhileWaiting(keepReading);
        CTIFFUty::SetFreeSpaceProbe({});
        EXPECT_EQ(m_host->doc.m_readAheadCount.load(), 1)
            << "the page read whole before went, or one more came";
        const bool told =
            std::find(m_host->statuses.begin(), m_host->statuses.end(), 2047) != m_host->statuses.end();
        EXPECT_EQ(m_reader->ReadingFailed(), c.diskFills);
        EXPECT_EQ(told, c.diskFills);
        if (c.diskFills) {
            EXPECT_EQ(keepReading, 0);
            EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2021});
            EXPECT_EQ(m_host->statuses.back(), 2047);
            ASSERT_FALSE(m_host->previewLines.isEmpty());
            EXPECT_EQ(m_host->previewLines.back(), LoadResString(2047));
        } else {
            EXPECT_EQ(m_host->fate.Result(), kPageStopped);
            EXPECT_TRUE(testenv::BoxIds().empty());
        }
        m_reader->DropReadAhead();
        Fresh();
    }
}
