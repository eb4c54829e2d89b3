#include "viewer/PageEditTools.h"

#include "platform/ChildProcess.h"

#include <cmath>

int RunHiddenAndWait(const QString& program, const QStringList& arguments, QByteArray* standardOutput) {
    return RunChildProcess(program, arguments, standardOutput);
}

int DeskewAnswer(int exitCode, const QByteArray& standardOutput) {
    if (exitCode < 0)
        return -1;
    bool ok = false;
    const int value = standardOutput.trimmed().split('\n').value(0).trimmed().toInt(&ok);
    return ok ? value : 0;
}

double DeskewAngleOf(int answer) {
    return answer < 1 ? 0.0 : (answer - 1000) / 100.0;
}

bool DeskewApplies(double degrees) {
    const double a = std::fabs(degrees);
    return a > 0.06250000106614 && a < 5.0000000852911;
}

HatchBrush CreateHatchBrushFor(int pattern, bool /*twentyFourBit: red is red at every depth*/) {
    HatchBrush brush;
    if (pattern < 0 || pattern > 5)
        return brush;
    static const HatchStyle styles[] = {HatchBDiagonal, HatchVertical, HatchHorizontal};
    brush.style = styles[pattern % 3];
    brush.colour = pattern >= 3 ? qRgb(255, 0, 0) : qRgb(0, 0, 0);
    return brush;
}
