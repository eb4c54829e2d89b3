#include "imaging/BufferedTiffInput.h"

#include "platform/PreadFully.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

CBufferedTiffInput::~CBufferedTiffInput() {
    if (m_fd >= 0)
        ::close(m_fd);
}

TIFF* CBufferedTiffInput::Open(int fd, const char* name, const char* mode, TIFFOpenOptions* opts) {
    if (mode[0] != 'r' || std::strchr(mode, '+') != nullptr) {
        ::close(fd); // a handle that writes is never served from a window
        return nullptr;
    }
    auto* input = new CBufferedTiffInput(fd);
    TIFF* tif = TIFFClientOpenExt(name, mode, input, Read, Write, Seek, CloseFile, Size, Map, Unmap, opts);
    if (!tif) {
        delete input; // libtiff calls the close procedure only for a handle it returned
        return nullptr;
    }
    TIFFSetFileno(tif, fd);
    return tif;
}

bool CBufferedTiffInput::Fill(uint64_t at, size_t need) {
    if (!m_window)
        m_window = std::make_unique_for_overwrite<uint8_t[]>(kWindow);
    uint64_t start = at & ~(kWindowAlign - 1);
    if (at + need > start + kWindow)
        start = at;
    // Forgotten first: should the read fail, nothing of an earlier window is served.
    m_windowBytes = 0;
    size_t got = 0;
    const size_t wanted = size_t(at + need - start);
    while (got < wanted) {
        const ssize_t n = ::pread(m_fd, m_window.get() + got, kWindow - got, static_cast<off_t>(start + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break; // the end of the file
        got += size_t(n);
    }
    m_windowAt = start;
    m_windowBytes = got;
    return true;
}

tmsize_t CBufferedTiffInput::Read(thandle_t h, void* data, tmsize_t size) {
    auto* self = static_cast<CBufferedTiffInput*>(h);
    if (size < 0)
        return -1;
    const size_t n = size_t(size);
    if (n > kWindow) {
        const ssize_t got = PreadFully(self->m_fd, self->m_pos, data, n);
        if (got > 0)
            self->m_pos += uint64_t(got);
        return got;
    }
    const bool held = self->m_window && self->m_pos >= self->m_windowAt &&
                      self->m_pos + n <= self->m_windowAt + self->m_windowBytes;
    if (!held && !self->Fill(self->m_pos, n))
        return -1;
    const uint64_t skip = self->m_pos - self->m_windowAt;
    const size_t got = skip < self->m_windowBytes ? std::min(n, size_t(self->m_windowBytes - skip)) : 0;
    if (got > 0)
        std::memcpy(data, self->m_window.get() + skip, got);
    self->m_pos += got;
    return tmsize_t(got);
}

toff_t CBufferedTiffInput::Seek(thandle_t h, toff_t offset, int whence) {
    auto* self = static_cast<CBufferedTiffInput*>(h);
    uint64_t to = 0;
    switch (whence) {
    case SEEK_SET:
        to = offset;
        break;
    case SEEK_CUR:
        to = self->m_pos + offset; // a step back comes as its two's complement
        break;
    case SEEK_END: {
        struct stat st {};
        if (::fstat(self->m_fd, &st) != 0)
            return toff_t(-1);
        to = uint64_t(st.st_size) + offset;
        break;
    }
    default:
        errno = EINVAL;
        return toff_t(-1);
    }
    if (int64_t(to) < 0) {
        errno = EINVAL;
        return toff_t(-1);
    }
    self->m_pos = to;
    return to;
}

int CBufferedTiffInput::CloseFile(thandle_t h) {
    auto* self = static_cast<CBufferedTiffInput*>(h);
    const int fd = self->m_fd;
    self->m_fd = -1;
    delete self;
    return ::close(fd);
}

toff_t CBufferedTiffInput::Size(thandle_t h) {
    // Asked afresh each time: libtiff bounds strip and value reads by it, and a file may grow
    // while a handle is open.
    struct stat st {};
    return ::fstat(static_cast<CBufferedTiffInput*>(h)->m_fd, &st) == 0 ? toff_t(st.st_size) : 0;
}
