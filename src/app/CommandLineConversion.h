#pragma once

// The command-line conversion ("/C<n> file [/D:target] [/W]") as a start of its own: a core
// application only, without the application object, windows, fonts or a display, so that a
// script converting file by file pays little for each start and runs on a server without a screen.

// True when the program's arguments (argv[1] on) ask for a conversion.
bool IsConversionCommandLine(int argc, char** argv);
// Runs the conversion the arguments name with the user's format settings and returns the
// conversion's result code, the process exit code.
int RunCommandLineConversion(int argc, char** argv);
