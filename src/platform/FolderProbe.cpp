#include "platform/FolderProbe.h"

#include <QFile>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

bool ProbeFolderWritable(const QString& folder) {
    if (folder.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(folder);
    // An unnamed file in the folder proves the same as a named probe file and never shows in the
    // folder, so a process killed during the probe leaves nothing behind. File systems without
    // unnamed files (and any other refusal) get the named probe.
    const int unnamed = ::open(native.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        ::close(unnamed);
        return true;
    }
    QByteArray pattern = native.endsWith('/') ? native : native + '/';
    pattern += "wrtempXXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(pattern.constData());
    return true;
}
