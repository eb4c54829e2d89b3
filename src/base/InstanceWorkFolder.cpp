#include "base/InstanceWorkFolder.h"

#include "base/FileUtils.h"
#include "platform/PrivateTempFolder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QLatin1String kPrefix("inst-");

struct HeldFolder {
    std::mutex mutex;
    QString root;
    QString path;
    int fd = -1; // open on the folder, holding its lock; never closed while the folder is ours
};

HeldFolder& Held() {
    static HeldFolder held;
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

// Makes and locks a new instance folder below root; returns its path (empty on failure).
QString MakeHeldFolder(const QString& root, int* fdOut) {
    if (!EnsurePrivateFolder(root))
        return QString();
    for (int attempt = 0; attempt < 10; ++attempt) {
        QByteArray pattern = QFile::encodeName(root) + '/' + kPrefix.data() +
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

// At a normal end of the process its folder goes with all it holds: a start that ended early
// (a conversion, a print, the usage text) leaves no folder behind. A killed process leaves its
// folder to the cleaning of a later start.
void RemoveHeldAtExit() {
    HeldFolder& held = Held();
    std::unique_lock lock(held.mutex, std::try_to_lock);
    if (!lock.owns_lock() || held.fd < 0)
        return;
    const QByteArray encoded = QFile::encodeName(held.path);
    if (StillThere(held.fd, encoded)) {
        DeleteFolderTree(held.path);
        ::rmdir(encoded.constData());
    }
    ::close(held.fd);
    held.fd = -1;
    held.path.clear();
}

} // namespace

bool CInstanceWorkFolder::IsInstanceFolderName(const QString& name) {
    return name.startsWith(kPrefix) && name.size() > kPrefix.size();
}

QString CInstanceWorkFolder::Path(const QString& root) {
    HeldFolder& held = Held();
    std::lock_guard lock(held.mutex);
    const QString cleanRoot = QDir::cleanPath(root);
    if (held.fd >= 0 && held.root == cleanRoot && StillThere(held.fd, QFile::encodeName(held.path)))
        return held.path;
    int fd = -1;
    const QString made = MakeHeldFolder(cleanRoot, &fd);
    if (made.isEmpty())
        return QString();
    // The folder held until now has gone, or belongs to another root: its lock goes with it.
    if (held.fd >= 0)
        ::close(held.fd);
    held.fd = fd;
    held.root = cleanRoot;
    held.path = made;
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
        const QByteArray encoded = QFile::encodeName(folder);
        const int fd = OpenFolder(encoded);
        if (fd < 0)
            continue;
        // The lock is held while the folder goes, so that no process can take it over meanwhile;
        // a running instance's lock is never taken, so its folder stays.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && StillThere(fd, encoded)) {
            DeleteFolderTree(folder);
            if (::rmdir(encoded.constData()) == 0)
                ++removed;
        }
        ::close(fd);
    }
    return removed;
}
