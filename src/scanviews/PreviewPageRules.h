#pragma once

#include <QString>

class CScanParam;
class CStdSizeTable;

// The rules of the preview dialog that need no window: the check of the page name the user
// typed, the fixed save size a page is fitted to, and the canvas of a margin correction.

// Checks the page name typed into the preview: in CSV-job mode the name is taken as it is.
// Otherwise, on the trimmed name: a reserved device name (1002), an empty name (2004); a final
// ".tif", ".pdf" or ".kvd" (any case) of a name longer than four characters is dropped; then a
// name over 252 characters (2005), the save folder with the name over 252 characters (1021), a
// forbidden character (1001). On failure the message is shown and false returned; on success
// *normalised holds the name to use.
bool ValidatePreviewFileName(const QString& typed, const QString& saveFolder, bool csvJobMode,
                             QString* normalised);

// The size a page is fitted to when the settings fix the save size: the fixed size's standard
// paper turned like the page, in pixels at the settings' resolution (400 dpi in copy mode 1).
// False, with the outputs untouched, when the size is not fixed, the index names no fixed save
// size, the page already fits inside it, or both sides are within 200 pixels of it.
bool FindStandardSizeCorrection(const CScanParam& param, const CStdSizeTable& sizes, int pageWidth,
                                int pageHeight, int* targetWidth, int* targetHeight);

// Where a page of width x height goes when margins are added (positive) or trimmed (negative).
// The margins belong to the unturned page; rotation is the turn already applied to the page
// (1 = 90 degrees clockwise, 2 = 270, 3 = 180, anything else none).
struct MarginCanvas {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
};
// False when the canvas would have no positive width or height: the page is then left as it is.
bool ComputeMarginCanvas(int width, int height, int left, int right, int top, int bottom, int rotation,
                         MarginCanvas* canvas);
