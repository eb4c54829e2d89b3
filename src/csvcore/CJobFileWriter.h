#pragma once

#include "platform/AtomicFileWriter.h"
#include "platform/FileLock.h"

#include <QByteArray>
#include <QString>

// Writes one file of a CSV job without ever leaving a half-written file in its place and without
// letting the job go free: the content goes to a temporary file in the job folder, which is
// locked exclusively, flushed and renamed over the old file. The lock is on the new file, so it
// moves with it: after Commit the caller takes it over with TakeLock and the job stays held.
//
// A job made of several files is replaced in two steps: Stage writes every file whole beside its
// target (the old files untouched), and only when all are staged does CommitStaged put each in
// place. A full disk therefore fails while staging, with the old job whole.
class CJobFileWriter {
public:
    explicit CJobFileWriter(const QString& target) : m_writer(target) {}

    // Writes the whole content and renames it over the target. False, with the target untouched
    // and ErrorString() telling why, when a step fails.
    bool Write(const QByteArray& content);
    // Writes the whole content under a free name beside the target; the target is not touched.
    bool Stage(const QByteArray& content);
    // Syncs the staged file and renames it over the target.
    bool CommitStaged();
    // Drops a staged file that was not committed (also done at destruction).
    void Abort();

    QString Target() const { return m_writer.Target(); }
    QString ErrorString() const { return m_error; }
    // Hands the lock held on the new file over to the caller's lock (releasing what it held).
    void TakeLock(CFileLock& holder);

    // Test seam: the next job file whose name ends with the suffix fails at that step
    // (CAtomicFileWriter::FailNextAtStepForTest armed just before it is written).
    static void FailNextWriteForTest(const QString& suffix, CAtomicFileWriter::Step step);

private:
    bool Failed(const QString& error);

    CAtomicFileWriter m_writer;
    CFileLock m_lock;
    QString m_error;
};
