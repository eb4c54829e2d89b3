#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The body of the program's entry point: runs the application object from start-up to its end
// and returns the process exit code.
int RunApplication(int argc, char** argv);

// The arguments handed to a running instance, as bytes: relative names made absolute (whether
// the file exists or not) so the running instance finds them, or names them, whatever its own
// folder; every other byte stays as it is.
QList<QByteArray> HandoverArguments(const QList<QByteArray>& arguments);
// The arguments as file-name bytes (for starts that have them only as text).
QList<QByteArray> EncodedArguments(const QStringList& arguments);
