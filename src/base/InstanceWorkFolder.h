#pragma once

#include <QString>

// The work folder of this process: a folder of its own below a work root ("<user temp>VL3WORK",
// the log's work folder), named "inst-<pid>-XXXXXX" and held with an exclusive lock (flock on the folder) for
// as long as the process runs. Every instance keeps its working copies and intermediate files there, so a
// later start that cleans the root removes only folders whose lock it can take: those of
// processes that have ended. At the normal end of the process (exit) its own folder is removed.
class CInstanceWorkFolder {
public:
    // This process's folder below root, without a trailing "/"; made and locked on first use, and
    // made afresh (under a new name) when the held folder has gone or the root has changed. Empty
    // when no folder can be made. Safe to call from any thread.
    static QString Path(const QString& root);

    // Removes every instance folder below root that no running process holds, with all it
    // contains. This process's own folder and entries that are not instance folders stay.
    // Returns the number of folders removed.
    static int RemoveUnheld(const QString& root);

    // True when name is the name of an instance folder.
    static bool IsInstanceFolderName(const QString& name);

    // Makes a private folder "<prefix><pid>-XXXXXX" below root and locks it (flock on the folder);
    // the lock lasts while *fd stays open, and ends with the process however it ends. Empty when
    // no folder can be made. The caller owns *fd.
    static QString MakeHeld(const QString& root, const QString& prefix, int* fd);
    // Locks a folder that no running process holds: the descriptor holding its lock, or -1 when a
    // process holds it (or it is no folder, or a link).
    static int TakeUnheld(const QString& folder);
};
