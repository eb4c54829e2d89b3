#pragma once

#include <QString>
#include <QStringList>

// The plain rules of the file-name edit tool, callable without its dialog.

// The names (no folder) of the image files the tool lists in a folder: extensions "tif", "pdf",
// "kvd" (only with kvdAvailable) and "jpg", exactly three letters, letter case ignored; sorted in
// ascending byte order of their UTF-8 names (upper-case before lower-case). False, and an empty
// list, when the folder does not exist or cannot be entered.
bool ListToolFiles(const QString& folder, bool kvdAvailable, QStringList& names);

// Checks a typed name against the name it replaces, in this order: the old name must hold a "."
// (-1, no message), the trimmed name must not be empty nor give a name with an empty base or a
// leading dot, which would hide the file (2004), not a reserved device name (1002),
// at most 256 characters with the old extension added when it has none (2005), and must hold none
// of the forbidden characters (1001). Returns 0 when the name is accepted, else the message id.
int CheckNewFileNameRule(const QString& newName, const QString& oldName);

// The name a rename gives: the file-name part of the typed text (any folder part dropped) without
// its own extension, followed by the old name's extension (its last four characters).
QString ForcedNewFileName(const QString& typed, const QString& oldName);

// Renames a file within the file system without ever replacing an existing file. False when the
// target exists, the source is held by an open document (its lock), or the rename fails.
bool RenameFileNoReplace(const QString& from, const QString& to);

// The tool's own work folder: "<work folder>filenametool/" (private, created when missing), with
// a trailing "/". Empty when it cannot be had.
QString ToolWorkFolder();
// A new, empty, uniquely named file "btemp*.tmp" in the tool's work folder; empty on failure.
QString CreateToolWorkFile();
// Deletes the tool's leftovers in its own work folder: TIFFs whose names contain ".tmp.tif",
// files with extension "tmp" and the conversion's "btemp*.tmp.*" work files. Files of other owners
// in the common work folder are never touched.
void CleanToolWorkFolder();
