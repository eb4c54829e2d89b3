#pragma once

#include <QString>
#include <QStringList>

// The recent-file list of the File menu: at most ten paths, the last opened first, kept in the
// per-user settings section "Recent File List" as "File1" .. "File10".
class CRecentFileList {
public:
    static constexpr int kSize = 10;

    void Load();
    void Save() const;
    // Puts a path at the top (an earlier entry of the same file moves up) and saves the list.
    void Add(const QString& path);
    void Remove(const QString& path);
    QStringList Files() const { return m_files; }

private:
    QStringList m_files;
};
