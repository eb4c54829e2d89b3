/*
 * Loads a file into one buffer and serves bytes and lines from it through a single read position.
 * Open settles the encoding once for the whole file, and line reading is built on Read, which
 * moves the position. After a shared open the descriptor is already closed and only the buffer
 * remains; an exclusive open keeps it, because the lock lasts only while it is open.
 */
#include "base/CLFStdioFile.h"

#include "platform/OpenRegularFile.h"
#include "platform/TextCodec.h"

#include <QFile>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

CLFStdioFile::~CLFStdioFile() {
    Close();
}

bool CLFStdioFile::Open(const QString& path, bool exclusive) {
    Close();
    const int fd = OpenRegularFile(path, O_RDONLY);
    if (fd < 0)
        return false;
    if (exclusive && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    QFile file;
    // The local QFile must not close the descriptor when it goes out of scope, since that would
    // end the lock of an exclusive open.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        ::close(fd);
        return false;
    }
    m_buffer = file.readAll();
    // UTF-16 text (with its byte-order mark or without) is held as UTF-8, so that lines and
    // fields split as in every other file.
    if (HasUtf16ByteOrderMark(m_buffer) || Utf16WithoutByteOrderMark(m_buffer) != 0)
        m_buffer = DecodeText(m_buffer).toUtf8();
    m_fd = fd;
    m_loaded = true;
    m_utf8 = IsValidUtf8(m_buffer);
    // The mark is skipped, not removed: GetLength still counts its three bytes, and Seek to offset
    // 0 goes back in front of them.
    m_pos = m_buffer.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    if (!exclusive) {
        ::close(m_fd);
        m_fd = -1;
    }
    return true;
}

void CLFStdioFile::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_loaded = false;
    m_buffer.clear();
    m_pos = 0;
}

qint64 CLFStdioFile::Read(void* dest, qint64 n) {
    if (n < 0 || m_pos + n > m_buffer.size())
        return 0;
    std::memcpy(dest, m_buffer.constData() + m_pos, static_cast<size_t>(n));
    m_pos += n;
    return n;
}

bool CLFStdioFile::ReadLineBytes(QByteArray& line) {
    line.clear();
    char c = 0;
    while (Read(&c, 1) == 1) {
        if (c == '\r') {
            char next = 0;
            // The byte after a CR has to be read to recognise CR LF. Any other byte is given back:
            // in "a\rb" the next line starts at "b".
            if (Read(&next, 1) == 1 && next != '\n')
                --m_pos;
            break;
        }
        if (c == '\n')
            break;
        line.append(c);
    }
    return !line.isEmpty();
}

bool CLFStdioFile::ReadString(QString& line) {
    QByteArray bytes;
    const bool got = ReadLineBytes(bytes);
    line = m_utf8 ? QString::fromUtf8(bytes) : DecodeText(bytes);
    return got;
}

qint64 CLFStdioFile::Seek(qint64 offset, SeekOrigin origin) {
    qint64 target = m_pos;
    if (origin == begin)
        target = offset;
    else if (origin == current)
        target = m_pos + offset;
    if (origin != end)
        m_pos = qBound<qint64>(0, target, m_buffer.size());
    return 0;
}
