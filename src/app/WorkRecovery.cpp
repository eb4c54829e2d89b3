#include "app/WorkRecovery.h"

#include "base/AppPaths.h"
#include "base/FileUtils.h"
#include "platform/AtomicFileWriter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kRecord = QStringLiteral("document");

void RemoveEntryFolder(const QString& folder) {
    DeleteFolderTree(folder);
    QDir().rmdir(folder);
}

// A new entry folder of its own, made exclusively (time, process and a counter keep the names
// apart); empty when none could be made.
QString NewEntryFolder() {
    if (!QDir().mkpath(CWorkRecovery::Folder()))
        return QString();
    QString folder;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
    for (int n = 0; n < 1000 && folder.isEmpty(); ++n) {
        const QString candidate =
            CWorkRecovery::Folder() + QStringLiteral("/doc%1-%2-%3").arg(stamp).arg(::getpid()).arg(n);
        if (::mkdir(QFile::encodeName(candidate).constData(), 0700) == 0)
            folder = candidate;
        else if (errno != EEXIST)
            break;
    }
    return folder;
}

// Puts the copy into a new entry with `write`, then its record; nothing is left when one fails.
bool KeepEntry(const QString& source, const QString& name, const std::function<bool(const QString&)>& write) {
    if (source.isEmpty() || name.isEmpty())
        return false;
    const QString folder = NewEntryFolder();
    if (folder.isEmpty())
        return false;
    const QByteArray record = source.toUtf8() + '\n' + name.toUtf8();
    if (!write(folder + u'/' + name) || !CAtomicFileWriter::WriteFile(folder + u'/' + kRecord, record)) {
        RemoveEntryFolder(folder);
        return false;
    }
    return true;
}
} // namespace

QString CWorkRecovery::Folder() {
    return GetUserDataFolder() + QStringLiteral("/recovery");
}

bool CWorkRecovery::Keep(const QString& source, const QString& workFile) {
    return QFileInfo(workFile).isFile() &&
           KeepEntry(source, QFileInfo(workFile).fileName(),
                     [&](const QString& copy) { return CopyFileWithProgress(workFile, nullptr, copy); });
}

bool CWorkRecovery::KeepContent(const QString& source, const QString& name, const QByteArray& content) {
    return KeepEntry(source, name,
                     [&](const QString& copy) { return CAtomicFileWriter::WriteFile(copy, content); });
}

QList<CWorkRecovery::Entry> CWorkRecovery::Entries() {
    QList<Entry> entries;
    const QDir dir(Folder());
    for (const QFileInfo& info : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString folder = info.absoluteFilePath();
        QFile record(folder + u'/' + kRecord);
        Entry entry;
        entry.folder = folder;
        if (record.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> lines = record.readAll().split('\n');
            if (lines.size() == 2 && !lines[0].isEmpty() && !lines[1].isEmpty() && !lines[1].contains('/')) {
                entry.source = QString::fromUtf8(lines[0]);
                entry.workFile = folder + u'/' + QString::fromUtf8(lines[1]);
            }
        }
        if (entry.source.isEmpty() || !QFileInfo(entry.workFile).isFile()) {
            // Another process may still be writing a young one.
            if (info.lastModified().secsTo(QDateTime::currentDateTime()) > 60)
                RemoveEntryFolder(folder);
            continue;
        }
        entries.append(entry);
    }
    return entries;
}

void CWorkRecovery::Discard(const Entry& entry) {
    RemoveEntryFolder(entry.folder);
}
