#include "scanviews/SessionWorkEntries.h"

#include "base/FileUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QSet<QString> CSessionWorkEntries::NamesIn(const QString& folder) {
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return QSet<QString>(names.begin(), names.end());
}

void CSessionWorkEntries::SessionStarts(const QString& folder) {
    // A session whose end was not told (no other form's session can have run since: only one
    // scan runs at a time) counts as ended now.
    SessionEnded(folder);
    m_before = NamesIn(folder);
    m_started = true;
}

void CSessionWorkEntries::SessionEnded(const QString& folder) {
    if (!m_started)
        return;
    m_own.unite(NamesIn(folder).subtract(m_before));
    m_before.clear();
    m_started = false;
}

void CSessionWorkEntries::RemoveOwnEntries(const QString& folder) {
    const QDir dir(folder);
    for (const QString& name : std::as_const(m_own)) {
        const QString path = dir.filePath(name);
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink()) {
            DeleteFolderTree(path);
            dir.rmdir(name);
        } else {
            QFile::remove(path);
        }
    }
    m_own.clear();
}
