/*
 * Reads and writes a paged container with little-endian numbers: a header, then for each page a
 * fixed record followed directly by its blobs. ReadDocument checks the structure but loads no
 * blob; it notes descriptor, offset and length, and Blob::Read fetches the bytes later, so the
 * descriptor must stay open as long as such a document is used. WriteDocument takes blobs from
 * memory or from another file, and WriteDocumentAtomically wraps it in a locked temporary file and
 * a rename. After that, PointAtWritten can turn the document's blobs into ranges of the new file,
 * by repeating the layout arithmetic. Reader, writer and PointAtWritten must therefore change
 * together.
 */
#include "kvdapi/KvdContainer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvd {

namespace {

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    // The lowest byte goes first whatever the machine's own order: 0x01020304 is stored as 04 03
    // 02 01.
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void PutU64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t GetU32(const uint8_t* p) {
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t GetU64(const uint8_t* p) {
    return uint64_t(GetU32(p)) | uint64_t(GetU32(p + 4)) << 32;
}

// Fails unless all len bytes arrive: short reads are continued, and an end of file before that
// counts as failure. pread leaves the file position alone, so blobs sharing a descriptor can be
// read in any order.
bool PreadAll(int fd, uint8_t* buf, size_t len, uint64_t offset) {
    while (len > 0) {
        ssize_t n = ::pread(fd, buf, len, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buf += n;
        len -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

KVDRESULT WriteAll(int fd, const uint8_t* buf, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, buf, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return FromErrno(errno);
        // A write of nothing is taken as a fault, since repeating it could loop for ever.
        if (n == 0)
            return KVD_E_WRITE_FAULT;
        buf += n;
        len -= size_t(n);
    }
    return KVD_S_OK;
}

KVDRESULT WriteBlob(int fd, const Blob& blob) {
    if (blob.InMemory())
        return WriteAll(fd, blob.bytes.data(), blob.bytes.size());
    // A file-backed blob is copied through a 1 MiB buffer, so its size does not matter for memory:
    // 2.5 MiB takes two full rounds and one of half a MiB. A source that ends early gives
    // KVD_E_BAD_FORMAT, which tells it apart from trouble with the target.
    std::vector<uint8_t> chunk(1 << 20);
    uint64_t done = 0;
    while (done < blob.length) {
        size_t n = size_t(std::min<uint64_t>(chunk.size(), blob.length - done));
        if (!PreadAll(blob.fd, chunk.data(), n, blob.offset + done))
            return KVD_E_BAD_FORMAT;
        KVDRESULT r = WriteAll(fd, chunk.data(), n);
        if (r != KVD_S_OK)
            return r;
        done += n;
    }
    return KVD_S_OK;
}

} // namespace

// The value must be taken from errno before another call can change it. Numbers without a case of
// their own, whatever call they come from, end as KVD_E_WRITE_FAULT.
KVDRESULT FromErrno(int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return KVD_E_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return KVD_E_ACCESS_DENIED;
    case ENOMEM:
        return KVD_E_OUTOFMEMORY;
    case ENOSPC:
    case EDQUOT:
        return KVD_E_DISK_FULL;
    case ENAMETOOLONG:
        return KVD_E_INVALID_NAME;
    case EWOULDBLOCK:
        return KVD_E_SHARING_VIOLATION;
    case EEXIST:
        return KVD_E_FILE_EXISTS;
    default:
        return KVD_E_WRITE_FAULT;
    }
}

bool Blob::Read(std::vector<uint8_t>& out) const {
    if (InMemory()) {
        out = bytes;
        return true;
    }
    // The length comes from a file, so a failed allocation is reported as false instead of thrown.
    // When the read itself fails, out keeps its new size and may be partly filled.
    try {
        out.resize(size_t(length));
    } catch (...) {
        return false;
    }
    return PreadAll(fd, out.data(), out.size(), offset);
}

// Success means that every record passed the checks and that the pages fill the file exactly. On
// failure doc may already hold new format, flags and some pages, so it should not be used.
KVDRESULT ReadDocument(int fd, Document& doc) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return FromErrno(errno);
    const uint64_t fileSize = uint64_t(st.st_size);
    uint8_t header[kHeaderSize];
    if (fileSize < kHeaderSize || !PreadAll(fd, header, kHeaderSize, 0))
        return KVD_E_BAD_FORMAT;
    if (std::memcmp(header, kMagic, 4) != 0 || GetU32(header + 4) != kContainerVersion)
        return KVD_E_BAD_FORMAT;
    doc.format = GetU32(header + 8);
    doc.flags = GetU32(header + 12);
    const uint32_t count = GetU32(header + 16);
    if ((doc.format != 1 && doc.format != 2) || count > kMaxPages)
        return KVD_E_BAD_FORMAT;
    doc.pages.clear();
    uint64_t pos = kHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t rec[kPageRecordSize];
        // pos never exceeds fileSize, because each step is checked before pos moves; the
        // subtraction cannot wrap. Comparing with what is left also avoids a sum of pos and a huge
        // stored length that could overflow.
        if (fileSize - pos < kPageRecordSize || !PreadAll(fd, rec, kPageRecordSize, pos))
            return KVD_E_BAD_FORMAT;
        pos += kPageRecordSize;
        Page page;
        if (GetU32(rec) != kPageRecordSize || GetU32(rec + 4) != KVD_PAGE_IMAGE)
            return KVD_E_BAD_FORMAT;
        page.storage = GetU32(rec + 8);
        page.colorKind = GetU32(rec + 12);
        page.width = GetU32(rec + 16);
        page.height = GetU32(rec + 20);
        page.dpi = GetU32(rec + 24);
        page.scale = GetU32(rec + 28);
        page.planeColor[0] = GetU32(rec + 32);
        page.planeColor[1] = GetU32(rec + 36);
        // The two words at offsets 40 and 44 are skipped without a check; WriteDocument stores
        // zeros there.
        const uint64_t lengths[2] = {GetU64(rec + 48), GetU64(rec + 56)};
        if (page.storage < StorageTiff || page.storage > StoragePlanes)
            return KVD_E_BAD_FORMAT;
        if (page.width == 0 || page.height == 0 || page.width > kMaxSide || page.height > kMaxSide)
            return KVD_E_BAD_FORMAT;
        if (page.scale < 8000 || page.scale > 400000 || page.dpi > 100000)
            return KVD_E_BAD_FORMAT;
        const bool planes = page.storage == StoragePlanes;
        // Storage in planes and the red-black colour kind go together: either one without the
        // other is refused.
        if (planes != (page.colorKind == KVD_COLOR_REDBLACK))
            return KVD_E_BAD_FORMAT;
        if (page.storage == StorageTiff && page.colorKind != KVD_COLOR_BILEVEL)
            return KVD_E_BAD_FORMAT;
        if (page.storage == StorageJpeg && page.colorKind != KVD_COLOR_GREY &&
            page.colorKind != KVD_COLOR_RGB)
            return KVD_E_BAD_FORMAT;
        if (!planes && lengths[1] != 0)
            return KVD_E_BAD_FORMAT;
        for (uint32_t b = 0; b < page.BlobCount(); ++b) {
            // Empty blobs are refused, and each length is held against what remains after the blob
            // before it: with 100 bytes left, lengths of 60 and 60 pass the first time and fail
            // the second, as only 40 remain.
            if (lengths[b] == 0 || lengths[b] > fileSize - pos)
                return KVD_E_BAD_FORMAT;
            page.blobs[b].fd = fd;
            page.blobs[b].offset = pos;
            page.blobs[b].length = lengths[b];
            pos += lengths[b];
        }
        doc.pages.push_back(std::move(page));
    }
    // Bytes left over after the last page make the file invalid, as does a page count that is too
    // low.
    if (pos != fileSize)
        return KVD_E_BAD_FORMAT;
    return KVD_S_OK;
}

KVDRESULT WriteDocument(int fd, const Document& doc) {
    std::vector<uint8_t> head;
    head.insert(head.end(), kMagic, kMagic + 4);
    PutU32(head, kContainerVersion);
    PutU32(head, doc.format);
    PutU32(head, doc.flags);
    PutU32(head, uint32_t(doc.pages.size()));
    // Three zero words bring the header to 32 bytes: 4 of magic and seven numbers. The sum must
    // equal kHeaderSize, where the reader expects the first record.
    PutU32(head, 0);
    PutU32(head, 0);
    PutU32(head, 0);
    KVDRESULT r = WriteAll(fd, head.data(), head.size());
    for (const Page& page : doc.pages) {
        if (r != KVD_S_OK)
            return r;
        std::vector<uint8_t> rec;
        PutU32(rec, kPageRecordSize);
        PutU32(rec, KVD_PAGE_IMAGE);
        PutU32(rec, page.storage);
        PutU32(rec, page.colorKind);
        PutU32(rec, page.width);
        PutU32(rec, page.height);
        PutU32(rec, page.dpi);
        PutU32(rec, page.scale);
        PutU32(rec, page.planeColor[0]);
        PutU32(rec, page.planeColor[1]);
        PutU32(rec, 0);
        PutU32(rec, 0);
        for (int b = 0; b < 2; ++b) {
            const Blob& blob = page.blobs[b];
            // A blob in memory is measured by its bytes, not by its length field; a slot the page
            // does not use gets 0, which the reader demands. With these two numbers the record
            // comes to 64 bytes.
            PutU64(rec,
                   uint32_t(b) < page.BlobCount() ? (blob.InMemory() ? blob.bytes.size() : blob.length) : 0);
        }
        r = WriteAll(fd, rec.data(), rec.size());
        for (uint32_t b = 0; b < page.BlobCount() && r == KVD_S_OK; ++b)
            r = WriteBlob(fd, page.blobs[b]);
    }
    return r;
}

// To be called only after doc was written to fd from position 0, since the offsets are computed
// and not read back: with a 32-byte header and 64-byte records, the first blob lies at 96. The
// descriptor a blob had before is not closed here.
void PointAtWritten(Document& doc, int fd) {
    uint64_t pos = kHeaderSize;
    for (Page& page : doc.pages) {
        pos += kPageRecordSize;
        for (uint32_t b = 0; b < page.BlobCount(); ++b) {
            Blob& blob = page.blobs[b];
            // The length must be taken before the bytes are dropped. The swap gives the memory
            // back, which clear() need not do.
            const uint64_t length = blob.InMemory() ? blob.bytes.size() : blob.length;
            std::vector<uint8_t>().swap(blob.bytes);
            blob.fd = fd;
            blob.offset = pos;
            blob.length = length;
            pos += length;
        }
    }
}

KVDRESULT WriteDocumentAtomically(const std::string& path, const Document& doc, int* lockedFd) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty())
        return KVD_E_INVALID_NAME;
    // The temporary file lies in the target's folder because rename cannot move a file to another
    // file system.
    std::string tmpl = folder + "." + base + ".XXXXXX";
    std::vector<char> name;
    int fd = -1;
    // The temporary file is locked while it is written: a program that cleans the folder of
    // temporary files left by killed writers removes only those whose lock it can take. Such a
    // cleaning may take the new file between its making and its lock; then it is made anew.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        // mkstemp overwrites the X letters with the name it chose, so each attempt needs a fresh
        // copy of the template.
        name.assign(tmpl.begin(), tmpl.end());
        name.push_back('\0');
        fd = ::mkstemp(name.data());
        if (fd < 0)
            return FromErrno(errno);
        int locked;
        do {
            locked = ::flock(fd, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        struct stat held {};
        struct stat named {};
        // The lock counts only if the name still leads to the file that was opened; device and
        // inode numbers show this. Otherwise the file was removed or replaced meanwhile, and fd
        // goes back to -1 so that the loop tries again.
        if (locked != 0 || ::fstat(fd, &held) != 0 || ::lstat(name.data(), &named) != 0 ||
            held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
        return KVD_E_SHARING_VIOLATION;
    ::fchmod(fd, 0644);
    KVDRESULT r = WriteDocument(fd, doc);
    // The data is forced to disk before the rename, so that after a crash the final name does not
    // lead to content that was never stored. Until the rename, a former file at path stays whole.
    if (r == KVD_S_OK && ::fsync(fd) != 0)
        r = FromErrno(errno);
    if (r == KVD_S_OK && ::rename(name.data(), path.c_str()) != 0)
        r = FromErrno(errno);
    if (r != KVD_S_OK) {
        ::unlink(name.data());
        ::close(fd);
        return r;
    }
    // The caller that asks for the descriptor gets it open, still locked, and has to close it,
    // which also ends the lock unless a duplicate remains. On failure *lockedFd is left as it was.
    if (lockedFd)
        *lockedFd = fd;
    else
        ::close(fd);
    return KVD_S_OK;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, KVDRESULT& error) {
    // Without waiting in open(): a named pipe is refused below as no regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = FromErrno(errno);
        return false;
    }
    struct stat st {};
    // Only regular files are taken, as their size tells how much to read. An empty one succeeds
    // with an empty vector.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        try {
            out.resize(size_t(st.st_size));
        } catch (...) {
            ok = false;
        }
    }
    ok = ok && PreadAll(fd, out.data(), out.size(), 0);
    ::close(fd);
    // Failures after opening, also a lack of memory, are reported as KVD_E_BAD_FORMAT; error is
    // not touched on success.
    if (!ok)
        error = KVD_E_BAD_FORMAT;
    return ok;
}

// Writes straight into the target, which is emptied on opening: a failed write deletes the file,
// and former content is gone. WriteDocumentAtomically is the way that keeps it.
KVDRESULT WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return FromErrno(errno);
    KVDRESULT r = WriteAll(fd, bytes.data(), bytes.size());
    // close can report a write error that was delayed. It stands first in the condition so that it
    // runs in any case, and an earlier error is kept.
    if (::close(fd) != 0 && r == KVD_S_OK)
        r = FromErrno(errno);
    if (r != KVD_S_OK)
        ::unlink(path.c_str());
    return r;
}

} // namespace kvd
