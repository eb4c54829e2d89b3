#pragma once

#include <QByteArray>
#include <QString>

// A read-only text file held whole in memory and handed out line by line. CR, LF and CR LF all
// end a line. The file is decoded as UTF-8 when it is valid UTF-8 (a leading byte-order mark is
// dropped), else as CP932, so files from Japanese Windows machines read correctly. A file that
// begins with a UTF-16 byte-order mark is read as UTF-16 and handed out as UTF-8.
class CLFStdioFile {
public:
    enum SeekOrigin { begin, current, end };

    CLFStdioFile() = default;
    virtual ~CLFStdioFile();
    CLFStdioFile(const CLFStdioFile&) = delete;
    CLFStdioFile& operator=(const CLFStdioFile&) = delete;

    // Reads the whole file. With `exclusive` the file is also locked (advisory, non-blocking)
    // until Close, and the open fails while another holder of ours has it locked.
    virtual bool Open(const QString& path, bool exclusive = false);
    void Close();
    bool IsOpen() const { return m_fd >= 0 || m_loaded; }

    // Copies n bytes and advances; 0 (nothing copied) when fewer than n bytes remain.
    virtual qint64 Read(void* dest, qint64 n);
    // Reads the next line without its line end; true when the line is not empty. An empty line
    // therefore reads like the end of the file.
    virtual bool ReadString(QString& line);
    // The raw bytes of the next line (same rules as ReadString).
    bool ReadLineBytes(QByteArray& line);
    // Moves the read position from the start or the current position; `end` leaves it. Returns 0.
    virtual qint64 Seek(qint64 offset, SeekOrigin origin);
    virtual qint64 GetLength() const { return m_buffer.size(); }

private:
    QByteArray m_buffer;
    qint64 m_pos = 0;
    int m_fd = -1;
    bool m_loaded = false;
    bool m_utf8 = true;
};
