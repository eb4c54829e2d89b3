#include "platform/FileLock.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

CFileLock::~CFileLock() {
    Release();
}

bool CFileLock::Open(const QString& path, Mode mode, bool createIfMissing) {
    Release();
    m_heldElsewhere = false;
    const QByteArray p = QFile::encodeName(path);
    // Opened without waiting, so a named pipe cannot hold the caller in open(); only files and
    // folders are held, never a pipe or a device.
    int fd = ::open(p.constData(), O_RDWR | O_CLOEXEC | O_NONBLOCK | (createIfMissing ? O_CREAT : 0), 0666);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EISDIR))
        fd = ::open(p.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int r;
    do {
        r = ::flock(fd, (mode == Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        m_heldElsewhere = (errno == EWOULDBLOCK);
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void CFileLock::Adopt(int fd) {
    Release();
    m_heldElsewhere = false;
    m_fd = fd;
}

void CFileLock::Release() {
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

bool CFileLock::IsHeldElsewhere(const QString& path) {
    // Opened without waiting (a named pipe would hold the caller in open() until a writer came);
    // only files and folders can be held by a process of ours.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        ::close(fd);
        return false;
    }
    int r;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    const bool held = (r != 0 && errno == EWOULDBLOCK);
    if (r == 0)
        ::flock(fd, LOCK_UN);
    ::close(fd);
    return held;
}
