#pragma once

#include <QString>
#include <QStringList>

// The recent-file list of the File menu: most recent first, at most a fixed number of entries,
// kept in the per-user settings section "Recent File List" as "File1" ... "File<n>".
class CRecentFileList {
public:
    explicit CRecentFileList(int size = 10) : m_size(size) {}

    void Load();
    // Writes the entries and removes stored ones past the list's end.
    void Save() const;
    // Puts a path first (moving it when already listed); the oldest entry falls off the end.
    void Add(const QString& path);
    void Remove(const QString& path);
    const QStringList& Entries() const { return m_entries; }
    int Size() const { return m_size; }

private:
    int m_size;
    QStringList m_entries;
};
