// The driver functions over a real SANE device: the `test` backend of the installed libsane. Every
// composition and sample depth the device can send, three-pass colour, a length not known ahead,
// short reads and padded lines, each checked pixel by pixel against the backend's Grid picture
// (black and white squares of 10 mm from the area's corner). The option-name matching is checked
// against the spellings of real backends.

#include "praxsdrv/CSaneHostClient.h"
#include "praxsdrv/CSaneInProcess.h"
#include "praxsdrv/CSaneLineConverter.h"
#include "praxsdrv/CSaneNames.h"
#include "praxsdrv/PraxsDeviceChoice.h"
#include "praxsdrv/PraxsSaneControl.h"
#include "praxsdrv/praxsdrv.h"
#include "support/SaneTestBackend.h"
#include "support/TestEnvironment.h"
#include "support/TestEscl.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <jpeglib.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const wchar_t* const kNames[3] = {L"QV K318p for Trevis S900", L"", L""};

// A page as the engine receives it, turned into luminance (0 black .. 255 white).
struct Page {
    ZscWindowParamRec window{};
    ZscScanResultRec first{}, last{};
    int width = 0, height = 0;
    std::vector<uint8_t> lum;
    std::vector<uint8_t> bytes;
    int endResult = 0;
    int Lum(int x, int y) const { return lum[size_t(y) * width + x]; }
};

struct BackendOption {
    const char* name;
    const char* value;
};

template <typename Rec> Rec Take(Rec* p) {
    if (!p)
        return Rec{}; // the call failed (and said so): nothing to take
    Rec r = *p;
    zscFreeMemory(&p);
    return r;
}

bool DecodeJpeg(const std::vector<uint8_t>& data, Page* page) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), data.size());
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK)
        return false;
    cinfo.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&cinfo);
    page->width = int(cinfo.output_width);
    page->height = int(cinfo.output_height);
    page->lum.resize(size_t(page->width) * page->height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = page->lum.data() + size_t(cinfo.output_scanline) * page->width;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

class SaneDevice : public ::testing::Test {
protected:
    void SetUp() override {
        sanetest::UseTestBackend();
        sanetest::DriveDevice("test:0");
        praxssane::ClearBackendOptions();
    }
    void TearDown() override {
        praxssane::HoldReaderAfterCancel(false);
        praxssane::SetCancelDeadline(0);
        if (handle)
            zscClose(&handle);
        praxssane::ClearBackendOptions();
        sanetest::DriveDevice("");
    }

    void OpenAndLock() {
        ASSERT_EQ(zscOpenMulti(kNames, 3, 0, 1, nullptr, &handle), ZSC_OK);
        ASSERT_EQ(zscLockEx(handle, 1000, 1), ZSC_OK);
    }

    void StartSlowSheet();

    int WaitReady(int maxPolls = 2000) {
        for (int i = 0; i < maxPolls; ++i) {
            const int r = zscScanReady(handle);
            if (r != ZSC_READY)
                return r;
        }
        return ZSC_READY;
    }

    // One sheet as the engine reads it: ready, scan, window, result, bands until the end.
    Page ScanSheet(int composition, int compression, int resolution, double widthMm, double lengthMm,
                   int threshold = 128) {
        Page page;
        EXPECT_EQ(WaitReady(), ZSC_OK);
        EXPECT_EQ(zscScan(handle), ZSC_OK);
        ZscWindowParamRec* wp = nullptr;
        EXPECT_EQ(zscGetWindowParam(handle, &wp), ZSC_OK);
        ZscWindowParamRec w = Take(wp);
        w.Composition = uint8_t(composition);
        w.BitsPerPixel = uint8_t(composition == ZSC_COMP_GRAY ? 8 : composition == ZSC_COMP_BW ? 1 : 24);
        w.Compression = uint8_t(compression);
        w.JpegQuality = 255;
        w.XResolution = w.YResolution = resolution;
        w.XOffset = w.YOffset = 0;
        w.Width = int(std::lround(widthMm / 25.4 * resolution));
        w.Length = w.SecondLength = int(std::lround(lengthMm / 25.4 * resolution));
        w.Threshold = uint8_t(threshold);
        EXPECT_EQ(zscSetWindowParam(handle, &w), ZSC_OK);
        EXPECT_EQ(zscGetWindowParam(handle, &wp), ZSC_OK);
        page.window = Take(wp);
        ZscScanResultRec* rp = nullptr;
        int r = ZSC_READY;
        for (int i = 0; i < 2000 && r == ZSC_READY; ++i)
            r = zscGetScanResult(handle, &rp);
        EXPECT_EQ(r, ZSC_OK);
        if (r != ZSC_OK)
            return page;
        page.first = Take(rp);
        const bool oneBit = composition == ZSC_COMP_BW || composition == ZSC_COMP_HALFTONE;
        const int bpl = oneBit                         ? page.first.ScanWidthBoundary / 8
                        : composition == ZSC_COMP_GRAY ? page.first.ScanWidth
                                                       : page.first.ScanWidth * 3;
        const int band = compression ? 65536 : std::max(1, 65536 / bpl) * bpl;
        std::vector<uint8_t> buffer(static_cast<size_t>(band));
        for (int polls = 0; polls < 200000; ++polls) {
            int length = band;
            r = zscRead(handle, buffer.data(), &length);
            if (r == ZSC_READY)
                continue;
            if (r != ZSC_OK && r != ZSC_END)
                break;
            if (r == ZSC_OK) {
                EXPECT_EQ(length, band) << "a band that is not the last came short";
            }
            page.bytes.insert(page.bytes.end(), buffer.begin(), buffer.begin() + length);
            if (r == ZSC_END)
                break;
        }
        page.endResult = r;
        if (r != ZSC_END)
            return page; // the last device error stays for zscGetIITLastError
        if (zscGetScanResult(handle, &rp) == ZSC_OK)
            page.last = Take(rp);
        if (compression) {
            EXPECT_TRUE(DecodeJpeg(page.bytes, &page));
            return page;
        }
        page.width = page.first.ScanWidth;
        page.height = bpl > 0 ? int(page.bytes.size() / size_t(bpl)) : 0;
        page.lum.resize(size_t(page.width) * page.height);
        for (int y = 0; y < page.height; ++y) {
            const uint8_t* line = page.bytes.data() + size_t(y) * bpl;
            for (int x = 0; x < page.width; ++x) {
                int v;
                if (oneBit)
                    v = (line[x >> 3] & (0x80 >> (x & 7))) ? 0 : 255;
                else if (composition == ZSC_COMP_GRAY)
                    v = 255 - line[x]; // raw grey: 0 is white
                else
                    v = (299 * line[x * 3] + 587 * line[x * 3 + 1] + 114 * line[x * 3 + 2] + 500) / 1000;
                page.lum[size_t(y) * page.width + x] = uint8_t(v);
            }
        }
        return page;
    }

    int handle = 0;
};

// Pixels that differ from the Grid picture: squares of 10 mm, the first one white, away from the
// edges by a pixel (and by more for JPEG's ringing).
int GridMismatches(const Page& page, int resolution, double margin) {
    const double square = 10.0 / 25.4 * resolution;
    int wrong = 0;
    for (int y = 0; y < page.height; ++y) {
        const double fy = y / square;
        if (std::abs(fy - std::round(fy)) * square < margin)
            continue;
        for (int x = 0; x < page.width; ++x) {
            const double fx = x / square;
            if (std::abs(fx - std::round(fx)) * square < margin)
                continue;
            const bool black = (int(fx) + int(fy)) % 2 == 1;
            const int v = page.Lum(x, y);
            if (black ? v > 64 : v < 192)
                ++wrong;
        }
    }
    return wrong;
}

TEST_F(SaneDevice, InformationRecordComesFromTheDevice) {
    OpenAndLock();
    ZscInformationRec* info = nullptr;
    ASSERT_EQ(zscGetInformation(handle, &info), ZSC_OK);
    EXPECT_EQ(std::wstring(info->VendorId), L"Noname");
    EXPECT_EQ(std::wstring(info->ProductId), L"frontend-tester");
    EXPECT_EQ(std::wstring(info->Revision).size(), 4u);
    // Grey and colour modes; black and white by thresholding grey; never red-black.
    EXPECT_EQ(info->Capability, 0x0F);
    EXPECT_EQ(info->MinResolution, 1);
    EXPECT_EQ(info->MaxResolution, 1200);
    EXPECT_EQ(info->MaxWidth, int(300 / 25.4 * 1200));
    EXPECT_EQ(info->MaxLength, int(300 / 25.4 * 1200));
    zscFreeMemory(&info);
    EXPECT_EQ(praxssane::LastOpenFailure(), praxssane::OpenFailure::None);
}

struct Composition {
    const char* name;
    int composition;
    int compression;
    std::vector<BackendOption> options;
    int lostPixels = 0; // ppl-loss: pixels the device leaves out at each line's end
};

class SaneDeviceCompositions : public SaneDevice, public ::testing::WithParamInterface<Composition> {};

TEST_P(SaneDeviceCompositions, GridComesThroughPixelForPixel) {
    const Composition& c = GetParam();
    praxssane::SetBackendOption("test-picture", "Grid");
    for (const BackendOption& o : c.options)
        praxssane::SetBackendOption(o.name, o.value);
    OpenAndLock();
    const int res = 100;
    const Page page = ScanSheet(c.composition, c.compression, res, 50, 40);
    ASSERT_EQ(page.endResult, ZSC_END);
    EXPECT_EQ(page.window.XResolution, res) << "the window reports the resolution set";
    const int width = int(50 / 25.4 * res) - c.lostPixels;
    EXPECT_NEAR(page.width, width, 1);
    EXPECT_NEAR(page.height, int(40 / 25.4 * res), 1);
    EXPECT_EQ(page.last.ScanHeight, page.height) << "the length is known once the page has ended";
    EXPECT_EQ(GridMismatches(page, res, c.compression ? 3 : 1.5), 0);
    // The picture really has both colours: a wrong test picture (solid black) cannot pass.
    int black = 0;
    for (uint8_t v : page.lum)
        black += v < 128;
    EXPECT_GT(black, int(page.lum.size()) / 3);
    EXPECT_LT(black, int(page.lum.size()) * 2 / 3);
}

std::string CompositionName(const ::testing::TestParamInfo<Composition>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SaneDeviceCompositions,
    ::testing::Values(
        Composition{"BlackWhiteFromGrey", ZSC_COMP_BW, 0, {}},
        Composition{"BlackWhiteFromOneBitGrey", ZSC_COMP_BW, 0, {{"depth", "1"}}},
        Composition{"BlackWhiteFromColour", ZSC_COMP_BW, 0, {{"mode", "Color"}}},
        Composition{"GreyRaw", ZSC_COMP_GRAY, 0, {}},
        Composition{"GreyRaw16", ZSC_COMP_GRAY, 0, {{"depth", "16"}}},
        Composition{"GreyJpeg", ZSC_COMP_GRAY, 1, {}},
        Composition{"GreyFromColour", ZSC_COMP_GRAY, 0, {{"mode", "Color"}}},
        Composition{"ColourRaw", ZSC_COMP_COLOR_RAW, 0, {}},
        Composition{"ColourRaw16", ZSC_COMP_COLOR_RAW, 0, {{"depth", "16"}}},
        Composition{"ColourJpeg", ZSC_COMP_COLOR_JPEG, 1, {}},
        Composition{"ColourThreePass", ZSC_COMP_COLOR_RAW, 0, {{"three-pass", "yes"}}},
        Composition{"ColourThreePassJpeg", ZSC_COMP_COLOR_JPEG, 1, {{"three-pass", "yes"}}},
        Composition{"ShortReads", ZSC_COMP_GRAY, 0, {{"read-limit", "yes"}, {"read-limit-size", "333"}}},
        Composition{"PaddedLines", ZSC_COMP_GRAY, 0, {{"ppl-loss", "7"}}, 7},
        Composition{"PaddedOneBitLines", ZSC_COMP_BW, 0, {{"depth", "1"}, {"ppl-loss", "5"}}, 5}),
    CompositionName);

TEST_F(SaneDevice, PaddingIsLeftOutOfTheLine) {
    // ppl-loss: each line carries bytes beyond its pixels; the page is narrower, not skewed.
    praxssane::SetBackendOption("test-picture", "Grid");
    praxssane::SetBackendOption("ppl-loss", "9");
    OpenAndLock();
    const Page page = ScanSheet(ZSC_COMP_GRAY, 0, 100, 50, 40);
    ASSERT_EQ(page.endResult, ZSC_END);
    EXPECT_EQ(page.first.ScanWidth, int(50 / 25.4 * 100) - 9);
    EXPECT_EQ(GridMismatches(page, 100, 1.5), 0);
}

TEST_F(SaneDevice, PageOfManyBufferPiecesComesThroughWholeAndInOrder) {
    // An A4 page is queued in many pieces whose memory the reader reuses once they are handed out;
    // sheet after sheet, a stale or reordered piece would break the grid.
    praxssane::SetBackendOption("test-picture", "Grid");
    OpenAndLock();
    const int res = 254; // the grid's 10 mm squares are 100 pixels: no rounding over the page
    for (const int composition : {ZSC_COMP_GRAY, ZSC_COMP_BW, ZSC_COMP_GRAY}) {
        SCOPED_TRACE(composition);
        const Page page = ScanSheet(composition, 0, res, 210, 297);
        ASSERT_EQ(page.endResult, ZSC_END);
        EXPECT_NEAR(page.height, int(297 / 25.4 * res), 1);
        EXPECT_EQ(int64_t(page.bytes.size()), int64_t(page.last.BytesPerLine) * page.height);
        EXPECT_EQ(GridMismatches(page, res, 1.5), 0);
    }
}

TEST_F(SaneDevice, LengthUnknownUntilThePageEnds) {
    // A hand scanner reports lines = -1: the result has no length until the page has ended.
    praxssane::SetBackendOption("test-picture", "Grid");
    praxssane::SetBackendOption("hand-scanner", "yes");
    for (int compression : {0, 1}) {
        SCOPED_TRACE(compression);
        OpenAndLock();
        const Page page = ScanSheet(ZSC_COMP_GRAY, compression, 100, 50, 40);
        ASSERT_EQ(page.endResult, ZSC_END);
        // The first result is asked for while the device reads: it holds no length, or, when the
        // reader had already reached the page's end (a busy machine), the page's own length.
        if (page.first.ScanHeight != 0) {
            EXPECT_EQ(page.first.ScanHeight, page.height);
            EXPECT_NE(page.first.DetectResult & 4u, 0u);
        } else {
            EXPECT_EQ(page.first.DetectResult & 4u, 0u);
        }
        EXPECT_GT(page.last.ScanHeight, 0);
        EXPECT_EQ(page.last.ScanHeight, page.height);
        EXPECT_EQ(GridMismatches(page, 100, compression ? 3 : 1.5), 0);
        ASSERT_EQ(zscUnLock(handle, 1000), ZSC_OK);
        ASSERT_EQ(zscClose(&handle), ZSC_OK);
    }
}

TEST_F(SaneDevice, ThresholdOfTheWindowDecidesBlackAndWhite) {
    // Solid grey is not offered; a colour pattern has mid tones. The window's threshold moves the
    // share of black pixels of a device without a black-and-white mode.
    praxssane::SetBackendOption("test-picture", "Color pattern");
    OpenAndLock();
    int previous = -1;
    for (int threshold : {20, 128, 240}) {
        const Page page = ScanSheet(ZSC_COMP_BW, 0, 75, 60, 60, threshold);
        ASSERT_EQ(page.endResult, ZSC_END);
        int black = 0;
        for (uint8_t v : page.lum)
            black += v == 0;
        EXPECT_GT(black, previous) << "threshold " << threshold;
        previous = black;
    }
}

TEST_F(SaneDevice, FeederGivesTenSheetsThenSaysEmpty) {
    OpenAndLock();
    for (int sheet = 1; sheet <= 10; ++sheet) {
        SCOPED_TRACE(sheet);
        const Page page = ScanSheet(ZSC_COMP_BW, 0, 50, 30, 30);
        ASSERT_EQ(page.endResult, ZSC_END);
    }
    EXPECT_FALSE(praxssane::FeederEmpty());
    // The eleventh start: the feeder is empty, the device waits for paper as an empty tray does.
    EXPECT_EQ(WaitReady(5), ZSC_READY);
    EXPECT_TRUE(praxssane::FeederEmpty());
    ZscStatusRec* status = nullptr;
    ASSERT_EQ(zscGetStatus(handle, &status), ZSC_OK);
    EXPECT_EQ(status->SheetsInFeeder, 0);
    EXPECT_EQ(status->Status & 0xF, unsigned(ZSC_STATE_LOCKED));
    zscFreeMemory(&status);
    EXPECT_EQ(praxssane::SheetsStarted(), 11);
    EXPECT_EQ(zscUnLock(handle, 1000), ZSC_OK);
}

// The device keeps its options from sheet to sheet, as a batch scan sets them once: they are set
// when the window changes or a test option comes or goes, and each sheet still reads as asked.
TEST_F(SaneDevice, OptionsAreSetForAWindowNotForEverySheet) {
    praxssane::SetBackendOption("test-picture", "Grid");
    praxssane::SetBackendOption("test-picture", "Solid white", 2, 2);
    OpenAndLock();
    const auto white = [](const Page& p) {
        return !p.lum.empty() && *std::min_element(p.lum.begin(), p.lum.end()) >= 192;
    };
    struct Sheet {
        int resolution;
        bool white;
        int settings; // after the sheet was read (and the next one started)
    };
    // Counted after each sheet was read, the next one started as it ended: set for the window (no
    // test option belongs to a window alone), for sheet 1 with its test picture and for sheet 2
    // with the white one; for sheet 3 the white one goes; sheets 4 to 6 keep them. Sheet 6's new
    // window gives up the sheet started with the old one and sets them for the window and for the
    // sheet after it.
    const Sheet sheets[] = {{50, false, 3}, {50, true, 4},  {50, false, 4},
                            {50, false, 4}, {50, false, 4}, {100, false, 6}};
    int number = 0;
    for (const Sheet& sheet : sheets) {
        SCOPED_TRACE(++number);
        const Page page = ScanSheet(ZSC_COMP_BW, 0, sheet.resolution, 30, 30);
        ASSERT_EQ(page.endResult, ZSC_END);
        EXPECT_EQ(page.width, int(std::lround(30 / 25.4 * sheet.resolution)));
        EXPECT_EQ(white(page), sheet.white);
        if (!sheet.white) {
            EXPECT_EQ(GridMismatches(page, sheet.resolution, 1.5), 0);
        }
        EXPECT_EQ(praxssane::WindowSettings(), sheet.settings);
    }
}

// The feeder after its last sheet, and the flatbed after its one sheet: the first ask after the
// device has run out answers at once (the session can end without waiting); every ask after it
// pauses, so that a caller waiting for paper does not spin.
struct EmptySource {
    const char* name;
    unsigned source; // bits 12-13 of the action record's flags
    int sheets;
};

class SaneDeviceEmptyFeeder : public SaneDevice, public ::testing::WithParamInterface<EmptySource> {};

TEST_P(SaneDeviceEmptyFeeder, EmptyFeederIsToldAtOnceAndLaterAsksPause) {
    const EmptySource& c = GetParam();
    ASSERT_EQ(zscOpenMulti(kNames, 3, 0, 1, nullptr, &handle), ZSC_OK);
    // Two sessions (locks) on the open device: each tells its empty feeder at once.
    for (int session = 1; session <= 2; ++session) {
        SCOPED_TRACE(session);
        ASSERT_EQ(zscLockEx(handle, 1000, 1), ZSC_OK);
        praxssane::ClearBackendOptions();
        ZscActionParamRec* ap = nullptr;
        ASSERT_EQ(zscGetActionParam(handle, &ap), ZSC_OK);
        ZscActionParamRec action = Take(ap);
        action.Flags = (action.Flags & ~(3u << 12)) | (c.source << 12);
        ASSERT_EQ(zscSetActionParam(handle, &action), ZSC_OK);
        for (int sheet = 1; sheet <= c.sheets; ++sheet) {
            SCOPED_TRACE(sheet);
            ASSERT_EQ(ScanSheet(ZSC_COMP_BW, 0, 50, 30, 30).endResult, ZSC_END);
        }
        // (the feeder's start after the last sheet may still be on its way to the device)
        int r = ZSC_OK;
        for (int i = 0; i < 200 && (i == 0 || !praxssane::FeederEmpty()); ++i)
            r = zscScanReady(handle);
        ASSERT_TRUE(praxssane::FeederEmpty());
        EXPECT_EQ(r, ZSC_READY);
        EXPECT_EQ(praxssane::EmptyFeederPauses(), 0);
        for (int ask = 1; ask <= 2; ++ask) {
            EXPECT_EQ(zscScanReady(handle), ZSC_READY);
            EXPECT_EQ(praxssane::EmptyFeederPauses(), ask);
        }
        EXPECT_EQ(zscUnLock(handle, 1000), ZSC_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, SaneDeviceEmptyFeeder,
                         ::testing::Values(EmptySource{"Feeder", 2, 10}, EmptySource{"Flatbed", 1, 1}),
                         [](const ::testing::TestParamInfo<EmptySource>& info) { return info.param.name; });

struct Failure {
    const char* status;
    int result;
    int sense;
};

class SaneDeviceFailures : public SaneDevice, public ::testing::WithParamInterface<Failure> {};

TEST_P(SaneDeviceFailures, ReadFailureKeepsItsMeaning) {
    const Failure& f = GetParam();
    // Sheet 1 reads whole; sheet 2 fails; sheet 3 reads whole again.
    praxssane::SetBackendOption("read-return-value", f.status, 2, 2);
    OpenAndLock();
    EXPECT_EQ(ScanSheet(ZSC_COMP_GRAY, 0, 50, 30, 30).endResult, ZSC_END);
    const Page failed = ScanSheet(ZSC_COMP_GRAY, 0, 50, 30, 30);
    EXPECT_EQ(failed.endResult, f.result);
    int last = 0;
    EXPECT_EQ(zscGetIITLastError(handle, &last), f.sense);
    if (f.result == ZSC_ERR_IIT_MEDIUMERROR && f.sense == ZSC_SENSE_MEDIUM_NOT_PRESENT) {
        // The feeder ran out: the device waits for paper.
        EXPECT_EQ(WaitReady(5), ZSC_READY);
        EXPECT_TRUE(praxssane::FeederEmpty());
        return;
    }
    EXPECT_FALSE(praxssane::FeederEmpty());
    EXPECT_EQ(ScanSheet(ZSC_COMP_GRAY, 0, 50, 30, 30).endResult, ZSC_END);
}

std::string FailureName(const ::testing::TestParamInfo<Failure>& info) {
    return std::string(info.param.status).substr(12);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, SaneDeviceFailures,
    ::testing::Values(Failure{"SANE_STATUS_JAMMED", ZSC_ERR_IIT_HARDWAREERROR, ZSC_SENSE_DOCUMENT_JAM},
                      Failure{"SANE_STATUS_COVER_OPEN", ZSC_ERR_IIT_MEDIUMERROR, 0x2049000},
                      Failure{"SANE_STATUS_IO_ERROR", ZSC_ERR_IIT_ILLEGALREQUST,
                              ZSC_SENSE_COMMUNICATION_FAILURE},
                      Failure{"SANE_STATUS_DEVICE_BUSY", ZSC_ERR_IIT_LOCKED, 0},
                      Failure{"SANE_STATUS_NO_MEM", ZSC_ERR_OUT_OF_MEMORY, 0},
                      Failure{"SANE_STATUS_CANCELLED", ZSC_CANCEL, 0},
                      Failure{"SANE_STATUS_NO_DOCS", ZSC_ERR_IIT_MEDIUMERROR, ZSC_SENSE_MEDIUM_NOT_PRESENT},
                      Failure{"SANE_STATUS_ACCESS_DENIED", ZSC_ERR_ETC, 0}),
    FailureName);

// A slow device: sheet 1 (grey, 300 pixels square at 100 dpi) comes 100 bytes at a time, so that
// a cancel finds the reader waiting in sane_read. Answers the first read (nothing there yet).
void SaneDevice::StartSlowSheet() {
    praxssane::SetBackendOption("read-delay", "yes", 1, 1);
    praxssane::SetBackendOption("read-delay-duration", "200000", 1, 1);
    praxssane::SetBackendOption("read-limit", "yes", 1, 1);
    praxssane::SetBackendOption("read-limit-size", "100", 1, 1);
    OpenAndLock();
    ASSERT_EQ(WaitReady(), ZSC_OK);
    ASSERT_EQ(zscScan(handle), ZSC_OK);
    ZscWindowParamRec* wp = nullptr;
    ASSERT_EQ(zscGetWindowParam(handle, &wp), ZSC_OK);
    ZscWindowParamRec w = Take(wp);
    w.Composition = ZSC_COMP_GRAY;
    w.BitsPerPixel = 8;
    w.XResolution = w.YResolution = 100;
    w.Width = w.Length = w.SecondLength = 300;
    w.JpegQuality = 255;
    w.Threshold = 128;
    ASSERT_EQ(zscSetWindowParam(handle, &w), ZSC_OK);
    std::vector<uint8_t> buffer(30000);
    int length = int(buffer.size());
    EXPECT_EQ(zscRead(handle, buffer.data(), &length), ZSC_READY);
}

TEST_F(SaneDevice, CancelEndsTheSheetAndTheNextOneReadsWhole) {
    ASSERT_NO_FATAL_FAILURE(StartSlowSheet());
    EXPECT_EQ(zscScanCancel(handle, 0), ZSC_OK);
    EXPECT_EQ(praxssane::SheetsStarted(), 1);
    const Page next = ScanSheet(ZSC_COMP_GRAY, 0, 100, 76.2, 76.2); // the same window
    EXPECT_EQ(next.endResult, ZSC_END);
    // The cancelled sheet, the one read whole, and the one after it, started as that one ended.
    EXPECT_EQ(praxssane::SheetsStarted(), 3);
}

// A stop given just as a sheet has been read whole finds the feeder's next sheet started ahead, or
// being started, by the reader (through a host process). SANE's test backend reads every sheet on
// a thread of its own that it cancels asynchronously at the sheet's end, and at a cancel: a thread
// cancelled on its way out can leave a C library lock held, and the next call hangs. Small sheets
// read in quick succession make that likeliest. The device goes on, with the same host, however
// often it happens.
TEST_F(SaneDevice, StopsAsTheNextSheetStartsLeaveTheDeviceReading) {
    // Every cancel here must end by itself: the device has the tests' common deadline to let go.
    praxssane::SetCancelDeadline(testenv::kWaitDeadlineMs);
    for (int load = 0; load < 30; ++load) {
        SCOPED_TRACE(load);
        OpenAndLock();
        const int host = praxssane::HostProcessId(); // 0 with the backend in this process
        // Two starts each (the sheet read and the one started after it), within the ten sheets.
        for (int stop = 0; stop < 4; ++stop) {
            SCOPED_TRACE(stop);
            ASSERT_EQ(ScanSheet(ZSC_COMP_BW, 0, 50, 30, 30).endResult, ZSC_END);
            ASSERT_EQ(zscScanCancel(handle, 0), ZSC_OK);
            ASSERT_EQ(praxssane::HostProcessId(), host) << "the host was killed";
        }
        ASSERT_EQ(ScanSheet(ZSC_COMP_BW, 0, 50, 30, 30).endResult, ZSC_END);
        ASSERT_EQ(zscUnLock(handle, 1000), ZSC_OK);
        ASSERT_EQ(zscClose(&handle), ZSC_OK);
    }
}

TEST_F(SaneDevice, DeviceThatKeepsTheReaderAfterACancelIsClosedNotWaitedFor) {
    // The device stays inside sane_read after the cancel (held until the end of the case). The
    // cancel ends as a hardware error once the deadline has passed, instead of waiting for ever.
    praxssane::SetCancelDeadline(300);
    praxssane::HoldReaderAfterCancel(true);
    ASSERT_NO_FATAL_FAILURE(StartSlowSheet());
    EXPECT_EQ(zscScanCancel(handle, 0), ZSC_ERR_IIT_ILLEGALREQUST);
    int last = 0;
    EXPECT_EQ(zscGetIITLastError(handle, &last), ZSC_SENSE_COMMUNICATION_FAILURE);
    // The device is closed: nothing more is read from it, and closing the handle is clean.
    std::vector<uint8_t> buffer(30000);
    int length = int(buffer.size());
    EXPECT_EQ(zscRead(handle, buffer.data(), &length), ZSC_ERR_INVALIDHANDLE);
    EXPECT_EQ(zscUnLock(handle, 1000), ZSC_ERR_INVALIDHANDLE);
    EXPECT_EQ(zscClose(&handle), ZSC_OK);
    EXPECT_EQ(handle, 0);
    // Once the backend lets go, the lost reader closes its SANE handle; the device opens again and
    // a sheet reads whole.
    praxssane::HoldReaderAfterCancel(false);
    praxssane::SetCancelDeadline(0);
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return zscOpenMulti(kNames, 3, 0, 1, nullptr, &handle) == ZSC_OK; }));
    ASSERT_EQ(zscLockEx(handle, 1000, 1), ZSC_OK);
    EXPECT_EQ(ScanSheet(ZSC_COMP_GRAY, 0, 50, 30, 30).endResult, ZSC_END);
}

// ----- the SANE host process

// A process as /proc tells it: whether there is one, its state letter, its parent and its name.
struct ProcEntry {
    bool exists = false;
    char state = 0;
    int parent = 0;
    std::string name;
};

ProcEntry ReadProc(int pid) {
    ProcEntry e;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text))
        return e;
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > text.size())
        return e;
    e.exists = true;
    e.name = text.substr(open + 1, close - open - 1);
    e.state = text[close + 2];
    e.parent = std::atoi(text.c_str() + close + 4);
    return e;
}

// Host processes this process started that are still there, running or not yet reaped, but for
// the one kept ready for the next open.
std::vector<int> HostsLeft() {
    std::vector<int> left;
    DIR* dir = opendir("/proc");
    if (!dir)
        return left;
    while (dirent* d = readdir(dir)) {
        const int pid = std::atoi(d->d_name);
        if (pid <= 0)
            continue;
        const ProcEntry e = ReadProc(pid);
        if (e.exists && e.parent == int(getpid()) && e.name == "praxsane-host" &&
            pid != praxssane::SpareHostProcessId())
            left.push_back(pid);
    }
    closedir(dir);
    return left;
}

// Whether a process has a library whose file name contains `name` mapped.
bool Maps(int pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(in, line))
        if (line.find(name) != std::string::npos)
            return true;
    return false;
}

// A host kept ready for the next open has started (SANE's library is there) and has loaded no
// backend, so it cannot hold a device. Waits for its start-up first.
void ExpectReadyAndHoldingNothing(int spare) {
    EXPECT_TRUE(testenv::WaitUntil([&] { return Maps(spare, "libsane.so"); }))
        << "the spare host did not start";
    EXPECT_FALSE(Maps(spare, "libsane-test")) << "the spare host has loaded a backend";
}

bool Runs(int pid) {
    const ProcEntry e = ReadProc(pid);
    return e.exists && e.state != 'Z' && e.state != 'X';
}

class SaneDeviceHost : public SaneDevice {
protected:
    void SetUp() override {
        SaneDevice::SetUp();
        if (qEnvironmentVariableIsSet("PRAXSDRV_SANE_INPROCESS"))
            GTEST_SKIP() << "the backend runs in this process (PRAXSDRV_SANE_INPROCESS)";
    }

    // Reads the sheet on until the device answers something other than "not yet" or the end of a
    // band; answers that.
    int ReadUntilAnswer() {
        std::vector<uint8_t> buffer(30000);
        for (int polls = 0; polls < 4000; ++polls) {
            int length = int(buffer.size());
            const int r = zscRead(handle, buffer.data(), &length);
            if (r != ZSC_READY && r != ZSC_OK)
                return r;
        }
        return ZSC_READY;
    }

    // After the device was given up: its handle is dead, closing it is clean, no host is left,
    // and the next open starts a new host whose sheet reads whole.
    void ExpectGivenUpAndOpensAgain(int oldHost) {
        EXPECT_EQ(zscClose(&handle), ZSC_OK);
        EXPECT_FALSE(ReadProc(oldHost).exists) << "the killed host was not reaped";
        EXPECT_EQ(HostsLeft(), std::vector<int>());
        praxssane::SetCancelDeadline(0);
        praxssane::ClearBackendOptions();
        OpenAndLock();
        const int host = praxssane::HostProcessId();
        EXPECT_GT(host, 0);
        EXPECT_NE(host, oldHost);
        EXPECT_EQ(ScanSheet(ZSC_COMP_GRAY, 0, 50, 30, 30).endResult, ZSC_END);
    }
};

TEST_F(SaneDeviceHost, BackendRunsInAHostProcessThatEndsWithTheDevice) {
    // Every way of starting a host leaves none behind: a device opened, read and closed; a device
    // list; an open of a device that is not there.
    OpenAndLock();
    const int host = praxssane::HostProcessId();
    ASSERT_GT(host, 0);
    EXPECT_NE(host, int(getpid()));
    EXPECT_EQ(ReadProc(host).name, "praxsane-host");
    EXPECT_EQ(ScanSheet(ZSC_COMP_GRAY, 0, 50, 30, 30).endResult, ZSC_END);
    EXPECT_EQ(zscUnLock(handle, 1000), ZSC_OK);
    EXPECT_EQ(zscClose(&handle), ZSC_OK);
    EXPECT_EQ(praxssane::HostProcessId(), 0);
    EXPECT_FALSE(ReadProc(host).exists);
    EXPECT_EQ(HostsLeft(), std::vector<int>());
    // The one left waits for the next open and holds no device.
    const int spare = praxssane::SpareHostProcessId();
    ASSERT_GT(spare, 0);
    ExpectReadyAndHoldingNothing(spare);

    std::vector<praxssane::DeviceEntry> devices;
    std::string error;
    EXPECT_TRUE(praxssane::ListDevices(&devices, &error)) << error;
    EXPECT_EQ(devices.size(), 2u);
    EXPECT_EQ(HostsLeft(), std::vector<int>());

    sanetest::DriveDevice("test:7");
    int h = 0;
    EXPECT_EQ(zscOpenMulti(kNames, 3, 0, 1, nullptr, &h), ZSC_ERR_ETC);
    EXPECT_EQ(praxssane::LastOpenFailure(), praxssane::OpenFailure::NotFound);
    EXPECT_EQ(HostsLeft(), std::vector<int>());
    // The failed open used the spare and started none.
    EXPECT_FALSE(ReadProc(spare).exists);
    EXPECT_EQ(praxssane::SpareHostProcessId(), 0);
}

TEST_F(SaneDeviceHost, SpareHostServesTheNextOpen) {
    OpenAndLock();
    const int first = praxssane::HostProcessId();
    const int spare = praxssane::SpareHostProcessId();
    ASSERT_GT(spare, 0);
    EXPECT_NE(spare, first);
    ZscInformationRec* ip = nullptr;
    ASSERT_EQ(zscGetInformation(handle, &ip), ZSC_OK);
    const std::wstring revision = ip->Revision;
    zscFreeMemory(&ip);
    EXPECT_EQ(ScanSheet(ZSC_COMP_GRAY, 0, 50, 30, 30).endResult, ZSC_END);
    ExpectReadyAndHoldingNothing(spare);
    EXPECT_EQ(zscUnLock(handle, 1000), ZSC_OK);
    EXPECT_EQ(zscClose(&handle), ZSC_OK);
    EXPECT_FALSE(ReadProc(first).exists);
    EXPECT_EQ(praxssane::SpareHostProcessId(), spare);

    // The next open is served by the spare, which reads as a host of its own does; another spare
    // waits for the open after it.
    OpenAndLock();
    EXPECT_EQ(praxssane::HostProcessId(), spare);
    const int next = praxssane::SpareHostProcessId();
    EXPECT_GT(next, 0);
    EXPECT_NE(next, spare);
    ASSERT_EQ(zscGetInformation(handle, &ip), ZSC_OK);
    EXPECT_EQ(std::wstring(ip->Revision), revision);
    zscFreeMemory(&ip);
    EXPECT_EQ(ScanSheet(ZSC_COMP_GRAY, 0, 50, 30, 30).endResult, ZSC_END);
    EXPECT_EQ(zscUnLock(handle, 1000), ZSC_OK);
    EXPECT_EQ(zscClose(&handle), ZSC_OK);
    EXPECT_FALSE(ReadProc(spare).exists);
    EXPECT_EQ(HostsLeft(), std::vector<int>());
}

TEST_F(SaneDeviceHost, SpareStartedWithOtherSettingsIsEndedNotUsed) {
    // SANE reads its configuration folder when it starts: a spare started before the folder
    // changed would drive the devices of the folder before.
    const QString before = qEnvironmentVariable("SANE_CONFIG_DIR");
    OpenAndLock();
    EXPECT_EQ(zscUnLock(handle, 1000), ZSC_OK);
    EXPECT_EQ(zscClose(&handle), ZSC_OK);
    const int spare = praxssane::SpareHostProcessId();
    ASSERT_GT(spare, 0);
    const QString other = before + QStringLiteral("-other");
    std::filesystem::remove_all(other.toStdString());
    std::filesystem::copy(before.toStdString(), other.toStdString());
    qputenv("SANE_CONFIG_DIR", QFile::encodeName(other));
    OpenAndLock();
    qputenv("SANE_CONFIG_DIR", QFile::encodeName(before));
    EXPECT_NE(praxssane::HostProcessId(), spare);
    EXPECT_FALSE(ReadProc(spare).exists) << "the stale spare was not ended and reaped";
    EXPECT_NE(praxssane::SpareHostProcessId(), spare);
    EXPECT_EQ(ScanSheet(ZSC_COMP_GRAY, 0, 50, 30, 30).endResult, ZSC_END);
    std::filesystem::remove_all(other.toStdString());
}

TEST_F(SaneDeviceHost, SpareEndsWhenLookupsAreAbandoned) {
    OpenAndLock();
    const int spare = praxssane::SpareHostProcessId();
    ASSERT_GT(spare, 0);
    praxssane::AbandonLookups();
    EXPECT_EQ(praxssane::SpareHostProcessId(), 0);
    EXPECT_FALSE(ReadProc(spare).exists);
    // The open device is not touched.
    EXPECT_EQ(ScanSheet(ZSC_COMP_GRAY, 0, 50, 30, 30).endResult, ZSC_END);
}

TEST_F(SaneDeviceHost, DeviceListsHostServesTheNextOpen) {
    // A look-up has started SANE in a host of its own: with no spare waiting, that host is the one
    // the next open takes, and the open starts none but the spare for the open after it.
    ASSERT_EQ(praxssane::SpareHostProcessId(), 0);
    std::vector<praxssane::DeviceEntry> devices;
    std::string error;
    ASSERT_TRUE(praxssane::ListDevices(&devices, &error)) << error;
    const int lookup = praxssane::SpareHostProcessId();
    ASSERT_GT(lookup, 0) << "the look-up's host was not kept";
    EXPECT_TRUE(Runs(lookup));
    const int started = praxssane::HostsStarted();
    OpenAndLock();
    EXPECT_EQ(praxssane::HostProcessId(), lookup);
    const int next = praxssane::SpareHostProcessId();
    EXPECT_GT(next, 0);
    EXPECT_NE(next, lookup);
    EXPECT_EQ(praxssane::HostsStarted() - started, 1) << "the open started a host of its own";
    EXPECT_EQ(ScanSheet(ZSC_COMP_GRAY, 0, 50, 30, 30).endResult, ZSC_END);
    EXPECT_EQ(zscUnLock(handle, 1000), ZSC_OK);
    EXPECT_EQ(zscClose(&handle), ZSC_OK);
    EXPECT_FALSE(ReadProc(lookup).exists);

    // With a spare waiting, a look-up's host ends with the look-up.
    ASSERT_TRUE(praxssane::ListDevices(&devices, &error)) << error;
    EXPECT_EQ(praxssane::SpareHostProcessId(), next);
    EXPECT_EQ(HostsLeft(), std::vector<int>());
}

TEST_F(SaneDeviceHost, OpensOwnLookupHostServesTheOpen) {
    // The first open of a device looks its names up first; that look-up's host then opens it.
    const int started = praxssane::HostsStarted();
    OpenAndLock();
    // Two hosts: the one that looked up and opened, and a spare started after the open, which has
    // loaded no backend (a look-up's host has).
    const int spare = praxssane::SpareHostProcessId();
    ASSERT_GT(spare, 0);
    EXPECT_NE(praxssane::HostProcessId(), spare);
    ExpectReadyAndHoldingNothing(spare);
    EXPECT_EQ(praxssane::HostsStarted() - started, 2) << "the look-up's host did not serve the open";
    ZscInformationRec* ip = nullptr;
    ASSERT_EQ(zscGetInformation(handle, &ip), ZSC_OK);
    const ZscInformationRec info = Take(ip);
    EXPECT_EQ(std::wstring(info.VendorId), L"Noname") << "the look-up's names were not taken";
    EXPECT_EQ(std::wstring(info.ProductId), L"frontend-tester");
    EXPECT_EQ(ScanSheet(ZSC_COMP_GRAY, 0, 50, 30, 30).endResult, ZSC_END);
    EXPECT_EQ(HostsLeft(), std::vector<int>{praxssane::HostProcessId()});
}

// A look-up's host is kept with the settings it was started with; an open under other settings
// ends it and starts a host of its own.
struct OtherSettings {
    const char* name;
    // Changes a setting that a host reads at its start; answers what puts it back.
    std::function<std::function<void()>(const QString& scratch)> change;
};

class SaneDeviceLookupSettings : public SaneDeviceHost,
                                 public ::testing::WithParamInterface<OtherSettings> {};

TEST_P(SaneDeviceLookupSettings, LookupsHostUnderOtherSettingsIsEndedNotUsed) {
    std::vector<praxssane::DeviceEntry> devices;
    std::string error;
    ASSERT_TRUE(praxssane::ListDevices(&devices, &error)) << error;
    const int lookup = praxssane::SpareHostProcessId();
    ASSERT_GT(lookup, 0);
    const QString scratch = testenv::NewFolder("lookup-settings");
    const std::function<void()> restore = GetParam().change(scratch);
    OpenAndLock();
    restore();
    EXPECT_GT(praxssane::HostProcessId(), 0);
    EXPECT_NE(praxssane::HostProcessId(), lookup);
    EXPECT_FALSE(ReadProc(lookup).exists) << "the look-up's host was not ended and reaped";
    EXPECT_EQ(ScanSheet(ZSC_COMP_GRAY, 0, 50, 30, 30).endResult, ZSC_END);
    praxssane::AbandonLookups(); // the spare knows the changed settings only
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SaneDeviceLookupSettings,
    ::testing::Values(OtherSettings{"ConfigurationFolder",
                                    [](const QString& scratch) -> std::function<void()> {
                                        // The same configuration in another folder.
                                        const QByteArray before = qgetenv("SANE_CONFIG_DIR");
                                        std::filesystem::copy(
                                            before.toStdString(), scratch.toStdString(),
                                            std::filesystem::copy_options::recursive |
                                                std::filesystem::copy_options::overwrite_existing);
                                        qputenv("SANE_CONFIG_DIR", QFile::encodeName(scratch));
                                        return [before] { qputenv("SANE_CONFIG_DIR", before); };
                                    }},
                      OtherSettings{"WorkingFolder",
                                    [](const QString& scratch) -> std::function<void()> {
                                        const std::filesystem::path before = std::filesystem::current_path();
                                        std::filesystem::current_path(scratch.toStdString());
                                        return [before] { std::filesystem::current_path(before); };
                                    }},
                      OtherSettings{"AnotherVariable",
                                    [](const QString&) -> std::function<void()> {
                                        qputenv("VELMORA_LOOKUP_SETTINGS_TEST", "1");
                                        return [] { qunsetenv("VELMORA_LOOKUP_SETTINGS_TEST"); };
                                    }}),
    [](const ::testing::TestParamInfo<OtherSettings>& info) { return info.param.name; });

// A configuration in which a look-up of every device never ends: dll.conf names `net` beside
// `test`, and net.conf is a pipe that nobody writes, so that the net backend waits in its start
// for as long as the look-up runs. An open of test:0 loads the test backend alone and is not held.
class SaneDeviceLookupHangs : public SaneDeviceHost {
protected:
    void SetUp() override {
        SaneDeviceHost::SetUp();
        if (IsSkipped())
            return;
        const QString folder = testenv::NewFolder("lookup-hangs");
        QFile testConf(sanetest::UseTestBackend() + "/test.conf");
        ASSERT_TRUE(testConf.open(QIODevice::ReadOnly));
        ASSERT_TRUE(testenv::WriteFileBytes(folder + "/test.conf", testConf.readAll()));
        ASSERT_TRUE(testenv::WriteFileBytes(folder + "/dll.conf", "test\nnet\n"));
        ASSERT_EQ(mkfifo(QFile::encodeName(folder + "/net.conf").constData(), 0600), 0);
        m_before = qgetenv("SANE_CONFIG_DIR");
        qputenv("SANE_CONFIG_DIR", QFile::encodeName(folder));
    }
    void TearDown() override {
        SaneDeviceHost::TearDown();
        praxssane::AbandonLookups(); // the spare knows this folder only
        if (!m_before.isNull())
            qputenv("SANE_CONFIG_DIR", m_before);
    }

    // The first host process started after `startedBefore` hosts, once it is there, while it is the
    // only one started since (0: none came, or another came first).
    static int FirstHostSince(int startedBefore) {
        int host = 0;
        testenv::WaitUntil([&] {
            const int started = praxssane::HostsStarted() - startedBefore;
            if (started > 1)
                return true;
            const std::vector<int> hosts = HostsLeft();
            host = started == 1 && hosts.size() == 1 && praxssane::HostsStarted() - startedBefore == 1
                       ? hosts[0]
                       : 0;
            return host > 0;
        });
        return host;
    }

    QByteArray m_before;
};

// How a look-up that hangs comes to its end.
struct LookupEnd {
    const char* name;
    std::function<void(int host)> end;
};

class SaneDeviceLookupEnds : public SaneDeviceLookupHangs, public ::testing::WithParamInterface<LookupEnd> {};

TEST_P(SaneDeviceLookupEnds, LookupThatFailsLeavesNoSpare) {
    std::atomic<bool> done{false};
    bool listed = true;
    std::vector<praxssane::DeviceEntry> devices;
    std::string error;
    const int started = praxssane::HostsStarted();
    std::thread lookup([&] {
        listed = praxssane::ListDevices(&devices, &error);
        done = true;
    });
    const int host = FirstHostSince(started);
    EXPECT_GT(host, 0) << "the look-up started no host";
    if (host > 0)
        GetParam().end(host);
    else
        praxssane::AbandonLookups(); // (the look-up is not left waiting)
    EXPECT_TRUE(testenv::WaitUntil([&] { return done.load(); })) << "the look-up did not end";
    lookup.join();
    EXPECT_FALSE(listed);
    EXPECT_EQ(praxssane::SpareHostProcessId(), 0) << "the failed look-up's host was kept";
    EXPECT_EQ(HostsLeft(), std::vector<int>());
    EXPECT_FALSE(host > 0 && ReadProc(host).exists) << "the look-up's host was not ended and reaped";
}

INSTANTIATE_TEST_SUITE_P(Ends, SaneDeviceLookupEnds,
                         ::testing::Values(LookupEnd{"Abandoned", [](int) { praxssane::AbandonLookups(); }},
                                           LookupEnd{"HostKilled", [](int host) { kill(host, SIGKILL); }}),
                         [](const ::testing::TestParamInfo<LookupEnd>& info) { return info.param.name; });

TEST_F(SaneDeviceLookupHangs, OpensLookupPastItsDeadlineLeavesNoSpare) {
    // The open gives its look-up up after a few seconds and opens the device in a host of its own;
    // the look-up's host is killed, not kept.
    const int started = praxssane::HostsStarted();
    auto opened =
        std::async(std::launch::async, [&] { return zscOpenMulti(kNames, 3, 0, 1, nullptr, &handle); });
    const int lookup = FirstHostSince(started);
    ASSERT_GT(lookup, 0) << "the open's look-up started no host"; // (the open is waited for)
    ASSERT_EQ(opened.wait_for(std::chrono::milliseconds(testenv::kWaitDeadlineMs)),
              std::future_status::ready);
    ASSERT_EQ(opened.get(), ZSC_OK);
    ASSERT_EQ(zscLockEx(handle, 1000, 1), ZSC_OK);
    EXPECT_GT(praxssane::HostProcessId(), 0);
    EXPECT_NE(praxssane::HostProcessId(), lookup);
    EXPECT_NE(praxssane::SpareHostProcessId(), lookup);
    EXPECT_FALSE(ReadProc(lookup).exists) << "the look-up's host was not ended and reaped";
    ZscInformationRec* ip = nullptr;
    ASSERT_EQ(zscGetInformation(handle, &ip), ZSC_OK);
    EXPECT_EQ(std::wstring(Take(ip).VendorId), L"SANE") << "names from a look-up that never ended";
    EXPECT_EQ(ScanSheet(ZSC_COMP_GRAY, 0, 50, 30, 30).endResult, ZSC_END);
}

// A spare that has died or stopped answering since it started is replaced: the open succeeds in a
// host of its own, and the spare is reaped.
struct SpareFault {
    const char* name;
    int signal;
};

class SaneDeviceSpareFaults : public SaneDeviceHost, public ::testing::WithParamInterface<SpareFault> {};

TEST_P(SaneDeviceSpareFaults, SpareThatDiedOrHangsIsReplacedUnseen) {
    OpenAndLock();
    EXPECT_EQ(zscUnLock(handle, 1000), ZSC_OK);
    EXPECT_EQ(zscClose(&handle), ZSC_OK);
    const int spare = praxssane::SpareHostProcessId();
    ASSERT_GT(spare, 0);
    ExpectReadyAndHoldingNothing(spare);
    ASSERT_EQ(kill(spare, GetParam().signal), 0);
    OpenAndLock();
    EXPECT_GT(praxssane::HostProcessId(), 0);
    EXPECT_NE(praxssane::HostProcessId(), spare);
    EXPECT_FALSE(ReadProc(spare).exists) << "the spare was not ended and reaped";
    EXPECT_EQ(ScanSheet(ZSC_COMP_GRAY, 0, 50, 30, 30).endResult, ZSC_END);
}

INSTANTIATE_TEST_SUITE_P(Faults, SaneDeviceSpareFaults,
                         ::testing::Values(SpareFault{"Killed", SIGKILL}, SpareFault{"Stopped", SIGSTOP}),
                         [](const ::testing::TestParamInfo<SpareFault>& info) { return info.param.name; });

TEST_F(SaneDeviceHost, HostKilledInTheMiddleOfASheetEndsItAsADeviceFailure) {
    ASSERT_NO_FATAL_FAILURE(StartSlowSheet());
    const int host = praxssane::HostProcessId();
    ASSERT_GT(host, 0);
    ASSERT_EQ(kill(host, SIGKILL), 0);
    EXPECT_EQ(ReadUntilAnswer(), ZSC_ERR_IIT_ILLEGALREQUST);
    int last = 0;
    EXPECT_EQ(zscGetIITLastError(handle, &last), ZSC_SENSE_COMMUNICATION_FAILURE);
    // The session ends as the engine ends it after a device failure.
    EXPECT_EQ(zscScanCancel(handle, 0), ZSC_OK);
    EXPECT_EQ(zscUnLock(handle, 1000), ZSC_OK);
    ExpectGivenUpAndOpensAgain(host);
}

TEST_F(SaneDeviceHost, HostThatStopsAnsweringIsKilledAtTheCancelDeadline) {
    praxssane::SetCancelDeadline(600);
    ASSERT_NO_FATAL_FAILURE(StartSlowSheet());
    const int host = praxssane::HostProcessId();
    ASSERT_GT(host, 0);
    ASSERT_EQ(kill(host, SIGSTOP), 0);
    // The cancel answers the device failure instead of waiting for the host; the device is closed
    // for the program and the host is gone.
    EXPECT_EQ(zscScanCancel(handle, 0), ZSC_ERR_IIT_ILLEGALREQUST);
    int last = 0;
    EXPECT_EQ(zscGetIITLastError(handle, &last), ZSC_SENSE_COMMUNICATION_FAILURE);
    EXPECT_FALSE(Runs(host));
    std::vector<uint8_t> buffer(30000);
    int length = int(buffer.size());
    EXPECT_EQ(zscRead(handle, buffer.data(), &length), ZSC_ERR_INVALIDHANDLE);
    ExpectGivenUpAndOpensAgain(host);
}

// Run only as the child of the case below (VELMORA_SANE_HOST_CHILD set): opens the device, tells
// its host's process id and waits to be killed.
TEST_F(SaneDeviceHost, ChildThatOpensTheDeviceAndWaits) {
    if (!qEnvironmentVariableIsSet("VELMORA_SANE_HOST_CHILD"))
        GTEST_SKIP() << "runs as the child of HostEndsWithTheProgram only";
    OpenAndLock();
    std::printf("host %d\nspare %d\n", praxssane::HostProcessId(), praxssane::SpareHostProcessId());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60));
}

// Run only as the child of SpareEndsWithTheLibrary: opens and closes the device, tells the spare
// host's process id and ends as a program does (the library is unloaded).
TEST_F(SaneDeviceHost, ChildThatOpensAndClosesTheDevice) {
    if (!qEnvironmentVariableIsSet("VELMORA_SANE_HOST_CHILD"))
        GTEST_SKIP() << "runs as the child of SpareEndsWithTheLibrary only";
    OpenAndLock();
    EXPECT_EQ(zscUnLock(handle, 1000), ZSC_OK);
    EXPECT_EQ(zscClose(&handle), ZSC_OK);
    std::printf("spare %d\n", praxssane::SpareHostProcessId());
    std::fflush(stdout);
}

// The number printed after `label` by a child test, waited for up to the test deadline.
int NumberFromChild(QProcess& child, QByteArray& out, const QByteArray& label) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(testenv::kWaitDeadlineMs);
    while (true) {
        out += child.readAllStandardOutput();
        const int at = out.indexOf(label + ' ');
        const int end = at >= 0 ? out.indexOf('\n', at) : -1;
        if (end > at)
            return out.mid(at + label.size() + 1, end - at - label.size() - 1).toInt();
        if (std::chrono::steady_clock::now() >= until)
            return 0;
        child.waitForReadyRead(100);
    }
}

void StartChild(QProcess& child, const char* testName) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELMORA_SANE_HOST_CHILD", "1");
    child.setProcessEnvironment(env);
    child.start(QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string()),
                {QStringLiteral("--gtest_filter=SaneDeviceHost.") + testName});
}

TEST_F(SaneDeviceHost, SpareEndsWithTheLibrary) {
    // This process adopts what its child leaves behind: a spare the library did not end at its
    // unload would stay here as a process of this one's, until it is reaped.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    QProcess child;
    StartChild(child, "ChildThatOpensAndClosesTheDevice");
    ASSERT_TRUE(child.waitForStarted(testenv::kWaitDeadlineMs));
    QByteArray out;
    const int spare = NumberFromChild(child, out, "spare");
    ASSERT_GT(spare, 0) << out.constData();
    ASSERT_TRUE(child.waitForFinished(testenv::kWaitDeadlineMs));
    EXPECT_EQ(child.exitCode(), 0) << out.constData();
    const bool left = ReadProc(spare).exists;
    if (left)
        waitpid(spare, nullptr, 0);
    EXPECT_FALSE(left) << "the spare host outlived the library";
}

// A network scanner reached through SANE's own escl backend, served on loopback by the test: every
// open succeeds (the device list's names come from a look-up before the open, never from one of
// the local devices only) and every sheet is the page the scanner sent.
TEST_F(SaneDeviceHost, EsclScannerOnLoopbackOpensAndScansEveryTime) {
    CTestEsclServer scanner;
    ASSERT_TRUE(scanner.Start());
    QTemporaryDir conf;
    ASSERT_TRUE(conf.isValid());
    ASSERT_TRUE(scanner.WriteConfig(conf.path()));
    const QByteArray before = qgetenv("SANE_CONFIG_DIR");
    qputenv("SANE_CONFIG_DIR", QFile::encodeName(conf.path()));
    sanetest::DriveDevice(scanner.SaneName());
    constexpr int kOpens = 30;
    for (int i = 0; i < kOpens; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NO_FATAL_FAILURE(OpenAndLock());
        if (i == 0) {
            ZscInformationRec* ip = nullptr;
            ASSERT_EQ(zscGetInformation(handle, &ip), ZSC_OK);
            const std::wstring vendor = ip->VendorId, product = ip->ProductId;
            zscFreeMemory(&ip);
            EXPECT_EQ(vendor, L"Velmora") << "the names the configuration gives were not taken";
            EXPECT_EQ(product, L"Loopback eSCL");
        }
        const Page page = ScanSheet(ZSC_COMP_GRAY, 0, 100, 50, 80);
        ASSERT_EQ(page.endResult, ZSC_END);
        ASSERT_GT(page.height, 8);
        // The scanner's page: a black band over its upper quarter, white below.
        const int band = page.height / 4;
        int wrong = 0;
        for (int y = 0; y < page.height; ++y) {
            if (std::abs(y - band) <= 2)
                continue; // the band's edge
            for (int x = 0; x < page.width; ++x)
                wrong += y < band ? page.Lum(x, y) > 64 : page.Lum(x, y) < 192;
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(zscUnLock(handle, 1000), ZSC_OK);
        EXPECT_EQ(zscClose(&handle), ZSC_OK);
    }
    EXPECT_EQ(scanner.Pages(), kOpens);
    praxssane::AbandonLookups(); // the spare knows this folder only
    sanetest::DriveDevice("test:0");
    if (before.isNull())
        qunsetenv("SANE_CONFIG_DIR");
    else
        qputenv("SANE_CONFIG_DIR", before);
}

// An eSCL scanner whose feeder holds five sheets takes the request for one sheet and then answers
// nothing at all (SANE's escl backend waits inside sane_start): before the first sheet, or once
// two sheets have been read (the third one started by the device's reader). The session's stop
// gives the device up when the deadline runs out: the unlock answers the hardware error of a
// communication failure, the failure is told as a device that does not answer (not as a jam or
// an open cover), the host is gone, and the handle is dead but closes cleanly.
struct HangingScanner {
    const char* name;
    int request;      // the page request the scanner takes and never answers
    int sheetsBefore; // sheets read whole before it
};

// SANE's escl backend against the loopback eSCL server, five sheets in its feeder.
class SaneDeviceEscl : public SaneDeviceHost {
protected:
    void SetUp() override {
        SaneDeviceHost::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(m_scanner.Start());
        m_scanner.LoadFeeder(5);
        ASSERT_TRUE(m_conf.isValid());
        ASSERT_TRUE(m_scanner.WriteConfig(m_conf.path()));
        m_before = qgetenv("SANE_CONFIG_DIR");
        qputenv("SANE_CONFIG_DIR", QFile::encodeName(m_conf.path()));
        sanetest::DriveDevice(m_scanner.SaneName());
    }
    void TearDown() override {
        praxssane::ClearStopQuery(m_stopToken);
        SaneDeviceHost::TearDown();
        praxssane::AbandonLookups(); // the spare knows this folder only
        qputenv("SANE_CONFIG_DIR", m_before);
        m_scanner.Stop();
    }
    CTestEsclServer m_scanner;
    QTemporaryDir m_conf;
    QByteArray m_before;
    int m_stopToken = 0;
};

class SaneDeviceEsclHangs : public SaneDeviceEscl, public ::testing::WithParamInterface<HangingScanner> {};

TEST_P(SaneDeviceEsclHangs, StopGivesUpTheScannerAsOneThatDoesNotAnswer) {
    const HangingScanner& c = GetParam();
    m_scanner.FailRequest(c.request, CTestEsclServer::Fault::Stall);
    // A deadline that only ends the wait for a scanner that never answers.
    praxssane::SetCancelDeadline(3000);
    std::atomic<bool> stopping{false};
    m_stopToken = praxssane::SetStopQuery([&] { return stopping.load(); });
    ASSERT_NO_FATAL_FAILURE(OpenAndLock());
    const int host = praxssane::HostProcessId();
    ASSERT_GT(host, 0);
    for (int sheet = 0; sheet < c.sheetsBefore; ++sheet)
        ASSERT_EQ(ScanSheet(ZSC_COMP_GRAY, 0, 100, 50, 80).endResult, ZSC_END);
    if (c.sheetsBefore == 0) {
        // The first sheet starts at its first result asked for, once its window is set.
        ASSERT_EQ(WaitReady(), ZSC_OK);
        ASSERT_EQ(zscScan(handle), ZSC_OK);
        ZscWindowParamRec* wp = nullptr;
        ASSERT_EQ(zscGetWindowParam(handle, &wp), ZSC_OK);
        ZscWindowParamRec w = Take(wp);
        w.Composition = ZSC_COMP_GRAY;
        w.BitsPerPixel = 8;
        w.XResolution = w.YResolution = 100;
        w.Width = 197;
        w.Length = w.SecondLength = 315;
        ASSERT_EQ(zscSetWindowParam(handle, &w), ZSC_OK);
        ZscScanResultRec* rp = nullptr;
        ASSERT_EQ(zscGetScanResult(handle, &rp), ZSC_READY);
    } else {
        ASSERT_EQ(zscScanReady(handle), ZSC_READY) << "the scanner answered a request it took";
    }
    ASSERT_TRUE(testenv::WaitUntil([&] { return m_scanner.Stalled(); })) << "the request never came";
    EXPECT_EQ(praxssane::LastSheetFailure().kind, praxssane::SheetFailure::None);

    stopping = true;
    EXPECT_EQ(zscUnLock(handle, 1000), ZSC_ERR_IIT_ILLEGALREQUST);
    int last = 0;
    EXPECT_EQ(zscGetIITLastError(handle, &last), ZSC_SENSE_COMMUNICATION_FAILURE);
    const praxssane::SheetFailureInfo failure = praxssane::LastSheetFailure();
    EXPECT_EQ(failure.kind, praxssane::SheetFailure::NotAnswering);
    EXPECT_GT(failure.serial, 0);
    EXPECT_FALSE(Runs(host)) << "the host of the scanner that hangs was not ended";
    EXPECT_EQ(praxssane::HostProcessId(), 0);
    EXPECT_EQ(zscScanReady(handle), ZSC_ERR_INVALIDHANDLE);
    EXPECT_EQ(zscClose(&handle), ZSC_OK);
    EXPECT_EQ(HostsLeft(), std::vector<int>());
    EXPECT_EQ(praxssane::LastSheetFailure().serial, failure.serial) << "one failure, told once";
}

INSTANTIATE_TEST_SUITE_P(Requests, SaneDeviceEsclHangs,
                         ::testing::Values(HangingScanner{"FirstSheet", 1, 0},
                                           HangingScanner{"ThirdSheet", 3, 2}),
                         [](const ::testing::TestParamInfo<HangingScanner>& info) {
                             return info.param.name;
                         });

// The scanner hangs at the device's open: it takes the request for its capabilities and answers
// nothing, or the status line and nothing more. A session's stop asked meanwhile ends the open at
// the deadline: the open fails, the failure is told as a device that does not answer, no host is
// left, and once the scanner answers again the device opens and reads a sheet.
class SaneDeviceEsclOpenHangs : public SaneDeviceEscl, public ::testing::WithParamInterface<bool> {};

TEST_P(SaneDeviceEsclOpenHangs, StopEndsTheOpenAndTheDeviceOpensOnceTheScannerAnswers) {
    m_scanner.StallAt(CTestEsclServer::Request::Capabilities, 1, GetParam());
    // A deadline that only ends the wait for a scanner that never answers.
    praxssane::SetCancelDeadline(3000);
    std::atomic<bool> stopping{false};
    m_stopToken = praxssane::SetStopQuery([&] { return stopping.load(); });
    std::promise<int> opened;
    std::future<int> result = opened.get_future();
    std::thread opener([&] {
        int h = 0;
        const int r = zscOpenMulti(kNames, 3, 0, 1, nullptr, &h);
        if (r == ZSC_OK)
            zscClose(&h);
        opened.set_value(r);
    });
    ASSERT_TRUE(testenv::WaitUntil([&] { return m_scanner.Stalled(); })) << "the request never came";
    stopping = true;
    const bool ended =
        result.wait_for(std::chrono::milliseconds(testenv::kWaitDeadlineMs)) == std::future_status::ready;
    if (!ended) {
        m_scanner.Release(); // lets a hung open end, so that the thread can be joined
        opener.join();
        FAIL() << "the stop did not end the open";
    }
    opener.join();
    EXPECT_EQ(result.get(), ZSC_ERR_ETC);
    const praxssane::SheetFailureInfo failure = praxssane::LastSheetFailure();
    EXPECT_EQ(failure.kind, praxssane::SheetFailure::NotAnswering);
    EXPECT_EQ(HostsLeft(), std::vector<int>());

    m_scanner.Release();
    praxssane::ClearStopQuery(m_stopToken);
    praxssane::SetCancelDeadline(0);
    ASSERT_NO_FATAL_FAILURE(OpenAndLock());
    EXPECT_EQ(praxssane::LastSheetFailure().kind, praxssane::SheetFailure::None);
    EXPECT_EQ(ScanSheet(ZSC_COMP_GRAY, 0, 100, 50, 80).endResult, ZSC_END);
}

INSTANTIATE_TEST_SUITE_P(Capabilities, SaneDeviceEsclOpenHangs, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "HalfAnswered" : "Unanswered";
                         });

TEST_F(SaneDeviceHost, HostEndsWithTheProgram) {
    // A program killed while its device is open leaves no host behind.
    // (and the spare host it keeps ready goes with it)
    QProcess child;
    StartChild(child, "ChildThatOpensTheDeviceAndWaits");
    ASSERT_TRUE(child.waitForStarted(testenv::kWaitDeadlineMs));
    QByteArray out;
    const int host = NumberFromChild(child, out, "host");
    const int spare = NumberFromChild(child, out, "spare");
    ASSERT_GT(host, 0) << out.constData();
    ASSERT_GT(spare, 0) << out.constData();
    ASSERT_TRUE(Runs(host));
    ASSERT_TRUE(Runs(spare));
    child.kill();
    child.waitForFinished(testenv::kWaitDeadlineMs);
    EXPECT_TRUE(testenv::WaitUntil([&] { return !Runs(host) && !Runs(spare); }))
        << "the host outlived its program";
}

// Close lets a host that ends by itself end (its device closed, SANE let go), and kills one that
// has not ended within the grace period; either way the host is reaped when Close returns.
TEST(SaneDeviceHostClient, CloseReapsTheHostAndKillsOneThatDoesNotEnd) {
    sanetest::UseTestBackend();
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped host" : "host that ends");
        CSaneHostClient host;
        SANE_Int version = 0;
        ASSERT_EQ(host.Init(&version), SANE_STATUS_GOOD);
        ASSERT_EQ(host.Open("test:0"), SANE_STATUS_GOOD);
        const int pid = host.ProcessId();
        ASSERT_GT(pid, 0);
        if (stopped) {
            ASSERT_EQ(kill(pid, SIGSTOP), 0);
        }
        host.Close();
        EXPECT_FALSE(ReadProc(pid).exists) << "the host was not reaped";
        EXPECT_EQ(host.ProcessId(), 0);
        EXPECT_TRUE(host.Gone());
    }
}

// The host's option descriptors and values against the backend's own in this process: every
// option, with its constraint, before and after a mode change makes the backend rebuild them.
TEST(SaneDeviceHostClient, OptionsAreTheBackendsOwnBeforeAndAfterTheyChange) {
    sanetest::UseTestBackend();
    CSaneInProcess direct;
    CSaneHostClient host;
    SANE_Int directVersion = 0, hostVersion = 0;
    ASSERT_EQ(direct.Init(&directVersion), SANE_STATUS_GOOD);
    ASSERT_EQ(host.Init(&hostVersion), SANE_STATUS_GOOD);
    EXPECT_EQ(hostVersion, directVersion);
    ASSERT_EQ(direct.Open("test:0"), SANE_STATUS_GOOD);
    ASSERT_EQ(host.Open("test:0"), SANE_STATUS_GOOD);
    const auto text = [](const char* s) { return s ? std::string("=") + s : std::string("(none)"); };
    const auto compareAll = [&]() -> int {
        int count = 0;
        for (int i = 0;; ++i) {
            const SANE_Option_Descriptor* a = direct.OptionDescriptor(i);
            const SANE_Option_Descriptor* b = host.OptionDescriptor(i);
            EXPECT_EQ(a == nullptr, b == nullptr) << "option " << i;
            if (!a || !b)
                break;
            ++count;
            SCOPED_TRACE(text(a->name));
            EXPECT_EQ(text(b->name), text(a->name));
            EXPECT_EQ(text(b->title), text(a->title));
            EXPECT_EQ(text(b->desc), text(a->desc));
            EXPECT_EQ(b->type, a->type);
            EXPECT_EQ(b->unit, a->unit);
            EXPECT_EQ(b->size, a->size);
            EXPECT_EQ(b->cap, a->cap);
            EXPECT_EQ(b->constraint_type, a->constraint_type);
            if (b->constraint_type != a->constraint_type)
                continue;
            if (a->constraint_type == SANE_CONSTRAINT_STRING_LIST) {
                int n = 0;
                for (; a->constraint.string_list[n]; ++n)
                    EXPECT_EQ(text(b->constraint.string_list[n]), text(a->constraint.string_list[n]));
                EXPECT_EQ(b->constraint.string_list[n], nullptr);
            } else if (a->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
                for (int n = 0; n <= a->constraint.word_list[0]; ++n)
                    EXPECT_EQ(b->constraint.word_list[n], a->constraint.word_list[n]);
            } else if (a->constraint_type == SANE_CONSTRAINT_RANGE) {
                EXPECT_EQ(b->constraint.range->min, a->constraint.range->min);
                EXPECT_EQ(b->constraint.range->max, a->constraint.range->max);
                EXPECT_EQ(b->constraint.range->quant, a->constraint.range->quant);
            }
            if (a->type == SANE_TYPE_BUTTON || a->type == SANE_TYPE_GROUP || !SANE_OPTION_IS_ACTIVE(a->cap) ||
                a->size <= 0)
                continue;
            std::vector<uint8_t> va(size_t(a->size) + 1, 0), vb(size_t(a->size) + 1, 0xEE);
            EXPECT_EQ(direct.ControlOption(i, SANE_ACTION_GET_VALUE, va.data(), nullptr), SANE_STATUS_GOOD);
            EXPECT_EQ(host.ControlOption(i, SANE_ACTION_GET_VALUE, vb.data(), nullptr), SANE_STATUS_GOOD);
            EXPECT_TRUE(std::equal(va.begin(), va.end() - 1, vb.begin())) << "the values differ";
            EXPECT_EQ(vb.back(), 0xEE) << "the host wrote past the option's size";
        }
        return count;
    };
    EXPECT_GT(compareAll(), 30);

    // three-pass is offered in colour only; the mode change makes the backend rebuild its options.
    const auto find = [](CSaneBackend& backend, const char* name) {
        for (int i = 1;; ++i) {
            const SANE_Option_Descriptor* d = backend.OptionDescriptor(i);
            if (!d || (d->name && std::strcmp(d->name, name) == 0))
                return std::make_pair(i, d);
        }
    };
    const SANE_Option_Descriptor* threePassBefore = find(host, "three-pass").second;
    ASSERT_NE(threePassBefore, nullptr);
    EXPECT_FALSE(SANE_OPTION_IS_ACTIVE(threePassBefore->cap));
    for (CSaneBackend* b : {static_cast<CSaneBackend*>(&direct), static_cast<CSaneBackend*>(&host)}) {
        const int mode = find(*b, "mode").first;
        char colour[64] = "Color";
        SANE_Int info = 0;
        ASSERT_EQ(b->ControlOption(mode, SANE_ACTION_SET_VALUE, colour, &info), SANE_STATUS_GOOD);
        EXPECT_TRUE(info & SANE_INFO_RELOAD_OPTIONS);
    }
    compareAll();
    EXPECT_TRUE(SANE_OPTION_IS_ACTIVE(find(host, "three-pass").second->cap));
    // A descriptor handed out before stays readable.
    EXPECT_STREQ(threePassBefore->name, "three-pass");
    direct.Close();
    host.Close();
    EXPECT_EQ(HostsLeft(), std::vector<int>());
}

namespace {

// Sets a test backend option by name to `value` (a string, or a number for integer and fixed
// options).
void SetOption(CSaneBackend& backend, const char* name, const std::string& value) {
    for (int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = backend.OptionDescriptor(i);
        ASSERT_NE(d, nullptr) << "no option " << name;
        if (!d->name || std::strcmp(d->name, name) != 0)
            continue;
        std::vector<char> text(size_t(std::max(d->size, 1)) + value.size() + 1, 0);
        SANE_Word word = 0;
        void* data = &word;
        if (d->type == SANE_TYPE_STRING) {
            std::memcpy(text.data(), value.c_str(), value.size());
            data = text.data();
        } else if (d->type == SANE_TYPE_FIXED) {
            word = SANE_FIX(std::stod(value));
        } else {
            word = std::stoi(value);
        }
        ASSERT_EQ(backend.ControlOption(i, SANE_ACTION_SET_VALUE, data, nullptr), SANE_STATUS_GOOD) << name;
        return;
    }
}

// One started frame read to its end: its parameters and bytes.
struct ReadFrameResult {
    SANE_Status start = SANE_STATUS_INVAL;
    SANE_Parameters params{};
    std::vector<uint8_t> bytes;
};

ReadFrameResult ReadWholeFrame(CSaneBackend& backend) {
    ReadFrameResult r;
    r.start = backend.Start();
    if (r.start != SANE_STATUS_GOOD || backend.GetParameters(&r.params) != SANE_STATUS_GOOD)
        return r;
    std::vector<uint8_t> block(100000);
    for (int n = 0; backend.Read(block.data(), int(block.size()), &n) == SANE_STATUS_GOOD;)
        r.bytes.insert(r.bytes.end(), block.begin(), block.begin() + n);
    backend.Cancel();
    return r;
}

} // namespace

// A black-and-white sheet from a grey frame is thresholded in the host process, so an eighth of
// the bytes crosses over; the lines that cross are the ones the reader makes of the backend's own
// grey lines, for every threshold (both ends included), 8 and 16 bits, and a width that is no
// multiple of 8 or 32. Colour frames, and a start that asks for no thresholding, cross as the
// backend sends them.
TEST(SaneDeviceHostClient, GreyFramesCrossAsTheBlackAndWhiteTheReaderWouldMake) {
    sanetest::UseTestBackend();
    CSaneInProcess direct;
    CSaneHostClient host;
    SANE_Int version = 0;
    ASSERT_EQ(direct.Init(&version), SANE_STATUS_GOOD);
    ASSERT_EQ(host.Init(&version), SANE_STATUS_GOOD);
    ASSERT_EQ(direct.Open("test:0"), SANE_STATUS_GOOD);
    ASSERT_EQ(host.Open("test:0"), SANE_STATUS_GOOD);
    struct Case {
        const char* mode;
        int depth;
        const char* picture;
        int threshold; // asked of the host; 0 nothing
        bool packed;   // the host sends 1-bit lines
    };
    const Case cases[] = {
        {"Gray", 8, "Grid", 128, true},
        {"Gray", 8, "Color pattern", 1, true},
        {"Gray", 8, "Color pattern", 100, true},
        {"Gray", 8, "Color pattern", 255, true},
        {"Gray", 8, "Color pattern", 256, true},
        {"Gray", 16, "Color pattern", 128, true},
        {"Gray", 16, "Grid", 200, true},
        {"Gray", 8, "Color pattern", 0, false},
        {"Color", 8, "Color pattern", 128, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " depth " + std::to_string(c.depth) + " " + c.picture +
                     " threshold " + std::to_string(c.threshold));
        for (CSaneBackend* b : {static_cast<CSaneBackend*>(&direct), static_cast<CSaneBackend*>(&host)}) {
            SetOption(*b, "mode", c.mode);
            SetOption(*b, "depth", std::to_string(c.depth));
            SetOption(*b, "test-picture", c.picture);
            SetOption(*b, "resolution", "75");
            SetOption(*b, "br-x", "80");
            SetOption(*b, "br-y", "30");
        }
        host.PackGreyAsBlackWhite(c.threshold);
        const ReadFrameResult a = ReadWholeFrame(direct);
        const ReadFrameResult b = ReadWholeFrame(host);
        ASSERT_EQ(a.start, SANE_STATUS_GOOD);
        ASSERT_EQ(b.start, SANE_STATUS_GOOD);
        const SANE_Parameters& p = a.params;
        ASSERT_GT(p.lines, 0);
        ASSERT_EQ(p.pixels_per_line % 8 != 0 && p.pixels_per_line % 32 != 0, true) << p.pixels_per_line;
        EXPECT_EQ(b.params.pixels_per_line, p.pixels_per_line);
        EXPECT_EQ(b.params.lines, p.lines);
        EXPECT_EQ(b.params.format, p.format);
        ASSERT_EQ(a.bytes.size(), size_t(p.bytes_per_line) * size_t(p.lines));
        if (!c.packed) {
            EXPECT_EQ(b.params.depth, p.depth);
            EXPECT_EQ(b.params.bytes_per_line, p.bytes_per_line);
            EXPECT_TRUE(a.bytes == b.bytes) << "the frame did not cross as the backend sent it";
            continue;
        }
        CSaneLineConverter reader(0, p.depth, p.pixels_per_line, p.bytes_per_line, SaneOutput::BlackWhite,
                                  c.threshold);
        const size_t out = size_t(reader.OutputBytesPerLine());
        EXPECT_EQ(b.params.depth, 1);
        EXPECT_EQ(b.params.bytes_per_line, int(out));
        ASSERT_EQ(b.bytes.size(), out * size_t(p.lines)) << "an eighth of the bytes";
        std::vector<uint8_t> line(out);
        int differing = 0;
        for (int y = 0; y < p.lines; ++y) {
            reader.Convert(a.bytes.data() + size_t(y) * size_t(p.bytes_per_line), line.data());
            differing += std::memcmp(line.data(), b.bytes.data() + size_t(y) * out, out) != 0;
        }
        EXPECT_EQ(differing, 0) << "of " << p.lines << " lines";
        // What the reader then makes of a 1-bit line is the line itself.
        CSaneLineConverter again(0, 1, p.pixels_per_line, int(out), SaneOutput::BlackWhite, c.threshold);
        again.Convert(b.bytes.data(), line.data());
        EXPECT_EQ(std::memcmp(line.data(), b.bytes.data(), out), 0);
    }
    direct.Close();
    host.Close();
}

TEST_F(SaneDevice, RedBlackIsRefused) {
    OpenAndLock();
    ASSERT_EQ(WaitReady(), ZSC_OK);
    ASSERT_EQ(zscScan(handle), ZSC_OK);
    ZscWindowParamRec* wp = nullptr;
    ASSERT_EQ(zscGetWindowParam(handle, &wp), ZSC_OK);
    ZscWindowParamRec w = Take(wp);
    w.Composition = ZSC_COMP_REDBLACK;
    w.BitsPerPixel = 2;
    EXPECT_EQ(zscSetWindowParam(handle, &w), ZSC_ERR_INVALIDMODE);
}

TEST_F(SaneDevice, MissingDeviceIsNotFoundAndNotTheSimulator) {
    sanetest::DriveDevice("test:7");
    int h = 0;
    EXPECT_EQ(zscOpenMulti(kNames, 3, 0, 1, nullptr, &h), ZSC_ERR_ETC);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(praxssane::LastOpenFailure(), praxssane::OpenFailure::NotFound);
    EXPECT_EQ(praxssane::LastOpenedName(), "test:7");
}

TEST_F(SaneDevice, DeviceListNamesTheTestDevices) {
    std::vector<praxssane::DeviceEntry> devices;
    std::string error;
    ASSERT_TRUE(praxssane::ListDevices(&devices, &error)) << error;
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, "test:0");
    EXPECT_EQ(devices[0].vendor, "Noname");
    EXPECT_EQ(devices[1].name, "test:1");
}

TEST_F(SaneDevice, EnvironmentChoosesOverTheStoredChoice) {
    praxssane::ChooseDevice("airscan:e0:Office");
    sanetest::DriveDevice("test:1");
    EXPECT_EQ(praxssane::ChosenDevice(), "test:1");
    qputenv("PRAXSDRV_DEVICE", "sim");
    EXPECT_EQ(praxssane::ChosenDevice(), "");
    EXPECT_EQ(praxssane::RefusedDeviceChoice(), "");
    // A value that names no device is refused as it is set, whatever is stored.
    for (const char* value : {"garbage", "sane:", "Sim", "sane"}) {
        qputenv("PRAXSDRV_DEVICE", value);
        EXPECT_EQ(praxssane::RefusedDeviceChoice(), value);
    }
    sanetest::DriveDevice("test:1");
    EXPECT_EQ(praxssane::RefusedDeviceChoice(), "");
    sanetest::DriveDevice("");
    EXPECT_EQ(praxssane::ChosenDevice(), "airscan:e0:Office");
    praxssane::ChooseDevice("");
    EXPECT_EQ(praxssane::ChosenDevice(), "");
}

// Mode and source values as real backends spell them.
TEST(SaneDeviceNames, ModesAndSourcesAreTakenByMeaning) {
    struct Row {
        const char* value;
        SaneMode mode;
        SaneSource source;
    };
    const Row rows[] = {
        {"Lineart", SaneMode::BlackWhite, SaneSource::Unknown},
        {"Binary", SaneMode::BlackWhite, SaneSource::Unknown},
        {"Black & White", SaneMode::BlackWhite, SaneSource::Unknown},
        {"Halftone", SaneMode::Halftone, SaneSource::Unknown},
        {"Gray", SaneMode::Grey, SaneSource::Unknown},
        {"Grayscale", SaneMode::Grey, SaneSource::Unknown},
        {"Gray16", SaneMode::Grey, SaneSource::Unknown},
        {"True Gray", SaneMode::Grey, SaneSource::Unknown},
        {"Color", SaneMode::Colour, SaneSource::Unknown},
        {"Colour", SaneMode::Colour, SaneSource::Unknown},
        {"24bit Color", SaneMode::Colour, SaneSource::Unknown},
        {"Flatbed", SaneMode::Unknown, SaneSource::Flatbed},
        {"ADF", SaneMode::Unknown, SaneSource::Feeder},
        {"Automatic Document Feeder", SaneMode::Unknown, SaneSource::Feeder},
        {"ADF Front", SaneMode::Unknown, SaneSource::Feeder},
        {"ADF Back", SaneMode::Unknown, SaneSource::Feeder},
        {"ADF Duplex", SaneMode::Unknown, SaneSource::Duplex},
        {"Document Feeder", SaneMode::Unknown, SaneSource::Feeder},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(CSaneNames::MeaningOfMode(r.value), r.mode);
        EXPECT_EQ(CSaneNames::MeaningOfSource(r.value), r.source);
    }
    // Offered lists of real backends: the pick is the plain value of the meaning.
    EXPECT_EQ(CSaneNames::PickMode({"Lineart", "Halftone", "Gray", "Color"}, SaneMode::BlackWhite),
              "Lineart");
    EXPECT_EQ(CSaneNames::PickMode({"Gray16", "Gray", "Color"}, SaneMode::Grey), "Gray");
    EXPECT_EQ(CSaneNames::PickMode({"Binary", "Gray", "24bit Color"}, SaneMode::Colour), "24bit Color");
    EXPECT_EQ(CSaneNames::PickMode({"Gray", "Color"}, SaneMode::BlackWhite), "");
    EXPECT_EQ(CSaneNames::PickSource({"Flatbed", "ADF Back", "ADF Front", "ADF Duplex"}, SaneSource::Feeder),
              "ADF Front");
    EXPECT_EQ(CSaneNames::PickSource({"Flatbed", "Automatic Document Feeder"}, SaneSource::Duplex), "");
}

} // namespace
