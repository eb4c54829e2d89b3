#include "base/DiskUtils.h"

#include "base/FileUtils.h"
#include "base/InstanceWorkFolder.h"
#include "platform/FolderProbe.h"
#include "platform/MessageBox.h"
#include "platform/PrivateTempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::function<bool(const QString&, quint64&)> g_freeSpaceQuery;
std::function<bool(const QString&)> g_writableProbe;

constexpr int kMsgPrivateFolderRefused = 6900;

// Says once per process and folder that a private folder was refused and which one is used
// instead: the user learns that someone else holds (or has planted) the folder.
void ReportRefusedFolder(const QString& refused, const QString& why, const QString& instead) {
    static std::mutex mutex;
    static QSet<QString> reported;
    {
        std::lock_guard lock(mutex);
        if (reported.contains(refused))
            return;
        reported.insert(refused);
    }
    AppMessageBoxId(kMsgPrivateFolderRefused, MB_OK | MB_ICONWARNING, why, instead);
}
} // namespace

void SetFreeSpaceQueryForTest(std::function<bool(const QString&, quint64&)> query) {
    g_freeSpaceQuery = std::move(query);
}

void SetFolderWritableProbeForTest(std::function<bool(const QString&)> probe) {
    g_writableProbe = std::move(probe);
}

bool IsSupportedImageFile(const QString& path) {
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
    if (g_freeSpaceQuery)
        return g_freeSpaceQuery(folder, freeBytes);
    return GetDriveFreeSpace(freeBytes, folder);
}

quint64 GetTempFolderFreeSpace() {
    return GetFreeDiskSpace(GetUserTempFolder());
}

bool IsFolderWritable(const QString& folder) {
    if (g_writableProbe)
        return g_writableProbe(folder);
    return ProbeFolderWritable(folder);
}

namespace {
// The folder in the user's cache that takes the place of a private folder someone else holds.
QString CacheFallbackFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/velmora-tmp");
}
} // namespace

QString GetUserTempFolder() {
    QString why;
    const QString own = PrivateTempFolderPath();
    if (EnsurePrivateFolder(own, &why))
        return own + u'/';
    // The private folder below the temporary folder is taken by someone else, or is no plain
    // folder of ours: one in the user's cache is used instead of sharing it.
    const QString folder = CacheFallbackFolder();
    QDir().mkpath(QFileInfo(folder).path());
    EnsurePrivateFolder(folder);
    ReportRefusedFolder(own, why, folder);
    return folder + u'/';
}

QString GetWorkRoot() {
    // The temporary folder may once have been open to others (its mode is repaired, what was
    // planted in it stays): the work root below it gets the same checks, and one that fails them
    // (a link, a folder of another user, no folder) is never used.
    const QString temp = GetUserTempFolder();
    const QString root = temp + QStringLiteral("VL3WORK");
    QString why;
    if (EnsurePrivateFolder(root, &why))
        return root + u'/';
    const QString fallback = CacheFallbackFolder() + QStringLiteral("/VL3WORK");
    if (fallback != root) {
        QDir().mkpath(QFileInfo(fallback).path());
        EnsurePrivateFolder(CacheFallbackFolder());
        EnsurePrivateFolder(fallback);
    }
    ReportRefusedFolder(root, why, fallback);
    return fallback + u'/';
}

QString GetTempWorkPath() {
    const QString root = GetWorkRoot();
    const QString own = CInstanceWorkFolder::Path(root);
    // Without a folder of its own (the root cannot be written) the process still gets a path, in
    // which the file operations then fail with their own messages.
    return own.isEmpty() ? root : own + u'/';
}
