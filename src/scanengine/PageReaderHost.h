#pragma once

#include "praxsdrv/praxsdrv.h"
#include "scanengine/CPageFate.h"
#include "scanengine/CUSBKESTRA.h"
#include "scanengine/ScanOwner.h"

#include <QString>
#include <cstdint>

class CScanParam;
class CScanPrefDoc;
class SessionClock;
struct ScanEngineSettings;

// What the reading of a scan's sheets (CPageReader) needs of its scan session: the open scanner
// and the window it took for the sheet, the page in hand the reading describes, the scan's flags
// and the owner it tells. The reading makes its own driver calls on the scanner's handle.
class PageReaderHost {
public:
    virtual ~PageReaderHost() = default;

    // ---- the scanner ----
    // The open scanner's driver handle.
    virtual int ScannerHandle() const = 0;
    // Whether the open scanner is a SANE device.
    virtual bool ScannerIsSaneDevice() const = 0;
    // Grey and colour lines come uncompressed (the settings ask for it, or a SANE device).
    virtual bool TransfersRawLines() const = 0;
    // The window the scanner took for the sheet (null before the first); ReadScannerWindow reads
    // it again from the scanner, SetScannerWindow sets it for the next sheet. False when that
    // failed (told).
    virtual const ZscWindowParamRec* ScannerWindow() const = 0;
    virtual bool ReadScannerWindow() = 0;
    virtual bool SetScannerWindow() = 0;
    // Waits for the scanner to take the next sheet while a page waits for its answer; false when
    // no sheet is to be read now (keepReading 0: none will be while the page waits).
    virtual bool WaitForSheetAhead(int& keepReading) = 0;
    // Polls the scanner's status while it is busy; its last answer (0 at once after a stop).
    virtual int PollWhileBusy() = 0;
    // The application's flag that a driver call is under way.
    virtual void MarkInScannerCall(bool inCall) = 0;
    // A driver call's line in the driver call log.
    virtual void LogScannerCall(int result, const QString& call) = 0;
    // A failed driver call, told without a question.
    virtual void TellScannerFailure(int result, const QString& call) = 0;

    // ---- the page in hand, as the reading describes it ----
    virtual QString PageFile() const = 0;
    virtual void SetPageFile(const QString& file) = 0;
    // Its width in pixels and its line count (0 while it is not known).
    virtual int PageWidth() const = 0;
    virtual int PageLines() const = 0;
    virtual void SetPageSize(int width, int lines) = 0;
    // Its geometry and its size in tenths of a millimetre, as its log row shows them.
    virtual getWindowParamRec PageGeometry() const = 0;
    virtual void SetPageGeometry(const getWindowParamRec& geometry, int widthTenthMm, int lengthTenthMm) = 0;
    // What its row says beside its result ("" for none).
    virtual QString PageNote() const = 0;
    virtual void SetPageNote(const QString& note) = 0;
    // Its fate: being read, kept from being saved (an old page file of its name), stopped, lost.
    virtual void PageReading() = 0;
    virtual void PageNotSaved() = 0;
    virtual void PageStopped() = 0;
    virtual void PageLost(CPageFate::Loss why) = 0;
    // One more sheet of this scan read into a page file.
    virtual void CountSheetRead() = 0;

    // ---- the scan ----
    virtual const ScanEngineSettings& Settings() const = 0;
    virtual CScanParam& Param() = 0;
    virtual CScanPrefDoc* Document() = 0;
    virtual ScanOwnerKind OwnerKind() const = 0;
    // Whether the scan is one of the scan views'.
    virtual bool InScanView() const = 0;
    virtual SessionClock& Clock() = 0;
    virtual bool ScanRuns() const = 0;
    // The session's own end of the scan (a failure), as told apart from the user's stop.
    virtual void EndScan() = 0;
    virtual bool EndedBySession() const = 0;
    virtual void SetEndedBySession(bool ended) = 0;
    // Pages are timed (the performance test); the decode of a page's JPEG stream is logged.
    virtual bool PerformanceTest() const = 0;
    virtual void LogDecodeTiming(int64_t ms) = 0;

    // ---- the owner ----
    virtual void ResetProgress() = 0;
    // Lets the owner repaint its progress between bands.
    virtual void LetOwnerRepaint() = 0;
    // The owner's status text (a string id), its status line, and the preview's status line.
    virtual void ShowStatusText(int stringId) = 0;
    virtual void ShowStatusLine(const QString& text) = 0;
    virtual void ShowPreviewStatus(const QString& text) = 0;
    // Whether the preview is shown; SavePreviewEdits has the page shown in it saved (its edits
    // taken, the preview's save asked for, the main window brought to the front).
    virtual bool PreviewShown() = 0;
    virtual void SavePreviewEdits() = 0;
};
