#include "platform/AtomicFileWriter.h"

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::atomic<int> g_failStep{-1};

// True (and the seam cleared) when the seam asks this step to fail.
bool SeamFails(CAtomicFileWriter::Step step) {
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

// The permission bits a new file takes: those of the file it replaces, else 0666 & ~umask.
unsigned ModeFor(const QString& target) {
    struct stat st {};
    if (::stat(QFile::encodeName(target).constData(), &st) == 0)
        return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Makes a rename in the file's folder durable.
void SyncFolderOf(const QString& path) {
    const int dir = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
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

void CAtomicFileWriter::FailNextAtStepForTest(Step step) {
    g_failStep.store(static_cast<int>(step));
}
void CAtomicFileWriter::ClearFailureForTest() {
    g_failStep.store(-1);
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
    QByteArray pattern = QFile::encodeName(m_target) + ".XXXXXX";
    if (SeamFails(StepOpen))
        return Fail(StepOpen, EIO);
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return Fail(StepOpen, errno);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    m_fd = fd;
    m_tempPath = QFile::decodeName(pattern);
    // Keep the permission bits of the file being replaced; a new file gets the usual 0666 & ~umask.
    m_mode = ModeFor(m_target);
    ::fchmod(m_fd, mode_t(m_mode));
    return true;
}

bool CAtomicFileWriter::OpenStaged() {
    Abort();
    m_error.clear();
    // "<target>.XXXXXX<extension>": writers that choose a format by the extension see the
    // target's. The name is made unique by creating it; the writer then creates it anew.
    const QString extension = QFileInfo(m_target).fileName().contains(QLatin1Char('.'))
                                  ? QLatin1Char('.') + QFileInfo(m_target).suffix()
                                  : QString();
    QByteArray pattern = QFile::encodeName(m_target) + ".XXXXXX" + QFile::encodeName(extension);
    if (SeamFails(StepOpen))
        return Fail(StepOpen, EIO);
    const int fd = ::mkstemps(pattern.data(), int(QFile::encodeName(extension).size()));
    if (fd < 0)
        return Fail(StepOpen, errno);
    ::close(fd);
    m_tempPath = QFile::decodeName(pattern);
    ::unlink(pattern.constData());
    m_mode = ModeFor(m_target);
    return true;
}

bool CAtomicFileWriter::CommitStaged() {
    if (m_tempPath.isEmpty() || m_fd >= 0) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("commit %1: not staged").arg(m_target);
        return false;
    }
    const QByteArray temp = QFile::encodeName(m_tempPath);
    const int fd = ::open(temp.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return Fail(StepSync, errno);
    ::fchmod(fd, mode_t(m_mode));
    const bool failSync = SeamFails(StepSync);
    if (failSync || ::fsync(fd) != 0) {
        const int err = failSync ? EIO : errno;
        ::close(fd);
        return Fail(StepSync, err);
    }
    if (::close(fd) != 0)
        return Fail(StepSync, errno);
    if (SeamFails(StepReplace))
        return Fail(StepReplace, EIO);
    if (::rename(temp.constData(), QFile::encodeName(m_target).constData()) != 0)
        return Fail(StepReplace, errno);
    m_tempPath.clear();
    SyncFolderOf(m_target);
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
    if (SeamFails(StepWrite))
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
    if (SeamFails(StepFlush))
        return Fail(StepFlush, ENOSPC);
    if (!m_buffer.isEmpty()) {
        if (!WriteOut(m_buffer.constData(), m_buffer.size()))
            return false;
        m_buffer.clear();
    }
    if (SeamFails(StepSync))
        return Fail(StepSync, EIO);
    if (::fsync(m_fd) != 0)
        return Fail(StepSync, errno);
    // Some file systems report delayed write errors only at close.
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        return Fail(StepSync, errno);
    if (SeamFails(StepRename))
        return Fail(StepRename, EIO);
    if (::rename(QFile::encodeName(m_tempPath).constData(), QFile::encodeName(m_target).constData()) != 0)
        return Fail(StepRename, errno);
    m_tempPath.clear();
    // Make the rename itself durable.
    SyncFolderOf(m_target);
    return true;
}

void CAtomicFileWriter::Abort() {
    m_buffer.clear();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.isEmpty()) {
        ::unlink(QFile::encodeName(m_tempPath).constData());
        m_tempPath.clear();
    }
}

bool CAtomicFileWriter::WriteFile(const QString& target, const QByteArray& data, QString* error) {
    CAtomicFileWriter w(target);
    const bool ok = w.Open() && w.Write(data) && w.Commit();
    if (!ok && error)
        *error = w.ErrorString();
    return ok;
}
