// The driver protocol: handles, lock, records, window negotiation, states, timing and faults.

#include "DriverTestSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

using namespace drivertest;

namespace {

// The default of 50.8 x 25.4 mm is 2 x 1 inches, so at 100 dpi the sheet is exactly the 200 x 100
// pixels that SmallWindow asks for. Tests that change one of the two must recompute their expected
// sizes.
praxssim::SheetDescription SmallSheet(double widthMm = 50.8, double lengthMm = 25.4) {
    praxssim::SheetDescription s;
    s.name = "small";
    s.widthMm = widthMm;
    s.lengthMm = lengthMm;
    s.generate.textLines = 1;
    return s;
}

// In black and white, 200 pixels are padded to 224, which is 28 bytes a line, so a page read with
// this window has 28 x 100 = 2800 bytes. Several tests below expect that number.
Window SmallWindow() {
    Window w;
    w.composition = ZSC_COMP_BW;
    w.resolution = 100;
    w.widthPx = 200;
    w.lengthPx = 100;
    return w;
}

// Open, lock, mode and action on a fresh device with the given feeder.
void Ready(Session& s, const std::vector<praxssim::SheetDescription>& sheets, int lockMode = 1) {
    // The reset comes first, so the feeder is set up on a fresh device; anything a test wants to
    // set itself has to follow this call. The ASSERT macros return without a value, so the helper
    // has to stay void.
    praxssim::ResetDevice();
    praxssim::SetRefillSheets(sheets, true);
    ASSERT_EQ(s.Open(), 0);
    ASSERT_EQ(s.Lock(lockMode), 0);
    ASSERT_EQ(s.SetMode(), 0);
    ASSERT_EQ(s.SetAction(1), 0);
}

// Returns the whole status word, or -1 when the call fails. Callers mask it: 0xF gives the state,
// 0xF0 the lock mode, and 0x100 is set when this handle holds the lock. The word is copied out
// before the record goes back to the library.
int StatusWord(int handle) {
    ZscStatusRec* status = nullptr;
    if (zscGetStatus(handle, &status) != 0)
        return -1;
    const int word = int(status->Status);
    zscFreeMemory(&status);
    return word;
}

TEST(DriverHandleTest, HandlesLockAndRecords) {
    praxssim::ResetDevice();
    Session a, b;
    // Only the program's device names open the device.
    const wchar_t* other[1] = {L"another scanner"};
    int h = 0;
    // A refused open must leave the handle variable at 0, so a caller can tell from the handle
    // alone that nothing was opened.
    EXPECT_EQ(zscOpenMulti(other, 1, 0, 1, nullptr, &h), ZSC_ERR_ETC);
    EXPECT_EQ(h, 0);
    ASSERT_EQ(a.Open(), 0);
    ASSERT_EQ(b.Open(), 0);
    // Two handles may be open at the same time; it is the lock, tried further down, that only one
    // of them can hold.
    EXPECT_NE(a.handle, b.handle);

    // Information without a lock, strings inside the record.
    ZscInformationRec* info = nullptr;
    ASSERT_EQ(zscGetInformation(a.handle, &info), 0);
    EXPECT_EQ(info->Size, int(sizeof(ZscInformationRec)));
    EXPECT_EQ(std::wstring(info->Revision), L"0110");
    EXPECT_EQ(info->Capability, 0x2F);
    EXPECT_EQ(info->BaseResolution, 600);
    EXPECT_GT(info->MaxWidth, 0);
    EXPECT_GT(info->MaxLength, 0);
    // LiveRecords counts the records handed out and not yet freed. It goes to 1 here and back to 0
    // after the free, which also clears the caller's pointer.
    EXPECT_EQ(praxssim::LiveRecords(), 1);
    EXPECT_EQ(zscFreeMemory(&info), 0);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(praxssim::LiveRecords(), 0);
    // A pointer the library did not hand out is refused and left alone.
    int notOurs = 5;
    void* p = &notOurs;
    EXPECT_EQ(zscFreeMemory(&p), ZSC_ERR_INVALIDPARAMETER);
    EXPECT_EQ(p, &notOurs);

    // Calls that need the lock, the lock of another handle, bad modes, bad handles.
    ZscModeParamRec* mode = nullptr;
    // A refused call must not leave a record behind: mode is overwritten by the later successful
    // call, so a record handed out here would still be counted by the LiveRecords check at the
    // end.
    EXPECT_EQ(zscGetModeParam(a.handle, &mode), ZSC_ERR_IIT_NOTLOCKED);
    EXPECT_EQ(zscUnLock(a.handle, 1000), ZSC_ERR_IIT_NOTLOCKED);
    // Mode 4 is refused without taking the lock, as the next call with mode 1 shows by succeeding
    // on the same handle.
    EXPECT_EQ(zscLockEx(a.handle, 3000, 4), ZSC_ERR_INVALIDPARAMETER);
    EXPECT_EQ(zscLockEx(a.handle, 3000, 1), 0);
    EXPECT_EQ(zscLockEx(b.handle, 3000, 1), ZSC_ERR_IIT_LOCKED);
    EXPECT_EQ(zscScanReady(12345), ZSC_ERR_INVALIDHANDLE);
    // The mask leaves out the low four bits, so the check holds whatever state the device is in.
    EXPECT_EQ(StatusWord(a.handle) & 0x1F0, 0x110); // lock mode 1, locked by this handle
    EXPECT_EQ(StatusWord(b.handle) & 0x100, 0);

    // Mode parameters keep what was written.
    ASSERT_EQ(a.SetMode(), 0);
    ASSERT_EQ(zscGetModeParam(a.handle, &mode), 0);
    EXPECT_EQ(mode->OperationMode, 2);
    EXPECT_EQ(mode->TransferMode, 1);
    EXPECT_EQ(mode->XResolution, 600);
    zscFreeMemory(&mode);

    // Closing the locked handle frees the lock for the other.
    EXPECT_EQ(a.Close(), 0);
    EXPECT_EQ(a.handle, 0);
    EXPECT_EQ(zscLockEx(b.handle, 3000, 2), 0);
    EXPECT_EQ(b.Unlock(), 0);
    EXPECT_EQ(b.Close(), 0);
    EXPECT_EQ(praxssim::LiveRecords(), 0);
}

TEST(DriverHandleTest, InformationOverridesAndCopierWindow) {
    praxssim::ResetDevice();
    praxssim::Information info;
    info.capability = 0x0B;
    info.baseResolution = 400;
    info.maxWidth = 5000;
    info.maxLength = 9000;
    info.configuration = 2;
    praxssim::SetInformation(info);
    praxssim::CopierWindow copier;
    copier.composition = ZSC_COMP_REDBLACK;
    copier.resolution = 300;
    praxssim::SetCopierWindow(copier);
    Session s;
    ASSERT_EQ(s.Open(), 0);
    ZscInformationRec* rec = nullptr;
    ASSERT_EQ(zscGetInformation(s.handle, &rec), 0);
    EXPECT_EQ(rec->Capability, 0x0B);
    EXPECT_EQ(rec->BaseResolution, 400);
    EXPECT_EQ(rec->MaxWidth, 5000);
    EXPECT_EQ(rec->MaxLength, 9000);
    EXPECT_EQ(rec->Configuration, 2);
    zscFreeMemory(&rec);
    // Lock mode 3 (copy with the host's settings) starts from the copier's window.
    ASSERT_EQ(s.Lock(3), 0);
    ZscWindowParamRec* w = nullptr;
    ASSERT_EQ(zscGetWindowParam(s.handle, &w), 0);
    EXPECT_EQ(w->Composition, ZSC_COMP_REDBLACK);
    // The copier's window was given only a composition and a resolution; the 2 bits per pixel have
    // to follow from the red and black composition.
    EXPECT_EQ(w->BitsPerPixel, 2);
    EXPECT_EQ(w->XResolution, 300);
    zscFreeMemory(&w);
}

TEST(DriverSessionTest, MultiSheetSessionWithRescanAndFeederRefill) {
    Session s;
    Ready(s, {SmallSheet(), SmallSheet(40, 20)});
    EXPECT_EQ(praxssim::SheetsInFeeder(), 2);
    EXPECT_EQ(StatusWord(s.handle) & 0xF, ZSC_STATE_PAPER);
    std::vector<uint8_t> firstPage;
    for (int sheet = 0; sheet < 2; ++sheet) {
        ASSERT_EQ(s.WaitReady(), 0);
        ASSERT_EQ(s.Scan(), 0);
        EXPECT_EQ(StatusWord(s.handle) & 0xF, ZSC_STATE_SCANNING);
        ASSERT_EQ(s.SetWindow(SmallWindow()), 0);
        PageData page;
        ASSERT_EQ(s.ReadPage(&page), 0);
        // The window decides the page size, not the sheet: the second sheet of 40 x 20 mm is only
        // about 157 x 79 pixels at 100 dpi, yet both pages come out at 200 x 100.
        EXPECT_EQ(page.first.ScanWidth, 200);
        // Black and white lines are padded to a multiple of 32 pixels: 200 becomes 7 x 32 = 224
        // pixels, or 28 bytes.
        EXPECT_EQ(page.first.ScanWidthBoundary, 224);
        EXPECT_EQ(page.bytes.size(), size_t(28 * 100));
        EXPECT_EQ(StatusWord(s.handle) & 0xF, ZSC_STATE_PAGEDONE);
        if (sheet == 0) {
            firstPage = page.bytes;
            // Scanning the same sheet again gives the same page.
            ASSERT_EQ(zscReScan(s.handle), 0);
            // A rescan goes straight back to the window step, with no WaitReady or Scan in
            // between, but the window is sent again before the page is read.
            ASSERT_EQ(s.SetWindow(SmallWindow()), 0);
            PageData again;
            ASSERT_EQ(s.ReadPage(&again), 0);
            EXPECT_EQ(again.bytes, firstPage);
        }
    }
    // The feeder is empty: the device waits for paper.
    EXPECT_EQ(praxssim::SheetsInFeeder(), 0);
    // Despite its name, ZSC_READY means "not yet, ask again"; 0 is the answer that a sheet can be
    // scanned. An empty feeder is therefore a wait and not an error, and the state stays at the
    // finished page.
    EXPECT_EQ(zscScanReady(s.handle), ZSC_READY);
    EXPECT_EQ(StatusWord(s.handle) & 0xF, ZSC_STATE_PAGEDONE);
    // Paper added during the session is picked up by the next poll, without a new lock.
    praxssim::AddSheet(SmallSheet());
    EXPECT_EQ(zscScanReady(s.handle), 0);
    EXPECT_EQ(s.Unlock(), 0);
    EXPECT_EQ(s.Close(), 0);
    EXPECT_EQ(praxssim::LiveRecords(), 0);

    // A new session finds the feeder filled again.
    Session next;
    ASSERT_EQ(next.Open(), 0);
    // The count is the two sheets given to Ready; the sheet added by hand during the first session
    // is not part of the refill.
    EXPECT_EQ(praxssim::SheetsInFeeder(), 2);
}

TEST(DriverSessionTest, DefaultFeederHoldsTheFourBuiltInSheets) {
    praxssim::ResetDevice();
    Session s;
    ASSERT_EQ(s.Open(), 0);
    ASSERT_EQ(praxssim::SheetsInFeeder(), 4);
    ASSERT_EQ(s.Lock(), 0);
    ASSERT_EQ(s.SetAction(0), 0);
    int blackPages = 0;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(s.WaitReady(), 0);
        ASSERT_EQ(s.Scan(), 0);
        Window w;
        w.composition = ZSC_COMP_BW;
        w.resolution = 100;
        w.synchro = true;
        ASSERT_EQ(s.SetWindow(w, {{2100, 2970, 2970}}), 0);
        PageData page;
        ASSERT_EQ(s.ReadPage(&page), 0);
        // 210 mm at 100 dpi is 826.8 pixels, rounded to 827, and 297 mm is 1169.3 lines, giving
        // 1169. The height is taken from the last result because, with a synchro window, it is not
        // known at the first.
        EXPECT_EQ(page.first.ScanWidth, 827);
        EXPECT_EQ(page.last.ScanHeight, 1169);
        // The comparison yields 0 or 1, so a page adds one when more than 100 of its bytes are not
        // zero. This tells a page with content from a blank one.
        blackPages +=
            std::count_if(page.bytes.begin(), page.bytes.end(), [](uint8_t b) { return b != 0; }) > 100;
    }
    EXPECT_EQ(blackPages, 4);
    EXPECT_EQ(s.Unlock(), 0);
}

TEST(DriverWindowTest, WidthDetectionSynchroLengthAndTooLong) {
    Session s;
    praxssim::SheetDescription longSheet = SmallSheet(208, 100);
    Ready(s, {SmallSheet(208, 50), longSheet, SmallSheet(180, 50)});
    // Paper sizes are in tenths of a millimetre: the first entry is A3 with a width of 297 mm, the
    // second A4 with 210 mm.
    const std::vector<ZscPaperSizeRec> paper = {{2970, 4200, 4200}, {2100, 2970, 2970}};
    Window w;
    w.resolution = 200;
    w.synchro = true;

    // 208 mm lies within 5 mm of A4's 210 mm: the listed width is reported, at the window's resolution.
    ASSERT_EQ(s.WaitReady(), 0);
    ASSERT_EQ(s.Scan(), 0);
    ZscWindowParamRec* rec = nullptr;
    ASSERT_EQ(zscGetWindowParam(s.handle, &rec), 0);
    *rec = FillWindow(*rec, w);
    ASSERT_EQ(zscSetScanParam(s.handle, paper.data(), 2, 50, 50, rec->SheetSerial, rec), 0);
    // 210 mm at 200 dpi is 1653.5 pixels, rounded to 1654. The measured 208 mm would have given
    // 1638, so the value shows which of the two widths was used.
    EXPECT_EQ(rec->Width, 1654);
    // A stale sheet serial is refused.
    EXPECT_EQ(zscSetScanParam(s.handle, paper.data(), 2, 50, 50, rec->SheetSerial + 1, rec),
              ZSC_ERR_INVALIDPARAMETER);
    ASSERT_EQ(zscSetWindowParam(s.handle, rec), 0);
    zscFreeMemory(&rec);
    PageData page;
    ASSERT_EQ(s.ReadPage(&page), 0);
    // The length follows the document and is known only after the last band.
    EXPECT_EQ(page.first.ScanHeight, 0);
    // 50 mm at 200 dpi is 393.7 lines and 393 are expected: lengths are cut down to whole lines,
    // while widths are rounded to the nearest pixel.
    EXPECT_EQ(page.last.ScanHeight, 393);
    EXPECT_EQ(page.bytes.size(), size_t(page.bytesPerLine) * 393);

    // A 100 mm document with a maximum length of 300 lines is cut there and reported too long once.
    w.maxLength = 300;
    ASSERT_EQ(s.WaitReady(), 0);
    ASSERT_EQ(s.Scan(), 0);
    ASSERT_EQ(s.SetWindow(w, paper), 0);
    page = PageData();
    ASSERT_EQ(s.ReadPage(&page), 0);
    EXPECT_EQ(page.last.ScanHeight, 300);
    EXPECT_EQ(zscScanReady(s.handle), ZSC_ERR_IIT_HARDWAREERROR);
    EXPECT_EQ(s.Sense(), ZSC_SENSE_DOCUMENT_TOO_LONG);
    EXPECT_EQ(zscScanReady(s.handle), 0);

    // 180 mm matches no paper: the measured width is reported.
    w.maxLength = 0;
    // No WaitReady is needed here, because the last zscScanReady above has already answered 0 for
    // this sheet.
    ASSERT_EQ(s.Scan(), 0);
    ASSERT_EQ(zscGetWindowParam(s.handle, &rec), 0);
    *rec = FillWindow(*rec, w);
    ASSERT_EQ(zscSetScanParam(s.handle, paper.data(), 2, 50, 50, rec->SheetSerial, rec), 0);
    // 180 mm is 30 mm away from A4 and further still from A3, so no listed width applies: 180 /
    // 25.4 x 200 = 1417.3, rounded to 1417.
    EXPECT_EQ(rec->Width, 1417);
    zscFreeMemory(&rec);
}

TEST(DriverWindowTest, TooWideUntilClippedAndInvalidWindows) {
    Session s;
    praxssim::Information info;
    info.maxWidth = 1000;
    praxssim::ResetDevice();
    // The small maximum width is set between the reset and the open. Ready does both in one go, so
    // this test makes the calls itself.
    praxssim::SetInformation(info);
    praxssim::SetRefillSheets({SmallSheet(210, 30)}, true);
    ASSERT_EQ(s.Open(), 0);
    ASSERT_EQ(s.Lock(), 0);
    ASSERT_EQ(s.WaitReady(), 0);
    ASSERT_EQ(s.Scan(), 0);
    ZscWindowParamRec* rec = nullptr;
    ASSERT_EQ(zscGetWindowParam(s.handle, &rec), 0);
    Window w;
    w.composition = ZSC_COMP_GRAY;
    w.resolution = 200;
    w.synchro = true;
    *rec = FillWindow(*rec, w);
    // 210 mm at 200 dpi is 1654 pixels, wider than 1000: refused with the width written back.
    EXPECT_EQ(zscSetScanParam(s.handle, nullptr, 0, 50, 50, rec->SheetSerial, rec), ZSC_ERR_IIT_DATAREMAINS);
    EXPECT_EQ(s.Sense(), ZSC_SENSE_PARAMETER_VALUE_INVALID);
    EXPECT_EQ(rec->Width, 1654);
    // Sending the same record as the window is refused too. The caller has to use the width
    // written back and set a clip; the record with WidthClip 1000 is then accepted by both calls.
    EXPECT_EQ(zscSetWindowParam(s.handle, rec), ZSC_ERR_IIT_DATAREMAINS);
    rec->WidthClip = 1000;
    EXPECT_EQ(zscSetScanParam(s.handle, nullptr, 0, 50, 50, rec->SheetSerial, rec), 0);

    // Windows the device cannot deliver are refused as invalid parameters.
    ZscWindowParamRec bad = *rec;
    bad.BitsPerPixel = 24; // grey is 8 bits
    EXPECT_EQ(zscSetWindowParam(s.handle, &bad), ZSC_ERR_INVALIDPARAMETER);
    bad = *rec;
    bad.XResolution = 4800;
    EXPECT_EQ(zscSetWindowParam(s.handle, &bad), ZSC_ERR_INVALIDPARAMETER);
    bad = *rec;
    bad.Composition = 9;
    EXPECT_EQ(zscSetWindowParam(s.handle, &bad), ZSC_ERR_INVALIDPARAMETER);
    bad = *rec;
    bad.Size = 100;
    EXPECT_EQ(zscSetWindowParam(s.handle, &bad), ZSC_ERR_INVALIDPARAMETER);

    // The good record is still accepted after four refusals: a bad window does not end the scan,
    // and the caller may correct it and send it again.
    ASSERT_EQ(zscSetWindowParam(s.handle, rec), 0);
    zscFreeMemory(&rec);
    PageData page;
    ASSERT_EQ(s.ReadPage(&page), 0);
    EXPECT_EQ(page.first.ScanWidth, 1000);
    EXPECT_EQ(page.first.BytesPerLine, 1000); // grey without compression: one byte a pixel
}

// Every scripted result comes at the call it was set for, with its sense, and only there.
struct ScriptCase {
    const char* function;
    // Counted from 1 over the calls of this one function since the reset, which is how the test
    // counts them in the trace.
    int call;
    int result;
    // Zero means that the result has no sense to check.
    int sense;
};

class ScriptedResultTest : public ::testing::TestWithParam<ScriptCase> {};

// GoogleTest finds this function by argument lookup, so it has to stay in the namespace of
// ScriptCase. It names a failing case as, for example, zscLockEx#1 instead of printing the bytes
// of the struct.
void PrintTo(const ScriptCase& c, std::ostream* os) {
    *os << c.function << "#" << c.call;
}

// The session runs first and its return values are mostly ignored; the checks are made afterwards
// on the trace of driver calls. That way one session serves faults in any of the functions.
TEST_P(ScriptedResultTest, ComesAtItsCallWithItsSense) {
    const ScriptCase c = GetParam();
    praxssim::ResetDevice();
    praxssim::SetRefillSheets({SmallSheet(), SmallSheet()}, true);
    praxssim::AddScriptedResult({c.function, c.call, 1, c.result, c.sense});
    // A session that goes on over every failure, asking the sense after each device error.
    Session s;
    s.Open();
    // Several cases make the first lock fail, so it is repeated, three times at most; the loop
    // ends at the first success.
    for (int i = 0; i < 3 && s.Lock() != 0; ++i) {
    }
    s.SetMode();
    s.SetAction(1);
    for (int sheet = 0; sheet < 2; ++sheet) {
        int r = s.WaitReady();
        // The second try covers the case in which a poll for a sheet is the call that fails.
        if (r != 0)
            r = s.WaitReady();
        // The second Scan runs only when the first has failed. If both fail, the sheet is given up
        // and the loop goes on with the next.
        if (s.Scan() != 0 && s.Scan() != 0)
            continue;
        s.BusyPoll();
        s.SetWindow(SmallWindow());
        PageData page;
        s.ReadPage(&page);
    }
    s.Unlock();

    const std::vector<praxssim::TraceEntry> trace = praxssim::Trace();
    int n = 0;
    bool seen = false;
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].function != c.function)
            continue;
        ++n;
        if (n == c.call) {
            seen = true;
            EXPECT_EQ(trace[i].result, c.result);
            // The session must ask for the sense directly after the error, so the query is the
            // very next trace entry. The length check comes first and must stop the test, since
            // the entry is then read by index.
            if (c.sense) {
                ASSERT_LT(i + 1, trace.size());
                EXPECT_EQ(trace[i + 1].function, "zscGetIITLastError");
                EXPECT_EQ(trace[i + 1].result, c.sense);
            }
        } else {
            // Calls before and after the scripted one must not give the scripted result, which
            // catches a fault that comes early or is repeated.
            EXPECT_NE(trace[i].result, c.result) << c.function << " call " << n;
        }
    }
    EXPECT_TRUE(seen) << c.function << " was called only " << n << " times";
    // Strictly greater: without at least one later call, nothing would show that the function has
    // recovered.
    EXPECT_GT(n, c.call) << "the call after the scripted one answers normally again";
}

// Cases set for call 2 also show that the first call is still normal. A new case needs a function
// that the two-sheet session calls more often than its call number, or the last check of the test
// fails.
INSTANTIATE_TEST_SUITE_P(
    Faults, ScriptedResultTest,
    ::testing::Values(ScriptCase{"zscLockEx", 1, ZSC_TIMEOUT, 0},
                      ScriptCase{"zscLockEx", 1, ZSC_ERR_MODECHANGE_ERROR, 0},
                      ScriptCase{"zscLockEx", 1, ZSC_ERR_IIT_UNITATTENTION, 0x6298000},
                      ScriptCase{"zscScanReady", 2, ZSC_ERR_IIT_MEDIUMERROR, ZSC_SENSE_MEDIUM_NOT_PRESENT},
                      ScriptCase{"zscScan", 1, ZSC_ERR_IIT_NOTREADY, 0x2049000},
                      ScriptCase{"zscRead", 1, ZSC_ERR_IIT_HARDWAREERROR, ZSC_SENSE_DOCUMENT_JAM},
                      ScriptCase{"zscGetScanResult", 2, ZSC_ERR_IIT_ILLEGALREQUST, 0x4080100},
                      ScriptCase{"zscGetWindowParam", 1, ZSC_ERR_STI, 0},
                      ScriptCase{"zscSetWindowParam", 1, ZSC_ERR_ETC, 0},
                      ScriptCase{"zscGetStatus", 1, ZSC_ERR_ETC, 0}));

TEST(DriverFaultTest, ScriptedOpenResultsGiveNoHandle) {
    for (int result : {ZSC_CANCEL, ZSC_ERR_OLDVERSION_STI, ZSC_ERR_OLDVERSION_ZSC}) {
        praxssim::ResetDevice();
        praxssim::AddScriptedResult({"zscOpenMulti", 1, 1, result, 0});
        Session s;
        EXPECT_EQ(s.Open(), result);
        EXPECT_EQ(s.handle, 0);
        // The fault was set for the first call only, so the same Session object can open the
        // device on its second try.
        EXPECT_EQ(s.Open(), 0);
    }
}

TEST(DriverFaultTest, AFailedReadOrScanResultLosesThePageAndTheNextSheetFollows) {
    // The engine gives a page up on any failure of these two calls and waits for the next sheet; a
    // device that still held the old sheet in transfer would answer "data remains" for ever.
    for (const char* function : {"zscGetScanResult", "zscRead"}) {
        for (int result : {int(ZSC_ERR_ETC), int(ZSC_ERR_IIT_ILLEGALREQUST)}) {
            Session s;
            Ready(s, {SmallSheet(), SmallSheet(40, 20)});
            // Set after Ready, because Ready resets the device, and before any page is read, so
            // call 1 is the one made for the first sheet.
            praxssim::AddScriptedResult({function, 1, 1, result, 0x4080100});
            ASSERT_EQ(s.WaitReady(), 0);
            ASSERT_EQ(s.Scan(), 0);
            ASSERT_EQ(s.SetWindow(SmallWindow()), 0);
            PageData page;
            EXPECT_EQ(s.ReadPage(&page), result);
            // No rescan, cancel or unlock stands between the failure and this poll: the failure
            // alone has to release the old sheet.
            EXPECT_EQ(s.WaitReady(), 0) << function << " " << result;
            ASSERT_EQ(s.Scan(), 0);
            ASSERT_EQ(s.SetWindow(SmallWindow()), 0);
            page = PageData();
            ASSERT_EQ(s.ReadPage(&page), 0);
            EXPECT_EQ(page.first.ScanWidth, 200);
            EXPECT_EQ(s.Unlock(), 0);
        }
    }
}

TEST(DriverFaultTest, SheetFaults) {
    // A jam at the second band of the first sheet loses that page; the next sheet reads whole.
    praxssim::SheetDescription jam = SmallSheet(210, 297);
    jam.faults.jamAtBand = 2;
    praxssim::SheetDescription left = SmallSheet();
    left.faults.dataLeftAtUnlock = 70000;
    Session s;
    Ready(s, {jam, left});
    // At 1654 x 3 bytes a line and 2339 lines the page has about 11.6 million bytes. It has to
    // arrive in more than one band, or the jam at the second would never happen.
    Window big;
    big.composition = ZSC_COMP_COLOR_RAW;
    big.resolution = 200;
    big.widthPx = 1654;
    big.lengthPx = 2339;
    ASSERT_EQ(s.WaitReady(), 0);
    ASSERT_EQ(s.Scan(), 0);
    ASSERT_EQ(s.SetWindow(big), 0);
    PageData page;
    EXPECT_EQ(s.ReadPage(&page), ZSC_ERR_IIT_HARDWAREERROR);
    // The band delivered before the jam still reached the caller; the error came with the second.
    EXPECT_EQ(page.bands, 1);
    ASSERT_EQ(s.deviceErrors.size(), 1u);
    EXPECT_EQ(s.deviceErrors[0], ZSC_SENSE_DOCUMENT_JAM);
    EXPECT_NE(zscReScan(s.handle), 0); // the jammed sheet is gone

    // Data left in the device after the last band blocks the unlock until it is read away.
    ASSERT_EQ(s.WaitReady(), 0);
    ASSERT_EQ(s.Scan(), 0);
    ASSERT_EQ(s.SetWindow(SmallWindow()), 0);
    page = PageData();
    ASSERT_EQ(s.ReadPage(&page), 0);
    EXPECT_EQ(zscUnLock(s.handle, 1000), ZSC_ERR_IIT_DATAREMAINS);
    std::vector<uint8_t> buffer(65536);
    int reads = 0, r = 0, total = 0;
    do {
        // The length goes in as the size of the buffer and comes back as the number of bytes
        // delivered, so it is set again before each read.
        int length = 65536;
        r = zscRead(s.handle, buffer.data(), &length);
        total += length;
        ++reads;
    } while (r == 0);
    // The last bytes come together with ZSC_END, which is why total is added before the result is
    // tested: 65536 in the first read and 4464 in the second make 70000.
    EXPECT_EQ(r, ZSC_END);
    EXPECT_EQ(total, 70000);
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(zscUnLock(s.handle, 1000), 0);
}

TEST(DriverFaultTest, LengthNeverReportedSizeNotDetectedTooWide) {
    praxssim::SheetDescription silent = SmallSheet();
    silent.faults.lengthNeverReported = true;
    praxssim::SheetDescription undetected = SmallSheet();
    undetected.faults.sizeNotDetected = true;
    praxssim::SheetDescription wide = SmallSheet();
    wide.faults.tooWide = true;
    Session s;
    Ready(s, {silent, undetected, wide});
    Window w = SmallWindow();
    w.synchro = true;
    ASSERT_EQ(s.WaitReady(), 0);
    ASSERT_EQ(s.Scan(), 0);
    ASSERT_EQ(s.SetWindow(w), 0);
    PageData page;
    ASSERT_EQ(s.ReadPage(&page), 0);
    EXPECT_EQ(page.readResult, 1);
    // The height stays 0 even in the last result although all 100 lines have arrived, so a caller
    // can learn the length only from the amount of data.
    EXPECT_EQ(page.last.ScanHeight, 0);
    EXPECT_EQ(page.bytes.size(), size_t(page.bytesPerLine) * 100);

    ASSERT_EQ(s.WaitReady(), 0);
    ASSERT_EQ(s.Scan(), 0);
    ZscWindowParamRec* rec = nullptr;
    ASSERT_EQ(zscGetWindowParam(s.handle, &rec), 0);
    *rec = FillWindow(*rec, w);
    const int before = rec->Width;
    EXPECT_EQ(zscSetScanParam(s.handle, nullptr, 0, 50, 50, rec->SheetSerial, rec), ZSC_IITDETECTION_NG);
    // When the size is not detected, the record keeps the width it had, so the caller can go on
    // with its own value.
    EXPECT_EQ(rec->Width, before);
    // The sheet is given up without a window or a read; the cancel is enough for the next sheet to
    // be offered.
    EXPECT_EQ(zscScanCancel(s.handle, 0), 0);
    zscFreeMemory(&rec);

    ASSERT_EQ(s.WaitReady(), 0);
    ASSERT_EQ(s.Scan(), 0);
    ASSERT_EQ(zscGetWindowParam(s.handle, &rec), 0);
    *rec = FillWindow(*rec, w);
    // The sheet is only 50.8 mm wide; the fault alone makes the device call it too wide. The way
    // out is the same as for a sheet that really is: set a clip and ask again.
    EXPECT_EQ(zscSetScanParam(s.handle, nullptr, 0, 50, 50, rec->SheetSerial, rec), ZSC_ERR_IIT_DATAREMAINS);
    EXPECT_EQ(zscSetWindowParam(s.handle, rec), ZSC_ERR_IIT_DATAREMAINS);
    rec->WidthClip = 7200;
    EXPECT_EQ(zscSetScanParam(s.handle, nullptr, 0, 50, 50, rec->SheetSerial, rec), 0);
    EXPECT_EQ(zscSetWindowParam(s.handle, rec), 0);
    zscFreeMemory(&rec);
}

TEST(DriverFaultTest, UnpluggedDevice) {
    praxssim::ResetDevice();
    Session s;
    ASSERT_EQ(s.Open(), 0);
    ASSERT_EQ(s.Lock(), 0);
    praxssim::SetUnplugged(true);
    EXPECT_EQ(zscScanReady(s.handle), ZSC_ERR_IIT_ILLEGALREQUST);
    EXPECT_EQ(s.Sense(), ZSC_SENSE_COMMUNICATION_FAILURE);
    Session other;
    // An unplugged device cannot be opened by a new handle either, though the handle opened before
    // remains and answers with errors.
    EXPECT_EQ(other.Open(), ZSC_ERR_ETC);
    // The unlock of a lost device ends with a result that stops an unlock loop (0, 133 or 136), and
    // the lock is gone with the device.
    EXPECT_EQ(zscUnLock(s.handle, 1000), ZSC_ERR_STI);
    praxssim::SetUnplugged(false);
    EXPECT_EQ(other.Open(), 0);
    // The first session never had a successful unlock, so this lock works only if the lock went
    // away with the device.
    EXPECT_EQ(other.Lock(), 0);
}

TEST(DriverFaultTest, TooWideSheetIsRefusedOnlyWhereTheCallerCanClip) {
    // The caller clips a refused window when its width x scale exceeds the maximum width, and else
    // sends the same window again: a window refused without that would be refused for ever.
    praxssim::SheetDescription wide = SmallSheet();
    wide.faults.tooWide = true;
    Session s;
    Ready(s, {wide, wide, wide});
    ZscInformationRec* info = nullptr;
    ASSERT_EQ(zscGetInformation(s.handle, &info), 0);
    const int maxWidth = info->MaxWidth;
    zscFreeMemory(&info);
    for (int scale : {1000, 500, 2000}) {
        ASSERT_EQ(s.WaitReady(), 0);
        ASSERT_EQ(s.Scan(), 0);
        ZscWindowParamRec* rec = nullptr;
        ASSERT_EQ(zscGetWindowParam(s.handle, &rec), 0);
        Window w = SmallWindow();
        w.synchro = true;
        w.scale = scale;
        *rec = FillWindow(*rec, w);
        ASSERT_EQ(zscSetScanParam(s.handle, nullptr, 0, 50, 50, rec->SheetSerial, rec),
                  ZSC_ERR_IIT_DATAREMAINS);
        // Scale is in thousandths, so the width written back has to depend on it: at 500 it must
        // be more than twice the maximum, at 2000 more than half. The 64-bit product cannot
        // overflow.
        EXPECT_GT(int64_t(rec->Width) * scale / 1000, maxWidth) << "scale " << scale;
        rec->WidthClip = maxWidth;
        EXPECT_EQ(zscSetScanParam(s.handle, nullptr, 0, 50, 50, rec->SheetSerial, rec), 0);
        // The window that is finally sent has a standard width that fits: it is taken.
        rec->Width = 400;
        rec->WidthClip = 0;
        // At the largest scale the width of 400 becomes 800 pixels. The window is judged by its
        // own width here, although the sheet still carries the too wide fault and the clip is 0
        // again.
        EXPECT_EQ(zscSetWindowParam(s.handle, rec), 0) << "scale " << scale;
        zscFreeMemory(&rec);
        EXPECT_EQ(zscScanCancel(s.handle, 0), 0);
    }
    EXPECT_EQ(praxssim::LiveRecords(), 0);
}

TEST(DriverTimingTest, BusyAnswersStopAfterTheirCount) {
    praxssim::ResetDevice();
    praxssim::Timing t;
    t.busyPolls = 3;
    t.paperFeedDelay.calls = 4;
    t.scanStartDelay.calls = 2;
    t.windowBusy.calls = 2;
    t.scanResultDelay.calls = 5;
    t.readDelay.calls = 6;
    praxssim::SetTiming(t);
    praxssim::SetRefillSheets({SmallSheet()}, true);
    Session s;
    ASSERT_EQ(s.Open(), 0);
    ASSERT_EQ(s.Lock(), 0);
    ASSERT_EQ(s.SetAction(1), 0);
    // Repeats the call while it answers ZSC_READY and returns how often it did; the answer after
    // that must be 0. A delay of 4 calls thus means four busy answers and success on the fifth.
    // The limit of 100 ends the loop if the device never gets ready.
    auto countBusy = [](auto call) {
        int n = 0;
        int r = 0;
        while ((r = call()) == ZSC_READY && n < 100)
            ++n;
        EXPECT_EQ(r, 0);
        return n;
    };
    EXPECT_EQ(countBusy([&] { return zscScanReady(s.handle); }), 4);
    EXPECT_EQ(countBusy([&] { return zscScan(s.handle); }), 2);
    int busy = 0;
    // After the scan start the device shows that it is busy in the status and not in a return
    // code, so each status query uses up one of the three busy polls.
    while ((StatusWord(s.handle) & 0xF) == ZSC_STATE_BUSY && busy < 100)
        ++busy;
    EXPECT_EQ(busy, 3);
    ZscWindowParamRec* rec = nullptr;
    ASSERT_EQ(zscGetWindowParam(s.handle, &rec), 0);
    *rec = FillWindow(*rec, SmallWindow());
    EXPECT_EQ(countBusy([&] { return zscSetWindowParam(s.handle, rec); }), 2);
    zscFreeMemory(&rec);
    ZscScanResultRec* result = nullptr;
    EXPECT_EQ(countBusy([&] { return zscGetScanResult(s.handle, &result); }), 5);
    zscFreeMemory(&result);
    std::vector<uint8_t> buffer(1 << 20);
    int length = 0;
    EXPECT_EQ(countBusy([&] {
                  // Reset inside the lambda because the driver writes the delivered size back, and
                  // a busy answer must not shrink the buffer offered to the next try.
                  length = 1 << 20;
                  const int r = zscRead(s.handle, buffer.data(), &length);
                  // The whole page fits into one read, which therefore ends with ZSC_END. It is
                  // turned into 0, the only final answer countBusy accepts.
                  return r == ZSC_END ? 0 : r;
              }),
              6);
    EXPECT_EQ(length, 2800);
    EXPECT_EQ(praxssim::LiveRecords(), 0);
}

TEST(DriverTimingTest, DelaysOnTheDeviceClockAndTheStartButton) {
    praxssim::ResetDevice();
    std::atomic<int64_t> now{1000};
    // The device's time moves only when the test adds to now, so limits can be checked to the
    // millisecond without real waiting.
    praxssim::SetClock([&] { return now.load(); });
    praxssim::Timing t;
    t.paperFeedDelay.ms = 500;
    t.idlePollPauseMs = 0;
    praxssim::SetTiming(t);
    praxssim::SetRefillSheets({SmallSheet(), SmallSheet()}, true);
    Session s;
    ASSERT_EQ(s.Open(), 0);
    ASSERT_EQ(s.Lock(), 0);
    ASSERT_EQ(s.SetAction(1), 0);
    // Twenty polls with the clock standing still change nothing: a delay in milliseconds runs on
    // the clock and not on the number of calls. At 499 ms the answer is still busy, at exactly 500
    // it is 0.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(zscScanReady(s.handle), ZSC_READY);
    now += 499;
    EXPECT_EQ(zscScanReady(s.handle), ZSC_READY);
    now += 1;
    EXPECT_EQ(zscScanReady(s.handle), 0);

    // Manual start: no sheet starts until the start button is pressed, once per sheet.
    ASSERT_EQ(s.SetAction(2), 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(zscScanReady(s.handle), ZSC_READY);
    praxssim::PressStartButton();
    EXPECT_EQ(zscScanReady(s.handle), 0);
    ASSERT_EQ(s.Scan(), 0);
    EXPECT_EQ(zscScanCancel(s.handle, 0), 0);
    // The added second is longer than the feed delay of 500 ms, so what the next sheet is still
    // waiting for is the button. Without a scenario the same second would be enough, as the next
    // test shows.
    now += 1000;
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(zscScanReady(s.handle), ZSC_READY);
    praxssim::PressStartButton();
    EXPECT_EQ(zscScanReady(s.handle), 0);
}

TEST(DriverTimingTest, WithoutAScenarioTheStartButtonPressesItself) {
    // A person running the program has no start button to press: a manual-start sheet starts a
    // second after the lock and after each sheet.
    praxssim::ResetDevice();
    std::atomic<int64_t> now{5000};
    // Only the clock is replaced; sheets and timing stay as the reset left them, which is the
    // condition for the button to press itself.
    praxssim::SetClock([&] { return now.load(); });
    Session s;
    ASSERT_EQ(s.Open(), 0);
    ASSERT_EQ(s.Lock(), 0);
    ASSERT_EQ(s.SetAction(2), 0);
    EXPECT_EQ(zscScanReady(s.handle), ZSC_READY);
    now += 999;
    EXPECT_EQ(zscScanReady(s.handle), ZSC_READY);
    now += 1;
    EXPECT_EQ(zscScanReady(s.handle), 0);
    ASSERT_EQ(s.Scan(), 0);
    EXPECT_EQ(zscScanCancel(s.handle, 0), 0);
    // The second starts again after each sheet: it is not counted from the lock, or this poll
    // would already succeed.
    EXPECT_EQ(zscScanReady(s.handle), ZSC_READY);
    now += 1000;
    EXPECT_EQ(zscScanReady(s.handle), 0);
}

TEST(DriverTimingTest, DelaysInMillisecondsPaceACallerThatRepeatsAtOnce) {
    // The engine repeats zscGetScanResult, zscRead, zscScan and zscScanReady without a pause of its
    // own; a delay of 300 ms must not turn into thousands of calls (and trace lines).
    praxssim::ResetDevice();
    EXPECT_EQ(praxssim::DriverCallTime().calls, 0);
    EXPECT_EQ(praxssim::DriverCallTime().ms, 0.0);
    praxssim::Timing t;
    t.scanResultDelay.ms = 300;
    praxssim::SetTiming(t);
    praxssim::SetRefillSheets({SmallSheet()}, true);
    Session s;
    ASSERT_EQ(s.Open(), 0);
    ASSERT_EQ(s.Lock(), 0);
    ASSERT_EQ(s.SetAction(1), 0);
    ASSERT_EQ(s.WaitReady(), 0);
    ASSERT_EQ(s.Scan(), 0);
    ASSERT_EQ(s.SetWindow(SmallWindow()), 0);
    // The difference to this snapshot leaves out the calls that opened, locked and set up the
    // session.
    const praxssim::DriverTime before = praxssim::DriverCallTime();
    const auto t0 = std::chrono::steady_clock::now();
    ZscScanResultRec* result = nullptr;
    int calls = 0, r = 0;
    while ((r = zscGetScanResult(s.handle, &result)) == ZSC_READY && calls < 100000)
        ++calls;
    const double waitedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r, 0);
    zscFreeMemory(&result);
    EXPECT_GT(calls, 0);
    // Fewer than 100 calls over the delay means that the driver itself holds the caller back
    // between two answers; a loop without that pause would run into thousands.
    EXPECT_LT(calls, 100);

    // The device's share of a session is the time spent inside the driver functions; the pause a
    // delayed call makes its caller wait afterwards is the caller's waiting, not device work.
    const praxssim::DriverTime after = praxssim::DriverCallTime();
    EXPECT_EQ(after.calls - before.calls, calls + 2); // the answered call and zscFreeMemory
    ASSERT_GE(waitedMs, 200.0); // most of the 300 ms delay is still ahead after the scan start
    EXPECT_LT(after.ms - before.ms, waitedMs / 2) << "pacing pauses counted as device work";
    // Reading a page is device work: it shows in the time.
    std::vector<uint8_t> buffer(1 << 20);
    int length = 0;
    do {
        length = int(buffer.size());
        // Both answers mean go on: ZSC_READY that no data is there yet, 0 that more follows. The
        // loop ends at ZSC_END or at an error, which the next check tells apart.
        r = zscRead(s.handle, buffer.data(), &length);
    } while (r == ZSC_READY || r == 0);
    EXPECT_EQ(r, ZSC_END);
    EXPECT_GT(praxssim::DriverCallTime().ms, after.ms);
    praxssim::ResetDevice();
    EXPECT_EQ(praxssim::DriverCallTime().calls, 0);
}

TEST(DriverTraceTest, SetCallsKeepASnapshotOfTheirRecord) {
    Session s;
    Ready(s, {SmallSheet()});
    ASSERT_EQ(s.WaitReady(), 0);
    ASSERT_EQ(s.Scan(), 0);
    Window w = SmallWindow();
    // An unusual value, so that finding it in the trace proves that the snapshot holds this window
    // and not a default one.
    w.eraseLeft = 9;
    ASSERT_EQ(s.SetWindow(w), 0);
    bool found = false;
    for (const praxssim::TraceEntry& e : praxssim::Trace()) {
        if (e.function != "zscSetWindowParam")
            continue;
        found = true;
        // The size is checked before the copy, since the trace holds plain bytes and memcpy would
        // read past a shorter snapshot.
        ASSERT_EQ(e.record.size(), sizeof(ZscWindowParamRec));
        ZscWindowParamRec rec;
        std::memcpy(&rec, e.record.data(), sizeof rec);
        EXPECT_EQ(rec.FrameEraseLeft, 9);
        EXPECT_EQ(rec.XResolution, 100);
        EXPECT_EQ(e.result, 0);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(praxssim::CallCount("zscSetWindowParam"), 1);
    EXPECT_EQ(praxssim::CallCount("zscLockEx"), 1);
}

} // namespace

namespace {

TEST(DriverSessionTest, CopyModeKeepsTheCopiersWindow) {
    praxssim::ResetDevice();
    praxssim::CopierWindow copier;
    copier.composition = ZSC_COMP_BW;
    copier.resolution = 300;
    praxssim::SetCopierWindow(copier);
    praxssim::SheetDescription a4 = SmallSheet(210, 297);
    praxssim::SetRefillSheets({a4}, true);
    Session s;
    ASSERT_EQ(s.Open(), 0);
    // Lock mode 2: the host sets neither action nor window; the page follows the copier's window.
    ASSERT_EQ(s.Lock(2), 0);
    // The upper digit is lock mode 2 and the lower one the state after the lock.
    EXPECT_EQ(StatusWord(s.handle) & 0xFF, 0x22);
    ASSERT_EQ(s.WaitReady(), 0);
    ASSERT_EQ(s.Scan(), 0);
    PageData page;
    ASSERT_EQ(s.ReadPage(&page), 0);
    EXPECT_EQ(page.first.XResolution, 300);
    EXPECT_EQ(page.first.ScanWidth, 2480);
    EXPECT_EQ(page.last.ScanHeight, 3507);
    // 210 mm at 300 dpi is 2480 pixels, padded to 78 x 32 = 2496, or 312 bytes a line. 297 mm is
    // 3507.9 lines, cut to 3507.
    EXPECT_EQ(page.bytes.size(), size_t(312) * 3507);
    EXPECT_EQ(zscScanCancel(s.handle, 0), 0);
    EXPECT_EQ(s.Unlock(), 0);
    EXPECT_EQ(praxssim::LiveRecords(), 0);
}

TEST(DriverSessionTest, ConcurrentCallersShareOneDevice) {
    praxssim::ResetDevice();
    praxssim::SetRefillSheets({SmallSheet(), SmallSheet(), SmallSheet()}, true);
    std::atomic<bool> done{false};
    std::atomic<int> observerErrors{0};
    // The observer has its own handle and never locks; it reads information, status, trace and
    // feeder while the main thread scans three sheets on the same device.
    std::thread observer([&] {
        Session info;
        if (info.Open() != 0)
            ++observerErrors;
        while (!done) {
            ZscInformationRec* rec = nullptr;
            // The record is read only when the call has succeeded, because the second half of the
            // condition is skipped after a failure.
            if (zscGetInformation(info.handle, &rec) != 0 || std::wstring(rec->Revision) != L"0110")
                ++observerErrors;
            zscFreeMemory(&rec);
            ZscStatusRec* status = nullptr;
            if (zscGetStatus(info.handle, &status) != 0)
                ++observerErrors;
            zscFreeMemory(&status);
            praxssim::Trace();
            praxssim::SheetsInFeeder();
        }
    });
    Session s;
    ASSERT_EQ(s.Open(), 0);
    ASSERT_EQ(s.Lock(), 0);
    ASSERT_EQ(s.SetAction(1), 0);
    for (int sheet = 0; sheet < 3; ++sheet) {
        ASSERT_EQ(s.WaitReady(), 0);
        ASSERT_EQ(s.Scan(), 0);
        ASSERT_EQ(s.SetWindow(SmallWindow()), 0);
        PageData page;
        ASSERT_EQ(s.ReadPage(&page), 0);
        EXPECT_EQ(page.bytes.size(), size_t(2800));
    }
    done = true;
    // The join comes before the checks: until the thread has ended it may still count an error or
    // hold a record that LiveRecords would include.
    observer.join();
    EXPECT_EQ(observerErrors, 0);
    EXPECT_EQ(s.Unlock(), 0);
    EXPECT_EQ(praxssim::LiveRecords(), 0);
}

} // namespace

namespace {

TEST(DriverSessionTest, UnlockWithAPageHalfReadAsksForTheRestFirst) {
    Session s;
    Ready(s, {SmallSheet(210, 297)});
    ASSERT_EQ(s.WaitReady(), 0);
    ASSERT_EQ(s.Scan(), 0);
    Window w = SmallWindow();
    w.composition = ZSC_COMP_COLOR_RAW;
    w.resolution = 200;
    w.widthPx = 1654;
    w.lengthPx = 2339;
    ASSERT_EQ(s.SetWindow(w), 0);
    std::vector<uint8_t> buffer(65536);
    int length = 65536;
    ASSERT_EQ(zscRead(s.handle, buffer.data(), &length), 0);
    EXPECT_EQ(length, 65536);
    EXPECT_EQ(zscUnLock(s.handle, 1000), ZSC_ERR_IIT_DATAREMAINS);
    int r = 0;
    // Starts with the 65536 bytes already read above. The sum comes to the full page of 1654 x 3 x
    // 2339 bytes only if the refused unlock neither dropped nor repeated any data.
    int64_t total = 65536;
    do {
        length = 65536;
        r = zscRead(s.handle, buffer.data(), &length);
        total += length;
    } while (r == 0);
    EXPECT_EQ(r, ZSC_END);
    EXPECT_EQ(total, int64_t(1654) * 3 * 2339);
    EXPECT_EQ(zscUnLock(s.handle, 1000), 0);
}

TEST(DriverSessionTest, HalftoneDensityFollowsTheGreyRamp) {
    praxssim::SheetDescription chart;
    chart.generate.greyRamp = true;
    for (int composition : {ZSC_COMP_HALFTONE, ZSC_COMP_REDBLACK_HALFTONE}) {
        Session s;
        Ready(s, {chart});
        ASSERT_EQ(s.WaitReady(), 0);
        ASSERT_EQ(s.Scan(), 0);
        Window w;
        w.composition = composition;
        w.resolution = 200;
        w.widthPx = 1654;
        w.lengthPx = 2339;
        ASSERT_EQ(s.SetWindow(w), 0);
        PageData page;
        ASSERT_EQ(s.ReadPage(&page), 0);
        // The ramp's 16 steps lie 45 to 35 mm above the bottom edge, 15 mm in from either side.
        const double pxPerMm = 200 / 25.4;
        // The ramp is 180 mm wide, so each of the 16 steps is 11.25 mm.
        const double step = (210 - 30) / 16.0;
        // Below any possible fraction, so step 0 passes the rising check even when it has no black
        // pixel at all.
        double previous = -1;
        for (int k = 0; k < 16; ++k) {
            int black = 0, all = 0;
            // Rows from 44 to 36 mm above the bottom edge and columns 1 mm inside each step keep
            // the count away from the ramp's borders and from the neighbouring steps. Step 0, for
            // instance, is counted from x = 125 to 197.
            for (int y = int((297 - 44) * pxPerMm); y < int((297 - 36) * pxPerMm); ++y) {
                const uint8_t* row = page.bytes.data() + size_t(y) * page.bytesPerLine;
                for (int x = int((15 + k * step + 1) * pxPerMm); x < int((15 + (k + 1) * step - 1) * pxPerMm);
                     ++x) {
                    // Plain halftone has one bit a pixel. In the red and black form each group of
                    // 32 pixels takes 8 bytes, and only the first 4 are counted here. Pixel 40 is
                    // in byte 5 in the first form, and in byte 8 + 1 = 9 in the second.
                    const int byte = composition == ZSC_COMP_HALFTONE ? x / 8 : (x / 32) * 8 + (x % 32) / 8;
                    // The leftmost pixel of a byte is its highest bit, so the mask moves from 0x80
                    // downwards as x grows.
                    black += (row[byte] & (0x80 >> (x % 8))) != 0;
                    ++all;
                }
            }
            const double fraction = double(black) / all;
            EXPECT_GT(fraction, previous) << "step " << k;
            // Step 0 should be white and step 15 fully black. The tolerance of 0.08 is wider than
            // the distance of 1/15 between two steps, so the rising check above is needed to catch
            // neighbours that are equal or swapped.
            EXPECT_NEAR(fraction, k / 15.0, 0.08) << "step " << k;
            previous = fraction;
        }
        EXPECT_EQ(s.Unlock(), 0);
    }
}

} // namespace
