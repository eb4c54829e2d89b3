#include "csvcore/CJobFileWriter.h"

namespace {
QString g_failSuffix;
CAtomicFileWriter::Step g_failStep = CAtomicFileWriter::StepOpen;
} // namespace

void CJobFileWriter::FailNextWriteForTest(const QString& suffix, CAtomicFileWriter::Step step) {
    g_failSuffix = suffix;
    g_failStep = step;
}

bool CJobFileWriter::Write(const QByteArray& content) {
    m_error.clear();
    if (!g_failSuffix.isEmpty() && m_writer.Target().endsWith(g_failSuffix)) {
        g_failSuffix.clear();
        CAtomicFileWriter::FailNextAtStepForTest(g_failStep);
    }
    if (!m_writer.Open()) {
        m_error = m_writer.ErrorString();
        return false;
    }
    if (!m_writer.ShareLockWith(m_lock)) {
        m_writer.Abort();
        m_error = QStringLiteral("lock: %1").arg(m_writer.TempPath());
        return false;
    }
    if (!m_writer.Write(content) || !m_writer.Commit()) {
        m_error = m_writer.ErrorString();
        m_writer.Abort();
        m_lock.Release();
        return false;
    }
    return true;
}

void CJobFileWriter::TakeLock(CFileLock& holder) {
    holder.Swap(m_lock);
    m_lock.Release();
}
