/*
 * Answers questions about files and disk space and chooses the folders for temporary work. The
 * size and space queries that return a number give 0 on failure, so a missing file looks like an
 * empty one. The temp folder is worked out anew on each call: TMPDIR first, then a per-user folder
 * under /tmp, then the user's cache location.
 */
#include "app/DiskUtils.h"

#include "app/FileUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates a folder (and its parents) and gives it mode 0700.
void MakePrivateFolder(const QString& folder) {
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
}

} // namespace

bool IsSupportedImageFile(const QString& path) {
    // Three characters without the dot are compared, so "a.Tif" passes and "a.tiff" ("IFF") does
    // not.
    const QString tail = path.right(3).toUpper();
    return tail == QLatin1String("TIF") || tail == QLatin1String("KVD") || tail == QLatin1String("PDF") ||
           tail == QLatin1String("JPG");
}

quint64 GetFileSize64(const QString& path) {
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return static_cast<quint64>(st.st_size);
}

quint32 GetFileSize32(const QString& path) {
    const quint64 size = GetFileSize64(path);
    // Held at the largest value instead of wrapping: 5 GiB would otherwise read as 1 GiB.
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<quint32>(size);
}

quint64 GetFreeDiskSpace(const QString& path) {
    QString folder = path;
    if (!GetFileExtension(path).isEmpty())
        folder = GetFolderOfPath(path);
    quint64 free = 0;
    return GetDiskFreeSpaceOfRoot(folder, free) ? free : 0;
}

bool GetDiskFreeSpaceOfRoot(const QString& folder, quint64& freeBytes) {
    if (folder.isEmpty())
        return false;
    return GetDriveFreeSpace(freeBytes, folder);
}

quint64 GetTempFolderFreeSpace() {
    return GetFreeDiskSpace(GetUserTempFolder());
}

bool IsFolderWritable(const QString& folder) {
    QByteArray pattern = QFile::encodeName(folder.endsWith(u'/') ? folder : folder + u'/');
    pattern += "wrtempXXXXXX";
    // A real file is created, which also finds read-only mounts. mkstemp writes the unique name
    // into the pattern, and the unlink needs that name.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(pattern.constData());
    return true;
}

QString GetUserTempFolder() {
    const QByteArray env = qgetenv("TMPDIR");
    QString folder;
    if (!env.isEmpty()) {
        folder = QFile::decodeName(env);
    } else {
        folder = QStringLiteral("/tmp/velmora-%1").arg(::getuid());
        MakePrivateFolder(folder);
        // A folder of that name made by someone else is never used.
        struct stat st {};
        // lstat does not follow a symbolic link, so a link in the folder's place fails the
        // directory test.
        if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::getuid()) {
            folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                     QStringLiteral("/velmora-tmp");
            MakePrivateFolder(folder);
        }
    }
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

QString GetTempWorkPath() {
    const QString work = GetUserTempFolder() + QStringLiteral("VL3WORK/");
    if (!QFileInfo(work).isDir())
        MakePrivateFolder(work);
    return work;
}
