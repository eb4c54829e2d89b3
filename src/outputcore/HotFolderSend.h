#pragma once

#include "outputcore/OutputRecords.h"

#include <QDateTime>
#include <QString>

class COutputQueue;

// Sends the job's file into the hot folder of `folder` (its `serverPath`; its `iccfilename` names
// the profile of the profile store) as "<base>-<YYYYMMDDhhmmssmmm>.tif" with its job ticket
// "<base>-<same stamp>.xml", where <base> is the file name of the job's name path without folder
// and extension (without characters XML cannot hold, and cut at a character boundary where
// "<base>-<stamp>.tif" would pass 255 bytes)
// and the stamp is the local time. The file is rewritten as PackBits, an RGB page
// is converted with the profile unless the job leaves colour management to the printing server
// (`isExternalCMS` of the job's own hot-folder part), and the ticket's values come from the job.
//
// Names are chosen under one lock of the process: when the ".tif" or the ".xml" of a stamp
// exists, or another send of this process is writing it, the next millisecond is taken. Page file
// and ticket are each written under a short temporary name ".vl3hf-<pid>-<n>.part", whatever the
// length of the base name, and renamed into place, the page file first, so a server watching the folder never
// sees half a file or a ticket without its page.
//
// Returns OutputSent, OutputHotFolderCopyFailed (the page file or the ticket could not be written,
// the record names no folder, or the file is no TIFF even after the PackBits step: nothing is
// left in the hot folder) or OutputHotFolderConvertFailed (the colour conversion failed: nothing
// is written to the hot folder) or OutputHotFolderProfileMissing (an RGB page for a folder whose
// profile the store does not know: nothing is written). The job's file is consumed: it and every file
// prepared from it
// ("-pb.tif", "-icc.tif") are gone afterwards, whatever the result. Profiles are looked up
// through `app` (the installed output queue when null). Safe on any thread.
int SendToHotFolder(const hotFolderServerList& folder, ftpQueryList& job, const COutputQueue* app = nullptr);

// The time stamp of hot-folder file names: local time to the millisecond, "YYYYMMDDhhmmssmmm".
QString HotFolderStamp(const QDateTime& time);
// The folder of a hot-folder path: a UNC path "\\server\share\..." stands for the mounted share
// "//server/share/..."; trailing slashes are dropped.
QString HotFolderFolderPath(const QString& serverPath);

// Test seam: the clock that gives the stamp (null restores the local time).
using HotFolderClock = QDateTime (*)();
void SetHotFolderClockForTest(HotFolderClock clock);
