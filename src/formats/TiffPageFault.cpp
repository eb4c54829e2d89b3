#include "formats/TiffPageFault.h"

#include "imaging/AllocationLimit.h"
#include "imaging/StoredDataCheck.h"
#include "imaging/TiffSupport.h"
#include "platform/StringTable.h"

#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int kMsgFaultDataShort = 7616;   // "page %1: data short. %2"
constexpr int kMsgStripWord = 7872;        // "strip %1"
constexpr int kMsgTileWord = 7873;         // "tile %1"
constexpr int kMsgFloatSamples = 7874;     // page %1, %2-bit floating-point samples
constexpr int kMsgCmyk16 = 7875;           // page %1, 16-bit CMYK
constexpr int kMsgJpeg12 = 7876;           // page %1, 12-bit JPEG
constexpr int kMsgStripEmpty = 7877;       // page %1, %2 holds no bytes
constexpr int kMsgStripPastEnd = 7878;     // page %1, %2 starts at %3, past the end %4
constexpr int kMsgStripOverEnd = 7879;     // page %1, %2 at %3, %4 bytes, past the end %5
constexpr int kMsgJpegSize = 7880;         // page %1, %2 JPEG frame %3 where the strip is %4
constexpr int kMsgJpegSampling = 7881;     // page %1, %2 JPEG sampling %3 where the page says %4
constexpr int kMsgJpegQuantTable = 7882;   // page %1, %2 quantisation table %3 not defined
constexpr int kMsgJpegHuffmanTable = 7883; // page %1, %2 Huffman table %3 not defined
constexpr int kMsgStripUndecodable = 7884; // page %1, %2 %3 data does not decode (%4)
constexpr int kMsgCompressionName = 7885;  // "compression %1"
constexpr int kMsgJpegFrameMissing = 7886; // page %1, %2 JPEG data without a frame header
constexpr int kMsgJpegTablesCut = 7851;    // page %1, the shared JPEG tables cut short
constexpr int kMsgJpegQuantCut = 7887;     // page %1, %2 quantisation table %3 cut short
constexpr int kMsgJpegHuffmanCut = 7888;   // page %1, %2 Huffman table %3 cut short

// How much of a JPEG strip is looked at for its markers.
constexpr size_t kJpegHeadBytes = size_t(1) << 20;

QString Arg(int64_t v) {
    return QString::number(v);
}

// A message of the string table with its placeholders filled in one pass.
template <typename... Args> QString Say(int id, const Args&... args) {
    if constexpr (sizeof...(Args) == 0)
        return CStringTable::Instance().Text(id);
    else
        return CStringTable::Instance().Text(id).arg(args...);
}

QString CodingName(uint16_t compression) {
    switch (compression) {
    case COMPRESSION_NONE:
        return Say(7608);
    case COMPRESSION_PACKBITS:
        return Say(7609);
    case COMPRESSION_LZW:
        return Say(7610);
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return Say(7611);
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
        return Say(7612);
    case COMPRESSION_CCITTFAX3:
        return Say(7613);
    case COMPRESSION_CCITTFAX4:
        return Say(7614);
    case COMPRESSION_JPEG:
        return Say(7615);
    default:
        return Say(kMsgCompressionName, Arg(compression));
    }
}

// The markers of a JPEG strip's head (with the page's shared tables before it) as far as its
// first scan header: the tables it defines and what its frame and scan header ask for.
struct JpegHead {
    bool frame = false;
    int bits = 0;
    uint32_t width = 0, height = 0;
    int components = 0;
    uint8_t h[4] = {}, v[4] = {}, quant[4] = {};
    bool quantDefined[4] = {};
    bool huffmanDefined[2][4] = {}; // DC, AC
    // Tables whose definition the shared tables end inside, and not defined whole after.
    bool quantCut[4] = {};
    bool huffmanCut[2][4] = {};
    // The shared tables end inside a segment before it says which table it defines (or how long
    // the table is): libjpeg reads on into filler and rejects the stream or defines garbage.
    bool tablesUnreadable = false;
    bool scan = false;
    int scanComponents = 0;
    uint8_t dc[4] = {}, ac[4] = {};
};

// Notes the tables a segment cut short (a table stream that ends inside it) holds: whole tables
// before the cut are defined, the one the cut falls in is cut, and a cut before a table says which
// it is leaves the stream unreadable.
void NoteCutSegment(uint8_t marker, const uint8_t* s, size_t have, JpegHead& head) {
    if (marker != 0xDB && marker != 0xC4) {
        head.tablesUnreadable = true;
        return;
    }
    for (size_t k = 0;;) {
        if (k >= have || (marker == 0xC4 && k + 17 > have)) {
            head.tablesUnreadable = true;
            return;
        }
        const int id = s[k] & 15;
        if (marker == 0xDB) {
            const size_t next = k + 1 + ((s[k] >> 4) ? 128 : 64);
            if (id < 4) {
                head.quantDefined[id] = next <= have;
                head.quantCut[id] = next > have;
            }
            if (next > have)
                return;
            k = next;
        } else {
            const int cls = s[k] >> 4;
            size_t values = 0;
            for (int c = 1; c <= 16; ++c)
                values += s[k + size_t(c)];
            const size_t next = k + 17 + values;
            if (cls < 2 && id < 4) {
                head.huffmanDefined[cls][id] = next <= have;
                head.huffmanCut[cls][id] = next > have;
            }
            if (next > have)
                return;
            k = next;
        }
    }
}

// Walks one marker segment sequence (a table stream or a strip's head); false when it does not
// read as one. A table stream (`tables`) cut inside a segment notes what the cut leaves.
bool WalkMarkers(const uint8_t* d, size_t n, JpegHead& head, bool tables = false) {
    size_t i = 0;
    while (i + 1 < n && !head.scan) {
        if (d[i] != 0xFF)
            return false;
        const uint8_t m = d[i + 1];
        if (m == 0xFF) {
            ++i;
            continue;
        }
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            i += 2;
            continue;
        }
        if (m == 0xD9)
            return true;
        const size_t length = i + 4 <= n ? size_t(d[i + 2]) << 8 | d[i + 3] : 0;
        if (i + 4 > n || length < 2 || i + 2 + length > n) {
            if (tables)
                NoteCutSegment(m, d + std::min(i + 4, n), n - std::min(i + 4, n), head);
            return false;
        }
        const uint8_t* s = d + i + 4;
        const size_t body = length - 2;
        if (m == 0xDB) { // quantisation tables: Pq/Tq, then 64 values of 8 or 16 bits
            for (size_t k = 0; k < body;) {
                const int id = s[k] & 15;
                if (id < 4) {
                    head.quantDefined[id] = true;
                    head.quantCut[id] = false;
                }
                k += 1 + ((s[k] >> 4) ? 128 : 64);
            }
        } else if (m == 0xC4) { // Huffman tables: Tc/Th, 16 counts, the values
            for (size_t k = 0; k + 17 <= body;) {
                const int cls = s[k] >> 4, id = s[k] & 15;
                size_t values = 0;
                for (int c = 1; c <= 16; ++c)
                    values += s[k + size_t(c)];
                if (cls < 2 && id < 4) {
                    head.huffmanDefined[cls][id] = true;
                    head.huffmanCut[cls][id] = false;
                }
                k += 17 + values;
            }
        } else if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC && body >= 6) {
            head.frame = true;
            head.bits = s[0];
            head.height = uint32_t(s[1]) << 8 | s[2];
            head.width = uint32_t(s[3]) << 8 | s[4];
            head.components = s[5];
            for (int c = 0; c < std::min(head.components, 4) && 6 + 3 * size_t(c) + 2 < body; ++c) {
                head.h[c] = uint8_t(s[7 + 3 * c] >> 4);
                head.v[c] = uint8_t(s[7 + 3 * c] & 15);
                head.quant[c] = s[8 + 3 * c];
            }
        } else if (m == 0xDA && body >= 1) {
            head.scan = true;
            head.scanComponents = s[0];
            for (int c = 0; c < std::min(head.scanComponents, 4) && 1 + 2 * size_t(c) + 1 < body; ++c) {
                head.dc[c] = uint8_t(s[2 + 2 * c] >> 4);
                head.ac[c] = uint8_t(s[2 + 2 * c] & 15);
            }
        }
        i += 2 + length;
    }
    return true;
}

// A frame that is not the strip's size, width by rows; empty when it is. libtiff takes a last
// strip whose frame keeps the full strip height.
QString FrameSizeFault(const JpegHead& head, uint32_t width, uint32_t rows, bool lastStrip,
                       const QString& pageText, const QString& where) {
    if (head.width == width && (head.height == rows || (lastStrip && head.height > rows)))
        return {};
    return Say(kMsgJpegSize, pageText, where, QStringLiteral("%1×%2").arg(head.width).arg(head.height),
               QStringLiteral("%1×%2").arg(width).arg(rows));
}

// What is wrong with JPEG strip k (rows rows of width pixels) given the page's tables; empty when
// its head is sound.
QString JpegStripFault(TIFF* tif, uint32_t k, uint32_t width, uint32_t rows, bool lastStrip, int page,
                       const QString& where, uint64_t fileSize) {
    JpegHead head;
    uint32_t tablesSize = 0;
    const uint8_t* tables = nullptr;
    if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &tablesSize, &tables) && tables && tablesSize > 0)
        WalkMarkers(tables, tablesSize, head, true);
    const uint64_t offset = TIFFGetStrileOffset(tif, k);
    const uint64_t count =
        std::min<uint64_t>(TIFFGetStrileByteCount(tif, k), fileSize - std::min(offset, fileSize));
    std::vector<uint8_t> raw(size_t(std::min<uint64_t>(count, kJpegHeadBytes)));
    if (raw.empty() || TIFFReadRawStrip(tif, k, raw.data(), tmsize_t(raw.size())) != tmsize_t(raw.size()))
        return {};
    WalkMarkers(raw.data(), raw.size(), head);
    const QString pageText = Arg(page);
    if (!head.frame)
        return Say(kMsgJpegFrameMissing, pageText, where);
    if (head.bits != 8)
        return Say(kMsgJpeg12, pageText, Arg(head.bits));
    if (QString why = FrameSizeFault(head, width, rows, lastStrip, pageText, where); !why.isEmpty())
        return why;
    uint16_t photometric = 0, spp = 1, hs = 1, vs = 1;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    if (photometric == PHOTOMETRIC_YCBCR && spp == 3)
        TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &hs, &vs);
    bool samplingFits = head.components == spp;
    QStringList found, wanted;
    for (int c = 0; c < std::min(head.components, 4); ++c) {
        const int wantH = c == 0 ? hs : 1, wantV = c == 0 ? vs : 1;
        samplingFits = samplingFits && head.h[c] == wantH && head.v[c] == wantV;
        found << QStringLiteral("%1×%2").arg(head.h[c]).arg(head.v[c]);
        wanted << QStringLiteral("%1×%2").arg(wantH).arg(wantV);
    }
    if (!samplingFits)
        return Say(kMsgJpegSampling, pageText, where, found.join(u", "), wanted.join(u", "));
    // Shared tables cut short: libjpeg reads on into filler bytes and decodes with what it made of
    // them, levels off or worse, so a table the frame or a scan uses must be whole.
    if (head.tablesUnreadable)
        return Say(kMsgJpegTablesCut, pageText);
    for (int c = 0; c < std::min(head.components, 4); ++c) {
        if (head.quant[c] <= 3 && head.quantCut[head.quant[c]])
            return Say(kMsgJpegQuantCut, pageText, where, Arg(head.quant[c]));
        if (head.quant[c] > 3 || !head.quantDefined[head.quant[c]])
            return Say(kMsgJpegQuantTable, pageText, where, Arg(head.quant[c]));
    }
    // libjpeg takes the standard tables for undefined tables 0 and 1 (as Motion JPEG leaves them
    // out); any other table must be defined.
    for (int c = 0; head.scan && c < std::min(head.scanComponents, 4); ++c) {
        for (const auto& [cls, id] : {std::pair<int, uint8_t>{0, head.dc[c]}, {1, head.ac[c]}}) {
            const QString table =
                QStringLiteral("%1 %2").arg(cls == 0 ? QStringLiteral("DC") : QStringLiteral("AC")).arg(id);
            if (id <= 3 && head.huffmanCut[cls][id])
                return Say(kMsgJpegHuffmanCut, pageText, where, table);
            if (id > 3 || (id > 1 && !head.huffmanDefined[cls][id]))
                return Say(kMsgJpegHuffmanTable, pageText, where, table);
        }
    }
    return {};
}

// The first JPEG strip of the page whose head does not fit the page; empty when there is none or
// the page is not of JPEG strips.
QString JpegStripsFault(TIFF* tif, int page, uint64_t fileSize) {
    uint16_t compression = COMPRESSION_NONE;
    uint32_t height = 0, rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (compression != COMPRESSION_JPEG || TIFFIsTiled(tif) || rowsPerStrip == 0)
        return {};
    uint32_t width = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    const uint32_t strips = TIFFNumberOfStrips(tif);
    for (uint32_t k = 0; k < strips && uint64_t(k) * rowsPerStrip < height; ++k) {
        const uint32_t rows = uint32_t(std::min<uint64_t>(rowsPerStrip, height - uint64_t(k) * rowsPerStrip));
        const bool last = uint64_t(k + 1) * rowsPerStrip >= height;
        if (QString why = JpegStripFault(tif, k, width, rows, last, page,
                                         Say(kMsgStripWord, Arg(int64_t(k) + 1)), fileSize);
            !why.isEmpty())
            return why;
    }
    return {};
}

QString PageFault(TIFF* tif, int page, uint64_t fileSize, bool decodeStrips,
                  tiffsupport::ErrorState& errors) {
    const QString pageText = Arg(page);
    uint16_t compression = COMPRESSION_NONE, photometric = 0, bits = 1, spp = 1, format = SAMPLEFORMAT_UINT;
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // Samples the program does not read, whatever their data.
    if (format == SAMPLEFORMAT_IEEEFP)
        return Say(kMsgFloatSamples, pageText, Arg(bits));
    if (photometric == PHOTOMETRIC_SEPARATED && bits == 16)
        return Say(kMsgCmyk16, pageText);
    if (compression == COMPRESSION_JPEG && bits == 12)
        return Say(kMsgJpeg12, pageText, Arg(bits));
    // The strip table: every strip must lie in the file.
    const bool tiled = TIFFIsTiled(tif);
    const uint32_t strips = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    auto where = [&](uint32_t k) { return Say(tiled ? kMsgTileWord : kMsgStripWord, Arg(int64_t(k) + 1)); };
    for (uint32_t k = 0; k < strips; ++k) {
        const uint64_t offset = TIFFGetStrileOffset(tif, k);
        const uint64_t count = TIFFGetStrileByteCount(tif, k);
        if (count == 0)
            return Say(kMsgStripEmpty, pageText, where(k));
        if (offset >= fileSize)
            return Say(kMsgStripPastEnd, pageText, where(k), Arg(int64_t(offset)), Arg(int64_t(fileSize)));
        if (count > fileSize - offset)
            return Say(kMsgStripOverEnd, pageText, where(k), Arg(int64_t(offset)), Arg(int64_t(count)),
                       Arg(int64_t(fileSize)));
    }
    if (const CStoredDataCheck stored = tiffsupport::CheckStoredData(tif); !stored.holds)
        return Say(kMsgFaultDataShort, pageText, StoredDataShortReason(stored));
    if (QString why = JpegStripsFault(tif, page, fileSize); !why.isEmpty())
        return why;
    // Every strip decoded: the first one libtiff cannot decode, with its word for why. Strips are
    // decoded a row at a time into one row, so that a page claiming far more pixels than its data
    // holds costs a row of memory (a whole strip of a 100000 x 100000 page is 1.25 GB); tiles are
    // decoded whole. A row or tile larger than a page may be is not decoded here (the conversion
    // refused it for that).
    if (!decodeStrips)
        return {};
    // YCbCr JPEG data is decoded to RGB: libjpeg then writes whole RGB rows, larger than the
    // page's subsampled rows, so the row is sized after the colour mode is set.
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    const uint64_t size = tiled ? TIFFTileSize64(tif) : TIFFScanlineSize64(tif);
    if (size == 0 || size > uint64_t(PageAllocationLimit()))
        return {};
    std::vector<uint8_t> buffer(static_cast<size_t>(size), 0);
    const auto undecodable = [&](uint32_t k) {
        const QString detail = errors.errors > 0 ? QString::fromLocal8Bit(errors.last) : QStringLiteral("-");
        return Say(kMsgStripUndecodable, pageText, where(k), CodingName(compression), detail);
    };
    if (tiled) {
        for (uint32_t k = 0; k < strips; ++k) {
            errors.errors = 0;
            if (TIFFReadEncodedTile(tif, k, buffer.data(), tmsize_t(size)) < 0 || errors.errors > 0)
                return undecodable(k);
        }
        return {};
    }
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    const uint32_t rowsInStrip = std::clamp<uint32_t>(rowsPerStrip, 1, std::max<uint32_t>(height, 1));
    const uint32_t stripsPerPlane = uint32_t((uint64_t(height) + rowsInStrip - 1) / rowsInStrip);
    const uint16_t planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
    for (uint16_t plane = 0; plane < planes; ++plane)
        for (uint32_t y = 0; y < height; ++y) {
            errors.errors = 0;
            if (TIFFReadScanline(tif, buffer.data(), y, plane) < 0 || errors.errors > 0)
                return undecodable(plane * stripsPerPlane + y / rowsInStrip);
        }
    return {};
}

} // namespace

QString CTiffPageFault::Find(const QString& path, int page, bool decodeStrips, int shownPage) {
    tiffsupport::ErrorState errors;
    TIFF* tif = tiffsupport::Open(path, "r", &errors);
    if (!tif)
        return {};
    const std::vector<tdir_t> pages = tiffsupport::PageDirectories(tif);
    QString why;
    if (page >= 1 && size_t(page) <= pages.size() && TIFFSetDirectory(tif, pages[size_t(page - 1)]))
        why = PageFault(tif, shownPage > 0 ? shownPage : page,
                        uint64_t(std::max<qint64>(QFileInfo(path).size(), 0)), decodeStrips, errors);
    TIFFClose(tif);
    return why;
}

QString CTiffPageFault::JpegFrameSizeFault(const uint8_t* tables, size_t tablesSize, const uint8_t* strip,
                                           size_t stripSize, uint32_t width, uint32_t rows, bool lastStrip,
                                           int page, uint32_t stripIndex) {
    JpegHead head;
    if (tables && tablesSize > 0)
        WalkMarkers(tables, tablesSize, head);
    if (strip)
        WalkMarkers(strip, std::min(stripSize, kJpegHeadBytes), head);
    if (!head.frame)
        return {};
    return FrameSizeFault(head, width, rows, lastStrip, Arg(page),
                          Say(kMsgStripWord, Arg(int64_t(stripIndex) + 1)));
}

QString CTiffPageFault::JpegStripsFault(TIFF* tif, int page) {
    const uint64_t fileSize = uint64_t(TIFFGetSizeProc(tif)(TIFFClientdata(tif)));
    return ::JpegStripsFault(tif, page, fileSize);
}

QString CTiffPageFault::FindInFile(const QString& path, bool decodeStrips) {
    tiffsupport::ErrorState errors;
    TIFF* tif = tiffsupport::Open(path, "r", &errors);
    if (!tif)
        return {};
    const std::vector<tdir_t> pages = tiffsupport::PageDirectories(tif);
    const uint64_t fileSize = uint64_t(std::max<qint64>(QFileInfo(path).size(), 0));
    QString why;
    for (size_t i = 0; i < pages.size() && why.isEmpty(); ++i)
        if (TIFFSetDirectory(tif, pages[i]))
            why = PageFault(tif, int(i + 1), fileSize, decodeStrips, errors);
    TIFFClose(tif);
    return why;
}
