/*
 * Keeps the recent paths in memory and copies them from and to numbered settings entries. Add and
 * Remove change only the memory, so Save must follow for a change to last.
 */
#include "app/RecentFileList.h"

#include "platform/SettingsStore.h"

namespace {
const QString kSection = QStringLiteral("Recent File List");
QString Key(int i) {
    return QStringLiteral("File%1").arg(i + 1);
}
} // namespace

void CRecentFileList::Load() {
    CSettingsStore store;
    m_entries.clear();
    for (int i = 0; i < m_size; ++i) {
        const QString path = store.GetString(kSection, Key(i));
        // Skipping empty and repeated entries closes gaps: stored File1 and File3 become positions
        // 0 and 1.
        if (!path.isEmpty() && !m_entries.contains(path))
            m_entries.append(path);
    }
}

void CRecentFileList::Save() const {
    CSettingsStore store;
    for (int i = 0; i < m_size; ++i) {
        if (i < m_entries.size())
            store.PutString(kSection, Key(i), m_entries[i]);
        else if (store.Contains(kSection, Key(i)))
            store.Remove(kSection, Key(i));
    }
}

void CRecentFileList::Add(const QString& path) {
    if (path.isEmpty())
        return;
    // Removing the path first keeps it listed once.
    m_entries.removeAll(path);
    m_entries.prepend(path);
    while (m_entries.size() > m_size)
        m_entries.removeLast();
}

void CRecentFileList::Remove(const QString& path) {
    m_entries.removeAll(path);
}
