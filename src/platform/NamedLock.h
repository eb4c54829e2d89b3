#pragma once

#include <QString>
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
    // Waits in 100 ms steps until the lock is free; negative timeout = for ever.
    bool Lock(int timeoutMs = -1);
    void Unlock();
    bool IsLocked() const { return m_locked; }

    // The lock file's path.
    QString FileName() const { return m_fileName; }

    // The per-user runtime folder that holds the lock files ($XDG_RUNTIME_DIR, else the private
    // temporary folder).
    static QString RuntimeFolder();

private:
    QString m_fileName;
    std::unique_ptr<QLockFile> m_file;
    bool m_locked = false;
};
