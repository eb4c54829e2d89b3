#pragma once

#include "imaging/PageBitmap.h"
#include "imaging/PageEditOps.h"
#include "imaging/PageRegion.h"

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QStringList>

// The raster tool runs of the page edits and the hatch brushes of the hatching.

// Runs the tool hidden (an argument list, never a shell) and waits for it; standardOutput
// (optional) receives what it printed. Its exit code, -1 when it cannot be started.
int RunHiddenAndWait(const QString& program, const QStringList& arguments,
                     QByteArray* standardOutput = nullptr);

// The answer of a DESKEW run: the tool prints its value (1000 + angle x 100) as one decimal line.
// A run that could not start or printed nothing readable answers 0.
int DeskewAnswer(int exitCode, const QByteArray& standardOutput);
// The deskew angle in degrees of an answer: 0 below 1, else (answer - 1000) / 100.
double DeskewAngleOf(int answer);
// True when an automatic deskew turns the page by this angle: 0.07 to 5.00 degrees either way.
bool DeskewApplies(double degrees);

// A hatch brush: its pattern and colour.
struct HatchBrush {
    HatchStyle style = HatchNone;
    QRgb colour = qRgb(0, 0, 0);
};
// Patterns 0 and 3 diagonal, 1 and 4 vertical, 2 and 5 horizontal; 0 to 2 black, 3 to 5 red
// (the same colour on 24-bit and palette pages); any other pattern has no hatch.
HatchBrush CreateHatchBrushFor(int pattern, bool twentyFourBit);

// The page's skew as the raster tool measures it: first on a 1-bit copy of the page whose margin
// (margin pixels on every side) is whitened, then, unless that run gives an angle the automatic
// deskew applies, on the whole page. The trimmed copy is written to trimmedPath (the caller
// removes it). Returns the turn in hundredths of a degree clockwise that the deskew applies, or 0
// (no turn); saveFailed is set when the trimmed copy could not be written (no tool run then).
int MeasureDeskew(const CPageBitmap& page, int64_t margin, const QString& toolPath,
                  const QString& trimmedPath, bool& saveFailed);

// Cleans specks off a 1-bit or white-red-black page with the raster tool at the level: the black
// content as a 1-bit copy (speckPath), the red content of a red-black page as its red plane
// (redPath), each cleaned by the tool into its path + ".dst.tif". With a selection only the pixels
// inside it change; without one the cleaned page replaces the page. The page changes only after
// every result was read, so a tool that fails or writes nothing leaves it as it was. The four
// files are removed on every way out. ImgOk; ImgFailure (a copy could not be written, the tool
// failed or left no result); ImgErrNoMemory.
int DespeckleWithTool(CPageBitmap& page, const CPageRegion* selection, bool redBlack, int level,
                      const QString& toolPath, const QString& speckPath, const QString& redPath);

// Hatches the selection with the pattern (0 to 5). A red pattern on a page that is not 24-bit
// first takes the page to 8 bits with the white-red-black palette, or to 24 bits when it is an
// 8-bit grey page. ImgOk or the failure of the depth change.
int HatchSelection(CPageBitmap& page, const CPageRegion& selection, int pattern);

// Turns the selection's content black (toBlackWhite: every colour but white) or red (black
// pixels). The page is taken to 8 bits with the white-red-black palette first (24 bits when it is
// an 8-bit grey page). One rectangle is converted by palette indexes; several regions or a
// polygon pixel by pixel over their common bounding rectangle. ImgOk or a failure code.
int ConvertSelectionColours(CPageBitmap& page, const CPageRegion& selection, bool oneRectangle,
                            bool toBlackWhite);
