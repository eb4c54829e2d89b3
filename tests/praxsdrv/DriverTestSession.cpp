/*
 * Drives one scanner handle through the zsc driver calls, so that a test reads as a list of steps:
 * open, lock, mode, action, then ready, scan, window and read for each sheet. The polling steps
 * repeat a call while it answers ZSC_READY and hand back the first other result, with 0 for
 * success. When a result is a device error, those steps and Lock also fetch the sense code and
 * append it to deviceErrors. SetWindow must come before ReadPage, because the composition it
 * stores decides how long a line is. Records obtained from the driver are given back with
 * zscFreeMemory.
 */
#include "DriverTestSession.h"

#include <cstring>

namespace drivertest {

// Open passes this table with a literal count of 3, so the two must change together.
const wchar_t* const kDeviceNames[3] = {L"QV K318p for Trevis S900", L"QV K318p for Ombria 7710 / 7720",
                                        L" "};

// Gives the largest band of whole 16-line groups that fits in 1048576 bytes. For 2481 bytes per
// line, 422 lines fit, which rounds down to 416, or 1032096 bytes. The line length must be from 1
// to 65536, since a longer line leaves no full group and the result is 0.
int BandBytes(int bytesPerLine) {
    const int lines = (1048576 / bytesPerLine) / 16 * 16;
    return bytesPerLine * lines;
}

// The packed formats, at one or two bits per pixel, count from ScanWidthBoundary, while grey and
// colour count from ScanWidth. A boundary of 832 gives 104 bytes at one bit and 208 at two.
int EngineBytesPerLine(int composition, const ZscScanResultRec& r) {
    switch (composition) {
    case 0:
    case 1:
    case 11:
    case 12:
        return r.ScanWidthBoundary / 8;
    case 2:
        return r.ScanWidth;
    case 14:
    case 15:
        return r.ScanWidthBoundary / 4;
    default:
        return r.ScanWidth * 3;
    }
}

// Accepts only multiples of 0x1000000 from 1 to 8 times that value. 0x3000000 passes, while
// 0x3000001, small codes and negative values do not.
static bool IsDeviceError(int r) {
    return r >= 0x1000000 && r <= 0x8000000 && (r & 0xFFFFFF) == 0;
}

// Closes the handle when a failed ASSERT leaves a test before it reaches Close.
Session::~Session() {
    if (handle)
        zscClose(&handle);
}

// The sense code is the return value; the out parameter is required by the call but not used.
// Callers run this straight after the failing call.
int Session::Sense() {
    int last = 0;
    return zscGetIITLastError(handle, &last);
}

int Session::Open() {
    return zscOpenMulti(kDeviceNames, 3, 0, 1, nullptr, &handle);
}

// Makes a single attempt, so a timeout reaches the caller, who decides whether to retry.
int Session::Lock(int mode) {
    const int r = zscLockEx(handle, 3000, mode);
    if (IsDeviceError(r))
        deviceErrors.push_back(Sense());
    return r;
}

int Session::SetMode() {
    ZscModeParamRec* mode = nullptr;
    int r = zscGetModeParam(handle, &mode);
    if (r != 0)
        return r;
    // Only these four fields change; the rest go back as the driver supplied them.
    mode->OperationMode = 2;
    mode->TransferMode = 1;
    mode->XResolution = 600;
    mode->YResolution = 600;
    r = zscSetModeParam(handle, mode);
    zscFreeMemory(&mode);
    return r;
}

int Session::SetAction(int startMethod) {
    ZscActionParamRec* action = nullptr;
    int r = zscGetActionParam(handle, &action);
    if (r != 0)
        return r;
    // The low 12 bits are rebuilt and the higher ones kept. Start method 1 gives 0x54, method 0
    // gives 0x94, and other values give 0x14 with neither start bit.
    action->Flags &= ~0xFFFu;
    action->Flags |= (1u << 2) | (1u << 4);
    if (startMethod == 0)
        action->Flags |= 1u << 7;
    else if (startMethod == 1)
        action->Flags |= 1u << 6;
    r = zscSetActionParam(handle, action);
    zscFreeMemory(&action);
    return r;
}

// Returns -1 when the polls run out, which keeps a stuck device from hanging the test.
int Session::WaitReady(int maxPolls) {
    for (int i = 0; i < maxPolls; ++i) {
        const int r = zscScanReady(handle);
        if (r == ZSC_READY)
            continue;
        if (IsDeviceError(r))
            deviceErrors.push_back(Sense());
        return r;
    }
    return -1;
}

int Session::Scan() {
    for (int i = 0; i < 1000; ++i) {
        const int r = zscScan(handle);
        if (r == ZSC_READY)
            continue;
        if (IsDeviceError(r))
            deviceErrors.push_back(Sense());
        return r;
    }
    return -1;
}

// Works on a copy of the driver's record, so fields not set here keep their defaults. A width or
// length of 0 or less also leaves the driver's value in place.
ZscWindowParamRec FillWindow(ZscWindowParamRec rec, const Window& w) {
    rec.Composition = uint8_t(w.composition);
    switch (w.composition) {
    case 2:
        rec.BitsPerPixel = 8;
        break;
    case 3:
    case 7:
        rec.BitsPerPixel = 24;
        break;
    case 14:
    case 15:
        rec.BitsPerPixel = 2;
        break;
    default:
        rec.BitsPerPixel = 1;
    }
    rec.Compression = uint8_t(w.compression);
    rec.JpegQuality = uint8_t(w.quality);
    rec.XResolution = rec.YResolution = w.resolution;
    rec.XScale = rec.YScale = w.scale;
    rec.XOffset = w.xOffset;
    rec.YOffset = w.yOffset;
    if (w.widthPx > 0)
        rec.Width = w.widthPx;
    if (w.lengthPx > 0)
        rec.Length = rec.SecondLength = w.lengthPx;
    rec.MaxLength = w.maxLength;
    rec.FrameEraseLeft = w.eraseLeft;
    rec.FrameEraseRight = w.eraseRight;
    rec.FrameEraseTop = w.eraseTop;
    rec.FrameEraseBottom = w.eraseBottom;
    rec.Threshold = 128;
    rec.QualityFlags = w.mirror ? (1u << 19) : 0u;
    // Compositions 0 and 1 take size flag 2 and the others 1. Synchro adds 24, so a colour window
    // with synchro ends up with 25.
    rec.SizeFlags = (w.composition <= 1 ? 2u : 1u) | (w.synchro ? 8u | 16u : 0u);
    return rec;
}

int Session::SetWindow(const Window& w, const std::vector<ZscPaperSizeRec>& paper) {
    ZscWindowParamRec* rec = nullptr;
    int r = zscGetWindowParam(handle, &rec);
    if (r != 0)
        return r;
    const int serial = rec->SheetSerial;
    *rec = FillWindow(*rec, w);
    m_composition = w.composition;
    if (w.synchro) {
        ZscInformationRec* info = nullptr;
        zscGetInformation(handle, &info);
        const int maxWidth = info ? info->MaxWidth : 0;
        zscFreeMemory(&info);
        for (int tries = 0; tries < 100; ++tries) {
            r = zscSetScanParam(handle, paper.data(), int(paper.size()), 50, 50, serial, rec);
            if (r == ZSC_READY)
                continue;
            // XScale is in thousandths: a width of 4000 at 1500 becomes 6000, which exceeds a
            // maximum of 5000, so the clip is set and the call repeated. The WidthClip test allows
            // this once, and the 64-bit product avoids overflow.
            if (r == ZSC_ERR_IIT_DATAREMAINS && int64_t(rec->Width) * rec->XScale / 1000 > maxWidth &&
                rec->WidthClip != maxWidth) {
                rec->WidthClip = maxWidth;
                continue;
            }
            break;
        }
        // ZSC_IITDETECTION_NG is let through, so the window is still set after it.
        if (r != 0 && r != ZSC_IITDETECTION_NG) {
            if (IsDeviceError(r))
                deviceErrors.push_back(Sense());
            zscFreeMemory(&rec);
            return r;
        }
    }
    for (int tries = 0; tries < 100; ++tries) {
        r = zscSetWindowParam(handle, rec);
        if (r != ZSC_READY)
            break;
    }
    if (IsDeviceError(r))
        deviceErrors.push_back(Sense());
    zscFreeMemory(&rec);
    return r;
}

int Session::ReadPage(PageData* page) {
    ZscScanResultRec* result = nullptr;
    int r = ZSC_READY;
    for (int i = 0; i < 100000 && r == ZSC_READY; ++i)
        r = zscGetScanResult(handle, &result);
    if (r != 0) {
        if (IsDeviceError(r))
            deviceErrors.push_back(Sense());
        return r;
    }
    page->first = *result;
    zscFreeMemory(&result);
    page->bytesPerLine = EngineBytesPerLine(m_composition, page->first);
    const int band = BandBytes(page->bytesPerLine);
    // Slightly larger than the 1048576 bytes that BandBytes can return at most.
    std::vector<uint8_t> buffer(0x100004);
    for (;;) {
        // The length goes in as the space wanted and comes back as the bytes delivered, so it is
        // set afresh for every call.
        int length = band;
        r = zscRead(handle, buffer.data(), &length);
        if (r == ZSC_READY)
            continue;
        // 0 means more bands follow and 1 marks the last. On other results the page keeps the
        // bands that had already arrived.
        if (r != 0 && r != 1) {
            if (IsDeviceError(r))
                deviceErrors.push_back(Sense());
            page->readResult = r;
            return r;
        }
        ++page->bands;
        // Only bands before the last must be full; the last of 1169 lines at 2481 bytes holds just
        // 337 lines.
        if (r == 0 && length != band)
            page->exactBands = false;
        page->bytes.insert(page->bytes.end(), buffer.begin(), buffer.begin() + length);
        if (r == 1)
            break;
    }
    page->readResult = 1;
    // The result is asked for again after the last band. A failure here does not fail the page,
    // whose data is already complete.
    r = zscGetScanResult(handle, &result);
    if (r == 0) {
        page->last = *result;
        zscFreeMemory(&result);
    } else if (IsDeviceError(r)) {
        deviceErrors.push_back(Sense());
    }
    return 0;
}

int Session::BusyPoll() {
    for (int i = 0; i < 1000; ++i) {
        ZscStatusRec* status = nullptr;
        const int r = zscGetStatus(handle, &status);
        if (r != 0) {
            if (IsDeviceError(r))
                deviceErrors.push_back(Sense());
            return r;
        }
        // The state is taken from the low four bits before the record is freed, and it is freed on
        // each round so that polling does not pile up records.
        const bool busy = (status->Status & 0xF) == ZSC_STATE_BUSY;
        zscFreeMemory(&status);
        if (!busy)
            return 0;
    }
    return -1;
}

int Session::Unlock() {
    int r = zscUnLock(handle, 1000);
    if (r == ZSC_ERR_IIT_DATAREMAINS) {
        std::vector<uint8_t> buffer(65536);
        int rr = 0;
        // Unread data blocks the unlock, so it is read and thrown away until the last band or an
        // error, and then the unlock is tried once more.
        do {
            int length = 65536;
            rr = zscRead(handle, buffer.data(), &length);
        } while (rr == 0 || rr == 2);
        r = zscUnLock(handle, 1000);
    }
    return r;
}

int Session::Close() {
    return zscClose(&handle);
}

} // namespace drivertest
