#include "platform/NamedLock.h"

#include "platform/PrivateTempFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

namespace {
// Lock names come from the program; keep them to one plain file name.
QString SafeFileName(const QString& name) {
    QString out;
    for (QChar c : name)
        out += (c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u'.') ? c : QChar(u'_');
    if (out.isEmpty() || out.startsWith(u'.'))
        out.prepend(u'_');
    return out;
}
} // namespace

QString CNamedLock::RuntimeFolder() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime;
    return GetPrivateTempFolder();
}

CNamedLock::CNamedLock(const QString& name)
    : m_fileName(RuntimeFolder() + u'/' + SafeFileName(name) + QStringLiteral(".lock")),
      m_file(std::make_unique<QLockFile>(m_fileName)) {
    // Only a dead owner makes a lock stale; age alone never does.
    m_file->setStaleLockTime(0);
}

CNamedLock::~CNamedLock() {
    Unlock();
}

bool CNamedLock::TryLock() {
    if (m_locked)
        return true;
    m_locked = m_file->tryLock(0);
    return m_locked;
}

bool CNamedLock::Lock(int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!TryLock()) {
        if (timeoutMs >= 0 && timer.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(100);
    }
    return true;
}

void CNamedLock::Unlock() {
    if (!m_locked)
        return;
    m_file->unlock();
    m_locked = false;
}
