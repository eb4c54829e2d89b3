/*
 * Builds a message by appending to m_bytes and reads it back by moving m_at forward, so values
 * must be taken in the order they were put. Send writes a 32-bit length and then the bytes;
 * Receive replaces the content with the next such message. Both rely on loops that finish partial
 * transfers.
 */
#include "praxsdrv/CSaneWire.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The most a message may say it holds: larger means the stream is broken.
constexpr uint32_t kMaxMessage = 64u << 20;

bool IsSocket(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

} // namespace

void CSaneWire::PutInt(int32_t v) {
    const size_t at = m_bytes.size();
    m_bytes.resize(at + sizeof v);
    std::memcpy(m_bytes.data() + at, &v, sizeof v);
}

void CSaneWire::PutString(const char* s) {
    // The flag keeps null apart from empty: null takes 4 bytes, "" takes 8 (flag and zero length),
    // "ab" takes 10.
    PutInt(s ? 1 : 0);
    if (s)
        PutBytes(s, std::strlen(s));
}

void CSaneWire::PutBytes(const void* data, size_t n) {
    PutInt(int32_t(n));
    const size_t at = m_bytes.size();
    m_bytes.resize(at + n);
    if (n)
        std::memcpy(m_bytes.data() + at, data, n);
}

bool CSaneWire::GetInt(int32_t* v) {
    // m_at never passes the size, so the unsigned subtraction cannot wrap.
    if (m_bytes.size() - m_at < sizeof *v)
        return false;
    std::memcpy(v, m_bytes.data() + m_at, sizeof *v);
    m_at += sizeof *v;
    return true;
}

bool CSaneWire::GetString(std::string* s, bool* present) {
    int32_t has = 0;
    if (!GetInt(&has))
        return false;
    if (present)
        *present = has != 0;
    s->clear();
    if (!has)
        return true;
    std::vector<uint8_t> bytes;
    if (!GetBytes(&bytes))
        return false;
    s->assign(bytes.begin(), bytes.end());
    return true;
}

bool CSaneWire::GetBytes(std::vector<uint8_t>* bytes) {
    int32_t n = 0;
    // A negative length is refused before the cast would make it huge. When the length is bad,
    // m_at has already moved past it.
    if (!GetInt(&n) || n < 0 || m_bytes.size() - m_at < size_t(n))
        return false;
    bytes->assign(m_bytes.begin() + long(m_at), m_bytes.begin() + long(m_at + size_t(n)));
    m_at += size_t(n);
    return true;
}

void CSaneWire::Clear() {
    m_bytes.clear();
    m_at = 0;
}

bool CSaneWire::Send(int fd) const {
    const uint32_t n = uint32_t(m_bytes.size());
    std::vector<uint8_t> frame(sizeof n + m_bytes.size());
    std::memcpy(frame.data(), &n, sizeof n);
    if (!m_bytes.empty())
        std::memcpy(frame.data() + sizeof n, m_bytes.data(), m_bytes.size());
    return WriteAll(fd, frame.data(), frame.size());
}

bool CSaneWire::Receive(int fd, int timeoutMs) {
    Clear();
    // A negative timeout skips the poll and leaves the waiting to the blocking read.
    if (timeoutMs >= 0) {
        pollfd p{fd, POLLIN, 0};
        int r;
        do
            r = poll(&p, 1, timeoutMs);
        while (r < 0 && errno == EINTR);
        if (r <= 0)
            return false;
    }
    uint32_t n = 0;
    // The length is checked before the resize, so a broken stream cannot demand a huge allocation.
    if (!ReadAll(fd, &n, sizeof n) || n > kMaxMessage)
        return false;
    m_bytes.resize(n);
    return n == 0 || ReadAll(fd, m_bytes.data(), n);
}

bool CSaneWire::WriteAll(int fd, const void* data, size_t n) {
    const bool socket = IsSocket(fd);
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        // MSG_NOSIGNAL exists only for send, which needs a socket; pipes go through write.
        const ssize_t w = socket ? send(fd, p, n, MSG_NOSIGNAL) : write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool CSaneWire::ReadAll(int fd, void* data, size_t n) {
    auto* p = static_cast<uint8_t*>(data);
    while (n > 0) {
        const ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        // Zero means the other end closed; part of the buffer may already be filled.
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}
