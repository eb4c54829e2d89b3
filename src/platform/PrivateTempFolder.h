#pragma once

#include <QString>

// The user's private temporary folder: "$TMPDIR" (or "/tmp" when unset) + "/velmora-<uid>",
// created with mode 0700. An existing folder of ours with another mode gets 0700 again; a path
// that is not a real folder (a file, a symbolic link) or belongs to another user is refused.
// Returns the folder, or an empty string when no safe folder can be had.
QString GetPrivateTempFolder();
// The path GetPrivateTempFolder checks and makes, without touching it.
QString PrivateTempFolderPath();

// The same checks for any folder path: creates it 0700 when missing, repairs the mode of an own
// folder, refuses a link, a non-folder or a folder of another user. On failure returns false and,
// when error is given, a reason.
bool EnsurePrivateFolder(const QString& path, QString* error = nullptr);
