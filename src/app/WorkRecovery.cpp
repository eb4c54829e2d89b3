/*
 * Keeps copies of documents as folders on disk and reads them back as Entry values. Keep and
 * KeepContent both go through KeepEntry, which makes the folder, lets the caller's function write
 * the copy, then adds the facts and finally the record. Entries lists the folders whose record
 * names an existing copy and loads their facts. StateOfSource and CopyHasItsSize compare those
 * facts with the files as they are now. No state is held in memory between calls.
 */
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
const QString kFacts = QStringLiteral("kept");

// The size and modification time (ns) of a file; false when it is not there.
bool StatFile(const QString& path, qint64& size, qint64& modifiedNs) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    size = qint64(st.st_size);
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + qint64(st.st_mtim.tv_nsec);
    return true;
}

// The "kept" file of an entry: one "name value" line per fact.
QByteArray FactsOf(const QString& source, const QString& copy, int pageCount, bool untitled) {
    // The source values start at -1 and stay so when the source is missing, since the result of
    // its StatFile is ignored. A missing copy instead gives an empty array, which KeepEntry takes
    // as failure.
    qint64 copySize = 0, copyModified = 0, sourceSize = -1, sourceModified = -1;
    if (!StatFile(copy, copySize, copyModified))
        return QByteArray();
    StatFile(source, sourceSize, sourceModified);
    QByteArray facts = "pages " + QByteArray::number(pageCount) + "\ncopy-size " +
                       QByteArray::number(copySize) + "\nsource-size " + QByteArray::number(sourceSize) +
                       "\nsource-modified " + QByteArray::number(sourceModified) + '\n';
    if (untitled)
        facts += "untitled 1\n";
    return facts;
}

// Fills only the fields it finds. With no readable file the entry keeps its defaults of -1, so
// HasFacts is false. Unknown names and values that are not numbers are skipped.
void ReadFacts(const QString& folder, CWorkRecovery::Entry& entry) {
    QFile file(folder + u'/' + kFacts);
    if (!file.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // For "copy-size 2048" the blank is at 9, which gives the name "copy-size" and the value
        // 2048. The empty piece after the last line feed has no blank and is skipped.
        const qsizetype blank = line.indexOf(' ');
        if (blank <= 0)
            continue;
        const QByteArray name = line.left(blank);
        bool ok = false;
        const qint64 value = line.mid(blank + 1).toLongLong(&ok);
        if (!ok)
            continue;
        if (name == "pages")
            entry.pageCount = value;
        else if (name == "copy-size")
            entry.copySize = value;
        else if (name == "source-size")
            entry.sourceSize = value;
        else if (name == "source-modified")
            entry.sourceModifiedNs = value;
        else if (name == "untitled")
            entry.untitled = value != 0;
    }
}

void RemoveEntryFolder(const QString& folder) {
    DeleteFolderTree(folder);
    // rmdir removes only an empty folder, so the content has to go first.
    QDir().rmdir(folder);
}

// A new entry folder of its own, made exclusively (time, process and a counter keep the names
// apart); empty when none could be made.
QString NewEntryFolder() {
    // Folder() only names the recovery folder, so it is created here on first use.
    if (!QDir().mkpath(CWorkRecovery::Folder()))
        return QString();
    QString folder;
    // The stamp has a fixed width and runs from year down to millisecond, so the name order used
    // by Entries is also the order of time.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
    for (int n = 0; n < 1000 && folder.isEmpty(); ++n) {
        const QString candidate =
            CWorkRecovery::Folder() + QStringLiteral("/doc%1-%2-%3").arg(stamp).arg(::getpid()).arg(n);
        // mkdir fails when the name exists, so success means the folder belongs to this call
        // alone. Only EEXIST is worth another number; other errors would repeat and end the loop.
        // Mode 0700 gives access to the owner only.
        if (::mkdir(QFile::encodeName(candidate).constData(), 0700) == 0)
            folder = candidate;
        else if (errno != EEXIST)
            break;
    }
    return folder;
}

// Puts the copy into a new entry with `write`, then what identifies it and its source, then its
// record; nothing is left when one fails.
bool KeepEntry(const QString& source, const QString& name, int pageCount, bool untitled,
               const std::function<bool(const QString&)>& write) {
    if (source.isEmpty() || name.isEmpty())
        return false;
    const QString folder = NewEntryFolder();
    if (folder.isEmpty())
        return false;
    const QByteArray record = source.toUtf8() + '\n' + name.toUtf8();
    const QString copy = folder + u'/' + name;
    // The copy must be written before FactsOf runs, because its size is read from the finished
    // file.
    bool ok = write(copy);
    const QByteArray facts = ok ? FactsOf(source, copy, pageCount, untitled) : QByteArray();
    // The chain stops at the first failure, so a record is never written for an entry whose copy
    // or facts failed.
    ok = ok && !facts.isEmpty() && CAtomicFileWriter::WriteFile(folder + u'/' + kFacts, facts) &&
         CAtomicFileWriter::WriteFile(folder + u'/' + kRecord, record);
    if (!ok) {
        RemoveEntryFolder(folder);
        return false;
    }
    return true;
}
} // namespace

QString CWorkRecovery::Folder() {
    return GetUserDataFolder() + QStringLiteral("/recovery");
}

bool CWorkRecovery::Keep(const QString& source, const QString& workFile, int pageCount, bool untitled) {
    // A missing work file is refused before a folder is made. The copy keeps the work file's own
    // name.
    return QFileInfo(workFile).isFile() &&
           KeepEntry(source, QFileInfo(workFile).fileName(), pageCount, untitled,
                     [&](const QString& copy) { return CopyFileWithProgress(workFile, nullptr, copy); });
}

bool CWorkRecovery::KeepContent(const QString& source, const QString& name, const QByteArray& content,
                                const QList<QPair<QString, QByteArray>>& beside) {
    // Names are checked before anything is created. A slash could lead out of the entry folder,
    // and a name equal to the main file's would be overwritten by it.
    for (const auto& [besideName, besideContent] : beside)
        if (besideName.isEmpty() || besideName.contains(u'/') || besideName == name)
            return false;
    // The page count of -1 marks content without pages.
    return KeepEntry(source, name, -1, false, [&](const QString& copy) {
        const QString folder = QFileInfo(copy).path();
        for (const auto& [besideName, besideContent] : beside)
            if (!besideContent.isEmpty() &&
                !CAtomicFileWriter::WriteFile(folder + u'/' + besideName, besideContent))
                return false;
        return CAtomicFileWriter::WriteFile(copy, content);
    });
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
            // The record must split into exactly two non-empty parts, such as "/home/a/x.tif" and
            // "x.tif". A slash in the second part is refused so that the copy is looked for only
            // inside its entry folder.
            if (lines.size() == 2 && !lines[0].isEmpty() && !lines[1].isEmpty() && !lines[1].contains('/')) {
                entry.source = QString::fromUtf8(lines[0]);
                entry.workFile = folder + u'/' + QString::fromUtf8(lines[1]);
            }
        }
        // A missing, unreadable or malformed record leaves the source empty, so this one test
        // covers those cases and a lost copy too.
        if (entry.source.isEmpty() || !QFileInfo(entry.workFile).isFile()) {
            // Another process may still be writing a young one.
            if (info.lastModified().secsTo(QDateTime::currentDateTime()) > 60)
                RemoveEntryFolder(folder);
            continue;
        }
        ReadFacts(folder, entry);
        entries.append(entry);
    }
    return entries;
}

CWorkRecovery::SourceState CWorkRecovery::StateOfSource(const Entry& entry) {
    qint64 size = 0, modified = 0;
    // A folder now standing at the source path passes StatFile but still counts as gone.
    if (!StatFile(entry.source, size, modified) || !QFileInfo(entry.source).isFile())
        return SourceState::Gone;
    // A source that was missing when the copy was kept has a recorded size of -1, so it counts as
    // changed once it exists.
    if (entry.HasFacts() && (size != entry.sourceSize || modified != entry.sourceModifiedNs))
        return SourceState::Changed;
    return SourceState::Unchanged;
}

bool CWorkRecovery::CopyHasItsSize(const Entry& entry) {
    return !entry.HasFacts() || QFileInfo(entry.workFile).size() == entry.copySize;
}

void CWorkRecovery::Discard(const Entry& entry) {
    RemoveEntryFolder(entry.folder);
}
