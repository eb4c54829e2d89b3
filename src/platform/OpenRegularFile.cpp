/*
 * Opens a path only when it leads to a regular file, and hands it out as a descriptor, a QFile or
 * a C stream. The QFile and stream forms both go through the descriptor form, which reports
 * refusals in errno, and close the descriptor themselves if it cannot be wrapped.
 */
#include "platform/OpenRegularFile.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The errno of a node that is not a regular file.
int RefusalOf(const struct stat& st) {
    return S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
}

} // namespace

int OpenRegularFile(const QString& path, int access) {
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    // Looked at first, so that a pipe or a device is not even opened (opening some devices has
    // effects of its own).
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = RefusalOf(st);
        return -1;
    }
    int fd;
    do {
        // Only the access mode survives the mask, so flags such as O_CREAT are dropped and the
        // file must exist. O_NONBLOCK keeps the open from hanging if a pipe has taken the path
        // since stat.
        fd = ::open(native.constData(), (access & O_ACCMODE) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    // Checks the node really opened, since the path may have changed after the first look.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int refusal = RefusalOf(st);
        ::close(fd);
        // Set after close, which may change errno itself.
        errno = refusal;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool OpenRegularFile(QFile& file, const QString& path, QIODevice::OpenMode mode) {
    const bool write = (mode & QIODevice::WriteOnly) != 0;
    const int fd = OpenRegularFile(path, write ? O_RDWR : O_RDONLY);
    if (fd < 0)
        return false;
    // On success the QFile owns the descriptor and closes it.
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

FILE* OpenRegularFileStream(const QString& path, const char* mode) {
    const bool update = std::strchr(mode, '+') != nullptr;
    const int fd = OpenRegularFile(path, update ? O_RDWR : O_RDONLY);
    if (fd < 0)
        return nullptr;
    FILE* f = ::fdopen(fd, mode);
    if (!f) {
        const int e = errno;
        ::close(fd);
        errno = e;
    }
    return f;
}
