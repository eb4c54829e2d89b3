/*
 * Generates patterned pages, writes them as TIFF, JPEG or PDF, and reads TIFF pages back for
 * comparison. MakePage fills a Page, whose row layout from BytesPerRow is shared by the pattern,
 * the writers and the comparison. ReadTiffPage brings 1-bit and grey pages to one polarity, and
 * RedBlackMismatches checks a palette page through it. For the PDF, Group4Strip lets libtiff
 * encode a page into a temporary TIFF and takes out the raw strip, which WriteRedLayerPdf embeds
 * unchanged.
 */
#include "support/FixtureImages.h"

#include "support/TestEnvironment.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <tiffio.h>

namespace fixtures {

int Page::BytesPerRow() const {
    switch (kind) {
    case Kind::Bilevel:
        // Rounds up to whole bytes, so a width of 10 gives 17 / 8 = 2 bytes per row.
        return (width + 7) / 8;
    case Kind::Rgb:
        return width * 3;
    default:
        return width;
    }
}

void MakePixels(Page& p) {
    const int bpr = p.BytesPerRow();
    // Bilevel drawing sets bits with OR and leaves white pixels alone, so the buffer must start as
    // zeros even when the page already held pixels.
    p.pixels.assign(static_cast<size_t>(bpr) * p.height, 0);
    for (int y = 0; y < p.height; ++y) {
        uint8_t* row = p.pixels.data() + static_cast<size_t>(y) * bpr;
        for (int x = 0; x < p.width; ++x) {
            const int v = (x * 7 + y * 3 + p.seed * 11);
            switch (p.kind) {
            case Kind::Bilevel: {
                // Diagonal strokes and a solid block: compresses well and shows orientation.
                const bool black = ((x + y + p.seed) % 9 < 2) || (x < p.width / 4 && y < p.height / 4);
                // The leftmost pixel is the highest bit: x = 10 falls in byte 1 with mask 0x80 >>
                // 2 = 0x20.
                if (black)
                    row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                break;
            }
            case Kind::Grey:
                // A ramp from 0 at the left to 255 at the right, with bit 0x20 flipped in
                // alternate bands of 8 rows. The seed only shifts which bands flip, so seeds 0 and
                // 2 give the same page. A width of 1 divides by 1 instead of 0.
                row[x] = static_cast<uint8_t>((x * 255) / (p.width > 1 ? p.width - 1 : 1) ^
                                              ((y / 8 + p.seed) & 1 ? 0x20 : 0));
                break;
            case Kind::RedBlackPalette:
                // Blocks of 8 by 8 pixels cycle through the three palette indexes, and the seed
                // shifts the cycle.
                row[x] = static_cast<uint8_t>(((x / 8 + y / 8 + p.seed) % 3));
                break;
            case Kind::Rgb:
                // The cast keeps the low byte: x = 40, y = 0, seed 0 gives 280, stored as 24. Red
                // is the one channel that depends on the seed.
                row[3 * x] = static_cast<uint8_t>(v);
                row[3 * x + 1] = static_cast<uint8_t>(y * 255 / (p.height > 1 ? p.height - 1 : 1));
                row[3 * x + 2] = static_cast<uint8_t>(x * 255 / (p.width > 1 ? p.width - 1 : 1));
                break;
            }
        }
    }
}

Page MakePage(Kind kind, int width, int height, uint16_t compression, int seed, double dpi) {
    Page p;
    p.kind = kind;
    p.width = width;
    p.height = height;
    p.compression = compression;
    p.seed = seed;
    p.dpi = dpi;
    MakePixels(p);
    return p;
}

bool WriteTiff(const QString& path, const std::vector<Page>& pages) {
    TIFF* tif = TIFFOpen(path.toUtf8().constData(), "w");
    if (!tif)
        return false;
    bool ok = true;
    for (size_t i = 0; i < pages.size() && ok; ++i) {
        const Page& p = pages[i];
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(p.width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(p.height));
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(p.dpi));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(p.dpi));
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
        // Making a strip as tall as the page leaves one strip per page, which Group4Strip relies
        // on.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(p.height));
        // Page numbers count from zero and carry the total; a single-page file gets neither tag.
        if (pages.size() > 1) {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(i),
                         static_cast<uint16_t>(pages.size()));
        }
        switch (p.kind) {
        case Kind::Bilevel:
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            break;
        case Kind::Grey:
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            break;
        case Kind::RedBlackPalette: {
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
            std::vector<uint16_t> r(256, 0), g(256, 0), b(256, 0);
            // Colour map entries are 16 bits wide, so 65535 is full intensity. Index 2 and the
            // unused indexes stay black from the zero fill.
            r[0] = g[0] = b[0] = 65535; // white
            r[1] = 65535;               // red
            TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
            break;
        }
        case Kind::Rgb:
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            break;
        }
        // The quality tag belongs to libtiff's JPEG codec and is known only once the compression
        // has been set to JPEG, so this must come after that call.
        if (p.compression == COMPRESSION_JPEG)
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
        // The pixels must hold BytesPerRow() * height bytes, since the rows are passed to libtiff
        // straight from the buffer. The first row that fails ends both loops.
        const int bpr = p.BytesPerRow();
        for (int y = 0; y < p.height && ok; ++y)
            ok = TIFFWriteScanline(tif, const_cast<uint8_t*>(p.pixels.data() + static_cast<size_t>(y) * bpr),
                                   static_cast<uint32_t>(y), 0) >= 0;
        // Finishes this page and starts an empty directory, which is why the tags are set again
        // for the next page.
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

// Expects a page with one byte per sample, Grey or Rgb, because libjpeg reads width * Channels()
// bytes from a row. The page's compression field plays no part.
bool WriteJpeg(const QString& path, const Page& page, int quality) {
    FILE* f = std::fopen(path.toUtf8().constData(), "wb");
    if (!f)
        return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // through it.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = static_cast<JDIMENSION>(page.width);
    cinfo.image_height = static_cast<JDIMENSION>(page.height);
    cinfo.input_components = page.Channels();
    cinfo.in_color_space = page.Channels() == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // Derives its settings from in_color_space, so the colour space must be set before this call.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // Unit 1 means dots per inch. The density is set after jpeg_set_defaults, which would
    // otherwise reset it; a fractional dpi is cut to a whole number.
    cinfo.density_unit = 1;
    cinfo.X_density = static_cast<UINT16>(page.dpi);
    cinfo.Y_density = static_cast<UINT16>(page.dpi);
    jpeg_start_compress(&cinfo, TRUE);
    const int bpr = page.BytesPerRow();
    // jpeg_write_scanlines advances next_scanline, so the library's own counter drives the loop
    // and picks the row.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row =
            const_cast<uint8_t*>(page.pixels.data() + static_cast<size_t>(cinfo.next_scanline) * bpr);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(f) == 0;
}

int TiffPageCount(const QString& path) {
    TIFF* tif = TIFFOpen(path.toUtf8().constData(), "r");
    if (!tif)
        return -1;
    int n = 0;
    // TIFFOpen has already loaded the first directory, so it is counted before the next is asked
    // for. The loop ends when no further directory can be read.
    do {
        ++n;
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return n;
}

int RedBlackMismatches(const QString& path, int pageIndex, const Page& black, const Page& red) {
    ReadPage got;
    if (!ReadTiffPage(path, pageIndex, got) || got.photometric != PHOTOMETRIC_PALETTE ||
        got.width != black.width || got.height != black.height)
        return -1;
    const int bpr = black.BytesPerRow();
    // Both layers are addressed with the black page's row length, so they must be 1-bit pages of
    // one size. With 8 bytes per row, x = 10 and y = 1 is byte 9, mask 0x20.
    auto bit = [bpr](const Page& p, int x, int y) {
        return (p.pixels[size_t(y * bpr + x / 8)] & (0x80 >> (x % 8))) != 0;
    };
    int mismatches = 0;
    for (int y = 0; y < black.height; ++y)
        for (int x = 0; x < black.width; ++x) {
            // Takes one byte per pixel, as in an 8-bit palette page.
            const size_t index = got.pixels[size_t(y * got.width + x)];
            // An index without a colour gives -1 rather than a count; this also covers a page
            // whose colour map could not be read, as the vectors are then empty.
            if (index >= got.red.size())
                return -1;
            const int r = got.red[index] >> 8, g = got.green[index] >> 8, b = got.blue[index] >> 8;
            // Red is tested first, so a pixel set in both layers is expected to be red.
            const bool ok = bit(red, x, y)     ? (r == 255 && g == 0 && b == 0)
                            : bit(black, x, y) ? (r == 0 && g == 0 && b == 0)
                                               : (r == 255 && g == 255 && b == 255);
            mismatches += ok ? 0 : 1;
        }
    return mismatches;
}

bool ReadTiffPage(const QString& path, int pageIndex, ReadPage& out) {
    TIFF* tif = TIFFOpen(path.toUtf8().constData(), "r");
    if (!tif)
        return false;
    // Page indexes count from zero. An index that cannot be selected skips the reading but still
    // reaches TIFFClose.
    bool ok = TIFFSetDirectory(tif, static_cast<tdir_t>(pageIndex)) != 0;
    if (ok) {
        uint32_t w = 0, h = 0;
        uint16_t bps = 1, spp = 1, photo = 0, comp = 1;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photo);
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &comp);
        // A missing resolution tag leaves the caller's value in place, which is 0 in a fresh
        // ReadPage.
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &out.xdpi);
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &out.ydpi);
        out.width = static_cast<int>(w);
        out.height = static_cast<int>(h);
        out.bitsPerSample = bps;
        out.samplesPerPixel = spp;
        out.photometric = photo;
        out.compression = comp;
        if (photo == PHOTOMETRIC_PALETTE) {
            // libtiff hands out pointers to arrays it owns, so the entries are copied before the
            // file is closed; 8 bits per sample means 256 entries per channel.
            uint16_t *r, *g, *b;
            if (TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) {
                const size_t n = size_t(1) << bps;
                out.red.assign(r, r + n);
                out.green.assign(g, g + n);
                out.blue.assign(b, b + n);
            }
        }
        // Has the codec deliver RGB rows. This must precede TIFFScanlineSize, because the colour
        // mode can change the row size. out.photometric keeps the value stored in the file.
        if (comp == COMPRESSION_JPEG && (photo == PHOTOMETRIC_YCBCR || photo == PHOTOMETRIC_RGB) && spp == 3)
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        const tmsize_t sl = TIFFScanlineSize(tif);
        out.pixels.assign(static_cast<size_t>(sl) * h, 0);
        // Rows are read in ascending order, as compressed strips decode sequentially.
        for (uint32_t y = 0; y < h && ok; ++y)
            ok = TIFFReadScanline(tif, out.pixels.data() + static_cast<size_t>(sl) * y, y, 0) >= 0;
        // Normalise polarity: 1-bit set = black, grey 0 = black.
        if (ok && bps == 1 && photo == PHOTOMETRIC_MINISBLACK)
            for (auto& b : out.pixels)
                b = static_cast<uint8_t>(~b);
        if (ok && bps == 8 && spp == 1 && photo == PHOTOMETRIC_MINISWHITE)
            for (auto& b : out.pixels)
                b = static_cast<uint8_t>(255 - b);
        if (ok && bps == 1) {
            // Clear the padding bits past the width so rows compare equal.
            const int pad = (8 - static_cast<int>(w) % 8) % 8;
            // A width of 10 gives pad = 6 and the mask 0xC0, which keeps two pixels in the last
            // byte. This runs after the inversion above, which would turn zero padding into ones.
            if (pad)
                for (uint32_t y = 0; y < h; ++y)
                    out.pixels[static_cast<size_t>(sl) * y + sl - 1] &= static_cast<uint8_t>(0xFF << pad);
        }
    }
    TIFFClose(tif);
    return ok;
}

// The single Group 4 strip of a 1-bit fixture page as libtiff encodes it.
QByteArray Group4Strip(const fixtures::Page& page) {
    // Works on a copy, so the caller's page keeps its own compression.
    fixtures::Page p = page;
    p.compression = COMPRESSION_CCITTFAX4;
    const QString path = testenv::NewFolder() + QStringLiteral("/strip.tif");
    EXPECT_TRUE(fixtures::WriteTiff(path, {p}));
    QByteArray strip;
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return strip;
    // The counts array belongs to libtiff and is valid only while the file is open. An unopened
    // file or a page without exactly one strip gives an empty result.
    uint64_t* counts = nullptr;
    if (TIFFNumberOfStrips(tif) == 1 && TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts)) {
        strip.resize(qsizetype(counts[0]));
        // Reads the bytes as stored, without decoding, so they can go into a PDF stream directly.
        TIFFReadRawStrip(tif, 0, strip.data(), tmsize_t(strip.size()));
    }
    TIFFClose(tif);
    return strip;
}

// A one-page two-colour PDF as other tools write it: a black Group 4 image and a red image mask
// over it.
QString WriteRedLayerPdf(const QString& path, const fixtures::Page& black, const fixtures::Page& red,
                         bool mediaBoxInTree) {
    const QByteArray g4black = Group4Strip(black), g4red = Group4Strip(red);
    // A /K of -1 selects Group 4 coding. Both images use the black page's dimensions, so the red
    // page must match them.
    const QByteArray parms = QStringLiteral(" /DecodeParms << /K -1 /Columns %1 /Rows %2 >>")
                                 .arg(black.width)
                                 .arg(black.height)
                                 .toLatin1();
    // Converts pixels to points of 1/72 inch in whole numbers: 64 pixels at 200 dpi give 4608 /
    // 200 = 23. The dpi is cut to an integer first and must be at least 1.
    const QByteArray w = QByteArray::number(black.width * 72 / int(black.dpi));
    const QByteArray h = QByteArray::number(black.height * 72 / int(black.dpi));
    // Each cm matrix stretches the unit square of an image over the page. Red is drawn second and
    // so lies on top, and 1 0 0 rg sets the colour its mask paints with.
    const QByteArray content = "q " + w + " 0 0 " + h + " 0 0 cm /Im5 Do Q\r\nq 1 0 0 rg " + w + " 0 0 " + h +
                               " 0 0 cm /Im6 Do Q\r\n";
    const QByteArray box = " /MediaBox [ 0 0 " + w + " " + h + " ]";
    QByteArray pdf = "%PDF-1.3\r\n";
    auto obj = [&](int n, const QByteArray& body, const QByteArray& stream = {}, bool isStream = false) {
        pdf += QByteArray::number(n) + " 0 obj\r\n" + body + "\r\n";
        if (isStream)
            pdf += "stream\r\n" + stream + "\r\nendstream\r\n";
        pdf += "endobj\r\n";
    };
    obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // Exactly one of the page tree and the page carries the MediaBox; a page without its own
    // inherits the parent's.
    obj(2, "<< /Type /Pages /Kids [ 3 0 R ] /Count 1" + (mediaBoxInTree ? box : QByteArray()) + " >>");
    obj(3, "<< /Type /Page /Parent 2 0 R" + (mediaBoxInTree ? QByteArray() : box) +
               " /Resources << /XObject << /Im5 5 0 R /Im6 6 0 R >> >> /Contents 4 0 R >>");
    obj(4, "<< /Length " + QByteArray::number(content.size()) + " >>", content, true);
    const QByteArray size = " /Width " + QByteArray::number(black.width) + " /Height " +
                            QByteArray::number(black.height) + " /Filter /CCITTFaxDecode";
    obj(5,
        "<< /Type /XObject /Subtype /Image" + size + " /BitsPerComponent 1 /ColorSpace /DeviceGray /Length " +
            QByteArray::number(g4black.size()) + parms + " >>",
        g4black, true);
    // Black pixels of the fax data decode to 0 by default. In DeviceGray that is black, and in an
    // image mask 0 is where paint goes, so the red layer's set bits come out red without a /Decode
    // entry.
    obj(6,
        "<< /Type /XObject /Subtype /Image" + size + " /ImageMask true /Length " +
            QByteArray::number(g4red.size()) + parms + " >>",
        g4red, true);
    pdf += "trailer\r\n<< /Root 1 0 R >>\r\n%%EOF\r\n";
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(pdf);
    return path;
}

} // namespace fixtures
