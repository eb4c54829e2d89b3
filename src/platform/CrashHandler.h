#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

// A fatal-signal handler standing in for the crash dump. On SIGSEGV, SIGBUS, SIGFPE, SIGILL or
// SIGABRT it writes a dump file (the signal number and a backtrace) with async-signal-safe calls
// only, then, when a line for standard error was set, writes it with the dump's path, then, when
// a crash-box command was set, starts a fresh process of that command with the dump file's path
// as its last argument (its standard streams on /dev/null, so that it never holds the pipes of
// whoever started the crashed process), and finally lets the signal end the process with its
// default action (core dump or termination, exit status as without the handler).
//
// Everything the handler needs is prepared before a crash: the folder and the file name are
// computed when the handler is installed and again at each RefreshCrashDumpName(), because the
// handler cannot format time or allocate.

// Makes the dump file name from the local time (e.g. "2026-12-14--09-30-CRASH.DMP").
using CrashDumpNameFormatter = std::function<QString(const QDateTime& localTime)>;

// Installs the handler for the five signals. Returns false when the folder or the name cannot be
// prepared (the handler is then not installed). Installing again replaces the settings.
bool InstallCrashHandler(const QString& dumpFolder, CrashDumpNameFormatter nameFormatter);
// Recomputes the dump path with the current local time (call it now and then, e.g. from a timer).
void RefreshCrashDumpName();
// Gives the calling thread its own signal stack so that a stack overflow on it still writes the
// dump (the installing thread gets one from InstallCrashHandler). Call it at the start of long-lived
// threads such as the scan thread.
void PrepareCrashHandlerForThread();
// The program (an absolute path, run with execv) and leading arguments started after a dump with
// the dump path appended; an empty program starts nothing.
void SetCrashBoxCommand(const QString& program, const QStringList& arguments = QStringList());
// The line written to standard error after a dump, "%1" standing for the dump's path (once; a
// text without it is followed by the path); an empty text writes nothing.
void SetCrashReportLine(const QString& text);
// The dump path the handler would write now (empty when not installed).
QString CrashDumpPath();
// Restores the default actions of the five signals.
void UninstallCrashHandler();
