#pragma once

#include "scanengine/CPageFate.h"
#include "scanengine/CPageReader.h"
#include "scanengine/CUSBKESTRA.h"
#include "scanengine/PageSaverHost.h"
#include "scanengine/ScanOwner.h"

#include <QString>
#include <functional>

class CHeldFile;
class CPageSaver;
class CPageTextWriter;
class CScanParam;
class PreviewAnswer;
class PreviewHost;
class SessionClock;
struct ScanEngineSettings;

// The page in hand's fields that the hand-over reads and corrects, where the session keeps them.
// Its fate is not among them: that changes only through its transitions.
struct PageInHandFields {
    QString& fileName;
    getWindowParamRec& geometry;
    int& pageWidth; // the page's size in pixels, as corrected
    int& pageLines;
    int& widthTenthMm; // the window's size
    int& lengthTenthMm;
    int& pageRotation;
    int& sizeCorrected;
    const int (&sizeCorrections)[4];
    QString& deskewText;
    QString& despeckleText;
    const int& hotFolderResult;
    QString& note;
    int& lastPageMark;
};

// What the hand-over of a read page (CPageHandOver) needs of its scan session: the page in hand
// and its fate, the scan and its name rows, the owner and its preview, the other parts of the page
// road (the saving, the text queue's writes, the reading ahead) and the driver's reading of a
// sheet again.
class PageHandOverHost {
public:
    virtual ~PageHandOverHost() = default;

    // ---- the page in hand ----
    virtual PageInHandFields PageInHand() = 0;
    // Its state copied into `state`.
    virtual void KeepPageInHand(PageInHandState& state) const = 0;
    virtual const CPageFate& Fate() const = 0;
    // The transitions of its fate.
    virtual void PageRead() = 0;
    virtual void PageConfirmed() = 0;
    virtual void PageSaved() = 0;
    virtual void PageWaitsForText() = 0;
    virtual void PageInItsFile() = 0;
    virtual void PageToScanAgain() = 0;
    virtual void PageRescanRefused() = 0;
    virtual void PageNotSaved() = 0;
    virtual void PageStopped() = 0;
    // A fate kept aside while another page was in hand comes back with its page.
    virtual void PutBackFate(const CPageFate& kept) = 0;
    // The rotation the scan's settings give a page of its size, and its size correction (which
    // fills sizeCorrections); both from the page's window.
    virtual int RotationBySize() const = 0;
    virtual int CorrectSize() = 0;
    // Its settings go into the document, for the sheet read again.
    virtual void StorePageSettings() = 0;

    // ---- the scan ----
    virtual CScanParam& Param() = 0;
    // The settings the page in hand was read with (null before the first sheet).
    virtual const CScanParam* PageParam() const = 0;
    virtual ScanOwnerKind OwnerKind() const = 0;
    // The scan settings view and the colour copy view: pages get rows and names.
    virtual bool IsScanView() const = 0;
    virtual int NameListRowCount() const = 0;
    virtual const ScanEngineSettings& Settings() const = 0;
    virtual bool ScanRuns() const = 0;
    // The session's own end of the scan.
    virtual void EndScan() = 0;
    // The scan ends after the page in hand; pages read ahead are not handed over.
    virtual void EndScanAfterThisPage() = 0;
    // The name list's last row is used: the scan ended with it.
    virtual void NamesUsedUp() = 0;
    virtual SessionClock& Clock() = 0;
    // Pages are timed (the performance test); the time from the page's start to its preview
    // is logged.
    virtual bool PerformanceTest() const = 0;
    virtual void LogPreviewTiming() = 0;
    // The target of the current name row, or of the row that many rows after it; its folder is
    // prepared.
    virtual QString SaveTarget(int rowsAhead) = 0;

    // ---- the owner and its preview ----
    virtual void CallOwner(const std::function<void(ScanOwner&)>& f) = 0;
    // Runs f on the preview, if the scan has one.
    virtual void CallPreview(const std::function<void(PreviewHost&)>& f) = 0;
    virtual bool HasPreview() const = 0;
    virtual bool PreviewShown() = 0;
    // The user's answer to the page on the preview.
    virtual PreviewAnswer& Answer() = 0;
    // The application's word that a page waits for its answer.
    virtual void SetPreviewWaiting(bool waiting) = 0;
    virtual void ShowStatus(int stringId) = 0;
    virtual int ShowBox(int stringId, unsigned flags) = 0;

    // ---- the saved page's files ----
    // The page into the multipage file of the current row (or the check-in job's); 0 when it
    // could not be stored (told).
    virtual int AppendToMultipage() = 0;
    // The page's outputs: printing, the hot folder, the print-sheet copy.
    virtual void CopyOutputs() = 0;
    // The saved page has been handed over whole (its file, outputs and log row) and no preview
    // holds its work file: the session may let the next page be written over that file.
    virtual void PageFileDone() = 0;
    // The multipage file held for the scan (null when none).
    virtual const CHeldFile* MultipageTarget() const = 0;

    // ---- the other parts of the page road ----
    virtual CPageSaver& Saver() = 0;
    virtual CPageTextWriter& TextWriter() = 0;
    // The page's JPEG stream left by the reading: decoded into the page file now (false when it
    // could not be: told, the scan ended), or dropped.
    virtual bool DecodePageStream() = 0;
    virtual void DiscardPageStream() = 0;
    // Reading ahead while the page waits for its answer: one sheet more (keepReading 0 once the
    // reading has stopped); whether it stopped on a failure, which is then told.
    virtual void ReadAheadWhileWaiting(int& keepReading) = 0;
    virtual bool ReadingFailed() const = 0;
    virtual void TellReadingStopped() = 0;
    virtual bool HasReadAhead() const = 0;
    // The oldest page read ahead, out of the queue.
    virtual CPageReader::ReadAheadPage TakeReadAhead() = 0;
    // Every page read ahead goes, with its file.
    virtual void DropReadAhead() = 0;

    // ---- the sheet read again ----
    // The application's word that the scanner is being called.
    virtual void NoteScannerCall(bool inCall) = 0;
    // Whether the scanner takes the sheet back to be read again.
    virtual bool RescanAccepted() = 0;
    // Reads the sheet again into the page in hand; false when that failed (told).
    virtual bool ReadSheetAgain() = 0;
};
