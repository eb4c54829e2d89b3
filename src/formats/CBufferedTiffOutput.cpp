/*
 * Gives libtiff a set of file callbacks that gather adjoining writes in one buffer and pass them
 * on with positioned writes. The position and length libtiff sees are kept in members, so seeks
 * and size queries cost no system call. A read, a write elsewhere, a full buffer or the close
 * flushes what is held. The first failure is remembered until the next Open, so Close can report
 * it.
 */
#include "formats/CBufferedTiffOutput.h"

#include "formats/TIFFUty.h"
#include "platform/PwriteFully.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

CBufferedTiffOutput::~CBufferedTiffOutput() {
    Close();
}

TIFF* CBufferedTiffOutput::Open(const QString& path, const char* mode) {
    Close();
    const QByteArray native = QFile::encodeName(path);
    m_fd = ::open(native.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0)
        return nullptr;
    m_held.clear();
    m_held.reserve(kHeld);
    m_heldAt = m_pos = m_end = 0;
    m_failed = false;
    CTIFFUty::InstallDiagnosticHandlers();
    // libtiff keeps `this` as its handle, so the object must stay in place until Close.
    m_tif = TIFFClientOpen(native.constData(), mode, this, Read, Write, Seek, CloseFile, Size, Map, Unmap);
    // libtiff does not call the close callback when opening fails, so the descriptor is closed
    // here.
    if (!m_tif) {
        ::close(m_fd);
        m_fd = -1;
    }
    return m_tif;
}

bool CBufferedTiffOutput::Close() {
    if (m_tif) {
        TIFFClose(m_tif); // ends in CloseFile
        m_tif = nullptr;
    }
    if (m_fd >= 0)
        CloseFile(this);
    return !m_failed;
}

bool CBufferedTiffOutput::WriteAt(uint64_t at, const uint8_t* data, size_t size) {
    return PwriteFully(m_fd, at, data, size);
}

bool CBufferedTiffOutput::Flush() {
    if (!m_held.empty() && !m_failed)
        m_failed = !WriteAt(m_heldAt, m_held.data(), m_held.size());
    // Dropped even after a failure: the bytes are not tried again, and m_failed makes later writes
    // fail.
    m_held.clear();
    return !m_failed;
}

tmsize_t CBufferedTiffOutput::Read(thandle_t h, void* data, tmsize_t size) {
    auto* self = static_cast<CBufferedTiffOutput*>(h);
    // pread sees only the file, so held bytes must reach it first.
    if (size < 0 || !self->Flush())
        return -1;
    const ssize_t n = ::pread(self->m_fd, data, size_t(size), static_cast<off_t>(self->m_pos));
    if (n > 0)
        self->m_pos += uint64_t(n);
    return n;
}

tmsize_t CBufferedTiffOutput::Write(thandle_t h, void* data, tmsize_t size) {
    auto* self = static_cast<CBufferedTiffOutput*>(h);
    if (size < 0 || self->m_failed)
        return -1;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const size_t n = size_t(size);
    // With 24 bytes held from 1000, only a write at 1024 continues the buffer.
    const bool follows = !self->m_held.empty() && self->m_pos == self->m_heldAt + self->m_held.size();
    if (!(follows && self->m_held.size() + n <= kHeld)) {
        // Elsewhere in the file, or more than fits: what is held goes first, so the bytes reach
        // the file in the order they were written.
        if (!self->Flush())
            return -1;
        // A piece as large as the buffer goes straight to the file; a smaller one starts a new
        // buffer at the current position.
        if (n >= kHeld) {
            if (!self->WriteAt(self->m_pos, bytes, n)) {
                self->m_failed = true;
                return -1;
            }
        } else {
            self->m_heldAt = self->m_pos;
        }
    }
    if (n < kHeld)
        self->m_held.insert(self->m_held.end(), bytes, bytes + n);
    self->m_pos += n;
    // A write after seeking back must not shorten the recorded length.
    self->m_end = std::max(self->m_end, self->m_pos);
    return size;
}

toff_t CBufferedTiffOutput::Seek(thandle_t h, toff_t offset, int whence) {
    auto* self = static_cast<CBufferedTiffOutput*>(h);
    switch (whence) {
    case SEEK_SET:
        self->m_pos = offset;
        break;
    case SEEK_CUR:
        self->m_pos += offset;
        break;
    case SEEK_END:
        self->m_pos = self->m_end + offset;
        break;
    default:
        return toff_t(-1);
    }
    return self->m_pos;
}

int CBufferedTiffOutput::CloseFile(thandle_t h) {
    auto* self = static_cast<CBufferedTiffOutput*>(h);
    // Already closed: Close calls this again only if TIFFClose left the descriptor open.
    if (self->m_fd < 0)
        return 0;
    self->Flush();
    if (::close(self->m_fd) != 0)
        self->m_failed = true;
    self->m_fd = -1;
    return self->m_failed ? -1 : 0;
}

toff_t CBufferedTiffOutput::Size(thandle_t h) {
    return static_cast<CBufferedTiffOutput*>(h)->m_end;
}
