#pragma once

#include "imaging/PageEditOps.h"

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
