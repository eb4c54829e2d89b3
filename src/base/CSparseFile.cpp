#include "base/CSparseFile.h"

#include <QFile>

CSparseFile::~CSparseFile() {
    Release();
}

bool CSparseFile::Reserve(const QString& path, qint64 size) {
    Release();
    // A leftover placeholder of an earlier run takes the name: it is replaced.
    QFile::remove(path);
    return m_reservation.Reserve(path, size);
}

void CSparseFile::Release() {
    m_reservation.Release();
}
