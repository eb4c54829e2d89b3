// Pages of the page converter: uncompressed pages stored as read (a page whose samples the
// converter would store unchanged for the compression word "NONE" is written here with the
// converter's layout, its strip copied), and the check that a converted page reads back.

#include "formats/TIFFUty.h"

#include "formats/JpegErrorManager.h"
#include "formats/JpegHuffmanRecoder.h"
#include "formats/TiffRowReader.h"
#include "imaging/AllocationLimit.h"
#include "imaging/TiffSupport.h"
#include "platform/PreadFully.h"

#include <QFile>
#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <jerror.h>
#include <unistd.h>
#include <vector>

namespace {

// The page's facts, read as they are stored ("c": one large strip is not shown as smaller ones).
struct PlainPage {
    uint32_t width = 0, length = 0;
    uint16_t samples = 1, photometric = 0;
    uint64_t stripOffset = 0, stripBytes = 0;
};

// True for a one-page file of 8-bit grey (either polarity) or RGB samples, contiguous, uncompressed,
// in one strip that holds exactly the page's rows, in the bit order the converter writes.
bool ReadPlainPage(TIFF* tif, PlainPage* page) {
    uint16_t compression = 0, bits = 0, planar = PLANARCONFIG_CONTIG, fillOrder = FILLORDER_MSB2LSB;
    uint16_t extra = 0;
    uint16_t* extraTypes = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page->width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page->length) ||
        !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &page->photometric))
        return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &page->samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
    const bool grey = page->samples == 1 && (page->photometric == PHOTOMETRIC_MINISWHITE ||
                                             page->photometric == PHOTOMETRIC_MINISBLACK);
    const bool rgb = page->samples == 3 && page->photometric == PHOTOMETRIC_RGB;
    if (!(grey || rgb) || bits != 8 || extra != 0 || compression != COMPRESSION_NONE ||
        planar != PLANARCONFIG_CONTIG || fillOrder != FILLORDER_MSB2LSB || TIFFIsTiled(tif) ||
        TIFFNumberOfStrips(tif) != 1 || page->width == 0 || page->length == 0 || !TIFFLastDirectory(tif))
        return false;
    page->stripOffset = TIFFGetStrileOffset(tif, 0);
    page->stripBytes = TIFFGetStrileByteCount(tif, 0);
    return page->stripOffset > 0 && page->stripBytes == uint64_t(page->width) * page->samples * page->length;
}

TIFF* OpenAsStored(const QString& path) {
    CTIFFUty::InstallDiagnosticHandlers();
    return tiffsupport::OpenExisting(path, "rmc", nullptr);
}

} // namespace

bool CTIFFUty::IsPlainUncompressedPage(const QString& path) {
    TIFF* tif = OpenAsStored(path);
    if (!tif)
        return false;
    PlainPage page;
    const bool plain = ReadPlainPage(tif, &page);
    TIFFClose(tif);
    return plain;
}

int CTIFFUty::StoreUncompressedPage(const QString& source, const QString& target) {
    TIFF* in = OpenAsStored(source);
    PlainPage page;
    if (!in || !ReadPlainPage(in, &page)) {
        if (in)
            TIFFClose(in);
        return 1;
    }
    // The converter's file: always little-endian, these tags only, the page in one strip.
    TIFF* out = TIFFOpen(QFile::encodeName(target).constData(), "wl");
    if (!out) {
        TIFFClose(in);
        return 2;
    }
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, page.length);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, page.samples);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, page.photometric);
    // Resolution and orientation where the page has them.
    static const ttag_t kKept[] = {TIFFTAG_XRESOLUTION, TIFFTAG_YRESOLUTION, TIFFTAG_RESOLUTIONUNIT,
                                   TIFFTAG_ORIENTATION};
    CopyTiffTags(out, in, kKept, sizeof kKept / sizeof kKept[0]);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, page.length);
    int result = CopyStripBytes(in, out, page.stripOffset, page.stripBytes, {});
    TIFFClose(in);
    if (result == 0 && (TIFFWriteDirectory(out) != 1 || TIFFFlush(out) != 1))
        result = 2;
    TIFFClose(out);
    if (result != 0)
        std::remove(QFile::encodeName(target).constData());
    return result;
}

namespace {

// True when every strip (or tile) of the current directory has data and lies inside the file.
bool StrilesInside(TIFF* tif, uint64_t fileSize) {
    const uint32_t count = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (count == 0)
        return false;
    for (uint32_t s = 0; s < count; ++s) {
        const uint64_t offset = TIFFGetStrileOffset(tif, s);
        const uint64_t bytes = TIFFGetStrileByteCount(tif, s);
        if (bytes == 0 || offset == 0 || offset + bytes > fileSize)
            return false;
    }
    return true;
}

} // namespace

int CTIFFUty::WholePageCount(const QString& path) {
    TIFF* tif = OpenTiffForRead(path);
    if (!tif)
        return 0;
    const uint64_t fileSize = uint64_t(QFile(path).size());
    int whole = 0;
    do {
        if (!StrilesInside(tif, fileSize))
            break;
        ++whole;
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return whole;
}

namespace {

// Counts what libtiff reports while a page decodes: an error or a warning (a premature end of
// CCITT or JPEG data, a bad code) means the page did not decode completely.
int CountReadBackReport(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    CTIFFUty::TiffReports* reports = static_cast<CTIFFUty::TiffReports*>(user);
    if (reports->count++ == 0) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        reports->first = module && *module ? std::string(module) + ": " + text : std::string(text);
    }
    return 1;
}

// A libjpeg source reading one strip from the file in pieces of kStripPiece bytes, so that no more of
// a strip than that is ever held, however large the page.
constexpr size_t kStripPiece = 1 << 20;
struct JpegStripPieces {
    jpeg_source_mgr mgr;
    int fd = -1;
    uint64_t next = 0, left = 0;
    std::vector<JOCTET> buffer;
};

void InitStripPieces(j_decompress_ptr) {}

boolean FillStripPiece(j_decompress_ptr cinfo) {
    JpegStripPieces* s = reinterpret_cast<JpegStripPieces*>(cinfo->src);
    const size_t want = size_t(std::min<uint64_t>(s->left, s->buffer.size()));
    const ssize_t got = want ? ::pread(s->fd, s->buffer.data(), want, off_t(s->next)) : 0;
    if (got <= 0) {
        // The strip's data ends before its image: libjpeg warns and takes an end marker.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        static const JOCTET kEnd[] = {0xFF, JPEG_EOI};
        s->mgr.next_input_byte = kEnd;
        s->mgr.bytes_in_buffer = 2;
        return TRUE;
    }
    s->next += uint64_t(got);
    s->left -= uint64_t(got);
    s->mgr.next_input_byte = s->buffer.data();
    s->mgr.bytes_in_buffer = size_t(got);
    return TRUE;
}

void SkipStripPieces(j_decompress_ptr cinfo, long count) {
    JpegStripPieces* s = reinterpret_cast<JpegStripPieces*>(cinfo->src);
    while (count > 0) {
        if (s->mgr.bytes_in_buffer == 0)
            FillStripPiece(cinfo);
        const size_t n = std::min<size_t>(size_t(count), s->mgr.bytes_in_buffer);
        s->mgr.next_input_byte += n;
        s->mgr.bytes_in_buffer -= n;
        count -= long(n);
    }
}

void TermStripPieces(j_decompress_ptr) {}

// The largest strip whose codes are walked in memory (a JPEG A4 colour page at 300 dpi in one
// strip holds a few MiB); larger ones go through libjpeg in pieces.
constexpr uint64_t kWalkedStripBytes = uint64_t(16) << 20;
// The largest image side libjpeg takes.
constexpr uint32_t kLibjpegMaxSide = 65500;

// Whether the strip's coded data holds every block of its frame with codes of its own tables,
// walked symbol by symbol without a block being decoded (CJpegHuffmanRecoder::Check): a small part
// of libjpeg's work. The walk is stricter than libjpeg (one sequential scan without restart
// markers, nothing left over before the end marker), and it is taken only where libjpeg would
// read the same stream without a word: no APPn or COM segment (libjpeg warns at some), DC
// categories libjpeg builds a table for, whole-number sampling ratios, sides libjpeg takes and
// DC sums that cannot overflow. False sends the strip to libjpeg, which then has the last word.
bool JpegStripWalksWhole(TIFF* tif, uint32_t k, uint32_t width, uint32_t rows, uint16_t samples,
                         const uint8_t* tables, uint32_t tablesSize) {
    const uint64_t bytes = TIFFGetStrileByteCount(tif, k);
    // (libjpeg refuses tables too short to be a stream; the walk would pass over them)
    if (bytes < 4 || bytes > kWalkedStripBytes || int64_t(bytes) > PageAllocationLimit() ||
        (tablesSize > 0 && tablesSize <= 4))
        return false;
    std::vector<uint8_t> strip(static_cast<size_t>(bytes));
    if (PreadFully(TIFFFileno(tif), TIFFGetStrileOffset(tif, k), strip.data(), strip.size()) !=
        ssize_t(strip.size()))
        return false;
    CJpegHuffmanRecoder walk;
    if (!walk.Check(tables, tablesSize, strip.data(), strip.size()))
        return false;
    const CJpegHuffmanRecoder::HeadFacts head = walk.Head();
    if (head.width != width || head.height != rows || head.components != int(samples) ||
        head.width > kLibjpegMaxSide || head.height > kLibjpegMaxSide || head.otherSegments ||
        head.largestDcCategory > 15)
        return false;
    int hMax = 1, vMax = 1;
    for (int c = 0; c < head.components; ++c) {
        hMax = std::max(hMax, head.h[c]);
        vMax = std::max(vMax, head.v[c]);
    }
    // The walk takes DC differences of at most 11 bits; libjpeg sums them in an int.
    const uint64_t mcus = uint64_t((head.width + 8 * hMax - 1) / (8 * hMax)) *
                          uint64_t((head.height + 8 * vMax - 1) / (8 * vMax));
    for (int c = 0; c < head.components; ++c)
        if (hMax % head.h[c] != 0 || vMax % head.v[c] != 0 ||
            mcus * uint64_t(head.h[c] * head.v[c]) * 2047 > uint64_t(INT32_MAX))
            return false;
    return true;
}

// Whether JPEG strip k of the page decodes to its last row without libjpeg finding anything
// wrong (damaged or missing data, a strip that ends before its image): the strip is read in
// pieces, its first row decoded, the rows between skipped (their coded data is still decoded,
// their pixels are not made) and its last row decoded, and the decoder reads on to the strip's
// end marker. The frame must be the strip's: the page's width, the strip's rows and the page's
// samples.
bool JpegStripReadsBack(TIFF* tif, uint32_t k, uint32_t rows) {
    uint32_t width = 0;
    uint16_t samples = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    uint32_t tablesSize = 0;
    void* tables = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_JPEGTABLES, &tablesSize, &tables))
        tablesSize = 0;
    // Room for one decoded row in any colour space libjpeg gives (grey, RGB, CMYK).
    const uint64_t rowBytes = uint64_t(width) * 4;
    if (int64_t(rowBytes) > PageAllocationLimit())
        return false;
    if (JpegStripWalksWhole(tif, k, width, rows, samples, static_cast<const uint8_t*>(tables), tablesSize))
        return true;

    jpeg_decompress_struct cinfo{};
    JpegErrorManager err;
    JpegStripPieces source;
    source.fd = TIFFFileno(tif);
    source.next = TIFFGetStrileOffset(tif, k);
    source.left = TIFFGetStrileByteCount(tif, k);
    source.buffer.resize(size_t(std::min<uint64_t>(source.left, kStripPiece)));
    std::vector<JSAMPLE> row(static_cast<size_t>(rowBytes));
    cinfo.err = InstallJpegErrorManager(err);
    if (setjmp(err.recover)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    if (tablesSize > 0) {
        jpeg_mem_src(&cinfo, static_cast<const unsigned char*>(tables), tablesSize);
        if (jpeg_read_header(&cinfo, FALSE) != JPEG_HEADER_TABLES_ONLY || err.mgr.num_warnings != 0) {
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
    }
    source.mgr.init_source = InitStripPieces;
    source.mgr.fill_input_buffer = FillStripPiece;
    source.mgr.skip_input_data = SkipStripPieces;
    source.mgr.resync_to_restart = jpeg_resync_to_restart;
    source.mgr.term_source = TermStripPieces;
    source.mgr.bytes_in_buffer = 0;
    source.mgr.next_input_byte = nullptr;
    cinfo.src = &source.mgr;
    bool ok = jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK && cinfo.image_width == width &&
              cinfo.image_height == rows && cinfo.num_components == samples;
    if (ok) {
        // Rows are only looked at: the cheapest way of making them. (Upsampling stays libjpeg's
        // default: skipping rows with the merged upsampler of 2 x 2 sampled colour misreads a
        // sound stream as ending early.)
        cinfo.dct_method = JDCT_IFAST;
        jpeg_start_decompress(&cinfo);
        JSAMPROW rowPointer = row.data();
        ok = jpeg_read_scanlines(&cinfo, &rowPointer, 1) == 1;
        if (ok && cinfo.output_height > 2)
            ok = jpeg_skip_scanlines(&cinfo, cinfo.output_height - 2) == cinfo.output_height - 2;
        while (ok && cinfo.output_scanline < cinfo.output_height)
            ok = jpeg_read_scanlines(&cinfo, &rowPointer, 1) == 1;
        ok = ok && jpeg_finish_decompress(&cinfo) && err.mgr.num_warnings == 0;
    }
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

} // namespace

bool CTIFFUty::StripDecodes(TIFF* tif, uint32_t strip, const TiffReports& reports) {
    uint32_t width = 0, length = 0, rowsPerStrip = 0;
    uint16_t compression = COMPRESSION_NONE;
    if (TIFFIsTiled(tif) || !TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length) || width == 0 || length == 0)
        return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, length);
    // Samples stored plane by plane have the strips of each plane one after the other.
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    const uint32_t stripsPerPlane = uint32_t((uint64_t(length) + rowsPerStrip - 1) / rowsPerStrip);
    const uint32_t plane = planar == PLANARCONFIG_SEPARATE ? strip / stripsPerPlane : 0;
    const uint64_t first =
        uint64_t(planar == PLANARCONFIG_SEPARATE ? strip % stripsPerPlane : strip) * rowsPerStrip;
    if (strip >= TIFFNumberOfStrips(tif) || first >= length)
        return false;
    const uint32_t rows = uint32_t(std::min<uint64_t>(rowsPerStrip, length - first));
    if (compression == COMPRESSION_JPEG && planar == PLANARCONFIG_CONTIG)
        return JpegStripReadsBack(tif, strip, rows);
    // One row at a time: a page of one PackBits strip is read from the file in pieces (as the
    // converter stores a page for "PB", that strip may hold the whole page); through libtiff, an
    // uncompressed strip is read in pieces and any other is held as stored, which the allocation
    // limit of the handle bounds.
    const tmsize_t rowSize = TIFFScanlineSize(tif);
    if (rowSize <= 0 || rowSize > PageAllocationLimit())
        return false;
    std::vector<uint8_t> row(static_cast<size_t>(rowSize));
    if (compression == COMPRESSION_PACKBITS && planar == PLANARCONFIG_CONTIG &&
        TIFFNumberOfStrips(tif) == 1) {
        CTiffRowReader reader(tif);
        for (uint32_t y = 0; y < rows; ++y)
            if (!reader.ReadRow(y, row.data()) || reports.count != 0)
                return false;
        return true;
    }
    for (uint64_t y = first; y < first + rows; ++y)
        if (TIFFReadScanline(tif, row.data(), uint32_t(y), uint16_t(plane)) < 0 || reports.count != 0)
            return false;
    return true;
}

TIFF* CTIFFUty::OpenForStripChecks(const QString& path, TiffReports* reports) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts || path.isEmpty()) {
        TIFFOpenOptionsFree(opts);
        return nullptr;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(opts, CountReadBackReport, reports);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, CountReadBackReport, reports);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(PageAllocationLimit()));
    TIFF* tif = tiffsupport::OpenExisting(path, "rm", opts);
    TIFFOpenOptionsFree(opts);
    return tif;
}

// The page's first and last strip are decoded, never the whole page at once: at most one row of
// the page, one piece of a JPEG strip, and for other codings the strip as stored are held.
// Every buffer stays within the page allocation limit; a page that would need more is not taken
// as read back.
bool CTIFFUty::PageReadsBack(const QString& path, int width, int length) {
    TiffReports reports;
    TIFF* tif = OpenForStripChecks(path, &reports);
    if (!tif)
        return false;
    uint32_t w = 0, h = 0;
    bool ok = TIFFNumberOfDirectories(tif) == 1 && TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) &&
              TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) &&
              (width <= 0 || (int64_t(w) == width && int64_t(h) == length)) && !TIFFIsTiled(tif);
    const uint32_t strips = ok ? TIFFNumberOfStrips(tif) : 0;
    ok = ok && StrilesInside(tif, uint64_t(QFile(path).size()));
    reports = TiffReports();
    ok = ok && StripDecodes(tif, 0, reports) && (strips == 1 || StripDecodes(tif, strips - 1, reports));
    TIFFClose(tif);
    return ok;
}
