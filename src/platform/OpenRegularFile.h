#pragma once

#include <QIODevice>
#include <QString>
#include <cstdio>

class QFile;

// Opening a file the user named (a document, a scan target, a profile, a job file) for reading
// or updating without waiting: a named pipe would hold open() until a writer comes and read()
// until it writes, and a device such as /dev/zero never ends. Only a regular file is opened;
// anything else is refused before it is opened (a folder with errno EISDIR, a pipe, device or
// socket with ENXIO), and a name swapped for such a node between the look and the open is
// refused after an open that does not wait. The descriptor is close-on-exec and blocking again.

// `access` is O_RDONLY or O_RDWR. The descriptor, or -1 with errno set.
int OpenRegularFile(const QString& path, int access);
// The same into a QFile that owns the descriptor (`mode` ReadOnly or ReadWrite).
bool OpenRegularFile(QFile& file, const QString& path, QIODevice::OpenMode mode);
// The same as a stdio stream (`mode` "rb" or "r+b"), or null with errno set.
FILE* OpenRegularFileStream(const QString& path, const char* mode);
