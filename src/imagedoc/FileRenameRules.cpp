/*
 * Holds the file-name tool's rules for listing, checking and renaming, and the handling of its
 * work files. A typed name is judged by CheckNewFileNameRule and turned into the final name by
 * ForcedNewFileName; RenameFileNoReplace takes finished paths and checks no name rules itself. The
 * work-file functions all go through ToolWorkFolder, and the names CreateToolWorkFile gives fit
 * the patterns CleanToolWorkFolder deletes.
 */
#include "imagedoc/FileRenameRules.h"

#include "base/DiskUtils.h"
#include "base/FileNames.h"
#include "base/FileUtils.h"
#include "platform/FileLock.h"
#include "platform/PrivateTempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

bool ListToolFiles(const QString& folder, bool kvdAvailable, QStringList& names) {
    names.clear();
    const QFileInfo info(folder);
    // For a folder, the executable permission is the right to enter it.
    if (folder.isEmpty() || !info.isDir() || !info.isExecutable())
        return false;
    QStringList paths;
    for (const char* ext : {"tif", "pdf", "kvd", "jpg"}) {
        if (!kvdAvailable && qstrcmp(ext, "kvd") == 0)
            continue;
        ListFilesByExtension(paths, folder, QLatin1String(ext));
    }
    for (const QString& p : paths)
        names << GetFileNamePart(p);
    // Merges the per-extension groups into one order. UTF-8 bytes sort by code point, which
    // QString's own UTF-16 comparison does not do for characters above U+FFFF.
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
    return true;
}

int CheckNewFileNameRule(const QString& newName, const QString& oldName) {
    const int dot = oldName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return -1;
    QString name = newName.trimmed();
    // A name whose base is empty (".tif") or begins with a dot would make the file hidden: it
    // would drop out of the list and out of the user's sight.
    if (name.isEmpty() || ForcedNewFileName(name, oldName).startsWith(QLatin1Char('.')))
        return 2004;
    if (!IsNotReservedDeviceName(name))
        return 1002;
    // The length is tested with the extension in place: "scan" against "a.tif" counts as
    // "scan.tif", 8 units.
    if (GetFileExtension(GetFileNamePart(name)).isEmpty())
        name += oldName.mid(dot);
    if (name.size() > 256)
        return 2005;
    for (const QChar c : name)
        if (IsForbiddenFileNameChar(c))
            return 1001;
    return 0;
}

QString ForcedNewFileName(const QString& typed, const QString& oldName) {
    QString part = typed;
    const int slash = std::max(part.lastIndexOf(QLatin1Char('/')), part.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        part = part.mid(slash + 1);
    const int dot = part.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        part.truncate(dot);
    // "dir/new.v2.doc" against "old.tif" becomes "new.v2.doc", then "new.v2", then "new.v2.tif".
    // Four characters fit a dot and three letters, the form of the extensions ListToolFiles looks
    // for.
    return part + oldName.right(4);
}

bool RenameFileNoReplace(const QString& from, const QString& to) {
    if (CFileLock::IsHeldElsewhere(from))
        return false;
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    if (renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // Only these two errors lead to the fallback; others, such as an existing target, are final.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the no-replace flag: a hard link fails on an existing target.
    if (::link(a.constData(), b.constData()) != 0)
        return false;
    // After the link both names lead to the same file. If the old name cannot be removed, the new
    // one is taken back, so a failed rename does not leave two.
    if (::unlink(a.constData()) != 0) {
        ::unlink(b.constData());
        return false;
    }
    return true;
}

QString ToolWorkFolder() {
    const QString work = GetTempWorkPath();
    if (work.isEmpty())
        return QString();
    const QString folder = work + QStringLiteral("filenametool");
    if (!EnsurePrivateFolder(folder))
        return QString();
    return folder + QLatin1Char('/');
}

QString CreateToolWorkFile() {
    const QString folder = ToolWorkFolder();
    if (folder.isEmpty())
        return QString();
    QTemporaryFile file(folder + QStringLiteral("btempXXXXXX.tmp"));
    // The file must outlive this object, since the caller gets just its name.
    file.setAutoRemove(false);
    if (!file.open())
        return QString();
    return file.fileName();
}

void CleanToolWorkFolder() {
    const QString folder = ToolWorkFolder();
    if (folder.isEmpty())
        return;
    QStringList tifs;
    ListFilesByExtension(tifs, folder, QStringLiteral("tif"));
    // A TIFF without ".tmp.tif" in its name stays, even in this folder.
    for (const QString& p : tifs)
        if (GetFileNamePart(p).contains(QLatin1String(".tmp.tif"), Qt::CaseInsensitive))
            QFile::remove(p);
    QStringList tmps;
    ListFilesByExtension(tmps, folder, QStringLiteral("tmp"));
    for (const QString& p : tmps)
        QFile::remove(p);
    // The work files of a conversion that ended without its clean-up ("btemp*.tmp.pdf" ...).
    const QStringList others = QDir(folder).entryList({QStringLiteral("btemp*.tmp.*")}, QDir::Files);
    for (const QString& name : others)
        QFile::remove(folder + name);
}
