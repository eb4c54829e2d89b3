#include "formats/TiffInPlaceAppender.h"
#include "formats/TiffFileCursor.h"

#include "imaging/ImagingTypes.h"
#include "imaging/PageFileWriter.h"
#include "imaging/TiffSupport.h"
#include "platform/FileLock.h"
#include "platform/PreadFully.h"
#include "platform/PwriteFully.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

std::mutex g_hookMutex;
std::function<bool(const char*)> g_stepHook;

bool StepOk(const char* step) {
    std::lock_guard lock(g_hookMutex);
    return !g_stepHook || g_stepHook(step);
}

// A classic TIFF addresses its bytes with 32-bit offsets; an append keeps this much below.
constexpr uint64_t kClassicRoom = (uint64_t(1) << 32) - (uint64_t(64) << 20);

// The file as libtiff sees it during the append: bytes past the former end go to the disk at
// once; writes into the existing bytes (the link of the new chain) are held back until the new
// pages are on the disk, and reads see them as if written.
struct AppendIo : TiffFileCursor {
    struct Held {
        uint64_t at = 0;
        std::vector<uint8_t> bytes;
    };
    int fd = -1;
    uint64_t former = 0; // the file's length before the append
    bool failed = false;
    std::vector<Held> held;
};

tmsize_t IoRead(thandle_t h, void* buf, tmsize_t size) {
    auto* io = static_cast<AppendIo*>(h);
    auto* out = static_cast<uint8_t*>(buf);
    const ssize_t got = PreadFully(io->fd, io->pos, out, static_cast<size_t>(size));
    const tmsize_t done = got < 0 ? 0 : static_cast<tmsize_t>(got);
    for (const AppendIo::Held& w : io->held) {
        const uint64_t from = std::max(w.at, io->pos);
        const uint64_t to = std::min(w.at + w.bytes.size(), io->pos + static_cast<uint64_t>(done));
        for (uint64_t i = from; i < to; ++i)
            out[i - io->pos] = w.bytes[i - w.at];
    }
    io->pos += static_cast<uint64_t>(done);
    return done;
}

tmsize_t IoWrite(thandle_t h, void* buf, tmsize_t size) {
    auto* io = static_cast<AppendIo*>(h);
    const auto n = static_cast<uint64_t>(size);
    if (io->pos >= io->former) {
        if (!PwriteFully(io->fd, io->pos, buf, static_cast<size_t>(size))) {
            io->failed = true;
            return -1;
        }
    } else if (io->pos + n <= io->former) {
        const auto* p = static_cast<const uint8_t*>(buf);
        io->held.push_back({io->pos, std::vector<uint8_t>(p, p + n)});
    } else {
        io->failed = true; // a write across the former end: not an append
        return -1;
    }
    io->Wrote(n);
    return size;
}

toff_t IoSeek(thandle_t h, toff_t off, int whence) {
    return static_cast<AppendIo*>(h)->Seek(off, whence);
}

int IoClose(thandle_t) {
    return 0;
}

toff_t IoSize(thandle_t h) {
    return static_cast<AppendIo*>(h)->end;
}

int IoMap(thandle_t, void**, toff_t*) {
    return 0;
}

void IoUnmap(thandle_t, void*, toff_t) {}

bool PageCopiesRaw(TIFF* tif, int compression) {
    uint16_t c = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &c);
    return TIFFIsCODECConfigured(c) && c != COMPRESSION_OJPEG && (compression == 0 || c == compression);
}

// The shape of a TIFF file's header.
struct Header {
    bool bigEndian = false;
    bool bigTiff = false;
    uint64_t firstIfd = 0;
};

uint64_t Decode(const uint8_t* p, int bytes, bool bigEndian) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint64_t(p[bigEndian ? bytes - 1 - i : i]) << (8 * i);
    return v;
}

void Encode(uint64_t v, uint8_t* p, int bytes, bool bigEndian) {
    for (int i = 0; i < bytes; ++i)
        p[bigEndian ? bytes - 1 - i : i] = uint8_t(v >> (8 * i));
}

bool ReadAt(int fd, uint64_t at, void* out, size_t size) {
    return PreadFully(fd, at, out, size) == static_cast<ssize_t>(size);
}

bool ParseHeader(const uint8_t* h, Header& out) {
    if ((h[0] != 'I' || h[1] != 'I') && (h[0] != 'M' || h[1] != 'M'))
        return false;
    out.bigEndian = h[0] == 'M';
    const uint64_t version = Decode(h + 2, 2, out.bigEndian);
    out.bigTiff = version == 43;
    if (version != 42 && version != 43)
        return false;
    out.firstIfd = out.bigTiff ? Decode(h + 8, 8, out.bigEndian) : Decode(h + 4, 4, out.bigEndian);
    return true;
}

// Where the next-directory offset of the last directory of the chain that starts at `ifd` lies
// (the header's first-directory offset when the chain is empty). False for a chain that leaves
// the file or loops.
bool LastLinkAt(int fd, const Header& h, uint64_t ifd, uint64_t fileSize, uint64_t& linkAt) {
    const int countBytes = h.bigTiff ? 8 : 2, entryBytes = h.bigTiff ? 20 : 12,
              offsetBytes = h.bigTiff ? 8 : 4;
    linkAt = h.bigTiff ? 8 : 4;
    std::unordered_set<uint64_t> seen;
    while (ifd != 0) {
        uint8_t buf[8];
        if (ifd >= fileSize || !seen.insert(ifd).second || !ReadAt(fd, ifd, buf, size_t(countBytes)))
            return false;
        const uint64_t count = Decode(buf, countBytes, h.bigEndian);
        const uint64_t at = ifd + uint64_t(countBytes) + count * uint64_t(entryBytes);
        if (count > 65535 || at + uint64_t(offsetBytes) > fileSize ||
            !ReadAt(fd, at, buf, size_t(offsetBytes)))
            return false;
        linkAt = at;
        ifd = Decode(buf, offsetBytes, h.bigEndian);
    }
    return true;
}

// Where the last link of files this process appended to lies, while the file is as it left it:
// a scan appends page after page to one file without walking its chain each time.
struct KnownEnd {
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t size = 0;
    int64_t mtimeNs = 0;
    uint64_t linkAt = 0;
};
std::mutex g_knownMutex;
std::unordered_map<std::string, KnownEnd> g_known;

int64_t MtimeNs(const struct stat& st) {
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

} // namespace

void CTiffInPlaceAppender::SetStepHook(std::function<bool(const char*)> hook) {
    std::lock_guard lock(g_hookMutex);
    g_stepHook = std::move(hook);
}

bool CTiffInPlaceAppender::Suits(const QString& target, const QString& source, int compression) {
    if (tiffsupport::ProbeFile(target) != tiffsupport::FileKind::Tiff ||
        tiffsupport::ProbeFile(source) != tiffsupport::FileKind::Tiff)
        return false;
    tiffsupport::ErrorState targetErr;
    TIFF* t = tiffsupport::Open(target, "r", &targetErr);
    if (!t)
        return false;
    const bool bigTiff = TIFFIsBigTIFF(t) != 0;
    TIFFClose(t);
    const uint64_t together = uint64_t(QFileInfo(target).size()) + uint64_t(QFileInfo(source).size());
    if (!bigTiff && together + together / 16 > kClassicRoom)
        return false;
    tiffsupport::ErrorState sourceErr;
    TIFF* s = tiffsupport::Open(source, "r", &sourceErr);
    if (!s)
        return false;
    bool ok = true;
    do {
        ok = PageCopiesRaw(s, compression);
    } while (ok && TIFFReadDirectory(s));
    ok = ok && sourceErr.errors == 0;
    TIFFClose(s);
    return ok;
}

int CTiffInPlaceAppender::Append(const QString& target, const QString& source) {
    CFileLock lock;
    if (!lock.Open(target, CFileLock::Exclusive))
        return lock.HeldElsewhere() ? ImgErrFileBusy : ImgErrNotFound;
    const int fd = lock.Descriptor();
    if ((fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR)
        return ImgErrWrite;
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size <= 0)
        return ImgErrNotImage;

    tiffsupport::ErrorState srcErr;
    TIFF* src = tiffsupport::Open(source, "r", &srcErr);
    if (!src)
        return ImgErrNotImage;

    uint8_t headBytes[16] = {};
    Header head;
    if (!ReadAt(fd, 0, headBytes, sizeof headBytes) || !ParseHeader(headBytes, head)) {
        TIFFClose(src);
        return ImgErrNotImage;
    }
    const QByteArray name = QFile::encodeName(target);
    const std::string key(name.constData());
    uint64_t linkAt = 0;
    bool known = false;
    {
        std::lock_guard guard(g_knownMutex);
        const auto it = g_known.find(key);
        known = it != g_known.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
                it->second.size == uint64_t(st.st_size) && it->second.mtimeNs == MtimeNs(st);
        if (known)
            linkAt = it->second.linkAt;
    }
    if (!known && !LastLinkAt(fd, head, head.firstIfd, uint64_t(st.st_size), linkAt)) {
        TIFFClose(src);
        return ImgErrNotImage;
    }

    // The new pages are written as a file of their own would be, in the target's byte order and
    // offset size, but after the target's last byte: libtiff puts data and directories at the end
    // of what it takes for the file, and its header (with the first new directory's offset) is
    // held back; the link from the target's chain is written by hand afterwards.
    AppendIo io;
    io.fd = fd;
    io.former = static_cast<uint64_t>(st.st_size);
    io.end = io.former;
    tiffsupport::ErrorState outErr;
    TIFFOpenOptions* opts = tiffsupport::NewOpenOptions(&outErr);
    const char* mode = head.bigTiff ? (head.bigEndian ? "wb8" : "wl8") : (head.bigEndian ? "wb" : "wl");
    TIFF* out = TIFFClientOpenExt(name.constData(), mode, &io, IoRead, IoWrite, IoSeek, IoClose, IoSize,
                                  IoMap, IoUnmap, opts);
    TIFFOpenOptionsFree(opts);

    // Cuts the file back to its former length: whatever the failed append wrote goes.
    auto cutBack = [&](int result) {
        if (ftruncate(fd, static_cast<off_t>(io.former)) == 0)
            fsync(fd);
        return result;
    };
    if (!out) {
        TIFFClose(src);
        return cutBack(ImgErrNotImage);
    }
    bool ok = true;
    do {
        const int before = outErr.errors;
        ok = PageCopiesRaw(src, 0) && CopyPageRaw(src, out) && outErr.errors == before && !io.failed &&
             StepOk("page");
    } while (ok && TIFFReadDirectory(src));
    ok = ok && srcErr.errors == 0;
    TIFFClose(src);
    TIFFClose(out);
    ok = ok && !io.failed;
    if (!ok)
        return cutBack(ImgErrWrite);

    // Only the new file's header was held back: it names the first new directory.
    const size_t headerSize = head.bigTiff ? 16 : 8;
    uint8_t newHead[16] = {};
    for (const AppendIo::Held& w : io.held) {
        if (w.at + w.bytes.size() > headerSize)
            return cutBack(ImgErrWrite);
        std::memcpy(newHead + w.at, w.bytes.data(), w.bytes.size());
    }
    Header added;
    if (!ParseHeader(newHead, added) || added.bigEndian != head.bigEndian || added.bigTiff != head.bigTiff ||
        added.firstIfd < io.former)
        return cutBack(ImgErrWrite);
    uint64_t newLinkAt = 0;
    if (!LastLinkAt(fd, head, added.firstIfd, io.end, newLinkAt))
        return cutBack(ImgErrWrite);

    // The new pages are complete on the disk before anything points at them.
    if (!StepOk("sync") || fsync(fd) != 0)
        return cutBack(ImgErrWrite);
    // The one change to the existing bytes: the former last directory's next-directory offset.
    const int offsetBytes = head.bigTiff ? 8 : 4;
    uint8_t link[8];
    Encode(added.firstIfd, link, offsetBytes, head.bigEndian);
    uint8_t former[8];
    if (!ReadAt(fd, linkAt, former, size_t(offsetBytes)))
        return cutBack(ImgErrWrite);
    if (!StepOk("link") || !PwriteFully(fd, linkAt, link, size_t(offsetBytes)) || fsync(fd) != 0) {
        PwriteFully(fd, linkAt, former, size_t(offsetBytes));
        return cutBack(ImgErrWrite);
    }
    struct stat now {};
    std::lock_guard guard(g_knownMutex);
    if (fstat(fd, &now) == 0)
        g_known[key] = {now.st_dev, now.st_ino, uint64_t(now.st_size), MtimeNs(now), newLinkAt};
    return ImgOk;
}
