/*
 * Keeps an in-memory list of file stamps, each with an optional append point, that lasts as long
 * as the process. Each public call first stamps the file as it is on disk, before taking the lock,
 * then searches or changes the list under g_mutex.
 */
#include "formats/PdfKnownFiles.h"

#include <QFile>
#include <QFileInfo>
#include <deque>
#include <mutex>
#include <sys/stat.h>

namespace {

struct Stamp {
    QString path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    std::shared_ptr<const PdfAppendPoint> point;
};

constexpr size_t kKept = 64; // the files most recently remembered

std::mutex g_mutex;
std::deque<Stamp> g_known;

bool StampOf(const QString& path, Stamp& stamp) {
    struct stat st {};
    stamp.path = QFileInfo(path).absoluteFilePath();
    if (::stat(QFile::encodeName(stamp.path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    return true;
}

bool Same(const Stamp& a, const Stamp& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

// The entry remembered for the file when the file has not changed since it was remembered; null
// otherwise. Called with g_mutex held.
const Stamp* Unchanged(const Stamp& now) {
    // Remember leaves at most one entry per path, so the first match decides.
    for (const Stamp& s : g_known)
        if (s.path == now.path)
            return Same(s, now) ? &s : nullptr;
    return nullptr;
}

} // namespace

void CPdfKnownFiles::Remember(const QString& path, std::shared_ptr<const PdfAppendPoint> point) {
    Stamp stamp;
    // When the file cannot be stamped, an earlier entry for its path stays in the list.
    if (!StampOf(path, stamp))
        return;
    stamp.point = std::move(point);
    std::lock_guard lock(g_mutex);
    // Erasing before appending moves a file remembered again to the back, so the front entry,
    // dropped when a 65th path arrives, is the one remembered longest ago.
    std::erase_if(g_known, [&](const Stamp& s) { return s.path == stamp.path; });
    g_known.push_back(stamp);
    if (g_known.size() > kKept)
        g_known.pop_front();
}

bool CPdfKnownFiles::IsKnown(const QString& path) {
    Stamp stamp;
    if (!StampOf(path, stamp))
        return false;
    std::lock_guard lock(g_mutex);
    return Unchanged(stamp) != nullptr;
}

std::shared_ptr<const PdfAppendPoint> CPdfKnownFiles::AppendPointOf(const QString& path) {
    Stamp stamp;
    if (!StampOf(path, stamp))
        return nullptr;
    std::lock_guard lock(g_mutex);
    const Stamp* known = Unchanged(stamp);
    // The shared pointer is copied while the lock is held, so the caller's structure outlives the
    // entry's removal.
    return known ? known->point : nullptr;
}
