#include "formats/TiffInPlaceAppender.h"

#include "imaging/ImagingTypes.h"
#include "imaging/PageFileWriter.h"
#include "imaging/TiffSupport.h"
#include "platform/FileLock.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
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

bool WriteAll(int fd, const void* data, size_t size, uint64_t at) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = pwrite(fd, p, size, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
        at += static_cast<uint64_t>(n);
    }
    return true;
}

// The file as libtiff sees it during the append: bytes past the former end go to the disk at
// once; writes into the existing bytes (the link of the new chain) are held back until the new
// pages are on the disk, and reads see them as if written.
struct AppendIo {
    struct Held {
        uint64_t at = 0;
        std::vector<uint8_t> bytes;
    };
    int fd = -1;
    uint64_t former = 0; // the file's length before the append
    uint64_t end = 0;
    uint64_t pos = 0;
    bool failed = false;
    std::vector<Held> held;
};

tmsize_t IoRead(thandle_t h, void* buf, tmsize_t size) {
    auto* io = static_cast<AppendIo*>(h);
    auto* out = static_cast<uint8_t*>(buf);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t n = pread(io->fd, out + done, static_cast<size_t>(size - done),
                                static_cast<off_t>(io->pos + static_cast<uint64_t>(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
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
        if (!WriteAll(io->fd, buf, static_cast<size_t>(size), io->pos)) {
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
    io->pos += n;
    io->end = std::max(io->end, io->pos);
    return size;
}

toff_t IoSeek(thandle_t h, toff_t off, int whence) {
    auto* io = static_cast<AppendIo*>(h);
    const uint64_t base = whence == SEEK_CUR ? io->pos : whence == SEEK_END ? io->end : 0;
    io->pos = base + off;
    return io->pos;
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

    AppendIo io;
    io.fd = fd;
    io.former = static_cast<uint64_t>(st.st_size);
    io.end = io.former;
    tiffsupport::ErrorState outErr;
    TIFFOpenOptions* opts = tiffsupport::NewOpenOptions(&outErr);
    const QByteArray name = QFile::encodeName(target);
    TIFF* out = TIFFClientOpenExt(name.constData(), "a", &io, IoRead, IoWrite, IoSeek, IoClose, IoSize, IoMap,
                                  IoUnmap, opts);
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

    // The new pages are complete on the disk before anything points at them.
    if (!StepOk("sync") || fsync(fd) != 0)
        return cutBack(ImgErrWrite);
    // The only change to the existing bytes is the one next-directory offset of the former last
    // directory (4 bytes, 8 in a BigTIFF).
    if (io.held.size() != 1 || (io.held[0].bytes.size() != 4 && io.held[0].bytes.size() != 8))
        return cutBack(ImgErrWrite);
    const AppendIo::Held& link = io.held[0];
    std::vector<uint8_t> former(link.bytes.size());
    if (pread(fd, former.data(), former.size(), static_cast<off_t>(link.at)) !=
        static_cast<ssize_t>(former.size()))
        return cutBack(ImgErrWrite);
    if (!StepOk("link") || !WriteAll(fd, link.bytes.data(), link.bytes.size(), link.at) || fsync(fd) != 0) {
        WriteAll(fd, former.data(), former.size(), link.at);
        return cutBack(ImgErrWrite);
    }
    return ImgOk;
}
