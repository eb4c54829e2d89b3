#pragma once

#include <QString>
#include <QStringList>

// The body of the program's entry point: runs the application object from start-up to its end
// and returns the process exit code.
int RunApplication(int argc, char** argv);

// The raw command line handed to a running instance: the arguments joined by blanks, each that
// holds a blank (or is empty) in double quotes, relative names made absolute (whether the file
// exists or not) so the running instance finds them, or names them, whatever its own folder.
QString BuildRawCommandLine(const QStringList& arguments);
