#pragma once

#include <QDateTime>
#include <QString>

// The crash dump of the program: on a fatal signal a dump file is written into the common data
// folder and a fresh process of the program shows the error box naming it.

// "%04d-%02d-%02d--%02d-%02d-CRASH.DMP" of a local time (year, month, day, hour, minute).
QString CrashDumpFileName(const QDateTime& localTime);
// How a crash is told after its dump is written: in the crash box, a fresh process of the
// program, or in one line on standard error naming the dump, where no box could be answered (a
// conversion from the command line, a window program on a platform that shows nothing). Either
// way the process then ends with its signal.
enum class CrashReport { Box, StandardError };
// Installs the fatal-signal handler with the common data folder and, for CrashReport::Box, the
// crash box of this program (programPath run with "--crash-box" and the dump path). False when
// it could not be installed.
bool InstallAppCrashHandler(const QString& programPath, CrashReport report = CrashReport::Box);
// The crash box: error icon, caption "Velmora 2.2", the fixed text and the dump path.
void ShowCrashBox(const QString& dumpPath);
// The argument that starts the program in crash-box mode.
inline constexpr const char* kCrashBoxArgument = "--crash-box";
