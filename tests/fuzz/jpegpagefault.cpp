// Fuzz target: what a conversion does after a TIFF page failed without saying why: the look for
// the reason (every page's description, strip table and JPEG strip heads, then every strip
// decoded by libtiff, JPEG strips through libjpeg as RGB rows) and the command line's refusal
// text. The input is the TIFF file. Starting inputs are YCbCr JPEG pages with shared tables and
// with tables of each strip's own, sound and with one strip damaged (a run of 0xFF bytes, a scan
// header in the coded data, a Huffman table overwritten, a frame claiming 65500 x 65500), and
// with their shared tables cut short at several points.
#include "FuzzEnvironment.h"
#include "FuzzTiff.h"
#include "formats/ImageFileOps.h"
#include "formats/TiffPageFault.h"

#include <QDir>
#include <QFile>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

// A page of a quarter of a million pixels has every strip decoded in well under a second.
constexpr size_t kMaxInput = 256 * 1024;
constexpr uint64_t kMaxPixels = 1 << 18;
constexpr int kMaxPages = 4;

// A 64 x 48 colour page in 16-row JPEG strips, YCbCr sampled 2 x 2, with the tables shared
// (tablesMode as libtiff's JPEGTABLESMODE) or in each strip; strip `damaged` changed by `damage`
// after it is written. Empty when it could not be made.
QByteArray YcbcrJpegPage(const QString& work, int tablesMode, uint32_t damaged,
                         const std::function<void(QByteArray&)>& damage) {
    TIFF* tif = fuzztiff::OpenQuiet(work, "w");
    if (!tif)
        return {};
    const uint32_t w = 64, h = 48;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, uint16_t(2), uint16_t(2));
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, tablesMode);
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 75);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16u);
    std::vector<uint8_t> row(size_t(w) * 3);
    bool ok = true;
    for (uint32_t y = 0; y < h && ok; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            row[size_t(x) * 3] = uint8_t(x * 4 + y);
            row[size_t(x) * 3 + 1] = uint8_t((x ^ y) * 5);
            row[size_t(x) * 3 + 2] = uint8_t(y * 5);
        }
        ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
    }
    ok = ok && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    QByteArray bytes = ok ? ReadFuzzFile(work) : QByteArray();
    if (!bytes.isEmpty() && damage) {
        tif = fuzztiff::OpenQuiet(work, "r");
        const bool found = tif && damaged < TIFFNumberOfStrips(tif);
        const qsizetype at = found ? qsizetype(TIFFGetStrileOffset(tif, damaged)) : 0;
        const qsizetype size = found ? qsizetype(TIFFGetStrileByteCount(tif, damaged)) : 0;
        if (tif)
            TIFFClose(tif);
        QByteArray strip = bytes.mid(at, size);
        damage(strip);
        bytes = found && strip.size() == size ? bytes.replace(at, size, strip) : QByteArray();
    }
    QFile::remove(work);
    return bytes;
}

// Offset of the coded data's middle in a JPEG strip (after its scan header).
qsizetype MiddleOfScan(const QByteArray& d) {
    const qsizetype sos = d.indexOf(QByteArray("\xFF\xDA", 2));
    if (sos < 0 || sos + 4 > d.size())
        return d.size() / 2;
    const qsizetype data = sos + 2 + (uint8_t(d[sos + 2]) << 8 | uint8_t(d[sos + 3]));
    return std::min(data + (d.size() - data) / 2, d.size());
}

void RunOfFf(QByteArray& d) {
    const qsizetype at = MiddleOfScan(d);
    for (qsizetype i = at; i < std::min(at + 24, d.size() - 2); ++i)
        d[i] = char(0xFF);
}

void ScanHeaderInside(QByteArray& d) {
    const QByteArray sos("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 14);
    const qsizetype at = MiddleOfScan(d);
    if (at + sos.size() + 2 <= d.size())
        d.replace(at, sos.size(), sos);
}

void HuffmanTableOverwritten(QByteArray& d) {
    const qsizetype dht = d.indexOf(QByteArray("\xFF\xC4", 2));
    for (qsizetype i = dht + 5; dht >= 0 && i < std::min(dht + 35, d.size()); ++i)
        d[i] = i % 2 ? char(0xFF) : char(0x01);
}

void FrameClaimsMore(QByteArray& d) {
    const qsizetype sof = d.indexOf(QByteArray("\xFF\xC0", 2));
    if (sof >= 0 && sof + 9 <= d.size())
        d.replace(sof + 5, 4, QByteArray("\xFF\xDC\xFF\xDC", 4));
}

uint32_t Le(const QByteArray& b, qsizetype at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0 && at + i < b.size(); --i)
        v = v << 8 | uint8_t(b[at + i]);
    return v;
}

// The little-endian file with the shared tables (JPEGTables) of its first page cut to their first
// `keep` bytes, the tag's count saying so; empty when the page has no tables that long.
QByteArray TablesCut(const QByteArray& file, uint32_t keep) {
    if (!file.startsWith("II*") || keep <= 4)
        return {};
    const qsizetype ifd = Le(file, 4, 4);
    QByteArray cut = file;
    for (uint32_t e = 0, n = Le(file, ifd, 2); ifd + 2 + 12 * qsizetype(n) <= file.size() && e < n; ++e) {
        const qsizetype entry = ifd + 2 + 12 * qsizetype(e);
        if (Le(file, entry, 2) != TIFFTAG_JPEGTABLES || Le(file, entry + 4, 4) <= keep)
            continue;
        for (int i = 0; i < 4; ++i)
            cut[entry + 4 + i] = char((keep >> (8 * i)) & 0xFF);
        return cut;
    }
    return {};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const QString seeds = FuzzSeedFolder(*argc, *argv);
    if (seeds.isEmpty())
        return 0;
    const QString work = seeds + QStringLiteral("/seed.part");
    // libtiff's default: the tables shared in JPEGTables; 0: every strip with tables of its own.
    constexpr int kShared = JPEGTABLESMODE_QUANT | JPEGTABLESMODE_HUFF, kOwn = 0;
    WriteFuzzSeedBytes(seeds, "shared-sound.tif", YcbcrJpegPage(work, kShared, 0, nullptr));
    WriteFuzzSeedBytes(seeds, "shared-ff-run.tif", YcbcrJpegPage(work, kShared, 1, RunOfFf));
    WriteFuzzSeedBytes(seeds, "shared-scan-header.tif", YcbcrJpegPage(work, kShared, 2, ScanHeaderInside));
    WriteFuzzSeedBytes(seeds, "own-huffman.tif", YcbcrJpegPage(work, kOwn, 1, HuffmanTableOverwritten));
    WriteFuzzSeedBytes(seeds, "own-frame-claim.tif", YcbcrJpegPage(work, kOwn, 0, FrameClaimsMore));
    // The shared tables (start, two quantisation tables of 69 bytes, four Huffman tables, end)
    // cut inside the first quantisation table, between the quantisation and Huffman tables,
    // inside the first Huffman table's counts, inside the luminance AC table's values, and before
    // their end marker.
    const QByteArray sound = YcbcrJpegPage(work, kShared, 0, nullptr);
    for (const uint32_t keep : {42u, 140u, 148u, 203u, 572u})
        WriteFuzzSeedBytes(seeds, QStringLiteral("shared-tables-cut-%1.tif").arg(keep).toUtf8().constData(),
                           TablesCut(sound, keep));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput)
        return 0;
    StartFuzzApplication("fuzz_jpegpagefault", false, IDNO);
    static const QString input = [] {
        const QString folder = QDir::homePath() + QStringLiteral("/jpegpagefault");
        QDir().mkpath(folder);
        return folder + QStringLiteral("/input.tif");
    }();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (!WriteFuzzFile(input, bytes) || !fuzztiff::WithinLimits(input, kMaxPixels, kMaxPages))
        return 0;
    // The command line's refusal text, then the looks the conversions take: the file's first page
    // at fault, and each page on its own. The sanitizers judge every read and write they make.
    TiffRefusalReason(input);
    CTiffPageFault::FindInFile(input);
    for (int page = 1; page <= kMaxPages; ++page)
        CTiffPageFault::Find(input, page);
    return 0;
}
