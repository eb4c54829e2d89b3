#pragma once

#include "platform/SpaceReservation.h"

#include <QString>
#include <QtGlobal>

// A disk-space reservation while a multi-page file is collected: a placeholder file whose blocks
// are really allocated, so that the space stays free for the later write. The file is removed
// when the reservation is released or destroyed.
class CSparseFile {
public:
    CSparseFile() = default;
    virtual ~CSparseFile();
    CSparseFile(const CSparseFile&) = delete;
    CSparseFile& operator=(const CSparseFile&) = delete;

    // Replaces any file at the path by a new placeholder of `size` allocated bytes. False when
    // the file cannot be created or the space cannot be allocated (nothing is left behind).
    bool Reserve(const QString& path, qint64 size);
    // Removes the placeholder.
    void Release();

    bool IsOpen() const { return m_reservation.IsReserved(); }
    QString Path() const { return m_reservation.Path(); }

private:
    CSpaceReservation m_reservation;
};
