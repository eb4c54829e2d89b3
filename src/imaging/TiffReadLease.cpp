#include "imaging/TiffReadLease.h"

#include "imaging/ImagingStatus.h"

#include <QFile>
#include <climits>
#include <sys/stat.h>
#include <vector>

struct CTiffReadLease::Entry {
    QString path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    TIFF* tif = nullptr;
    tiffsupport::ErrorState errors;
    int directory = 0; // 0-based directory the handle is on
    bool used = false;
    // The directories of the pages found so far (a reduced-resolution image is no page), the last
    // directory looked at for them, and whether the chain was looked at to its end.
    std::vector<int> pages;
    int scanned = -1;
    bool chainEnd = false;

    ~Entry() {
        if (tif)
            TIFFClose(tif);
    }
    // The path still names the file this handle was opened on, unchanged since.
    bool Matches(const QString& p, const struct stat& st) const {
        return p == path && st.st_dev == device && st.st_ino == inode && st.st_size == size &&
               st.st_mtim.tv_sec == modified.tv_sec && st.st_mtim.tv_nsec == modified.tv_nsec &&
               st.st_ctim.tv_sec == changed.tv_sec && st.st_ctim.tv_nsec == changed.tv_nsec;
    }
};

namespace {

// Handles given back while a Scope is alive, most recent first; a few files at a time (a page
// source and the files made from it).
struct ThreadHandles {
    int scopes = 0;
    std::vector<std::unique_ptr<CTiffReadLease::Entry>> idle;
};
constexpr size_t kIdleHandles = 4;

ThreadHandles& Handles() {
    thread_local ThreadHandles handles;
    return handles;
}

bool StatPath(const QString& path, struct stat& st) {
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

// The idle handle of this file, taken out of the list; stale handles of the path are dropped.
std::unique_ptr<CTiffReadLease::Entry> TakeIdle(const QString& path, const struct stat& st) {
    auto& idle = Handles().idle;
    for (auto it = idle.begin(); it != idle.end(); ++it) {
        if ((*it)->path != path)
            continue;
        std::unique_ptr<CTiffReadLease::Entry> e = std::move(*it);
        idle.erase(it);
        if (e->Matches(path, st))
            return e;
        return nullptr; // the file changed or was replaced: its old handle goes
    }
    return nullptr;
}

// Moves the handle to directory `target`: forward one directory at a time from where it stands,
// backward from the first directory.
bool Seek(CTiffReadLease::Entry& e, int target) {
    if (target == e.directory && !e.used)
        return true;
    if (target > e.directory) {
        while (e.directory < target) {
            if (!TIFFReadDirectory(e.tif))
                return false;
            ++e.directory;
        }
    } else {
        if (!TIFFSetDirectory(e.tif, static_cast<tdir_t>(target)))
            return false;
        e.directory = target;
    }
    e.used = false;
    return true;
}

// Looks at the directories after the last one looked at until `page` pages are known or the
// chain ends. The handle is left on the last directory looked at, or, where the chain ended or
// broke, marked to be placed again before it is used.
void FindPages(CTiffReadLease::Entry& e, int page) {
    while (int(e.pages.size()) < page && !e.chainEnd) {
        const int next = e.scanned + 1;
        if (!Seek(e, next)) {
            e.chainEnd = true;
            e.used = true;
            break;
        }
        e.scanned = next;
        if (tiffsupport::IsPageDirectory(e.tif))
            e.pages.push_back(next);
    }
    // A file whose every directory is a reduced-resolution image has them all as its pages.
    if (e.chainEnd && e.pages.empty())
        for (int d = 0; d <= e.scanned; ++d)
            e.pages.push_back(d);
}

} // namespace

CTiffReadLease::Scope::Scope() {
    ++Handles().scopes;
}

CTiffReadLease::Scope::~Scope() {
    ThreadHandles& h = Handles();
    if (--h.scopes == 0)
        h.idle.clear();
}

CTiffReadLease::CTiffReadLease() = default;
CTiffReadLease::CTiffReadLease(std::unique_ptr<Entry> entry) : m_entry(std::move(entry)) {}
CTiffReadLease::CTiffReadLease(CTiffReadLease&& other) noexcept = default;

CTiffReadLease& CTiffReadLease::operator=(CTiffReadLease&& other) noexcept {
    if (this != &other) {
        Close();
        m_entry = std::move(other.m_entry);
    }
    return *this;
}

CTiffReadLease::~CTiffReadLease() {
    if (!m_entry)
        return;
    ThreadHandles& h = Handles();
    if (h.scopes == 0)
        return; // closed with the entry
    h.idle.insert(h.idle.begin(), std::move(m_entry));
    if (h.idle.size() > kIdleHandles)
        h.idle.pop_back();
}

void CTiffReadLease::Close() {
    m_entry.reset();
}

TIFF* CTiffReadLease::Tif() const {
    return m_entry ? m_entry->tif : nullptr;
}

tiffsupport::ErrorState& CTiffReadLease::Errors() const {
    return m_entry->errors;
}

void CTiffReadLease::MarkUsed() {
    if (m_entry)
        m_entry->used = true;
}

bool CTiffReadLease::IsHeldOpen(const QString& path) {
    ThreadHandles& h = Handles();
    if (h.scopes == 0 || h.idle.empty())
        return false;
    struct stat st {};
    if (!StatPath(path, st))
        return false;
    for (const auto& e : h.idle)
        if (e->path == path)
            return e->Matches(path, st);
    return false;
}

CTiffReadLease CTiffReadLease::Open(const QString& path, int page, int* result, int* pageCount) {
    int dummy = 0;
    int& res = result ? *result : dummy;
    std::unique_ptr<Entry> e;
    struct stat st {};
    const bool keep = Handles().scopes > 0 && StatPath(path, st);
    if (keep)
        e = TakeIdle(path, st);
    if (!e) {
        e = std::make_unique<Entry>();
        e->tif = tiffsupport::Open(path, "r", &e->errors);
        if (!e->tif) {
            res = ImgErrCorrupt;
            return CTiffReadLease();
        }
        e->path = path;
        if (keep) {
            e->device = st.st_dev;
            e->inode = st.st_ino;
            e->size = st.st_size;
            e->modified = st.st_mtim;
            e->changed = st.st_ctim;
        }
    }
    e->errors = tiffsupport::ErrorState();
    if (pageCount) {
        // Count the pages of the readable directories; a damaged chain ends the count.
        FindPages(*e, INT_MAX);
        *pageCount = int(e->pages.size());
    }
    if (page >= 1)
        FindPages(*e, page);
    if (page < 1 || page > int(e->pages.size()) || !Seek(*e, e->pages[size_t(page - 1)])) {
        res = ImgErrBadPage;
        // The handle's place in the chain is unknown now: it is not kept.
        return CTiffReadLease();
    }
    res = ImgOk;
    return CTiffReadLease(std::move(e));
}
