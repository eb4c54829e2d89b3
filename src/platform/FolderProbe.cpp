#include "platform/FolderProbe.h"

#include <QFile>
#include <cstdlib>
#include <unistd.h>

bool ProbeFolderWritable(const QString& folder) {
    if (folder.isEmpty())
        return false;
    QByteArray pattern = QFile::encodeName(folder.endsWith(u'/') ? folder : folder + u'/');
    pattern += "wrtempXXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(pattern.constData());
    return true;
}
