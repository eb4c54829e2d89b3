/*
 * Holds disk space through a placeholder file that belongs to one object. A non-empty m_path means
 * a file is held: it is set only once the allocation has succeeded. Release unlinks the file and
 * clears the path, and it also runs in the destructor and at the start of Reserve, so a new
 * reservation drops the old one first.
 */
#include "platform/SpaceReservation.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

CSpaceReservation::~CSpaceReservation() {
    Release();
}

bool CSpaceReservation::Reserve(const QString& path, qint64 bytes) {
    Release();
    m_error = 0;
    if (bytes < 0) {
        m_error = EINVAL;
        return false;
    }
    const QByteArray p = QFile::encodeName(path);
    // O_EXCL: the placeholder is ours alone, so releasing it can never delete someone's file.
    const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_error = errno;
        return false;
    }
    // posix_fallocate returns its error number instead of setting errno, and it rejects a length
    // of 0, so an empty reservation skips it.
    const int r = bytes > 0 ? ::posix_fallocate(fd, 0, static_cast<off_t>(bytes)) : 0;
    ::close(fd);
    if (r != 0) {
        m_error = r;
        ::unlink(p.constData());
        return false;
    }
    m_path = path;
    m_size = bytes;
    return true;
}

void CSpaceReservation::Release() {
    if (m_path.isEmpty())
        return;
    ::unlink(QFile::encodeName(m_path).constData());
    m_path.clear();
    m_size = 0;
}

QString CSpaceReservation::ErrorString() const {
    return m_error ? QString::fromLocal8Bit(std::strerror(m_error)) : QString();
}
