#pragma once

#include <QString>

class CScanParam;
class PreviewHost;
struct tagScanParamBlock;

// Who started a scan session: the scan-settings view, the simple colour copy view, the check-in
// view or the calibration wizard.
enum class ScanOwnerKind { SettingsView, ColourCopyView, CheckinView, Calibration };

// The owner of a scan session as the scan engine reaches it. The views and the calibration wizard
// implement it; the engine calls it only through its bridge (CScanBridge), so every method runs on
// the UI thread and needs no thread handling of its own.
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
    // The system-menu control message: 1 the session starts, 0 its end, 2 and 3 the calibration.
    virtual void ControlSysMenu(int wParam, long lParam) = 0;
    // Position of the owner's progress bar.
    virtual void SetProgressPos(int pos) = 0;
    // The settings of the page being handed over (the document's page settings block).
    virtual void StorePageSettings(const tagScanParamBlock& block) = 0;
    // The owner document's preview dialog, null when there is none.
    virtual PreviewHost* Preview() = 0;
};
