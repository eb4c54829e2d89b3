#pragma once

#include "outputcore/OutputRecords.h"
#include "scanengine/ScanLogRow.h"

#include <QString>
#include <algorithm>
#include <functional>

class CScanParam;
class CScanPrefDoc;
class PreviewHost;
struct tagScanParamBlock;

// Who started a scan session: the scan-settings view, the simple colour copy view, the check-in
// view or the calibration wizard.
enum class ScanOwnerKind { SettingsView, ColourCopyView, CheckinView, Calibration };

// The calibration's chart analysis: run on the scan thread with the chart file; it touches no
// widget. Returns the analysis result (0 success) and, on success, the profile path.
using ChartAnalysisStep = std::function<int(const QString& chartFile, QString* profilePath)>;

// The owner of a scan session as the scan engine reaches it. The views and the calibration wizard
// implement it; the engine calls it only through its bridge (CScanBridge), so every method runs on
// the UI thread and needs no thread handling of its own. Methods with a body answer neutrally for
// owners that have no such part (a view without a check-in job, a wizard without a name list).
class ScanOwner {
public:
    virtual ~ScanOwner() = default;

    virtual ScanOwnerKind Kind() const = 0;
    // The scan parameters in force for the view (the CSV job's in CSV job mode, else the
    // document's own); null for the calibration owner, which has no document. The engine reads
    // them on the scan thread for the session's length.
    virtual CScanParam* ViewScanParam() = 0;
    // The title of the owner's document ("" without one).
    virtual QString DocumentTitle() const = 0;
    // A status text by string id (the session's progress messages).
    virtual void ShowStatusText(int stringId, long lParam) = 0;
    // A status text the session puts together (a scanner that has sent nothing for a while).
    virtual void ShowStatusLine(const QString& /*text*/) {}
    // The system-menu control message: 1 the session starts, 0 its end, 2 and 3 the calibration.
    virtual void ControlSysMenu(int wParam, long lParam) = 0;
    // Position of the owner's progress bar.
    virtual void SetProgressPos(int pos) = 0;
    // Range of the owner's progress bar (a file operation sets it before its positions).
    virtual void SetProgressRange(int /*low*/, int /*high*/) {}
    // The wait cursor, on while the session works on a file for the owner (a page going into a
    // multipage file), off again after it.
    virtual void SetBusyCursor(bool /*on*/) {}
    // The settings of the page being handed over (the document's page settings block).
    virtual void StorePageSettings(const tagScanParamBlock& block) = 0;
    // The owner document's preview dialog, null when there is none.
    virtual PreviewHost* Preview() = 0;

    // ---- the page hand-over ----
    // The owner's settings document (null for the calibration wizard). The session converts saved
    // pages with it and keeps its read-ahead count, page settings and saved-page facts.
    virtual CScanPrefDoc* Document() { return nullptr; }
    // Text of the file-name list at a row: column 1 the single-page name, 2 the multipage name.
    virtual QString NameListText(int /*row*/, int /*column*/) { return QString(); }
    // Makes the scan's output sub-folder and returns it (the document's current output folder).
    virtual QString PrepareOutputFolder() { return QString(); }
    // The next row of the name list: start-row edit, selection and focus, name edit.
    virtual void ShowNameRow(int /*row*/, bool /*multipage*/) {}
    // Copies the preview dialog's settings back to the view (preview check box, combo 1034, the
    // setting pages, disabled again while the scan runs) and returns the view's start-row edit
    // value (1-based; 0 keeps the session's row).
    virtual int TakePreviewState() { return 0; }
    // Disables the start-row and serial-maximum edits, button 1040 and the name list.
    virtual void DisableNameControls() {}
    // Appends a result-log row and then its line of the scan log.
    virtual void AddLogRow(const ScanLogRowData& /*row*/) {}
    // The page of the row with that text ticket went into its PDF later, once its text was read:
    // pageResult is what became of it (kPageSaved, or a failure to write it), and a non-empty note
    // says it was saved without its text layer.
    virtual void NoteLogRowTextLayer(int /*ticket*/, int /*pageResult*/, const QString& /*note*/) {}
    virtual void AppendScanLogLine() {}
    // Brings the main window to the foreground.
    virtual void BringMainWindowToFront() {}
    // The last name slot was used: the start-row edit, the list's row and the name edit follow it.
    virtual void ShowSerialMaxRow(int /*nameCount*/, int /*currentIndex*/, bool /*multipage*/) {}

    // ---- multipage files and the outputs of a saved page ----
    // Sets the text of the file-name list at a row (column 2: a multipage file split at 2 GiB).
    virtual void SetNameListText(int /*row*/, int /*column*/, const QString& /*text*/) {}
    // The scan-settings view: its print-sheet folder, and the jobs of every size class for a page
    // of that length and width (0.1 mm) from the template record, appended to the output queue.
    virtual QString GetPJSheetFolder() { return QString(); }
    virtual void QueueOutputBySize(int /*lengthTenthMm*/, int /*widthTenthMm*/, const ftpQueryList& /*job*/) {
    }
    // The colour copy view: the chosen hot folder with the copies, sort and reverse choices (also
    // written into the view's scan parameters), the text of its owner combo, and the file its
    // copy-again command sends (m_copyFilePath).
    virtual hotFolderServerList GetHotFolderSetting() { return hotFolderServerList{}; }
    virtual QString OwnerComboText() { return QString(); }
    virtual void SetCopyFilePath(const QString& /*path*/) {}
    // The check-in view's job being scanned, in a multipage job: in re-check-in mode the page
    // goes to its re-check-in page list and the last entry of its result-page list is dropped;
    // otherwise the page goes to its open multipage run list.
    virtual bool InRecheckinMode() { return false; }
    virtual void AppendRecheckinPage(const QString& /*pageFile*/) {}
    virtual void DropLastResultPage() {}
    virtual void AppendMultipageRunPage(const QString& /*pageFile*/) {}

    // ---- the end of a session ----
    // The scan views' end-of-scan method (check-in, scan settings), the colour copy's batch.
    virtual void OnScanFinished() {}
    virtual void SendCopiesToHotFolder() {}
    // The end of a scan waits for the text of its last pages: done of total pages are written.
    // False when the user stops the wait (the pages left are then saved without their text).
    // Called again with done == total when the wait is over. The owner's progress bar shows it
    // unless the owner has a display of its own.
    virtual bool ShowTextQueueProgress(int done, int total) {
        SetProgressRange(0, std::max(total, 1));
        SetProgressPos(done >= total ? 0 : done);
        return true;
    }
    // WM_TERMINATE_SCAN of the two scan views.
    virtual void TerminateScan() {}
    // Invalidates every held-file reference of the result log (the session closes its files).
    virtual void ReleaseLogFileReferences() {}

    // ---- the check-in view's job ----
    virtual bool HasCheckinJob() { return false; }
    virtual QString TakeNextJob(const QString& /*pageFile*/) { return QString(); }
    virtual bool JobScansMultipage() { return false; }
    // false: the job list is done (the session ends).
    virtual bool OnJobScanned() { return true; }
    virtual bool SkipCurrentJob() { return true; }
    virtual void AbortScanningJob() {}

    // ---- the calibration wizard ----
    virtual bool CalibrationCancelled() { return false; }
    // Taken on the UI thread, run on the scan thread.
    virtual ChartAnalysisStep ChartAnalysis() { return {}; }
    virtual void SetCalibrationProfilePath(const QString& /*path*/) {}
};
