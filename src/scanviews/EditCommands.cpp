#include "scanviews/EditCommands.h"

#include "scanengine/ScanEngineHost.h"
#include "scanviews/ScanViewsHost.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {

// The text of a text edit's selection and its undo state, as for a line edit.
struct EditState {
    bool hasSelection = false;
    bool readOnly = false;
    bool undoable = false;
};

bool StateOf(const QWidget* w, EditState& s) {
    if (const auto* line = qobject_cast<const QLineEdit*>(w)) {
        s = {line->hasSelectedText(), line->isReadOnly(), line->isUndoAvailable()};
        return true;
    }
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w)) {
        s = {plain->textCursor().hasSelection(), plain->isReadOnly(), plain->document()->isUndoAvailable()};
        return true;
    }
    if (const auto* rich = qobject_cast<const QTextEdit*>(w)) {
        s = {rich->textCursor().hasSelection(), rich->isReadOnly(), rich->document()->isUndoAvailable()};
        return true;
    }
    return false;
}

bool ClipboardHasText() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    return data && data->hasText();
}

template <typename Edit> void RunOn(Edit* edit, int command) {
    switch (command) {
    case CEditCommands::kCopy:
        edit->copy();
        break;
    case CEditCommands::kCut:
        edit->cut();
        break;
    case CEditCommands::kPaste:
        edit->paste();
        break;
    default:
        edit->undo();
        break;
    }
}

} // namespace

bool CEditCommands::IsEditControl(const QWidget* widget) {
    EditState s;
    return widget && StateOf(widget, s);
}

bool CEditCommands::Run(int command, QWidget* focus) {
    if (command != kCopy && command != kCut && command != kPaste && command != kUndo)
        return false;
    if (auto* line = qobject_cast<QLineEdit*>(focus))
        RunOn(line, command);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus))
        RunOn(plain, command);
    else if (auto* rich = qobject_cast<QTextEdit*>(focus))
        RunOn(rich, command);
    else
        return false;
    return true;
}

bool CEditCommands::IsEnabled(int command, const QWidget* focus) {
    EditState s;
    if (!focus || !StateOf(focus, s))
        return false;
    switch (command) {
    case kCopy:
    case kCut:
        return s.hasSelection;
    case kPaste:
        return !s.readOnly && ClipboardHasText();
    case kUndo:
        return !s.readOnly && s.undoable;
    default:
        return false;
    }
}

bool CEditCommands::IsNotScanningCommand(int command) {
    return command == 57602 || command == 57603 || command == 57604 || command == 32862 || command == 32863;
}

bool CEditCommands::OnUpdateNotScanning(int command) {
    (void)command;
    return ScanEngineHost().Scanning().load() == 0 && ScanViewsHost().StopInProgress() == 0;
}
