/*
 * Holds one file at a time under an exclusive lock and reads its size through the lock's own
 * descriptor.
 */
#include "base/CHeldFile.h"

#include <sys/stat.h>

bool CHeldFile::Open(const QString& path) {
    m_lock.Release();
    m_path = path;
    return m_lock.Open(path, CFileLock::Exclusive, false);
}

void CHeldFile::Close() {
    m_lock.Release();
}

qint64 CHeldFile::Length() const {
    struct stat st {};
    if (!m_lock.IsHeld() || ::fstat(m_lock.Descriptor(), &st) != 0)
        return 0;
    return static_cast<qint64>(st.st_size);
}
