#include "app/AppScanViewCommands.h"

#include "app/MainFrame.h"
#include "imagedoc/ChildViewTIFF.h"
#include "platform/ChildFrameBase.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanviews/EditCommands.h"
#include "scanviews/ScanPrefView.h"

#include <QMdiArea>

namespace {

// The scan-settings view shown by the active settings document, or null.
CScanPrefView* ActiveScanView(const CMainFrame& frame) {
    auto* doc = qobject_cast<CScanPrefDoc*>(frame.ActiveDocument());
    CChildFrameBase* own = doc ? doc->GetOwnFrame() : nullptr;
    return own ? qobject_cast<CScanPrefView*>(own->GetActiveView()) : nullptr;
}

CChildViewTIFF* ActiveImageWindow(const CMainFrame& frame) {
    return frame.MdiArea() ? qobject_cast<CChildViewTIFF*>(frame.MdiArea()->currentSubWindow()) : nullptr;
}

} // namespace

void InstallScanViewCommands(CMainFrame& frame) {
    for (int id : {CEditCommands::kUndo, CEditCommands::kCut, CEditCommands::kCopy, CEditCommands::kPaste}) {
        frame.SetCommandHandler(
            id,
            [&frame, id] {
                if (CScanPrefView* view = ActiveScanView(frame))
                    view->OnEditCommand(id);
                else if (CChildViewTIFF* w = ActiveImageWindow(frame))
                    w->OnCommand(id);
            },
            [&frame, id] {
                if (CScanPrefView* view = ActiveScanView(frame))
                    return view->OnUpdateEditCommand(id);
                bool enabled = false, checked = false;
                CChildViewTIFF* w = ActiveImageWindow(frame);
                if (w)
                    w->UpdateCommand(id, enabled, checked);
                return w && enabled;
            });
    }
}
