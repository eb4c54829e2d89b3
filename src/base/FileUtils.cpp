/*
 * Splits paths, lists and empties folders, makes unique temporary names and copies files. The path
 * functions work on the text alone, while the temporary-file functions create their file at once
 * so that the name is taken. A copy runs as repeated attempts, each reading the source anew and
 * writing through a CAtomicFileWriter that is committed only when the byte count matches the size
 * seen at the start. Shared state is limited to the write hook for tests and the lock around
 * timestamp names.
 */
#include "base/FileUtils.h"

#include "base/AppPaths.h"
#include "base/DiskUtils.h"
#include "platform/AtomicFileWriter.h"
#include "platform/OpenRegularFile.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Atomic because a copy may read it on one thread while another sets it.
std::atomic<CopyWriteHook> g_copyWriteHook{nullptr};

// Without a slash lastIndexOf gives -1, so the name starts at 0.
qsizetype NameStart(const QString& path) {
    return path.lastIndexOf(u'/') + 1;
}

// Index of the dot that starts the extension, or -1.
qsizetype ExtensionDot(const QString& path) {
    const qsizetype start = NameStart(path);
    // A dot before the name belongs to a folder: in "a.b/c" the dot is at 1 and the name starts at
    // 4, so there is no extension.
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot >= start ? dot : -1;
}

// The folder is made first because CreateUniqueFileIn fails in a missing one.
QString UniqueFileIn(const QString& folder, const char* prefix) {
    MakeSureDirectoryPathExists(folder);
    return CreateUniqueFileIn(folder, prefix);
}

} // namespace

QString CreateUniqueFileIn(const QString& folder, const char* prefix) {
    QByteArray pattern = QFile::encodeName(folder.endsWith(u'/') ? folder : folder + u'/');
    pattern += prefix;
    pattern += "XXXXXX.tmp";
    // mkstemps replaces the six X in place and creates the file; 4 is the length of ".tmp", which
    // must stay behind them. Afterwards the pattern holds the real name.
    const int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0)
        return QString();
    ::close(fd);
    return QFile::decodeName(pattern);
}

namespace {

bool DeleteBelow(const QString& folder) {
    QDir dir(folder);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& e : entries) {
        // isDir follows links, so a link to a folder must be told apart here; otherwise the
        // deletion would go on in the link's target.
        if (e.isDir() && !e.isSymLink()) {
            DeleteBelow(e.absoluteFilePath());
            // rmdir removes just an empty folder, so the content has to go first; if something in
            // it could not be deleted, the folder stays too.
            dir.rmdir(e.fileName());
        } else {
            QFile::remove(e.absoluteFilePath());
        }
    }
    return true;
}

// Writes `size` bytes from `data`, asking the test seam first.
bool WriteChunk(CAtomicFileWriter& out, const QString& source, const char* data, qint64 size, qint64 before) {
    // The hook is loaded once into a local, so the pointer tested is the one called even if it is
    // replaced meanwhile.
    if (CopyWriteHook hook = g_copyWriteHook.load(); hook && !hook(source, before))
        return false;
    return out.Write(data, size);
}

// One try at the whole copy. The size is what the caller saw before opening; a source that grows
// or shrinks meanwhile gives another byte count, and the attempt fails instead of committing a
// partial file.
bool CopyAttempt(const QString& source, qint64 size, ICopyProgress* control, const QString& target,
                 ICopyProgress* statusBar) {
    QFile in;
    if (!OpenRegularFile(in, source, QIODevice::ReadOnly))
        return false;
    CAtomicFileWriter out(target);
    if (!out.Open())
        return false;
    if (size <= kCopyInOnePieceLimit) {
        const QByteArray all = in.readAll();
        if (all.size() != size || !WriteChunk(out, source, all.constData(), all.size(), 0)) {
            out.Abort();
            return false;
        }
        return out.Commit();
    }
    const qint64 rangeKb = size / 1024;
    if (control)
        control->SetRange(rangeKb);
    if (statusBar)
        statusBar->SetRange(rangeKb);
    qint64 chunk = 20971520;
    // The first request returns null when memory is short and falls back to half the size. The
    // second one throws bad_alloc, which CopyFileWithProgress catches and counts as a failed
    // attempt.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[chunk]);
    if (!buffer) {
        chunk = 10485760;
        buffer.reset(new char[chunk]);
    }
    qint64 total = 0;
    bool ok = true;
    for (;;) {
        const qint64 n = in.read(buffer.get(), chunk);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (!WriteChunk(out, source, buffer.get(), n, total)) {
            ok = false;
            break;
        }
        total += n;
        if (control)
            control->SetPos(total / 1024);
        if (statusBar)
            statusBar->SetPos(total / 1024);
    }
    // Runs after a failed read or write as well, so the status display is ended before either
    // return below.
    if (statusBar) {
        statusBar->SetPos(0);
        statusBar->End();
    }
    // A read that ends early without an error is caught by the total alone.
    if (!ok || total != size) {
        out.Abort();
        return false;
    }
    return out.Commit();
}

} // namespace

// "/a/b.c.tif" gives "b.c.tif", or "b.c" without its extension.
QString GetFileNamePart(const QString& path, bool withoutExtension) {
    const qsizetype start = NameStart(path);
    if (withoutExtension) {
        const qsizetype dot = ExtensionDot(path);
        if (dot >= 0)
            return path.mid(start, dot - start);
    }
    return path.mid(start);
}

QString GetFileExtension(const QString& path) {
    const qsizetype dot = ExtensionDot(path);
    return dot >= 0 ? path.mid(dot) : QString();
}

QString GetFileBaseName(const QString& path) {
    return GetFileNamePart(path, true);
}

QString GetFolderOfPath(const QString& path) {
    return path.left(NameStart(path));
}

bool FileExists(const QString& path) {
    return !path.isEmpty() && QFileInfo::exists(path);
}

int ListFilesByExtension(QStringList& list, const QString& folder, const QString& extension) {
    const QFileInfo info(folder);
    if (!info.isDir() || info.fileName().startsWith(u'.'))
        return 1;
    QString base = folder;
    // Trailing slashes go so that the joined paths hold one separator; the root "/" keeps its own
    // and is handled apart below.
    while (base.size() > 1 && base.endsWith(u'/'))
        base.chop(1);
    const QString suffix = u'.' + extension;
    const QStringList names = QDir(base).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names) {
        if (name.startsWith(u'.'))
            continue;
        if (name.size() > suffix.size() && name.endsWith(suffix, Qt::CaseInsensitive))
            list.append(base == QStringLiteral("/") ? u'/' + name : base + u'/' + name);
    }
    return 1;
}

bool DeleteFolderTree(const QString& folder) {
    const QFileInfo info(folder);
    if (!info.isDir())
        return false;
    return DeleteBelow(folder);
}

bool GetDriveFreeSpace(quint64& freeBytes, const QString& path) {
    QString probe = path;
    // Climbs until a path can be asked: if just "/data" exists, "/data/new/x.tif" is asked first,
    // then "/data/new", then "/data". The climb ends where a path is its own parent, as "/" and
    // "." are.
    for (int guard = 0; guard < 4096 && !probe.isEmpty(); ++guard) {
        struct statvfs st {};
        if (::statvfs(QFile::encodeName(probe).constData(), &st) == 0) {
            // f_bavail counts the blocks open to ordinary users in units of f_frsize; both are
            // widened first so that the product is formed in 64 bits.
            freeBytes = static_cast<quint64>(st.f_bavail) * static_cast<quint64>(st.f_frsize);
            return true;
        }
        const QString parent = QFileInfo(probe).path();
        if (parent == probe)
            break;
        probe = parent;
    }
    return false;
}

bool FindDuplicateString(const QStringList& list, int& index) {
    for (qsizetype i = 0; i < list.size(); ++i) {
        for (qsizetype j = 0; j < list.size(); ++j) {
            // For the first i with a partner, j lies after it, since an earlier partner would have
            // been found as i itself: "a", "b", "A" gives 2. Without duplicates the index stays
            // untouched.
            if (i != j && list[i].compare(list[j], Qt::CaseInsensitive) == 0) {
                index = static_cast<int>(j);
                return true;
            }
        }
    }
    return false;
}

QString CreateWorkTempFile() {
    return UniqueFileIn(GetTempWorkPath(), "btemp");
}

// For "/d/scan.tif" the file lies in "/d/MULTIPAGETMPscan/", so it shares the target's parent
// folder.
QString CreateMultipageTempFile(const QString& targetPath) {
    const QString folder =
        GetFolderOfPath(targetPath) + QStringLiteral("MULTIPAGETMP") + GetFileBaseName(targetPath) + u'/';
    return UniqueFileIn(folder, "btemp");
}

QString CreateTimestampFolder(const QString& parent) {
    // One caller at a time, and each waits a millisecond before it returns, so two calls of this
    // process never form the same name.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    QString base = parent;
    while (base.size() > 1 && base.endsWith(u'/'))
        base.chop(1);
    MakeSureDirectoryPathExists(base);
    auto form = [&base] {
        const QDateTime now = QDateTime::currentDateTime();
        const QDate d = now.date();
        const QTime t = now.time();
        return QString::asprintf("%s/vl%04d%02d%02d%02d%02d%02d%03d", base.toUtf8().constData(), d.year(),
                                 d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec());
    };
    QString name = form();
    // The lock covers this process alone; a name that already exists on disk is passed over by
    // waiting for the next millisecond.
    while (QFileInfo::exists(name)) {
        QThread::msleep(1);
        name = form();
    }
    QThread::msleep(1);
    return name;
}

QString MakePrivateWorkCopy(const QString& source) {
    const QString work = GetTempWorkPath();
    MakeSureDirectoryPathExists(work);
    // This empty file reserves the name; the copy then replaces it, and a failed copy must remove
    // it again.
    const QString copy = CreateUniqueFileIn(work, "ftptemp");
    if (copy.isEmpty())
        return QString();
    if (!CopyFileWithProgress(source, nullptr, copy)) {
        QFile::remove(copy);
        return QString();
    }
    return copy;
}

bool CopyFileWithProgress(const QString& source, ICopyProgress* control, const QString& target,
                          ICopyProgress* statusBar) {
    if (control)
        control->SetPos(0);
    for (int attempt = 0; attempt < 10; ++attempt) {
        // Looked up anew for each attempt, so a source that changed size is retried with its
        // current one. A missing source or a folder ends the copy at once.
        const QFileInfo info(source);
        if (!info.exists() || info.isDir())
            return false;
        bool ok = false;
        try {
            ok = CopyAttempt(source, info.size(), control, target, statusBar);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        if (ok) {
            if (control)
                control->SetPos(0);
            return true;
        }
    }
    return false;
}

// Takes effect at the next piece written, even within a running copy, because WriteChunk loads the
// hook each time.
void SetCopyWriteHookForTest(CopyWriteHook hook) {
    g_copyWriteHook = hook;
}
