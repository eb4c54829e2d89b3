/*
 * Replaces a job file through a temporary file that is locked before any content goes in. Write
 * does everything at once, while Stage and CommitStaged split it so that several files can be
 * prepared before the first is replaced. A failing step goes through Failed, which drops the
 * temporary file and its lock. After a successful commit the caller must call TakeLock, or the
 * lock ends with the writer.
 */
#include "csvcore/CJobFileWriter.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {
QString g_failSuffix;
CAtomicFileWriter::Step g_failStep = CAtomicFileWriter::StepOpen;

// Arms the writer's seam for a file whose name ends with the armed suffix. A staged write has no
// buffered write or plain rename of its own: those steps are told back to the caller instead.
bool ArmSeam(const QString& target, bool staged) {
    if (g_failSuffix.isEmpty() || !target.endsWith(g_failSuffix))
        return false;
    // Disarmed at the first match, so one call fails one file.
    g_failSuffix.clear();
    if (staged && (g_failStep == CAtomicFileWriter::StepWrite || g_failStep == CAtomicFileWriter::StepFlush))
        return true;
    CAtomicFileWriter::FailNextAtStepForTest(
        staged && g_failStep == CAtomicFileWriter::StepRename ? CAtomicFileWriter::StepReplace : g_failStep);
    return false;
}
} // namespace

void CJobFileWriter::FailNextWriteForTest(const QString& suffix, CAtomicFileWriter::Step step) {
    g_failSuffix = suffix;
    g_failStep = step;
}

bool CJobFileWriter::Failed(const QString& error) {
    m_error = error;
    Abort();
    return false;
}

void CJobFileWriter::Abort() {
    m_writer.Abort();
    m_lock.Release();
}

bool CJobFileWriter::Write(const QByteArray& content) {
    m_error.clear();
    ArmSeam(m_writer.Target(), false);
    if (!m_writer.Open())
        return Failed(m_writer.ErrorString());
    // Locked while still under the temporary name, so the file is never in place unlocked.
    if (!m_writer.ShareLockWith(m_lock))
        return Failed(QStringLiteral("lock: %1").arg(m_writer.TempPath()));
    if (!m_writer.Write(content) || !m_writer.Commit())
        return Failed(m_writer.ErrorString());
    return true;
}

bool CJobFileWriter::Stage(const QByteArray& content) {
    m_error.clear();
    const bool failWrite = ArmSeam(m_writer.Target(), true);
    if (!m_writer.OpenStaged())
        return Failed(m_writer.ErrorString());
    const QString temp = m_writer.TempPath();
    if (!m_lock.Open(temp, CFileLock::Exclusive, true))
        return Failed(QStringLiteral("lock: %1").arg(temp));
    const char* data = content.constData();
    qint64 left = content.size();
    while (left > 0) {
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped;
        // empty content skips it and stages an empty file.
        const ssize_t w = failWrite ? -1 : ::write(m_lock.Descriptor(), data, size_t(left));
        if (w < 0) {
            const int err = failWrite ? ENOSPC : errno;
            // A signal interrupted the call before it wrote anything; the same bytes are tried
            // again.
            if (err == EINTR)
                continue;
            return Failed(
                QStringLiteral("write %1: %2").arg(temp, QString::fromLocal8Bit(std::strerror(err))));
        }
        data += w;
        left -= w;
    }
    return true;
}

bool CJobFileWriter::CommitStaged() {
    if (!m_writer.CommitStaged())
        return Failed(m_writer.ErrorString());
    return true;
}

void CJobFileWriter::TakeLock(CFileLock& holder) {
    // After the swap m_lock holds the caller's former lock, which is released only now that the
    // new one is in the caller's hands.
    holder.Swap(m_lock);
    m_lock.Release();
}
