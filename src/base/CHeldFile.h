#pragma once

#include "platform/FileLock.h"

#include <QString>
#include <QtGlobal>

// A file that a running scan keeps open read-only with exclusive access, so that no other program
// of ours changes it while pages are collected into it (the multipage target of a scan). It is
// closed only while a page is written into it. The path stays known after Close, so the holder
// can tell which file it last held and open it again.
class CHeldFile {
public:
    CHeldFile() = default;
    CHeldFile(const CHeldFile&) = delete;
    CHeldFile& operator=(const CHeldFile&) = delete;

    // Opens an existing file and takes the exclusive hold; false when the file is missing or held
    // elsewhere (the path is remembered either way).
    bool Open(const QString& path);
    void Close();

    bool IsOpen() const { return m_lock.IsHeld(); }
    QString Path() const { return m_path; }
    // Size of the held file in bytes; 0 when none is open.
    qint64 Length() const;

private:
    QString m_path;
    CFileLock m_lock;
};
