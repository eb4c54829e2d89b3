#pragma once

#include <QString>

// Disk space held for a later write: a placeholder file whose blocks are really allocated
// (posix_fallocate) and that is removed again when the reservation is released or destroyed.
class CSpaceReservation {
public:
    CSpaceReservation() = default;
    ~CSpaceReservation();
    CSpaceReservation(const CSpaceReservation&) = delete;
    CSpaceReservation& operator=(const CSpaceReservation&) = delete;

    // Creates the placeholder (which must not exist yet) and allocates the bytes. On failure
    // (no space, no folder, the name taken) nothing is left behind, false is returned and
    // ErrorCode()/ErrorString() tell why.
    bool Reserve(const QString& path, qint64 bytes);
    // Removes the placeholder; nothing happens when none is held.
    void Release();

    bool IsReserved() const { return !m_path.isEmpty(); }
    QString Path() const { return m_path; }
    qint64 Size() const { return m_size; }
    int ErrorCode() const { return m_error; }
    QString ErrorString() const;

private:
    QString m_path;
    qint64 m_size = 0;
    int m_error = 0;
};
