#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class QLockFile;

// A lock shared by every process of the user under one name, standing in for a named mutex:
// a QLockFile "<name>.lock" in the per-user runtime folder. A lock left behind by a process that
// has died is taken over; a lock held by a live process is never treated as stale, however old.
class CNamedLock {
public:
    explicit CNamedLock(const QString& name);
    ~CNamedLock();
    CNamedLock(const CNamedLock&) = delete;
    CNamedLock& operator=(const CNamedLock&) = delete;

    // Takes the lock if it is free (or stale). Returns true when this object holds it.
    bool TryLock();
    // Waits in 100 ms steps until the lock is free; negative timeout = for ever. Returns false at
    // once when the lock file cannot be made at all (CannotBeMade): no wait would change that.
    bool Lock(int timeoutMs = -1);
    void Unlock();
    bool IsLocked() const { return m_locked; }

    // The lock file's path (empty when there is no runtime folder to hold it).
    QString FileName() const { return m_fileName; }
    // True after a failed TryLock/Lock when the lock file could not be made (no folder, no right
    // to write there), as opposed to a lock another process holds.
    bool CannotBeMade() const { return m_cannotBeMade; }

    // Where the lock files and the hand-over socket go, and which folders were refused for it.
    struct RuntimeFolderChoice {
        QString folder;      // empty when no private folder could be had
        QStringList refused; // set when a folder of the user's cache had to be taken instead
    };
    // The per-user runtime folder ($XDG_RUNTIME_DIR, else the private temporary folder). When
    // neither is a private folder of this user (another user has taken both names), a private
    // folder in the user's cache is used, and the refused folders are named.
    static RuntimeFolderChoice ChooseRuntimeFolder();
    static QString RuntimeFolder() { return ChooseRuntimeFolder().folder; }

private:
    QString m_fileName;
    std::unique_ptr<QLockFile> m_file;
    bool m_locked = false;
    bool m_cannotBeMade = false;
};
