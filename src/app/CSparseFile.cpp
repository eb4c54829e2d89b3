/*
 * Holds disk space by keeping an allocated file open; m_fd tells whether a reservation exists, and
 * an object has at most one.
 */
#include "app/CSparseFile.h"

#include <QFile>
#include <fcntl.h>
#include <unistd.h>

CSparseFile::~CSparseFile() {
    Release();
}

bool CSparseFile::Reserve(const QString& path, qint64 size) {
    // The earlier reservation is given up first, even if the new one then fails.
    Release();
    m_path = path;
    const QByteArray native = QFile::encodeName(path);
    ::unlink(native.constData());
    m_fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return false;
    // posix_fallocate allocates the blocks (a plain truncate would leave a hole that reserves
    // nothing).
    if (size > 0 && ::posix_fallocate(m_fd, 0, static_cast<off_t>(size)) != 0) {
        Release();
        return false;
    }
    return true;
}

void CSparseFile::Release() {
    if (m_fd >= 0) {
        ::close(m_fd);
        // Resetting the descriptor makes a second Release harmless.
        m_fd = -1;
        ::unlink(QFile::encodeName(m_path).constData());
    }
    m_path.clear();
}
