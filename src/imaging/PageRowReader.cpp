/*
 * Delivers the rows of a page in stored order, at the page's own depth or a wanted one, from a
 * TIFF, a JPEG or a bitmap in memory. Opening probes the kind of file and builds the matching
 * reader; other kinds go to a registered handler, whose loaded bitmap is then read by rows. A
 * reader sets the page information, native depth and palette first, because the common output
 * set-up builds on them. Each row call then fetches a native row, whitens a damaged one in
 * tolerant loads, and converts it if needed.
 */
#include "imaging/PageRowReader.h"

#include "imaging/FileResolution.h"
#include "imaging/JpegSupport.h"
#include "imaging/PageFormatRegistry.h"
#include "imaging/StoredDataCheck.h"
#include "imaging/TiffReadLease.h"
#include "imaging/TiffSupport.h"

#include <QFile>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <new>

// ---------------------------------------------------------------------------------------------
// TIFF directory description

namespace tiffsupport {

namespace {
// A TIFF colour-map value (0..65535, or 0..255 from writers that store 8-bit values) as 8 bits,
// rounded to the nearest: 65535 is 255 and 257 * k is k.
int ColourMapTo8(uint16_t v, bool eightBit) {
    return eightBit ? v : (int(v) * 255 + 32767) / 65535;
}
} // namespace

// Reads the tags of the current directory into info and decides in l how rows are decoded: as
// stored samples (native), as stored samples scaled up to 8 bits (widen), or through libtiff's
// RGBA interface. A false result means the page cannot be read, and info and l may then be partly
// filled; palette is written only on success and may be null.
bool Describe(TIFF* tif, CImageFileInfo& info, Layout& l, std::vector<RgbQuad>* palette) {
    uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) || w == 0 ||
        h == 0)
        return false;
    // Floating-point samples are no levels of a page: read as integers they would give noise.
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    if (sampleFormat == SAMPLEFORMAT_IEEEFP)
        return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
    // Without a photometric tag the sample count decides: three or more samples are taken as RGB,
    // fewer as grey where 0 is white.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric))
        l.photometric = l.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE;
    uint32_t t4 = 0;
    if (l.compression == COMPRESSION_CCITTFAX3)
        TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &t4);
    l.tiled = TIFFIsTiled(tif);
    if (l.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l.tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &l.tileLength);
        if (l.tileWidth == 0 || l.tileLength == 0)
            return false;
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &l.rowsPerStrip);
    }
    float xr = 0, yr = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    // Values per centimetre become dots per inch: 118.11 per cm times 2.54 is about 300 dpi. A
    // missing tag becomes 0, which leaves the choice to ChooseFileDpi.
    const double f = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
    const double x = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr) ? xr * f : 0;
    const double y = TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr) ? yr * f : 0;
    // A page without resolution tags (or with ones no page is read at) is taken at 400 dpi, one
    // with one of them missing or out of range at the other, as every reader of the program takes it.
    const FileDpi dpi = ChooseFileDpi(x, y, kDefaultTiffDpi);
    info.xResolution = dpi.x;
    info.yResolution = dpi.y;
    info.width = w;
    info.height = h;
    info.compression = l.compression;
    info.photometric = l.photometric;
    info.tiled = l.tiled;
    info.format = FormatOfCompression(l.compression, t4);
    info.hasPalette = l.photometric == PHOTOMETRIC_PALETTE;
    info.order =
        (l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE) ? kOrderGrey : 0;

    // With a single sample per pixel, separate planes and interleaved samples are the same layout,
    // so the planar tag does not matter then.
    const bool contig = l.planar == PLANARCONFIG_CONTIG || l.spp == 1;
    const bool codecOk = TIFFIsCODECConfigured(l.compression);
    l.native = false;
    l.invertBits = false;
    l.widen = false;
    std::vector<RgbQuad> pal;
    const bool grey = l.photometric == PHOTOMETRIC_MINISWHITE || l.photometric == PHOTOMETRIC_MINISBLACK;
    if (codecOk && contig && l.spp == 1 && (l.bps == 2 || (l.bps == 16 && grey))) {
        // Depths a page bitmap does not hold become 8-bit rows: 2-bit samples keep their index
        // (grey ones their ramp), 16-bit grey samples are scaled to 8 bits.
        l.native = true;
        l.widen = true;
        l.nativeBpp = 8;
        pal = CPageBitmap::DefaultPalette(8);
        if (l.photometric == PHOTOMETRIC_PALETTE) {
            uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
            if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b))
                return false;
            const int n = 1 << l.bps;
            // One entry of 256 or more in any channel makes the whole map count as 16-bit, so all
            // entries are scaled alike.
            bool eightBit = true; // some writers store 8-bit values in the 16-bit map
            for (int i = 0; i < n; ++i)
                eightBit = eightBit && r[i] < 256 && g[i] < 256 && b[i] < 256;
            // Samples reach only the first n = 4 entries; the rest are set to black so that the
            // 8-bit palette has no leftover grey ramp.
            for (int i = 0; i < 256; ++i)
                pal[i] = i < n ? MakeQuad(ColourMapTo8(r[i], eightBit), ColourMapTo8(g[i], eightBit),
                                          ColourMapTo8(b[i], eightBit))
                               : MakeQuad(0, 0, 0);
        } else if (!grey) {
            return false;
        }
    } else if (codecOk && contig && l.spp == 1 && (l.bps == 1 || l.bps == 4 || l.bps == 8) &&
               (grey || l.photometric == PHOTOMETRIC_PALETTE)) {
        l.native = true;
        l.nativeBpp = l.bps;
        const int n = 1 << l.bps;
        pal.resize(n);
        if (l.photometric == PHOTOMETRIC_PALETTE) {
            uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
            if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b))
                return false;
            bool eightBit = true; // some writers store 8-bit values in the 16-bit map
            for (int i = 0; i < n; ++i)
                eightBit = eightBit && r[i] < 256 && g[i] < 256 && b[i] < 256;
            for (int i = 0; i < n; ++i)
                pal[i] = MakeQuad(ColourMapTo8(r[i], eightBit), ColourMapTo8(g[i], eightBit),
                                  ColourMapTo8(b[i], eightBit));
        } else {
            for (int i = 0; i < n; ++i) {
                // Spreads the levels evenly over 0 to 255: for 4 bits n - 1 is 15, so index 5
                // becomes 85 and index 15 becomes 255.
                const int v = i * 255 / (n - 1);
                pal[i] = l.photometric == PHOTOMETRIC_MINISBLACK ? MakeQuad(v, v, v)
                                                                 : MakeQuad(255 - v, 255 - v, 255 - v);
            }
        }
        // The two colours are compared by brightness, so palette pages are covered as well as grey
        // ones. With 0 as black, entry 1 is the brighter one and the bits are inverted; with 0 as
        // white they stay. After that the default palette fits both cases.
        if (l.bps == 1) {
            // A page bitmap's set bit is black.
            l.invertBits = Luminance(pal[1].red, pal[1].green, pal[1].blue) >
                           Luminance(pal[0].red, pal[0].green, pal[0].blue);
            pal = CPageBitmap::DefaultPalette(1);
        }
    } else if (codecOk && l.planar == PLANARCONFIG_CONTIG && l.photometric == PHOTOMETRIC_RGB && l.spp >= 3 &&
               (l.bps == 1 || l.bps == 2 || l.bps == 4)) {
        // RGB samples of fewer than 8 bits (libtiff's RGBA interface takes none of them) are
        // scaled to 8-bit RGB rows.
        l.native = true;
        l.widen = true;
        l.nativeBpp = 24;
    } else if (codecOk && contig && l.bps == 8 && l.spp >= 3 &&
               (l.photometric == PHOTOMETRIC_RGB ||
                (l.photometric == PHOTOMETRIC_YCBCR && l.compression == COMPRESSION_JPEG))) {
        // JPEG-compressed YCbCr counts as native RGB only because CTiffRowReader::Open switches
        // the codec to RGB output; without that switch the rows would hold YCbCr samples.
        l.native = true;
        l.nativeBpp = 24;
    } else if (!codecOk) {
        return false;
    } else {
        l.nativeBpp = 24; // everything else through the RGBA interface
    }
    info.bitsPerPixel = l.nativeBpp;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    // Only the eight values the TIFF standard defines are accepted; anything else is treated as an
    // upright page.
    if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT)
        orientation = ORIENTATION_TOPLEFT;
    // Rows are delivered as stored (the RGBA interface is asked for the file's own orientation,
    // so it flips nothing), and the page keeps its orientation as its perspective.
    info.viewPerspective = orientation;
    if (palette)
        *palette = pal;
    return true;
}

} // namespace tiffsupport

// ---------------------------------------------------------------------------------------------
// Output set-up and common reading

bool CPageRowReader::SetUpOutput(int wantBpp) {
    // A wantBpp of 0 asks for the native depth. Equal depths need no conversion, so native rows
    // are then written straight into the caller's buffer.
    m_outBpp = wantBpp ? wantBpp : m_nativeBpp;
    if (m_outBpp == m_nativeBpp) {
        m_convert = false;
        m_outPalette = m_nativePalette;
        return true;
    }
    if (!m_conv.Init(m_nativeBpp, m_nativePalette, m_outBpp))
        return false;
    m_convert = true;
    m_outPalette = m_conv.TargetPalette();
    // Holds one native row while it waits for conversion; ReadRowUnguarded decodes into it instead
    // of the caller's buffer.
    m_tmp.assign(static_cast<size_t>(CPageBitmap::RowBytesFor(m_info.width, m_nativeBpp) + 16), 0);
    return true;
}

// Native readers allocate their line and band buffers on the first row or at a new band, so
// running out of memory can happen here and not only in Open.
int CPageRowReader::ReadRow(uint8_t* dst) {
    try {
        return ReadRowUnguarded(dst);
    } catch (const std::bad_alloc&) {
        return ImgErrNoMemory; // a damaged file asked for more than there is
    }
}

int CPageRowReader::ReadRowUnguarded(uint8_t* dst) {
    if (m_row >= m_info.height)
        return ImgErrBadPage;
    uint8_t* target = m_convert ? m_tmp.data() : dst;
    int r = ReadNativeRow(target);
    // Counted only after the native read, because the readers take RowsRead() as the index of the
    // row to fetch. A failed row is counted too, so the next call goes on with the row after it.
    ++m_row;
    if (r != ImgOk) {
        if (!m_tolerant)
            return r;
        // In a tolerant load the failure ends here: the row is counted as damaged, filled with
        // white at the native depth, converted like any other, and reported as ImgOk.
        ++m_damaged;
        const int64_t n = CPageBitmap::RowBytesFor(m_info.width, m_nativeBpp);
        int fill = 0xFF; // white for 24 bits
        // A set bit is black in a 1-bit page bitmap, so white is all zeros.
        if (m_nativeBpp == 1)
            fill = 0;
        else if (m_nativeBpp != 24) {
            // For 4 and 8 bits white depends on the palette, so an empty bitmap is given the
            // native palette and asked for its white index.
            CPageBitmap probe;
            probe.Palette() = m_nativePalette;
            fill = probe.WhiteIndex();
            // Puts the index into both halves of the byte, as a byte holds two pixels: index 3
            // becomes 0x33 and index 15 becomes 0xFF.
            if (m_nativeBpp == 4)
                fill *= 0x11;
        }
        std::memset(target, fill, static_cast<size_t>(n));
    }
    if (m_convert)
        m_conv.Convert(m_tmp.data(), dst, m_info.width);
    return ImgOk;
}

// Fills bmp with the whole page at the output depth. It needs a reader from which no row has been
// taken: it asks for Height() rows, and asking beyond the last one gives ImgErrBadPage. On a row
// error the bitmap is freed, so the caller never gets half a page. onRow may be empty and is
// otherwise called after each finished row.
int CPageRowReader::ReadAll(CPageBitmap& bmp, const std::function<void(int64_t)>& onRow) {
    if (!bmp.Allocate(Width(), Height(), BitsPerPixel()))
        return ImgErrNoMemory;
    if (!m_outPalette.empty())
        bmp.Palette() = m_outPalette;
    bmp.SetResolution(m_info.xResolution, m_info.yResolution);
    bmp.SetViewPerspective(m_info.viewPerspective);
    for (int64_t y = 0; y < Height(); ++y) {
        const int r = ReadRow(bmp.Row(y));
        if (r != ImgOk) {
            bmp.Free();
            return r;
        }
        if (onRow)
            onRow(y);
    }
    return ImgOk;
}

namespace {

using namespace jpegsupport;

// ---------------------------------------------------------------------------------------------
// TIFF

class CTiffRowReader : public CPageRowReader {
public:
    // The body runs before the members are destroyed, so m_lease still holds the TIFF handle that
    // the RGBA state refers to.
    ~CTiffRowReader() override {
        if (m_rgbaActive)
            TIFFRGBAImageEnd(&m_rgba);
    }

    // Leases the page's directory, describes it, checks its stored data and then prepares one of
    // three row paths: scanlines, whole tiles, or RGBA bands. SetUpOutput comes last because it
    // needs the width, native depth and palette found before. On any error the reader must be
    // discarded.
    int Open(const QString& path, int page, int wantBpp, unsigned flags) {
        m_tolerant = IsTolerantLoad(flags);
        int r = ImgOk;
        m_lease = CTiffReadLease::Open(path, page, &r);
        if (!m_lease)
            return r;
        // Rows read and codec settings change the directory's state for the next reader.
        m_lease.MarkUsed();
        m_tif = m_lease.Tif();
        m_err = &m_lease.Errors();
        if (!tiffsupport::Describe(m_tif, m_info, m_layout, &m_nativePalette))
            return ImgErrUnsupported;
        // A page whose data cannot describe its rows is refused before a row is decoded or a
        // bitmap of its claimed size is allocated (a tolerant load would only make up white).
        if (!tiffsupport::CheckStoredData(m_tif).holds)
            return ImgErrDataShort;
        m_nativeBpp = m_layout.nativeBpp;
        // Has libtiff's JPEG codec upsample the colour channels and convert to RGB while decoding,
        // so that rows arrive as plain RGB samples. It is set before any row, tile or buffer size
        // is asked for, since those sizes depend on it.
        if (m_layout.photometric == PHOTOMETRIC_YCBCR && m_layout.compression == COMPRESSION_JPEG)
            TIFFSetField(m_tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        m_fileRowBytes =
            static_cast<int64_t>(m_info.width) * m_layout.bps * (m_layout.native ? m_layout.spp : 1);
        // Rounds the bits of a row up to whole bytes: 5 RGB pixels of 4 bits are 60 bits, hence 8
        // bytes.
        m_fileRowBytes = (m_fileRowBytes + 7) / 8;
        if (!m_layout.native) {
            char emsg[1024] = {};
            if (!TIFFRGBAImageOK(m_tif, emsg) || !TIFFRGBAImageBegin(&m_rgba, m_tif, 0, emsg))
                return ImgErrUnsupported;
            // Set only once the RGBA state has been started; the destructor ends that state only
            // when this is true.
            m_rgbaActive = true;
            m_rgba.req_orientation = static_cast<uint16_t>(m_info.viewPerspective);
            uint32_t band = m_layout.tiled ? m_layout.tileLength : m_layout.rowsPerStrip;
            // Bands follow the file's strips or tiles within limits: strips of 8 rows give bands
            // of 16, a missing strip tag (libtiff's default is one huge strip) gives 256, and a
            // page of 10 rows gives 10.
            band = std::clamp<uint32_t>(band, 16, 256);
            m_band = static_cast<uint32_t>(std::min<int64_t>(band, m_info.height));
        } else if (m_layout.tiled) {
            // A tile is read whole: refuse tiles no real page has (damaged headers claim them).
            if (TIFFTileSize64(m_tif) > (uint64_t(1) << 28))
                return ImgErrUnsupported;
            m_band = m_layout.tileLength;
        }
        if (!SetUpOutput(wantBpp))
            return ImgErrUnsupported;
        return ImgOk;
    }

protected:
    // Picks the path prepared in Open. Scanlines are read straight from the file one at a time,
    // while the tiled and RGBA paths decode a band and serve the following rows from it.
    int ReadNativeRow(uint8_t* dst) override {
        const uint32_t y = static_cast<uint32_t>(RowsRead());
        if (!m_layout.native)
            return ReadRgbaRow(y, dst);
        if (m_layout.tiled)
            return ReadTiledRow(y, dst);
        // libtiff can report an error and still return success, so a rise in the error count also
        // makes the row corrupt. The old count is then restored, which keeps this row's errors
        // from adding up in the shared state.
        const int before = m_err->errors;
        if (m_line.empty())
            m_line.resize(static_cast<size_t>(std::max<tmsize_t>(TIFFScanlineSize(m_tif), m_fileRowBytes)));
        if (TIFFReadScanline(m_tif, m_line.data(), y, 0) < 0 || m_err->errors != before) {
            m_err->errors = before;
            return ImgErrCorrupt;
        }
        Deliver(m_line.data(), dst);
        return ImgOk;
    }

private:
    // Turns one row of stored samples into the native page format. Widened depths are handled
    // first because their source rows are laid out differently from the output; extra samples come
    // next, and whatever remains can be copied byte for byte.
    void Deliver(const uint8_t* src, uint8_t* dst) const {
        const int64_t w = m_info.width;
        if (m_layout.widen) {
            Widen(src, dst);
            return;
        }
        // Keeps the first three samples and drops the others, such as alpha: with 4 samples, pixel
        // 2 is copied from byte 8 to byte 6.
        if (m_nativeBpp == 24 && m_layout.spp > 3) {
            for (int64_t x = 0; x < w; ++x)
                std::memcpy(dst + 3 * x, src + m_layout.spp * x, 3);
            return;
        }
        const int64_t n = CPageBitmap::RowBytesFor(w, m_nativeBpp);
        std::memcpy(dst, src, static_cast<size_t>(n));
        if (m_layout.invertBits) {
            for (int64_t i = 0; i < n; ++i)
                dst[i] = static_cast<uint8_t>(~dst[i]);
            // Inverting also turns the unused bits after the last pixel, which would then count as
            // black. For width 10 the last byte holds 2 pixels, and 0xFF << 6 keeps just its top
            // two bits.
            if (w % 8)
                dst[n - 1] &= static_cast<uint8_t>(0xFF << (8 - w % 8));
        }
    }

    // 2-bit indexes and grey levels, and 16-bit grey samples (in host order), as 8-bit rows;
    // RGB samples of 1, 2 or 4 bits as 8-bit RGB.
    void Widen(const uint8_t* src, uint8_t* dst) const {
        const int64_t w = m_info.width;
        if (m_layout.photometric == PHOTOMETRIC_RGB) {
            const int bps = m_layout.bps, spp = m_layout.spp, top = (1 << bps) - 1;
            for (int64_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    // Samples of 1, 2 or 4 bits never cross a byte boundary, so one byte is
                    // enough. With 4 bits and 3 samples, the red of pixel 1 starts at bit 12: byte
                    // 1, shift 0, the low half. A value of 5 there becomes 5 * 255 / 15 = 85.
                    const int64_t bit = (x * spp + c) * bps;
                    const int v = (src[bit >> 3] >> (8 - bps - int(bit & 7))) & top;
                    dst[3 * x + c] = static_cast<uint8_t>(v * 255 / top);
                }
            return;
        }
        const bool white = m_layout.photometric == PHOTOMETRIC_MINISWHITE;
        const bool ramp = m_layout.photometric != PHOTOMETRIC_PALETTE;
        if (m_layout.bps == 16) {
            for (int64_t x = 0; x < w; ++x) {
                uint16_t v;
                // Copied rather than read through a cast pointer, as the row buffer is a byte
                // buffer.
                std::memcpy(&v, src + 2 * x, 2);
                // Adding half the divisor rounds to the nearest level: 32768 becomes 128 and 65535
                // becomes 255.
                const int level = (int(v) * 255 + 32767) / 65535;
                dst[x] = static_cast<uint8_t>(white ? 255 - level : level);
            }
            return;
        }
        for (int64_t x = 0; x < w; ++x) {
            // Four pixels share a byte, the first in the top bits: pixel 5 is in byte 1, shifted
            // down by 4. Palette pages keep the index; a grey value of 2 becomes 170, or 85 where
            // 0 is white.
            const int v = (src[x >> 2] >> (6 - 2 * (x & 3))) & 3;
            dst[x] = static_cast<uint8_t>(!ramp ? v : white ? 255 - v * 85 : v * 85);
        }
    }

    // Serves a row from a cached band, which is one row of tiles joined into full page rows. The
    // band is decoded when its first row is asked for, so reading in order decodes each tile once.
    int ReadTiledRow(uint32_t y, uint8_t* dst) {
        const uint32_t tl = m_layout.tileLength, tw = m_layout.tileWidth;
        // Rounds down to the first row of the tile: row 300 with tiles of 256 rows belongs to the
        // band that starts at 256.
        const uint32_t bandTop = y / tl * tl;
        if (m_bandRows.empty() || bandTop != m_bandTop) {
            const int64_t rowBytes = m_fileRowBytes;
            // The lowest tiles may reach below the page; only rows that belong to it are kept.
            const uint32_t rows = static_cast<uint32_t>(std::min<int64_t>(tl, m_info.height - bandTop));
            m_bandRows.assign(static_cast<size_t>(rowBytes * rows), 0);
            std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(m_tif)));
            const int64_t tileRowBytes = TIFFTileRowSize(m_tif);
            const int bitsPerPixel = m_layout.bps * m_layout.spp;
            m_bandOk = true;
            for (uint32_t tx = 0; tx < m_info.width; tx += tw) {
                const int before = m_err->errors;
                if (TIFFReadTile(m_tif, tile.data(), tx, bandTop, 0, 0) < 0 || m_err->errors != before) {
                    m_err->errors = before;
                    // The remaining tiles are still read, but one bad tile spoils the band: each
                    // of its rows is reported as corrupt. The band stays cached, so the bad tile
                    // is not decoded again for every row.
                    m_bandOk = false;
                    continue;
                }
                const int64_t x0 = static_cast<int64_t>(tx) * bitsPerPixel / 8;
                // The last tile may reach beyond the right edge. At 8 bits, width 1000 and tiles
                // of 256, the tile at 768 gives 232 bytes, not 256; copying all of it would run
                // into the next row.
                const int64_t bytes = std::min<int64_t>(tileRowBytes, rowBytes - x0);
                for (uint32_t r = 0; r < rows; ++r)
                    std::memcpy(m_bandRows.data() + r * rowBytes + x0, tile.data() + r * tileRowBytes,
                                static_cast<size_t>(bytes));
            }
            m_bandTop = bandTop;
        }
        if (!m_bandOk)
            return ImgErrCorrupt;
        Deliver(m_bandRows.data() + static_cast<int64_t>(y - bandTop) * m_fileRowBytes, dst);
        return ImgOk;
    }

    // Serves a row from a cached band of 32-bit pixels decoded by libtiff, for pages whose samples
    // are not taken directly. The output is always 24-bit RGB.
    int ReadRgbaRow(uint32_t y, uint8_t* dst) {
        const int64_t w = m_info.width;
        if (m_bandRows.empty() || y < m_bandTop || y >= m_bandTop + m_band) {
            const uint32_t top = y / m_band * m_band;
            const uint32_t rows = static_cast<uint32_t>(std::min<int64_t>(m_band, m_info.height - top));
            m_bandRows.assign(static_cast<size_t>(w * 4 * m_band), 0xFF);
            m_rgba.row_offset = static_cast<int>(top);
            m_rgba.col_offset = 0;
            // The RGBA state was begun with stop-on-error off, so the call can succeed although
            // some data failed to decode. The error count reveals this, and the whole band is then
            // treated as corrupt.
            const int before = m_err->errors;
            m_bandOk = TIFFRGBAImageGet(&m_rgba, reinterpret_cast<uint32_t*>(m_bandRows.data()),
                                        static_cast<uint32_t>(w), rows) != 0 &&
                       m_err->errors == before;
            m_err->errors = before;
            m_bandTop = top;
        }
        if (!m_bandOk)
            return ImgErrCorrupt;
        const uint32_t* px =
            reinterpret_cast<const uint32_t*>(m_bandRows.data()) + static_cast<int64_t>(y - m_bandTop) * w;
        for (int64_t x = 0; x < w; ++x) {
            // Composite over white where the page has transparency.
            const uint32_t p = px[x];
            const int a = TIFFGetA(p);
            const int c[3] = {static_cast<int>(TIFFGetR(p)), static_cast<int>(TIFFGetG(p)),
                              static_cast<int>(TIFFGetB(p))};
            for (int k = 0; k < 3; ++k)
                dst[3 * x + k] = static_cast<uint8_t>(c[k] + (255 - a) * (255 - c[k]) / 255);
        }
        return ImgOk;
    }

    CTiffReadLease m_lease;
    TIFF* m_tif = nullptr;
    // Borrowed from m_lease, like m_tif, so neither may be used after the lease is gone.
    tiffsupport::ErrorState* m_err = nullptr;
    tiffsupport::Layout m_layout;
    int64_t m_fileRowBytes = 0;
    std::vector<uint8_t> m_line;
    // Holds stored samples in the tiled path and 32-bit RGBA pixels in the other. Empty means that
    // no band has been decoded yet, whatever m_bandTop says.
    std::vector<uint8_t> m_bandRows;
    uint32_t m_bandTop = 0;
    // Rows per band, set in Open for the tiled and RGBA paths; it stays 0 for scanlines, which use
    // no band.
    uint32_t m_band = 0;
    bool m_bandOk = true;
    TIFFRGBAImage m_rgba{};
    bool m_rgbaActive = false;
};

class CJpegRowReader : public CPageRowReader {
public:
    ~CJpegRowReader() override { JpegClose(&m_s); }

    int Open(const QString& path, int page, int wantBpp, unsigned flags) {
        m_tolerant = IsTolerantLoad(flags);
        // A JPEG file counts as a single page, so any other number is refused before the file is
        // opened.
        if (page != 1)
            return ImgErrBadPage;
        const int r = JpegOpen(&m_s, QFile::encodeName(path).constData(), true);
        if (r != ImgOk)
            return r;
        JpegDescribe(m_s.cinfo, m_info);
        m_nativeBpp = m_info.bitsPerPixel;
        if (m_nativeBpp == 8)
            m_nativePalette = CPageBitmap::DefaultPalette(8);
        // One decoded line has a byte per component: 1 for grey, 3 for RGB and 4 for CMYK, which
        // is reduced to RGB only afterwards.
        m_line.resize(static_cast<size_t>(m_info.width) * m_s.cinfo.output_components);
        return SetUpOutput(wantBpp) ? ImgOk : ImgErrUnsupported;
    }

protected:
    int ReadNativeRow(uint8_t* dst) override {
        // Once a line has failed, every later one fails too without touching the decoder. A
        // tolerant load therefore shows the rows decoded so far and white below them.
        if (m_failed)
            return ImgErrCorrupt;
        if (JpegReadLine(&m_s, m_line.data()) != ImgOk || m_s.err.truncated) {
            // The decoder cannot go on after an error; after the end of a cut-off file it only
            // makes up grey rows, which are damage as well.
            m_failed = true;
            return ImgErrCorrupt;
        }
        const int64_t w = m_info.width;
        if (m_s.cmyk) {
            for (int64_t x = 0; x < w; ++x) {
                int c = m_line[4 * x], m = m_line[4 * x + 1], y = m_line[4 * x + 2], k = m_line[4 * x + 3];
                // The product below needs 255 to mean no ink, which is how Adobe-style files store
                // it, so other files are turned round first. Full cyan alone (255, 0, 0, 0)
                // becomes 0, 255, 255, 255 and gives RGB 0, 255, 255.
                if (!m_s.adobeInverted) {
                    c = 255 - c;
                    m = 255 - m;
                    y = 255 - y;
                    k = 255 - k;
                }
                dst[3 * x] = static_cast<uint8_t>(c * k / 255);
                dst[3 * x + 1] = static_cast<uint8_t>(m * k / 255);
                dst[3 * x + 2] = static_cast<uint8_t>(y * k / 255);
            }
        } else {
            std::memcpy(dst, m_line.data(), m_line.size());
        }
        return ImgOk;
    }

private:
    // Starts out zeroed, because the destructor passes it to JpegClose even when Open refused the
    // page before JpegOpen ran.
    JpegState m_s{};
    std::vector<uint8_t> m_line;
    bool m_failed = false;
};

// ---------------------------------------------------------------------------------------------
// A bitmap held in memory

class CBitmapRowReader : public CPageRowReader {
public:
    CBitmapRowReader(std::shared_ptr<CPageBitmap> bmp, const CImageFileInfo& info) : m_bmp(std::move(bmp)) {
        // Resolution, perspective and the like come from the caller's info, but size and depth are
        // taken from the bitmap itself, since they decide how many bytes a row copy takes. The
        // bitmap is read through m_bmp because bmp has already been moved from.
        m_info = info;
        m_info.width = m_bmp->Width();
        m_info.height = m_bmp->Height();
        m_info.bitsPerPixel = m_bmp->BitsPerPixel();
        m_nativeBpp = m_bmp->BitsPerPixel();
        m_nativePalette = m_bmp->Palette();
    }
    bool Init(int want) { return SetUpOutput(want); }

protected:
    int ReadNativeRow(uint8_t* dst) override {
        std::memcpy(dst, m_bmp->Row(RowsRead()), static_cast<size_t>(m_bmp->RowBytes()));
        return ImgOk;
    }

private:
    // Shared ownership keeps the pixels alive for as long as rows are read, even if the caller
    // lets go of its pointer.
    std::shared_ptr<CPageBitmap> m_bmp;
};

} // namespace

std::unique_ptr<CPageRowReader> CPageRowReader::FromBitmap(std::shared_ptr<CPageBitmap> bitmap,
                                                           const CImageFileInfo& info, int wantBpp) {
    // A null result stands for a missing or unallocated bitmap as well as for a depth that cannot
    // be converted to; the caller cannot tell them apart.
    if (!bitmap || !bitmap->IsAllocated())
        return nullptr;
    auto r = std::make_unique<CBitmapRowReader>(std::move(bitmap), info);
    if (!r->Init(wantBpp))
        return nullptr;
    return r;
}

std::unique_ptr<CPageRowReader> CPageRowReader::Open(const QString& path, int page, int wantBpp,
                                                     unsigned flags, int* result) {
    // Catches memory failures from any reader's set-up and reports them as a result code. A reader
    // that was only partly opened is destroyed on the way out and releases what it holds.
    try {
        return OpenUnguarded(path, page, wantBpp, flags, result);
    } catch (const std::bad_alloc&) {
        if (result)
            *result = ImgErrNoMemory;
        return nullptr;
    }
}

std::unique_ptr<CPageRowReader> CPageRowReader::OpenUnguarded(const QString& path, int page, int wantBpp,
                                                              unsigned flags, int* result) {
    int dummy = 0;
    // Lets the code below set a result without testing the pointer each time, as callers may pass
    // null.
    int& res = result ? *result : dummy;
    switch (tiffsupport::ProbeFile(path)) {
    case tiffsupport::FileKind::Missing:
        res = ImgErrNotFound;
        return nullptr;
    case tiffsupport::FileKind::Tiff: {
        auto r = std::make_unique<CTiffRowReader>();
        res = r->Open(path, page, wantBpp, flags);
        // The reader is handed out only when its Open succeeded; otherwise it is destroyed here,
        // and the reason remains in res.
        return res == ImgOk ? std::move(r) : nullptr;
    }
    case tiffsupport::FileKind::Jpeg: {
        auto r = std::make_unique<CJpegRowReader>();
        res = r->Open(path, page, wantBpp, flags);
        return res == ImgOk ? std::move(r) : nullptr;
    }
    case tiffsupport::FileKind::Other:
        break;
    }
    if (auto h = FindReadingHandler(path)) {
        CImageFileInfo info;
        // The page count is not asked for, since only this page is read. The information is needed
        // beside the bitmap because FromBitmap takes resolution and perspective from it.
        res = h->ReadInfo(path, page, false, info);
        if (res != ImgOk)
            return nullptr;
        // Unlike the TIFF and JPEG readers, this path holds the whole page in memory before the
        // first row is delivered.
        auto bmp = std::make_shared<CPageBitmap>();
        res = h->LoadPage(path, page, *bmp);
        if (res != ImgOk)
            return nullptr;
        auto r = FromBitmap(bmp, info, wantBpp);
        res = r ? ImgOk : ImgErrUnsupported;
        return r;
    }
    // Reached when the file exists but is neither TIFF nor JPEG and no registered handler
    // recognises it.
    res = ImgErrNotImage;
    return nullptr;
}
