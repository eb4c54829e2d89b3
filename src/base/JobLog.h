#pragma once

#include <QString>

// The program's two text logs in the log folder (GetLogFolder). Lines are UTF-8 ending in CR LF.
// Both functions may be called from any thread; lines of concurrent callers are never lost or
// interleaved.

// Appends "YYYY/MM/DD hh:mm:ss  <text>" to "joblog1.log". A log longer than 8192 bytes first
// becomes "joblog2.log" (replacing the previous one) and a new log starts. When that rotation
// fails the line is appended to the current log all the same; only when no log can be written
// at all is message 1026 shown.
void WriteJobLog(const QString& text);

// Appends "YYYY-MM-DD hh:mm:ss\t<text>" to "csvjob.log", which grows without limit.
void WriteCsvJobLog(const QString& text);

inline constexpr qint64 kJobLogRotateSize = 8192;
