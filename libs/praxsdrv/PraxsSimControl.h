#pragma once
// Control and observation of the simulated scanner behind the driver library, for tests and for
// scenario files. The device is one per process; every function here is thread-safe.

#include "praxsdrv/praxsdrv.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace praxssim {

// What a generated sheet shows. Positions are laid out from the sheet's size.
struct GeneratedContent {
    int textLines = 0;             // lines of text-like glyph rows from the top
    bool rule = false;             // a long thin rule through the middle ...
    double ruleAngleDeg = 0.0;     // ... turned by this angle (clockwise, degrees)
    std::vector<int> speckSizesPx; // square black specks, edge length in pixels of the page
    int redMarks = 0;              // red discs along the right margin
    bool greyRamp = false;         // 16 steps from white to black
    bool colourBars = false;       // red, green, blue, cyan, magenta, yellow, black, white
};

// Faults that belong to one sheet.
struct SheetFaults {
    int jamAtBand = 0;                // the n-th data read of the page answers a jam (1-based, 0 off)
    bool tooLong = false;             // reported as "document too long" at the next ready/scan call
    bool sizeNotDetected = false;     // zscSetScanParam answers ZSC_IITDETECTION_NG
    bool tooWide = false;             // treated as wider than the maximum width until clipped
    int dataLeftAtUnlock = 0;         // bytes the device still holds after the page's last band
    bool lengthNeverReported = false; // ScanHeight stays 0
    bool endlessData = false;         // the page's data never ends: zscRead never answers ZSC_END
};

struct SheetDescription {
    std::string name;
    double widthMm = 0.0;  // 0: the image's own size, or 210 for a generated sheet
    double lengthMm = 0.0; // 0: the image's own size, or 297 for a generated sheet
    std::string imagePath; // TIFF or JPEG; empty for a generated sheet
    double imageDpi = 0.0; // resolution of the image; 0 = the file's own (else 200)
    GeneratedContent generate;
    SheetFaults faults;
};

// A result scripted for one driver function: calls number `call` .. `call + times - 1` (1-based,
// counted since the last reset; 0 = the next call) answer `result` without doing anything, and a
// device error sets `sense`.
struct ScriptedResult {
    std::string function; // "zscRead", "zscLockEx", ...
    int call = 0;
    int times = 1;
    int result = 0;
    int sense = 0;
};

// A delay that is over once `calls` calls have been answered with ZSC_READY and `ms` milliseconds
// have passed on the device clock.
struct Delay {
    int calls = 0;
    int64_t ms = 0;
};

struct Timing {
    int busyPolls = 0;        // zscGetStatus reports busy this often after a scan start and a page end
    Delay scanResultDelay;    // zscGetScanResult answers ZSC_READY after each scan start
    Delay readDelay;          // zscRead answers ZSC_READY before the first band of a page
    Delay paperFeedDelay;     // zscScanReady answers ZSC_READY before each sheet is ready
    Delay scanStartDelay;     // zscScan answers ZSC_READY before the scan starts
    Delay windowBusy;         // zscSetScanParam and zscSetWindowParam answer ZSC_READY first
    Delay startButton;        // manual start: the start button is pressed after this delay;
                              // calls = 0 and ms = 0 means only PressStartButton presses it
    int idlePollPauseMs = 20; // pause of zscScanReady while the feeder is empty
};

struct Information {
    std::wstring vendor = L"Quillmere";
    std::wstring product = L"QV K318p Simulator";
    std::wstring revision = L"0110";
    int capability = 0x2F;
    int configuration = 1;
    int pageMemoryMB = 256;
    int hddSizeMB = 40960;
    int baseResolution = 600;
    int minResolution = 100;
    int maxResolution = 2400;
    int maxWidth = 7200;
    int maxLength = 25984;
};

// The window the device keeps in lock modes 2 and 3 (the copier's own settings).
struct CopierWindow {
    int composition = ZSC_COMP_BW;
    int resolution = 600;
    int threshold = 128;
};

struct TraceEntry {
    int64_t seq = 0;
    std::string function;
    std::vector<int64_t> args; // the int arguments, in order
    int result = 0;
    int sense = 0;
    std::vector<uint8_t> record;    // bytes of the record a Set call handed in
    std::vector<uint8_t> paperList; // zscSetScanParam: the paper rows handed in
};

// Back to the device as the process starts it: default information and timing, no scripted
// results, empty trace, call counters at 0, the default feeder, the steady clock, then the scenario
// named by PRAXSDRV_SCENARIO when that is set. Open handles become invalid; records handed out
// stay valid and counted.
void ResetDevice();
// Reset, then apply a scenario (format in SCENARIO.md). False with a message on bad input; the
// device is then left reset and unplugged so that nobody scans a half-read scenario.
bool LoadScenarioFile(const std::string& path, std::string* error);
bool LoadScenarioText(const std::string& json, const std::string& baseDir, std::string* error);

// Sheets waiting in the feeder, first to be scanned first.
void SetFeeder(const std::vector<SheetDescription>& sheets);
void AddSheet(const SheetDescription& sheet);
int SheetsInFeeder();
// The feeder is refilled with this list each time a handle is opened (default: the built-in sheets).
void SetRefillSheets(const std::vector<SheetDescription>& sheets, bool refillOnOpen);
std::vector<SheetDescription> DefaultSheets();

void AddScriptedResult(const ScriptedResult& scripted);
void ClearScriptedResults();
void SetTiming(const Timing& timing);
void SetInformation(const Information& info);
void SetCopierWindow(const CopierWindow& window);
void SetManualStartDefault(bool manual); // start method "the scanner's setting" means manual
void SetUnplugged(bool unplugged);
// zscOpenMulti opens the device when one of the names it is given equals this one.
void SetDeviceName(const std::wstring& name);
// Appends one line per driver call to this file (empty: none).
void SetTraceFile(const std::string& path);
void PressStartButton();
// Milliseconds of the device clock; nullptr restores the steady clock.
void SetClock(std::function<int64_t()> clock);

// Time the driver functions spent working since the last reset: wall clock summed over every call
// on every thread, without the pauses that paced calls make their caller wait afterwards. It is
// the device's own share of a session (rendering, thresholding, compressing and handing out data).
struct DriverTime {
    int64_t calls = 0;
    double ms = 0.0;
};
DriverTime DriverCallTime();
// The latest 100000 driver calls, oldest first.
std::vector<TraceEntry> Trace();
void ClearTrace();
// Calls of a driver function since the last reset.
int CallCount(const std::string& function);
// Records handed out and not yet released with zscFreeMemory.
int LiveRecords();

// A sheet rendered as RGB rows (3 bytes a pixel) at the given pixel density, as the device sees it.
struct Raster {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* Pixel(int x, int y) const { return rgb.data() + (size_t(y) * width + x) * 3; }
};
bool RenderSheet(const SheetDescription& sheet, double xDpi, double yDpi, Raster* out, std::string* error);

// The colour test the device applies: luminance (0 black .. 255 white) and the red-mark test.
int Luminance(const uint8_t* rgb);
bool IsRed(const uint8_t* rgb);

} // namespace praxssim
