// Program entry of "velmora": a command-line conversion runs here without any window library;
// every other start becomes the windowed program beside this one.
#include "app/CommandLineConversion.h"
#include "app/NoDisplayStart.h"
#include "app/WindowedProgramStart.h"

int main(int argc, char** argv) {
    if (IsConversionCommandLine(argc, argv))
        return RunCommandLineConversion(argc, argv);
    if (!HasDisplay() || UsageWithoutVisibleWindows(argc, argv))
        return RunWithoutDisplay(argc, argv);
    return StartWindowedProgram(argv);
}
