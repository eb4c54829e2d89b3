#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Runs an external program with an argument list (never through a shell) and waits for it.
// Returns its exit code, or -1 when it cannot be started, crashed, or ran past the timeout
// (negative timeout = no limit; a program past its limit is killed).
int RunChildProcess(const QString& program, const QStringList& arguments,
                    QByteArray* standardOutput = nullptr, int timeoutMs = -1);
