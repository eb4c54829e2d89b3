/*
 * Keeps a list of paths in memory, newest first, and mirrors it to numbered settings keys. Add
 * saves at once, but Remove changes only the memory, so its caller has to call Save.
 */
#include "app/CRecentFileList.h"

#include "platform/SettingsStore.h"

#include <QFileInfo>

namespace {
const QString kSection = QStringLiteral("Recent File List");

bool SameFile(const QString& a, const QString& b) {
    const QString ca = QFileInfo(a).canonicalFilePath(), cb = QFileInfo(b).canonicalFilePath();
    // canonicalFilePath is empty for a missing file; without the test two different missing files
    // would count as the same.
    return a == b || (!ca.isEmpty() && ca == cb);
}
} // namespace

void CRecentFileList::Load() {
    CSettingsStore store;
    m_files.clear();
    for (int i = 1; i <= kSize; ++i) {
        const QString path = store.GetString(kSection, QStringLiteral("File%1").arg(i));
        if (!path.isEmpty())
            m_files.append(path);
    }
}

void CRecentFileList::Save() const {
    CSettingsStore store;
    // Unused keys are removed too: with 3 files, File4 to File10 go.
    for (int i = 1; i <= kSize; ++i) {
        const QString key = QStringLiteral("File%1").arg(i);
        if (i <= m_files.size())
            store.PutString(kSection, key, m_files.at(i - 1));
        else
            store.Remove(kSection, key);
    }
}

void CRecentFileList::Add(const QString& path) {
    Remove(path);
    m_files.prepend(path);
    while (m_files.size() > kSize)
        m_files.removeLast();
    Save();
}

void CRecentFileList::Remove(const QString& path) {
    for (qsizetype i = m_files.size() - 1; i >= 0; --i)
        if (SameFile(m_files.at(i), path))
            m_files.removeAt(i);
}
