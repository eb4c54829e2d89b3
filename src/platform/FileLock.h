#pragma once

#include <QString>
#include <utility>

// Exclusive file access between the program's processes: an advisory flock() lock held on an open
// descriptor, standing in for a file opened "with no sharing". Every process of ours honours it;
// other programs, deleting and renaming do not, so code that deletes or overwrites a lockable file
// tests IsHeldElsewhere first.
class CFileLock {
public:
    enum Mode { Shared, Exclusive };

    CFileLock() = default;
    ~CFileLock();
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    // Opens the file (read-write, created when createIfMissing; read-only when it cannot be written)
    // and takes the lock without waiting. Returns false when the file cannot be opened or the lock
    // is held elsewhere in a conflicting mode (HeldElsewhere() then tells which). Only regular files
    // and folders are opened: a named pipe, a device or a socket is refused without waiting.
    bool Open(const QString& path, Mode mode, bool createIfMissing = false);
    // Takes over a descriptor that already holds the lock (a dup of another holder's descriptor
    // shares that holder's lock); whatever this object held before is released.
    void Adopt(int fd);
    // Releases the lock and closes the descriptor.
    void Release();
    // Exchanges the held locks of the two objects (a lock taken on a file under a temporary name
    // is handed to the holder of the file it replaced).
    void Swap(CFileLock& other) noexcept {
        std::swap(m_fd, other.m_fd);
        std::swap(m_heldElsewhere, other.m_heldElsewhere);
    }

    bool IsHeld() const { return m_fd >= 0; }
    bool HeldElsewhere() const { return m_heldElsewhere; }
    // The open descriptor while the lock is held (-1 otherwise); reads and writes may use it.
    int Descriptor() const { return m_fd; }

    // True when another descriptor (in this or any other process) holds a lock on the file that
    // keeps an exclusive lock out. A missing file is held by nobody.
    static bool IsHeldElsewhere(const QString& path);

private:
    int m_fd = -1;
    bool m_heldElsewhere = false;
};
