// Re-encoding of TIFF files into compressions whose strips the PDF writer copies unchanged:
// 1-bit pages into one Group 4 strip, other pages into one LZW strip.

#include "formats/ProgressSink.h"
#include "formats/TIFFUty.h"
#include "formats/TiffRowReader.h"

#include <cstring>
#include <unistd.h>

namespace {

// Set by ReencodeForPDF before each grey or colour page: the page is min-is-white.
thread_local bool g_minIsWhitePage = false;

const ttag_t kPageTags[] = {254, 322, 323, 256, 257, 258, 262, 263, 266,
                            274, 277, 280, 281, 282, 283, 296, 284};

void InvertBytes(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(~p[i]);
}

// Copies the rows of one page, changing each with `transform`. 1 when every row was read and
// written; unreadable rows are written white/zero, a failed write ends the page.
template <class F> int CopyRows(TIFF* source, TIFF* target, CProgressSink* progress, F&& transform) {
    uint32_t length = 0;
    TIFFGetField(source, TIFFTAG_IMAGELENGTH, &length);
    const tmsize_t size = TIFFScanlineSize(source);
    // Each row goes over as it was read: a target whose rows have another size (other samples,
    // another subsampling) would be written from past the end of the row.
    if (size <= 0 || TIFFScanlineSize(target) != size)
        return 0;
    LimitTiffWriteBuffer(target);
    std::vector<uint8_t> row(static_cast<size_t>(size));
    int result = 1;
    bool readFailed = false;
    CTiffRowReader reader(source);
    for (uint32_t y = 0; y < length; ++y) {
        if (!readFailed && !reader.ReadRow(y, row.data())) {
            readFailed = true;
            result = 0;
        }
        if (readFailed)
            std::memset(row.data(), 0, row.size());
        else
            transform(row.data(), row.size());
        if (TIFFWriteScanline(target, row.data(), y, 0) != 1)
            return 0;
        if (progress && y % 1000 == 0)
            progress->SetPos(static_cast<int>(y));
    }
    return result;
}

// A page that already is one min-is-white Group 4 strip is copied as it is, in 1 MiB pieces
// read straight from the source file: decoding and encoding it again would give the same page.
// 1 copied, 0 the page is not such a strip, -1 the copy failed.
int CopyGroup4StripUnchanged(TIFF* source, TIFF* target, uint16_t photometric) {
    uint16_t compression = 0;
    uint32_t options = 0;
    TIFFGetField(source, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(source, TIFFTAG_GROUP4OPTIONS, &options);
    if (compression != COMPRESSION_CCITTFAX4 || photometric != PHOTOMETRIC_MINISWHITE || options != 0 ||
        TIFFIsTiled(source) || TIFFNumberOfStrips(source) != 1)
        return 0;
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    if (!TIFFGetField(source, TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(source, TIFFTAG_STRIPBYTECOUNTS, &counts) || counts[0] == 0)
        return 0;
    LimitTiffWriteBuffer(target);
    const int fd = TIFFFileno(source);
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(counts[0], 1048576)));
    uint64_t done = 0;
    while (done < counts[0]) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(counts[0] - done, buf.size()));
        if (::pread(fd, buf.data(), want, static_cast<off_t>(offsets[0] + done)) !=
            static_cast<ssize_t>(want))
            return -1;
        if (TIFFWriteRawStrip(target, 0, buf.data(), static_cast<tmsize_t>(want)) < 0)
            return -1;
        done += want;
    }
    return 1;
}

// A page of one 1-bit sample per pixel (black and white, or a two-colour palette): the pages
// that Group 4 encodes. A page of several 1-bit samples is no such page.
bool IsBilevelPage(TIFF* tif) {
    uint16_t bits = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    return bits == 1 && spp == 1 &&
           (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK ||
            photometric == PHOTOMETRIC_PALETTE);
}

} // namespace

int CTIFFUty::ReencodePageGroup4(TIFF* source, TIFF* target, CProgressSink* progress) {
    CopyTiffTags(target, source, kPageTags, sizeof kPageTags / sizeof kPageTags[0]);
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(source, TIFFTAG_PHOTOMETRIC, &photometric);
    uint32_t length = 0;
    TIFFGetField(source, TIFFTAG_IMAGELENGTH, &length);
    TIFFSetField(target, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(target, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // One strip: Group 4 data of several strips cannot be joined into one PDF stream.
    TIFFSetField(target, TIFFTAG_ROWSPERSTRIP, std::max<uint32_t>(length, 1));
    if (progress) {
        progress->SetRange(0, static_cast<int>(length));
        progress->SetPos(0);
    }
    if (const int copied = CopyGroup4StripUnchanged(source, target, photometric)) {
        if (progress)
            progress->SetPos(0);
        return copied > 0 ? 1 : 0;
    }
    // Set bits must come out black: min-is-black pages, and palette pages whose index 1 is the
    // lighter colour, are inverted (the colour map itself does not travel to min-is-white).
    bool invert = photometric == PHOTOMETRIC_MINISBLACK;
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (photometric == PHOTOMETRIC_PALETTE && TIFFGetField(source, TIFFTAG_COLORMAP, &r, &g, &b)) {
        auto lightness = [&](int i) { return 299 * r[i] + 587 * g[i] + 114 * b[i]; };
        invert = lightness(1) > lightness(0);
    }
    const int result = CopyRows(source, target, progress, [&](uint8_t* p, size_t n) {
        if (invert)
            InvertBytes(p, n);
    });
    if (progress)
        progress->SetPos(0);
    return result;
}

int CTIFFUty::ReencodePageLZW(TIFF* source, TIFF* target, CProgressSink* progress) {
    CopyTiffTags(target, source, kPageTags, sizeof kPageTags / sizeof kPageTags[0]);
    uint16_t spp = 1, photometric = PHOTOMETRIC_MINISBLACK, compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(source, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(source, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(source, TIFFTAG_COMPRESSION, &compression);
    uint32_t length = 0;
    TIFFGetField(source, TIFFTAG_IMAGELENGTH, &length);
    TIFFSetField(target, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    if (spp == 1 && photometric == PHOTOMETRIC_PALETTE) {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (TIFFGetField(source, TIFFTAG_COLORMAP, &r, &g, &b))
            TIFFSetField(target, TIFFTAG_COLORMAP, r, g, b);
    }
    // A min-is-white grey page is stored black-is-zero and tagged so: the file says what its
    // data holds, and every reader of it sees the same polarity.
    const bool invert = g_minIsWhitePage && photometric == PHOTOMETRIC_MINISWHITE;
    uint16_t outPhotometric = invert ? PHOTOMETRIC_MINISBLACK : photometric;
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(source, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        outPhotometric = PHOTOMETRIC_RGB;
    }
    TIFFSetField(target, TIFFTAG_PHOTOMETRIC, outPhotometric);
    // Horizontal differencing exists for whole-byte samples only: libtiff refuses to write
    // 1-, 2- or 4-bit samples with it, and the page would be lost.
    uint16_t bits = 8;
    TIFFGetFieldDefaulted(source, TIFFTAG_BITSPERSAMPLE, &bits);
    if (spp != 1 && (bits == 8 || bits == 16))
        TIFFSetField(target, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(target, TIFFTAG_ROWSPERSTRIP, std::max<uint32_t>(length, 1));

    int oldPos = 0, oldLow = 0, oldHigh = 0;
    if (progress) {
        oldPos = progress->Pos();
        oldLow = progress->RangeLow();
        oldHigh = progress->RangeHigh();
        progress->SetRange(0, static_cast<int>(length));
        progress->SetPos(0);
    }
    const int result = CopyRows(source, target, progress, [&](uint8_t* p, size_t n) {
        if (invert)
            InvertBytes(p, n);
    });
    if (progress) {
        progress->SetRange(oldLow, oldHigh);
        progress->SetPos(oldPos);
    }
    return result;
}

namespace {

// Shared loop of both re-encoders. `pageOp` handles one page; 0 from it fails the file.
template <class PageOp>
int ReencodeFile(const QString& sourcePath, const QString& targetPath, PageOp&& pageOp) {
    TIFF* in = OpenTiffForRead(sourcePath);
    if (!in)
        return 0;
    TIFF* out = OpenTiffForWrite(targetPath);
    if (!out) {
        TIFFClose(in);
        return 0;
    }
    // Every page must succeed: a PDF made from a half-converted file would lose pages.
    int result = 1;
    int page = 0;
    do {
        if (!pageOp(in, out, page) || TIFFWriteDirectory(out) != 1) {
            result = 0;
            break;
        }
        ++page;
    } while (TIFFReadDirectory(in));
    TIFFClose(in);
    TIFFClose(out);
    return result;
}

} // namespace

int CTIFFUty::ReencodeForPDF(const QString& source, const QString& target, CProgressSink* progress) {
    return ReencodeFile(source, target, [&](TIFF* in, TIFF* out, int) {
        if (IsBilevelPage(in))
            return ReencodePageGroup4(in, out, progress);
        uint16_t photometric = PHOTOMETRIC_MINISBLACK;
        TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric);
        g_minIsWhitePage = photometric == PHOTOMETRIC_MINISWHITE;
        const int r = ReencodePageLZW(in, out, progress);
        g_minIsWhitePage = false;
        return r;
    });
}

int CTIFFUty::ReencodeMonochromeForPDF(const QString& source, const QString& target,
                                       CProgressSink* progress) {
    if (progress) {
        progress->SetRange(0, GetPageCount(source));
        progress->SetPos(0);
    }
    const int result = ReencodeFile(source, target, [&](TIFF* in, TIFF* out, int) {
        if (progress)
            progress->SetPos(progress->Pos() + 1);
        if (IsBilevelPage(in))
            return ReencodePageGroup4(in, out, nullptr);
        return CopyDirectoryTags(out, in);
    });
    if (progress)
        progress->SetPos(0);
    return result;
}
