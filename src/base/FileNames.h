#pragma once

#include <QString>

// Rules for file names that the user types.

// The characters no file name may hold, in the order the messages list them.
inline constexpr char kForbiddenFileNameChars[] = "\\/:,;*?\"<>|~";
// True for those characters and for every control character (NUL included).
bool IsForbiddenFileNameChar(QChar c);

// File-system limits, in stored (UTF-8) bytes as the file system counts them.
inline constexpr qsizetype kMaxFileNameBytes = 255; // one name, extension included
inline constexpr qsizetype kMaxPathBytes = 4095;    // a whole path (PATH_MAX without its zero)
// Bytes a listed save name may take: it is saved with a four-byte image extension (".tif").
inline constexpr qsizetype kMaxSaveFileNameBytes = kMaxFileNameBytes - 4;
// True when the name followed by an extension of that many bytes is a name the file system takes.
bool FitsFileNameBytes(const QString& name, qsizetype extensionBytes);

// False for con, aux, prn, nul, clock$, com1..com9 and lpt1..lpt9 (any case), compared on the
// name without folder and extension ("con.txt" is reserved too).
bool IsNotReservedDeviceName(const QString& name);

// Silent check of a name or a path: false when the trimmed text is empty or a reserved device
// name, or when its file name (after the last "/", extension included) is empty or holds a
// forbidden character.
bool IsValidFileName(const QString& name);

// Check of a name the user typed, with one message on failure, in this order on the trimmed
// name: empty (2004), reserved device name (1002), longer than 255 bytes (2005), a
// forbidden character anywhere (1001). A typed name never names a folder, so "/" is refused too.
bool CheckFileNameWithMessage(const QString& name);

// Turns any text into a usable file name: trimmed; a reserved device name gets "image-" in
// front; empty becomes "imageMMDD" (local date); longer than 255 bytes is cut to 252 bytes (at a
// character boundary); then
// every forbidden character is removed (the result may be empty).
QString MakeValidFileName(const QString& name);

// True when the name is not empty and holds no forbidden character.
bool IsCleanFileName(const QString& name);

// The first run of usable characters of the name; shows message 1001 when the name had to be cut
// (and for an empty name).
QString RemoveInvalidFileNameChars(const QString& name);
