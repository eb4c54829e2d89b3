#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Path parts, folder listing and deletion, temporary names and copying.
// Paths use forward slashes; comparisons of names ignore letter case unless said.

// The file name of a path (after its last "/"); without its extension when the flag is set.
QString GetFileNamePart(const QString& path, bool withoutExtension = false);
// The extension with its dot (from the last "." of the file name), "" when none.
QString GetFileExtension(const QString& path);
// The file name without its extension.
QString GetFileBaseName(const QString& path);
// The folder of a path, ending in "/" ("" for a bare name).
QString GetFolderOfPath(const QString& path);

// True when the path exists (a folder counts too).
bool FileExists(const QString& path);

// Appends "<folder>/<name>" of every file of the folder (not sub-folders, not names starting with
// ".") whose name ends in "." + extension, compared without case over the whole extension given
// ("tif" lists x.tif and x.TIF but not x.tiff; "tif-lowres.tif" lists a.tif-lowres.tif).
// The list is appended to, sorted by name. Returns 1.
int ListFilesByExtension(QStringList& list, const QString& folder, const QString& extension);

// Deletes every file and sub-folder below the folder, depth first; the folder itself stays.
// Symbolic links are removed, never followed. Files that cannot be deleted are skipped.
// True when the folder could be listed.
bool DeleteFolderTree(const QString& folder);

// Free bytes available to this user on the volume of the path (the nearest existing folder up the
// path is asked). False, and `freeBytes` untouched, when no folder could be asked.
bool GetDriveFreeSpace(quint64& freeBytes, const QString& path);

// The later partner j of the first entry i that has a case-insensitive duplicate.
bool FindDuplicateString(const QStringList& list, int& index);

// Creates a new, empty, uniquely named file "btemp*.tmp" in the work folder (GetTempWorkPath)
// and returns its path; the file stays so that no other caller can be handed the same name.
// Empty when no file could be created.
QString CreateWorkTempFile();
// Creates a new, empty, uniquely named file "<prefix>XXXXXX.tmp" in an existing folder and returns
// its path; empty when the folder is missing or no file can be made there (nothing is created).
QString CreateUniqueFileIn(const QString& folder, const char* prefix);
// The same in the folder "<target's folder>MULTIPAGETMP<target's base name>" (created when missing).
QString CreateMultipageTempFile(const QString& targetPath);
// Creates the parent when missing and returns a free name "<parent>/vlYYYYMMDDhhmmssmmm" (local
// time); the caller creates the folder. Two calls never return the same name.
QString CreateTimestampFolder(const QString& parent);

// Progress of a long copy, in kilobytes. The caller adapts it to a progress control or to the
// main frame's status bar.
class ICopyProgress {
public:
    virtual ~ICopyProgress() = default;
    virtual void SetRange(qint64 maxKb) = 0;
    virtual void SetPos(qint64 kb) = 0;
    // The copy has ended (status-bar displays remove themselves here).
    virtual void End() {}
};

// Copies the source into the target (created or replaced). A source of more than 10,485,760
// bytes is copied in 20 MB pieces (10 MB when that buffer cannot be had) with progress on
// `control` and `statusBar` (either may be null); a smaller one in one piece without progress.
// The target is written under a temporary name and renamed over the old one at the end, so a
// failed attempt leaves any previous target whole. Up to 10 attempts; false when the source is
// missing or every attempt failed.
bool CopyFileWithProgress(const QString& source, ICopyProgress* control, const QString& target,
                          ICopyProgress* statusBar = nullptr);
inline constexpr qint64 kCopyInOnePieceLimit = 10485760;

// A private copy of a file for an output job: a new "ftptemp*.tmp" file in the work folder
// (GetTempWorkPath, created when missing) that receives the file's content. Empty when it cannot
// be made; nothing is left behind then.
QString MakePrivateWorkCopy(const QString& source);

// Test seam: a function called before each write of CopyFileWithProgress with the file copied and
// the bytes written so far; returning false makes that write fail. Null restores normal writing.
using CopyWriteHook = bool (*)(const QString& source, qint64 bytesSoFar);
void SetCopyWriteHookForTest(CopyWriteHook hook);
