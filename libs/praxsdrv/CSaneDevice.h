#pragma once
// A SANE device behind the driver functions: the device chosen in the program's settings or by
// PRAXSDRV_DEVICE, opened with sane_open, driven through its options and read by a reader thread
// (CSaneSheetReader). One per process; every entry point takes its lock. Handles of this device
// start at kFirstHandle, so that the driver functions know which device a handle belongs to.
// The mapping between the driver's records and SANE is described in SANE.md.

#include "praxsdrv/CSaneBackend.h"
#include "praxsdrv/CSaneNames.h"
#include "praxsdrv/CSaneSheetReader.h"
#include "praxsdrv/CSaneSpareHost.h"
#include "praxsdrv/PraxsSaneControl.h"
#include "praxsdrv/praxsdrv.h"

#include <map>
#include <memory>
#include <mutex>
#include <sane/sane.h>
#include <set>
#include <string>
#include <vector>

class CSaneHostClient;

class CSaneDevice {
public:
    static constexpr int kFirstHandle = 0x100000;
    static CSaneDevice& Instance();
    static bool IsSaneHandle(int handle) { return handle >= kFirstHandle; }
    ~CSaneDevice();

    // Driver functions.
    int OpenMulti(const std::string& saneName, int* handle);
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
    int SetScanParam(int handle, int serial, ZscWindowParamRec* window);
    int GetStatus(int handle, ZscStatusRec** record);
    int ScanReady(int handle);
    int Scan(int handle);
    int Read(int handle, void* buffer, int* length);
    int GetScanResult(int handle, ZscScanResultRec** record);
    int ScanCancel(int handle, int reserved);
    int ReScan(int handle);
    int GetIITLastError(int handle, int* lastError);
    // True when the record was handed out by this device (and is now released).
    bool FreeIfOwned(void* recordPointerAddress);

    // Control.
    void ChooseDevice(const std::string& name);
    std::string StoredChoice();
    bool ListDevices(std::vector<praxssane::DeviceEntry>* devices, std::string* error, int* status);
    bool ProbeDevice(const std::string& saneName, praxssane::DeviceEntry* entry, std::string* error,
                     int* status);
    void AbandonLookups();
    praxssane::OpenFailure LastOpenFailure();
    std::string LastOpenedName();
    praxssane::SheetFailureInfo LastSheetFailure();
    praxssane::ShortSheetInfo LastShortSheet();
    void SetBackendOption(const std::string& name, const std::string& value, int first, int last);
    void ClearBackendOptions();
    int SheetsStarted();
    int EmptyFeederPauses();
    int WindowSettings();
    bool FeederEmpty();
    size_t PeakBufferedBytes();
    int HostProcessId();
    int SpareHostProcessId();

    // Bits 12-13 of the action record's flag word: the source. 0 takes the feeder where the device
    // has one, else the flatbed.
    enum { kSourceAuto = 0, kSourceFlatbed = 1, kSourceFeeder = 2, kSourceDuplex = 3 };
    // Maps a SANE status to a driver result; *sense gets the sense code of a device error.
    static int ResultOfStatus(SANE_Status status, int* sense);

private:
    CSaneDevice() = default;
    enum class State { Idle, Ready, Scanning, PageDone };

    struct TestOption {
        std::string name, value;
        int first = 1, last = 0;
        bool applied = false;
        std::string original;
    };

    // The information record's revision: the SANE library's version, four characters.
    static std::wstring RevisionOf(SANE_Int version);
    int CheckHandle(int handle, bool needLock);
    int Fail(int result, int sense = 0);
    int Done(int result);
    void* AllocRecord(size_t size);
    // A Get*Param function: hands out a copy of current() that the caller frees with zscFreeMemory.
    template <typename Rec, typename Current> int HandOutRecord(int handle, Rec** record, Current current);
    // A Set*Param function: a record of its own size is taken as it is.
    template <typename Rec> int StoreRecord(int handle, const Rec* record, Rec* into);
    void CloseSaneLocked();
    // sane_open; with the backend in this process, the device names' look-up before it (once a
    // name, see m_lookedUpFor).
    SANE_Status OpenInLocked(CSaneBackend& backend, const std::string& saneName);
    // Looks the devices up for the vendor and model of `saneName` (once a name): with the backend
    // in this process on `openBackend`, after its sane_init; else (`openBackend` nullptr) before
    // the open, in a host of its own for at most kNameLookupMs, whose host the spare keeps for the
    // open when the look-up succeeds in time.
    void LookUpNamesLocked(const std::string& saneName, CSaneBackend* openBackend);
    static constexpr int kNameLookupMs = 3000;
    // A look-up in a host of its own is over: it leaves m_lookups, and its host, when the look-up
    // has `returned` (the caller's to keep or end; else the look-up's own thread ends it) and
    // `succeeded`, becomes the spare where the spare keeps it (`settings` those it was started
    // with, CSaneSpareHost::SettingsNow); every other host of a look-up that returned is ended.
    void EndLookup(const std::shared_ptr<CSaneHostClient>& host, bool returned, bool succeeded,
                   const std::string& settings);
    // The device `saneName` as a look-up listed it; nullptr when none did.
    const praxssane::DeviceEntry* KnownDeviceLocked(const std::string& saneName) const;
    // Keeps the devices a look-up listed, and those the backends' configuration names
    // (CSaneConfiguredDevices).
    void RememberDevicesLocked(const std::vector<praxssane::DeviceEntry>& listed);
    // Ends the reader's sheet: ZSC_OK, or the hardware error of a device that kept the reader past
    // the cancel deadline. Such a device is closed for the program: its handles answer
    // ZSC_ERR_INVALIDHANDLE (zscClose ZSC_OK), the next zscOpenMulti opens it afresh, and the lost
    // reader closes the SANE handle if the backend ever lets go of it.
    int CancelReaderLocked();
    // CancelReaderLocked, and no sheet is started any more.
    int GiveUpSheetLocked();

    // Options.
    int FindOption(const char* name, const SANE_Option_Descriptor** desc = nullptr);
    std::vector<std::string> StringList(int index);
    bool SetString(int index, const std::string& value);
    bool SetNumber(int index, double value);
    bool GetNumber(int index, double* value);
    bool GetString(int index, std::string* value);
    bool SetFromText(int index, const std::string& text);
    // Range of a numeric option (min, max), in its own unit.
    bool Range(int index, double* lo, double* hi);
    double Nearest(int index, double wanted);
    void LoadInformationLocked();
    // Sets mode, depth, resolution, area and source from the window and the action record, then the
    // test options for sheet `sheet` (0: none). Writes what the device took into m_window.
    int ApplyOptionsLocked(int sheet);
    // The device's options are those ApplyOptionsLocked(sheet) would set.
    bool OptionsCurrentLocked(int sheet) const;
    void StartSheetLocked();
    // Keeps why the sheet that has just failed failed (m_failure).
    void NoteSheetFailureLocked();
    int SheetPhaseResultLocked(CSaneSheetReader::Phase phase);
    SaneSource WantedSourceLocked() const;

    std::mutex m_mutex;
    // Look-ups running on backends of their own (without m_mutex), so that they can be stopped.
    std::mutex m_lookupMutex;
    std::set<std::shared_ptr<CSaneBackend>> m_lookups;
    std::string m_stored;
    praxssane::OpenFailure m_openFailure = praxssane::OpenFailure::None;
    std::string m_openedName;

    // A host process kept ready for the next open (ended with the library, and by AbandonLookups):
    // one started ahead of need after an open, or the host of a look-up that succeeded.
    CSaneSpareHost m_spare;
    std::shared_ptr<CSaneBackend> m_backend; // of the open device
    std::string m_saneName;
    std::unique_ptr<CSaneSheetReader> m_reader;
    std::set<int> m_handles;
    std::set<int> m_goneHandles; // of a device closed after it kept its reader
    int m_nextHandle = kFirstHandle;
    int m_lockOwner = 0;
    int m_lockMode = 0;

    // The devices the look-ups of this process listed, and the names an open has looked up.
    std::vector<praxssane::DeviceEntry> m_known;
    std::set<std::string> m_lookedUpFor;

    // The device as found at open.
    std::wstring m_vendor, m_model, m_revision;
    int m_capability = 0;
    int m_minRes = 0, m_maxRes = 0;
    double m_maxWidthMm = 0, m_maxLengthMm = 0;
    std::vector<std::string> m_modes, m_sources;

    // The paper path.
    State m_state = State::Idle;
    bool m_started = false;         // the reader has begun the current sheet
    bool m_windowSet = false;       // a window was set since the lock
    bool m_feederEmpty = false;     // since the lock
    bool m_emptyFeederTold = false; // zscScanReady has answered the empty feeder since it was found
    bool m_flatbed = false;         // the current sheet came from the flatbed
    int m_sheetSerial = 0;
    CSaneSheetReader::Request m_request;
    CSaneSheetReader::Geometry m_doneGeometry; // of the page whose last data was handed out

    ZscModeParamRec m_modeRec{};
    ZscActionParamRec m_action{};
    ZscWindowParamRec m_window{};                     // as the device took it
    ZscWindowParamRec m_asked{};                      // as the program asked for it
    ZscWindowParamRec m_appliedFrom{};                // the asked window the options were last set from
    SaneSource m_appliedSource = SaneSource::Flatbed; // and the source they were set for
    bool m_optionsCurrent = false;                    // the device's options are still those set from them

    praxssane::SheetFailureInfo m_failure;
    int m_failureSerial = 0;
    int m_failureSheet = 0;                 // the sheet (m_sheetsStarted) the failure was of
    praxssane::ShortSheetInfo m_shortSheet; // the last sheet read whole that was cut short
    int m_sheetsDoneInLock = 0;             // sheets read whole since the lock
    int m_lastSense = 0;
    int m_lastError = 0;
    std::set<void*> m_live;
    std::vector<TestOption> m_testOptions;
    int m_sheetsStarted = 0;
    int m_emptyFeederPauses = 0;
    int m_windowSettings = 0;
    size_t m_peakBuffered = 0; // of the readers of devices closed since
};
