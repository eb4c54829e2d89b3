// The entry points of the KVD document library.
//
// A document opened for update is locked with an exclusive flock on its descriptor, one opened
// to read with a shared one; a second opener that cannot get its lock is answered "in use"
// (0x80070020). Every change is written to a new file in the same folder that replaces the
// document only when complete, and the new file is locked before it becomes visible.

#include "kvdapi/KvdContainer.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#define KVD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* kVersion = "7.3.0";

struct Handle {
    uint32_t magic = 0x4B56444Eu;
    std::string path;
    int fd = -1;
    bool update = false;
    bool modified = false;
    kvd::Document doc;
    // The images of pages inserted since the last save, kept in a file of the document's folder
    // that has no name (removed by the system when closed) rather than in memory: a document
    // that grows by a thousand pages before its one save holds no more memory than one page.
    int spill = -1;
    uint64_t spillSize = 0;
};

void CloseSpill(Handle* h) {
    if (h->spill >= 0)
        ::close(h->spill);
    h->spill = -1;
    h->spillSize = 0;
}

// Moves the page's images from memory into the handle's spill file (made when first needed);
// false when it cannot be written, the page then stays in memory as it was.
bool SpillPage(Handle* h, kvd::Page& page) {
    if (h->spill < 0) {
        const size_t slash = h->path.rfind('/');
        const std::string folder =
            slash == std::string::npos ? std::string(".") : h->path.substr(0, slash + 1);
        h->spill = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (h->spill < 0) {
            std::string name = (slash == std::string::npos ? std::string() : folder) + ".kvdspill-XXXXXX";
            h->spill = ::mkostemp(name.data(), O_CLOEXEC);
            if (h->spill >= 0)
                ::unlink(name.c_str());
        }
        if (h->spill < 0)
            return false;
    }
    for (uint32_t b = 0; b < page.BlobCount(); ++b) {
        kvd::Blob& blob = page.blobs[b];
        if (!blob.InMemory())
            continue;
        const uint8_t* p = blob.bytes.data();
        size_t left = blob.bytes.size();
        uint64_t at = h->spillSize;
        while (left > 0) {
            const ssize_t n = ::pwrite(h->spill, p, left, off_t(at));
            if (n <= 0)
                return false;
            p += n;
            left -= size_t(n);
            at += uint64_t(n);
        }
        blob.fd = h->spill;
        blob.offset = h->spillSize;
        blob.length = blob.bytes.size();
        h->spillSize = at;
        std::vector<uint8_t>().swap(blob.bytes);
    }
    return true;
}

Handle* FromHandle(KVDHANDLE h) {
    auto* p = static_cast<Handle*>(h);
    return p && p->magic == 0x4B56444Eu ? p : nullptr;
}

#ifdef KVDAPI_TEST_HOOKS
// Test builds answer an entry point with a chosen error when KVDAPI_FAIL names it:
// "KVD_OpenDocumentHandle=0x80070005,KVD_SaveDocument=0x80070027"; the word "crash" in place of
// the error makes the entry point end with SIGSEGV, as a library with a bug would. KVDAPI_VERSION replaces
// the version text.
bool InjectedFailure(const char* entry, KVDRESULT& result) {
    const char* failures = std::getenv("KVDAPI_FAIL");
    if (!failures)
        return false;
    const std::string all(failures);
    const std::string key = std::string(entry) + "=";
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find(',', pos);
        if (end == std::string::npos)
            end = all.size();
        const std::string item = all.substr(pos, end - pos);
        if (item.compare(0, key.size(), key) == 0) {
            if (item.compare(key.size(), std::string::npos, "crash") == 0)
                std::raise(SIGSEGV);
            result = KVDRESULT(std::strtoul(item.c_str() + key.size(), nullptr, 0));
            return true;
        }
        pos = end + 1;
    }
    return false;
}
#define KVD_INJECT(name)                                                                                     \
    do {                                                                                                     \
        KVDRESULT injected_;                                                                                 \
        if (InjectedFailure(name, injected_))                                                                \
            return injected_;                                                                                \
    } while (0)
#else
#define KVD_INJECT(name)                                                                                     \
    do {                                                                                                     \
    } while (0)
#endif

// Opens and locks path, making sure the lock is held on the file that path names now (a writer
// may have renamed a new file over it between the open and the lock). Only a regular file is
// opened: the open does not wait (a named pipe would hold it) and anything else is refused.
KVDRESULT OpenLocked(const std::string& path, bool update, int& fdOut) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = ::open(path.c_str(), (update ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            return kvd::FromErrno(errno);
        struct stat kind {};
        if (::fstat(fd, &kind) != 0 || !S_ISREG(kind.st_mode)) {
            ::close(fd);
            return KVD_E_ACCESS_DENIED;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if (::flock(fd, (update ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            return err == EWOULDBLOCK ? KVD_E_SHARING_VIOLATION : kvd::FromErrno(err);
        }
        struct stat a {
        }, b{};
        if (::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_ino == b.st_ino &&
            a.st_dev == b.st_dev) {
            fdOut = fd;
            return KVD_S_OK;
        }
        ::close(fd);
    }
    return KVD_E_SHARING_VIOLATION;
}

// A target that exists and is held by another opener may not be replaced.
KVDRESULT CheckTargetFree(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? KVD_S_OK : kvd::FromErrno(errno);
    KVDRESULT r = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? KVD_S_OK : KVD_E_SHARING_VIOLATION;
    ::close(fd);
    return r;
}

KVDRESULT CheckCreateOptions(const kvdCreateOptionRec* opt, uint32_t& format, uint32_t& scale) {
    if (!opt || (opt->size != 40 && opt->size != 36))
        return KVD_E_INVALIDARG;
    format = opt->size == 40 && opt->format == 2 ? 2 : 1;
    if (opt->scale < 8000 || opt->scale > 400000)
        return KVD_E_INVALIDARG;
    scale = uint32_t(opt->scale);
    return KVD_S_OK;
}

KVDRESULT CheckPage(const Handle* h, int32_t page) {
    if (!h)
        return KVD_E_INVALIDARG;
    if (page < 1 || size_t(page) > h->doc.pages.size())
        return KVD_E_INVALIDARG;
    return KVD_S_OK;
}

bool ValidPath(const char* p) {
    return p && *p;
}

// Writes a new document of one page, which `makePage` builds, at documentPath (a target held by
// another opener is left alone).
template <typename MakePage>
KVDRESULT CreateOnePageDocument(const char* documentPath, const kvdCreateOptionRec* options,
                                MakePage makePage) {
    uint32_t format = 2, scale = 100000;
    KVDRESULT r = CheckCreateOptions(options, format, scale);
    if (r == KVD_S_OK)
        r = CheckTargetFree(documentPath);
    if (r != KVD_S_OK)
        return r;
    try {
        kvd::Document doc;
        doc.format = format;
        kvd::Page page;
        r = makePage(page);
        if (r != KVD_S_OK)
            return r;
        page.scale = scale;
        doc.pages.push_back(std::move(page));
        return kvd::WriteDocumentAtomically(documentPath, doc, nullptr);
    } catch (const std::bad_alloc&) {
        return KVD_E_OUTOFMEMORY;
    }
}

} // namespace

KVD_EXPORT KVDRESULT KVD_GetInformation(int32_t index, char* buffer, int32_t bufferSize, int32_t) {
    KVD_INJECT("KVD_GetInformation");
    if (index != 1 || !buffer || bufferSize <= 0)
        return KVD_E_INVALIDARG;
    const char* text = kVersion;
#ifdef KVDAPI_TEST_HOOKS
    if (const char* v = std::getenv("KVDAPI_VERSION"))
        text = v;
#endif
    const size_t len = std::strlen(text);
    if (len + 1 > size_t(bufferSize))
        return KVD_E_INSUFFICIENT_BUFFER;
    std::memcpy(buffer, text, len + 1);
    return KVD_S_OK;
}

KVD_EXPORT KVDRESULT KVD_OpenDocumentHandle(const char* path, KVDHANDLE* handle, const kvdOpenModeRec* mode) {
    KVD_INJECT("KVD_OpenDocumentHandle");
    if (!handle)
        return KVD_E_INVALIDARG;
    *handle = nullptr;
    if (!ValidPath(path) || !mode || mode->size != 12 || (mode->access != 0 && mode->access != 1))
        return KVD_E_INVALIDARG;
    Handle* h = new (std::nothrow) Handle;
    if (!h)
        return KVD_E_OUTOFMEMORY;
    h->path = path;
    h->update = mode->access == 1;
    KVDRESULT r = OpenLocked(h->path, h->update, h->fd);
    if (r == KVD_S_OK) {
        try {
            r = kvd::ReadDocument(h->fd, h->doc);
        } catch (const std::bad_alloc&) {
            r = KVD_E_OUTOFMEMORY;
        }
    }
    if (r == KVD_S_OK && (h->doc.flags & 1))
        r = KVD_E_PROTECTED;
    if (r != KVD_S_OK) {
        if (h->fd >= 0)
            ::close(h->fd);
        delete h;
        return r;
    }
    *handle = h;
    return KVD_S_OK;
}

KVD_EXPORT KVDRESULT KVD_GetDocumentInformation(KVDHANDLE handle, kvdDocumentInfoRec* info) {
    KVD_INJECT("KVD_GetDocumentInformation");
    Handle* h = FromHandle(handle);
    if (!h || !info || info->size != 40)
        return KVD_E_INVALIDARG;
    std::memset(info, 0, sizeof *info);
    info->size = 40;
    info->pageCount = int32_t(h->doc.pages.size());
    info->format = int32_t(h->doc.format);
    info->isProtected = int32_t(h->doc.flags & 1);
    return KVD_S_OK;
}

KVD_EXPORT KVDRESULT KVD_GetPageInformation(KVDHANDLE handle, int32_t page, kvdPageInfoRec* info) {
    KVD_INJECT("KVD_GetPageInformation");
    Handle* h = FromHandle(handle);
    if (CheckPage(h, page) != KVD_S_OK || !info || (info->size != 32 && info->size != 60))
        return KVD_E_INVALIDARG;
    const kvd::Page& p = h->doc.pages[size_t(page - 1)];
    kvdPageInfoRec rec{};
    rec.size = info->size;
    const double dpi = p.dpi > 0 ? p.dpi : 400.0;
    const double scale = p.scale / 100000.0;
    auto hmm = [&](uint32_t px) {
        const double v = px / dpi * 2540.0 * scale + 0.5;
        return v >= double(INT32_MAX) ? INT32_MAX : int32_t(v);
    };
    rec.widthHmm = hmm(p.width);
    rec.heightHmm = hmm(p.height);
    rec.pageType = KVD_PAGE_IMAGE;
    rec.dpi = int32_t(p.dpi);
    rec.storage = int32_t(p.storage);
    rec.colorKind = int32_t(p.colorKind);
    rec.scale = int32_t(p.scale);
    rec.widthPx = int32_t(p.width);
    rec.heightPx = int32_t(p.height);
    std::memcpy(info, &rec, size_t(info->size));
    return KVD_S_OK;
}

KVD_EXPORT KVDRESULT KVD_GetPageColorInformation(KVDHANDLE handle, int32_t page, kvdPageColorInfoRec* info,
                                                 int32_t) {
    KVD_INJECT("KVD_GetPageColorInformation");
    Handle* h = FromHandle(handle);
    if (CheckPage(h, page) != KVD_S_OK || !info || info->size != 12)
        return KVD_E_INVALIDARG;
    info->colorValue = int32_t(h->doc.pages[size_t(page - 1)].colorKind);
    info->reserved = 0;
    return KVD_S_OK;
}

KVD_EXPORT KVDRESULT KVD_ConvertPageToImageFile(KVDHANDLE handle, int32_t page, const char* outputPath,
                                                const kvdImageOptionRec* options) {
    KVD_INJECT("KVD_ConvertPageToImageFile");
    Handle* h = FromHandle(handle);
    if (CheckPage(h, page) != KVD_S_OK || !ValidPath(outputPath) || !options || options->size != 20 ||
        options->outputKind != 3)
        return KVD_E_INVALIDARG;
    std::vector<uint8_t> pdf;
    try {
        KVDRESULT r = kvd::PageToPdf(h->doc.pages[size_t(page - 1)], pdf);
        if (r != KVD_S_OK)
            return r;
    } catch (const std::bad_alloc&) {
        return KVD_E_OUTOFMEMORY;
    }
    return kvd::WriteWholeFile(outputPath, pdf);
}

KVD_EXPORT KVDRESULT KVD_CloseDocumentHandle(KVDHANDLE handle, int32_t) {
    Handle* h = FromHandle(handle);
    if (!h)
        return KVD_E_INVALIDARG;
    if (h->fd >= 0)
        ::close(h->fd);
    CloseSpill(h);
    h->magic = 0;
    delete h;
    return KVD_S_OK;
}

KVD_EXPORT KVDRESULT KVD_SaveDocument(KVDHANDLE handle, int32_t) {
    KVD_INJECT("KVD_SaveDocument");
    Handle* h = FromHandle(handle);
    if (!h)
        return KVD_E_INVALIDARG;
    if (!h->update)
        return KVD_E_ACCESS_DENIED;
    if (!h->modified)
        return KVD_S_OK;
    int newFd = -1;
    KVDRESULT r;
    try {
        r = kvd::WriteDocumentAtomically(h->path, h->doc, &newFd);
    } catch (const std::bad_alloc&) {
        r = KVD_E_OUTOFMEMORY;
    }
    if (r != KVD_S_OK)
        return r;
    // The handle now works on (and holds the lock of) the file it has just written. It knows
    // where that file holds each page's images, so its page table is pointed there instead of
    // being read back from the file record by record.
    ::close(h->fd);
    h->fd = newFd;
    kvd::PointAtWritten(h->doc, h->fd);
    h->modified = false;
    CloseSpill(h); // every page now reads from the document itself
    return KVD_S_OK;
}

KVD_EXPORT KVDRESULT KVD_CreateKvdFromImageFile(const char* imagePath, const char* documentPath,
                                                const kvdCreateOptionRec* options) {
    KVD_INJECT("KVD_CreateKvdFromImageFile");
    if (!ValidPath(imagePath) || !ValidPath(documentPath))
        return KVD_E_INVALIDARG;
    return CreateOnePageDocument(documentPath, options,
                                 [&](kvd::Page& page) { return kvd::PageFromImageFile(imagePath, page); });
}

KVD_EXPORT KVDRESULT KVD_CreateKvdFromImageFileAndInsertDocument(KVDHANDLE handle, int32_t position,
                                                                 const char* imagePath,
                                                                 const kvdCreateOptionRec* options, int32_t) {
    KVD_INJECT("KVD_CreateKvdFromImageFileAndInsertDocument");
    Handle* h = FromHandle(handle);
    uint32_t format = 2, scale = 100000;
    if (!h || !ValidPath(imagePath))
        return KVD_E_INVALIDARG;
    if (!h->update)
        return KVD_E_ACCESS_DENIED;
    if (position < 1 || size_t(position) > h->doc.pages.size() + 1 || h->doc.pages.size() >= kvd::kMaxPages)
        return KVD_E_INVALIDARG;
    KVDRESULT r = CheckCreateOptions(options, format, scale);
    if (r != KVD_S_OK)
        return r;
    try {
        kvd::Page page;
        r = kvd::PageFromImageFile(imagePath, page);
        if (r != KVD_S_OK)
            return r;
        page.scale = scale;
        // A page whose images cannot be put aside stays in memory: the insert still succeeds.
        SpillPage(h, page);
        h->doc.pages.insert(h->doc.pages.begin() + (position - 1), std::move(page));
        h->modified = true;
        return KVD_S_OK;
    } catch (const std::bad_alloc&) {
        return KVD_E_OUTOFMEMORY;
    }
}

KVD_EXPORT KVDRESULT KVD_GetCompressedPageImage(KVDHANDLE handle, int32_t page, const char* outputPath,
                                                int32_t) {
    KVD_INJECT("KVD_GetCompressedPageImage");
    Handle* h = FromHandle(handle);
    if (CheckPage(h, page) != KVD_S_OK || !ValidPath(outputPath))
        return KVD_E_INVALIDARG;
    const kvd::Page& p = h->doc.pages[size_t(page - 1)];
    std::vector<uint8_t> bytes;
    try {
        if (p.storage == kvd::StoragePlanes) {
            KVDRESULT r = kvd::PageToPdf(p, bytes);
            if (r != KVD_S_OK)
                return r;
        } else if (!p.blobs[0].Read(bytes)) {
            return KVD_E_BAD_FORMAT;
        }
    } catch (const std::bad_alloc&) {
        return KVD_E_OUTOFMEMORY;
    }
    KVDRESULT r = kvd::WriteWholeFile(outputPath, bytes);
    if (r != KVD_S_OK)
        return r;
    return p.storage == kvd::StorageTiff   ? KVD_IMAGE_TIFF
           : p.storage == kvd::StorageJpeg ? KVD_IMAGE_JPEG
                                           : KVD_IMAGE_PDF;
}

KVD_EXPORT KVDRESULT KVD_GetPageImage(KVDHANDLE, int32_t, void*, int32_t) {
    return KVD_E_NOTIMPL;
}

#ifndef KVDAPI_NO_MULTIPLE_IMAGES
KVD_EXPORT KVDRESULT KVD_CreateKvdFromMultipleImageFiles(const char* const* imagePaths, int32_t count,
                                                         const char* documentPath, const kvdImageRec* images,
                                                         const kvdCreateOptionRec* options, int32_t) {
    KVD_INJECT("KVD_CreateKvdFromMultipleImageFiles");
    if (!imagePaths || count != 2 || !images || !ValidPath(documentPath) || !ValidPath(imagePaths[0]) ||
        !ValidPath(imagePaths[1]))
        return KVD_E_INVALIDARG;
    if (images[0].size != 16 || images[1].size != 16 || images[0].color != 0 || images[1].color != 0xFF)
        return KVD_E_INVALIDARG;
    return CreateOnePageDocument(documentPath, options, [&](kvd::Page& page) {
        return kvd::PageFromPlanes(imagePaths[0], imagePaths[1], page);
    });
}
#endif

#ifndef KVDAPI_NO_MERGE
KVD_EXPORT KVDRESULT KVD_MergeKvdFiles(const char* const* documentPaths, int32_t count,
                                       const char* outputPath, int32_t) {
    KVD_INJECT("KVD_MergeKvdFiles");
    if (!documentPaths || count < 1 || count > 1000 || !ValidPath(outputPath))
        return KVD_E_INVALIDARG;
    std::vector<int> fds;
    KVDRESULT r = CheckTargetFree(outputPath);
    kvd::Document merged;
    try {
        for (int32_t i = 0; i < count && r == KVD_S_OK; ++i) {
            if (!ValidPath(documentPaths[i])) {
                r = KVD_E_INVALIDARG;
                break;
            }
            int fd = -1;
            r = OpenLocked(documentPaths[i], false, fd);
            if (r != KVD_S_OK)
                break;
            fds.push_back(fd);
            kvd::Document doc;
            r = kvd::ReadDocument(fd, doc);
            if (r == KVD_S_OK && (doc.flags & 1))
                r = KVD_E_PROTECTED;
            if (r != KVD_S_OK)
                break;
            if (i == 0)
                merged.format = doc.format;
            if (merged.pages.size() + doc.pages.size() > kvd::kMaxPages) {
                r = KVD_E_INVALIDARG;
                break;
            }
            for (auto& p : doc.pages)
                merged.pages.push_back(std::move(p));
        }
        if (r == KVD_S_OK)
            r = kvd::WriteDocumentAtomically(outputPath, merged, nullptr);
    } catch (const std::bad_alloc&) {
        r = KVD_E_OUTOFMEMORY;
    }
    for (int fd : fds)
        ::close(fd);
    return r;
}
#endif
