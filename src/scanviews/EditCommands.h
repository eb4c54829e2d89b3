#pragma once

class QWidget;

// The Edit menu's commands on the edit field that has the keyboard focus (undo 57643, cut 57635,
// copy 57634, paste 57637) and their enabling, and the enabling of the file and standard-settings
// commands that must not run during a scan. Shared by both scan views.
class CEditCommands {
public:
    static constexpr int kCopy = 57634;
    static constexpr int kCut = 57635;
    static constexpr int kPaste = 57637;
    static constexpr int kUndo = 57643;

    // True when the widget is an edit field.
    static bool IsEditControl(const QWidget* widget);
    // Runs the command on the focus widget; false when it is not one of the four or the focus is
    // not an edit field.
    static bool Run(int command, QWidget* focus);
    // Copy and cut: an edit with selected text (read-only edits too); paste: a writable edit while
    // the clipboard holds text; undo: a writable edit with an undoable change.
    static bool IsEnabled(int command, const QWidget* focus);

    // Close (57602), Save (57603), Save As (57604) and the two standard-settings commands (32862,
    // 32863): enabled only while no scan runs and no stopped scan is still ending.
    static bool OnUpdateNotScanning(int command);
};
