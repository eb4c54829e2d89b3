/*
 * Carries out the edit commands on the focused line edit and decides when they are enabled. Run
 * and IsEnabled both test the widget first and answer false for anything else, so a caller can
 * pass whatever has the focus, including null.
 */
#include "scanviews/EditCommands.h"

#include "scanengine/ScanEngineHost.h"
#include "scanviews/ScanViewsHost.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>

bool CEditCommands::IsEditControl(const QWidget* widget) {
    return qobject_cast<const QLineEdit*>(widget) != nullptr;
}

bool CEditCommands::Run(int command, QWidget* focus) {
    if (!IsEditControl(focus))
        return false;
    // The static cast relies on the check above, which has already established the type.
    auto* edit = static_cast<QLineEdit*>(focus);
    switch (command) {
    case kCopy:
        edit->copy();
        return true;
    case kCut:
        edit->cut();
        return true;
    case kPaste:
        edit->paste();
        return true;
    case kUndo:
        edit->undo();
        return true;
    default:
        return false;
    }
}

bool CEditCommands::IsEnabled(int command, const QWidget* focus) {
    if (!IsEditControl(focus))
        return false;
    const auto* edit = static_cast<const QLineEdit*>(focus);
    switch (command) {
    case kCopy:
    case kCut:
        // Read-only edits too: their text can still be copied.
        return edit->hasSelectedText();
    case kPaste: {
        // The clipboard may offer no data object at all, hence the null test before hasText.
        const QMimeData* data = QApplication::clipboard()->mimeData();
        return !edit->isReadOnly() && data && data->hasText();
    }
    case kUndo:
        return !edit->isReadOnly() && edit->isUndoAvailable();
    default:
        return false;
    }
}

bool CEditCommands::OnUpdateNotScanning(int command) {
    (void)command;
    // Both conditions are needed, since a stopped scan can still be ending.
    return ScanEngineHost().Scanning().load() == 0 && ScanViewsHost().StopInProgress() == 0;
}
