#pragma once
// The SANE side of the driver library: which device the driver functions drive, the devices SANE
// finds, why an open failed, and a test-only seam that sets options of the device's backend (the
// `test` backend's test picture or read-return-value, for instance). Thread-safe.

#include <functional>
#include <string>
#include <vector>

namespace praxssane {

struct DeviceEntry {
    std::string name; // the SANE device name, e.g. "test:0" or "airscan:e0:Office"
    std::string vendor;
    std::string model;
    std::string type;
};

// The program's stored choice: a SANE device name, or "" for the simulated scanner.
void ChooseDevice(const std::string& saneName);
// The device the next zscOpenMulti opens: PRAXSDRV_DEVICE ("sane:<name>" or "sim") when it is set,
// else the stored choice. "" means the simulated scanner.
std::string ChosenDevice();

// sane_get_devices, and the network scanners the backends' configuration names that it did not
// list; may take seconds for network backends. False with SANE's message on failure, and in
// *status the SANE_Status of the failure (that of sane_init when SANE could not be started), or
// 0 where no SANE status tells it (the look-up was stopped). With no device open it runs in a host
// process of its own, which a look-up that succeeds leaves for the next zscOpenMulti when no host
// waits for it yet.
bool ListDevices(std::vector<DeviceEntry>* devices, std::string* error, int* status = nullptr);
// Opens the device `saneName` (typed by hand, perhaps not listed) and closes it again, in a host
// process of its own: true when it opens, with its entry (vendor and model where a look-up lists
// it, else empty); false with SANE's message and status as ListDevices gives them. May take
// seconds; AbandonLookups stops it.
bool ProbeDevice(const std::string& saneName, DeviceEntry* entry, std::string* error, int* status = nullptr);
// Ends the look-ups running now: each returns false at once (their host processes are killed). A
// look-up whose backend runs in this process (PRAXSDRV_SANE_INPROCESS=1) cannot be stopped. The
// host process kept ready for the next open ends too.
void AbandonLookups();

// Why the last zscOpenMulti of a SANE device failed.
enum class OpenFailure { None, NotFound, Busy, AccessDenied };
OpenFailure LastOpenFailure();
// The SANE name of the device that the last zscOpenMulti tried.
std::string LastOpenedName();

// Why the open device's last failed sheet failed, where the driver result alone cannot tell it:
// a frame that ended before its first line (NoImage), or a host process that ended (HostEnded:
// every later call of the device fails alike until it is opened again, so it is one failure).
// `serial` grows with each failure, so that a caller tells one failure once.
// A sheet of a feeder load whose start the device answered with SANE_STATUS_INVAL (an eSCL
// scanner's answer that is no page) is NotAPage, `detail` SANE's text for it; a feeder load that
// ends while the eSCL scanner says its feeder still holds paper (SANE's escl backend reports a
// page request the scanner refused as an empty feeder) is FeederStopped, `detail` that state.
// A device that did not let go within the cancel deadline (a scanner that stops answering) and
// was given up is NotAnswering: its handles are dead until the next open.
enum class SheetFailure { None, NoImage, HostEnded, NotAPage, FeederStopped, NotAnswering };
struct SheetFailureInfo {
    SheetFailure kind = SheetFailure::None;
    int serial = 0;
    std::string detail;
};
SheetFailureInfo LastSheetFailure();

// The open device's last sheet that ended before the length its frame announced: the page is the
// lines received. `serial` grows with each such sheet, so that a caller tells each once.
struct ShortSheetInfo {
    int serial = 0;
    int linesReceived = 0;
    int linesAnnounced = 0;
};
ShortSheetInfo LastShortSheet();

// While a session runs, the driver asks `stopped` whether the session is being stopped: from the
// moment it first answers true, every wait for the device (a call to its host process, a cancel)
// ends within one cancel deadline in all, and a device that still holds on is given up (its host
// process killed). Answers a token for ClearStopQuery; a later SetStopQuery replaces the question.
int SetStopQuery(std::function<bool()> stopped);
void ClearStopQuery(int token);

// Test-only: sets a backend option before the sheets numbered first .. last (1-based, counted from
// the last ClearBackendOptions; last 0 = every later sheet). Outside that range the option gets
// back the value it had. Values are written as scanimage takes them ("yes", "300", "Grid").
void SetBackendOption(const std::string& name, const std::string& value, int firstSheet = 1,
                      int lastSheet = 0);
void ClearBackendOptions();
// Sheets started (sane_start of a sheet) since the last ClearBackendOptions.
int SheetsStarted();
// Test-only: how often the window's options were set on the device (they are set when the window,
// the source or a test option changes, not for every sheet), since the last ClearBackendOptions.
int WindowSettings();
// Test-only: how often zscScanReady paused before it answered the empty feeder again (the first
// answer after the feeder was found empty comes at once), since the last ClearBackendOptions.
int EmptyFeederPauses();
// True once the open device's feeder said it is empty (until the next lock).
bool FeederEmpty();
// Most page bytes a reader held at once (over every device opened in this process).
size_t PeakBufferedBytes();
// Test-only: how long a cancel waits for the device to let go of its reader (0: the default,
// 10 s); and a device that, once cancelled, keeps the reader inside sane_read until released (the
// test backend itself always comes back).
void SetCancelDeadline(int ms);
void HoldReaderAfterCancel(bool hold);
// Test-only: a cancel whose deadline has run out looks at the device again only once sane_cancel
// has returned and the reader is back, as a cancelling thread that a busy machine runs late does.
void MakeCancellerLate(bool late);
// Test-only: the process id of the SANE host process of the open device (0: none, or the backend
// runs in this process under PRAXSDRV_SANE_INPROCESS=1).
int HostProcessId();
// Test-only: the process id of the host process started ahead of need, which has started SANE and
// waits for the next zscOpenMulti (0: none).
int SpareHostProcessId();
// Test-only: how many SANE host processes this process has started (for opens, look-ups and the
// spare).
int HostsStarted();

} // namespace praxssane
