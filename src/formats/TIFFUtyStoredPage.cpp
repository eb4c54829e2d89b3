// Uncompressed pages stored as read: a page whose samples the page converter would store unchanged
// for the compression word "NONE" is written here with the converter's layout, its strip copied.

#include "formats/TIFFUty.h"
#include "imaging/TiffSupport.h"

#include <QFile>
#include <cstdio>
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

bool CTIFFUty::PageReadsBack(const QString& path, int width, int length) {
    TIFF* tif = OpenTiffForRead(path);
    if (!tif)
        return false;
    uint32_t w = 0, h = 0;
    bool ok = TIFFNumberOfDirectories(tif) == 1 && TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) &&
              TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) &&
              (width <= 0 || (int64_t(w) == width && int64_t(h) == length)) && !TIFFIsTiled(tif);
    const uint32_t strips = ok ? TIFFNumberOfStrips(tif) : 0;
    ok = ok && StrilesInside(tif, uint64_t(QFile(path).size()));
    if (ok) {
        std::vector<uint8_t> strip(size_t(TIFFStripSize(tif)));
        ok = !strip.empty() && TIFFReadEncodedStrip(tif, 0, strip.data(), tmsize_t(strip.size())) >= 0 &&
             TIFFReadEncodedStrip(tif, strips - 1, strip.data(), tmsize_t(strip.size())) >= 0;
    }
    TIFFClose(tif);
    return ok;
}
