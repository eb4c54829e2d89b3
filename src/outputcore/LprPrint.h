#pragma once

#include "outputcore/OutputRecords.h"

#include <QString>
#include <functional>
#include <vector>

// Results of sending one output job, kept by the output worker for the main frame's status bar.
enum OutputResult : int {
    OutputSent = 0,
    OutputLprClientMissing = 1,        // no executable rlpr on PATH
    OutputLprFailed = 3,               // rlpr failed (server unreachable, queue refused ...)
    OutputHotFolderCopyFailed = 6,     // the hot folder could not be written
    OutputHotFolderConvertFailed = 7,  // the colour conversion before the copy failed
    OutputHotFolderProfileMissing = 8, // the folder's colour profile is not in the profile store
};

// Hands the job's file to the LPD server of the setting (its server and queue; the alias is not
// used) with "rlpr -N -H <server> --port=<lprport> -P <queue> -J <job> -- <name>", started by its
// absolute path with an argument list and waited for. The job and file names the server lists
// (the control file's J and N lines) are the file name of the job's name path: rlpr is given a
// link of that name to the file, in a private folder that is its current directory. Before that
// the file gets ".jpg" (JPEG content) or ".tif" appended unless it ends in one of them, is
// rewritten as PackBits unless it is a JPEG file or PackBits already (a failed rewrite sends it
// unchanged), and a white/red/black palette is normalised. The file's new name is written back
// into the job. Returns OutputSent, OutputLprClientMissing or OutputLprFailed (rlpr ended with a
// non-zero status, crashed or could not be started, or the port setting is one rlpr cannot use);
// on a failure `message` (when given) receives what rlpr said, on one line, or why it was not
// run. Blocks its thread until rlpr has ended; `cancelled` is asked every 50 ms meanwhile and,
// when it answers true, rlpr is stopped and the result is OutputLprFailed.
int LprPrintFile(const divFTPserverList& server, ftpQueryList& job, QString* message = nullptr,
                 const std::function<bool()>& cancelled = {});

// "/p0": prints a file with the LPR setting at the 0-based index of the settings list and
// returns the program's exit code: 0 sent, 9 a PDF or KVD file could not be turned into a TIFF,
// 10 no such setting or the setting has no server, 11 otherwise (no rlpr, rlpr failed); for 11 one
// line on standard error names the server, the port, the queue and what went wrong. The file
// itself is never renamed or rewritten: a TIFF, JPEG or other file is printed from a private copy,
// a PDF (its first page) and a KVD file from a temporary TIFF; every temporary file is removed
// before it returns.
int CommandLineLprPrint(const QString& file, int settingIndex, const std::vector<divFTPserverList>& settings);
