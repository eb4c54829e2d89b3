/*
 * Binds the edit, file and standard-settings commands of the main window to whatever is active
 * there. Each command gets two functions, one that runs it and one that tells whether it is
 * enabled. Both look up the active view or document afresh when called, so no pointer is kept
 * across a window change. A scan view is tried first; after it come the image window for edit
 * commands and the image document for the two save commands. The functions hold the frame by
 * reference, so it must outlive them.
 */
#include "app/AppScanViewCommands.h"

#include "app/MainFrame.h"
#include "imagedoc/ChildViewTIFF.h"
#include "imagedoc/RQ9TIFFDoc.h"
#include "platform/ChildFrameBase.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanviews/EditCommands.h"
#include "scanviews/ScanPrefView.h"

#include <QMdiArea>

namespace {

// The scan view (scan settings or simple colour copy) shown by the active settings document, or
// null, also while the document shows one of its CSV job views.
CScanPrefView* ActiveScanView(const CMainFrame& frame) {
    // qobject_cast gives null for a null pointer as well as for another class, so a miss at any
    // step from document to frame to view ends in null.
    auto* doc = qobject_cast<CScanPrefDoc*>(frame.ActiveDocument());
    CChildFrameBase* own = doc ? doc->GetOwnFrame() : nullptr;
    return own ? qobject_cast<CScanPrefView*>(own->GetActiveView()) : nullptr;
}

CChildViewTIFF* ActiveImageWindow(const CMainFrame& frame) {
    return frame.MdiArea() ? qobject_cast<CChildViewTIFF*>(frame.ActiveChild()) : nullptr;
}

CRQ9TIFFDoc* ActiveImageDoc(const CMainFrame& frame) {
    return qobject_cast<CRQ9TIFFDoc*>(frame.ActiveDocument());
}

// A file or standard-settings command of the active settings document: only from a scan view,
// and only while no scan runs or ends.
bool SettingsCommandEnabled(const CMainFrame& frame, int id) {
    CScanPrefView* view = ActiveScanView(frame);
    return view && view->OnUpdateNotScanning(id);
}

void InstallEditCommands(CMainFrame& frame) {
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
                // Asks in the same order as the run function above, so the enabled state describes
                // the target that would receive the command.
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

void InstallFileCommands(CMainFrame& frame) {
    // Close goes through the window's own close, so the document's close questions are asked.
    frame.SetCommandHandler(
        ID_FILE_CLOSE,
        [&frame] {
            // Close acts on a scan view only; with an image document active there is no scan view,
            // and the command is disabled.
            if (CScanPrefView* view = ActiveScanView(frame))
                if (CScanPrefDoc* doc = view->Document())
                    if (CChildFrameBase* own = doc->GetOwnFrame())
                        own->close();
        },
        [&frame] { return SettingsCommandEnabled(frame, ID_FILE_CLOSE); });
    for (int id : {ID_FILE_SAVE, ID_FILE_SAVE_AS}) {
        // Worked out once for each id and captured by value, because the handler is called after
        // this loop variable is gone.
        const bool saveAs = id == ID_FILE_SAVE_AS;
        frame.SetCommandHandler(
            id,
            [&frame, saveAs] {
                if (CScanPrefView* view = ActiveScanView(frame)) {
                    CScanPrefDoc* doc = view->Document();
                    if (doc && saveAs)
                        doc->OnFileSaveAs();
                    else if (doc)
                        doc->OnFileSave();
                } else if (CRQ9TIFFDoc* image = ActiveImageDoc(frame)) {
                    if (saveAs)
                        image->OnFileSaveAs();
                    else
                        image->OnFileSave();
                }
            },
            [&frame, id] {
                // With a settings document active, its scan view decides. If the document shows a
                // CSV job view instead, no scan view is found and both save commands are disabled.
                if (qobject_cast<CScanPrefDoc*>(frame.ActiveDocument()))
                    return SettingsCommandEnabled(frame, id);
                return ActiveImageDoc(frame) != nullptr;
            });
    }
    for (int id : {ID_SAVE_STANDARD_SETTINGS, ID_RESET_STANDARD_SETTINGS}) {
        frame.SetCommandHandler(
            id,
            [&frame, id] {
                CScanPrefView* view = ActiveScanView(frame);
                // With no view, the save id fails this test and goes on to the second branch, so
                // that branch has to check the view again.
                if (view && id == ID_SAVE_STANDARD_SETTINGS)
                    view->OnSaveStandardSettings();
                else if (view)
                    view->OnResetStandardSettings();
            },
            [&frame, id] { return SettingsCommandEnabled(frame, id); });
    }
}

} // namespace

void InstallScanViewCommands(CMainFrame& frame) {
    InstallEditCommands(frame);
    InstallFileCommands(frame);
}
