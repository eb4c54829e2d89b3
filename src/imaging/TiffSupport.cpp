#include "imaging/TiffSupport.h"

#include "imaging/BufferedTiffInput.h"
#include "imaging/ImagingTypes.h"
#include "imaging/TiffReadLease.h"
#include "platform/OpenRegularFile.h"

#include <QFile>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace tiffsupport {

namespace {
int OnError(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    auto* st = static_cast<ErrorState*>(user);
    if (st) {
        ++st->errors;
        std::vsnprintf(st->last, sizeof st->last, fmt, ap);
    }
    return 1;
}
int OnWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}
} // namespace

TIFFOpenOptions* NewOpenOptions(ErrorState* state) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, OnError, state);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, OnWarning, nullptr);
    // Refuse absurd single allocations from damaged headers; real strips stay far below this.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(1) << 31);
    return opts;
}

TIFF* Open(const QString& path, const char* mode, ErrorState* state) {
    TIFFOpenOptions* opts = NewOpenOptions(state);
    // Files are read without memory mapping: a mapped file of hundreds of megabytes would count
    // in full against the process's memory as its pages are touched; reads stay strip-sized.
    std::string m(mode);
    if (!m.empty() && m[0] == 'r' && m.find('m') == std::string::npos)
        m += 'm';
    TIFF* tif = !m.empty() && (m[0] == 'r' || (m[0] == 'a' && QFile::exists(path)))
                    ? OpenExisting(path, m.c_str(), opts)
                    : TIFFOpenExt(QFile::encodeName(path).constData(), m.c_str(), opts);
    TIFFOpenOptionsFree(opts);
    return tif;
}

TIFF* OpenExisting(const QString& path, const char* mode, TIFFOpenOptions* opts) {
    const bool update = mode[0] == 'a' || std::strchr(mode, '+') != nullptr;
    const int fd = OpenRegularFile(path, update ? O_RDWR : O_RDONLY);
    if (fd < 0)
        return nullptr;
    const QByteArray name = QFile::encodeName(path);
    // A handle that only reads, unmapped, has its small reads served from a window of the file:
    // listing a file's directories then costs a read call for many of them, not several each.
    if (!update && std::strchr(mode, 'm') != nullptr)
        return CBufferedTiffInput::Open(fd, name.constData(), mode, opts);
    TIFF* tif = TIFFFdOpenExt(fd, name.constData(), mode, opts);
    if (!tif)
        ::close(fd); // libtiff closes the descriptor only with a handle it made
    return tif;
}

int FormatOfCompression(uint16_t c, uint32_t t4options) {
    switch (c) {
    case COMPRESSION_NONE:
        return FmtTiffNone;
    case COMPRESSION_JPEG:
        return FmtTiffJpeg;
    case COMPRESSION_OJPEG:
        return FmtTiffJpeg2;
    case COMPRESSION_LZW:
        return FmtTiffLzw;
    case COMPRESSION_PACKBITS:
        return FmtTiffPackBits;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
        return FmtTiffCcittRle;
    case COMPRESSION_CCITTFAX3:
        return (t4options & GROUP3OPT_2DENCODING) ? FmtTiffFax3_2D : FmtTiffFax3_1D;
    case COMPRESSION_CCITTFAX4:
        return FmtTiffFax4;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return FmtTiffDeflate;
    default:
        return FmtTiffOther;
    }
}

uint16_t CompressionOfFormat(int f) {
    switch (f) {
    case FmtTiffNone:
        return COMPRESSION_NONE;
    case FmtTiffJpeg:
    case FmtTiffJpeg2:
        return COMPRESSION_JPEG;
    case FmtTiffLzw:
    case FmtTiffOther:
        return COMPRESSION_LZW;
    case FmtTiffPackBits:
        return COMPRESSION_PACKBITS;
    case FmtTiffCcittRle:
        return COMPRESSION_CCITTRLE;
    case FmtTiffFax3_1D:
    case FmtTiffFax3_2D:
        return COMPRESSION_CCITTFAX3;
    case FmtTiffFax4:
        return COMPRESSION_CCITTFAX4;
    case FmtTiffDeflate:
        return COMPRESSION_ADOBE_DEFLATE;
    default:
        return 0;
    }
}

bool IsTiffFormat(int f) {
    return CompressionOfFormat(f) != 0;
}

bool IsPageDirectory(TIFF* tif) {
    uint32_t type = 0;
    uint16_t oldType = 0;
    if (TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &type) && (type & FILETYPE_REDUCEDIMAGE))
        return false;
    return !(TIFFGetField(tif, TIFFTAG_OSUBFILETYPE, &oldType) && oldType == OFILETYPE_REDUCEDIMAGE);
}

std::vector<tdir_t> PageDirectories(TIFF* tif, const std::function<void(TIFF*, tdir_t)>& each) {
    std::vector<tdir_t> pages;
    tdir_t count = 0;
    for (bool more = TIFFSetDirectory(tif, 0) != 0; more; more = TIFFReadDirectory(tif) != 0, ++count) {
        if (each)
            each(tif, count);
        if (IsPageDirectory(tif))
            pages.push_back(count);
    }
    if (pages.empty())
        for (tdir_t d = 0; d < count; ++d)
            pages.push_back(d);
    return pages;
}

FileKind ProbeFile(const QString& path) {
    // A file held open between the pages of a loop was a TIFF file when it was opened.
    if (CTiffReadLease::IsHeldOpen(path))
        return FileKind::Tiff;
    QFile f;
    if (!OpenRegularFile(f, path, QIODevice::ReadOnly))
        return FileKind::Missing;
    const QByteArray head = f.read(4);
    if (head.size() >= 4 &&
        ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
         (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))))
        return FileKind::Tiff;
    if (head.size() >= 3 && uint8_t(head[0]) == 0xFF && uint8_t(head[1]) == 0xD8 && uint8_t(head[2]) == 0xFF)
        return FileKind::Jpeg;
    return FileKind::Other;
}

} // namespace tiffsupport
