#pragma once

#include "imaging/ImagingStatus.h"

#include <QPointer>
#include <cstdint>
#include <optional>

class CPageBitmap;
class QProgressBar;

// The busy display of long page operations: status bar pane 1 says work is going on, pane 2 and
// the caller's own progress control (when it has one) show how far it is. A caller brackets the
// operation with BeginBusyProgress and EndBusyProgress (or FinishBusyProgress) on a record it
// keeps on its stack; the imaging layer reports through the callbacks below in between. Brackets
// do not nest: a second begin takes over the panes and the inner end clears them. UI thread only;
// the panes and controls are repainted synchronously because no event loop runs meanwhile.
struct busyProgressRec {
    busyProgressRec() = default;
    busyProgressRec(const busyProgressRec&) = delete;
    busyProgressRec& operator=(const busyProgressRec&) = delete;

    int finished = 0; // 1 once FinishBusyProgress ran
    // The status callback the bracket replaced, put back at its end.
    std::optional<ImgStatusHandler> savedStatusCallback;
    QPointer<QProgressBar> progressControl; // the caller's own control, or null
};

// Pane 1 "処理中", pane 2 over range; control (may be null) to 0..range. With installStatusCallback
// the imaging layer's status callback reports to this bracket (callers then use range 100); page
// loads and saves use the page height and the line callbacks.
void BeginBusyProgress(QProgressBar* control, busyProgressRec& rec, int range, int installStatusCallback);
// Ends the bracket: control back to 0, previous status callback back, panes cleared (pane 2 only
// when FinishBusyProgress did not clear it already).
void EndBusyProgress(busyProgressRec& rec);
// Clears the panes early (before a message, say); a later EndBusyProgress leaves pane 2 alone.
void FinishBusyProgress(busyProgressRec& rec);

// The status callback: userData is the QPointer<QProgressBar> of the bracket's record. Only
// multiples of 10 percent are shown. Returns 1 (go on).
int OnKitStatusProgress(int percent, void* userData);
// The row callback of page loads: at each positive multiple of 1000 the bar goes to row - 1.
void OnKitLoadLines(int64_t row);
// The row supplier of page saves: copies rowCount rows from firstRow into buffer, one bitmap row
// stride apart, and moves the bar to firstRow at each positive multiple of 1000. Returns 1.
int OnKitSaveLines(const CPageBitmap& bitmap, uint8_t* buffer, int64_t firstRow, int rowCount);
// The progress callback of KVD conversions: code 0 start (page count), 1 page done, 2 end.
void OnKVDConvertProgress(int code, int page, int pageCount);
