// vl3conv: recompresses every page of a TIFF file, keeping page order and resolution.
//
//   vl3conv <source> <target> NONE|PB|LZW|JPEG <quality>
//
// NONE, PB (PackBits) and LZW apply to every page. JPEG writes grey and colour pages as one
// self-contained JPEG strip (grey black-is-zero, colour YCbCr), 1-bit pages as one Group 4
// strip and palette pages as one LZW strip, so that a PDF writer can copy every page's data;
// grey and colour pages too large for JPEG become one LZW strip.
// The quality (1 to 100, higher is better) is the JPEG quality. With JPEG, a page that is already
// baseline JPEG in one strip is copied unchanged, never compressed a second time.
// Exit codes: 0 written; 1 the source cannot be read or is not supported (also bad arguments);
// 2 the target cannot be written (no file is left at the target then).
//
//   vl3conv --serve
//
// Converts file after file for one program that starts it once: each line on standard input is
// one conversion, the four arguments above separated by tabs (a backslash, tab or newline within
// an argument written as \\, \t or \n), and each is answered on standard output by "+" and a
// line with its exit code. Every conversion writes what the single run writes. The converter ends at the end
// of its input. A request is acknowledged with a "+" the moment it has been read, before its
// conversion begins, so that the program knows a converter that ends without it never took it.

#include "formats/JpegStripEncoder.h"
#include "formats/TiffRowReader.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

enum class Word { None, PackBits, Lzw, Jpeg };

void Quiet(const char*, const char*, va_list) {}

bool ParseWord(const char* s, Word* w) {
    if (!strcasecmp(s, "NONE"))
        *w = Word::None;
    else if (!strcasecmp(s, "PB"))
        *w = Word::PackBits;
    else if (!strcasecmp(s, "LZW"))
        *w = Word::Lzw;
    else if (!strcasecmp(s, "JPEG"))
        *w = Word::Jpeg;
    else
        return false;
    return true;
}

uint16_t BasicCompression(Word w) {
    switch (w) {
    case Word::None:
        return COMPRESSION_NONE;
    case Word::PackBits:
        return COMPRESSION_PACKBITS;
    default:
        return COMPRESSION_LZW;
    }
}

// libjpeg's largest image side; larger pages are written as LZW, which the PDF writer copies too.
bool FitsJpeg(uint32_t width, uint32_t length) {
    return width <= 65500 && length <= 65500;
}

struct PageResult {
    bool sourceFailed = false; // unreadable or unsupported page
    bool targetFailed = false;
};

void CopyResolution(TIFF* in, TIFF* out) {
    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(in, TIFFTAG_XRESOLUTION, &x))
        TIFFSetField(out, TIFFTAG_XRESOLUTION, x);
    if (TIFFGetField(in, TIFFTAG_YRESOLUTION, &y))
        TIFFSetField(out, TIFFTAG_YRESOLUTION, y);
    if (TIFFGetField(in, TIFFTAG_RESOLUTIONUNIT, &unit))
        TIFFSetField(out, TIFFTAG_RESOLUTIONUNIT, unit);
}

// JPEG pages are coded here rather than by libtiff's codec, which optimises the Huffman tables
// of every strip and so keeps the whole page's coefficients before it writes anything. The
// encoder uses the standard tables in one pass and hands its bytes straight to the page's one
// strip; the tags are those libtiff gives such a strip, without shared tables.
void SetJpegTags(TIFF* out, int components) {
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(out, TIFFTAG_JPEGTABLESMODE, 0);
    if (components == 3) {
        static const float kReferenceBlackWhite[6] = {0, 255, 128, 255, 128, 255};
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(out, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        TIFFSetField(out, TIFFTAG_REFERENCEBLACKWHITE, kReferenceBlackWhite);
    } else {
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    }
}

// The memory every conversion of the process reuses: the JPEG encoder with its output buffer,
// the row reader's piece, the row buffers and libtiff's write buffer. A converter kept running
// for page after page would otherwise map and clear all of it afresh for each page.
struct Workspace {
    static constexpr tmsize_t kWriteBuffer = 1 << 20;

    TIFF* out = nullptr; // the target the encoder's bytes go to
    // Appends coded bytes to the page's one strip.
    CJpegStripEncoder encoder{[this](const uint8_t* data, size_t size) {
        return TIFFWriteRawStrip(out, 0, const_cast<uint8_t*>(data), tmsize_t(size)) == tmsize_t(size);
    }};
    std::vector<uint8_t> piece;
    std::vector<uint8_t> row;
    std::vector<uint8_t> wide;
    // (Left uncleared: the JPEG pages never touch it, so it costs them no memory.)
    std::unique_ptr<uint8_t[]> writeBuffer = std::make_unique_for_overwrite<uint8_t[]>(size_t(kWriteBuffer));

    // One strip a page: a bounded output buffer, or libtiff would hold the whole compressed page.
    // The buffer stays the workspace's: libtiff never frees or grows a buffer it was given.
    void SetUpWriteBuffer(TIFF* target) { TIFFWriteBufferSetup(target, writeBuffer.get(), kWriteBuffer); }
};

// Inverts n bytes in place. The inner loop of a fixed 32 bytes is one the compiler turns into
// vector instructions; a loop over the whole row of unknown length it leaves byte by byte.
void InvertBytes(uint8_t* p, size_t n) {
    constexpr size_t kRun = 32;
    const size_t whole = n - n % kRun;
    for (size_t i = 0; i < whole; i += kRun)
        for (size_t k = i; k < i + kRun; ++k)
            p[k] = static_cast<uint8_t>(~p[k]);
    for (size_t k = whole; k < n; ++k)
        p[k] = static_cast<uint8_t>(~p[k]);
}

// Pages in a layout other than plain contiguous samples go through libtiff's RGBA reader and
// are written as 8-bit RGB.
PageResult ConvertRgbaPage(Workspace& ws, const char* path, TIFF* in, TIFF* out, Word word, int quality,
                           uint32_t width, uint32_t length) {
    PageResult r;
    // libtiff's RGBA reader fails on tiled pages of a handle opened without memory mapping: it
    // reads through a handle of its own.
    TIFF* src = TIFFOpen(path, "r");
    if (!src || !TIFFSetDirectory(src, TIFFCurrentDirectory(in))) {
        if (src)
            TIFFClose(src);
        r.sourceFailed = true;
        return r;
    }
    char emsg[1024] = "";
    TIFFRGBAImage img;
    if (!TIFFRGBAImageOK(src, emsg) || !TIFFRGBAImageBegin(&img, src, 1, emsg)) {
        TIFFClose(src);
        r.sourceFailed = true;
        return r;
    }
    img.req_orientation = ORIENTATION_TOPLEFT;
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    CopyResolution(src, out);
    const bool jpeg = word == Word::Jpeg && FitsJpeg(width, length);
    if (word == Word::Jpeg && !jpeg) {
        TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(out, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    } else if (jpeg) {
        SetJpegTags(out, 3);
    } else {
        TIFFSetField(out, TIFFTAG_COMPRESSION, BasicCompression(word));
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    }
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, length ? length : 1);
    ws.SetUpWriteBuffer(out);
    CJpegStripEncoder& encoder = ws.encoder;
    if (jpeg && !encoder.Begin(width, length, 3, quality))
        r.targetFailed = true;
    const uint32_t band = 64;
    std::vector<uint32_t> raster(static_cast<size_t>(width) * band);
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3);
    for (uint32_t y = 0; y < length && !r.sourceFailed && !r.targetFailed; y += band) {
        const uint32_t h = std::min(band, length - y);
        img.row_offset = static_cast<int>(y);
        if (!TIFFRGBAImageGet(&img, raster.data(), width, h)) {
            r.sourceFailed = true;
            break;
        }
        for (uint32_t k = 0; k < h; ++k) {
            const uint32_t* p = raster.data() + static_cast<size_t>(k) * width;
            for (uint32_t x = 0; x < width; ++x) {
                rgb[x * 3] = static_cast<uint8_t>(TIFFGetR(p[x]));
                rgb[x * 3 + 1] = static_cast<uint8_t>(TIFFGetG(p[x]));
                rgb[x * 3 + 2] = static_cast<uint8_t>(TIFFGetB(p[x]));
            }
            if (jpeg ? !encoder.WriteRow(rgb.data()) : TIFFWriteScanline(out, rgb.data(), y + k, 0) != 1) {
                r.targetFailed = true;
                break;
            }
        }
    }
    if (jpeg && !r.sourceFailed && !r.targetFailed && !encoder.Finish())
        r.targetFailed = true;
    TIFFRGBAImageEnd(&img);
    TIFFClose(src);
    return r;
}

// Finds the frame type of a JPEG stream read from `in` at its current position: walks the marker
// segments after SOI up to the first start-of-frame marker. 0xC0 is baseline; 0 = none found.
int JpegFrameMarker(FILE* in, uint64_t limit) {
    uint8_t b[4];
    if (limit < 2 || std::fread(b, 1, 2, in) != 2 || b[0] != 0xFF || b[1] != 0xD8)
        return 0;
    uint64_t used = 2;
    while (used + 4 <= limit) {
        if (std::fread(b, 1, 4, in) != 4 || b[0] != 0xFF)
            return 0;
        used += 4;
        const int marker = b[1];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return marker;
        if (marker == 0xD9 || marker == 0xDA)
            return 0; // end of image or scan data before any frame header
        const uint64_t segment = uint64_t(b[2]) << 8 | b[3];
        if (segment < 2 || used + segment - 2 > limit || fseeko(in, off_t(segment - 2), SEEK_CUR) != 0)
            return 0;
        used += segment - 2;
    }
    return 0;
}

// A page that is already baseline JPEG in one strip, in a layout the PDF writer copies (grey
// black-is-zero, or three-sample colour), keeps its data: the strip is copied unchanged.
bool IsPassThroughJpeg(const char* path, TIFF* in) {
    uint16_t compression = 0, bps = 0, spp = 0, photometric = 0, planar = PLANARCONFIG_CONTIG;
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    TIFFGetField(in, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(in, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(in, TIFFTAG_FILLORDER, &fillOrder);
    TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric);
    const bool layout = (spp == 1 && photometric == PHOTOMETRIC_MINISBLACK) ||
                        (spp == 3 && (photometric == PHOTOMETRIC_YCBCR || photometric == PHOTOMETRIC_RGB));
    if (compression != COMPRESSION_JPEG || bps != 8 || !layout || planar != PLANARCONFIG_CONTIG ||
        fillOrder != FILLORDER_MSB2LSB || TIFFIsTiled(in) || TIFFNumberOfStrips(in) != 1)
        return false;
    // The frame header is in the strip, or in the shared tables of an abbreviated strip.
    uint32_t tableCount = 0;
    void* tables = nullptr;
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    int marker = 0;
    const uint64_t count = TIFFGetStrileByteCount(in, 0);
    if (fseeko(f, off_t(TIFFGetStrileOffset(in, 0)), SEEK_SET) == 0)
        marker = JpegFrameMarker(f, count);
    std::fclose(f);
    if (marker == 0 && TIFFGetField(in, TIFFTAG_JPEGTABLES, &tableCount, &tables) && tableCount > 4) {
        FILE* t = fmemopen(tables, tableCount, "rb");
        if (t) {
            marker = JpegFrameMarker(t, tableCount);
            std::fclose(t);
        }
    }
    return marker == 0xC0;
}

// Copies the page's tags and its one strip, in chunks, without decoding.
PageResult CopyJpegPage(const char* path, TIFF* in, TIFF* out) {
    PageResult r;
    uint32_t width = 0, length = 0;
    uint16_t bps = 8, spp = 1, photometric = 0;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, length);
    CopyResolution(in, out);
    uint32_t tableCount = 0;
    void* tables = nullptr;
    if (TIFFGetField(in, TIFFTAG_JPEGTABLES, &tableCount, &tables) && tableCount > 0)
        TIFFSetField(out, TIFFTAG_JPEGTABLES, tableCount, tables);
    else
        TIFFSetField(out, TIFFTAG_JPEGTABLESMODE, 0);
    if (photometric == PHOTOMETRIC_YCBCR) {
        uint16_t h = 2, v = 2;
        TIFFGetFieldDefaulted(in, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
        TIFFSetField(out, TIFFTAG_YCBCRSUBSAMPLING, h, v);
        float* ref = nullptr;
        if (TIFFGetField(in, TIFFTAG_REFERENCEBLACKWHITE, &ref) && ref)
            TIFFSetField(out, TIFFTAG_REFERENCEBLACKWHITE, ref);
    }
    FILE* f = std::fopen(path, "rb");
    if (!f || fseeko(f, off_t(TIFFGetStrileOffset(in, 0)), SEEK_SET) != 0) {
        if (f)
            std::fclose(f);
        r.sourceFailed = true;
        return r;
    }
    std::vector<uint8_t> buf(1 << 20);
    uint64_t left = TIFFGetStrileByteCount(in, 0);
    while (left > 0 && !r.sourceFailed && !r.targetFailed) {
        const size_t n = std::fread(buf.data(), 1, size_t(std::min<uint64_t>(left, buf.size())), f);
        if (n == 0)
            r.sourceFailed = true;
        else if (TIFFWriteRawStrip(out, 0, buf.data(), tmsize_t(n)) != tmsize_t(n))
            r.targetFailed = true;
        left -= n;
    }
    std::fclose(f);
    return r;
}

PageResult ConvertPage(Workspace& ws, const char* path, TIFF* in, TIFF* out, Word word, int quality) {
    if (word == Word::Jpeg && IsPassThroughJpeg(path, in))
        return CopyJpegPage(path, in, out);
    PageResult r;
    uint32_t width = 0, length = 0;
    uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE, planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(in, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(in, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric)) {
        r.sourceFailed = true;
        return r;
    }
    if (width == 0 || length == 0) {
        r.sourceFailed = true;
        return r;
    }
    const bool jpegYCbCr = compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR && spp == 3;
    const bool grey =
        (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK) && spp == 1;
    const bool pal = photometric == PHOTOMETRIC_PALETTE && spp == 1;
    const bool rgb = (photometric == PHOTOMETRIC_RGB && spp == 3) || jpegYCbCr;
    const bool lowDepth = bps == 1 || bps == 2 || bps == 4;
    const bool stripsOfSamples =
        !TIFFIsTiled(in) && planar == PLANARCONFIG_CONTIG && compression != COMPRESSION_OJPEG;
    // RGB of 1, 2 or 4 bits per sample (which libtiff's RGBA reader refuses) is widened to 8 bits.
    const bool widenRgb = stripsOfSamples && rgb && !jpegYCbCr && lowDepth;
    const bool plain =
        stripsOfSamples && (((grey || pal) && (lowDepth || bps == 8)) || (rgb && bps == 8) || widenRgb);
    if (!plain)
        return ConvertRgbaPage(ws, path, in, out, word, quality, width, length);
    if (jpegYCbCr)
        TIFFSetField(in, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);

    uint16_t outPhotometric = jpegYCbCr ? PHOTOMETRIC_RGB : photometric;
    uint16_t outCompression = BasicCompression(word);
    bool invert = false;
    bool predictor = false;
    if (word == Word::Jpeg) {
        if (bps == 1 && grey) {
            outCompression = COMPRESSION_CCITTFAX4;
            outPhotometric = PHOTOMETRIC_MINISWHITE;
            invert = photometric == PHOTOMETRIC_MINISBLACK;
        } else if (bps == 8 && grey) {
            outCompression = FitsJpeg(width, length) ? COMPRESSION_JPEG : COMPRESSION_LZW;
            outPhotometric = PHOTOMETRIC_MINISBLACK;
            invert = photometric == PHOTOMETRIC_MINISWHITE;
        } else if (rgb && FitsJpeg(width, length)) {
            outCompression = COMPRESSION_JPEG;
            outPhotometric = PHOTOMETRIC_YCBCR;
        } else if (rgb) {
            outCompression = COMPRESSION_LZW;
            outPhotometric = PHOTOMETRIC_RGB;
            predictor = true;
        } else {
            outCompression = COMPRESSION_LZW; // palette and 2/4-bit grey pages
        }
    }
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, widenRgb ? 8 : bps);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, rgb ? 3 : 1);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const bool jpeg = outCompression == COMPRESSION_JPEG;
    if (jpeg) {
        SetJpegTags(out, rgb ? 3 : 1);
    } else {
        TIFFSetField(out, TIFFTAG_COMPRESSION, outCompression);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC, outPhotometric);
    }
    if (predictor)
        TIFFSetField(out, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    CopyResolution(in, out);
    uint16_t orientation = ORIENTATION_TOPLEFT;
    if (TIFFGetField(in, TIFFTAG_ORIENTATION, &orientation))
        TIFFSetField(out, TIFFTAG_ORIENTATION, orientation);
    if (pal) {
        uint16_t *cr = nullptr, *cg = nullptr, *cb = nullptr;
        if (TIFFGetField(in, TIFFTAG_COLORMAP, &cr, &cg, &cb))
            TIFFSetField(out, TIFFTAG_COLORMAP, cr, cg, cb);
    }
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, length);
    ws.SetUpWriteBuffer(out);

    const tmsize_t size = TIFFScanlineSize(in);
    const size_t rowBytes = static_cast<size_t>(size > 0 ? size : 1);
    if (ws.row.size() < rowBytes)
        ws.row.resize(rowBytes);
    uint8_t* const row = ws.row.data();
    const size_t wideBytes = widenRgb ? static_cast<size_t>(width) * 3 : 0;
    if (ws.wide.size() < wideBytes)
        ws.wide.resize(wideBytes);
    uint8_t* const wide = ws.wide.data();
    const int maxLevel = widenRgb ? (1 << bps) - 1 : 1;
    CJpegStripEncoder& encoder = ws.encoder;
    if (jpeg && !encoder.Begin(width, length, rgb ? 3 : 1, quality)) {
        r.targetFailed = true;
        return r;
    }
    CTiffRowReader reader(in, &ws.piece);
    for (uint32_t y = 0; y < length; ++y) {
        // An uncompressed row is taken where the reader holds it, without a copy.
        uint8_t* data = reader.RowInPlace(y);
        if (!data) {
            if (!reader.ReadRow(y, row)) {
                r.sourceFailed = true;
                return r;
            }
            data = row;
        }
        if (invert)
            InvertBytes(data, rowBytes);
        if (widenRgb) {
            for (size_t i = 0; i < wideBytes; ++i) {
                const size_t bit = i * bps;
                const int level = (data[bit / 8] >> (8 - bps - bit % 8)) & maxLevel;
                wide[i] = static_cast<uint8_t>(level * 255 / maxLevel);
            }
            data = wide;
        }
        if (jpeg ? !encoder.WriteRow(data) : TIFFWriteScanline(out, data, y, 0) != 1) {
            r.targetFailed = true;
            return r;
        }
    }
    if (jpeg && !encoder.Finish())
        r.targetFailed = true;
    return r;
}

// One conversion, as a run with these arguments does it: the exit code.
int ConvertFile(Workspace& ws, const char* source, const char* target, const char* wordText,
                const char* qualityText) {
    Word word;
    if (!ParseWord(wordText, &word)) {
        std::fprintf(stderr, "vl3conv: unknown compression word %s\n", wordText);
        return 1;
    }
    char* end = nullptr;
    long quality = std::strtol(qualityText, &end, 10);
    if (!end || *end != '\0')
        quality = 60;
    quality = std::max(1L, std::min(100L, quality));

    TIFF* in = TIFFOpen(source, "rm"); // read, not mapped into memory
    if (!in) {
        std::fprintf(stderr, "vl3conv: cannot read %s\n", source);
        return 1;
    }
    // Written beside the target and renamed over it when every page is done.
    std::string temp = std::string(target) + ".vl3convXXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        TIFFClose(in);
        return 2;
    }
    close(fd);
    TIFF* out = TIFFOpen(temp.c_str(), "wl");
    if (!out) {
        unlink(temp.c_str());
        TIFFClose(in);
        return 2;
    }
    ws.out = out;
    int code = 0;
    do {
        const PageResult r = ConvertPage(ws, source, in, out, word, static_cast<int>(quality));
        if (r.sourceFailed)
            code = 1;
        else if (r.targetFailed || TIFFWriteDirectory(out) != 1)
            code = 2;
    } while (code == 0 && TIFFReadDirectory(in));
    TIFFClose(in);
    if (code == 0 && TIFFFlush(out) != 1)
        code = 2;
    TIFFClose(out);
    ws.out = nullptr;
    if (code == 0 && rename(temp.c_str(), target) != 0)
        code = 2;
    if (code != 0) {
        unlink(temp.c_str());
        std::fprintf(stderr, "vl3conv: %s\n",
                     code == 1 ? "source cannot be read" : "target cannot be written");
    }
    return code;
}

// Splits a request line into its tab-separated arguments, undoing the escapes of \\, \t and \n.
std::vector<std::string> RequestArguments(const char* line, size_t length) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < length; ++i) {
        const char c = line[i];
        if (c == '\t') {
            args.emplace_back();
        } else if (c == '\\' && i + 1 < length) {
            const char e = line[++i];
            args.back() += e == 't' ? '\t' : e == 'n' ? '\n' : e;
        } else {
            args.back() += c;
        }
    }
    return args;
}

int Serve() {
    Workspace ws;
    char* line = nullptr;
    size_t size = 0;
    ssize_t n;
    while ((n = getline(&line, &size, stdin)) >= 0) {
        if (std::fputc('+', stdout) == EOF || std::fflush(stdout) != 0)
            break;
        if (n > 0 && line[n - 1] == '\n')
            --n;
        const std::vector<std::string> args = RequestArguments(line, size_t(n));
        const int code = args.size() == 4 ? ConvertFile(ws, args[0].c_str(), args[1].c_str(), args[2].c_str(),
                                                        args[3].c_str())
                                          : 1;
        if (std::printf("%d\n", code) < 0 || std::fflush(stdout) != 0)
            break; // the program has gone
    }
    std::free(line);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    TIFFSetWarningHandler(Quiet);
    TIFFSetErrorHandler(Quiet);
    if (argc == 2 && !std::strcmp(argv[1], "--serve"))
        return Serve();
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: vl3conv source target NONE|PB|LZW|JPEG quality\n       vl3conv --serve\n");
        return 1;
    }
    Workspace ws;
    return ConvertFile(ws, argv[1], argv[2], argv[3], argv[4]);
}
