/*
 * Simulates a sheet-fed scanner behind a set of zsc driver functions. A caller opens a handle,
 * locks the device, polls ScanReady, calls Scan, may adjust the window, then reads the page and
 * unlocks; m_state moves from Idle through Scanning and Transfer to PageDone along the way. Driver
 * functions share state under m_mutex, start with BeginCall, which counts the call and looks up a
 * scripted result, and leave through Finish, which keeps the last error and writes the trace.
 * Control functions set up feeder, timing and limits under the same mutex. Methods ending in
 * Locked expect the caller to hold it.
 */
#include "praxsdrv/CSimDevice.h"

#include "praxsdrv/CSimScenario.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// A device error carries its sense key above bit 23 and has the low 24 bits clear, so a value
// inside the range with a low bit set does not count. Finish relies on this to decide whether a
// call sets the last error or clears it.
bool IsDeviceError(int result) {
    return result >= ZSC_ERR_IIT_NOTREADY && result <= ZSC_ERR_IIT_ETC && (result & 0xFFFFFF) == 0;
}

// A device error's result is its sense key << 24.
int ResultOfSense(int sense) {
    // The key is the low half of the top byte: a sense of 0x04000000 or 0x04150000 gives key 4 and
    // the result 0x04000000. Key 0 and keys above 8 have no result of their own and become an
    // aborted command.
    const int key = (sense >> 24) & 0xF;
    if (key >= 1 && key <= 8)
        return key << 24;
    return ZSC_ERR_IIT_ABORTEDCOMMAND;
}

// Null and blank names both come back empty, and OpenMulti never matches an empty name.
std::wstring Trimmed(const wchar_t* s) {
    std::wstring w = s ? s : L"";
    const auto first = w.find_first_not_of(L" \t");
    if (first == std::wstring::npos)
        return std::wstring();
    const auto last = w.find_last_not_of(L" \t");
    return w.substr(first, last - first + 1);
}

// Copies a record byte for byte for the trace. A null pointer gives an empty vector, so Finish
// then writes no record part.
template <typename T> std::vector<uint8_t> Bytes(const T* record) {
    if (!record)
        return {};
    const uint8_t* p = reinterpret_cast<const uint8_t*>(record);
    return std::vector<uint8_t>(p, p + sizeof(T));
}

// Keeps a configured composition only if it is one of those listed here, and falls back to black
// and white otherwise. ZSC_COMP_BW_11 and ZSC_COMP_BW_12 fall back too, although a caller may set
// them through SetWindowParam.
int CopierComposition(int composition) {
    switch (composition) {
    case ZSC_COMP_BW:
    case ZSC_COMP_HALFTONE:
    case ZSC_COMP_GRAY:
    case ZSC_COMP_COLOR_JPEG:
    case ZSC_COMP_COLOR_RAW:
    case ZSC_COMP_REDBLACK:
    case ZSC_COMP_REDBLACK_HALFTONE:
        return composition;
    default:
        return ZSC_COMP_BW;
    }
}

// The result 0 means an unknown composition; ApplyWindowLocked refuses the window on it. A
// composition added here must also go into CopierComposition if it is to be usable as a copier
// default.
int BitsOfComposition(int composition) {
    switch (composition) {
    case ZSC_COMP_GRAY:
        return 8;
    case ZSC_COMP_COLOR_JPEG:
    case ZSC_COMP_COLOR_RAW:
        return 24;
    case ZSC_COMP_REDBLACK:
    case ZSC_COMP_REDBLACK_HALFTONE:
        return 2;
    case ZSC_COMP_BW:
    case ZSC_COMP_HALFTONE:
    case ZSC_COMP_BW_11:
    case ZSC_COMP_BW_12:
        return 1;
    default:
        return 0;
    }
}

} // namespace

// The constructor runs Reset, which may apply a scenario, while this static is still being
// initialised. Code reached from there must use the reference it is given, since entering
// Instance() again on the same thread during the initialisation is undefined.
CSimDevice& CSimDevice::Instance() {
    static CSimDevice device;
    return device;
}

CSimDevice::CSimDevice() {
    Reset();
}

// Covers the settings that a scenario or the control functions can change; the running state is
// cleared by ResetLocked. The call comes first there because the feeder is then filled from the
// m_refill set here.
void CSimDevice::ApplyDefaultsLocked() {
    m_info = praxssim::Information();
    m_timing = praxssim::Timing();
    m_copier = praxssim::CopierWindow();
    m_deviceName = L"QV K318p for Trevis S900";
    m_manualDefault = false;
    m_unplugged = false;
    m_refillOnOpen = true;
    m_refill = praxssim::DefaultSheets();
    m_scripted.clear();
    m_traceFile.clear();
}

// Open handles are forgotten, but m_nextHandle runs on, so a handle from before the reset is
// refused as invalid instead of matching a new session. The live records are kept for the same
// kind of reason: FreeMemory must still recognise them.
void CSimDevice::ResetLocked() {
    ApplyDefaultsLocked();
    m_handles.clear();
    m_lockOwner = 0;
    m_lockMode = 0;
    m_state = State::Idle;
    m_feeder.assign(m_refill.begin(), m_refill.end());
    m_sheet.reset();
    m_sheetSerial = 0;
    m_page.reset();
    m_dataReads = 0;
    m_leftover = 0;
    m_pendingTooLong = false;
    m_lengthKnown = false;
    m_detectResult = 0;
    m_startPressed = false;
    m_busyPollsLeft = 0;
    m_paperFeed = m_startButton = m_scanStart = m_scanResult = m_read = m_windowBusy = DelayTracker();
    // Nobody can press the start button of the device that the program finds without a scenario:
    // with manual start it presses itself a second after the lock or the previous sheet.
    m_timing.startButton = praxssim::Delay{0, 1000};
    m_startButton.delay = m_timing.startButton;
    m_mode = ZscModeParamRec{};
    m_mode.Size = sizeof(ZscModeParamRec);
    m_mode.OperationMode = 2;
    m_mode.TransferMode = 1;
    m_mode.XResolution = 600;
    m_mode.YResolution = 600;
    m_action = ZscActionParamRec{};
    m_action.Size = sizeof(ZscActionParamRec);
    // Bit 7 alone in the start method field gives method 2, so StartMethodManualLocked follows
    // m_manualDefault until a caller sets other flags.
    m_action.Flags = (1u << 2) | (1u << 4) | (1u << 7);
    std::memset(m_action.Density, 128, sizeof(m_action.Density));
    m_window = DefaultWindowLocked(1);
    m_lastSense = 0;
    m_lastError = 0;
    m_callCounts.clear();
    m_trace.clear();
    m_seq = 0;
    // An empty clock makes Now() use the steady clock again.
    m_clock = nullptr;
    // Records handed out before the reset stay valid and stay counted.
}

// The lock covers only the state reset. SetUnplugged takes m_mutex itself, as the other setters
// do, and a std::mutex must not be locked twice by one thread, so the scenario is handled after
// the block has ended.
void CSimDevice::Reset() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ResetLocked();
    }
    // A scenario named by the environment is part of the device as the process starts it.
    if (const char* path = std::getenv("PRAXSDRV_SCENARIO"); path && *path) {
        CSimScenario scenario;
        std::string error;
        if (!scenario.ParseFile(path, &error)) {
            std::fprintf(stderr, "praxsdrv: scenario \"%s\" not used: %s\n", path, error.c_str());
            // A scenario that cannot be parsed leaves the device unplugged, so that a program does
            // not quietly run against the default sheets instead.
            SetUnplugged(true);
        } else {
            scenario.ApplyTo(*this);
        }
    }
}

// Builds the window that a new lock starts with. Modes 2 and 3 take resolution, composition and
// threshold from the copier settings; mode 1 gets 200 dpi black and white.
ZscWindowParamRec CSimDevice::DefaultWindowLocked(int lockMode) const {
    ZscWindowParamRec w{};
    w.Size = sizeof(ZscWindowParamRec);
    const bool copier = lockMode == 2 || lockMode == 3;
    const int res = copier ? m_copier.resolution : 200;
    w.Composition = uint8_t(copier ? CopierComposition(m_copier.composition) : ZSC_COMP_BW);
    w.BitsPerPixel = uint8_t(BitsOfComposition(w.Composition));
    w.Compression = (w.Composition == ZSC_COMP_GRAY || w.Composition == ZSC_COMP_COLOR_JPEG) ? 1 : 0;
    w.JpegQuality = 80;
    w.XResolution = res;
    w.YResolution = res;
    // A4 in pixels, rounded to nearest: at 200 dpi 210 mm is 1653.54, so 1654, and 297 mm is
    // 2338.58, so 2339.
    w.Width = int(210.0 / 25.4 * res + 0.5);
    w.Length = int(297.0 / 25.4 * res + 0.5);
    w.SecondLength = w.Length;
    w.XScale = 1000;
    w.YScale = 1000;
    w.Density = 128;
    w.Threshold = uint8_t(copier ? m_copier.threshold : 128);
    w.Contrast = 128;
    w.Sharpness = 128;
    // The copier modes add flag 8, which StartTransferLocked reads as a page length that stays
    // unknown until the last data has been read.
    w.SizeFlags = copier ? (2u | 8u | 16u) : (2u | 16u);
    return w;
}

// Milliseconds from an arbitrary origin, so only differences mean anything. The steady clock does
// not jump when the system time is changed.
int64_t CSimDevice::Now() const {
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Restarts the count and the time of a delay but leaves its length alone, which SetTiming owns.
void CSimDevice::Arm(DelayTracker& tracker) {
    tracker.callsDone = 0;
    tracker.start = Now();
    tracker.armed = true;
}

namespace {
// Pause owed to the calling thread once the device lock is released (see Paced).
thread_local int64_t t_paceMs = 0;
} // namespace

// Sleeps for the pause that the wrapped call left for this thread and passes its result through.
// It must run after that call has returned and released m_mutex, or the sleep would hold up the
// other threads. The pause is cleared before sleeping, so it is served once.
int CSimDevice::Paced(int result) {
    const int64_t ms = t_paceMs;
    t_paceMs = 0;
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return result;
}

// Tells whether an armed delay still holds, and counts this poll if so. Both parts must be over:
// with 2 calls and 0 ms the first two polls return true and the third disarms the tracker and
// returns false. Once disarmed it stays over until the next Arm.
bool CSimDevice::Delaying(DelayTracker& tracker) {
    if (!tracker.armed)
        return false;
    const int64_t elapsed = Now() - tracker.start;
    if (tracker.callsDone < tracker.delay.calls || elapsed < tracker.delay.ms) {
        // Counted calls answer at once; a delay in milliseconds paces a caller that repeats at once,
        // so that it does not spin (and fill the trace) for the whole delay.
        if (tracker.callsDone >= tracker.delay.calls)
            t_paceMs = std::clamp<int64_t>(tracker.delay.ms - elapsed, 0, m_timing.idlePollPauseMs);
        ++tracker.callsDone;
        return true;
    }
    tracker.armed = false;
    return false;
}

// The record is zero-filled, so fields that a caller of this method does not set read as 0. It is
// entered in m_live, which is how FreeMemory knows a pointer it may free; it must come from calloc
// because FreeMemory uses free.
void* CSimDevice::AllocRecord(size_t size) {
    void* p = std::calloc(1, size);
    if (p)
        m_live.insert(p);
    return p;
}

// Counts the call under its name, whether or not it is scripted or later fails, and attaches the
// first script entry that covers this count. Earlier entries win where ranges overlap.
CSimDevice::Call CSimDevice::BeginCall(const char* name, std::vector<int64_t> args) {
    Call call;
    call.name = name;
    call.args = std::move(args);
    const int n = ++m_callCounts[name];
    for (const praxssim::ScriptedResult& s : m_scripted) {
        if (s.function != name)
            continue;
        // An entry covers calls first to first + times - 1: call 3 with times 2 hits the third and
        // fourth call. A times below 1 counts as 1.
        const int64_t first = s.call > 0 ? s.call : 1;
        if (n >= first && n < first + std::max(1, s.times)) { // 64-bit: call + times may pass INT_MAX
            call.scripted = true;
            call.result = s.result;
            call.sense = s.sense;
            break;
        }
    }
    return call;
}

// Ends a driver call: settles the result, updates the last error and records the trace entry. The
// caller must return the value from here, not the one it passed in, because a scripted result
// replaces both result and sense. The arguments and record are moved out of the call, so a call is
// finished once only.
int CSimDevice::Finish(Call& call, int result, int sense) {
    // Asking for the last error, or freeing a record in between, must not wipe the error that the
    // caller is still looking into. Other calls without a device error clear it.
    const bool keepsError =
        std::strcmp(call.name, "zscGetIITLastError") == 0 || std::strcmp(call.name, "zscFreeMemory") == 0;
    if (call.scripted) {
        result = call.result;
        sense = call.sense;
    }
    if (IsDeviceError(result)) {
        m_lastSense = sense;
        m_lastError = result;
    } else if (!keepsError) {
        m_lastSense = 0;
        m_lastError = 0;
    }
    praxssim::TraceEntry e;
    e.seq = ++m_seq;
    e.function = call.name;
    e.args = std::move(call.args);
    e.result = result;
    e.sense = IsDeviceError(result) ? sense : 0;
    e.record = std::move(call.record);
    e.paperList = std::move(call.paperList);
    if (!m_traceFile.empty()) {
        // The file is opened for appending and closed again on each call, so the lines written so
        // far are there even if the program ends abruptly. If it cannot be opened the call goes on
        // without it.
        if (FILE* f = std::fopen(m_traceFile.c_str(), "a")) {
            std::fprintf(f, "%lld %s", static_cast<long long>(e.seq), e.function.c_str());
            for (int64_t a : e.args)
                std::fprintf(f, " %lld", static_cast<long long>(a));
            std::fprintf(f, " -> %d sense %08X", e.result, unsigned(e.sense));
            if (!e.record.empty()) {
                std::fprintf(f, " record ");
                for (uint8_t b : e.record)
                    std::fprintf(f, "%02x", b);
            }
            std::fprintf(f, "\n");
            std::fclose(f);
        }
    }
    m_trace.push_back(std::move(e));
    // A program that waits for paper for hours polls without end; only the latest calls are kept.
    if (m_trace.size() > kTraceLimit)
        m_trace.pop_front();
    return result;
}

// Returns 0 when the call may go on. The order fixes which error wins: an unknown handle is
// reported even while the device is unplugged, and a lost device comes before a missing lock.
int CSimDevice::CheckHandle(int handle, bool needLock, int* sense) {
    *sense = 0;
    if (!m_handles.count(handle))
        return ZSC_ERR_INVALIDHANDLE;
    if (m_unplugged) {
        *sense = ZSC_SENSE_COMMUNICATION_FAILURE;
        return ResultOfSense(*sense);
    }
    if (needLock && m_lockOwner != handle)
        return ZSC_ERR_IIT_NOTLOCKED;
    return 0;
}

// Scale 1000 means full size: a width of 3000 at scale 2000 counts as 6000 and is too wide for a
// maximum of 5000. A clip width from 1 up to the maximum makes the same window acceptable; a clip
// of 0 means none.
bool CSimDevice::TooWideLocked(const ZscWindowParamRec& window) const {
    const int64_t scaledWidth = int64_t(window.Width) * window.XScale / 1000;
    const bool clipped = window.WidthClip > 0 && window.WidthClip <= m_info.maxWidth;
    return scaledWidth > m_info.maxWidth && !clipped;
}

// Called by ScanReady and Scan before they look at the feeder. It changes state: the pending
// report is cleared as it is delivered, so the caller's next attempt gets through this part.
int CSimDevice::CheckNoSheetInProgressLocked(int* sense) {
    *sense = 0;
    if (m_pendingTooLong) {
        // A sheet cut to the maximum length is reported once, to the next call that asks for a sheet.
        m_pendingTooLong = false;
        *sense = ZSC_SENSE_DOCUMENT_TOO_LONG;
        return ZSC_ERR_IIT_HARDWAREERROR;
    }
    // PageDone is allowed here, so the next sheet can be scanned without unlocking once the last
    // data has been read.
    if (m_state == State::Scanning || m_state == State::Transfer) {
        *sense = ZSC_SENSE_COMMAND_SEQUENCE_ERROR;
        return ZSC_ERR_IIT_DATAREMAINS;
    }
    return 0;
}

void CSimDevice::RefillLocked() {
    m_feeder.assign(m_refill.begin(), m_refill.end());
}

// The start method sits in bits 6 and 7 of the action flags; 2 and 3 both leave the choice to the
// device setting.
bool CSimDevice::StartMethodManualLocked() const {
    const uint32_t method = (m_action.Flags >> 6) & 3;
    if (method == 1)
        return false; // automatic
    if (method == 0)
        return true;        // manual
    return m_manualDefault; // the scanner's own setting
}

void CSimDevice::DropPageOnScriptedFailureLocked(const Call& call, int handle) {
    // A failed read or scan result loses the page as a real failure does: the reader gives the
    // page up and asks for the next sheet, which must not find the old one still in transfer.
    const bool failure = call.result != ZSC_OK && call.result != ZSC_END && call.result != ZSC_READY;
    // Only a failure met by the lock owner drops the page. A scripted busy or end result leaves it
    // in place, and a call on another handle cannot disturb the owner's page.
    if (failure && m_lockOwner == handle && (m_state == State::Scanning || m_state == State::Transfer))
        DropPageLocked();
}

void CSimDevice::ReleaseLockLocked() {
    m_lockOwner = 0;
    m_lockMode = 0;
    DropPageLocked();
}

// Forgets the page but keeps m_sheet and its serial. In Idle, ReScan and SetScanParam refuse, so
// the old sheet is not used again. A pending report of a sheet that was too long is kept as well;
// LockEx and a jam in Read clear it.
void CSimDevice::DropPageLocked() {
    m_page.reset();
    m_state = State::Idle;
    m_leftover = 0;
    m_dataReads = 0;
}

// ----- driver functions -----

int CSimDevice::OpenMulti(const wchar_t* const* names, int count, int reserved, int interactive,
                          int* handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Call call = BeginCall("zscOpenMulti", {count, reserved, interactive});
    if (call.scripted)
        return Finish(call, 0);
    if (!handle || !names || count <= 0)
        return Finish(call, ZSC_ERR_INVALIDPARAMETER);
    if (m_unplugged)
        return Finish(call, ZSC_ERR_ETC);
    bool found = false;
    for (int i = 0; i < count && !found; ++i) {
        // The names are tried in order, and one has to equal the device name exactly once outer
        // spaces and tabs are gone.
        const std::wstring name = Trimmed(names[i]);
        found = !name.empty() && name == m_deviceName;
    }
    if (!found)
        return Finish(call, ZSC_ERR_ETC);
    const int id = m_nextHandle++;
    m_handles.insert(id);
    // A new session finds the feeder filled again, unless another handle is in the middle of one.
    if (m_refillOnOpen && m_lockOwner == 0)
        RefillLocked();
    *handle = id;
    // The new handle joins the traced arguments, so a successful open shows four numbers and a
    // failed one three.
    call.args.push_back(id);
    return Finish(call, ZSC_OK);
}

// Unlike UnLock, closing succeeds in the middle of a page and on an unplugged device; the lock and
// the page go with the handle. The caller's variable is set to 0 on success.
int CSimDevice::Close(int* handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Call call = BeginCall("zscClose", {handle ? *handle : 0});
    if (call.scripted)
        return Finish(call, 0);
    if (!handle)
        return Finish(call, ZSC_ERR_INVALIDPARAMETER);
    if (!m_handles.count(*handle))
        return Finish(call, ZSC_ERR_INVALIDHANDLE);
    if (m_lockOwner == *handle)
        ReleaseLockLocked();
    m_handles.erase(*handle);
    *handle = 0;
    return Finish(call, ZSC_OK);
}

// Does not wait: a lock held by another handle is reported at once, and the timeout is only
// traced.
int CSimDevice::LockEx(int handle, int timeoutMs, int mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Call call = BeginCall("zscLockEx", {handle, timeoutMs, mode});
    if (call.scripted)
        return Finish(call, 0);
    int sense = 0;
    if (int r = CheckHandle(handle, false, &sense))
        return Finish(call, r, sense);
    if (mode < 1 || mode > 3)
        return Finish(call, ZSC_ERR_INVALIDPARAMETER);
    if (m_lockOwner != 0 && m_lockOwner != handle)
        return Finish(call, ZSC_ERR_IIT_LOCKED);
    // Only a fresh lock drops the old page, loads the default window for the mode and starts the
    // delays. An owner that locks again changes just the mode and keeps its window and any page in
    // progress. Mode and action parameters outlast the lock in both cases.
    if (m_lockOwner != handle) {
        m_lockOwner = handle;
        DropPageLocked();
        m_pendingTooLong = false;
        m_window = DefaultWindowLocked(mode);
        m_startPressed = false;
        Arm(m_paperFeed);
        Arm(m_startButton);
        Arm(m_scanStart);
    }
    m_lockMode = mode;
    return Finish(call, ZSC_OK);
}

// Refuses while data is left, so a caller has to read to the end or call ScanCancel first.
int CSimDevice::UnLock(int handle, int timeoutMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Call call = BeginCall("zscUnLock", {handle, timeoutMs});
    if (call.scripted)
        return Finish(call, 0);
    if (m_unplugged && m_handles.count(handle)) {
        // The device is gone and its lock with it: the still-image service reports the lost device,
        // which a caller takes as the end of its unlock (it would otherwise retry for ever).
        if (m_lockOwner == handle)
            ReleaseLockLocked();
        return Finish(call, ZSC_ERR_STI);
    }
    int sense = 0;
    if (int r = CheckHandle(handle, true, &sense))
        return Finish(call, r, sense);
    // After the last data the lock can go unless the sheet's dataLeftAtUnlock fault has left bytes
    // behind, which further Read calls drain.
    const bool dataRemains = m_state == State::Scanning || (m_state == State::Transfer && m_page) ||
                             (m_state == State::PageDone && m_leftover > 0);
    if (dataRemains)
        return Finish(call, ZSC_ERR_IIT_DATAREMAINS, ZSC_SENSE_COMMAND_SEQUENCE_ERROR);
    ReleaseLockLocked();
    return Finish(call, ZSC_OK);
}

// The fixed-size case of GetSizedRecord, for records without data behind them.
template <typename Rec, typename Fill>
int CSimDevice::GetRecord(const char* name, int handle, bool needLock, Rec** record, Fill fill) {
    const auto sizeOf = [] { return sizeof(Rec); };
    return GetSizedRecord(name, handle, needLock, record, sizeOf, fill);
}

// Hands out a new record that the caller owns and gives back through FreeMemory. The output
// pointer is written only on success. Both callbacks run with m_mutex held, so they may read
// members but must not call a public method of the device.
template <typename Rec, typename SizeOf, typename Fill>
int CSimDevice::GetSizedRecord(const char* name, int handle, bool needLock, Rec** record, SizeOf sizeOf,
                               Fill fill) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Call call = BeginCall(name, {handle});
    if (call.scripted)
        return Finish(call, 0);
    if (!record)
        return Finish(call, ZSC_ERR_INVALIDPARAMETER);
    int sense = 0;
    if (int r = CheckHandle(handle, needLock, &sense))
        return Finish(call, r, sense);
    // The size is worked out here, under the same lock as the fill. If it were taken earlier,
    // SetInformation could lengthen a string in between and the fill would write past the
    // allocation.
    auto* rec = static_cast<Rec*>(AllocRecord(sizeOf()));
    if (!rec)
        return Finish(call, ZSC_ERR_OUT_OF_MEMORY);
    fill(*rec);
    *record = rec;
    return Finish(call, ZSC_OK);
}

int CSimDevice::GetInformation(int handle, ZscInformationRec** record) {
    // The strings live behind the fixed part, in the same allocation.
    const std::wstring* const strings[3] = {&m_info.vendor, &m_info.product, &m_info.revision};
    // One terminator per string: lengths 3, 4 and 2 need 4 + 5 + 3 = 12 characters behind the
    // fixed part.
    const auto sizeOf = [&] {
        size_t bytes = sizeof(ZscInformationRec);
        for (const std::wstring* s : strings)
            bytes += (s->size() + 1) * sizeof(wchar_t);
        return bytes;
    };
    const auto fill = [&](ZscInformationRec& rec) {
        // The three pointers lead into this same block, so they are valid only until the record is
        // freed, and one FreeMemory releases everything.
        wchar_t* text =
            reinterpret_cast<wchar_t*>(reinterpret_cast<uint8_t*>(&rec) + sizeof(ZscInformationRec));
        const wchar_t* pointers[3];
        for (int i = 0; i < 3; ++i) {
            std::memcpy(text, strings[i]->c_str(), (strings[i]->size() + 1) * sizeof(wchar_t));
            pointers[i] = text;
            text += strings[i]->size() + 1;
        }
        rec.Size = sizeof(ZscInformationRec);
        rec.VendorId = pointers[0];
        rec.ProductId = pointers[1];
        rec.Revision = pointers[2];
        rec.Capability = uint8_t(m_info.capability);
        rec.Configuration = m_info.configuration;
        rec.PageMemoryMB = m_info.pageMemoryMB;
        rec.HddSizeMB = m_info.hddSizeMB;
        rec.BaseResolution = m_info.baseResolution;
        rec.MinResolution = m_info.minResolution;
        rec.MaxResolution = m_info.maxResolution;
        rec.MaxWidth = m_info.maxWidth;
        rec.MaxLength = m_info.maxLength;
    };
    return GetSizedRecord("zscGetInformation", handle, false, record, sizeOf, fill);
}

// Shared start of the parameter setters. The function passed in runs under the lock with a checked
// record, and must itself go through Finish, since its return value becomes the result of the
// call.
template <typename Rec, typename Apply>
int CSimDevice::SetParamRecord(const char* name, int handle, const Rec* record, Apply apply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Call call = BeginCall(name, {handle});
    // Taken before the checks, so that the trace also shows a record that is refused.
    call.record = Bytes(record);
    if (call.scripted)
        return Finish(call, 0);
    int sense = 0;
    if (int r = CheckHandle(handle, true, &sense))
        return Finish(call, r, sense);
    // The Size field must match exactly, so a caller built with another record layout is turned
    // away.
    if (!record || record->Size != int(sizeof(Rec)))
        return Finish(call, ZSC_ERR_INVALIDPARAMETER);
    return apply(call, *record);
}

int CSimDevice::GetModeParam(int handle, ZscModeParamRec** record) {
    return GetRecord("zscGetModeParam", handle, true, record, [&](ZscModeParamRec& rec) { rec = m_mode; });
}

int CSimDevice::SetModeParam(int handle, const ZscModeParamRec* record) {
    return SetParamRecord("zscSetModeParam", handle, record, [&](Call& call, const ZscModeParamRec& rec) {
        m_mode = rec;
        return Finish(call, ZSC_OK);
    });
}

int CSimDevice::GetActionParam(int handle, ZscActionParamRec** record) {
    return GetRecord("zscGetActionParam", handle, true, record,
                     [&](ZscActionParamRec& rec) { rec = m_action; });
}

int CSimDevice::SetActionParam(int handle, const ZscActionParamRec* record) {
    return SetParamRecord("zscSetActionParam", handle, record, [&](Call& call, const ZscActionParamRec& rec) {
        m_action = rec;
        return Finish(call, ZSC_OK);
    });
}

int CSimDevice::GetWindowParam(int handle, ZscWindowParamRec** record) {
    return GetRecord("zscGetWindowParam", handle, true, record, [&](ZscWindowParamRec& rec) {
        rec = m_window;
        // SetScanParam accepts only this serial, so a caller fetches the window after Scan and
        // passes the number on. It is 0 until a first sheet has been loaded.
        rec.SheetSerial = m_sheet ? m_sheetSerial : 0;
    });
}

int CSimDevice::SetWindowParam(int handle, const ZscWindowParamRec* record) {
    return SetParamRecord("zscSetWindowParam", handle, record,
                          [&](Call& call, const ZscWindowParamRec& w) { return ApplyWindowLocked(call, w); });
}

// Checks a window in full before storing it, so a refused one leaves m_window as it was. Malformed
// values give an invalid parameter; a window beyond the device limits gives a device error with a
// sense, which a caller can react to.
int CSimDevice::ApplyWindowLocked(Call& call, const ZscWindowParamRec& w) {
    const int bits = BitsOfComposition(w.Composition);
    const auto resOk = [&](int res, int scale) {
        // Resolution times scale, with 1000 as full size. 200 dpi at 1000 gives 200000 and passes;
        // 100 dpi at 400 gives 40000 and fails the lower bound of 50000, although each value alone
        // is in range.
        const int64_t effective = int64_t(res) * scale;
        return res >= 50 && res <= m_info.maxResolution && scale >= 100 && scale <= 4000 &&
               effective >= 50000 && effective <= int64_t(m_info.maxResolution) * 1000;
    };
    if (bits == 0 || w.BitsPerPixel != bits || !resOk(w.XResolution, w.XScale) ||
        !resOk(w.YResolution, w.YScale) || w.Width <= 0 || w.Length <= 0 || w.XOffset < 0 || w.YOffset < 0 ||
        w.FrameEraseLeft < 0 || w.FrameEraseRight < 0 || w.FrameEraseTop < 0 || w.FrameEraseBottom < 0 ||
        w.MaxLength < 0 || w.WidthClip < 0)
        return Finish(call, ZSC_ERR_INVALIDPARAMETER);
    // Comes after the check for malformed values, so those do not use up a busy answer. This delay
    // is armed when a sheet starts, and SetScanParam draws on the same one.
    if (Delaying(m_windowBusy))
        return Finish(call, ZSC_READY);
    // The window itself decides: a caller retries a refused window only after clipping it, and it
    // clips only a window that its own scaled width shows too wide.
    if (TooWideLocked(w))
        return Finish(call, ZSC_ERR_IIT_DATAREMAINS, ZSC_SENSE_PARAMETER_VALUE_INVALID);
    if (w.MaxLength > m_info.maxLength || w.Length > m_info.maxLength)
        return Finish(call, ZSC_ERR_IIT_DATAREMAINS, ZSC_SENSE_PARAMETER_VALUE_INVALID);
    m_window = w;
    return Finish(call, ZSC_OK);
}

// Fits the width of the caller's window to the sheet being scanned. The result goes only into the
// caller's record; m_window changes when the caller hands that record to SetWindowParam.
int CSimDevice::SetScanParam(int handle, const ZscPaperSizeRec* list, int count, int tolX, int tolY,
                             int serial, ZscWindowParamRec* window) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Call call = BeginCall("zscSetScanParam", {handle, count, tolX, tolY, serial});
    call.record = Bytes(window);
    // Longer lists are left out of the trace but still searched below.
    if (list && count > 0 && count <= 64) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(list);
        call.paperList.assign(p, p + sizeof(ZscPaperSizeRec) * size_t(count));
    }
    if (call.scripted)
        return Finish(call, 0);
    int sense = 0;
    if (int r = CheckHandle(handle, true, &sense))
        return Finish(call, r, sense);
    if (!window || window->Size != int(sizeof(ZscWindowParamRec)) || count < 0 || (count > 0 && !list) ||
        tolX < 0 || tolY < 0 || window->XResolution <= 0)
        return Finish(call, ZSC_ERR_INVALIDPARAMETER);
    // Works only between Scan and the first Read or GetScanResult, because those build the page
    // and leave Scanning.
    if (m_state != State::Scanning || !m_sheet)
        return Finish(call, ZSC_ERR_IIT_DATAREMAINS, ZSC_SENSE_COMMAND_SEQUENCE_ERROR);
    if (serial != m_sheetSerial)
        return Finish(call, ZSC_ERR_INVALIDPARAMETER);
    if (Delaying(m_windowBusy))
        return Finish(call, ZSC_READY);
    // The detection result is kept for GetScanResult, which reports 2 for a size not found and 1
    // for a size found.
    if (m_sheet->Description().faults.sizeNotDetected) {
        m_detectResult = 2;
        return Finish(call, ZSC_IITDETECTION_NG);
    }
    // The sheet's width, taken as the listed paper width when one lies within the tolerance.
    int widthTenthMm = int(m_sheet->WidthMm() * 10.0 + 0.5);
    // Widths and tolerance are in tenths of a millimetre. A sheet measured as 2093 with tolerance
    // 10 becomes a listed 2100. The first entry within the tolerance wins, not the nearest, so the
    // list order matters.
    for (int i = 0; i < count; ++i) {
        if (std::abs(list[i].Width - widthTenthMm) <= tolX) {
            widthTenthMm = list[i].Width;
            break;
        }
    }
    // An inch is 254 tenths of a millimetre: 2100 at 200 dpi is 1653.54, rounded to 1654.
    window->Width = int(widthTenthMm / 254.0 * window->XResolution + 0.5);
    if (m_sheet->Description().faults.tooWide) {
        // The sheet reaches past the maximum width at this scale, and the width written back shows
        // it, so that the caller sees why it is refused and clips the window.
        const int beyond = int((int64_t(m_info.maxWidth) + 16) * 1000 / std::max(1, window->XScale)) + 1;
        // With a maximum of 5000 and scale 2000, beyond is 5016 * 1000 / 2000 + 1 = 2509, which
        // scales to 5018 and so fails TooWideLocked. The + 1 makes up for the integer division.
        window->Width = std::max(window->Width, beyond);
    }
    m_detectResult = 1;
    if (TooWideLocked(*window))
        return Finish(call, ZSC_ERR_IIT_DATAREMAINS, ZSC_SENSE_PARAMETER_VALUE_INVALID);
    return Finish(call, ZSC_OK);
}

int CSimDevice::GetStatus(int handle, ZscStatusRec** record) {
    return GetRecord("zscGetStatus", handle, false, record,
                     [&](ZscStatusRec& rec) { FillStatusLocked(handle, rec); });
}

// Polling changes what is reported: each status call uses up one of the busy answers that a sheet
// start and a page end put in m_busyPollsLeft, and they hide the real state meanwhile.
void CSimDevice::FillStatusLocked(int handle, ZscStatusRec& rec) {
    uint32_t state = ZSC_STATE_OPEN;
    if (m_busyPollsLeft > 0) {
        --m_busyPollsLeft;
        state = ZSC_STATE_BUSY;
    } else if (m_lockOwner != 0) {
        switch (m_state) {
        case State::Idle:
            // A locked, idle device shows paper as soon as the feeder holds a sheet, even if
            // ScanReady is still holding it back for the feed delay or the start button.
            state = m_feeder.empty() ? ZSC_STATE_LOCKED : ZSC_STATE_PAPER;
            break;
        case State::Scanning:
            state = ZSC_STATE_SCANNING;
            break;
        case State::Transfer:
            state = ZSC_STATE_TRANSFER;
            break;
        case State::PageDone:
            state = ZSC_STATE_PAGEDONE;
            break;
        }
    }
    rec.Size = sizeof(ZscStatusRec);
    // The state fills the low bits, the lock mode starts at bit 4 and bit 8 marks the asking
    // handle as the owner. Mode 2 held by the caller adds 0x120 to the state; another handle sees
    // only 0x20.
    rec.Status = state | (uint32_t(m_lockMode) << 4) | (m_lockOwner == handle ? 0x100u : 0u);
    rec.SheetsInFeeder = int(m_feeder.size());
    // Read before Finish clears it, so the record still shows the sense of the preceding call
    // although a successful status call resets it.
    rec.LastSense = m_lastSense;
}

// Answers whether a sheet can be scanned now, checking in turn for paper, the feed delay and the
// start button. ZSC_READY here means ask again, and ZSC_OK means go on to Scan. No sheet is moved.
int CSimDevice::ScanReady(int handle) {
    int pauseMs = 0;
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Call call = BeginCall("zscScanReady", {handle});
        if (call.scripted)
            return Finish(call, 0);
        int sense = 0;
        if (int r = CheckHandle(handle, true, &sense))
            return Finish(call, r, sense);
        if (int r = CheckNoSheetInProgressLocked(&sense))
            return Finish(call, r, sense);
        if (m_feeder.empty()) {
            pauseMs = m_timing.idlePollPauseMs;
            result = Finish(call, ZSC_READY);
        } else if (Delaying(m_paperFeed)) {
            result = Finish(call, ZSC_READY);
        } else if (StartMethodManualLocked() && !m_startPressed) {
            // A start button delay with both parts 0 means that the button never presses itself,
            // and only PressStartButton gets the caller on. Otherwise the press happens on the
            // first poll after the delay, and that poll already returns ZSC_OK.
            const praxssim::Delay& d = m_startButton.delay;
            if ((d.calls > 0 || d.ms > 0) && !Delaying(m_startButton))
                m_startPressed = true;
            result = Finish(call, m_startPressed ? ZSC_OK : ZSC_READY);
            if (!m_startPressed)
                pauseMs = m_timing.idlePollPauseMs;
        } else {
            result = Finish(call, ZSC_OK);
        }
    }
    // Paces a caller that polls without pause while the device waits for paper or a button.
    t_paceMs = std::max<int64_t>(t_paceMs, pauseMs);
    return result;
}

// Takes the next sheet out of the feeder and makes it current. It does not look at the start
// button, which is ScanReady's business.
int CSimDevice::Scan(int handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Call call = BeginCall("zscScan", {handle});
    if (call.scripted)
        return Finish(call, 0);
    int sense = 0;
    if (int r = CheckHandle(handle, true, &sense))
        return Finish(call, r, sense);
    if (int r = CheckNoSheetInProgressLocked(&sense))
        return Finish(call, r, sense);
    if (m_feeder.empty())
        return Finish(call, ZSC_ERR_IIT_MEDIUMERROR, ZSC_SENSE_MEDIUM_NOT_PRESENT);
    if (Delaying(m_scanStart))
        return Finish(call, ZSC_READY);
    auto sheet = std::make_shared<CSimSheet>(m_feeder.front());
    std::string error;
    if (!sheet->Load(&error)) {
        std::fprintf(stderr, "praxsdrv: %s\n", error.c_str());
        // The unreadable sheet is removed as well, otherwise a caller that retries would meet the
        // same jam for ever. The current sheet and its serial stay as they were.
        m_feeder.pop_front();
        return Finish(call, ZSC_ERR_IIT_HARDWAREERROR, ZSC_SENSE_DOCUMENT_JAM);
    }
    m_feeder.pop_front();
    m_sheet = sheet;
    BeginSheetScanLocked();
    // The press is used up and the delays start again, so the next sheet needs its own press and
    // feed time.
    m_startPressed = false;
    Arm(m_paperFeed);
    Arm(m_startButton);
    Arm(m_scanStart);
    return Finish(call, ZSC_OK);
}

// Common to Scan and ReScan. The serial goes up for a rescan of the same sheet too, so a serial
// fetched before it no longer fits SetScanParam. The page itself is not built yet, which leaves
// time to change the window.
void CSimDevice::BeginSheetScanLocked() {
    ++m_sheetSerial;
    m_page.reset();
    m_state = State::Scanning;
    m_leftover = 0;
    m_dataReads = 0;
    m_lengthKnown = false;
    m_detectResult = 0;
    m_busyPollsLeft = m_timing.busyPolls;
    Arm(m_scanResult);
    Arm(m_read);
    Arm(m_windowBusy);
}

// Builds the page on the first Read or GetScanResult after a scan, from the window in force at
// that moment. Once the state has left Scanning it does nothing and returns true. On failure the
// page is dropped, and both callers report lack of memory.
bool CSimDevice::StartTransferLocked() {
    if (m_state != State::Scanning)
        return true;
    bool cut = false;
    m_page = std::make_unique<CSimPage>(m_sheet, m_window, m_info.maxWidth, 65500, &cut);
    std::string error;
    if (!m_page->Prepare(&error)) {
        std::fprintf(stderr, "praxsdrv: %s\n", error.c_str());
        DropPageLocked();
        return false;
    }
    m_state = State::Transfer;
    m_dataReads = 0;
    // With this flag the length comes to light only at the end of the data, so GetScanResult
    // reports a height of 0 until Read has returned ZSC_END.
    const bool synchro = (m_window.SizeFlags & 8) != 0;
    m_lengthKnown = !synchro;
    // The page is still delivered; the report waits for the next ScanReady or Scan, see
    // CheckNoSheetInProgressLocked.
    if (cut || m_sheet->Description().faults.tooLong)
        m_pendingTooLong = true;
    return true;
}

// On entry *length is the room in the buffer, on return the bytes delivered. ZSC_OK means more
// follows, ZSC_END marks the last piece, and ZSC_READY means that no data is ready yet.
int CSimDevice::Read(int handle, void* buffer, int* length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Call call = BeginCall("zscRead", {handle, length ? *length : 0});
    if (call.scripted) {
        if (length)
            *length = 0;
        DropPageOnScriptedFailureLocked(call, handle);
        return Finish(call, 0);
    }
    int sense = 0;
    if (int r = CheckHandle(handle, true, &sense))
        return Finish(call, r, sense);
    if (!buffer || !length || *length <= 0)
        return Finish(call, ZSC_ERR_INVALIDPARAMETER);
    // Set to 0 before the state checks, so that the later failures and busy answers show no data.
    const int asked = *length;
    *length = 0;
    // Serves the bytes left over after the end as zeros. With 100 left and 64 asked, the first
    // call gives 64 and ZSC_OK, the second 36 and ZSC_END, after which UnLock succeeds.
    if (m_state == State::PageDone && m_leftover > 0) {
        const int n = std::min(asked, m_leftover);
        std::memset(buffer, 0, size_t(n));
        m_leftover -= n;
        *length = n;
        return Finish(call, m_leftover > 0 ? ZSC_OK : ZSC_END);
    }
    if (m_state != State::Scanning && m_state != State::Transfer)
        return Finish(call, ZSC_ERR_IIT_DATAREMAINS, ZSC_SENSE_COMMAND_SEQUENCE_ERROR);
    if (!StartTransferLocked())
        return Finish(call, ZSC_ERR_OUT_OF_MEMORY);
    // Comes before the count below, so busy answers do not shift the band at which a jam is due.
    if (Delaying(m_read))
        return Finish(call, ZSC_READY);
    ++m_dataReads;
    // The count starts at 1: jamAtBand 3 delivers two bands and fails the third read. Zero means
    // no jam. The jam also cancels a pending too-long report, so the lost sheet gives one error
    // only.
    if (m_sheet->Description().faults.jamAtBand > 0 &&
        m_dataReads == m_sheet->Description().faults.jamAtBand) {
        DropPageLocked();
        m_pendingTooLong = false;
        return Finish(call, ZSC_ERR_IIT_HARDWAREERROR, ZSC_SENSE_DOCUMENT_JAM);
    }
    if (m_sheet->Description().faults.endlessData) {
        // The image, then zeros for ever: the last data never comes.
        const int n = m_page->Read(static_cast<uint8_t*>(buffer), asked);
        std::memset(static_cast<uint8_t*>(buffer) + n, 0, size_t(asked - n));
        *length = asked;
        return Finish(call, ZSC_OK);
    }
    // Worked out before the read uses the data up. With 1000 bytes left and 400 asked, the calls
    // give 400, 400 and 200, the last with ZSC_END. An exact fit ends at once too, without a
    // further empty read.
    const bool last = m_page->Remaining() <= asked;
    *length = m_page->Read(static_cast<uint8_t*>(buffer), asked);
    if (!last)
        return Finish(call, ZSC_OK);
    // The page is kept, so GetScanResult can still report the final length, and ReScan is possible
    // until the next sheet or the unlock.
    m_state = State::PageDone;
    m_lengthKnown = true;
    m_leftover = m_sheet->Description().faults.dataLeftAtUnlock;
    m_busyPollsLeft = m_timing.busyPolls;
    return Finish(call, ZSC_END);
}

// Describes the current page in a record that the caller frees through FreeMemory. Called before
// the first Read, it builds the page itself, and from then on SetScanParam is refused.
int CSimDevice::GetScanResult(int handle, ZscScanResultRec** record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Call call = BeginCall("zscGetScanResult", {handle});
    if (call.scripted) {
        DropPageOnScriptedFailureLocked(call, handle);
        return Finish(call, 0);
    }
    if (!record)
        return Finish(call, ZSC_ERR_INVALIDPARAMETER);
    int sense = 0;
    if (int r = CheckHandle(handle, true, &sense))
        return Finish(call, r, sense);
    if (m_state == State::Idle || (!m_page && m_state != State::Scanning))
        return Finish(call, ZSC_ERR_IIT_DATAREMAINS, ZSC_SENSE_COMMAND_SEQUENCE_ERROR);
    if (Delaying(m_scanResult))
        return Finish(call, ZSC_READY);
    if (!StartTransferLocked())
        return Finish(call, ZSC_ERR_OUT_OF_MEMORY);
    auto* rec = static_cast<ZscScanResultRec*>(AllocRecord(sizeof(ZscScanResultRec)));
    if (!rec)
        return Finish(call, ZSC_ERR_OUT_OF_MEMORY);
    const praxssim::SheetFaults& faults = m_sheet->Description().faults;
    // The two faults hide the length for good, even after the last data; without them it follows
    // m_lengthKnown. An unknown length shows as 0 in the height and size fields.
    const bool known = m_lengthKnown && !faults.lengthNeverReported && !faults.endlessData;
    rec->Size = sizeof(ZscScanResultRec);
    rec->XResolution = m_page->XResolution();
    rec->YResolution = m_page->YResolution();
    rec->ScanWidth = m_page->ScanWidth();
    rec->ScanHeight = known ? m_page->Lines() : 0;
    rec->ScanWidthBoundary = m_page->WidthBoundary();
    rec->ScanHeightBoundary = known ? m_page->Lines() : 0;
    // The field is 32 bits wide, so a larger page is reported as INT32_MAX.
    rec->lScanSize = known ? int(std::min<int64_t>(m_page->TotalBytes(), INT32_MAX)) : 0;
    rec->BytesPerLine = m_page->BytesPerLine();
    rec->ParamWidth = m_window.Width;
    rec->ParamHeight = m_window.Length;
    // Bit 4 says that the height is valid, on top of the detection result: 5 is a size found with
    // a known height.
    rec->DetectResult = m_detectResult | (known ? 4u : 0u);
    *record = rec;
    return Finish(call, ZSC_OK);
}

// Accepted in any state under the lock, also with no sheet in progress. The sheet has already left
// the feeder, so the next Scan takes the one after it.
int CSimDevice::ScanCancel(int handle, int reserved) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Call call = BeginCall("zscScanCancel", {handle, reserved});
    if (call.scripted)
        return Finish(call, 0);
    int sense = 0;
    if (int r = CheckHandle(handle, true, &sense))
        return Finish(call, r, sense);
    DropPageLocked();
    return Finish(call, ZSC_OK);
}

// Scans the current sheet again without touching the feeder, using the window in force when its
// page is built. Refused after ScanCancel, which has put the state back to Idle.
int CSimDevice::ReScan(int handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Call call = BeginCall("zscReScan", {handle});
    if (call.scripted)
        return Finish(call, 0);
    int sense = 0;
    if (int r = CheckHandle(handle, true, &sense))
        return Finish(call, r, sense);
    if (!m_sheet || (m_state != State::PageDone && m_state != State::Transfer))
        return Finish(call, ZSC_ERR_IIT_DATAREMAINS, ZSC_SENSE_COMMAND_SEQUENCE_ERROR);
    BeginSheetScanLocked();
    return Finish(call, ZSC_OK);
}

// The sense is the return value itself and the error code goes through the pointer, which may be
// null. It needs neither the lock nor a device that is plugged in.
int CSimDevice::GetIITLastError(int handle, int* lastError) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Call call = BeginCall("zscGetIITLastError", {handle});
    if (call.scripted)
        return Finish(call, 0);
    if (!m_handles.count(handle))
        return Finish(call, ZSC_ERR_INVALIDHANDLE);
    if (lastError)
        *lastError = m_lastError;
    return Finish(call, m_lastSense);
}

// Takes the address of the caller's pointer and sets that pointer to null, so a second call with
// the same variable is harmless. No handle is needed, so records can be freed after Close. A
// scripted result skips the release and the record stays live.
int CSimDevice::FreeMemory(void* recordPointerAddress) {
    std::lock_guard<std::mutex> lock(m_mutex);
    void** slot = static_cast<void**>(recordPointerAddress);
    Call call = BeginCall("zscFreeMemory", {});
    if (call.scripted)
        return Finish(call, 0);
    if (!slot)
        return Finish(call, ZSC_ERR_INVALIDPARAMETER);
    if (!*slot)
        return Finish(call, ZSC_OK);
    auto it = m_live.find(*slot);
    if (it == m_live.end())
        return Finish(call, ZSC_ERR_INVALIDPARAMETER); // not ours: never freed
    std::free(*slot);
    m_live.erase(it);
    *slot = nullptr;
    return Finish(call, ZSC_OK);
}

// ----- control -----

bool CSimDevice::LoadScenario(const std::string& json, const std::string& baseDir, std::string* error) {
    // Parsed before the lock is taken, so other threads are not held up meanwhile.
    CSimScenario scenario;
    const bool ok = scenario.ParseText(json, baseDir, error);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Resets in both cases, so nothing of an earlier scenario remains. A scenario that fails
        // to parse leaves the device unplugged.
        ResetLocked();
        if (!ok)
            m_unplugged = true;
    }
    // Applied after the lock is released, since the device's setters take m_mutex themselves.
    if (ok)
        scenario.ApplyTo(*this);
    return ok;
}

// Changes the feeder only, not the refill list. The next successful OpenMulti replaces these
// sheets if refilling is on and nobody holds the lock, so set them after opening or use
// SetRefillSheets.
void CSimDevice::SetFeeder(const std::vector<praxssim::SheetDescription>& sheets) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_feeder.assign(sheets.begin(), sheets.end());
}

void CSimDevice::AddSheet(const praxssim::SheetDescription& sheet) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_feeder.push_back(sheet);
}

int CSimDevice::SheetsInFeeder() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_feeder.size());
}

// Leaves the present feeder alone; the sheets go in with the next open that refills.
void CSimDevice::SetRefillSheets(const std::vector<praxssim::SheetDescription>& sheets, bool refillOnOpen) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refill = sheets;
    m_refillOnOpen = refillOnOpen;
}

// With four calls already counted, a call number of 0 or less becomes 5. Left at 0, BeginCall
// would take it as 1 and the entry could miss its call.
void CSimDevice::AddScriptedResult(const praxssim::ScriptedResult& scripted) {
    std::lock_guard<std::mutex> lock(m_mutex);
    praxssim::ScriptedResult s = scripted;
    // "The next call" is fixed now, so that the script does not move with later calls.
    if (s.call <= 0)
        s.call = m_callCounts[s.function] + 1;
    m_scripted.push_back(s);
}

void CSimDevice::ClearScriptedResults() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripted.clear();
}

// Changes the lengths without arming or restarting anything, so a delay already running is
// measured against the new length from its old start. This also replaces the one-second
// self-pressing start button set by a reset.
void CSimDevice::SetTiming(const praxssim::Timing& timing) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timing = timing;
    m_paperFeed.delay = timing.paperFeedDelay;
    m_startButton.delay = timing.startButton;
    m_scanStart.delay = timing.scanStartDelay;
    m_scanResult.delay = timing.scanResultDelay;
    m_read.delay = timing.readDelay;
    m_windowBusy.delay = timing.windowBusy;
}

// New limits apply to windows checked and pages built from now on; the window already stored is
// not checked again.
void CSimDevice::SetInformation(const praxssim::Information& info) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_info = info;
}

// Takes effect at the next fresh lock in mode 2 or 3, when the default window is built.
void CSimDevice::SetCopierWindow(const praxssim::CopierWindow& window) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_copier = window;
}

// Matters only while the action flags leave the start method to the device.
void CSimDevice::SetManualStartDefault(bool manual) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_manualDefault = manual;
}

// Handles and lock are kept, so a session can go on after plugging in again, unless its owner has
// called UnLock meanwhile.
void CSimDevice::SetUnplugged(bool unplugged) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_unplugged = unplugged;
}

// Checked on opening only, so handles already open are not affected.
void CSimDevice::SetDeviceName(const std::wstring& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_deviceName = name;
}

// An empty path stops the file; the trace in memory is kept either way.
void CSimDevice::SetTraceFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_traceFile = path;
}

// The press lasts until a sheet is scanned or a fresh lock is taken, so one made before the lock
// is lost.
void CSimDevice::PressStartButton() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_startPressed = true;
}

// The clock is called with m_mutex held and must not call back into the device. Delays already
// armed keep a start time from the former clock, so change it before locking.
void CSimDevice::SetClock(std::function<int64_t()> clock) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clock = std::move(clock);
}

std::vector<praxssim::TraceEntry> CSimDevice::Trace() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::vector<praxssim::TraceEntry>(m_trace.begin(), m_trace.end());
}

// Sequence numbers and call counts run on, so later entries do not start again at 1 and scripted
// calls keep their place.
void CSimDevice::ClearTrace() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_trace.clear();
}

// Includes scripted and failed calls. The lookup uses find so that asking does not add an entry.
int CSimDevice::CallCount(const std::string& function) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_callCounts.find(function);
    return it == m_callCounts.end() ? 0 : it->second;
}

// Records handed out and not yet freed, across handles and resets; a caller that frees what it
// gets brings this back to 0.
int CSimDevice::LiveRecords() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_live.size());
}
