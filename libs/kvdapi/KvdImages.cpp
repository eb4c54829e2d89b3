// Page images of the container: 1-bit TIFF pages kept as Group 4 TIFF files, JPEG files kept as
// they are, and the one-page PDF that a page is handed back as.

#include "kvdapi/KvdContainer.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <tiffio.h>

namespace kvd {

namespace {

// A growable in-memory file for libtiff.
struct MemFile {
    // Whole file contents; the size of this vector is what MemSize reports as the file size.
    std::vector<uint8_t> data;
    // May lie beyond the end of data after a seek; reads there give nothing and a write there
    // grows the file.
    uint64_t pos = 0;
    // Set by OpenMem from the open mode; MemWrite refuses to change data while it is true.
    bool readOnly = true;
};

// Returns fewer bytes than asked for near the end and 0 at or past it, which libtiff takes as a
// short read. The position test comes first so that the subtraction below it cannot wrap.
tmsize_t MemRead(thandle_t h, void* buf, tmsize_t size) {
    auto* m = static_cast<MemFile*>(h);
    if (size <= 0 || m->pos >= m->data.size())
        return 0;
    const uint64_t n = std::min<uint64_t>(uint64_t(size), m->data.size() - m->pos);
    std::memcpy(buf, m->data.data() + m->pos, size_t(n));
    m->pos += n;
    return tmsize_t(n);
}

tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t size) {
    auto* m = static_cast<MemFile*>(h);
    if (m->readOnly || size < 0)
        return -1;
    // A write may start inside the data, as when libtiff goes back to patch a header or directory
    // offset, so the vector grows only when the end lies beyond it. A gap left by an earlier seek
    // is filled with zeros by resize.
    const uint64_t end = m->pos + uint64_t(size);
    if (end > m->data.size())
        m->data.resize(size_t(end));
    std::memcpy(m->data.data() + m->pos, buf, size_t(size));
    m->pos = end;
    return size;
}

// The offset type is unsigned, so a backward seek arrives wrapped and becomes negative again
// through the signed cast: with 100 bytes of data, SEEK_END and -8 give 92. A target before the
// start is refused and leaves pos as it was.
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemFile*>(h);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(m->pos) : int64_t(m->data.size());
    int64_t target = base + int64_t(off);
    if (target < 0)
        return toff_t(-1);
    m->pos = uint64_t(target);
    return toff_t(m->pos);
}

// Nothing to release: the MemFile belongs to the caller, who still takes data out of it after
// TIFFClose.
int MemClose(thandle_t) {
    return 0;
}
toff_t MemSize(thandle_t h) {
    return static_cast<MemFile*>(h)->data.size();
}
// Returning 0 says that mapping is unavailable, so libtiff goes through MemRead instead.
int MemMap(thandle_t, void**, toff_t*) {
    return 0;
}
void MemUnmap(thandle_t, void*, toff_t) {}

// A nonzero result tells libtiff the message has been dealt with, so its global handlers print
// nothing. Failures reach the callers through return values alone.
int QuietHandler(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// The TIFF keeps a pointer to m, so m must stay in place and outlive the handle until TIFFClose.
// Null when libtiff rejects the contents. The "m" that readers add to the mode turns off memory
// mapping.
TIFF* OpenMem(MemFile& m, const char* mode) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, QuietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, QuietHandler, nullptr);
    m.readOnly = mode[0] == 'r';
    m.pos = 0;
    TIFF* tif = TIFFClientOpenExt("kvd", mode, &m, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap,
                                  MemUnmap, opts);
    // libtiff copies the settings while opening, so the options can go whether or not the open
    // succeeded.
    TIFFOpenOptionsFree(opts);
    return tif;
}

// Gives 0 for "unknown": a missing tag, a value that is not positive (the negated test also
// catches NaN) or one above 100000. Values per centimetre are converted, so 78.74 becomes 200.
uint32_t ResolutionDpi(TIFF* tif, ttag_t tag = TIFFTAG_XRESOLUTION) {
    float x = 0;
    uint16_t unit = RESUNIT_INCH;
    if (!TIFFGetField(tif, tag, &x) || !(x > 0) || x > 100000)
        return 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    double dpi = unit == RESUNIT_CENTIMETER ? x * 2.54 : x;
    return uint32_t(std::lround(dpi));
}

// A 1-bit TIFF as the bytes of a one-page, one-strip Group 4 TIFF (MSB first, 0 = white).
// A file already in that form is kept byte for byte; any other 1-bit page is re-encoded.
KVDRESULT BilevelTiff(const std::vector<uint8_t>& source, std::vector<uint8_t>& out, uint32_t& width,
                      uint32_t& height, uint32_t& dpi) {
    MemFile in;
    in.data = source;
    TIFF* tif = OpenMem(in, "rm");
    if (!tif)
        return KVD_E_BAD_FORMAT;
    uint16_t bits = 1, spp = 1, compression = 1, photometric = PHOTOMETRIC_MINISWHITE,
             fill = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
    // Without the tag the variable keeps its initial value, so such a page is read as 0 = white.
    const bool hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 0;
    // Cleared first so that a file lacking either size tag fails the zero test below.
    width = height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    dpi = ResolutionDpi(tif);
    // The page record keeps one resolution; the stored image keeps both (fax pages differ).
    const uint32_t ydpi =
        ResolutionDpi(tif, TIFFTAG_YRESOLUTION) ? ResolutionDpi(tif, TIFFTAG_YRESOLUTION) : dpi;
    // Tiled files are refused because the copy loop below reads by scanline, which libtiff does
    // not offer for tiles.
    if (bits != 1 || spp != 1 || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
        TIFFIsTiled(tif) ||
        (hasPhotometric && photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_MINISBLACK &&
         photometric != PHOTOMETRIC_PALETTE)) {
        TIFFClose(tif);
        return KVD_E_BAD_FORMAT;
    }
    // A two-entry palette page: the set bit is black when entry 1 is the darker colour.
    bool paletteSetIsBlack = true;
    if (hasPhotometric && photometric == PHOTOMETRIC_PALETTE) {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) {
            TIFFClose(tif);
            return KVD_E_BAD_FORMAT;
        }
        // Only the comparison matters, so the weights stay unscaled. With entry 0 white (65535
        // each) and entry 1 black (0 each), luma(1) is 0 and below luma(0), so set bits are black
        // and no inversion is needed.
        auto luma = [&](int i) { return 299.0 * r[i] + 587.0 * g[i] + 114.0 * b[i]; };
        paletteSetIsBlack = luma(1) < luma(0);
    }
    // TIFFReadDirectory must stay last: it moves the handle to the next page, and succeeds only if
    // there is one. A file with several pages is therefore not kept as it is; its first page is
    // re-encoded. Bit order and strip count matter because PageToPdf later copies the strip
    // undecoded.
    const bool canonical = compression == COMPRESSION_CCITTFAX4 && fill == FILLORDER_MSB2LSB &&
                           photometric == PHOTOMETRIC_MINISWHITE && TIFFNumberOfStrips(tif) == 1 &&
                           !TIFFReadDirectory(tif);
    if (canonical) {
        TIFFClose(tif);
        out = source;
        return KVD_S_OK;
    }
    // The check above may have left the handle on the second page; the rows must come from the
    // first.
    TIFFSetDirectory(tif, 0);
    const bool invert =
        photometric == PHOTOMETRIC_MINISBLACK || (photometric == PHOTOMETRIC_PALETTE && !paletteSetIsBlack);
    MemFile outFile;
    TIFF* dst = OpenMem(outFile, "w");
    if (!dst) {
        TIFFClose(tif);
        return KVD_E_OUTOFMEMORY;
    }
    TIFFSetField(dst, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(dst, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(dst, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(dst, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(dst, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(dst, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(dst, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(dst, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // One strip for the whole page, which G4Strip insists on.
    TIFFSetField(dst, TIFFTAG_ROWSPERSTRIP, height);
    // With no usable X resolution neither tag is written. Otherwise both axes are kept: a 204 x 98
    // dpi fax page reports 204 to the caller and still stores 98 for Y.
    if (dpi > 0) {
        TIFFSetField(dst, TIFFTAG_XRESOLUTION, float(dpi));
        TIFFSetField(dst, TIFFTAG_YRESOLUTION, float(ydpi));
        TIFFSetField(dst, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    const tmsize_t rowBytes = TIFFScanlineSize(tif);
    // Sized for whichever is larger, the source's scanline or the packed row the encoder reads,
    // for example 216 bytes for 1728 pixels.
    std::vector<uint8_t> row(size_t(std::max<tmsize_t>(rowBytes, (width + 7) / 8)));
    KVDRESULT r = rowBytes > 0 ? KVD_S_OK : KVD_E_BAD_FORMAT;
    for (uint32_t y = 0; y < height && r == KVD_S_OK; ++y) {
        if (TIFFReadScanline(tif, row.data(), y) < 0) {
            r = KVD_E_BAD_FORMAT;
            break;
        }
        // Padding bits after the last pixel flip as well, which does no harm as the encoder stops
        // at the image width.
        if (invert)
            for (auto& b : row)
                b = uint8_t(~b);
        if (TIFFWriteScanline(dst, row.data(), y) < 0)
            r = KVD_E_WRITE_FAULT;
    }
    TIFFClose(tif);
    // Writing the directory explicitly makes a failure visible, since TIFFClose returns nothing.
    if (r == KVD_S_OK && !TIFFWriteDirectory(dst))
        r = KVD_E_WRITE_FAULT;
    // Must come before the move below: closing can still write through the pointer to outFile.
    TIFFClose(dst);
    if (r == KVD_S_OK)
        out = std::move(outFile.data);
    return r;
}

// Width, height, components and density of a JPEG file, from its markers.
bool JpegFacts(const std::vector<uint8_t>& d, uint32_t& width, uint32_t& height, int& components,
               uint32_t& dpi) {
    // Walks the segments from just after the start marker up to the first frame header, noting a
    // JFIF density on the way. dpi stays 0 when no density is found, and components is set only
    // once a frame header is reached.
    if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return false;
    size_t pos = 2;
    dpi = 0;
    while (pos + 4 <= d.size()) {
        if (d[pos] != 0xFF)
            return false;
        const uint8_t marker = d[pos + 1];
        // Any number of 0xFF fill bytes may precede a marker, so step one byte and look again.
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        // Big-endian and counting its own two bytes: 00 10 means 16, so 14 bytes of content follow
        // and the next marker is 18 bytes after this one.
        const size_t len = size_t(d[pos + 2]) << 8 | d[pos + 3];
        // Keeps every seg access below within the data, together with the segLen tests, and
        // ensures that pos advances.
        if (len < 2 || pos + 2 + len > d.size())
            return false;
        const uint8_t* seg = d.data() + pos + 4;
        const size_t segLen = len - 2;
        if (marker == 0xE0 && segLen >= 12 && std::memcmp(seg, "JFIF\0", 5) == 0) {
            const int units = seg[7];
            const uint32_t x = uint32_t(seg[8]) << 8 | seg[9];
            // Unit 1 is per inch and 2 per centimetre, so 118 becomes 300. Unit 0 gives only an
            // aspect ratio and leaves the resolution unknown.
            dpi = units == 1 ? x : units == 2 ? uint32_t(std::lround(x * 2.54)) : 0;
        } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (segLen < 6)
                return false;
            // The frame header holds the sample precision first, then height before width.
            height = uint32_t(seg[1]) << 8 | seg[2];
            width = uint32_t(seg[3]) << 8 | seg[4];
            components = seg[5];
            // Only 8-bit samples pass, matching the /BitsPerComponent 8 that PageToPdf writes.
            return seg[0] == 8 && width > 0 && height > 0;
        } else if (marker == 0xDA) {
            // Scan data before any frame header: there are no dimensions to find.
            return false;
        }
        pos += 2 + len;
    }
    return false;
}

// Only picks the branch in PageFromImageFile; JpegFacts does the real check, and a file failing
// there is not tried as TIFF.
bool IsJpeg(const std::vector<uint8_t>& d) {
    return d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF;
}

// The raw strip of a stored Group 4 TIFF.
bool G4Strip(const Blob& blob, std::vector<uint8_t>& strip, uint32_t& width, uint32_t& height) {
    MemFile m;
    if (!blob.Read(m.data))
        return false;
    TIFF* tif = OpenMem(m, "rm");
    if (!tif)
        return false;
    bool ok = TIFFNumberOfStrips(tif) == 1 && TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) &&
              TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    uint64_t* counts = nullptr;
    // The count comes from the file, so it is held against the file's size before it sets the size
    // of a buffer.
    ok = ok && TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts && counts[0] > 0 &&
         counts[0] <= m.data.size();
    if (ok) {
        strip.resize(size_t(counts[0]));
        // Takes the strip still compressed; a short read counts as failure.
        ok = TIFFReadRawStrip(tif, 0, strip.data(), tmsize_t(strip.size())) == tmsize_t(strip.size());
    }
    TIFFClose(tif);
    return ok;
}

} // namespace

KVDRESULT PageFromImageFile(const std::string& path, Page& page) {
    std::vector<uint8_t> bytes;
    KVDRESULT error = KVD_S_OK;
    if (!ReadWholeFile(path, bytes, error))
        return error;
    // Drops whatever the caller's page held. On a later error it may be left partly filled, so it
    // is usable only when the result is KVD_S_OK.
    page = Page();
    if (IsJpeg(bytes)) {
        int components = 0;
        // Grey or three-component colour only; four-component files are refused, as colorKind is
        // set to grey or RGB here.
        if (!JpegFacts(bytes, page.width, page.height, components, page.dpi) ||
            (components != 1 && components != 3))
            return KVD_E_BAD_FORMAT;
        page.storage = StorageJpeg;
        page.colorKind = components == 1 ? KVD_COLOR_GREY : KVD_COLOR_RGB;
        page.blobs[0].bytes = std::move(bytes);
        return KVD_S_OK;
    }
    page.storage = StorageTiff;
    page.colorKind = KVD_COLOR_BILEVEL;
    return BilevelTiff(bytes, page.blobs[0].bytes, page.width, page.height, page.dpi);
}

KVDRESULT PageFromPlanes(const std::string& blackPath, const std::string& redPath, Page& page) {
    Page black, red;
    KVDRESULT r = PageFromImageFile(blackPath, black);
    if (r == KVD_S_OK)
        r = PageFromImageFile(redPath, red);
    if (r != KVD_S_OK)
        return r;
    // Both planes are drawn into the same rectangle, so their pixel sizes must agree. Resolutions
    // are not compared; the black plane's is used.
    if (black.storage != StorageTiff || red.storage != StorageTiff || black.width != red.width ||
        black.height != red.height)
        return KVD_E_BAD_FORMAT;
    page = Page();
    page.storage = StoragePlanes;
    page.colorKind = KVD_COLOR_REDBLACK;
    page.width = black.width;
    page.height = black.height;
    page.dpi = black.dpi;
    // The order is fixed: PageToPdf paints blob 0 as the grey base and blob 1 as the red mask.
    page.blobs[0].bytes = std::move(black.blobs[0].bytes);
    page.blobs[1].bytes = std::move(red.blobs[0].bytes);
    return KVD_S_OK;
}

KVDRESULT PageToPdf(const Page& page, std::vector<uint8_t>& pdf) {
    struct Image {
        std::vector<uint8_t> data;
        std::string dict;
    };
    // All images are loaded before pdf is touched, so an error return leaves the caller's buffer
    // unchanged.
    std::vector<Image> images;
    if (page.storage == StorageJpeg) {
        Image im;
        if (!page.blobs[0].Read(im.data))
            return KVD_E_BAD_FORMAT;
        im.dict = "/Filter /DCTDecode\r\n/ColorSpace " +
                  std::string(page.colorKind == KVD_COLOR_RGB ? "/DeviceRGB" : "/DeviceGray") +
                  "\r\n/BitsPerComponent 8\r\n";
        images.push_back(std::move(im));
    } else {
        for (uint32_t b = 0; b < page.BlobCount(); ++b) {
            Image im;
            uint32_t w = 0, h = 0;
            // The image's own size must match the page record, because /Columns and /Rows come
            // from the former and /Width and /Height from the latter.
            if (!G4Strip(page.blobs[b], im.data, w, h) || w != page.width || h != page.height)
                return KVD_E_BAD_FORMAT;
            char parms[128];
            // A negative /K selects Group 4 decoding.
            std::snprintf(parms, sizeof parms, "/DecodeParms << /K -1 /Columns %u /Rows %u >>\r\n", w, h);
            // The filter decodes black pixels to 0 by default. That is black in DeviceGray, and in
            // an image mask it is the value that gets painted, so the red plane's white pixels
            // leave the black layer visible.
            im.dict = std::string("/Filter /CCITTFaxDecode\r\n") + parms +
                      (b == 0 ? "/ColorSpace /DeviceGray\r\n/BitsPerComponent 1\r\n"
                              : "/ImageMask true\r\n/BitsPerComponent 1\r\n");
            images.push_back(std::move(im));
        }
    }
    // 400 is assumed for an unknown resolution, the same fallback as in KVD_GetPageInformation, so
    // the two agree on page size.
    const double dpi = page.dpi > 0 ? page.dpi : 400.0;
    const double scale = page.scale > 0 ? page.scale / 100000.0 : 1.0;
    // Size in points, rounded: 4960 pixels at 600 dpi and scale 100000 give 595.2, hence 595; at
    // scale 50000 they give 298.
    const long w = std::lround(page.width * 72.0 / dpi * scale);
    const long h = std::lround(page.height * 72.0 / dpi * scale);
    // Objects 1 to 4 are the catalog, page tree, page and content stream.
    const int firstImage = 5;

    std::string content;
    // An image fills a unit square, which cm stretches to the page. The q and Q pair keeps that
    // matrix and the red fill from carrying over to the next image.
    for (size_t i = 0; i < images.size(); ++i) {
        char line[160];
        // The red layer is an image mask painted in red.
        std::snprintf(line, sizeof line,
                      i == 0 ? "q %ld 0 0 %ld 0 0 cm /Im%d Do Q\r\n"
                             : "q BX 1 0 0 rg %ld 0 0 %ld 0 0 cm /Im%d Do EX Q\r\n",
                      w, h, firstImage + int(i));
        content += line;
    }

    std::vector<uint64_t> offsets;
    pdf.clear();
    auto add = [&](const std::string& s) { pdf.insert(pdf.end(), s.begin(), s.end()); };
    // Must be called in object number order with none left out: the xref table identifies an
    // object purely by its place in offsets.
    auto begin = [&](int n) {
        offsets.push_back(pdf.size());
        add(std::to_string(n) + " 0 obj\r\n");
    };
    // The comment line of four high bytes marks the file as binary for transfer tools.
    add("%PDF-1.3\r\n%\xE2\xE3\xCF\xD3\r\n");
    begin(1);
    add("<<\r\n/Type /Catalog\r\n/Pages 2 0 R\r\n>>\r\nendobj\r\n");
    const std::string box = "[ 0 0 " + std::to_string(w) + " " + std::to_string(h) + " ]";
    begin(2);
    add("<<\r\n/Type /Pages\r\n/Kids [ 3 0 R ]\r\n/Count 1\r\n/MediaBox " + box + "\r\n>>\r\nendobj\r\n");
    begin(3);
    std::string xobjects;
    for (size_t i = 0; i < images.size(); ++i)
        xobjects +=
            " /Im" + std::to_string(firstImage + int(i)) + " " + std::to_string(firstImage + int(i)) + " 0 R";
    add("<<\r\n/Type /Page\r\n/Parent 2 0 R\r\n/MediaBox " + box + "\r\n/Resources << /XObject <<" +
        xobjects + " >> >>\r\n/Contents 4 0 R\r\n>>\r\nendobj\r\n");
    begin(4);
    // The line break ending content is counted in /Length, so endstream follows directly; for the
    // images below, the added break is not counted.
    add("<<\r\n/Length " + std::to_string(content.size()) + "\r\n>>\r\nstream\r\n" + content +
        "endstream\r\nendobj\r\n");
    for (size_t i = 0; i < images.size(); ++i) {
        begin(firstImage + int(i));
        add("<<\r\n/Type /XObject\r\n/Subtype /Image\r\n/Width " + std::to_string(page.width) +
            "\r\n/Height " + std::to_string(page.height) + "\r\n" + images[i].dict + "/Length " +
            std::to_string(images[i].data.size()) + "\r\n>>\r\nstream\r\n");
        pdf.insert(pdf.end(), images[i].data.begin(), images[i].data.end());
        add("\r\nendstream\r\nendobj\r\n");
    }
    // Taken before the table is appended, since startxref must give the position of the xref
    // keyword.
    const uint64_t xref = pdf.size();
    // One more than the objects written, for the free entry 0: a page with one image has 5 objects
    // and a size of 6.
    add("xref\r\n0 " + std::to_string(offsets.size() + 1) + "\r\n0000000000 65535 f\r\n");
    for (uint64_t off : offsets) {
        char entry[24];
        // Every entry must be exactly 20 bytes, line end included, because readers find entries by
        // multiplication; 10 + 1 + 5 + 1 + 1 + 2 gives that.
        std::snprintf(entry, sizeof entry, "%010llu 00000 n\r\n", static_cast<unsigned long long>(off));
        add(entry);
    }
    add("trailer\r\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\r\nstartxref\r\n" +
        std::to_string(xref) + "\r\n%%EOF\r\n");
    return KVD_S_OK;
}

} // namespace kvd
