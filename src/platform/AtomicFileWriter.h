#pragma once

#include <QByteArray>
#include <QString>

class CFileLock;

// Writes a file the user keeps without ever leaving a half-written one in its place: the new
// content goes (through a 64 KiB buffer) to a hidden temporary file ".vltmp-XXXXXX" in the
// target's folder, which is flushed, fsync'ed and then renamed over the target. Until that rename
// the old file stays whole; when any step fails the temporary file is removed and the target is
// untouched. The temporary name is short whatever the target's name, so a target whose name is at
// the file system's limit can still be written.
//
// The temporary file is held with an exclusive flock() until it has taken the target's place.
// The first write of a process into a folder removes the temporary files that killed runs left
// there (our own name patterns only, and only those no live process holds locked).
//
// A new file takes over the permission bits of the file it replaces; a file that replaces none
// gets 0666 & ~umask, as an ordinary open(O_CREAT) would give it. A target that is a symbolic link
// is written behind the link: the file the link leads to is replaced and the link stays.
//
//   CAtomicFileWriter w(path);
//   if (!w.Open() || !w.Write(data) || !w.Commit()) report(w.ErrorString());
class CAtomicFileWriter {
public:
    // StepReplace: the rename of a staged file (CommitStaged) over its target.
    enum Step { StepOpen, StepWrite, StepFlush, StepSync, StepRename, StepReplace };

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

    // For writers that write a whole file by path: OpenStaged reserves a free name beside the
    // target (TempPath(), ".vlstg-XXXXXX.<extension of the target>", not created); the writer
    // makes the file there; CommitStaged gives it the target's permission bits, syncs it and
    // renames it over the target. Abort (or destruction without a commit) removes whatever the
    // writer left under that name. The reservation is a locked hidden file ".vlstg-XXXXXX" that
    // goes with the commit or the abort.
    bool OpenStaged();
    // The same, the staged name ending in the extension of extensionFrom instead of the
    // target's: a target given through a link is written in the format its given name asks for.
    bool OpenStaged(const QString& extensionFrom);
    bool CommitStaged();
    // A work file of this process (gone before it ends, or with its work folder after a crash)
    // replaces its target complete but is not put on the disk: no fsync of it or of its folder.
    void SetWorkFile(bool workFile) { m_workFile = workFile; }

    // After Open: gives holder a lock on the temporary file that stays with the file once it has
    // replaced the target (the writer's own lock is shared, never released in between).
    bool ShareLockWith(CFileLock& holder) const;

    QString Target() const { return m_target; }
    QString TempPath() const { return m_tempPath; }
    // The step that failed and why (empty when none did).
    QString ErrorString() const { return m_error; }

    // Writes a whole file in one go.
    static bool WriteFile(const QString& target, const QByteArray& data, QString* error = nullptr);
    // Puts a file written by other means on the disk (fsync); false when it cannot be opened or
    // synced.
    static bool SyncFile(const QString& path);
    // Makes a name made or renamed in the file's folder durable (fsync of the folder).
    static void SyncFolderOf(const QString& path);

    // Removes the temporary files of writers that ended without committing or aborting (a killed
    // process) from the folder: names of our own patterns whose lock can be taken. Returns how
    // many files went. Writers run it once per process and folder by themselves.
    static int RemoveStaleTemporaries(const QString& folder);
    // True for a name of our temporary patterns (".vltmp-XXXXXX", ".vlstg-XXXXXX[.ext]", and the
    // KVD library's "..vlstg-XXXXXX.ext.XXXXXX" made while it writes a staged file).
    static bool IsTemporaryName(const QString& fileName);

    // Test seam: the next writer that reaches this step fails there as the system would (ENOSPC
    // for writes, EIO otherwise); with a target, only a writer to that file (writers of work files
    // on the way to it pass). Cleared once it has fired.
    static void FailNextAtStepForTest(Step step, const QString& target = QString());
    static void ClearFailureForTest();

private:
    bool Fail(Step step, int err);
    bool WriteOut(const char* data, qint64 size);
    void CloseReservation();

    static constexpr qint64 kBufferSize = 64 * 1024;

    QString m_target; // the link-resolved target
    QString m_tempPath;
    QString m_reservationPath; // staged: the locked reservation beside the staged name
    unsigned m_mode = 0644;
    int m_fd = -1;
    int m_reservationFd = -1;
    bool m_workFile = false;
    QByteArray m_buffer;
    QString m_error;
};
