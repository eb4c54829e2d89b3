#pragma once

#include <QString>

class QAbstractItemView;
class QComboBox;
class QWidget;

// What the settings document and the scan log page ask of the form views that show a settings
// document. The scan-settings view, the simple-colour-copy view and the check-in view implement
// it beside their view class; every operation has a neutral default, so a view implements only
// what it has.
class IScanFormView {
public:
    virtual ~IScanFormView() = default;

    // Copies the view's file-name list into the name arrays of the parameters in force.
    virtual void StoreNameList() {}
    // Re-applies the controls that depend on the colour mode (scan views).
    virtual void UpdateColorModeControls() {}
    // Re-applies the control states (check-in view).
    virtual void UpdateControlStates() {}
    // The text of the file-name edit (control 1038), and setting it.
    virtual QString FileNameText() const { return QString(); }
    virtual void SetFileNameText(const QString& name) { (void)name; }
    // Writes a name into column 1 of the first selected row of the view's file-name list, when a
    // row is selected.
    virtual void SetSelectedRowFileName(const QString& name) { (void)name; }
    // The view's progress bar, or null.
    virtual QWidget* ProgressCtrl() const { return nullptr; }
    // The view's rotation list (control 1034, scan views), or null.
    virtual QComboBox* RotationList() const { return nullptr; }
    // Enables or disables the view's start button (control 1042, or OK of the check-in view).
    virtual void EnableStartButton(bool enable) { (void)enable; }
    // True for the view that runs the current scan.
    virtual bool RunsScan() const { return false; }
    // True while the view waits for its stopped scan to end.
    virtual bool IsStopping() const { return false; }
    // The view's own scan log list, or null.
    virtual QAbstractItemView* LogList() const { return nullptr; }
    // The CSV linkage command (32004) in CSV job mode: a view that asks first handles it and
    // answers true; false lets the document leave CSV job mode at once.
    virtual bool OnCsvLinkCommand() { return false; }
    // Opens the file of the selected log row; shows the log row's context menu.
    virtual void OpenLogEntry() {}
    virtual void ShowLogContextMenu() {}
};
