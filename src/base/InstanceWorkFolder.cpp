#include "base/InstanceWorkFolder.h"

#include "base/FileUtils.h"
#include "platform/PrivateTempFolder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const QLatin1String kPrefix("inst-");

struct HeldFolder {
    QString root;
    QString path;
    int fd = -1; // open on the folder, holding its lock; never closed while the folder is ours
};

// The process's folders, one per root (the temporary work root, the log's work folder).
struct HeldFolders {
    std::mutex mutex;
    std::vector<HeldFolder> folders;
};

HeldFolders& Held() {
    static HeldFolders held;
    return held;
}

// Opens a folder (not a link to one) for its lock.
int OpenFolder(const QByteArray& path) {
    return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// True while fd still stands for the folder at path (it has not been removed or replaced).
bool StillThere(int fd, const QByteArray& path) {
    struct stat opened {
    }, named{};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

} // namespace

QString CInstanceWorkFolder::MakeHeld(const QString& root, const QString& prefix, int* fdOut) {
    if (!EnsurePrivateFolder(root))
        return QString();
    for (int attempt = 0; attempt < 10; ++attempt) {
        QByteArray pattern = QFile::encodeName(root) + '/' + QFile::encodeName(prefix) +
                             QByteArray::number(qint64(::getpid())) + "-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return QString();
        const int fd = OpenFolder(pattern);
        if (fd < 0)
            return QString();
        // Another start's cleaning may have taken the new folder between its making and its lock
        // (it looked like a folder nobody holds): then the folder is gone, and a new one is made.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && StillThere(fd, pattern)) {
            *fdOut = fd;
            return QFile::decodeName(pattern);
        }
        ::close(fd);
    }
    return QString();
}

int CInstanceWorkFolder::TakeUnheld(const QString& folder) {
    const QByteArray encoded = QFile::encodeName(folder);
    const int fd = OpenFolder(encoded);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && StillThere(fd, encoded))
        return fd;
    ::close(fd);
    return -1;
}

namespace {
// At a normal end of the process its folders go with all they hold: a start that ended early
// (a conversion, a print, the usage text) leaves no folder behind. A killed process leaves its
// folders to the cleaning of a later start.
void RemoveHeldAtExit() {
    HeldFolders& held = Held();
    std::unique_lock lock(held.mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    for (HeldFolder& f : held.folders) {
        const QByteArray encoded = QFile::encodeName(f.path);
        if (StillThere(f.fd, encoded)) {
            DeleteFolderTree(f.path);
            ::rmdir(encoded.constData());
        }
        ::close(f.fd);
    }
    held.folders.clear();
}
} // namespace

bool CInstanceWorkFolder::IsInstanceFolderName(const QString& name) {
    return name.startsWith(kPrefix) && name.size() > kPrefix.size();
}

QString CInstanceWorkFolder::Path(const QString& root) {
    HeldFolders& held = Held();
    std::lock_guard lock(held.mutex);
    const QString cleanRoot = QDir::cleanPath(root);
    auto it = std::find_if(held.folders.begin(), held.folders.end(),
                           [&](const HeldFolder& f) { return f.root == cleanRoot; });
    if (it != held.folders.end() && StillThere(it->fd, QFile::encodeName(it->path)))
        return it->path;
    int fd = -1;
    const QString made = MakeHeld(cleanRoot, kPrefix, &fd);
    if (made.isEmpty())
        return QString();
    // The folder held until now below this root has gone: its lock goes with it.
    if (it != held.folders.end()) {
        ::close(it->fd);
        held.folders.erase(it);
    }
    held.folders.push_back({cleanRoot, made, fd});
    static const bool removalRegistered = std::atexit(RemoveHeldAtExit) == 0;
    Q_UNUSED(removalRegistered);
    return made;
}

int CInstanceWorkFolder::RemoveUnheld(const QString& root) {
    const QString own = Path(root);
    int removed = 0;
    const QStringList names = QDir(root).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!IsInstanceFolderName(name))
            continue;
        const QString folder = QDir::cleanPath(QDir(root).filePath(name));
        if (folder == own)
            continue;
        // The lock is held while the folder goes, so that no process can take it over meanwhile;
        // a running instance's lock is never taken, so its folder stays.
        const int fd = TakeUnheld(folder);
        if (fd < 0)
            continue;
        DeleteFolderTree(folder);
        if (::rmdir(QFile::encodeName(folder).constData()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}
