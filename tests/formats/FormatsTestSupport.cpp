/*
 * Writes in-memory fixture pages to TIFF files in a chosen layout, and turns what tools and codecs
 * make of the results back into plain values that tests can compare. WriteTiff and ExpectedRgb
 * read a page's pixels by the same conventions, so one gives the input file and the other the
 * colours to expect. RenderPage yields RGB rows without padding, the same shape as ExpectedRgb,
 * ready for MaxDiff or MeanDiff. Failures come back as return values, not as test assertions.
 * Nothing is kept between calls except the budget behind an OpenLimitedStream, which lives until
 * that stream is closed.
 */
#include "FormatsTestSupport.h"

#include "platform/ChildProcess.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <jpeglib.h>
#include <tiffio.h>

namespace fmt_test {

// Each page becomes one TIFF directory. All tags are set again for every page, because libtiff
// starts a fresh directory after TIFFWriteDirectory. After a failed write ok stays false, so later
// pages write no data and the file is still closed.
bool WriteTiff(const QString& path, const std::vector<fixtures::Page>& pages, const TiffLayout& l) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    bool ok = true;
    for (const fixtures::Page& p : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(p.width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(p.height));
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        if (!l.noResolution) {
            const float r = l.xres > 0 ? l.xres : float(p.dpi);
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, r);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, r);
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, l.resolutionUnit);
        }
        // Compression comes before the predictor, Group 3 and JPEG tags, since libtiff knows those
        // tags only once the codec that defines them is chosen.
        TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
        if (l.tile) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.tile);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, l.tile);
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip ? l.rowsPerStrip : uint32_t(p.height));
        }
        TIFFSetField(tif, TIFFTAG_FILLORDER, l.fillOrder);
        // Left unset at the default of 1, because codecs without a predictor, such as the CCITT
        // ones, do not accept the tag.
        if (l.predictor != 1)
            TIFFSetField(tif, TIFFTAG_PREDICTOR, l.predictor);
        if (l.group3Options)
            TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, l.group3Options);
        int photometric = l.photometric;
        switch (p.kind) {
        case fixtures::Kind::Bilevel:
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            if (photometric < 0)
                photometric = PHOTOMETRIC_MINISWHITE;
            break;
        case fixtures::Kind::Grey:
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            if (photometric < 0)
                photometric = PHOTOMETRIC_MINISBLACK;
            break;
        case fixtures::Kind::RedBlackPalette: {
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            // The layout's photometric is ignored here: the pixels are colour indices and mean
            // nothing without the colour map.
            photometric = PHOTOMETRIC_PALETTE;
            // TIFF colour maps hold 16-bit values, so full intensity is 65535. Index 0 is white,
            // index 1 red, and index 2 stays black like all the remaining entries; ExpectedRgb
            // relies on the same mapping.
            std::vector<uint16_t> r(256, 0), g(256, 0), b(256, 0);
            r[0] = g[0] = b[0] = 65535;
            r[1] = 65535;
            TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
            break;
        }
        case fixtures::Kind::Rgb:
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
            if (photometric < 0)
                photometric = PHOTOMETRIC_RGB;
            break;
        }
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
        if (l.compression == COMPRESSION_JPEG) {
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
            // Mode 0 makes every strip or tile a complete JPEG stream with its own tables, instead
            // of sharing them through a tag.
            if (!l.jpegTables)
                TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, 0);
            // The file stores YCbCr but the fixture pixels are RGB; this mode makes libtiff
            // convert them while encoding.
            if (photometric == PHOTOMETRIC_YCBCR)
                TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        // Data in the file's own polarity.
        const bool invert = (p.kind == fixtures::Kind::Bilevel && photometric == PHOTOMETRIC_MINISBLACK) ||
                            (p.kind == fixtures::Kind::Grey && photometric == PHOTOMETRIC_MINISWHITE);
        const int bpr = p.BytesPerRow();
        // Works on a copy, so the inversion below leaves the caller's page as it was and
        // ExpectedRgb still holds for it.
        std::vector<uint8_t> data = p.pixels;
        // Whole bytes are flipped, which suits both kinds: eight 1-bit pixels 0x80 become 0x7F,
        // and grey 0 becomes 255.
        if (invert)
            for (auto& b : data)
                b = uint8_t(~b);
        if (l.tile) {
            const tmsize_t ts = TIFFTileSize(tif);
            std::vector<uint8_t> tile(size_t(ts), 0);
            const int bpp = p.kind == fixtures::Kind::Rgb ? 3 : 1; // tiled cases are 8-bit
            for (uint32_t ty = 0; ty < uint32_t(p.height) && ok; ty += l.tile)
                for (uint32_t tx = 0; tx < uint32_t(p.width) && ok; tx += l.tile) {
                    // Tiles at the right and bottom edges are only partly covered, so the last
                    // tile's pixels must be cleared. With width 100 and tile 64, the tile at tx =
                    // 64 gets 36 columns of image and 28 of zeros.
                    std::fill(tile.begin(), tile.end(), 0);
                    for (uint32_t y = 0; y < l.tile && ty + y < uint32_t(p.height); ++y)
                        for (uint32_t x = 0; x < l.tile && tx + x < uint32_t(p.width); ++x)
                            for (int c = 0; c < bpp; ++c)
                                tile[(size_t(y) * l.tile + x) * bpp + c] =
                                    data[size_t(ty + y) * bpr + size_t(tx + x) * bpp + c];
                    ok = TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) >= 0;
                }
        } else {
            for (int y = 0; y < p.height && ok; ++y)
                ok = TIFFWriteScanline(tif, data.data() + size_t(y) * bpr, uint32_t(y), 0) >= 0;
        }
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

// Computed from the fixture alone, never from a written file, so the layout's polarity or
// compression has no influence on it. Output rows are packed at width * 3 bytes, while source rows
// advance by BytesPerRow.
std::vector<uint8_t> ExpectedRgb(const fixtures::Page& p) {
    std::vector<uint8_t> out(size_t(p.width) * p.height * 3);
    const int bpr = p.BytesPerRow();
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const uint8_t* row = p.pixels.data() + size_t(y) * bpr;
            uint8_t* o = out.data() + (size_t(y) * p.width + x) * 3;
            switch (p.kind) {
            case fixtures::Kind::Bilevel: {
                // The leftmost pixel is the highest bit. For x = 10 this tests byte 1 with mask
                // 0x80 >> 2 = 0x20; a set bit is black.
                const uint8_t v = (row[x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
                o[0] = o[1] = o[2] = v;
                break;
            }
            case fixtures::Kind::Grey:
                o[0] = o[1] = o[2] = row[x];
                break;
            case fixtures::Kind::RedBlackPalette:
                // Index 0 gives 255,255,255, index 1 gives 255,0,0 and index 2 gives 0,0,0. Only 0
                // to 2 are meaningful here.
                o[0] = row[x] == 2 ? 0 : 255;
                o[1] = o[2] = row[x] == 0 ? 255 : 0;
                break;
            case fixtures::Kind::Rgb:
                o[0] = row[3 * x];
                o[1] = row[3 * x + 1];
                o[2] = row[3 * x + 2];
                break;
            }
        }
    return out;
}

ToolResult RunTool(const QString& program, const QStringList& args) {
    ToolResult r;
    r.exitCode = RunChildProcess(program, args, &r.out, testenv::kWaitDeadlineMs);
    return r;
}

// The tool's exit code is not looked at: a run that prints no table gives an empty list, so
// callers should check the number of rows.
std::vector<PdfImageRow> PdfImagesList(const QString& pdf) {
    std::vector<PdfImageRow> rows;
    const ToolResult r = RunTool("pdfimages", {"-list", pdf});
    const QList<QByteArray> lines = r.out.split('\n');
    // The first two lines are the column titles and the dashed rule below them.
    for (int i = 2; i < lines.size(); ++i) {
        const QStringList f = QString::fromLatin1(lines[i]).simplified().split(' ', Qt::SkipEmptyParts);
        // Drops the empty piece after the final newline and keeps the indices up to f[13] valid.
        // The object ID fills two columns, 10 and 11, which is why the resolutions are at 12 and
        // 13.
        if (f.size() < 14)
            continue;
        PdfImageRow row;
        row.page = f[0].toInt();
        row.width = f[3].toInt();
        row.height = f[4].toInt();
        row.color = f[5];
        row.bpc = f[7].toInt();
        row.enc = f[8];
        row.xppi = f[12].toInt();
        row.yppi = f[13].toInt();
        rows.push_back(row);
    }
    return rows;
}

// The outputs are written only once the image has been fully checked, so they keep their old
// values when this returns false.
bool RenderPage(const QString& pdf, int page, int dpi, int* width, int* height, std::vector<uint8_t>* rgb) {
    QProcess p;
    // At four times the image resolution poppler scales without interpolation; the centre of
    // every 4 x 4 block is then the image's own pixel.
    const int scale = 4;
    p.start("pdftoppm", {"-r", QString::number(dpi * scale), "-f", QString::number(page), "-l",
                         QString::number(page), "-aa", "no", "-aaVector", "no", pdf});
    if (!testenv::FinishProcess(p) || p.exitCode() != 0)
        return false;
    const QByteArray ppm = p.readAllStandardOutput();
    // P6\n<w> <h>\n255\n<data>
    QList<QByteArray> head;
    int pos = 0;
    while (head.size() < 4 && pos < ppm.size()) {
        while (pos < ppm.size() && isspace(uchar(ppm[pos])))
            ++pos;
        int start = pos;
        while (pos < ppm.size() && !isspace(uchar(ppm[pos])))
            ++pos;
        head.push_back(ppm.mid(start, pos - start));
    }
    // Exactly one whitespace byte separates the header from the pixels. Skipping more could
    // swallow a first pixel byte that happens to equal a whitespace code.
    ++pos;
    if (head.size() < 4 || head[0] != "P6")
        return false;
    const int bigW = head[1].toInt(), bigH = head[2].toInt();
    if (ppm.size() - pos < qsizetype(size_t(bigW) * bigH * 3))
        return false;
    *width = bigW / scale;
    *height = bigH / scale;
    // The division drops an incomplete last block: a rendering 1202 pixels wide gives 300 columns.
    rgb->resize(size_t(*width) * *height * 3);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(ppm.constData() + pos);
    // Output pixel x = 3, y = 1 is read from column 3 * 4 + 2 = 14 and row 1 * 4 + 2 = 6 of the
    // large rendering.
    for (int y = 0; y < *height; ++y)
        for (int x = 0; x < *width; ++x)
            for (int c = 0; c < 3; ++c)
                (*rgb)[(size_t(y) * *width + x) * 3 + c] =
                    data[(size_t(y * scale + scale / 2) * bigW + x * scale + scale / 2) * 3 + c];
    return true;
}

// Two empty buffers count as equal and give 0, unlike in MeanDiff. For {10, 200} and {13, 198} the
// result is 3.
int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size())
        return INT_MAX;
    int m = 0;
    for (size_t i = 0; i < a.size(); ++i)
        m = std::max(m, std::abs(int(a[i]) - int(b[i])));
    return m;
}

// Averages over bytes, not pixels: {10, 200} against {13, 198} gives (3 + 2) / 2 = 2.5. Empty
// buffers return the large value too, so comparing nothing cannot pass as a match.
double MeanDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty())
        return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

// An empty result can mean either an empty file or one that could not be opened.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

namespace {
// Owned by the stream that OpenLimitedStream returns; its close callback closes the file and
// deletes this.
struct LimitedStream {
    FILE* file = nullptr;
    size_t left = 0;
};
} // namespace

FILE* OpenLimitedStream(const char* path, const char* mode, size_t limit) {
    FILE* real = std::fopen(path, mode);
    if (!real)
        return nullptr;
    auto* state = new LimitedStream{real, limit};
    cookie_io_functions_t io{};
    io.write = [](void* c, const char* buf, size_t size) -> ssize_t {
        auto* s = static_cast<LimitedStream*>(c);
        // A request that crosses the limit is cut short. With 10 bytes left, a request for 16
        // writes 10, and the next one fails with ENOSPC.
        const size_t n = std::min(size, s->left);
        if (n == 0) {
            errno = ENOSPC;
            return -1;
        }
        s->left -= n;
        return ssize_t(std::fwrite(buf, 1, n, s->file));
    };
    // Seeking does not touch the budget, so bytes written again over an earlier position are
    // charged a second time. The callback must store the resulting position in *offset, as
    // fopencookie requires.
    io.seek = [](void* c, off64_t* offset, int whence) -> int {
        auto* s = static_cast<LimitedStream*>(c);
        if (fseeko(s->file, *offset, whence) != 0)
            return -1;
        *offset = ftello(s->file);
        return 0;
    };
    // The real file's fclose flushes what it still buffers, so its result is passed on for the
    // caller's fclose to report.
    io.close = [](void* c) -> int {
        auto* s = static_cast<LimitedStream*>(c);
        const int rc = std::fclose(s->file);
        delete s;
        return rc;
    };
    return fopencookie(state, mode, io);
}

bool ReadJpeg(const QString& path, DecodedJpeg& out) {
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!f)
        return false;
    jpeg_decompress_struct d;
    jpeg_error_mgr e;
    // The error manager has to be in place before the decompressor is created, because creation
    // already reports through it.
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    // The output size and component count are settled by jpeg_start_decompress, so they are read
    // only after it. A grey file has one component, and pixels then holds one byte per pixel.
    out.width = int(d.output_width);
    out.height = int(d.output_height);
    out.components = d.output_components;
    out.unit = d.density_unit;
    out.xd = d.X_density;
    out.yd = d.Y_density;
    out.pixels.resize(size_t(out.width) * out.height * out.components);
    // libjpeg advances output_scanline with each row read, which both moves the row pointer and
    // ends the loop.
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out.pixels.data() + size_t(d.output_scanline) * out.width * out.components;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    return true;
}

std::vector<QByteArray> RawStrips(const QString& tiff) {
    std::vector<QByteArray> strips;
    TIFF* tif = TIFFOpen(QFile::encodeName(tiff).constData(), "r");
    if (!tif)
        return strips;
    // TIFFOpen has already read the first directory, so the body runs before moving on to the
    // next.
    do {
        QByteArray s;
        // A page with several strips still adds an empty entry, which keeps index i of the result
        // equal to page i. The bytes are read without decoding, for comparing coded data directly.
        if (TIFFNumberOfStrips(tif) == 1) {
            s.resize(qsizetype(TIFFGetStrileByteCount(tif, 0)));
            TIFFReadRawStrip(tif, 0, s.data(), tmsize_t(s.size()));
        }
        strips.push_back(s);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return strips;
}

} // namespace fmt_test
