#pragma once

#include "scanengine/CPageFate.h"
#include "scanengine/CUSBKESTRA.h"
#include "scanengine/ScanOwner.h"

#include <QString>
#include <cstdint>

class CScanParam;
class CScanPrefDoc;
class SessionClock;

// The page in hand's own state, which goes with it while its save runs beside the reading of the
// next sheets (the rest of the session's state is shared by every page).
struct PageInHandState {
    QString fileName;
    getWindowParamRec geometry{};
    CPageFate fate;
    QString deskewText;
    QString despeckleText;
    int hotFolderResult = 0;
    int pageWidth = 0, pageLines = 0, widthTenthMm = 0, lengthTenthMm = 0;
    int pageRotation = 0, sizeCorrected = 0, lastPageMark = 0;
    QString note;
    int savedPageInfo[5] = {}; // the document's, which the page's log row shows
};

// What the save of a page (CPageSaver) needs of its scan session: the page in hand, the name rows
// its targets come from, the steps before and after a save that belong to the other parts of the
// page road, and the scan's end.
class PageSaverHost {
public:
    virtual ~PageSaverHost() = default;

    // ---- the page in hand ----
    // Its page file.
    virtual QString PageFile() const = 0;
    // Its state copied into `state` (Keep), or exchanged with it (Swap).
    virtual void KeepPageInHand(PageInHandState& state) const = 0;
    virtual void SwapPageInHand(PageInHandState& state) = 0;
    // The page is lost on a failure (its message is the saver's).
    virtual void PageLost(CPageFate::Loss why) = 0;
    // The user declined to replace its target: not saved, its log row written, the next name row.
    virtual void PageDeclined() = 0;
    // What a page saved without confirmation gets once it is in its file: the outputs, the log
    // row and the next name row.
    virtual void HandOverSavedPage() = 0;

    // ---- the page's JPEG stream, left by the reading for the save ----
    virtual bool PageStreamWaits() const = 0;
    // Decodes it into the page file now; false when it could not be (told, the scan ended).
    virtual bool DecodePageStream() = 0;
    virtual void DiscardPageStream() = 0;
    // The stream's file, no longer the reading's.
    virtual QString TakePageStream() = 0;
    // The page file's size, or the size it will have at most once its stream is decoded.
    virtual quint64 PageFileBytes() const = 0;

    // ---- the text queue ----
    // A save starts: the page in hand does not wait for its text (yet), and pages whose text has
    // come in meanwhile go into their files first, in page order.
    virtual void TextQueueBeforeSave() = 0;
    // Whether the page waits in the text queue for its text before it goes into `target`.
    virtual bool QueuedForText(const QString& target) = 0;

    // ---- the session ----
    virtual CScanParam& Param() = 0;
    virtual CScanPrefDoc* Document() = 0;
    virtual ScanOwnerKind OwnerKind() const = 0;
    virtual SessionClock& Clock() = 0;
    // The target of the current name row, or of the row that many rows after it; its folder is
    // prepared.
    virtual QString SaveTarget(int rowsAhead) = 0;
    virtual int NameListRowCount() const = 0;
    virtual bool ScanRuns() const = 0;
    // Pages are timed (the performance test): no save runs beside the reading then.
    virtual bool PerformanceTest() const = 0;
    // The save's timing starts, and (performance test) is logged when the save ends.
    virtual void StartSaveTiming() = 0;
    virtual void LogSaveTiming() = 0;
    // The session's own end of the scan (a failure), as told apart from the user's stop.
    virtual void EndScan() = 0;
    virtual bool EndedBySession() const = 0;
    virtual void SetEndedBySession(bool ended) = 0;
    // Whether the scan has been ended for lack of room, with its message.
    virtual bool NoRoomTold() const = 0;
    // Whether the folder exists but cannot take a file of that many bytes.
    virtual bool NoRoomInFolder(const QString& folder, quint64 bytes) = 0;
    // Ends the scan for lack of room, naming the folder and the page.
    virtual void StopForNoRoom(const QString& folder, const QString& page) = 0;
    // The owner's side of a save: whether the check-in view's job takes the page, its progress
    // back to 0, the preview let go of the page.
    virtual bool OwnerHasCheckinJob() = 0;
    virtual void ResetProgress() = 0;
    virtual void DisposePreview() = 0;
};
