#pragma once

#include <QByteArray>
#include <QString>

// Writes a file the user keeps without ever leaving a half-written one in its place: the new
// content goes (through a 64 KiB buffer) to a temporary file "<target>.XXXXXX" in the target's
// folder, which is flushed, fsync'ed and then
// renamed over the target. Until that rename the old file stays whole; when any step fails the
// temporary file is removed and the target is untouched. A new file takes over the permission bits
// of the file it replaces.
//
//   CAtomicFileWriter w(path);
//   if (!w.Open() || !w.Write(data) || !w.Commit()) report(w.ErrorString());
class CAtomicFileWriter {
public:
    enum Step { StepOpen, StepWrite, StepFlush, StepSync, StepRename };

    explicit CAtomicFileWriter(const QString& target);
    // Discards an uncommitted temporary file.
    ~CAtomicFileWriter();
    CAtomicFileWriter(const CAtomicFileWriter&) = delete;
    CAtomicFileWriter& operator=(const CAtomicFileWriter&) = delete;

    bool Open();
    bool Write(const char* data, qint64 size);
    bool Write(const QByteArray& data) { return Write(data.constData(), data.size()); }
    // Flushes, syncs and renames over the target. After success the writer is closed.
    bool Commit();
    // Drops the temporary file; the target is left as it was.
    void Abort();

    QString Target() const { return m_target; }
    QString TempPath() const { return m_tempPath; }
    // The step that failed and why (empty when none did).
    QString ErrorString() const { return m_error; }

    // Writes a whole file in one go.
    static bool WriteFile(const QString& target, const QByteArray& data, QString* error = nullptr);

    // Test seam: the next writer that reaches this step fails there as the system would (ENOSPC
    // for writes, EIO otherwise). Cleared once it has fired.
    static void FailNextAtStepForTest(Step step);
    static void ClearFailureForTest();

private:
    bool Fail(Step step, int err);
    bool WriteOut(const char* data, qint64 size);

    static constexpr qint64 kBufferSize = 64 * 1024;

    QString m_target;
    QString m_tempPath;
    int m_fd = -1;
    QByteArray m_buffer;
    QString m_error;
};
