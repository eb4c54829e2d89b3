#include "base/JobLog.h"

#include "base/AppPaths.h"
#include "platform/MessageBox.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <mutex>
#include <sys/file.h>

namespace {

std::mutex g_jobLogMutex;
std::mutex g_csvLogMutex;

// Appends one line, holding an advisory lock so other processes of ours do not interleave.
bool AppendLine(const QString& path, const QByteArray& line, bool create) {
    QFile file(path);
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Append;
    if (!create)
        mode |= QIODevice::ExistingOnly;
    if (!file.open(mode))
        return false;
    ::flock(file.handle(), LOCK_EX);
    const bool ok = file.write(line) == line.size() && file.flush();
    ::flock(file.handle(), LOCK_UN);
    return ok;
}

QByteArray Stamp(const char* format) {
    return QDateTime::currentDateTime().toString(QString::fromLatin1(format)).toUtf8();
}

// Writes the line; false only when a rotated log could not be started anew.
bool WriteJobLogLocked(const QString& text) {
    std::lock_guard lock(g_jobLogMutex);
    const QString folder = GetLogFolder();
    if (!QFileInfo(folder).isDir())
        return true;
    const QString current = folder + QStringLiteral("joblog1.log");
    const QString previous = folder + QStringLiteral("joblog2.log");
    const QByteArray line = Stamp("yyyy/MM/dd HH:mm:ss") + "  " + text.toUtf8() + "\r\n";

    const QFileInfo info(current);
    if (info.exists() && info.size() > kJobLogRotateSize) {
        // rename() replaces the previous log in one step. When it fails (the previous name is
        // taken by something that cannot be replaced) the line still goes to the current log.
        if (QFile::exists(previous))
            QFile::remove(previous);
        if (QFile::rename(current, previous))
            return AppendLine(current, line, true);
    }
    AppendLine(current, line, true);
    return true;
}

} // namespace

void WriteJobLog(const QString& text) {
    // The box is shown after the lock is released: it may wait for the UI thread, which may be
    // about to write a line itself.
    if (!WriteJobLogLocked(text))
        AppMessageBoxId(1026, MB_OK | MB_ICONERROR);
}

void WriteCsvJobLog(const QString& text) {
    std::lock_guard lock(g_csvLogMutex);
    const QString folder = GetLogFolder();
    if (!QFileInfo(folder).isDir())
        return;
    const QByteArray line = Stamp("yyyy-MM-dd HH:mm:ss") + "\t" + text.toUtf8() + "\r\n";
    AppendLine(folder + QStringLiteral("csvjob.log"), line, true);
}
