#pragma once

#include "imaging/ImagingTypes.h"
#include "viewer/PageEditTools.h"

#include <QString>
#include <vector>

class CViewTIFF;

// The page edits of an image view: turning, straightening, cleaning, hatching, stamping and
// recolouring the current page, pasting into the selection, and the one-level undo. Every edit
// writes the view's undo copy first, changes the document's page bitmap only once the new page is
// whole, then writes the page into the working copy and rebuilds its thumbnail. A failing edit
// leaves the page in memory and in the working copy as it was. UI thread only.
class CImageViewEdits {
public:
    explicit CImageViewEdits(CViewTIFF& view);
    ~CImageViewEdits();
    CImageViewEdits(const CImageViewEdits&) = delete;
    CImageViewEdits& operator=(const CImageViewEdits&) = delete;

    // Runs an edit command; false when the id is not one of them.
    bool OnCommand(int id);
    // Enabling of paste and the two colour conversions; false when the id is not one of them.
    bool UpdateCommand(int id, bool& enabled) const;

    void OnRotateLeft() { RotateRightAngle(270); }
    void OnRotateRight() { RotateRightAngle(90); }
    void OnRotate180() { RotateRightAngle(180); }
    void OnAutoDeskew();
    // Arms the deskew line (the mouse draws it); 32816 cancels it and 32817 runs the deskew.
    void OnDeskewByLine();
    void CancelDeskewLine();
    void ExecuteDeskewLine();
    // Asks for an angle and turns the page by it.
    void OnDeskewByAngle();
    // Turns the page by degrees (clockwise positive); 0 changes nothing and writes no undo copy.
    void DeskewByAngle(double degrees);
    void OnDespeckle();
    void Despeckle(int level);
    void OnHatch();
    void OnStampText();
    void OnStampTextAllPages();
    void OnPaste();
    void OnUndo();
    void OnToBlackWhite() { ConvertSelection(true); }
    void OnToWhiteRed() { ConvertSelection(false); }

    // Turns the rectangle regions of the selection with the page (90, 180 or 270 degrees
    // clockwise), about the centre of the page as it is after the turn.
    void RotateRegions(int angle);
    // The brush of the document's hatch pattern: 0 and 3 diagonal, 1 and 4 vertical, 2 and 5
    // horizontal lines; black for 0 to 2, red for 3 to 5.
    HatchBrush MakeHatchBrush(bool twentyFourBit) const;
    // Takes the page bitmap to bits per pixel with the 256-entry palette, showing the status-bar
    // progress meanwhile. True on success.
    bool ConvertPageDepth(const std::vector<RgbQuad>& palette, int bits);

    // The raster tool; empty: "tolvex" in the installation folder.
    QString m_toolPath;
    QString ToolPath() const;

private:
    void RotateRightAngle(int degrees);
    // Turns the page by hundredths of a degree keeping its size, under the busy display. False
    // (message 2006) when it failed; the page is then unchanged.
    bool TurnKeepingSize(int hundredths);
    void ConvertSelection(bool toBlackWhite);
    // The end of every edit: the title, the working copy and the thumbnail follow the page.
    void FinishEdit();
    // The whole working copy put back from the copy made before the stamp on all pages.
    void UndoAllPages();
    void UndoPage();
    // The thumbnails and the page follow a working copy whose pages all changed.
    void ReloadAllPages();

    CViewTIFF& m_view;
};
