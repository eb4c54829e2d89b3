#pragma once

#include <QString>

class QProgressBar;

// What the page viewer asks of the dialog that owns it when pages are edited in it (the preview
// dialog; tests use a host of their own). The view holds it as m_pOwnerDlg; only an editing host
// sets it.
class EditingHost {
public:
    virtual ~EditingHost() = default;

    // Called before every edit: saves the undo copy and marks the page edited. 0 stops a guarded
    // edit; a plain edit goes on whatever it answers.
    virtual int BeginImageEdit() = 0;
    // Called after an undo restored the page.
    virtual void UpdateEditButtons() = 0;
    // The owner's own deskew by a typed angle (its command 32812).
    virtual void DeskewByTypedAngle() = 0;

    // The hatch pattern (0 to 5; 3 to 5 red); setting it also selects it in the hatch combo box
    // (1037).
    virtual int HatchPattern() const = 0;
    virtual void SetHatchPattern(int pattern) = 0;
    // The stamp colour (0 black, 1 red, 2 grey); setting it also selects it in the stamp-colour
    // combo box (1036).
    virtual int StampColor() const = 0;
    virtual void SetStampColor(int colour) = 0;
    // The selection index of the despeckle combo box (32306).
    virtual int DespeckleIndex() const = 0;
    // The owner's progress control, which page loads and edits report to (may be null).
    virtual QProgressBar* ProgressControl() const = 0;
    // The page's file name as the owner shows it (item 1032).
    virtual QString PageFileName() const = 0;
    // The collate and reverse-order flags of the scan parameters in force for the owner's
    // document (its CSV job's in CSV job mode, else its own).
    virtual bool CollateInForce() const = 0;
    virtual bool ReverseOrderInForce() const = 0;
};
