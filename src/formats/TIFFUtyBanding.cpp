// The banding writer: a single-page TIFF written band by band while the scanner reads the page.

#include "base/FileUtils.h"
#include "formats/FormatSettings.h"
#include "formats/ProgressSink.h"
#include "formats/TIFFUty.h"
#include "formats/TiffFileCursor.h"
#include "formats/TiffRowReader.h"
#include "platform/MessageBox.h"
#include "platform/PreadFully.h"
#include "platform/PwriteFully.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr uint64_t kMaxBandingBytes = 2147483648ULL; // 2 GiB of uncompressed rows
// RowsPerStrip while the page grows: the whole image, whatever its length, is the one strip. The
// tag is in the directory from the start so that the close can give it the page's length in place.
constexpr uint32_t kGrowingRowsPerStrip = 0xFFFFFFFFu;

struct BandingState {
    TIFF* tif = nullptr;
    QString path;
    uint64_t bytesWritten = 0;
    int32_t linesWritten = 0;
    // Uncompressed rows of at most 8 bits in bands of whole scanlines go to the file straight from
    // the caller's band (the strip's raw bytes are the rows themselves), without libtiff's copy
    // into its write buffer. Decided at the page's first band: a page is written one way or the
    // other, never both, as libtiff's buffered rows and raw bytes cannot share the growing strip.
    enum class Rows { Undecided, Raw, Scanlines } rows = Rows::Undecided;
    CFormatSettings settings;
};

BandingState g_banding;
uint64_t g_bandingSizeLimit = kMaxBandingBytes;
std::function<uint64_t(const QString&)> g_freeSpaceProbe;

// The free space of the volume the page file is on. It is asked before every band, so it is
// asked of the open file: the path walk of a look-up by the folder's name was most of the check's
// cost. The folder is asked where the file cannot tell (and the test probe is always asked).
uint64_t FreeBytesOfPage(TIFF* tif, const QString& path) {
    if (g_freeSpaceProbe)
        return g_freeSpaceProbe(QFileInfo(path).absolutePath());
    struct statvfs st {};
    const int fd = TIFFFileno(tif);
    if (fd >= 0 && ::fstatvfs(fd, &st) == 0)
        return uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
    quint64 freeBytes = 0;
    // A volume whose space cannot be told does not stop the scan; the row writes still fail
    // when it is full.
    if (!GetDriveFreeSpace(freeBytes, QFileInfo(path).absolutePath()))
        return UINT64_MAX;
    return freeBytes;
}

// Compression for a 1-bit page by the table value; group3Options receives the T4 options.
uint16_t OneBitCompression(int value, uint32_t* group3Options) {
    switch (value) {
    case 0:
        return COMPRESSION_NONE;
    case 1:
        return COMPRESSION_CCITTRLE;
    case 2:
        return COMPRESSION_PACKBITS;
    case 3:
        *group3Options = GROUP3OPT_FILLBITS;
        return COMPRESSION_CCITTFAX3;
    case 4:
        *group3Options = GROUP3OPT_FILLBITS | GROUP3OPT_2DENCODING;
        return COMPRESSION_CCITTFAX3;
    default:
        return COMPRESSION_CCITTFAX4;
    }
}

struct Choices {
    uint16_t oneBit = COMPRESSION_NONE;
    uint32_t group3Options = 0;
    uint16_t greyColour = COMPRESSION_PACKBITS;
    uint16_t palette = COMPRESSION_NONE;
};

Choices CompressionChoices(int outputType, const CFormatSettings& s) {
    Choices c;
    switch (outputType & 0xFF) {
    case 0:
        c.oneBit = OneBitCompression(s.tiffCompressionType, &c.group3Options);
        c.greyColour = s.tiffCompressionTypeGray != 0 ? COMPRESSION_PACKBITS : COMPRESSION_NONE;
        c.palette = s.tiffCompressionTypeIndex != 0 ? COMPRESSION_PACKBITS : COMPRESSION_NONE;
        break;
    case 1:
        c.oneBit = s.pdfCompressionType == 0 ? COMPRESSION_CCITTFAX4
                                             : OneBitCompression(s.pdfCompressionType, &c.group3Options);
        c.palette = COMPRESSION_PACKBITS;
        break;
    case 3:
        c.oneBit = s.kvdCompressionType == 0 ? COMPRESSION_CCITTFAX4
                                             : OneBitCompression(s.kvdCompressionType, &c.group3Options);
        c.palette = COMPRESSION_PACKBITS;
        break;
    default:
        break;
    }
    return c;
}

uint16_t Get16(const uint8_t* p, bool big) {
    return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}

uint32_t Get32(const uint8_t* p, bool big) {
    return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
               : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

void Put16(uint8_t* p, uint16_t v, bool big) {
    p[big ? 0 : 1] = uint8_t(v >> 8);
    p[big ? 1 : 0] = uint8_t(v);
}

void Put32(uint8_t* p, uint32_t v, bool big) {
    for (int i = 0; i < 4; ++i)
        p[big ? 3 - i : i] = uint8_t(v >> (8 * i));
}

// Finishes a closed page whose one strip holds exactly its rows where it lies: the growing
// RowsPerStrip entry of its only directory becomes the page's length, written as libtiff writes
// that tag (SHORT up to 65535, else LONG), so the page is the one a clean copy would make. The page
// file is a work file that the program's next start removes, so it is not synced: what keeps a
// page is its saved copy, which is. False, with the file as it was, when it is not laid out that
// way (the caller then makes the copy); true with `failed` set when the file could not be written.
bool FinishInPlace(const QString& path, uint32_t rows, bool* failed) {
    *failed = false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    uint8_t head[8];
    if (::pread(fd, head, sizeof head, 0) != ssize_t(sizeof head))
        return false;
    const bool big = head[0] == 'M' && head[1] == 'M';
    if (!(big || (head[0] == 'I' && head[1] == 'I')) || Get16(head + 2, big) != 42)
        return false;
    const uint32_t dirOffset = Get32(head + 4, big);
    uint8_t countBytes[2];
    if (dirOffset < 8 || ::pread(fd, countBytes, 2, off_t(dirOffset)) != 2)
        return false;
    const uint16_t entries = Get16(countBytes, big);
    std::vector<uint8_t> dir(size_t(entries) * 12 + 4);
    if (::pread(fd, dir.data(), dir.size(), off_t(dirOffset) + 2) != ssize_t(dir.size()))
        return false;
    if (Get32(dir.data() + size_t(entries) * 12, big) != 0) // one page only
        return false;
    int rowsEntry = -1, oneStrip = 0;
    for (uint16_t i = 0; i < entries; ++i) {
        const uint8_t* e = dir.data() + size_t(i) * 12;
        const uint16_t tag = Get16(e, big);
        if (tag == TIFFTAG_ROWSPERSTRIP)
            rowsEntry = i;
        else if ((tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_STRIPBYTECOUNTS) && Get32(e + 4, big) == 1)
            ++oneStrip;
    }
    if (rowsEntry < 0 || oneStrip != 2)
        return false;
    uint8_t* e = dir.data() + size_t(rowsEntry) * 12;
    if (Get16(e + 2, big) != TIFF_LONG || Get32(e + 4, big) != 1 || Get32(e + 8, big) != kGrowingRowsPerStrip)
        return false;
    std::memset(e + 2, 0, 10);
    Put32(e + 4, 1, big);
    if (rows <= 0xFFFFu) {
        Put16(e + 2, TIFF_SHORT, big);
        Put16(e + 8, uint16_t(rows), big);
    } else {
        Put16(e + 2, TIFF_LONG, big);
        Put32(e + 8, rows, big);
    }
    const off_t at = off_t(dirOffset) + 2 + off_t(rowsEntry) * 12;
    *failed = ::pwrite(fd, e, 12, at) != 12;
    return true;
}

// A file that libtiff writes from its start while the bytes of an earlier page still lie beyond:
// libtiff appends strips and directories at what it is told is the end, which is how far this
// page's bytes reach, and the close cuts the file there.
struct WrittenOver : TiffFileCursor {
    int fd = -1;
};

tmsize_t OverRead(thandle_t h, void* buf, tmsize_t size) {
    auto* f = static_cast<WrittenOver*>(h);
    if (size < 0)
        return -1;
    const uint64_t want = std::min<uint64_t>(uint64_t(size), f->end > f->pos ? f->end - f->pos : 0);
    const ssize_t n = PreadFully(f->fd, f->pos, buf, size_t(want));
    if (n < 0)
        return -1;
    f->pos += uint64_t(n);
    return tmsize_t(n);
}

tmsize_t OverWrite(thandle_t h, void* buf, tmsize_t size) {
    auto* f = static_cast<WrittenOver*>(h);
    if (size < 0)
        return -1;
    // A write past the end (libtiff puts a directory at an even offset) leaves a gap that a new
    // file would hold as zeros: here it still holds the earlier page's bytes.
    static const uint8_t kZeros[4096] = {};
    for (uint64_t at = f->end; at < f->pos;) {
        const size_t n = size_t(std::min<uint64_t>(sizeof kZeros, f->pos - at));
        if (!PwriteFully(f->fd, at, kZeros, n))
            return -1;
        at += n;
    }
    if (!PwriteFully(f->fd, f->pos, buf, size_t(size)))
        return -1;
    f->Wrote(uint64_t(size));
    return size;
}

toff_t OverSeek(thandle_t h, toff_t off, int whence) {
    return static_cast<WrittenOver*>(h)->Seek(off, whence);
}

int OverClose(thandle_t h) {
    auto* f = static_cast<WrittenOver*>(h);
    const bool cut = ::ftruncate(f->fd, off_t(f->end)) == 0;
    const bool closed = ::close(f->fd) == 0;
    delete f;
    return cut && closed ? 0 : -1;
}

toff_t OverSize(thandle_t h) {
    return static_cast<WrittenOver*>(h)->end;
}

int OverMap(thandle_t, void**, toff_t*) {
    return 0; // not mapped: every read goes through OverRead
}

void OverUnmap(thandle_t, void*, toff_t) {}

// Renames the earlier page's work file to the page's name and opens it for libtiff to write over;
// null, with nothing left under the page's name, when it cannot be taken (gone, on another volume,
// held by another process of ours). A file with another name linked to it is left as it is: that
// name would see the new page's bytes.
TIFF* OpenWrittenOver(const QString& earlier, const QString& path, const char* mode) {
    const QByteArray from = QFile::encodeName(earlier), to = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(from.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        ::access(to.constData(), F_OK) == 0 || ::rename(from.constData(), to.constData()) != 0)
        return nullptr;
    const int fd = ::open(to.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(to.constData());
        return nullptr;
    }
    ::flock(fd, LOCK_UN); // (held only to see that no other process of ours holds it, as a new file)
    auto* f = new WrittenOver;
    f->fd = fd;
    TIFF* tif = TIFFClientOpen(to.constData(), mode, f, OverRead, OverWrite, OverSeek, OverClose, OverSize,
                               OverMap, OverUnmap);
    if (!tif) {
        // (a failed open leaves the handle to its caller)
        ::close(fd);
        delete f;
        ::unlink(to.constData());
        return nullptr;
    }
    TIFFSetFileno(tif, fd); // (for the free-space check; the writes go through the handle)
    return tif;
}

void SetRedBlackColorMap(TIFF* tif) {
    std::vector<uint16_t> r(256, 0), g(256, 0), b(256, 0);
    r[0] = g[0] = b[0] = 65535;
    r[1] = 65535;
    TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
}

} // namespace

void CTIFFUty::SetFreeSpaceProbe(std::function<uint64_t(const QString&)> probe) {
    g_freeSpaceProbe = std::move(probe);
}

int CTIFFUty::BandingLinesWritten() {
    return g_banding.linesWritten;
}

uint64_t CTIFFUty::BandingBytesWritten() {
    return g_banding.bytesWritten;
}

int CTIFFUty::OpenTIFFBanding(const QString& path, int width, const CBandingPageParams& param,
                              tmsize_t* scanlineSize) {
    InstallDiagnosticHandlers();
    if (g_banding.tif) // a page left open by an earlier scan is closed as it stands
        CloseTIFFBanding();
    g_banding.path = path;
    const QByteArray native = QFile::encodeName(path);
    g_banding.settings = GetFormatSettings();
    TIFF* tif = param.writeOver.isEmpty()
                    ? nullptr
                    : OpenWrittenOver(param.writeOver, path, TiffWriteMode(g_banding.settings));
    if (!tif) {
        int probe = ::open(native.constData(), O_RDONLY);
        if (probe >= 0) {
            ::close(probe);
            if (AppMessageBoxId(2120, MB_YESNO | MB_DEFBUTTON2, path) != IDYES)
                return 1;
        }

        // The target must be creatable and not held by another process of ours.
        int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return 2;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return 2;
        }
        ::close(fd);
        ::unlink(native.constData());

        tif = TIFFOpen(native.constData(), TiffWriteMode(g_banding.settings));
        if (!tif)
            return 2;
    }
    g_banding.bytesWritten = 0;
    g_banding.linesWritten = 0;
    g_banding.rows = BandingState::Rows::Undecided;

    Choices choices = CompressionChoices(param.outputType, g_banding.settings);
    if (param.plainGreyColour)
        choices.greyColour = COMPRESSION_NONE;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    // Samples and compression of each colour mode; an unknown mode sets none of them.
    uint16_t bits = 0, samples = 1, photometric = 0, compression = 0;
    switch (param.colorMode) {
    case 3:
        bits = 8;
        samples = 3;
        photometric = PHOTOMETRIC_RGB;
        compression = choices.greyColour;
        break;
    case 2:
        bits = 8;
        photometric = PHOTOMETRIC_MINISWHITE;
        compression = choices.greyColour;
        break;
    case 0:
    case 1:
        bits = 1;
        photometric = PHOTOMETRIC_MINISWHITE;
        compression = choices.oneBit;
        break;
    case 4:
    case 5:
        bits = 8;
        photometric = PHOTOMETRIC_PALETTE;
        compression = choices.palette;
        break;
    default:
        break;
    }
    if (bits != 0) {
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        if (photometric == PHOTOMETRIC_PALETTE)
            SetRedBlackColorMap(tif);
    }
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(param.resolution));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(param.resolution));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if ((param.colorMode == 0 || param.colorMode == 1) && choices.oneBit == COMPRESSION_CCITTFAX3)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, choices.group3Options);
    // (A set RowsPerStrip with no length yet would make libtiff lay out one strip per sample; the
    // provisional length of one row keeps the page one strip. The rows written extend it.)
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kGrowingRowsPerStrip);

    // Rows reach the file in large pieces rather than libtiff's default of a few rows each.
    LimitTiffWriteBuffer(tif);
    g_banding.tif = tif;
    if (scanlineSize)
        *scanlineSize = TIFFScanlineSize(tif);
    return 0;
}

int CTIFFUty::WriteTIFFBand(const QString& path, const uint8_t* data, int rowCount, int firstRow, int stride,
                            bool rowAddressing) {
    TIFF* tif = g_banding.tif;
    if (!tif || !data || rowCount < 0 || firstRow < 0)
        return 2;
    const tmsize_t scanline = TIFFScanlineSize(tif);
    if (scanline <= 0)
        return 2;
    if (stride <= 0)
        stride = static_cast<int>(scanline);

    if (FreeBytesOfPage(tif, path) < 2 * static_cast<uint64_t>(scanline))
        return 2;

    g_banding.bytesWritten += static_cast<uint64_t>(scanline) * static_cast<uint64_t>(rowCount);
    if (g_banding.bytesWritten > g_bandingSizeLimit)
        return 4;

    uint16_t photometric = 0, bits = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);

    if (!(photometric == PHOTOMETRIC_PALETTE && bits == 8)) {
        // Rows are counted only once they are in the file, so a band that fails half-way never
        // makes the length fix reach rows that hold no data.
        // libtiff only reads an uncompressed or PackBits row of samples of at most 8 bits (it
        // byte-swaps wider samples of a file of the other byte order in the caller's row, and
        // reverses the bit order in its own buffer): a band whose rows hold a whole scanline each
        // goes in where it lies.
        uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        if (g_banding.rows == BandingState::Rows::Undecided)
            g_banding.rows = compression == COMPRESSION_NONE && bits <= 8 && stride == scanline
                                 ? BandingState::Rows::Raw
                                 : BandingState::Rows::Scanlines;
        if (g_banding.rows == BandingState::Rows::Raw) {
            // The one strip grows by each band: its rows must come in order, each a whole scanline.
            if (firstRow != g_banding.linesWritten || stride < scanline)
                return 2;
            if (stride == scanline) {
                const tmsize_t bytes = scanline * rowCount;
                // (libtiff takes a non-const buffer and leaves it as it is)
                if (rowCount > 0 && TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(data), bytes) != bytes)
                    return 2;
                g_banding.linesWritten += rowCount;
                return 0;
            }
            for (int i = 0; i < rowCount; ++i) {
                uint8_t* row = const_cast<uint8_t*>(data + static_cast<size_t>(i) * stride);
                if (TIFFWriteRawStrip(tif, 0, row, scanline) != scanline)
                    return 2;
                ++g_banding.linesWritten;
            }
            return 0;
        }
        if ((compression == COMPRESSION_NONE || compression == COMPRESSION_PACKBITS) && bits <= 8 &&
            stride >= scanline) {
            for (int i = 0; i < rowCount; ++i) {
                // (libtiff takes a non-const row and leaves it as it is)
                uint8_t* row = const_cast<uint8_t*>(data + static_cast<size_t>(i) * stride);
                if (TIFFWriteScanline(tif, row, static_cast<uint32_t>(firstRow + i), 0) != 1)
                    return 2;
                ++g_banding.linesWritten;
            }
            return 0;
        }
        std::vector<uint8_t> row(static_cast<size_t>(scanline));
        const size_t copyBytes = std::min<size_t>(static_cast<size_t>(stride), row.size());
        for (int i = 0; i < rowCount; ++i) {
            // Other codings may encode in place, so each row goes through a buffer of its own.
            std::memcpy(row.data(), data + static_cast<size_t>(i) * stride, copyBytes);
            if (copyBytes < row.size())
                std::memset(row.data() + copyBytes, 0, row.size() - copyBytes);
            if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(firstRow + i), 0) != 1)
                return 2;
            ++g_banding.linesWritten;
        }
        return 0;
    }

    // Red-black: two 1-bit planes interleaved in groups of four bytes (four black bytes, the
    // four red bytes of the same pixels, ...) become one palette row: 1 red, 2 black, 0 white.
    // With row addressing every row is a group sequence of its own at row x stride; without it
    // the whole band is one sequence cut into rows of stride / 2 bytes per plane. A final group
    // of fewer than four bytes holds its black bytes, then as many red bytes, so nothing is read
    // past the band's stride x rows bytes.
    const size_t planeBytes = static_cast<size_t>(stride / 2);
    const size_t merged = planeBytes * 8;
    std::vector<uint8_t> row(std::max(merged, static_cast<size_t>(scanline)));
    const size_t sequenceBytes = rowAddressing ? planeBytes : planeBytes * static_cast<size_t>(rowCount);
    for (int i = 0; i < rowCount; ++i) {
        const uint8_t* sequence = rowAddressing ? data + static_cast<size_t>(i) * stride : data;
        const size_t first = rowAddressing ? 0 : static_cast<size_t>(i) * planeBytes;
        std::memset(row.data(), 0, row.size());
        uint8_t* out = row.data();
        for (size_t j = first; j < first + planeBytes; ++j) {
            const size_t group = j / 4, pos = j % 4;
            const size_t groupSize = std::min<size_t>(4, sequenceBytes - group * 4);
            const uint8_t b = sequence[group * 8 + pos];
            const uint8_t r = sequence[group * 8 + groupSize + pos];
            for (int bit = 7; bit >= 0; --bit) {
                const uint8_t mask = static_cast<uint8_t>(1u << bit);
                *out++ = (r & mask) ? 1 : ((b & mask) ? 2 : 0);
            }
        }
        if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(firstRow + i), 0) != 1)
            return 2;
        ++g_banding.linesWritten;
    }
    return 0;
}

void CTIFFUty::SetBandingSizeLimitForTest(uint64_t bytes) {
    g_bandingSizeLimit = bytes ? bytes : kMaxBandingBytes;
}

int CTIFFUty::CloseTIFFBanding() {
    if (g_banding.tif) {
        TIFFClose(g_banding.tif);
        g_banding.tif = nullptr;
    }
    return 0;
}

int CTIFFUty::CloseTIFFBandingWithLength(CProgressSink* progress1, CProgressSink* progress2, int length) {
    TIFF* tif = g_banding.tif;
    if (!tif)
        return 2;
    uint32_t imageLength = static_cast<uint32_t>(std::max(0, std::min(g_banding.linesWritten, length)));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, imageLength);
    g_banding.tif = nullptr;
    // A page whose rows all belong to it and fill its one strip needs no copy: it is finished
    // where it lies. A page cut shorter than its rows is copied, so no rows beyond its length stay
    // in the file.
    const bool whole = imageLength > 0 && imageLength == static_cast<uint32_t>(g_banding.linesWritten) &&
                       TIFFNumberOfStrips(tif) == 1;
    // A failed directory write means the file on disk is not a readable page.
    const bool closedWell = TIFFFlush(tif) == 1;
    TIFFClose(tif);
    if (!closedWell)
        return 2;

    CProgressSink* sinks[2] = {progress1, progress2};
    uint32_t nextMark = 0;
    auto progressTo = [&](uint32_t row) { // every multiple of 1000 below `row` not yet shown
        for (; nextMark < row; nextMark += 1000)
            for (CProgressSink* p : sinks)
                if (p)
                    p->SetPos(static_cast<int>(nextMark));
    };
    auto progressStart = [&](uint32_t rows) {
        for (CProgressSink* p : sinks) {
            if (p) {
                p->SetRange(0, static_cast<int>(rows));
                p->SetPos(0);
            }
        }
    };
    auto progressEnd = [&] {
        for (CProgressSink* p : sinks)
            if (p)
                p->SetPos(0);
    };
    bool failed = false;
    if (whole && FinishInPlace(g_banding.path, imageLength, &failed)) {
        // The controls pass through the page's rows as they do while a copy is made.
        progressStart(imageLength);
        progressTo(imageLength);
        progressEnd();
        return failed ? 2 : 0;
    }
    const QString bandingPath = g_banding.path;
    // The clean copy is made beside the page file and renamed over it, so the page is never
    // half rewritten.
    TIFF *in = nullptr, *out = nullptr;
    CAtomicFileWriter stage(bandingPath);
    if (!OpenTiffRewrite(stage, TiffWriteMode(g_banding.settings), &in, &out))
        return 2;

    static const ttag_t kTags[] = {
        256, 257, 258, 259, 262, 266, 274, 277, 282, 283, 292, 293, 296, 284, TIFFTAG_COLORMAP,
        297, 270, 305};
    CopyTiffTags(out, in, kTags, sizeof kTags / sizeof kTags[0]);
    uint32_t inLength = 0;
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &inLength);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, std::max<uint32_t>(inLength, 1));
    LimitTiffWriteBuffer(out);

    progressStart(inLength);
    bool ok = true;
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    if (imageLength == static_cast<uint32_t>(g_banding.linesWritten) && TIFFNumberOfStrips(in) == 1 &&
        TIFFGetField(in, TIFFTAG_STRIPOFFSETS, &offsets) &&
        TIFFGetField(in, TIFFTAG_STRIPBYTECOUNTS, &counts)) {
        // Every row of the strip belongs to the page: its data is copied as it is, piece by
        // piece, without decoding and encoding the page again.
        const uint64_t total = counts[0];
        progressTo(1);
        ok = CopyStripBytes(in, out, offsets[0], total, [&](uint64_t done) {
                 progressTo(static_cast<uint32_t>(static_cast<double>(done) / static_cast<double>(total) *
                                                  inLength));
             }) == 0;
    } else {
        std::vector<uint8_t> row(static_cast<size_t>(std::max<tmsize_t>(TIFFScanlineSize(in), 1)));
        CTiffRowReader reader(in);
        for (uint32_t y = 0; y < inLength && ok; ++y) {
            progressTo(y + 1);
            ok = reader.ReadRow(y, row.data()) && TIFFWriteScanline(out, row.data(), y, 0) == 1;
        }
    }
    ok = FinishTiffRewrite(in, out, ok, stage);
    progressEnd();
    return ok ? 0 : 2;
}
