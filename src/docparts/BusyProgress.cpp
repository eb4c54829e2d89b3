/*
 * Drives the status bar and progress controls while a long page operation blocks the UI thread.
 * Beginning a bracket notes the caller's control and the replaced status callback in the record;
 * the kit callbacks then move the bars, and either end function undoes the set-up. The line
 * callbacks find their control through the host, while the percent callback gets it through its
 * user data. KVD conversions use no record and touch only the status bar.
 */
#include "docparts/BusyProgress.h"

#include "docparts/DocPartsHost.h"
#include "imaging/PageBitmap.h"
#include "platform/StringTable.h"

#include <QProgressBar>

namespace {

constexpr int kBusyText = 207; // "処理中"

QProgressBar* AsProgress(const QPointer<QWidget>& w) {
    return qobject_cast<QProgressBar*>(w.data());
}

void SetRangeAtZero(QProgressBar* bar, int range) {
    if (!bar)
        return;
    bar->setRange(0, range);
    bar->setValue(0);
}

void ShowPosition(QProgressBar* bar, int position) {
    if (!bar)
        return;
    bar->setValue(position);
    bar->repaint();
}

// Steps 1 and 2 of the end of a bracket, shared by both ends.
void ResetControlAndCallback(busyProgressRec& rec) {
    if (rec.progressControl)
        rec.progressControl->setValue(0);
    // Filled only when the bracket installed its own callback. Emptying it after the restore keeps
    // FinishBusyProgress followed by EndBusyProgress from restoring twice.
    if (rec.savedStatusCallback) {
        SetImgStatusCallback(rec.savedStatusCallback->callback, rec.savedStatusCallback->userData);
        rec.savedStatusCallback.reset();
    }
}

void ClearStatusBar(IDocPartsHost& host) {
    host.SetStatusProgress(0);
    host.EndStatusProgress();
}

} // namespace

void BeginBusyProgress(QProgressBar* control, busyProgressRec& rec, int range, int installStatusCallback) {
    IDocPartsHost& host = DocPartsHost();
    host.SetStatusText(LoadResString(kBusyText));
    host.BeginStatusProgress(range);
    rec.progressControl = control;
    if (control)
        host.BusyProgressControl() = control;
    rec.finished = 0;
    rec.savedStatusCallback.reset();
    // The callback receives the address of a member of rec, so the record must stay alive and in
    // place until the bracket ends.
    if (installStatusCallback)
        rec.savedStatusCallback = SetImgStatusCallback(&OnKitStatusProgress, &rec.progressControl);
    SetRangeAtZero(rec.progressControl, range);
    SetRangeAtZero(AsProgress(host.ToolProgressControl()), range);
}

void EndBusyProgress(busyProgressRec& rec) {
    IDocPartsHost& host = DocPartsHost();
    ResetControlAndCallback(rec);
    if (rec.finished == 0)
        ClearStatusBar(host);
    host.SetStatusText(QString());
    host.BusyProgressControl() = nullptr;
}

void FinishBusyProgress(busyProgressRec& rec) {
    IDocPartsHost& host = DocPartsHost();
    ResetControlAndCallback(rec);
    ClearStatusBar(host);
    host.SetStatusText(QString());
    rec.finished = 1;
    host.BusyProgressControl() = nullptr;
}

int OnKitStatusProgress(int percent, void* userData) {
    if (percent % 10 != 0)
        return 1;
    IDocPartsHost& host = DocPartsHost();
    host.SetStatusProgress(percent);
    host.RepaintStatusBar();
    // The control is held by a guarded pointer: one destroyed while the bracket runs is skipped.
    if (auto* control = static_cast<QPointer<QProgressBar>*>(userData))
        ShowPosition(control->data(), percent);
    return 1;
}

void OnKitLoadLines(int64_t row) {
    if (row <= 0 || row % 1000 != 0)
        return;
    IDocPartsHost& host = DocPartsHost();
    host.SetStatusProgress(int(row - 1));
    host.RepaintStatusBar();
    ShowPosition(AsProgress(host.BusyProgressControl()), int(row - 1));
}

// The buffer needs room for rowCount strides of BytesPerRow, although only RowBytes are requested
// for each row. Progress looks at firstRow alone: with blocks of 300 rows the bar first moves at
// row 3000, because none of 300 to 2700 is a multiple of 1000.
int OnKitSaveLines(const CPageBitmap& bitmap, uint8_t* buffer, int64_t firstRow, int rowCount) {
    for (int64_t y = firstRow; y < firstRow + rowCount; ++y) {
        bitmap.GetRow(y, buffer, bitmap.RowBytes());
        buffer += bitmap.BytesPerRow();
    }
    if (firstRow > 0 && firstRow % 1000 == 0) {
        IDocPartsHost& host = DocPartsHost();
        host.SetStatusProgress(int(firstRow));
        host.RepaintStatusBar();
        ShowPosition(AsProgress(host.BusyProgressControl()), int(firstRow));
    }
    return 1;
}

// The range is the page count, so code 1 with page 3 of 10 puts the bar at 3. Page 0 and codes
// other than 0 to 2 change nothing.
void OnKVDConvertProgress(int code, int page, int pageCount) {
    IDocPartsHost& host = DocPartsHost();
    switch (code) {
    case 0:
        host.SetStatusText(LoadResString(kBusyText));
        host.BeginStatusProgress(pageCount);
        break;
    case 1:
        if (page > 0) {
            host.SetStatusProgress(page);
            host.RepaintStatusBar();
        }
        break;
    case 2:
        host.SetStatusText(QString());
        host.EndStatusProgress();
        host.RepaintStatusBar();
        break;
    default:
        break;
    }
}
