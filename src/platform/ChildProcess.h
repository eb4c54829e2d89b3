#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

// Runs an external program with an argument list (never through a shell) and waits for it.
// Returns its exit code, or -1 when it cannot be started, crashed, or ran past the timeout
// (negative timeout = no limit; a program past its limit is killed with the processes it started).
int RunChildProcess(const QString& program, const QStringList& arguments,
                    QByteArray* standardOutput = nullptr, int timeoutMs = -1);

// What RunChildProcessPolled returns when `cancelled` stopped the program.
inline constexpr int kChildProcessCancelled = -2;

// Runs a program without a time limit and asks `cancelled` every `pollMs` milliseconds while it
// runs; when that answers true the program is killed, its end is waited for, and the result is
// kChildProcessCancelled. Otherwise the exit code, or -1 when it cannot be started or crashed.
// With `output` its standard output and error, merged, are kept there (else they go to ours);
// a non-empty `workingDirectory` is the program's current directory.
int RunChildProcessPolled(const QString& program, const QStringList& arguments,
                          const std::function<bool()>& cancelled, int pollMs = 50,
                          QByteArray* output = nullptr, const QString& workingDirectory = QString());
