#include "platform/AtomicFileWriter.h"

#include "platform/FileLock.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
std::atomic<int> g_failStep{-1};
std::mutex g_failTargetMutex;
QString g_failTarget; // empty: any writer's target

// True (and the seam cleared) when the seam asks this step of a writer to that target to fail.
bool SeamFails(CAtomicFileWriter::Step step, const QString& target) {
    if (g_failStep.load() != static_cast<int>(step))
        return false;
    {
        std::lock_guard lock(g_failTargetMutex);
        if (!g_failTarget.isEmpty() && g_failTarget != target)
            return false;
    }
    int expected = static_cast<int>(step);
    return g_failStep.compare_exchange_strong(expected, -1);
}

// The file a path leads to: symbolic links are followed (relative ones from the link's folder) up
// to 40 levels; a dangling link gives the name it points at, which the write then creates.
QString ResolveLinks(const QString& path) {
    QString current = QFileInfo(path).absoluteFilePath();
    for (int level = 0; level < 40; ++level) {
        struct stat st {};
        const QByteArray native = QFile::encodeName(current);
        if (::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        char buffer[4096];
        const ssize_t n = ::readlink(native.constData(), buffer, sizeof buffer - 1);
        if (n <= 0)
            return current;
        const QString link = QFile::decodeName(QByteArray(buffer, int(n)));
        current =
            QFileInfo(link).isAbsolute()
                ? QFileInfo(link).absoluteFilePath()
                : QFileInfo(QFileInfo(current).absolutePath() + QLatin1Char('/') + link).absoluteFilePath();
    }
    return current;
}

// The process's umask, read without changing it (umask() itself would have to set it, which
// briefly changes it for every thread that creates a file meanwhile).
mode_t CurrentUmask() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray& line : lines) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask);
            }
        }
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// The permission bits a new file takes: those of the file it replaces, else 0666 & ~umask.
unsigned ModeFor(const QString& target) {
    struct stat st {};
    if (::stat(QFile::encodeName(target).constData(), &st) == 0)
        return st.st_mode & 07777;
    return 0666 & ~CurrentUmask();
}

constexpr char kTempPrefix[] = ".vltmp-";
constexpr char kStagePrefix[] = ".vlstg-";
constexpr int kPrefixLength = 7;
constexpr int kUniqueLength = 6; // the XXXXXX of mkstemp
constexpr int kMaxStagedExtensionBytes = 32;

bool IsUniquePart(const QByteArray& name, int from) {
    if (name.size() < from + kUniqueLength)
        return false;
    for (int i = from; i < from + kUniqueLength; ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// ".vltmp-XXXXXX" or ".vlstg-XXXXXX" exactly.
bool IsLockedKindName(const QByteArray& name) {
    return name.size() == kPrefixLength + kUniqueLength &&
           (name.startsWith(kTempPrefix) || name.startsWith(kStagePrefix)) &&
           IsUniquePart(name, kPrefixLength);
}

// ".vlstg-XXXXXX.<ext>": a staged file, guarded by the reservation without the extension.
bool IsStagedName(const QByteArray& name) {
    return name.size() > kPrefixLength + kUniqueLength + 1 && name.startsWith(kStagePrefix) &&
           IsUniquePart(name, kPrefixLength) && name[kPrefixLength + kUniqueLength] == '.';
}

// "..vlstg-XXXXXX.<ext>.YYYYYY": the temporary file the KVD library makes beside a staged file it
// writes (a dot, the staged name, a dot and six unique characters), locked while it is written.
bool IsKvdLibraryTemporaryName(const QByteArray& name) {
    if (!name.startsWith('.') || !IsStagedName(name.mid(1)))
        return false;
    const int dot = name.lastIndexOf('.');
    return dot > 1 + kPrefixLength + kUniqueLength && name.size() == dot + 1 + kUniqueLength &&
           IsUniquePart(name, dot + 1);
}

// Creates a file from the mkstemp pattern and takes its exclusive lock. A cleanup in another
// process may have taken and removed the new name just before the lock was taken; the lock then
// sits on a removed file and the name is made anew.
int CreateLocked(QByteArray& pattern) {
    const QByteArray original = pattern;
    for (int attempt = 0; attempt < 8; ++attempt) {
        pattern = original;
        // Made close-on-exec at once: a program another thread starts in between must not take
        // the descriptor, and with it the lock, along (a converter that outlives us would keep
        // the name looking live).
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0)
            return -1;
        int r;
        do {
            r = ::flock(fd, LOCK_EX);
        } while (r != 0 && errno == EINTR);
        struct stat held {};
        struct stat named {};
        if (r == 0 && ::fstat(fd, &held) == 0 && ::lstat(pattern.constData(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

// Removes the file when no live descriptor holds its lock and it is still the file under that
// name. True when it went.
bool RemoveIfUnlocked(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat held {};
    struct stat named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        ::lstat(path.constData(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        removed = ::unlink(path.constData()) == 0;
    ::close(fd);
    return removed;
}

// Removes the regular files of the folder whose names begin with the staged file's name and a dot.
void RemoveFilesNamedAfter(const QString& staged) {
    const QByteArray folder = QFile::encodeName(QFileInfo(staged).absolutePath());
    const QByteArray prefix = QFile::encodeName(QFileInfo(staged).fileName()) + '.';
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return;
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith(prefix))
            names.append(name);
    }
    ::closedir(dir);
    for (const QByteArray& name : names) {
        const QByteArray path = folder + '/' + name;
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(path.constData());
    }
}

// The folders this process most recently cleaned of stale temporary files, the latest last. Only
// the latest are remembered: a session writes every page through a work folder of its own, and
// remembering each of them would grow with every page for the life of the process. A folder that
// has dropped out is cleaned again on its next write, which only costs a listing.
constexpr size_t kCleanedFoldersKept = 64;
std::mutex g_cleanedMutex;
std::vector<QString> g_cleanedFolders;

void CleanFolderOnce(const QString& folder) {
    {
        std::lock_guard<std::mutex> lock(g_cleanedMutex);
        const auto it = std::find(g_cleanedFolders.begin(), g_cleanedFolders.end(), folder);
        if (it != g_cleanedFolders.end()) {
            std::rotate(it, it + 1, g_cleanedFolders.end());
            return;
        }
        if (g_cleanedFolders.size() >= kCleanedFoldersKept)
            g_cleanedFolders.erase(g_cleanedFolders.begin());
        g_cleanedFolders.push_back(folder);
    }
    CAtomicFileWriter::RemoveStaleTemporaries(folder);
}

const char* StepName(CAtomicFileWriter::Step step) {
    switch (step) {
    case CAtomicFileWriter::StepOpen:
        return "create";
    case CAtomicFileWriter::StepWrite:
        return "write";
    case CAtomicFileWriter::StepFlush:
        return "flush";
    case CAtomicFileWriter::StepSync:
        return "sync";
    case CAtomicFileWriter::StepRename:
        return "rename";
    case CAtomicFileWriter::StepReplace:
        return "replace";
    }
    return "?";
}
} // namespace

void CAtomicFileWriter::FailNextAtStepForTest(Step step, const QString& target) {
    {
        std::lock_guard lock(g_failTargetMutex);
        g_failTarget = target.isEmpty() ? QString() : ResolveLinks(target);
    }
    g_failStep.store(static_cast<int>(step));
}
void CAtomicFileWriter::ClearFailureForTest() {
    g_failStep.store(-1);
    std::lock_guard lock(g_failTargetMutex);
    g_failTarget.clear();
}

CAtomicFileWriter::CAtomicFileWriter(const QString& target) : m_target(ResolveLinks(target)) {}

CAtomicFileWriter::~CAtomicFileWriter() {
    Abort();
}

bool CAtomicFileWriter::Fail(Step step, int err) {
    m_error = QStringLiteral("%1 %2: %3")
                  .arg(QString::fromLatin1(StepName(step)), m_tempPath.isEmpty() ? m_target : m_tempPath,
                       QString::fromLocal8Bit(std::strerror(err)));
    Abort();
    return false;
}

bool CAtomicFileWriter::Open() {
    Abort();
    m_error.clear();
    const QString folder = QFileInfo(m_target).absolutePath();
    CleanFolderOnce(folder);
    QByteArray pattern = QFile::encodeName(folder) + '/' + kTempPrefix + "XXXXXX";
    if (SeamFails(StepOpen, m_target))
        return Fail(StepOpen, EIO);
    const int fd = CreateLocked(pattern);
    if (fd < 0)
        return Fail(StepOpen, errno);
    m_fd = fd;
    m_tempPath = QFile::decodeName(pattern);
    // Keep the permission bits of the file being replaced; a new file gets the usual 0666 & ~umask.
    m_mode = ModeFor(m_target);
    ::fchmod(m_fd, mode_t(m_mode));
    return true;
}

bool CAtomicFileWriter::OpenStaged() {
    return OpenStaged(m_target);
}

bool CAtomicFileWriter::OpenStaged(const QString& extensionFrom) {
    Abort();
    m_error.clear();
    const QString folder = QFileInfo(m_target).absolutePath();
    CleanFolderOnce(folder);
    // The staged name ends in the target's extension, so writers that choose a format by the
    // extension see the target's; the locked reservation without it keeps the name ours.
    QByteArray extension = QFile::encodeName(QFileInfo(extensionFrom).suffix());
    if (!QFileInfo(extensionFrom).fileName().contains(QLatin1Char('.')) || extension.isEmpty() ||
        extension.size() > kMaxStagedExtensionBytes)
        extension = "tmp";
    QByteArray pattern = QFile::encodeName(folder) + '/' + kStagePrefix + "XXXXXX";
    if (SeamFails(StepOpen, m_target))
        return Fail(StepOpen, EIO);
    const int fd = CreateLocked(pattern);
    if (fd < 0)
        return Fail(StepOpen, errno);
    m_reservationFd = fd;
    m_reservationPath = QFile::decodeName(pattern);
    m_tempPath = QFile::decodeName(pattern + '.' + extension);
    m_mode = ModeFor(m_target);
    return true;
}

void CAtomicFileWriter::CloseReservation() {
    if (!m_reservationPath.isEmpty()) {
        ::unlink(QFile::encodeName(m_reservationPath).constData());
        m_reservationPath.clear();
    }
    if (m_reservationFd >= 0) {
        ::close(m_reservationFd);
        m_reservationFd = -1;
    }
}

bool CAtomicFileWriter::CommitStaged() {
    if (m_tempPath.isEmpty() || m_fd >= 0 || m_reservationFd < 0) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("commit %1: not staged").arg(m_target);
        return false;
    }
    const QByteArray temp = QFile::encodeName(m_tempPath);
    const int fd = ::open(temp.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return Fail(StepSync, errno);
    ::fchmod(fd, mode_t(m_mode));
    const bool failSync = SeamFails(StepSync, m_target);
    if (failSync || (!m_workFile && ::fsync(fd) != 0)) {
        const int err = failSync ? EIO : errno;
        ::close(fd);
        return Fail(StepSync, err);
    }
    if (::close(fd) != 0)
        return Fail(StepSync, errno);
    if (SeamFails(StepReplace, m_target))
        return Fail(StepReplace, EIO);
    if (::rename(temp.constData(), QFile::encodeName(m_target).constData()) != 0)
        return Fail(StepReplace, errno);
    m_tempPath.clear();
    CloseReservation();
    if (!m_workFile)
        SyncFolderOf(m_target);
    return true;
}

bool CAtomicFileWriter::ShareLockWith(CFileLock& holder) const {
    if (m_fd < 0)
        return false;
    const int fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return false;
    holder.Adopt(fd);
    return true;
}

bool CAtomicFileWriter::WriteOut(const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t w = ::write(m_fd, data, static_cast<size_t>(size));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return Fail(StepWrite, errno);
        }
        data += w;
        size -= w;
    }
    return true;
}

bool CAtomicFileWriter::Write(const char* data, qint64 size) {
    if (m_fd < 0) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("write %1: not open").arg(m_target);
        return false;
    }
    if (SeamFails(StepWrite, m_target))
        return Fail(StepWrite, ENOSPC);
    if (m_buffer.size() + size <= kBufferSize) {
        m_buffer.append(data, size);
        return true;
    }
    if (!m_buffer.isEmpty()) {
        if (!WriteOut(m_buffer.constData(), m_buffer.size()))
            return false;
        m_buffer.clear();
    }
    if (size >= kBufferSize)
        return WriteOut(data, size);
    m_buffer.append(data, size);
    return true;
}

bool CAtomicFileWriter::Commit() {
    if (m_fd < 0) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("commit %1: not open").arg(m_target);
        return false;
    }
    if (SeamFails(StepFlush, m_target))
        return Fail(StepFlush, ENOSPC);
    if (!m_buffer.isEmpty()) {
        if (!WriteOut(m_buffer.constData(), m_buffer.size()))
            return false;
        m_buffer.clear();
    }
    if (SeamFails(StepSync, m_target))
        return Fail(StepSync, EIO);
    if (!m_workFile && ::fsync(m_fd) != 0)
        return Fail(StepSync, errno);
    // Some file systems report delayed write errors only at close. A duplicate of the descriptor
    // keeps the lock on the file until it has taken the target's place.
    const int lockFd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        const int err = errno;
        if (lockFd >= 0)
            ::close(lockFd);
        return Fail(StepSync, err);
    }
    const bool failRename = SeamFails(StepRename, m_target);
    const int renamed = failRename ? -1
                                   : ::rename(QFile::encodeName(m_tempPath).constData(),
                                              QFile::encodeName(m_target).constData());
    const int err = failRename ? EIO : errno;
    if (lockFd >= 0)
        ::close(lockFd);
    if (renamed != 0)
        return Fail(StepRename, err);
    m_tempPath.clear();
    // Make the rename itself durable.
    if (!m_workFile)
        SyncFolderOf(m_target);
    return true;
}

void CAtomicFileWriter::Abort() {
    m_buffer.clear();
    if (!m_tempPath.isEmpty()) {
        ::unlink(QFile::encodeName(m_tempPath).constData());
        // A writer of the staged file that was killed leaves its own temporary files beside it,
        // named after it (".vlstg-XXXXXX.<ext>.<more>"): the name is ours, so are they.
        if (m_reservationFd >= 0)
            RemoveFilesNamedAfter(m_tempPath);
        m_tempPath.clear();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    CloseReservation();
}

void CAtomicFileWriter::SyncFolderOf(const QString& path) {
    const int dir = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

bool CAtomicFileWriter::SyncFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return synced;
}

bool CAtomicFileWriter::WriteFile(const QString& target, const QByteArray& data, QString* error) {
    CAtomicFileWriter w(target);
    const bool ok = w.Open() && w.Write(data) && w.Commit();
    if (!ok && error)
        *error = w.ErrorString();
    return ok;
}

bool CAtomicFileWriter::IsTemporaryName(const QString& fileName) {
    const QByteArray name = QFile::encodeName(fileName);
    return IsLockedKindName(name) || IsStagedName(name) || IsKvdLibraryTemporaryName(name);
}

int CAtomicFileWriter::RemoveStaleTemporaries(const QString& folder) {
    const QByteArray native = QFile::encodeName(folder);
    DIR* dir = ::opendir(native.constData());
    if (!dir)
        return 0;
    QList<QByteArray> locked, staged;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        // The KVD library's file is locked by its writer like ours.
        if (IsLockedKindName(name) || IsKvdLibraryTemporaryName(name))
            locked.append(name);
        else if (IsStagedName(name))
            staged.append(name);
    }
    ::closedir(dir);

    int removed = 0;
    // Temporary files and reservations whose writer is gone.
    QSet<QByteArray> liveReservations;
    for (const QByteArray& name : locked) {
        if (RemoveIfUnlocked(native + '/' + name))
            ++removed;
        else if (name.startsWith(kStagePrefix))
            liveReservations.insert(name);
    }
    // A staged file belongs to a live writer only while its reservation stands (the writer
    // removes the staged file before the reservation, and makes the reservation first).
    for (const QByteArray& name : staged) {
        if (liveReservations.contains(name.left(kPrefixLength + kUniqueLength)))
            continue;
        struct stat st {};
        const QByteArray path = native + '/' + name;
        if (::lstat((native + '/' + name.left(kPrefixLength + kUniqueLength)).constData(), &st) == 0)
            continue; // a reservation made after the listing
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.constData()) == 0)
            ++removed;
    }
    return removed;
}
