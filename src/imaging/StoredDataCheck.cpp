#include "imaging/StoredDataCheck.h"

#include "imaging/ImagingTypes.h"
#include "imaging/TiffReadLease.h"
#include "imaging/TiffSupport.h"
#include "platform/StringTable.h"

#include <QFile>
#include <algorithm>
#include <iterator>
#include <limits>
#include <vector>

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

uint64_t MulSat(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? kMax : r;
}

uint64_t CeilDiv(uint64_t a, uint64_t b) {
    return a / b + (a % b != 0);
}

// The largest number of bytes one input byte can give, per coding:
// - PackBits: a run of 128 equal bytes takes two bytes.
// - LZW: a code of at least 9 bits gives at most one table string; libtiff's table holds 5119
//   entries, so no string is longer than 5120 bytes (5120 * 8 / 9 < 4552 bytes per byte).
// - Deflate: a length code and a distance code of at least one bit each give 258 bytes.
constexpr uint64_t kPackBitsBytesPerByte = 64;
constexpr uint64_t kLzwBytesPerByte = 4552;
constexpr uint64_t kDeflateBytesPerByte = 1032;
// A Huffman-coded MCU takes at least one bit and covers at most 32 x 32 pixels (sampling factors
// of at most 4).
constexpr uint64_t kJpegMcuSide = 32;
// How much of a JPEG strip is read to find its frame header.
constexpr uint64_t kJpegHeadBytes = 1 << 20;

// The bytes of the page's rows as stored without compression.
uint64_t UncompressedBytes(TIFF* tif, uint64_t width, uint64_t height) {
    uint16_t bps = 1, spp = 1, planar = PLANARCONFIG_CONTIG, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (planar == PLANARCONFIG_SEPARATE)
        return MulSat(MulSat(CeilDiv(MulSat(width, bps), 8), spp), height);
    if (photometric == PHOTOMETRIC_YCBCR && spp == 3) {
        // Subsampled chroma: each block of h x v pixels holds h * v luma samples and two chroma.
        uint16_t h = 1, v = 1;
        TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
        h = std::max<uint16_t>(h, 1);
        v = std::max<uint16_t>(v, 1);
        const uint64_t blockSamples = uint64_t(h) * v + 2;
        const uint64_t rowBytes = CeilDiv(MulSat(MulSat(CeilDiv(width, h), blockSamples), bps), 8);
        return MulSat(rowBytes, CeilDiv(height, v));
    }
    return MulSat(CeilDiv(MulSat(MulSat(width, bps), spp), 8), height);
}

enum class JpegEntropy { Unknown, Huffman, Arithmetic };

// What a JPEG stream's frame header says, from the stream's first bytes.
struct JpegClaim {
    JpegEntropy entropy = JpegEntropy::Unknown;
    uint32_t width = 0; // 0 when the frame header does not say (or is not reached)
    uint32_t height = 0;
};

JpegClaim ClaimOf(const uint8_t* p, size_t n) {
    JpegClaim claim;
    if (n < 2 || p[0] != 0xFF || p[1] != 0xD8)
        return claim;
    size_t i = 2;
    while (i + 1 < n) {
        if (p[i] != 0xFF)
            return claim;
        const uint8_t m = p[i + 1];
        if (m == 0xFF) { // fill byte
            ++i;
            continue;
        }
        i += 2;
        if (m == 0x01 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7))
            continue; // markers without a segment
        if (m == 0xDA || m == 0xD9)
            return claim; // a scan or the end before any frame header
        if (m == 0xCC) {
            claim.entropy = JpegEntropy::Arithmetic; // arithmetic conditioning tables
            return claim;
        }
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8) {
            claim.entropy = m >= 0xC9 ? JpegEntropy::Arithmetic : JpegEntropy::Huffman;
            // Length (2), precision (1), lines (2), samples per line (2).
            if (i + 7 <= n) {
                claim.height = uint32_t(p[i + 3]) << 8 | p[i + 4];
                claim.width = uint32_t(p[i + 5]) << 8 | p[i + 6];
            }
            return claim;
        }
        if (i + 1 >= n)
            return claim;
        const size_t length = size_t(p[i]) << 8 | p[i + 1];
        if (length < 2)
            return claim;
        i += length;
    }
    return claim;
}

// A JPEG file's frame claim against the bytes of the file: a Huffman-coded frame needs at least
// one bit for every MCU it claims.
CStoredDataCheck CheckJpegFile(const QString& path) {
    CStoredDataCheck c;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return c;
    const QByteArray head = file.read(qint64(kJpegHeadBytes));
    const JpegClaim claim = ClaimOf(reinterpret_cast<const uint8_t*>(head.constData()), size_t(head.size()));
    if (claim.entropy != JpegEntropy::Huffman || claim.width == 0 || claim.height == 0)
        return c; // no bound known (a frame whose height comes later in a DNL segment included)
    c.coding = CStoredDataCheck::Coding::Jpeg;
    c.width = claim.width;
    c.height = claim.height;
    c.least = LeastStoredBytes(c.coding, claim.width, claim.height, 0);
    c.stored = uint64_t(std::max<qint64>(file.size(), 0));
    c.holds = c.stored >= c.least;
    return c;
}

// True when a strip or tile of the page is arithmetic coded (no bound holds for it).
bool AnyStripArithmetic(TIFF* tif, uint32_t strips, uint64_t fileSize) {
    const bool tiled = TIFFIsTiled(tif);
    std::vector<uint8_t> head;
    for (uint32_t s = 0; s < strips; ++s) {
        const uint64_t offset = TIFFGetStrileOffset(tif, s);
        const uint64_t count = TIFFGetStrileByteCount(tif, s);
        if (offset >= fileSize || count == 0)
            continue;
        const uint64_t want = std::min({count, fileSize - offset, kJpegHeadBytes});
        head.resize(size_t(want));
        const tmsize_t got = tiled ? TIFFReadRawTile(tif, s, head.data(), tmsize_t(want))
                                   : TIFFReadRawStrip(tif, s, head.data(), tmsize_t(want));
        if (got > 0 && ClaimOf(head.data(), size_t(got)).entropy == JpegEntropy::Arithmetic)
            return true;
    }
    return false;
}

} // namespace

uint64_t MostBytesPerStoredByte(CStoredDataCheck::Coding coding) {
    switch (coding) {
    case CStoredDataCheck::Coding::PackBits:
        return kPackBitsBytesPerByte;
    case CStoredDataCheck::Coding::Lzw:
        return kLzwBytesPerByte;
    case CStoredDataCheck::Coding::Deflate:
        return kDeflateBytesPerByte;
    default:
        return 1;
    }
}

uint64_t LeastStoredBytes(CStoredDataCheck::Coding coding, uint64_t width, uint64_t height,
                          uint64_t uncompressedBytes) {
    using Coding = CStoredDataCheck::Coding;
    switch (coding) {
    case Coding::None:
        return 0;
    case Coding::Uncompressed:
    case Coding::PackBits:
    case Coding::Lzw:
    case Coding::Deflate:
        return CeilDiv(uncompressedBytes, MostBytesPerStoredByte(coding));
    case Coding::CcittRle:
        return height; // every row starts on a byte of its own
    case Coding::CcittFax3:
    case Coding::CcittFax4:
        return CeilDiv(height, 8);
    case Coding::Jpeg:
        return CeilDiv(MulSat(CeilDiv(width, kJpegMcuSide), CeilDiv(height, kJpegMcuSide)), 8);
    }
    return 0;
}

namespace tiffsupport {

CStoredDataCheck CheckStoredData(TIFF* tif) {
    using Coding = CStoredDataCheck::Coding;
    CStoredDataCheck c;
    uint32_t w = 0, h = 0;
    uint16_t compression = COMPRESSION_NONE;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h))
        return c;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    c.width = w;
    c.height = h;
    switch (compression) {
    case COMPRESSION_NONE:
        c.coding = Coding::Uncompressed;
        break;
    case COMPRESSION_PACKBITS:
        c.coding = Coding::PackBits;
        break;
    case COMPRESSION_LZW:
        c.coding = Coding::Lzw;
        break;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        c.coding = Coding::Deflate;
        break;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
        c.coding = Coding::CcittRle;
        break;
    case COMPRESSION_CCITTFAX3:
        c.coding = Coding::CcittFax3;
        break;
    case COMPRESSION_CCITTFAX4:
        c.coding = Coding::CcittFax4;
        break;
    case COMPRESSION_JPEG:
        c.coding = Coding::Jpeg;
        break;
    default:
        return c; // no bound known for this coding
    }
    c.least = LeastStoredBytes(c.coding, w, h, UncompressedBytes(tif, w, h));

    const TIFFSizeProc sizeProc = TIFFGetSizeProc(tif);
    const uint64_t fileSize = sizeProc ? uint64_t(sizeProc(TIFFClientdata(tif))) : kMax;
    const uint32_t strips = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t s = 0; s < strips && c.stored < c.least; ++s) {
        const uint64_t offset = TIFFGetStrileOffset(tif, s);
        const uint64_t count = TIFFGetStrileByteCount(tif, s);
        if (offset < fileSize)
            c.stored += std::min(count, fileSize - offset);
    }
    c.holds = c.stored >= c.least;
    if (!c.holds && c.coding == CStoredDataCheck::Coding::Jpeg && AnyStripArithmetic(tif, strips, fileSize)) {
        c.holds = true;
        c.coding = CStoredDataCheck::Coding::None;
    }
    return c;
}

} // namespace tiffsupport

int CheckPageStoredData(const QString& path, int page, CStoredDataCheck* check) {
    if (check)
        *check = CStoredDataCheck();
    const tiffsupport::FileKind kind = tiffsupport::ProbeFile(path);
    if (kind == tiffsupport::FileKind::Missing)
        return ImgErrNotFound;
    if (kind == tiffsupport::FileKind::Jpeg) {
        const CStoredDataCheck c = CheckJpegFile(path);
        if (check)
            *check = c;
        return c.holds ? ImgOk : ImgErrDataShort;
    }
    if (kind != tiffsupport::FileKind::Tiff)
        return ImgOk;
    int r = ImgOk;
    CTiffReadLease tiff = CTiffReadLease::Open(path, page, &r);
    if (!tiff)
        return r;
    // Strip headers read for a JPEG page move the handle's file position only; the directory is
    // read again by the next reader all the same.
    tiff.MarkUsed();
    const CStoredDataCheck c = tiffsupport::CheckStoredData(tiff.Tif());
    if (check)
        *check = c;
    return c.holds ? ImgOk : ImgErrDataShort;
}

QString StoredDataShortReason(const CStoredDataCheck& check) {
    // The string ids of the codings' names, in the order of CStoredDataCheck::Coding.
    constexpr int kCodingNames[] = {7608, 7608, 7609, 7610, 7611, 7612, 7613, 7614, 7615};
    static_assert(std::size(kCodingNames) == size_t(CStoredDataCheck::Coding::Jpeg) + 1);
    const int codingId = kCodingNames[size_t(check.coding)];
    const QString claim = QStringLiteral("%1×%2").arg(check.width).arg(check.height);
    return LoadResString(7606, claim, QString::number(check.stored)) +
           LoadResString(7607, LoadResString(codingId), QString::number(check.least));
}

QString StoredDataShortMessage(const QString& file, const CStoredDataCheck& check) {
    return LoadResString(7605, file, StoredDataShortReason(check));
}

QString StoredDataRefusal(const QString& path, int page, const QString& shown) {
    CStoredDataCheck check;
    if (CheckPageStoredData(path, page, &check) != ImgErrDataShort)
        return QString();
    return StoredDataShortMessage(shown.isEmpty() ? path : shown, check);
}
