#include "platform/NamedLock.h"

#include "platform/PrivateTempFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <pwd.h>
#include <unistd.h>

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

CNamedLock::RuntimeFolderChoice CNamedLock::ChooseRuntimeFolder() {
    RuntimeFolderChoice choice;
    // Qt refuses (and answers "") a runtime folder that is no folder of this user.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty() && QDir(runtime).exists()) {
        choice.folder = runtime;
        return choice;
    }
    QString why;
    const QString temp = PrivateTempFolderPath();
    if (EnsurePrivateFolder(temp, &why)) {
        choice.folder = temp;
        return choice;
    }
    // Both names are taken: the lock files and the socket go into a private folder of the
    // user's own cache, never into a folder another user could have made.
    // Named as Qt names it: "<temporary folder>/runtime-<user name>" without XDG_RUNTIME_DIR.
    QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (xdg.isEmpty()) {
        const passwd* pw = ::getpwuid(::geteuid());
        xdg = QDir::tempPath() + QStringLiteral("/runtime-") +
              (pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(::geteuid()));
    }
    choice.refused << xdg << temp;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        return choice;
    QDir().mkpath(cache);
    const QString own = cache + QStringLiteral("/velmora-runtime");
    if (EnsurePrivateFolder(own))
        choice.folder = own;
    return choice;
}

CNamedLock::CNamedLock(const QString& name) {
    const QString folder = RuntimeFolder();
    if (!folder.isEmpty())
        m_fileName = folder + u'/' + SafeFileName(name) + QStringLiteral(".lock");
    m_file = std::make_unique<QLockFile>(m_fileName);
    // Only a dead owner makes a lock stale; age alone never does.
    m_file->setStaleLockTime(0);
}

CNamedLock::~CNamedLock() {
    Unlock();
}

bool CNamedLock::TryLock() {
    if (m_locked)
        return true;
    if (m_fileName.isEmpty()) {
        m_cannotBeMade = true;
        return false;
    }
    m_locked = m_file->tryLock(0);
    // Only a lock another process holds is worth waiting for.
    m_cannotBeMade = !m_locked && m_file->error() != QLockFile::LockFailedError;
    return m_locked;
}

bool CNamedLock::Lock(int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!TryLock()) {
        if (m_cannotBeMade)
            return false;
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
