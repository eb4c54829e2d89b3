// Whole scans through the scan engine from a real SANE device: the `test` backend of the installed
// libsane, whose feeder holds ten sheets. Each sheet is told apart by the pixels it loses at its
// lines' ends (ppl-loss = its number), so the order of the saved pages shows; every page is the
// backend's Grid picture, checked whole. Faults come from the backend's read-return-value on the
// third sheet; a stop comes while the fourth sheet is read.

#include "PageFixture.h"
#include "PagePixels.h"

#include "base/AppPaths.h"
#include "formats/PdfPageFormatHandler.h"
#include "platform/StringTable.h"
#include "praxsdrv/PraxsDeviceChoice.h"
#include "praxsdrv/PraxsSaneControl.h"
#include "scanengine/CPageConverter.h"
#include "scanengine/CScanPageSession.h"
#include "scanengine/CScsiTest.h"
#include "scanengine/ScanEngineHost.h"
#include "support/SaneTestBackend.h"
#include "support/TestEnvironment.h"
#include "support/TestEscl.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <dirent.h>
#include <iostream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <tiffio.h>
#include <tuple>
#include <unistd.h>

using namespace pagetest;

namespace {

constexpr int kResolution = 100;
constexpr int kWidthMm = 105, kLengthMm = 148;

constexpr int kFeederSheets = 10; // the sheets the backend's feeder holds

int FullWidth() {
    return int(kWidthMm / 25.4 * kResolution);
}

struct TiffFields {
    uint16_t compression = 0, samples = 0;
};

TiffFields FieldsOf(const QString& path) {
    TiffFields f;
    if (TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r")) {
        TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &f.compression);
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &f.samples);
        TIFFClose(t);
    }
    return f;
}

class SaneScanRoad : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        RegisterPdfPageFormats();
        sanetest::UseTestBackend();
        sanetest::DriveDevice("test:0");
        praxssane::ClearBackendOptions();
        praxssane::SetBackendOption("test-picture", "Grid");
        for (int sheet = 1; sheet <= 10; ++sheet)
            praxssane::SetBackendOption("ppl-loss", std::to_string(sheet), sheet, sheet);
        owner.multipageNames.fill("Plan");
        owner.param.m_resolution = kResolution;
        owner.param.m_customWidth = kWidthMm;
        owner.param.m_customLength = kLengthMm;
        // The session waits for paper once the feeder is empty; the user stops it then.
        autoStop = false;
        onSleep = [](int64_t) {
            CScanEngineHostValues& h = DefaultScanEngineHost();
            if (praxssane::FeederEmpty() && !h.m_previewWaiting.load() && !h.m_inScannerCall.load())
                h.m_scanning = 0;
        };
    }
    void TearDown() override {
        owner.doc.ClearMultipageGroups();
        praxssane::ClearBackendOptions();
        sanetest::DriveDevice("");
        PageTest::TearDown();
    }

    // Scans the feeder's ten sheets in the colour mode, each page a file of its own named p01, p02,
    // ... (or into one multipage file), grey and colour pages stored with `tiffCompressionGray`.
    void ScanTheFeeder(int colourMode, int tiffCompressionGray, bool multipage = false) {
        owner.param.m_multipage = multipage ? 1 : 0;
        owner.param.m_colorMode = colourMode;
        owner.names.clear();
        for (int i = 1; i <= kFeederSheets + 1; ++i)
            owner.names << QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0'));
        owner.param.m_nameCount = kFeederSheets + 1;
        CScanEngineHostValues& host = DefaultScanEngineHost();
        const int compressionBefore = host.m_settings.tiffCompressionGray;
        host.m_settings.tiffCompressionGray = tiffCompressionGray;
        RunScan();
        host.m_settings.tiffCompressionGray = compressionBefore;
    }

    // Sheet `sheet` comes slowly, in pieces of 1000 bytes `delayUs` apart: a stop or a fault finds
    // it in transfer.
    static void SlowSheet(int sheet, int delayUs) {
        praxssane::SetBackendOption("read-limit", "yes", sheet, sheet);
        praxssane::SetBackendOption("read-limit-size", "1000", sheet, sheet);
        praxssane::SetBackendOption("read-delay", "yes", sheet, sheet);
        praxssane::SetBackendOption("read-delay-duration", std::to_string(delayUs), sheet, sheet);
    }

    // The pages of the multipage file, in order.
    QStringList Pages(bool pdf) {
        QStringList pages;
        const QString out = testenv::NewFolder("pages");
        const QString file = saveFolder + (pdf ? "/Plan.pdf" : "/Plan.tif");
        if (!QFileInfo::exists(file))
            return pages;
        if (pdf) {
            QByteArray check;
            EXPECT_EQ(testenv::RunTool("qpdf", {"--check", file}, &check), 0) << check.toStdString();
            testenv::RunTool("pdfimages", {"-tiff", file, out + "/img"});
            for (const QString& f : QDir(out).entryList({"img-*.tif"}, QDir::Files, QDir::Name))
                pages << out + "/" + f;
        } else {
            EXPECT_EQ(testenv::RunTool("tiffsplit", {file, out + "/p"}), 0);
            for (const QString& f : QDir(out).entryList({"p*.tif"}, QDir::Files, QDir::Name))
                pages << out + "/" + f;
        }
        return pages;
    }

    // Each page of the multipage file is the Grid picture whole, from the expected sheet (its width
    // tells which). A JPEG page (`lossy`) may miss by a few pixels in a thousand (its ringing at the
    // squares' corners).
    void ExpectSheets(bool pdf, const std::vector<int>& sheets, bool lossy = false) {
        ExpectSheetPages(Pages(pdf), sheets, lossy);
    }
    void ExpectSheetPages(const QStringList& pages, const std::vector<int>& sheets, bool lossy = false) {
        ASSERT_EQ(pages.size(), int(sheets.size()));
        const double square = 10.0 / 25.4 * kResolution;
        for (int i = 0; i < pages.size(); ++i) {
            SCOPED_TRACE(i);
            praxssim::Raster page;
            std::string error;
            ASSERT_TRUE(LoadPageRgb(pages[i], &page, &error)) << error;
            EXPECT_EQ(page.width, FullWidth() - sheets[size_t(i)]) << "not sheet " << sheets[size_t(i)];
            EXPECT_NEAR(page.height, int(kLengthMm / 25.4 * kResolution), 1);
            int wrong = 0;
            for (int y = 0; y < page.height; ++y) {
                const double fy = y / square;
                if (std::abs(fy - std::round(fy)) * square < 1.5)
                    continue;
                for (int x = 0; x < page.width; ++x) {
                    const double fx = x / square;
                    if (std::abs(fx - std::round(fx)) * square < 1.5)
                        continue;
                    const bool black = (int(fx) + int(fy)) % 2 == 1;
                    const int lum = praxssim::Luminance(page.Pixel(x, y));
                    wrong += black ? lum > 64 : lum < 192;
                }
            }
            EXPECT_LE(wrong, lossy ? page.width * page.height / 1000 : 0);
        }
    }
};

enum class Output { MultipageTiff, MultipagePdf };
using FeedCase = std::tuple<Output, bool>;

class SaneScanRoadFeeder : public SaneScanRoad, public ::testing::WithParamInterface<FeedCase> {};

TEST_P(SaneScanRoadFeeder, TenSheetsIntoOneMultipageFile) {
    const auto [output, preview] = GetParam();
    const bool pdf = output == Output::MultipagePdf;
    owner.param.m_multipage = 1;
    owner.param.m_outputType = pdf ? 1 : 0;
    owner.param.m_preview = preview ? 1 : 0;
    if (preview)
        for (int i = 0; i < 10; ++i)
            owner.scripted.steps.push_back(ScriptedPreview::Step{1, 0});
    RunScan();
    EXPECT_TRUE(testenv::BoxIds().empty()) << "the empty feeder ends the session without a message";
    EXPECT_EQ(praxssane::SheetsStarted(), 11) << "the eleventh start finds the feeder empty";
    ASSERT_EQ(owner.rows.size(), 10u);
    for (const auto& row : owner.rows)
        EXPECT_EQ(row.filePath, saveFolder + (pdf ? "/Plan.pdf" : "/Plan.tif"));
    ExpectSheets(pdf, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
}

INSTANTIATE_TEST_SUITE_P(Feeder, SaneScanRoadFeeder,
                         ::testing::Combine(::testing::Values(Output::MultipageTiff, Output::MultipagePdf),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<FeedCase>& info) {
                             return std::string(std::get<0>(info.param) == Output::MultipagePdf ? "Pdf"
                                                                                                : "Tiff") +
                                    (std::get<1>(info.param) ? "_Preview" : "_NoPreview");
                         });

struct Fault {
    const char* status;
    int message;            // -1: none; 0: the box that names the result
    const char* resultName; // for message 0
    bool sessionGoesOn;     // the sheets after the failed one are read
};

class SaneScanRoadFaults : public SaneScanRoad, public ::testing::WithParamInterface<Fault> {};

TEST_P(SaneScanRoadFaults, ThirdSheetFailsWithItsMessage) {
    const Fault& f = GetParam();
    praxssane::SetBackendOption("read-return-value", f.status, 3, 3);
    owner.param.m_multipage = 1;
    testenv::ExpectBoxes({IDOK});
    RunScan();
    if (f.message < 0) {
        EXPECT_TRUE(testenv::BoxIds().empty());
    } else {
        ASSERT_EQ(testenv::BoxIds(), std::vector<int>{f.message}) << "one message";
        if (f.message == 0) {
            EXPECT_TRUE(testenv::Boxes()[0].request.text.contains(f.resultName))
                << testenv::Boxes()[0].request.text.toStdString();
        }
    }
    std::vector<int> kept = {1, 2};
    if (f.sessionGoesOn)
        for (int s = 4; s <= 10; ++s)
            kept.push_back(s);
    ASSERT_EQ(owner.rows.size(), kept.size());
    ExpectSheets(false, kept);
}

INSTANTIATE_TEST_SUITE_P(ReadReturnValue, SaneScanRoadFaults,
                         ::testing::Values(Fault{"SANE_STATUS_JAMMED", 1035, "", true},
                                           Fault{"SANE_STATUS_COVER_OPEN", 1033, "", true},
                                           Fault{"SANE_STATUS_IO_ERROR", 1037, "", true},
                                           Fault{"SANE_STATUS_NO_MEM", 1037, "", true},
                                           Fault{"SANE_STATUS_ACCESS_DENIED", 1037, "", true},
                                           Fault{"SANE_STATUS_DEVICE_BUSY", 0, "ZSC_ERR_IIT_LOCKED", true},
                                           Fault{"SANE_STATUS_NO_DOCS", 0, "ZSC_ERR_IIT_MEDIUMERROR", false},
                                           Fault{"SANE_STATUS_CANCELLED", -1, "", false}),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                             return std::string(info.param.status).substr(12);
                         });

// A frame that ends before its first line (the backend's read answers SANE_STATUS_EOF at once)
// holds no page: the sheet fails with one message that names the device, no blank page is saved,
// and the session goes on with the next sheet. For black-and-white, grey and colour pages alike
// (the "Jpeg" cases store JPEG-compressed pages).
struct EmptyFrame {
    const char* name;
    int sheet;
    int colourMode; // 0 black and white, 2 grey, 3 colour
};

class SaneScanRoadFaultsEmptyFrame : public SaneScanRoad, public ::testing::WithParamInterface<EmptyFrame> {};

TEST_P(SaneScanRoadFaultsEmptyFrame, SheetWithoutALineIsOneMessageAndNoPage) {
    const EmptyFrame& c = GetParam();
    praxssane::SetBackendOption("read-return-value", "SANE_STATUS_EOF", c.sheet, c.sheet);
    owner.param.m_multipage = 1;
    owner.param.m_colorMode = c.colourMode;
    testenv::ExpectBoxes({IDOK});
    RunScan();
    ASSERT_EQ(testenv::BoxIds(), std::vector<int>{7450}) << "one message";
    const QString text = testenv::Boxes()[0].request.text;
    EXPECT_TRUE(text.contains(QStringLiteral("test:0"))) << text.toStdString();
    std::vector<int> kept;
    for (int s = 1; s <= 10; ++s)
        if (s != c.sheet)
            kept.push_back(s);
    ASSERT_EQ(owner.rows.size(), kept.size());
    ExpectSheets(false, kept, c.colourMode != 0);
}

INSTANTIATE_TEST_SUITE_P(ReadStatusEof, SaneScanRoadFaultsEmptyFrame,
                         ::testing::Values(EmptyFrame{"FirstSheetBlackAndWhite", 1, 0},
                                           EmptyFrame{"FirstSheetGreyJpeg", 1, 2},
                                           EmptyFrame{"ThirdSheetBlackAndWhite", 3, 0},
                                           EmptyFrame{"ThirdSheetColourJpeg", 3, 3}),
                         [](const ::testing::TestParamInfo<EmptyFrame>& info) { return info.param.name; });

// A page shorter than its announced length (a PNM file cut after 150 of its 300 lines, read by
// SANE's pnm backend) is the lines received on every path: raw grey, black and white, and grey
// with raw transfer off (stored JPEG-compressed). It is kept, told in one message and noted on its
// row, both naming the device, the lines received and those announced. (The pnm backend offers no
// colour mode, so the program reads no colour page from it.)
// The file's lines: black above line 50, white below with a black bar at x 20..39.
void WriteConf(const QString& path, const QByteArray& text);

struct CutPage {
    const char* name;
    int colourMode;
    bool raw; // grey transferred uncompressed
};

class SaneScanRoadFaultsCutPage : public SaneScanRoad, public ::testing::WithParamInterface<CutPage> {
protected:
    static constexpr int kWidth = 120, kAnnounced = 300, kSent = 150;
    static bool Black(int x, int y) { return y < 50 || (x >= 20 && x < 40); }

    // A private SANE folder with the pnm backend and the cut file (its header says 300 lines).
    void UsePnm(int sentLines) {
        m_before = qgetenv("SANE_CONFIG_DIR");
        const QString folder = testenv::NewFolder("pnm-conf");
        WriteConf(folder + "/dll.conf", "pnm\n");
        QByteArray file = QStringLiteral("P5\n%1 %2\n255\n").arg(kWidth).arg(kAnnounced).toLatin1();
        for (int y = 0; y < sentLines; ++y)
            for (int x = 0; x < kWidth; ++x)
                file.append(char(Black(x, y) ? 0 : 255));
        WriteConf(folder + "/cut.pgm", file);
        qputenv("SANE_CONFIG_DIR", QFile::encodeName(folder));
        sanetest::DriveDevice("pnm:0");
        praxssane::ClearBackendOptions();
        praxssane::SetBackendOption("filename", (folder + "/cut.pgm").toStdString());
    }
    void TearDown() override {
        praxssane::ClearBackendOptions();
        praxssane::AbandonLookups(); // the spare host knows the private folder only
        qputenv("SANE_CONFIG_DIR", m_before);
        SaneScanRoad::TearDown();
    }
    QByteArray m_before;
};

TEST_P(SaneScanRoadFaultsCutPage, PageIsTheLinesReceivedAndSaidShort) {
    const CutPage& c = GetParam();
    UsePnm(kSent);
    owner.param.m_multipage = 0;
    owner.param.m_colorMode = c.colourMode;
    DefaultScanEngineHost().m_settings.enableRawTransfer = c.raw ? 1 : 0;
    testenv::ExpectBoxes({IDOK});
    RunScan();
    DefaultScanEngineHost().m_settings.enableRawTransfer = 0;
    ASSERT_EQ(testenv::BoxIds(), std::vector<int>{7820}) << "one message: the short page";
    ASSERT_EQ(owner.rows.size(), 1u);
    for (const QString& said : {testenv::Boxes()[0].request.text, owner.rows[0].note}) {
        EXPECT_TRUE(said.contains(QStringLiteral("pnm:0"))) << said.toStdString();
        EXPECT_TRUE(said.contains(QString::number(kSent))) << said.toStdString();
        EXPECT_TRUE(said.contains(QString::number(kAnnounced))) << said.toStdString();
    }
    EXPECT_EQ(owner.rows[0].pageResult, kPageSaved) << "the short page is kept";
    praxssim::Raster page;
    std::string error;
    ASSERT_TRUE(LoadPageRgb(owner.rows[0].filePath, &page, &error)) << error;
    EXPECT_EQ(page.width, kWidth);
    EXPECT_EQ(page.height, kSent) << "not the lines received";
    int wrong = 0;
    for (int y = 0; y < page.height; ++y) {
        if (std::abs(y - 50) <= 2)
            continue; // (JPEG's ringing at the edges)
        for (int x = 0; x < page.width; ++x) {
            if (std::abs(x - 20) <= 2 || std::abs(x - 40) <= 2)
                continue;
            const int lum = praxssim::Luminance(page.Pixel(x, y));
            wrong += Black(x, y) ? lum > 64 : lum < 192;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_P(SaneScanRoadFaultsCutPage, FileWithItsHeaderOnlyIsOneMessageAndNoPage) {
    const CutPage& c = GetParam();
    UsePnm(0);
    owner.param.m_multipage = 0;
    owner.param.m_colorMode = c.colourMode;
    DefaultScanEngineHost().m_settings.enableRawTransfer = c.raw ? 1 : 0;
    testenv::ExpectBoxes({IDOK});
    RunScan();
    DefaultScanEngineHost().m_settings.enableRawTransfer = 0;
    ASSERT_EQ(testenv::BoxIds(), std::vector<int>{7450}) << "one message, and not the one for a full disk";
    EXPECT_TRUE(testenv::Boxes()[0].request.text.contains(QStringLiteral("pnm:0")));
    EXPECT_TRUE(owner.rows.empty());
    EXPECT_TRUE(SavedFiles().isEmpty()) << SavedFiles().join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Pnm, SaneScanRoadFaultsCutPage,
                         ::testing::Values(CutPage{"RawGrey", 2, true}, CutPage{"BlackAndWhite", 0, false},
                                           CutPage{"GreyJpeg", 2, false}),
                         [](const ::testing::TestParamInfo<CutPage>& info) { return info.param.name; });

// A network scanner (SANE's escl backend against the loopback eSCL server) with five sheets in its
// feeder.
class SaneDeviceEsclLoad : public SaneScanRoad {
protected:
    void SetUp() override {
        SaneScanRoad::SetUp();
        m_before = qgetenv("SANE_CONFIG_DIR");
        ASSERT_TRUE(m_scanner.Start());
        m_scanner.LoadFeeder(kSheets);
        const QString folder = testenv::NewFolder("escl-conf");
        ASSERT_TRUE(m_scanner.WriteConfig(folder));
        qputenv("SANE_CONFIG_DIR", QFile::encodeName(folder));
        sanetest::DriveDevice(m_scanner.SaneName());
        praxssane::ClearBackendOptions();
    }
    void TearDown() override {
        praxssane::AbandonLookups(); // the spare host knows the private folder only
        qputenv("SANE_CONFIG_DIR", m_before);
        SaneScanRoad::TearDown();
        m_scanner.Stop();
    }
    // The sheet each page of the multipage file is (told by its band), in order.
    std::vector<int> SavedSheets() {
        std::vector<int> sheets;
        for (const QString& file : Pages(false)) {
            praxssim::Raster page;
            std::string error;
            EXPECT_TRUE(LoadPageRgb(file, &page, &error)) << error;
            int band = 0;
            while (band < page.height && praxssim::Luminance(page.Pixel(page.width / 2, band)) < 128)
                ++band;
            sheets.push_back(CTestEsclServer::SheetOfBand(band, page.height));
        }
        return sheets;
    }
    static constexpr int kSheets = 5;
    CTestEsclServer m_scanner;
    QByteArray m_before;
};

// The third page request is answered with a fault: a body that is no JPEG, or HTTP 503. Every
// sheet the scanner fed is saved or named in the one message; the pages read whole are kept, in
// order.
struct EsclFault {
    const char* name;
    CTestEsclServer::Fault fault;
    int message;            // the one message, which names the device and the third sheet
    std::vector<int> saved; // the sheets saved, in order
    int fed;                // the sheets the scanner fed
};

class SaneScanRoadFaultsEscl : public SaneDeviceEsclLoad, public ::testing::WithParamInterface<EsclFault> {};

TEST_P(SaneScanRoadFaultsEscl, EverySheetFedIsSavedOrNamed) {
    const EsclFault& c = GetParam();
    m_scanner.FailRequest(3, c.fault);
    owner.param.m_multipage = 1;
    owner.param.m_colorMode = 2;
    testenv::ExpectBoxes({IDOK});
    RunScan();
    ASSERT_EQ(testenv::BoxIds(), std::vector<int>{c.message}) << "one message";
    const QString text = testenv::Boxes()[0].request.text;
    EXPECT_TRUE(text.contains(m_scanner.SaneName())) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("3 枚目"))) << text.toStdString();
    EXPECT_EQ(m_scanner.SheetsFed(), c.fed);
    EXPECT_EQ(SavedSheets(), c.saved);
    EXPECT_EQ(owner.rows.size(), c.saved.size());
    // The one sheet fed and not saved is the one the message names.
    EXPECT_EQ(int(c.saved.size()) + 1, m_scanner.SheetsFed());
}

INSTANTIATE_TEST_SUITE_P(
    ThirdRequest, SaneScanRoadFaultsEscl,
    ::testing::Values(EsclFault{"NoJpeg", CTestEsclServer::Fault::Garbage, 7823, {1, 2, 4, 5}, 5},
                      EsclFault{"Http503", CTestEsclServer::Fault::Unavailable, 7824, {1, 2}, 3}),
    [](const ::testing::TestParamInfo<EsclFault>& info) { return info.param.name; });

// A scanner that fails the third sheet it has fed with an answer that is no image: SANE's escl
// backend then asks for the next sheet at once and drops it, so the fourth sheet leaves the feeder
// and is never handed to the program. The one message names the third sheet, says that the sheet
// after it may be lost too, and how many pages the scan saved before it; the scan goes on, and
// every later sheet is saved.
TEST_F(SaneDeviceEsclLoad, SheetAfterOneThatIsNoImageIsSaidToBeMaybeLost) {
    m_scanner.FailRequest(3, CTestEsclServer::Fault::FedGarbage);
    owner.param.m_multipage = 1;
    owner.param.m_colorMode = 2;
    testenv::ExpectBoxes({IDOK});
    RunScan();
    ASSERT_EQ(testenv::BoxIds(), std::vector<int>{7823}) << "one message";
    const QString text = testenv::Boxes()[0].request.text;
    EXPECT_TRUE(text.contains(m_scanner.SaneName())) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("(3 枚目"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("その次の原稿も"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("この原稿より前の 2 ページ"))) << text.toStdString();
    EXPECT_EQ(m_scanner.SheetsFed(), kSheets);
    EXPECT_EQ(SavedSheets(), (std::vector<int>{1, 2, 5}));
    EXPECT_EQ(owner.rows.size(), 3u);
}

// An eSCL scanner that takes the request for the third sheet and then answers nothing at all,
// stopped by the user while the session waits for that sheet: the stop gives the scanner up when
// the deadline runs out, one message names the device and says that it does not answer (nothing
// of paper, jams or covers), and the two pages read whole are kept.
TEST_F(SaneDeviceEsclLoad, ScannerThatHangsIsNamedAndGivenUpAtTheStop) {
    m_scanner.FailRequest(3, CTestEsclServer::Fault::Stall);
    owner.param.m_multipage = 1;
    owner.param.m_colorMode = 2;
    std::atomic<bool> stopped{false};
    std::thread user([&] {
        if (testenv::WaitUntil([&] { return m_scanner.Stalled(); })) {
            stopped = true;
            DefaultScanEngineHost().m_scanning = 0;
        }
    });
    testenv::ExpectBoxes({IDOK, IDOK});
    RunScan();
    user.join();
    ASSERT_TRUE(stopped.load()) << "the third page request never came";
    ASSERT_EQ(testenv::BoxIds(), std::vector<int>{7827}) << "one message";
    const QString text = testenv::Boxes()[0].request.text;
    EXPECT_TRUE(text.contains(m_scanner.SaneName())) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("応答しない"))) << text.toStdString();
    EXPECT_EQ(praxssane::LastSheetFailure().kind, praxssane::SheetFailure::NotAnswering);
    EXPECT_EQ(SavedSheets(), (std::vector<int>{1, 2}));
    EXPECT_EQ(owner.rows.size(), 2u);
}

// An eSCL scanner that takes a request and then answers nothing at all (or the start of an answer
// and nothing more), stopped by the user while the session waits for it: at the device's open (its
// capabilities), at the first sheet's scan job, at the first page, or once two pages have been
// read. The stop ends the session: one message names the device and says that it does not answer
// (nothing of paper, jams or covers), the pages read whole are kept, and once the scanner answers
// again the next scan reads the sheets left in its feeder. How long each stop took is printed.
// The same holds when the stop's own thread comes back late from its cancel (a busy machine): by
// then the cancel's sane_cancel, which the scanner never answered either, has run out the deadline
// and ended the device's host itself, and the reader is back.
struct EsclStall {
    const char* name;
    CTestEsclServer::Request request;
    int nth;               // the request of that kind that is never answered
    bool halfAnswer;       // the status line and a header come, then nothing
    std::vector<int> kept; // the sheets saved before the stop
    bool lateCanceller = false;
};

class EsclStopStalled : public SaneDeviceEsclLoad, public ::testing::WithParamInterface<EsclStall> {};

TEST_P(EsclStopStalled, StopEndsTheSessionNamesTheScannerAndLeavesItFree) {
    if (qEnvironmentVariableIsSet("PRAXSDRV_SANE_INPROCESS"))
        GTEST_SKIP() << "a backend in this process cannot be given up (PRAXSDRV_SANE_INPROCESS)";
    const EsclStall& c = GetParam();
    m_scanner.StallAt(c.request, c.nth, c.halfAnswer);
    owner.param.m_multipage = 0;
    owner.param.m_colorMode = 2;
    std::atomic<bool> stopped{false};
    std::chrono::steady_clock::time_point stopAt;
    std::thread user([&] {
        if (testenv::WaitUntil([&] { return m_scanner.Stalled(); })) {
            stopAt = std::chrono::steady_clock::now();
            stopped = true;
            DefaultScanEngineHost().m_scanning = 0;
        }
    });
    praxssane::MakeCancellerLate(c.lateCanceller);
    testenv::ExpectBoxes({IDOK, IDOK});
    RunScan();
    const auto endedAt = std::chrono::steady_clock::now();
    praxssane::MakeCancellerLate(false);
    user.join();
    ASSERT_TRUE(stopped.load()) << "the request never came";
    std::cout << "[ stop     ] " << c.name << ": "
              << std::chrono::duration_cast<std::chrono::milliseconds>(endedAt - stopAt).count()
              << " ms from the stop to the session's end" << std::endl;
    ASSERT_EQ(testenv::BoxIds(), std::vector<int>{7827}) << "one message";
    const QString text = testenv::Boxes()[0].request.text;
    EXPECT_TRUE(text.contains(m_scanner.SaneName())) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("応答しない"))) << text.toStdString();
    EXPECT_EQ(owner.rows.size(), c.kept.size());
    EXPECT_EQ(SavedFiles().size(), c.kept.size());

    // The scanner answers again: a new scan opens it and reads every sheet still in its feeder.
    m_scanner.Release();
    const int left = kSheets - m_scanner.SheetsFed();
    ASSERT_GT(left, 0);
    testenv::ClearBoxes();
    RunScan();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>());
    EXPECT_EQ(owner.rows.size(), c.kept.size() + size_t(left));
    EXPECT_EQ(m_scanner.SheetsFed(), kSheets);
}

using Req = CTestEsclServer::Request;
INSTANTIATE_TEST_SUITE_P(
    Requests, EsclStopStalled,
    ::testing::Values(EsclStall{"Capabilities", Req::Capabilities, 1, false, {}},
                      EsclStall{"CapabilitiesHalfAnswered", Req::Capabilities, 1, true, {}},
                      EsclStall{"ScanJob", Req::ScanJob, 1, false, {}},
                      EsclStall{"ScanJobHalfAnswered", Req::ScanJob, 1, true, {}},
                      EsclStall{"FirstPage", Req::NextDocument, 1, false, {}},
                      EsclStall{"ThirdPage", Req::NextDocument, 3, false, {1, 2}},
                      EsclStall{"ThirdPageHalfAnswered", Req::NextDocument, 3, true, {1, 2}},
                      EsclStall{"FirstPageLateCanceller", Req::NextDocument, 1, false, {}, true},
                      EsclStall{"ThirdPageLateCanceller", Req::NextDocument, 3, false, {1, 2}, true}),
    [](const ::testing::TestParamInfo<EsclStall>& info) { return info.param.name; });

// Grey and colour pages from a SANE device keep the samples the device sent. Stored losslessly,
// every page is scanimage's page of the same device and window, pixel for pixel; stored as JPEG,
// it is the converter's one encoding of those samples (a page encoded, decoded and encoded again on
// its way would differ from both).
struct SamplesCase {
    const char* name;
    int colourMode;          // 2 grey, 3 colour
    int tiffCompressionGray; // 0 "NONE", 3 "JPEG"
};

class SaneScanRoadSamples : public SaneScanRoad, public ::testing::WithParamInterface<SamplesCase> {};

TEST_P(SaneScanRoadSamples, PagesHoldTheSamplesTheDeviceSent) {
    const SamplesCase& c = GetParam();
    praxssane::ClearBackendOptions(); // every sheet the whole Grid picture, as scanimage reads it
    praxssane::SetBackendOption("test-picture", "Grid");
    constexpr int kSheets = kFeederSheets;
    ScanTheFeeder(c.colourMode, c.tiffCompressionGray);
    CScanEngineHostValues& host = DefaultScanEngineHost();
    EXPECT_TRUE(testenv::BoxIds().empty());
    ASSERT_EQ(owner.rows.size(), size_t(kSheets));

    // scanimage's page of the same window, and (for JPEG) the converter's encoding of it.
    const QString folder = testenv::NewFolder("scanimage");
    QString expectedFile = folder + "/page.tif";
    QByteArray said;
    ASSERT_EQ(testenv::RunTool("scanimage",
                               {"-d",
                                "test:0",
                                "--mode",
                                c.colourMode == 3 ? "Color" : "Gray",
                                "--depth",
                                "8",
                                "--resolution",
                                QString::number(kResolution),
                                "-l",
                                "0",
                                "-t",
                                "0",
                                "-x",
                                QString::number(kWidthMm),
                                "-y",
                                QString::number(kLengthMm),
                                "--test-picture",
                                "Grid",
                                "--format=tiff",
                                "-o",
                                expectedFile},
                               &said),
              0)
        << said.toStdString();
    if (c.tiffCompressionGray == 3) {
        const QString encoded = folder + "/encoded.tif";
        ASSERT_EQ(testenv::RunTool(
                      testenv::InstallDir() + "/tools/vl3conv",
                      {expectedFile, encoded, "JPEG",
                       QString::number(CPageConverter::ConverterQuality(host.m_settings.jpegQuality))}),
                  0);
        expectedFile = encoded;
    }
    praxssim::Raster expected;
    std::string error;
    ASSERT_TRUE(LoadPageRgb(expectedFile, &expected, &error)) << error;
    for (int i = 0; i < kSheets; ++i) {
        SCOPED_TRACE(i);
        const TiffFields fields = FieldsOf(SavedPath(i));
        EXPECT_EQ(fields.compression, c.tiffCompressionGray == 3 ? COMPRESSION_JPEG : COMPRESSION_NONE);
        EXPECT_EQ(fields.samples, c.colourMode == 3 ? 3 : 1);
        praxssim::Raster page;
        ASSERT_TRUE(LoadPageRgb(SavedPath(i), &page, &error)) << error;
        ASSERT_EQ(page.width, expected.width);
        ASSERT_EQ(page.height, expected.height);
        size_t differing = 0;
        for (size_t k = 0; k < page.rgb.size(); ++k)
            differing += page.rgb[k] != expected.rgb[k];
        EXPECT_EQ(differing, 0u) << "of " << page.rgb.size() << " samples";
    }
}

INSTANTIATE_TEST_SUITE_P(Stored, SaneScanRoadSamples,
                         ::testing::Values(SamplesCase{"GreyUncompressed", 2, 0},
                                           SamplesCase{"GreyJpeg", 2, 3},
                                           SamplesCase{"ColourUncompressed", 3, 0},
                                           SamplesCase{"ColourJpeg", 3, 3}),
                         [](const ::testing::TestParamInfo<SamplesCase>& info) { return info.param.name; });

// A page's work file, once the page is saved and handed over whole, is written over by a later
// page instead of each page getting a new file: in the settings view with single-page targets
// only. The sheets lose more pixels a line one after the other, so each page is written over a
// larger one's file; every saved page must still be its own sheet, whole, and nothing else.
struct WorkPagesCase {
    const char* name;
    int colourMode;          // 2 grey, 3 colour
    int tiffCompressionGray; // 0 "NONE", 3 "JPEG" (through the converter)
    bool multipage;
    // The page files in the work folder when the session has ended: without the writing over,
    // one a sheet. With it, at most one more than the pages ever in flight at once: the three
    // saves the test allows and the page being read.
    int leastWorkFiles, mostWorkFiles;
};

class SaneScanRoadWorkPages : public SaneScanRoad, public ::testing::WithParamInterface<WorkPagesCase> {};

TEST_P(SaneScanRoadWorkPages, PagesWrittenOverEarlierWorkFilesAreSavedWhole) {
    const WorkPagesCase& c = GetParam();
    constexpr int kSheets = kFeederSheets;
    CScanPageSession::SetSavesInFlightForTest(3);
    const auto savesInFlight = qScopeGuard([] { CScanPageSession::SetSavesInFlightForTest(0); });
    const auto workFiles = [] { return QDir(GetLogWorkPath()).entryList({"vl*"}, QDir::Files); };
    const QStringList before = workFiles();
    ScanTheFeeder(c.colourMode, c.tiffCompressionGray, c.multipage);
    EXPECT_TRUE(testenv::BoxIds().empty());
    ASSERT_EQ(owner.rows.size(), size_t(kSheets));
    std::vector<int> sheets;
    for (int i = 1; i <= kSheets; ++i)
        sheets.push_back(i);
    if (c.multipage) {
        ExpectSheets(false, sheets, c.tiffCompressionGray == 3);
    } else {
        QStringList pages;
        for (int i = 0; i < kSheets; ++i)
            pages << SavedPath(i);
        ExpectSheetPages(pages, sheets, c.tiffCompressionGray == 3);
    }
    qsizetype made = 0;
    for (const QString& f : workFiles())
        made += !before.contains(f);
    EXPECT_GE(made, c.leastWorkFiles);
    EXPECT_LE(made, c.mostWorkFiles);
}

INSTANTIATE_TEST_SUITE_P(
    Saved, SaneScanRoadWorkPages,
    ::testing::Values(WorkPagesCase{"GreyUncompressedSinglePages", 2, 0, false, 1, 4},
                      WorkPagesCase{"ColourJpegSinglePages", 3, 3, false, 1, 4},
                      // A multipage target keeps each page's own work file (it may take them later).
                      WorkPagesCase{"GreyMultipageTiff", 2, 0, true, 10, 10}),
    [](const ::testing::TestParamInfo<WorkPagesCase>& info) { return info.param.name; });

// The host process of the device killed while a sheet is read: the sheet fails with one message,
// however many calls of the session find the host gone, and the pages before are kept.
class SaneDeviceHostScan : public SaneScanRoad {};

TEST_F(SaneDeviceHostScan, HostKilledMidSheetGivesOneMessage) {
    if (qEnvironmentVariableIsSet("PRAXSDRV_SANE_INPROCESS"))
        GTEST_SKIP() << "the backend runs in this process (PRAXSDRV_SANE_INPROCESS)";
    SlowSheet(3, 100000);
    owner.param.m_multipage = 1;
    int killed = 0;
    owner.onProgress = [&] {
        if (!killed && owner.rows.size() == 2 && DefaultScanEngineHost().m_inScannerCall.load()) {
            killed = praxssane::HostProcessId();
            if (killed > 0)
                ::kill(killed, SIGKILL);
        }
    };
    testenv::ExpectBoxes({IDOK, IDOK});
    RunScan();
    ASSERT_GT(killed, 0);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1037}) << "one failure, one message";
    ASSERT_EQ(owner.rows.size(), 2u);
    ExpectSheets(false, {1, 2});
}

TEST_F(SaneScanRoad, StopDuringTheFourthSheetKeepsThreeAndReadsNoMore) {
    // The fourth sheet comes slowly, in small pieces: the stop finds it in transfer.
    SlowSheet(4, 200000);
    owner.param.m_multipage = 1;
    bool stopped = false;
    owner.onProgress = [&] {
        CScanEngineHostValues& h = DefaultScanEngineHost();
        if (!stopped && owner.rows.size() == 3 && h.m_inScannerCall.load()) {
            stopped = true;
            h.m_scanning = 0;
        }
    };
    RunScan();
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(testenv::BoxIds().empty());
    EXPECT_EQ(owner.rows.size(), 3u);
    EXPECT_EQ(praxssane::SheetsStarted(), 4) << "a sheet after the stop was started";
    ExpectSheets(false, {1, 2, 3});
}

TEST_F(SaneScanRoad, ChosenDeviceThatIsMissingGivesTheMessageNotTheSimulator) {
    // Chosen for the run, or stored in the settings: either way the simulator never stands in.
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored);
        testenv::ClearBoxes();
        if (stored) {
            sanetest::DriveDevice("");
            DefaultScanEngineHost().m_settings.scannerDevice = QStringLiteral("test:7");
        } else {
            sanetest::DriveDevice("test:7");
        }
        testenv::ExpectBoxes({IDOK});
        RunScan();
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2215});
        EXPECT_EQ(praxssim::CallCount("zscOpenMulti"), 0);
        EXPECT_EQ(praxssane::LastOpenFailure(), praxssane::OpenFailure::NotFound);
        EXPECT_TRUE(owner.rows.empty());
    }
    DefaultScanEngineHost().m_settings.scannerDevice.clear();
}

// A device choice in the environment that names no device opens nothing: one message names the
// value, and neither the simulator nor the stored device scans in its place.
TEST_F(SaneScanRoad, DeviceChoiceThatNamesNoDeviceIsNamedInItsMessage) {
    DefaultScanEngineHost().m_settings.scannerDevice = QStringLiteral("test:0");
    for (const char* value : {"garbage", "sane:", "SIM", "test:0"}) {
        SCOPED_TRACE(value);
        testenv::ClearBoxes();
        qputenv("PRAXSDRV_DEVICE", value);
        testenv::ExpectBoxes({IDOK});
        RunScan();
        ASSERT_EQ(testenv::BoxIds(), std::vector<int>{7644});
        const QString text = testenv::Boxes()[0].request.text;
        EXPECT_TRUE(text.contains(QStringLiteral("「%1」").arg(QLatin1String(value)))) << text.toStdString();
        EXPECT_EQ(praxssim::CallCount("zscOpenMulti"), 0);
        EXPECT_TRUE(owner.rows.empty());
    }
    sanetest::DriveDevice("");
    DefaultScanEngineHost().m_settings.scannerDevice.clear();
}

TEST_F(SaneScanRoad, ScannerInformationNamesTheDevice) {
    sanetest::DriveDevice("");
    DefaultScanEngineHost().m_settings.scannerDevice = QStringLiteral("test:1");
    {
        CScsiTest dialog;
        ASSERT_TRUE(dialog.OnInitDialog());
        EXPECT_EQ(dialog.FieldText(1126), QStringLiteral("Noname"));
        EXPECT_EQ(dialog.FieldText(1127), QStringLiteral("frontend-tester"));
        EXPECT_EQ(dialog.FieldText(1129), QStringLiteral("Color Gray Halftone BW "));
        EXPECT_EQ(dialog.FieldText(1133), QStringLiteral("test:1"));
        EXPECT_TRUE(testenv::Boxes().empty());
    }
    // A chosen device that is not there is named, with the word that it is not connected.
    DefaultScanEngineHost().m_settings.scannerDevice = QStringLiteral("test:7");
    {
        CScsiTest dialog;
        ASSERT_TRUE(dialog.OnInitDialog());
        EXPECT_EQ(dialog.FieldText(1126), QStringLiteral("接続されていません"));
        EXPECT_EQ(dialog.FieldText(1133), QStringLiteral("test:7（接続されていません）"));
        EXPECT_TRUE(testenv::Boxes().empty());
    }
    DefaultScanEngineHost().m_settings.scannerDevice.clear();
    CScsiTest simulator;
    ASSERT_TRUE(simulator.OnInitDialog());
    EXPECT_EQ(simulator.FieldText(1126), QStringLiteral("Quillmere"));
    EXPECT_EQ(simulator.FieldText(1133), QString());
}

// One feeder load through SANE's net backend to saned on 127.0.0.1. saned listens on the SANE
// port (6566), which the net backend cannot change: the case runs again in a child process inside
// its own user and network namespace, where that port is the test's alone.
constexpr const char* kNetChild = "VELMORA_SANED_NAMESPACE";

void WriteConf(const QString& path, const QByteArray& text) {
    EXPECT_TRUE(testenv::WriteFileBytes(path, text)) << path.toStdString();
}

bool AcceptsOnSanePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(6566);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

class SaneScanRoadNet : public SaneScanRoad {
protected:
    void TearDown() override {
        if (m_saned.state() != QProcess::NotRunning) {
            m_saned.kill();
            m_saned.waitForFinished(testenv::kWaitDeadlineMs);
        }
        SaneScanRoad::TearDown();
    }
    // Runs the current case again in a child process inside its own user and network namespace,
    // and takes over the child's outcome. *ran is false in that child, which runs the case itself.
    void RunInNamespace(bool* ran) {
        *ran = qEnvironmentVariableIsSet(kNetChild) == false;
        if (!*ran)
            return;
        const QString unshare = QStandardPaths::findExecutable("unshare");
        if (unshare.isEmpty())
            GTEST_SKIP() << "unshare (util-linux) is not on PATH";
        QProcess probe;
        probe.start(unshare, {"-r", "-n", "true"});
        if (!probe.waitForFinished(testenv::kWaitDeadlineMs) || probe.exitCode() != 0)
            GTEST_SKIP() << "the kernel refuses user and network namespaces to this user";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kNetChild, "1");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(unshare, {"-r", "-n", QCoreApplication::applicationFilePath(),
                              QString("--gtest_filter=%1.%2").arg(info->test_suite_name(), info->name())});
        ASSERT_TRUE(testenv::FinishProcess(child));
        const QByteArray out = child.readAll();
        if (out.contains("[  SKIPPED ] 1 test"))
            GTEST_SKIP() << out.mid(out.indexOf("Skipped")).left(300).toStdString();
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
    }

    // Why the namespace's loopback device cannot be used; empty when it is up.
    static QString LoopbackUp() {
        QProcess lo;
        lo.start("ip", {"link", "set", "lo", "up"});
        if (!lo.waitForFinished(testenv::kWaitDeadlineMs) || lo.exitCode() != 0)
            return "the loopback device of the namespace cannot be brought up (iproute2's ip)";
        return QString();
    }

    // Why the case cannot run its saned here; empty when it runs. With `usersFile`, saned lets
    // only those users at the test backend (saned.users), and this client has no login to give.
    QString StartSaned(const QByteArray& usersFile = QByteArray()) {
        if (QStandardPaths::findExecutable("saned", {"/usr/sbin", "/sbin"}).isEmpty() &&
            QStandardPaths::findExecutable("saned").isEmpty())
            return "saned (sane-utils) is not installed";
        if (const QString why = LoopbackUp(); !why.isEmpty())
            return why;
        const QString server = testenv::NewFolder("saned-conf");
        const QString client = testenv::NewFolder("net-conf");
        WriteConf(server + "/dll.conf", "test\n");
        WriteConf(server + "/saned.conf", "127.0.0.1\n");
        WriteConf(server + "/test.conf", "number_of_devices 1\ngeometry_max 300.0\n");
        if (!usersFile.isEmpty())
            WriteConf(server + "/saned.users", usersFile);
        WriteConf(client + "/dll.conf", "net\n");
        WriteConf(client + "/net.conf", "connect_timeout = 10\n127.0.0.1\n");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SANE_CONFIG_DIR", server);
        m_saned.setProcessEnvironment(env);
        m_saned.setProcessChannelMode(QProcess::MergedChannels);
        const QString saned = QStandardPaths::findExecutable("saned", {"/usr/sbin", "/sbin"});
        m_saned.start(saned.isEmpty() ? QString("saned") : saned, {"-l", "-e", "-b", "127.0.0.1"});
        if (!m_saned.waitForStarted(testenv::kWaitDeadlineMs))
            return "saned does not start";
        if (!testenv::WaitUntil([&] { return AcceptsOnSanePort(); }))
            return "saned does not listen: " + QString::fromLocal8Bit(m_saned.readAll());
        // This process reaches SANE only through the net backend (SANE reads the folder at its
        // first use, which is still to come in this child).
        qputenv("SANE_CONFIG_DIR", QFile::encodeName(client));
        sanetest::DriveDevice("net:127.0.0.1:test:0");
        return QString();
    }
    QProcess m_saned;
};

TEST_F(SaneScanRoadNet, FeederLoadThroughSanedOnLoopback) {
    bool ran = false;
    RunInNamespace(&ran);
    if (ran)
        return;
    const QString why = StartSaned();
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    owner.param.m_multipage = 1;
    RunScan();
    EXPECT_TRUE(testenv::BoxIds().empty());
    ASSERT_EQ(owner.rows.size(), 10u);
    ExpectSheets(false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
}

TEST_F(SaneScanRoadNet, DeviceThatRefusesTheUserGivesTheRefusalMessageNotTheSimulator) {
    // saned lists the device to anyone but opens it only for its users; this client has no login:
    // sane_open answers SANE_STATUS_ACCESS_DENIED.
    bool ran = false;
    RunInNamespace(&ran);
    if (ran)
        return;
    const QString why = StartSaned("operator:secret:test\n");
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    owner.param.m_multipage = 1;
    testenv::ExpectBoxes({IDOK});
    RunScan();
    ASSERT_EQ(testenv::BoxIds(), std::vector<int>{7301}) << "one message: the refusal";
    const QString text = testenv::Boxes()[0].request.text;
    EXPECT_TRUE(text.contains("net:127.0.0.1:test:0")) << text.toStdString();
    EXPECT_EQ(praxssane::LastOpenFailure(), praxssane::OpenFailure::AccessDenied);
    EXPECT_EQ(praxssim::CallCount("zscOpenMulti"), 0) << "the simulator stood in";
    EXPECT_TRUE(owner.rows.empty());
}

TEST_F(SaneScanRoadNet, ScanRunsWhileALookUpHangsAndTheLookUpEndsWhenStopped) {
    // A network scanner that takes the connection and never answers: the settings dialog's device
    // look-up waits inside SANE's net backend. A scan started meanwhile must not wait for it, and
    // the program's exit stops it instead of waiting.
    bool ran = false;
    RunInNamespace(&ran);
    if (ran)
        return;
    if (const QString why = LoopbackUp(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(6566);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    const QString conf = testenv::NewFolder("net-conf");
    WriteConf(conf + "/dll.conf", "net\ntest\n");
    WriteConf(conf + "/net.conf", "connect_timeout = 10\n127.0.0.1\n");
    QFile testConf(sanetest::UseTestBackend() + "/test.conf");
    ASSERT_TRUE(testConf.open(QIODevice::ReadOnly));
    WriteConf(conf + "/test.conf", testConf.readAll());
    qputenv("SANE_CONFIG_DIR", QFile::encodeName(conf));

    struct Lookup {
        std::vector<praxssane::DeviceEntry> devices;
        std::string error;
        bool ok = true;
        std::atomic<bool> done{false};
    };
    auto lookup = std::make_shared<Lookup>();
    std::thread thread([lookup] {
        lookup->ok = praxssane::ListDevices(&lookup->devices, &lookup->error);
        lookup->done = true;
    });
    // The look-up has reached the silent peer once it has connected.
    pollfd pending{listener, POLLIN, 0};
    const bool connected = ::poll(&pending, 1, 30000) == 1;
    const int peer = connected ? ::accept(listener, nullptr, nullptr) : -1;
    EXPECT_TRUE(connected) << "the net backend never connected";

    owner.param.m_multipage = 1;
    RunScan();
    EXPECT_TRUE(testenv::BoxIds().empty());
    EXPECT_EQ(owner.rows.size(), 10u);
    EXPECT_FALSE(lookup->done.load()) << "the look-up ended on its own: it never held anything up";

    praxssane::AbandonLookups();
    EXPECT_TRUE(testenv::WaitUntil([&] { return lookup->done.load(); }))
        << "the look-up went on after it was stopped";
    if (lookup->done.load()) {
        thread.join();
        EXPECT_FALSE(lookup->ok);
        EXPECT_FALSE(lookup->error.empty());
    } else {
        thread.detach(); // (this child process ends with the case)
    }
    if (peer >= 0)
        ::close(peer);
    ::close(listener);
}

// The processes saned started for its clients.
std::vector<long> ChildrenOf(qint64 pid) {
    std::vector<long> children;
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* e = readdir(proc)) {
            const long child = std::atol(e->d_name);
            if (child <= 0)
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields[1].toLongLong() == pid)
                children.push_back(child);
        }
        closedir(proc);
    }
    return children;
}

// Ends saned and the processes it started for its clients, as a host that goes down does.
void KillWithChildren(qint64 pid) {
    for (long child : ChildrenOf(pid))
        ::kill(pid_t(child), SIGKILL);
    ::kill(pid_t(pid), SIGKILL);
}

// Stops (SIGSTOP) the processes saned started for its clients, as a host that hangs does; their ids.
std::vector<long> StopChildren(qint64 pid) {
    const std::vector<long> children = ChildrenOf(pid);
    for (long child : children)
        ::kill(pid_t(child), SIGSTOP);
    return children;
}

// saned killed while the third sheet is read: the net backend waits for data that never comes.
// Once the scanner has sent nothing for the set time the status line says so, naming it; the
// user's Stop then ends the sheet with a message that names the device, and the two pages read
// whole are kept.
class SaneStall : public SaneScanRoadNet {};

TEST_F(SaneStall, SanedKilledMidSheetIsNamedInTheStatusLineAndAfterStop) {
    bool ran = false;
    RunInNamespace(&ran);
    if (ran)
        return;
    const QString why = StartSaned();
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    SlowSheet(3, 100000);
    constexpr int kStallSeconds = 2;
    DefaultScanEngineHost().m_settings.scannerStallSeconds = kStallSeconds;
    owner.param.m_multipage = 1;
    std::atomic<bool> killed{false};
    std::atomic<bool> stopped{false};
    owner.onProgress = [&] {
        if (!killed && owner.rows.size() == 2 && DefaultScanEngineHost().m_inScannerCall.load()) {
            KillWithChildren(m_saned.processId());
            killed = true;
        }
    };
    // The user stops once the status line has named the silence.
    onSleep = [&](int64_t) {
        if (!stopped && owner.statusLinesShown.load() > 0) {
            stopped = true;
            DefaultScanEngineHost().m_scanning = 0;
        }
    };
    testenv::ExpectBoxes({IDOK});
    RunScan();
    DefaultScanEngineHost().m_settings.scannerStallSeconds = 60;
    ASSERT_TRUE(killed.load());
    ASSERT_TRUE(stopped.load()) << "the status line never named the silent scanner";
    ASSERT_FALSE(owner.statusLines.isEmpty());
    const QString first = owner.statusLines.first();
    EXPECT_TRUE(first.contains(QStringLiteral("net:127.0.0.1:test:0"))) << first.toStdString();
    EXPECT_TRUE(first.contains(QStringLiteral(" %1 秒").arg(kStallSeconds))) << first.toStdString();
    ASSERT_EQ(testenv::BoxIds(), std::vector<int>{7452}) << "one message, after the stop";
    EXPECT_TRUE(testenv::Boxes()[0].request.text.contains(QStringLiteral("net:127.0.0.1:test:0")));
    ASSERT_EQ(owner.rows.size(), 2u);
    ExpectSheets(false, {1, 2});
}

// saned's process for this client stopped (SIGSTOP): the connection stays open and silent, and
// every call that reaches the device waits. The user's Stop ends the session within one cancel
// deadline for the whole stop (not one for each call that waits, nor never), names the device as
// one that does not answer (once), and keeps the pages read whole: stopped before the first
// sheet's options are set, or while the third sheet is read.
struct StoppedDevice {
    const char* name;
    size_t rowsBefore; // the device is stopped once this many pages are in
    std::vector<int> kept;
};

class SaneStallStopped : public SaneStall, public ::testing::WithParamInterface<StoppedDevice> {};

TEST_P(SaneStallStopped, StopEndsWithinOneDeadline) {
    const StoppedDevice& c = GetParam();
    bool ran = false;
    RunInNamespace(&ran);
    if (ran)
        return;
    const QString why = StartSaned();
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    SlowSheet(3, 100000);
    // Long enough that what the stop does after the deadline (ending the host, the session's
    // end) fits many times in the second deadline's room on a busy machine.
    constexpr int kDeadlineMs = 10000;
    praxssane::SetCancelDeadline(kDeadlineMs);
    owner.param.m_multipage = 1;
    std::vector<long> stoppedChildren;
    std::atomic<bool> deviceStopped{false};
    owner.onProgress = [&] {
        if (!deviceStopped && owner.rows.size() == c.rowsBefore &&
            DefaultScanEngineHost().m_inScannerCall.load()) {
            stoppedChildren = StopChildren(m_saned.processId());
            deviceStopped = !stoppedChildren.empty();
        }
    };
    // The user's Stop comes from outside the session, which may be inside a call to the device.
    std::chrono::steady_clock::time_point stopAt;
    std::thread user([&] {
        if (testenv::WaitUntil([&] { return deviceStopped.load(); })) {
            stopAt = std::chrono::steady_clock::now();
            DefaultScanEngineHost().m_scanning = 0;
        }
    });
    testenv::ExpectBoxes({IDOK, IDOK});
    RunScan();
    const auto ended = std::chrono::steady_clock::now();
    user.join();
    praxssane::SetCancelDeadline(0);
    for (long child : stoppedChildren)
        ::kill(pid_t(child), SIGCONT);
    ASSERT_TRUE(deviceStopped.load()) << "saned started no process for the client";
    // Two deadlines one after the other would take twice as long as one.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - stopAt).count(), 2 * kDeadlineMs);
    // The device given up at the stop is named once, whichever call of the stop gave it up.
    ASSERT_EQ(testenv::BoxIds(), std::vector<int>{7827}) << "one message";
    const QString text = testenv::Boxes()[0].request.text;
    EXPECT_TRUE(text.contains(QStringLiteral("net:127.0.0.1:test:0"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("応答しない"))) << text.toStdString();
    ASSERT_EQ(owner.rows.size(), c.kept.size());
    ExpectSheets(false, c.kept);
}

INSTANTIATE_TEST_SUITE_P(Saned, SaneStallStopped,
                         ::testing::Values(StoppedDevice{"BeforeTheFirstSheet", 0, {}},
                                           StoppedDevice{"DuringTheThirdSheet", 2, {1, 2}}),
                         [](const ::testing::TestParamInfo<StoppedDevice>& info) { return info.param.name; });

} // namespace
