#pragma once

#include "platform/FileStamp.h"
#include "praxsdrv/praxsdrv.h"
#include "scanengine/CPageFate.h"
#include "scanengine/CScanBridge.h"
#include "scanengine/ScanEngineHost.h"
#include "scanengine/ScanOwner.h"

#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class CScanParam;
class CSyncEvent;
class PreviewAnswer;
class SessionClock;
struct tagScanParamBlock;

// Geometry of one scanned page: width in pixels, line count, window width and length in pixels,
// x resolution in dpi, bits per pixel.
struct getWindowParamRec {
    int32_t width;
    int32_t lines;
    int32_t windowWidth;
    int32_t windowLength;
    int32_t xResolution;
    int32_t bitsPerPixel;
};
static_assert(sizeof(getWindowParamRec) == 24);

// Page results of a session, as a page's log row shows them (CPageFate::Result).
enum PageResult {
    kPageSaved = 0,
    kPageWriteFailed = 2,
    kPageReadError = 3,
    kPageNotSaved = 4,
    kPageStopped = 5,
    kPageScanAgain = 6,
    kPageRescanFailed = 7,
    kPageSaveFailed = 11,
};

// Limits and paces of the session.
namespace scanlimits {
constexpr int kBusyPollMs = 100;               // between status polls while the scanner is busy
constexpr int kWindowRetryMs = 100;            // between repeats of a window call that answered 2
constexpr int64_t kWindowRetryLimitMs = 60000; // window calls answering 2 give up after this
constexpr int kReadyPollPauseMs = 5;           // one turn of the readiness and start loops
constexpr int kLockRetryMs = 500;              // before a lock is tried again
constexpr int kUnlockDrainPauseMs = 500;       // after pending data was read away, before the unlock
constexpr int kDrainBlock = 65536;             // one read of pending data
constexpr int64_t kDrainLimitBytes = 64LL * 1024 * 1024; // pending data read away at most
constexpr int64_t kDrainLimitMs = 30000;                 // ... and for at most this long
constexpr int kUnlockRefusalBoxes = 3;                   // an unlock refused this often is then given up
constexpr int kUnlockDrainRounds = 10; // an unlock that still finds data after this many drains is given up
constexpr int kLockTimeoutMs = 3000;
constexpr int kUnlockTimeoutMs = 1000;
constexpr int kScaleProductMin = 100000;      // resolution x scale word: 100 dpi effective ...
constexpr int kScaleProductMax = 2400000;     // ... to 2400 dpi
constexpr int kJpegLineLimitScaled = 6550000; // / scale percent: JPEG pages within 65500 lines
} // namespace scanlimits

// The scanner driver session: one object per scan, made and run on the scan thread. It owns the
// driver handle and the records the driver hands out, a private copy of the scan parameters for
// each sheet and the state of the current page, and runs the session loop: open and lock, set the
// action, wait for a sheet, set the window, read it and hand the page on, sheet after sheet; Stop
// releases the scanner at the end.
//
// Everything meant for the owner and its preview goes through the bridge; the application's flags
// are the atomic words of the engine host. Read, PostPage and DrainReadAhead are given by the page
// hand-over, which derives from this class.
class CUSBKESTRA {
public:
    CUSBKESTRA(CScanBridge& bridge, ScanOwnerKind ownerKind);
    virtual ~CUSBKESTRA();
    CUSBKESTRA(const CUSBKESTRA&) = delete;
    CUSBKESTRA& operator=(const CUSBKESTRA&) = delete;

    // Replaces the steady clock (before Init).
    void SetClock(SessionClock& clock) { m_clock = &clock; }

    virtual void Init();
    // The session loop; Stop follows it whatever it returned.
    void RunSession();
    virtual int Open();
    virtual int WaitScan(int unused);
    virtual int WaitScanAhead(int* keepReading);
    virtual int ReScan();
    virtual int GetWindow();
    virtual int SetWindow(int unused);
    // Reads the scanned sheet into a page file; 0 ends the loop unless the page result is 3.
    virtual int Read(int unused) = 0;
    // Hands the current page on; 0 ends the loop.
    virtual int PostPage() = 0;
    virtual int SetAction();
    // Releases the scanner at the end of the session.
    void Stop();

    // Shows a failed driver call; 1 when the user answered Yes to a question.
    int ShowDriverError(int result, const QString& api, int noQuestion);
    // A SANE device given up because it did not answer within the cancel deadline is named in one
    // message (once for that failure); true when the device was so given up.
    bool TellDeviceNotAnswering();
    // "" for codes up to 0x1000000, else the name of the scanner's last sense code.
    QString GetSenseName(int code);
    // Appends a line for a driver call to the driver call log, by the "usbiflog" level.
    void LogDriverCall(int result, const QString& callName);

    QString GetFileName() const { return m_fileName; }
    // What becomes of the page in hand. It is written only through the PageFate transitions below.
    const CPageFate& PageFate() const { return m_pageFate; }
    int GetPageRotation() const;
    int RotationForSize(int sizeIndex) const;
    int ComputeSizeCorrection();
    void StorePageSettingsInDoc();

    // Pure value rules, shared with tests.
    static int RotationForSize(const tagScanParamBlock& param, int sizeIndex);
    // The scale word (0.1 %) for a resolution and scale, held to 100 .. 2400 dpi effective.
    static int ScaleWord(int resolution, double scalePercent, bool fixedSaveSize);
    static uint8_t ScaleBackgroundLevel(int v);
    static uint8_t ScaleUnevenness(int v);

    // ---- state (members named as the session's records) ----
    int m_serialMaxReached = 0;
    std::unique_ptr<CSyncEvent> m_hStopped;
    CScanParam* m_pParam = nullptr;
    CScanParam* m_pPageParam = nullptr;
    int m_hScanner = 0;
    std::array<std::wstring, 3> m_deviceNames;
    int m_toldSheetFailure = 0; // the SANE device's failure already told (praxssane::LastSheetFailure)
    int m_sheetsRead = 0;       // sheets read into page files, or failed and told, in this scan
    int m_pagesRead = 0;        // ... of them the sheets read into page files
    ZscInformationRec* m_pInformation = nullptr;
    ZscModeParamRec* m_pModeParam = nullptr;
    ZscActionParamRec* m_pActionParam = nullptr;
    ZscWindowParamRec* m_pWindowParam = nullptr;
    ZscStatusRec* m_pStatus = nullptr;
    bool m_hasDocument = false;
    QString m_fileName;
    int m_pageWidth = 0;
    int m_pageLines = 0;
    int m_widthTenthMm = 0;
    int m_lengthTenthMm = 0;
    int m_sizeCorrections[4] = {0, 0, 0, 0};
    int m_pageRotation = 0;
    int m_sizeCorrected = 0;
    int m_lastPageMark = 0;
    getWindowParamRec m_geometry{};
    std::array<ZscPaperSizeRec, 16> m_paperList{};
    int64_t m_pageStartTicks = 0;
    int64_t m_releaseDeadline = 0;

protected:
    // False (told) when the custom area to be read has no width or length.
    bool AreaReadable();
    // Takes the multipage target for the session; false, with its message shown, when it is held
    // elsewhere or is no regular file.
    virtual bool LockMultipageTarget() { return true; }
    // What a session that gives up leaves behind (multipage and print-sheet copies).
    virtual void OnSessionAbort() {}
    // Hands over every page read ahead while the current one waited.
    virtual void DrainReadAhead() {}
    // Once the scanner is let go: writes the pages still waiting for their text.
    virtual void FinishQueuedPages() {}
    // Called between the polls while the session waits for the scanner to take the next sheet
    // (paper, a busy scanner): work of pages already handed over may go on meanwhile.
    virtual void WhileWaitingForSheet() {}

    // A session its owner has let go of (the bridge detached) counts as stopped and leaves the
    // application's flags to whichever session runs now.
    int Scanning() const { return m_bridge.Detached() ? 0 : m_host.Scanning().load(); }
    // The session's own end of the scan (a failure, the names used up ...) is told apart from the
    // user's stop, which clears the same flag from the UI thread.
    void SetScanning(int v) {
        if (v == 0)
            m_scanningClearedBySession = true;
        if (!m_bridge.Detached())
            m_host.Scanning().store(v);
    }
    void SetInScannerCall(int v) {
        if (!m_bridge.Detached())
            m_host.InScannerCall().store(v);
    }
    void Status(int stringId, long lParam = 0);
    bool PreviewVisible();
    int Box(int stringId, unsigned flags);
    // Polls the status while the scanner is busy; 0 at once when the session has been stopped.
    int BusyPoll();
    // Mode parameters 2, 1, 600, 600; 0 with the failure shown when a call fails.
    int SetModeParameters(bool showSetFailure);
    bool AutoStopDue();
    // Ends the session: m_scanning cleared, the abort done; 0.
    int GiveUp();
    // The sense code of a device error, else 0.
    int SenseOf(int result);
    // Reads the status after a "not yet"; false (shown) when it cannot be read.
    bool StatusReadable();
    // Repeats a readiness or start call until it answers 0 (1), or until the session is to
    // end (0): stopped, released after the unattended wait, or a refusal not taken back.
    int RepeatUntilDone(int (*call)(int), const QString& name);
    // Repeats a window call that answers "not yet" every 100 ms while the scan runs, until a
    // minute has passed since `since`. Its other answer (logged), or nothing when the session was
    // stopped meanwhile or the minute ran out (then logged and shown).
    std::optional<int> CallWhileNotReady(const std::function<int()>& call, const QString& name,
                                         int64_t since);
    // Grey and colour pages are transferred uncompressed: when the settings ask for it, and always
    // from a SANE device, which sends its lines as they are (a JPEG stream of them would be encoded
    // by the driver library only to be decoded into the page file again).
    bool TransfersRaw() const { return m_settings.enableRawTransfer != 0 || m_saneDevice; }

    CScanBridge& m_bridge;
    IScanEngineHost& m_host;
    ScanOwnerKind m_ownerKind;
    SessionClock* m_clock;
    ScanEngineSettings m_settings;
    PreviewAnswer* m_pPreviewAnswer = nullptr;
    bool m_hasPreview = false;
    bool m_saneDevice = false; // the open scanner is a SANE device
    std::mutex m_logLock;
    // The "usbiflog" level as last read, and the install settings files as they were then: the
    // level is read again only when a file has changed (every driver call asks for it).
    int DriverLogLevel();
    std::mutex m_logLevelLock;
    QStringList m_logLevelFiles;
    std::optional<CFileStamp> m_logLevelStamp;
    int m_logLevel = 0;
    bool m_ownsParam = false;
    bool m_scanningClearedBySession = false; // set by SetScanning(0); the page hand-over resets it
    int m_stopQuery = 0; // the driver's question whether this session is being stopped (its token)

    // ---- the page in hand's fate: the one place it is written (each a transition of CPageFate) ----
    void PageFateReading() { m_pageFate.Reading(); }
    void PageFateRead() { m_pageFate.Read(); }
    void PageFateConfirmed() { m_pageFate.Confirmed(); }
    void PageFateSaved() { m_pageFate.Saved(); }
    void PageFateWaitingForText() { m_pageFate.WaitingForText(); }
    void PageFateInFile() { m_pageFate.InFile(); }
    void PageFateScanAgain() { m_pageFate.ScanAgain(); }
    void PageFateRescanRefused() { m_pageFate.RescanRefused(); }
    void PageFateNotSaved() { m_pageFate.NotSaved(); }
    void PageFateStopped() { m_pageFate.Stopped(); }
    void PageFateLost(CPageFate::Loss why) { m_pageFate.Lost(why); }
    // A fate kept aside while the page in hand was another comes back with its page.
    void PageFatePutBack(const CPageFate& kept) { m_pageFate = kept; }

private:
    CPageFate m_pageFate; // what becomes of the page in hand
};
