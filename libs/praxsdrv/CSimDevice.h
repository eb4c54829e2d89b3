#pragma once
// The simulated scanner behind the driver functions: one per process, every entry point takes its
// lock. It keeps the handles, the lock, the feeder, the parameters, the page under transfer, the
// scripted faults and the call trace.

#include "praxsdrv/CSimPage.h"
#include "praxsdrv/CSimSheet.h"
#include "praxsdrv/PraxsSimControl.h"
#include "praxsdrv/praxsdrv.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class CSimDevice {
public:
    static CSimDevice& Instance();
    static constexpr size_t kTraceLimit = 100000;
    // Sleeps the pause that the last call on this thread owes its caller (outside the device lock),
    // then answers result.
    static int Paced(int result);

    // Driver functions.
    int OpenMulti(const wchar_t* const* names, int count, int reserved, int interactive, int* handle);
    int Close(int* handle);
    int LockEx(int handle, int timeoutMs, int mode);
    int UnLock(int handle, int timeoutMs);
    int GetInformation(int handle, ZscInformationRec** record);
    int GetModeParam(int handle, ZscModeParamRec** record);
    int SetModeParam(int handle, const ZscModeParamRec* record);
    int GetActionParam(int handle, ZscActionParamRec** record);
    int SetActionParam(int handle, const ZscActionParamRec* record);
    int GetWindowParam(int handle, ZscWindowParamRec** record);
    int SetWindowParam(int handle, const ZscWindowParamRec* record);
    int SetScanParam(int handle, const ZscPaperSizeRec* list, int count, int tolX, int tolY, int serial,
                     ZscWindowParamRec* window);
    int GetStatus(int handle, ZscStatusRec** record);
    int ScanReady(int handle);
    int Scan(int handle);
    int Read(int handle, void* buffer, int* length);
    int GetScanResult(int handle, ZscScanResultRec** record);
    int ScanCancel(int handle, int reserved);
    int ReScan(int handle);
    int GetIITLastError(int handle, int* lastError);
    int FreeMemory(void* recordPointerAddress);

    // Control.
    void Reset();
    bool LoadScenario(const std::string& json, const std::string& baseDir, std::string* error);
    void SetFeeder(const std::vector<praxssim::SheetDescription>& sheets);
    void AddSheet(const praxssim::SheetDescription& sheet);
    int SheetsInFeeder();
    void SetRefillSheets(const std::vector<praxssim::SheetDescription>& sheets, bool refillOnOpen);
    void AddScriptedResult(const praxssim::ScriptedResult& scripted);
    void ClearScriptedResults();
    void SetTiming(const praxssim::Timing& timing);
    void SetInformation(const praxssim::Information& info);
    void SetCopierWindow(const praxssim::CopierWindow& window);
    void SetManualStartDefault(bool manual);
    void SetUnplugged(bool unplugged);
    void SetDeviceName(const std::wstring& name);
    void SetTraceFile(const std::string& path);
    void PressStartButton();
    void SetClock(std::function<int64_t()> clock);
    std::vector<praxssim::TraceEntry> Trace();
    void ClearTrace();
    int CallCount(const std::string& function);
    int LiveRecords();

private:
    CSimDevice();

    enum class State { Idle, Scanning, Transfer, PageDone };

    struct DelayTracker {
        praxssim::Delay delay;
        int callsDone = 0;
        int64_t start = 0;
        bool armed = false;
    };

    // One call in progress: counts it, applies a scripted result and records the trace entry.
    struct Call {
        const char* name;
        std::vector<int64_t> args;
        std::vector<uint8_t> record;
        std::vector<uint8_t> paperList;
        bool scripted = false;
        int result = 0;
        int sense = 0;
    };

    void ResetLocked();
    void ApplyDefaultsLocked();
    Call BeginCall(const char* name, std::vector<int64_t> args);
    int Finish(Call& call, int result, int sense = 0);
    // Common checks: a valid handle, a plugged device, and (when `needLock`) the lock. Answers 0
    // when the call may go on, else the result to give (sense in *sense).
    int CheckHandle(int handle, bool needLock, int* sense);
    // Refuses a new sheet while one is in progress or a too-long sheet is still to be reported;
    // answers 0 or the result to give (sense in *sense).
    int CheckNoSheetInProgressLocked(int* sense);
    // The common path of the getters: checks, then a new record (of sizeOf() bytes) that `fill` writes.
    template <typename Rec, typename Fill>
    int GetRecord(const char* name, int handle, bool needLock, Rec** record, Fill fill);
    template <typename Rec, typename SizeOf, typename Fill>
    int GetSizedRecord(const char* name, int handle, bool needLock, Rec** record, SizeOf sizeOf, Fill fill);
    void FillStatusLocked(int handle, ZscStatusRec& rec);
    // The common path of the parameter setters: checks the record's size, then `apply` finishes.
    template <typename Rec, typename Apply>
    int SetParamRecord(const char* name, int handle, const Rec* record, Apply apply);
    int ApplyWindowLocked(Call& call, const ZscWindowParamRec& window);
    // A window whose scaled width passes the maximum without a clip that brings it back.
    bool TooWideLocked(const ZscWindowParamRec& window) const;
    void Arm(DelayTracker& tracker);
    // True while the delay lasts; counts the call.
    bool Delaying(DelayTracker& tracker);
    int64_t Now() const;
    void* AllocRecord(size_t size);
    ZscWindowParamRec DefaultWindowLocked(int lockMode) const;
    // Starts the scan of the current sheet (a new sheet or the same one again).
    void BeginSheetScanLocked();
    // Builds the page of the sheet under scan; on failure logs why and drops the page.
    bool StartTransferLocked();
    void DropPageLocked();
    void ReleaseLockLocked();
    void DropPageOnScriptedFailureLocked(const Call& call, int handle);
    bool StartMethodManualLocked() const;
    void RefillLocked();

    std::mutex m_mutex;
    // Settings.
    praxssim::Information m_info;
    praxssim::Timing m_timing;
    praxssim::CopierWindow m_copier;
    std::wstring m_deviceName;
    bool m_manualDefault = false;
    bool m_unplugged = false;
    bool m_refillOnOpen = true;
    std::vector<praxssim::SheetDescription> m_refill;
    std::vector<praxssim::ScriptedResult> m_scripted;
    std::string m_traceFile;
    std::function<int64_t()> m_clock;

    // Handles and lock.
    std::set<int> m_handles;
    int m_nextHandle = 1;
    int m_lockOwner = 0;
    int m_lockMode = 0;

    // The paper path.
    State m_state = State::Idle;
    std::deque<praxssim::SheetDescription> m_feeder;
    std::shared_ptr<CSimSheet> m_sheet; // the sheet being scanned or last scanned
    int m_sheetSerial = 0;
    std::unique_ptr<CSimPage> m_page;
    int m_dataReads = 0;
    int m_leftover = 0;
    bool m_pendingTooLong = false;
    bool m_lengthKnown = false;
    uint32_t m_detectResult = 0;
    bool m_startPressed = false;
    int m_busyPollsLeft = 0;
    DelayTracker m_paperFeed, m_startButton, m_scanStart, m_scanResult, m_read, m_windowBusy;

    // Parameters.
    ZscModeParamRec m_mode{};
    ZscActionParamRec m_action{};
    ZscWindowParamRec m_window{};

    // Errors, counters, observation.
    int m_lastSense = 0;
    int m_lastError = 0;
    std::map<std::string, int> m_callCounts;
    std::deque<praxssim::TraceEntry> m_trace; // the latest kTraceLimit calls
    int64_t m_seq = 0;
    std::set<void*> m_live;
};
