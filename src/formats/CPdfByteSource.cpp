/*
 * Serves bytes by offset from an open descriptor or a copied vector. Block reads go through
 * ReadRaw, which clamps them to the size recorded at opening; the searches use Read chunk by
 * chunk, while Matches and SkipWs step through At. A failed read surfaces as ReadError, but a file
 * that has since shrunk just yields fewer bytes. The const readers refill the shared window
 * without a lock, so threads must not use one object at the same time.
 */
#include "formats/CPdfByteSource.h"

#include "formats/PdfSyntax.h"
#include "platform/OpenRegularFile.h"
#include "platform/PreadFully.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kWindow = 4096; // the window single bytes are read from

} // namespace

CPdfByteSource::~CPdfByteSource() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CPdfByteSource::Open(const QString& path) {
    const int fd = OpenRegularFile(path, O_RDONLY);
    if (fd < 0)
        return false;
    struct stat st {};
    // The new file is checked before the old descriptor is closed, so a failed Open leaves the
    // current source usable.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    m_inMemory = false;
    m_bytes.clear();
    m_size = uint64_t(st.st_size);
    // The window may still hold bytes of the previous source; kNone forces At to refill it.
    m_windowAt = kNone;
    return true;
}

void CPdfByteSource::Assign(const std::vector<uint8_t>& bytes) {
    m_bytes = bytes;
    m_inMemory = true;
    m_size = bytes.size();
    m_windowAt = kNone;
}

size_t CPdfByteSource::ReadRaw(uint64_t offset, size_t length, char* out) const {
    if (offset >= m_size || length == 0)
        return 0;
    // Subtracting avoids overflow in offset + length: with size 100, offset 90 and length 20, 10
    // bytes are read.
    length = size_t(std::min<uint64_t>(length, m_size - offset));
    if (m_inMemory) {
        std::memcpy(out, m_bytes.data() + offset, length);
        return length;
    }
    // Fewer bytes when the file is shorter now than when it was opened.
    const ssize_t done = PreadFully(m_fd, offset, out, length);
    if (done < 0)
        throw ReadError();
    return size_t(done);
}

void CPdfByteSource::Read(uint64_t offset, size_t length, std::string& out) const {
    out.clear();
    if (offset >= m_size)
        return;
    out.resize(size_t(std::min<uint64_t>(length, m_size - offset)));
    // The second resize trims the buffer to what was actually read.
    out.resize(ReadRaw(offset, out.size(), out.data()));
}

void CPdfByteSource::Read(uint64_t offset, size_t length, std::vector<uint8_t>& out) const {
    out.clear();
    if (offset >= m_size)
        return;
    out.resize(size_t(std::min<uint64_t>(length, m_size - offset)));
    out.resize(ReadRaw(offset, out.size(), reinterpret_cast<char*>(out.data())));
}

int CPdfByteSource::At(uint64_t pos) const {
    if (pos >= m_size)
        return -1;
    if (m_inMemory)
        return m_bytes[size_t(pos)];
    if (m_windowAt == kNone || pos < m_windowAt || pos - m_windowAt >= m_window.size()) {
        // Invalidated first, so that a ReadError during the refill cannot leave the old offset
        // paired with changed contents.
        m_windowAt = kNone;
        // Windows are aligned: pos 5000 loads 4096 to 8191.
        const uint64_t at = pos - pos % kWindow;
        Read(at, kWindow, m_window);
        m_windowAt = at;
        if (pos - at >= m_window.size())
            return -1;
    }
    return static_cast<unsigned char>(m_window[size_t(pos - m_windowAt)]);
}

bool CPdfByteSource::Matches(uint64_t pos, std::string_view what) const {
    // At gives -1 past the end, which equals no byte value, so text running over the end is a
    // mismatch.
    for (size_t i = 0; i < what.size(); ++i)
        if (At(pos + i) != static_cast<unsigned char>(what[i]))
            return false;
    return true;
}

uint64_t CPdfByteSource::SkipWs(uint64_t pos) const {
    for (int c = At(pos); c >= 0 && PdfIsWs(char(c)); c = At(pos))
        ++pos;
    return std::min(pos, m_size);
}

uint64_t CPdfByteSource::Find(std::string_view what, uint64_t from, uint64_t to) const {
    const uint64_t limit = std::min(to, m_size);
    if (what.empty() || from >= limit)
        return kNone;
    std::string text;
    // Occurrences starting in [at, at + chunk); the text read reaches past it by what's length
    // less one so that one crossing the chunk's end is found in this chunk.
    for (uint64_t at = from; at < limit; at += m_chunk) {
        // With a chunk of 4 and a 3-byte text, 6 bytes are read, covering starts 0 to 3; limit
        // cuts off matches ending beyond it.
        Read(at, size_t(std::min<uint64_t>(uint64_t(m_chunk) + what.size() - 1, limit - at)), text);
        const size_t k = text.find(what);
        if (k != std::string::npos && k < m_chunk)
            return at + k;
        if (text.empty())
            break; // the file ended early
    }
    return kNone;
}

uint64_t CPdfByteSource::FindLast(std::string_view what, uint64_t at) const {
    if (what.empty() || what.size() > m_size)
        return kNone;
    // Occurrences starting in [begin, end), chunk by chunk towards the start of the file.
    uint64_t end = std::min(at, m_size - what.size()) + 1;
    std::string text;
    while (end > 0) {
        const uint64_t begin = end - std::min<uint64_t>(end, m_chunk);
        Read(begin, size_t(end - begin + what.size() - 1), text);
        const size_t k = text.rfind(what, size_t(end - begin - 1));
        if (k != std::string::npos)
            return begin + k;
        end = begin;
    }
    return kNone;
}
