// The driver functions and the control API. A handle belongs to the simulated device or to the
// SANE device that zscOpenMulti opened for it; the simulated scanner serves when no SANE device is
// chosen.

#include "praxsdrv/praxsdrv.h"

#include "praxsdrv/CSaneDevice.h"
#include "praxsdrv/CSaneHostClient.h"
#include "praxsdrv/CSaneStopDeadline.h"
#include "praxsdrv/CSimDevice.h"
#include "praxsdrv/CSimPage.h"
#include "praxsdrv/CSimSheet.h"
#include "praxsdrv/PraxsDeviceChoice.h"
#include "praxsdrv/PraxsSaneControl.h"
#include "praxsdrv/PraxsSimControl.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Wall-clock time spent inside the driver functions, summed over every call since the last
// reset: the device's own share of a session. A paced call's pause is taken after its work and
// is not counted.
std::atomic<int64_t> g_driverNs{0};
// Raised once a timed call has returned, so a call still running shows in neither counter. Atomic
// because the driver functions may be called from several threads at once.
std::atomic<int64_t> g_driverCalls{0};

// Runs the call once on the caller's thread and hands its int back unchanged, whether that is a
// ZSC_ code or a sense code. Time is added per call, not per elapsed second: two threads each
// spending the same 10 ms inside the driver add 20 ms.
template <typename Call> int Timed(Call&& call) {
    // The steady clock never runs backwards, so a change of the system time cannot make a duration
    // negative.
    const auto t0 = std::chrono::steady_clock::now();
    const int result = call();
    // One atomic addition, so calls that end together on different threads do not lose each
    // other's time.
    g_driverNs +=
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
    ++g_driverCalls;
    return result;
}

// The handle's value alone decides which device serves a call. Each entry point that takes a
// handle asks this first and falls through to the simulated device when the answer is no.
bool Sane(int handle) {
    return CSaneDevice::IsSaneHandle(handle);
}

CSaneDevice& SaneDevice() {
    return CSaneDevice::Instance();
}

} // namespace

extern "C" {

// Three outcomes, tested in this order: a refused choice in the environment, a chosen SANE device,
// the simulated device. The refusal has to come first, because ChosenDevice skips a refused value
// and answers the stored choice instead, which would open the wrong scanner.
int zscOpenMulti(const wchar_t* const* deviceNames, int count, int reserved, int interactive,
                 void* ownerWindow, int* handle) {
    (void)ownerWindow;
    // A device choice in the environment that names no device opens nothing: scanning from
    // another device than the one the user meant would go unnoticed.
    if (!praxssane::RefusedDeviceChoice().empty()) {
        // Overwrites whatever the caller's variable held, so an old handle cannot be mistaken for
        // a newly opened one. A null pointer is tolerated here.
        if (handle)
            *handle = 0;
        // Answered outside Timed, so a refused open does not show up in DriverCallTime.
        return ZSC_ERR_INVALIDPARAMETER;
    }
    // The chosen SANE device opens whatever the names are: they name the simulated models.
    const std::string sane = praxssane::ChosenDevice();
    // An empty name stands both for an explicit "sim" and for no choice at all; either way the
    // simulated device below opens.
    if (!sane.empty())
        return Timed([&] { return SaneDevice().OpenMulti(sane, handle); });
    return Timed(
        [&] { return CSimDevice::Instance().OpenMulti(deviceNames, count, reserved, interactive, handle); });
}

// Takes the handle's address, so the value is read here only to pick the device. A null pointer is
// looked up as handle 0 instead of being dereferenced, and the device still receives the pointer
// itself.
int zscClose(int* handle) {
    if (Sane(handle ? *handle : 0))
        return Timed([&] { return SaneDevice().Close(handle); });
    return Timed([&] { return CSimDevice::Instance().Close(handle); });
}

int zscLockEx(int handle, int timeoutMs, int lockMode) {
    if (Sane(handle))
        return Timed([&] { return SaneDevice().LockEx(handle, timeoutMs, lockMode); });
    return Timed([&] { return CSimDevice::Instance().LockEx(handle, timeoutMs, lockMode); });
}

int zscUnLock(int handle, int timeoutMs) {
    if (Sane(handle))
        return Timed([&] { return SaneDevice().UnLock(handle, timeoutMs); });
    return Timed([&] { return CSimDevice::Instance().UnLock(handle, timeoutMs); });
}

int zscGetInformation(int handle, ZscInformationRec** record) {
    if (Sane(handle))
        return Timed([&] { return SaneDevice().GetInformation(handle, record); });
    return Timed([&] { return CSimDevice::Instance().GetInformation(handle, record); });
}

int zscGetModeParam(int handle, ZscModeParamRec** record) {
    if (Sane(handle))
        return Timed([&] { return SaneDevice().GetModeParam(handle, record); });
    return Timed([&] { return CSimDevice::Instance().GetModeParam(handle, record); });
}

int zscSetModeParam(int handle, const ZscModeParamRec* record) {
    if (Sane(handle))
        return Timed([&] { return SaneDevice().SetModeParam(handle, record); });
    return Timed([&] { return CSimDevice::Instance().SetModeParam(handle, record); });
}

int zscGetActionParam(int handle, ZscActionParamRec** record) {
    if (Sane(handle))
        return Timed([&] { return SaneDevice().GetActionParam(handle, record); });
    return Timed([&] { return CSimDevice::Instance().GetActionParam(handle, record); });
}

int zscSetActionParam(int handle, const ZscActionParamRec* record) {
    if (Sane(handle))
        return Timed([&] { return SaneDevice().SetActionParam(handle, record); });
    return Timed([&] { return CSimDevice::Instance().SetActionParam(handle, record); });
}

int zscGetWindowParam(int handle, ZscWindowParamRec** record) {
    if (Sane(handle))
        return Timed([&] { return SaneDevice().GetWindowParam(handle, record); });
    return Timed([&] { return CSimDevice::Instance().GetWindowParam(handle, record); });
}

int zscSetWindowParam(int handle, const ZscWindowParamRec* record) {
    if (Sane(handle))
        return Timed([&] { return SaneDevice().SetWindowParam(handle, record); });
    // Paced receives the result only after Timed has finished, which keeps its pause out of the
    // driver time. With the two swapped, the pause would be counted as work. Calls on a SANE
    // handle are not paced.
    return CSimDevice::Paced(Timed([&] { return CSimDevice::Instance().SetWindowParam(handle, record); }));
}

int zscSetScanParam(int handle, const ZscPaperSizeRec* paperList, int count, int toleranceX, int toleranceY,
                    int sheetSerial, ZscWindowParamRec* window) {
    // The SANE device gets only the serial and the window; the paper list and the tolerances
    // matter to the simulated device alone.
    if (Sane(handle))
        return Timed([&] { return SaneDevice().SetScanParam(handle, sheetSerial, window); });
    return CSimDevice::Paced(Timed([&] {
        return CSimDevice::Instance().SetScanParam(handle, paperList, count, toleranceX, toleranceY,
                                                   sheetSerial, window);
    }));
}

int zscGetStatus(int handle, ZscStatusRec** record) {
    if (Sane(handle))
        return Timed([&] { return SaneDevice().GetStatus(handle, record); });
    return Timed([&] { return CSimDevice::Instance().GetStatus(handle, record); });
}

// Meant to be polled: the caller repeats it while the answer is ZSC_READY. On the simulated device
// the pacing keeps such a loop from spinning while the feeder is empty.
int zscScanReady(int handle) {
    if (Sane(handle))
        return Timed([&] { return SaneDevice().ScanReady(handle); });
    return CSimDevice::Paced(Timed([&] { return CSimDevice::Instance().ScanReady(handle); }));
}

int zscScan(int handle) {
    if (Sane(handle))
        return Timed([&] { return SaneDevice().Scan(handle); });
    return CSimDevice::Paced(Timed([&] { return CSimDevice::Instance().Scan(handle); }));
}

// The length is both input and output, so a caller looping over bands must set it back to the
// buffer's size before each call. If 65536 goes in and 1200 comes back, passing the variable on
// unchanged would offer room for only 1200 bytes.
int zscRead(int handle, void* buffer, int* length) {
    if (Sane(handle))
        return Timed([&] { return SaneDevice().Read(handle, buffer, length); });
    return CSimDevice::Paced(Timed([&] { return CSimDevice::Instance().Read(handle, buffer, length); }));
}

int zscGetScanResult(int handle, ZscScanResultRec** record) {
    if (Sane(handle))
        return Timed([&] { return SaneDevice().GetScanResult(handle, record); });
    return CSimDevice::Paced(Timed([&] { return CSimDevice::Instance().GetScanResult(handle, record); }));
}

int zscScanCancel(int handle, int reserved) {
    if (Sane(handle))
        return Timed([&] { return SaneDevice().ScanCancel(handle, reserved); });
    return Timed([&] { return CSimDevice::Instance().ScanCancel(handle, reserved); });
}

int zscReScan(int handle) {
    if (Sane(handle))
        return Timed([&] { return SaneDevice().ReScan(handle); });
    return Timed([&] { return CSimDevice::Instance().ReScan(handle); });
}

int zscGetIITLastError(int handle, int* lastError) {
    if (Sane(handle))
        return Timed([&] { return SaneDevice().GetIITLastError(handle, lastError); });
    return Timed([&] { return CSimDevice::Instance().GetIITLastError(handle, lastError); });
}

// No handle comes with a record, so ownership decides: the SANE device is asked first and releases
// the record if it is its own. Whatever it does not claim goes to the simulated device. Only that
// second path is timed and counted.
int zscFreeMemory(void* recordPointerAddress) {
    if (SaneDevice().FreeIfOwned(recordPointerAddress))
        return ZSC_OK;
    return Timed([&] { return CSimDevice::Instance().FreeMemory(recordPointerAddress); });
}

} // extern "C"

namespace praxssim {

// Clears the device first, then the time counters. A driver call still running on another thread
// adds its full time to the fresh counters when it ends, so reset between calls if the figures
// must start at zero.
void ResetDevice() {
    CSimDevice::Instance().Reset();
    g_driverNs = 0;
    g_driverCalls = 0;
}

// Converts nanoseconds to milliseconds: 2500000 ns becomes 2.5 ms. The two counters are loaded one
// after the other, so the pair is exact only while no driver call is running.
DriverTime DriverCallTime() {
    DriverTime t;
    t.calls = g_driverCalls.load();
    t.ms = double(g_driverNs.load()) / 1e6;
    return t;
}

// Reads the whole file into memory and passes it on with the directory it lies in. A file that
// cannot be opened never reaches LoadScenario, so the reset and the unplugging are done here.
bool LoadScenarioFile(const std::string& path, std::string* error) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n = 0;
        // Appends just the n bytes read, as the last block is usually shorter: a file of 100000
        // bytes arrives as 65536 and then 34464.
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    } else {
        if (error)
            *error = "cannot read the scenario file \"" + path + "\"";
        // The order matters: the reset restores the starting state, so the unplugging has to come
        // after it to last.
        CSimDevice::Instance().Reset();
        CSimDevice::Instance().SetUnplugged(true);
        return false;
    }
    // Only a forward slash separates directories here: "scenes/a/b.json" gives "scenes/a", and a
    // bare "b.json" gives ".", the current directory.
    const size_t slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    return CSimDevice::Instance().LoadScenario(text, base, error);
}

// Text has no location of its own, so the caller names the base directory that LoadScenarioFile
// would take from the path.
bool LoadScenarioText(const std::string& json, const std::string& baseDir, std::string* error) {
    return CSimDevice::Instance().LoadScenario(json, baseDir, error);
}

void SetFeeder(const std::vector<SheetDescription>& sheets) {
    CSimDevice::Instance().SetFeeder(sheets);
}

void AddSheet(const SheetDescription& sheet) {
    CSimDevice::Instance().AddSheet(sheet);
}

int SheetsInFeeder() {
    return CSimDevice::Instance().SheetsInFeeder();
}

void SetRefillSheets(const std::vector<SheetDescription>& sheets, bool refillOnOpen) {
    CSimDevice::Instance().SetRefillSheets(sheets, refillOnOpen);
}

// Builds a new list on each call, so a caller may change its copy freely. Sizes stay 0, which
// means 210 x 297 mm for generated sheets. The sheets are filled by index, so adding one means
// raising the count in the constructor first.
std::vector<SheetDescription> DefaultSheets() {
    std::vector<SheetDescription> sheets(4);
    sheets[0].name = "text page";
    sheets[0].generate.textLines = 30;
    sheets[0].generate.speckSizesPx = {1, 2, 3, 5, 8};
    sheets[1].name = "skewed drawing";
    sheets[1].generate.textLines = 12;
    sheets[1].generate.rule = true;
    sheets[1].generate.ruleAngleDeg = 2.0;
    sheets[2].name = "colour chart";
    sheets[2].generate.greyRamp = true;
    sheets[2].generate.colourBars = true;
    sheets[2].generate.textLines = 6;
    sheets[3].name = "red-marked page";
    sheets[3].generate.textLines = 20;
    sheets[3].generate.redMarks = 4;
    return sheets;
}

void AddScriptedResult(const ScriptedResult& scripted) {
    CSimDevice::Instance().AddScriptedResult(scripted);
}

void ClearScriptedResults() {
    CSimDevice::Instance().ClearScriptedResults();
}

void SetTiming(const Timing& timing) {
    CSimDevice::Instance().SetTiming(timing);
}

void SetInformation(const Information& info) {
    CSimDevice::Instance().SetInformation(info);
}

void SetCopierWindow(const CopierWindow& window) {
    CSimDevice::Instance().SetCopierWindow(window);
}

void SetManualStartDefault(bool manual) {
    CSimDevice::Instance().SetManualStartDefault(manual);
}

void SetUnplugged(bool unplugged) {
    CSimDevice::Instance().SetUnplugged(unplugged);
}

void SetDeviceName(const std::wstring& name) {
    CSimDevice::Instance().SetDeviceName(name);
}

void SetTraceFile(const std::string& path) {
    CSimDevice::Instance().SetTraceFile(path);
}

void PressStartButton() {
    CSimDevice::Instance().PressStartButton();
}

void SetClock(std::function<int64_t()> clock) {
    CSimDevice::Instance().SetClock(std::move(clock));
}

std::vector<TraceEntry> Trace() {
    return CSimDevice::Instance().Trace();
}

void ClearTrace() {
    CSimDevice::Instance().ClearTrace();
}

int CallCount(const std::string& function) {
    return CSimDevice::Instance().CallCount(function);
}

int LiveRecords() {
    return CSimDevice::Instance().LiveRecords();
}

// Works on a sheet of its own and not on the device instance, so the feeder plays no part. When
// loading fails, the raster is left as it was; the output pointer must not be null.
bool RenderSheet(const SheetDescription& desc, double xDpi, double yDpi, Raster* out, std::string* error) {
    CSimSheet sheet(desc);
    if (!sheet.Load(error))
        return false;
    // Fractions of a pixel are cut off, not rounded: 210 x 297 mm at 200 dpi is 1653.5 x 2338.6
    // and gives 1653 x 2338 pixels.
    out->width = int(sheet.WidthMm() / 25.4 * xDpi);
    out->height = int(sheet.LengthMm() / 25.4 * yDpi);
    // Starts from white and drops what the raster held before. The cast comes first so that the
    // product is computed in size_t rather than in int.
    out->rgb.assign(size_t(out->width) * out->height * 3, 255);
    for (int y = 0; y < out->height; ++y)
        sheet.RenderRow(y, out->width, xDpi, yDpi, 0.0, 0.0, out->rgb.data() + size_t(y) * out->width * 3);
    return true;
}

// Whole-number weights that add up to 1000, with 500 added to round to the nearest value. White
// gives 255500 / 1000 = 255, and pure red gives 76745 / 1000 = 76.
int Luminance(const uint8_t* rgb) {
    return (299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2] + 500) / 1000;
}

// The red limit is inclusive and the other two are exclusive: (160, 99, 99) is red, while (255,
// 100, 0) is not.
bool IsRed(const uint8_t* rgb) {
    return rgb[0] >= 160 && rgb[1] < 100 && rgb[2] < 100;
}

} // namespace praxssim

namespace praxssane {

// Stores a choice that counts only while PRAXSDRV_DEVICE is unset, empty or refused; an accepted
// value there wins in ChosenDevice.
void ChooseDevice(const std::string& saneName) {
    CSaneDevice::Instance().ChooseDevice(saneName);
}

// The environment is read anew on each call. "sane:test" gives "test" and "sim" gives an empty
// name; cutting five characters is sound because RefusedDeviceChoice has already checked the
// prefix and the length.
std::string ChosenDevice() {
    if (const char* env = std::getenv("PRAXSDRV_DEVICE"); env && *env && RefusedDeviceChoice().empty()) {
        const std::string v(env);
        return v == "sim" ? std::string() : v.substr(5);
    }
    return CSaneDevice::Instance().StoredChoice();
}

// Answers the rejected value itself, so a caller can show it; empty means nothing was refused. The
// match is exact and case-sensitive: "SIM" is refused, and so is "sane:" with no name after it.
std::string RefusedDeviceChoice() {
    const char* env = std::getenv("PRAXSDRV_DEVICE");
    if (!env || !*env)
        return std::string();
    const std::string v(env);
    return v == "sim" || (v.rfind("sane:", 0) == 0 && v.size() > 5) ? std::string() : v;
}

bool ListDevices(std::vector<DeviceEntry>* devices, std::string* error, int* status) {
    return CSaneDevice::Instance().ListDevices(devices, error, status);
}

void AbandonLookups() {
    CSaneDevice::Instance().AbandonLookups();
}

OpenFailure LastOpenFailure() {
    return CSaneDevice::Instance().LastOpenFailure();
}

std::string LastOpenedName() {
    return CSaneDevice::Instance().LastOpenedName();
}

bool ProbeDevice(const std::string& saneName, DeviceEntry* entry, std::string* error, int* status) {
    return CSaneDevice::Instance().ProbeDevice(saneName, entry, error, status);
}

SheetFailureInfo LastSheetFailure() {
    return CSaneDevice::Instance().LastSheetFailure();
}

// Keep the answered token: ClearStopQuery needs it to remove this query.
int SetStopQuery(std::function<bool()> stopped) {
    return CSaneStopDeadline::Install(std::move(stopped));
}

void ClearStopQuery(int token) {
    CSaneStopDeadline::Remove(token);
}

ShortSheetInfo LastShortSheet() {
    return CSaneDevice::Instance().LastShortSheet();
}

void SetBackendOption(const std::string& name, const std::string& value, int firstSheet, int lastSheet) {
    CSaneDevice::Instance().SetBackendOption(name, value, firstSheet, lastSheet);
}

void ClearBackendOptions() {
    CSaneDevice::Instance().ClearBackendOptions();
}

int SheetsStarted() {
    return CSaneDevice::Instance().SheetsStarted();
}

int WindowSettings() {
    return CSaneDevice::Instance().WindowSettings();
}

int EmptyFeederPauses() {
    return CSaneDevice::Instance().EmptyFeederPauses();
}

bool FeederEmpty() {
    return CSaneDevice::Instance().FeederEmpty();
}

size_t PeakBufferedBytes() {
    return CSaneDevice::Instance().PeakBufferedBytes();
}

// This and the next two settings go to the sheet reader class, not to the device instance or a
// handle, so they are not bound to one open session.
void SetCancelDeadline(int ms) {
    CSaneSheetReader::SetCancelDeadlineForTest(ms);
}

void HoldReaderAfterCancel(bool hold) {
    CSaneSheetReader::HoldAfterCancelForTest(hold);
}

void MakeCancellerLate(bool late) {
    CSaneSheetReader::LateCancellerForTest(late);
}

int HostProcessId() {
    return CSaneDevice::Instance().HostProcessId();
}

int SpareHostProcessId() {
    return CSaneDevice::Instance().SpareHostProcessId();
}

// Asked of the host client class, unlike the process ids above, which come from the device
// instance.
int HostsStarted() {
    return CSaneHostClient::HostsStarted();
}

} // namespace praxssane
