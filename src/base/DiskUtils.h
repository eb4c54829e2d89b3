#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

// File sizes, free space, the writability probe and the program's temporary folders.

// True when the last three characters, upper-cased, are "TIF", "KVD", "PDF" or "JPG".
bool IsSupportedImageFile(const QString& path);

// Size in bytes; 0 when the file cannot be found. The 32-bit form gives 2^32 - 1 for larger files.
quint32 GetFileSize32(const QString& path);
quint64 GetFileSize64(const QString& path);

// Free bytes for the folder a path names or lies in: a path whose last part has an extension is
// asked through its folder, any other path itself. 0 when no query succeeds.
quint64 GetFreeDiskSpace(const QString& path);
// Free bytes available to this user on the volume of the folder; false (out untouched) on failure.
bool GetDiskFreeSpaceOfRoot(const QString& folder, quint64& freeBytes);
// Free bytes of the user's temporary folder.
quint64 GetTempFolderFreeSpace();

// True when a file can be created in the folder; the probe file ("wrtemp*") is removed again.
bool IsFolderWritable(const QString& folder);

// Test seams: the free-space query of GetDiskFreeSpaceOfRoot (and so GetFreeDiskSpace) and the
// write probe of IsFolderWritable. An empty function restores the real one.
void SetFreeSpaceQueryForTest(std::function<bool(const QString& folder, quint64& freeBytes)> query);
void SetFolderWritableProbeForTest(std::function<bool(const QString& folder)> probe);

// The user's private temporary folder ("$TMPDIR" or "/tmp", then "velmora-<uid>", mode 0700),
// with a trailing "/".
QString GetUserTempFolder();
// The work root "<user temp>VL3WORK/" (mode 0700, created when missing), with a trailing "/":
// it holds one work folder per running instance (CInstanceWorkFolder).
QString GetWorkRoot();
// This process's work folder "<user temp>VL3WORK/inst-<pid>-XXXXXX/" (mode 0700, created when
// missing and held while the process runs), with a trailing "/".
QString GetTempWorkPath();
