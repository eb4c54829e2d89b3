#pragma once

#include <QString>
#include <QtGlobal>

// A disk-space reservation: a placeholder file whose blocks are really allocated, so that the
// space stays free for the caller's later write. The file is removed when the reservation is
// released or destroyed.
class CSparseFile {
public:
    CSparseFile() = default;
    virtual ~CSparseFile();
    CSparseFile(const CSparseFile&) = delete;
    CSparseFile& operator=(const CSparseFile&) = delete;

    // Replaces any file at the path by a new one of `size` allocated bytes. False when the file
    // cannot be created or the space cannot be allocated (the file is then already removed).
    bool Reserve(const QString& path, qint64 size);
    // Closes and removes the placeholder.
    void Release();

    bool IsOpen() const { return m_fd >= 0; }
    const QString& Path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
};
