/*
 * Writes pages into a staged file beside the target and swaps it in at Commit. Begin locks and
 * probes an existing target, and each WritePage or CopyStoredPage first copies over the kept pages
 * that belong before its position, so the output grows strictly front to back. The counters
 * m_copied and m_out carry that merge from call to call. Commit copies the kept pages that remain,
 * closes the file and renames it. A page that fails part-way sets m_partial, which refuses further
 * pages and makes FinishTiff rebuild the file from its complete ones.
 */
#include "imaging/PageFileWriter.h"

#include "imaging/ColourResolution.h"
#include "imaging/PageBitmap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <fcntl.h>
#include <jpeglib.h>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex g_hookMutex;
std::function<bool(const char*)> g_failureHook;

// With no hook set each step passes. The hook runs while g_hookMutex is held and the mutex is not
// recursive, so a hook must not call SetFailureHook or reach StepOk again.
bool StepOk(const char* step) {
    std::lock_guard lock(g_hookMutex);
    return !g_failureHook || g_failureHook(step);
}

// T must be the exact type libtiff uses for the tag, because both calls take untyped variable
// arguments and a wrong width would corrupt v. A tag that the source does not carry stays unset in
// the output.
template <typename T> void CopyTag(TIFF* in, TIFF* out, uint32_t tag) {
    T v{};
    if (TIFFGetField(in, tag, &v))
        TIFFSetField(out, tag, v);
}

} // namespace

// The data is moved strip by strip or tile by tile in its compressed form, so every tag a decoder
// needs to read it has to be carried over as well. Both files must be positioned by the caller:
// `in` on the page to copy, `out` on a fresh directory. A false return can leave `out` with a
// half-filled directory, which is why callers in a session treat it as a partial page.
bool CopyPageRaw(TIFF* in, TIFF* out) {
    CopyTag<uint32_t>(in, out, TIFFTAG_IMAGEWIDTH);
    CopyTag<uint32_t>(in, out, TIFFTAG_IMAGELENGTH);
    CopyTag<uint16_t>(in, out, TIFFTAG_BITSPERSAMPLE);
    CopyTag<uint16_t>(in, out, TIFFTAG_SAMPLESPERPIXEL);
    CopyTag<uint16_t>(in, out, TIFFTAG_PHOTOMETRIC);
    CopyTag<uint16_t>(in, out, TIFFTAG_PLANARCONFIG);
    CopyTag<uint16_t>(in, out, TIFFTAG_FILLORDER);
    CopyTag<uint16_t>(in, out, TIFFTAG_ORIENTATION);
    CopyTag<uint16_t>(in, out, TIFFTAG_RESOLUTIONUNIT);
    CopyTag<float>(in, out, TIFFTAG_XRESOLUTION);
    CopyTag<float>(in, out, TIFFTAG_YRESOLUTION);
    CopyTag<uint16_t>(in, out, TIFFTAG_SAMPLEFORMAT);
    CopyTag<uint32_t>(in, out, TIFFTAG_SUBFILETYPE);
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &compression);
    // Old-style JPEG pages keep their data behind tags of their own; copying their strips alone
    // would break them, so such a page is never kept by a raw copy.
    if (!TIFFIsCODECConfigured(compression) || compression == COMPRESSION_OJPEG)
        return false;
    for (uint32_t tag : {TIFFTAG_DOCUMENTNAME, TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_SOFTWARE, TIFFTAG_DATETIME,
                         TIFFTAG_ARTIST, TIFFTAG_PAGENAME}) {
        // The pointer returned here, like those for the profile, tables and colour map below,
        // belongs to `in`. TIFFSetField stores its own copy, so nothing is freed here.
        const char* text = nullptr;
        if (TIFFGetField(in, tag, &text) && text)
            TIFFSetField(out, tag, text);
    }
    uint32_t iccSize = 0;
    void* icc = nullptr;
    if (TIFFGetField(in, TIFFTAG_ICCPROFILE, &iccSize, &icc) && iccSize && icc)
        TIFFSetField(out, TIFFTAG_ICCPROFILE, iccSize, icc);
    // The compression has to be set before the predictor, fax option and JPEG table tags: libtiff
    // knows those tags only once the codec that defines them is selected.
    TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
    if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
        compression == COMPRESSION_DEFLATE)
        CopyTag<uint16_t>(in, out, TIFFTAG_PREDICTOR);
    if (compression == COMPRESSION_CCITTFAX3)
        CopyTag<uint32_t>(in, out, TIFFTAG_GROUP3OPTIONS);
    if (compression == COMPRESSION_CCITTFAX4)
        CopyTag<uint32_t>(in, out, TIFFTAG_GROUP4OPTIONS);
    if (compression == COMPRESSION_JPEG) {
        uint32_t count = 0;
        void* tables = nullptr;
        // Strips of a JPEG page may be abbreviated streams that leave their quantisation and
        // Huffman tables to this tag. Without it the copied strips could not be decoded.
        if (TIFFGetField(in, TIFFTAG_JPEGTABLES, &count, &tables) && count && tables)
            TIFFSetField(out, TIFFTAG_JPEGTABLES, count, tables);
    }
    uint16_t photometric = 0;
    TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric);
    if (photometric == PHOTOMETRIC_YCBCR) {
        // The subsampling decides how the chroma samples are laid out in the data. If the source
        // leaves the tag out, the TIFF default of 2 by 2 is written explicitly.
        uint16_t h = 2, v = 2;
        if (TIFFGetFieldDefaulted(in, TIFFTAG_YCBCRSUBSAMPLING, &h, &v))
            TIFFSetField(out, TIFFTAG_YCBCRSUBSAMPLING, h, v);
        CopyTag<uint16_t>(in, out, TIFFTAG_YCBCRPOSITIONING);
        float* ref = nullptr;
        if (TIFFGetField(in, TIFFTAG_REFERENCEBLACKWHITE, &ref) && ref)
            TIFFSetField(out, TIFFTAG_REFERENCEBLACKWHITE, ref);
    }
    if (photometric == PHOTOMETRIC_PALETTE) {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (TIFFGetField(in, TIFFTAG_COLORMAP, &r, &g, &b))
            TIFFSetField(out, TIFFTAG_COLORMAP, r, g, b);
    }
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    if (TIFFGetField(in, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount)
        TIFFSetField(out, TIFFTAG_EXTRASAMPLES, extraCount, extra);

    // The tile size or rows per strip must match the source before any data is written, since
    // strip or tile i of the source is stored under the same index i in the output.
    const bool tiled = TIFFIsTiled(in);
    if (tiled) {
        CopyTag<uint32_t>(in, out, TIFFTAG_TILEWIDTH);
        CopyTag<uint32_t>(in, out, TIFFTAG_TILELENGTH);
    } else {
        CopyTag<uint32_t>(in, out, TIFFTAG_ROWSPERSTRIP);
    }
    const uint32_t n = tiled ? TIFFNumberOfTiles(in) : TIFFNumberOfStrips(in);
    std::vector<uint8_t> buf;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t size = TIFFGetStrileByteCount(in, i);
        // At least one byte is allocated so that data() is a usable pointer even for an entry
        // whose byte count is 0.
        buf.resize(static_cast<size_t>(std::max<uint64_t>(size, 1)));
        const tmsize_t got = tiled ? TIFFReadRawTile(in, i, buf.data(), static_cast<tmsize_t>(size))
                                   : TIFFReadRawStrip(in, i, buf.data(), static_cast<tmsize_t>(size));
        if (got < 0)
            return false;
        const tmsize_t put =
            tiled ? TIFFWriteRawTile(out, i, buf.data(), got) : TIFFWriteRawStrip(out, i, buf.data(), got);
        if (put != got)
            return false;
    }
    // This ends the page and leaves `out` ready for the tags of the next one.
    return TIFFWriteDirectory(out) != 0;
}

namespace {

// JPEG compression --------------------------------------------------------------------------

struct JpegCErr {
    // mgr must stay the first member: libjpeg hands back a pointer to it, and JpegCErrorExit casts
    // that pointer to the whole JpegCErr to find the jump buffer.
    jpeg_error_mgr mgr;
    jmp_buf jump;
};
// libjpeg's default handler would end the process. error_exit must not return either, so control
// jumps back to the setjmp of whichever JpegC function is running.
void JpegCErrorExit(j_common_ptr c) {
    longjmp(reinterpret_cast<JpegCErr*>(c->err)->jump, 1);
}
// Replaces the default output, which prints libjpeg's messages to stderr.
void JpegCOutput(j_common_ptr) {}

// Must stay at one address from JpegCStart to JpegCDestroy, because cinfo.err points into err of
// the same object.
struct JpegCState {
    jpeg_compress_struct cinfo;
    JpegCErr err;
    FILE* fp = nullptr;
    // Tells JpegCDestroy whether cinfo was set up; it stays false when jpeg_create_compress itself
    // fails.
    bool created = false;
};

int JpegCStart(JpegCState* s, FILE* fp, int64_t w, int64_t h, int comps, double xdpi, double ydpi,
               int quality) {
    // The error manager goes in before jpeg_create_compress, as that call can already report an
    // error. After a failure here the caller still runs JpegCDestroy and closes fp.
    s->cinfo.err = jpeg_std_error(&s->err.mgr);
    s->err.mgr.error_exit = JpegCErrorExit;
    s->err.mgr.output_message = JpegCOutput;
    if (setjmp(s->err.jump))
        return ImgErrWrite;
    jpeg_create_compress(&s->cinfo);
    s->created = true;
    jpeg_stdio_dest(&s->cinfo, fp);
    s->cinfo.image_width = static_cast<JDIMENSION>(w);
    s->cinfo.image_height = static_cast<JDIMENSION>(h);
    s->cinfo.input_components = comps;
    s->cinfo.in_color_space = comps == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults are derived from in_color_space, so the components and colour space must be set
    // before this call, and the quality and density after it.
    jpeg_set_defaults(&s->cinfo);
    jpeg_set_quality(&s->cinfo, quality, TRUE);
    // Unit 1 means dots per inch. Adding 0.5 rounds to the nearest whole number, so 299.6 becomes
    // 300, and the clamp keeps the value in 16 bits and above zero: a resolution of 0 is written
    // as 1.
    s->cinfo.density_unit = 1;
    s->cinfo.X_density = static_cast<UINT16>(std::clamp(xdpi + 0.5, 1.0, 65535.0));
    s->cinfo.Y_density = static_cast<UINT16>(std::clamp(ydpi + 0.5, 1.0, 65535.0));
    jpeg_start_compress(&s->cinfo, TRUE);
    return ImgOk;
}

int JpegCWrite(JpegCState* s, uint8_t* row) {
    // Each of these functions calls setjmp anew, because a jump buffer is valid only while the
    // function that filled it has not returned.
    if (setjmp(s->err.jump))
        return ImgErrWrite;
    JSAMPROW r = row;
    jpeg_write_scanlines(&s->cinfo, &r, 1);
    return ImgOk;
}

// Call it only after all image_height rows are written; libjpeg treats missing rows as an error,
// which comes back as ImgErrWrite.
int JpegCFinish(JpegCState* s) {
    if (setjmp(s->err.jump))
        return ImgErrWrite;
    jpeg_finish_compress(&s->cinfo);
    return ImgOk;
}

void JpegCDestroy(JpegCState* s) {
    if (s->created && !setjmp(s->err.jump))
        jpeg_destroy_compress(&s->cinfo);
    s->created = false;
}

// The mode string libtiff opens a new output file with.
const char* TiffWriteMode(bool bigEndian, bool bigTiff) {
    // The letter b or l fixes the byte order and 8 selects BigTIFF. FinishTiff reopens with the
    // same mode, so a rebuilt file keeps the form of the first one.
    return bigEndian ? (bigTiff ? "wb8" : "wb") : (bigTiff ? "wl8" : "wl");
}

// The palette of a page's rows; 4- and 8-bit pages get all their 16 or 256 entries.
std::vector<RgbQuad> FullPalette(const CPageDesc& d) {
    std::vector<RgbQuad> palette = d.palette;
    // A short palette is padded and a longer one cut, so a 4-bit index can look up any of 16
    // entries and an 8-bit index any of 256.
    if (d.bitsPerPixel == 4 || d.bitsPerPixel == 8)
        palette.resize(size_t(1) << d.bitsPerPixel);
    return palette;
}

// How the palette of a 4- or 8-bit page is grey (CPageBitmap::GreyPaletteKind); 0 for other
// depths.
int GreyKindOf(const CPageDesc& d) {
    if (d.bitsPerPixel != 4 && d.bitsPerPixel != 8)
        return 0;
    return CPageBitmap::GreyPaletteKindOf(d.bitsPerPixel, FullPalette(d));
}

// The depth and photometric a page is written with, and the row conversion to get there.
struct TargetShape {
    int bpp = 0;
    uint16_t photometric = 0;
    bool invertGrey = false; // write MINISWHITE rows as they are
    CRowConverter conv;
    bool convert = false;
};

} // namespace

int JpegQualityFromFactor(int factor) {
    // Factor 2 gives 98 and is held at 95, factor 50 gives 50, and factor 255 gives -155 and is
    // raised to 5.
    return std::clamp(100 - factor, 5, 95);
}

// The hook is shared by all writers in the process; an empty function removes it.
void CPageFileWriter::SetFailureHook(std::function<bool(const char*)> hook) {
    std::lock_guard lock(g_hookMutex);
    g_failureHook = std::move(hook);
}

CPageFileWriter::~CPageFileWriter() {
    // A session that was not committed is dropped, and its target stays as it was.
    Abort();
}

// Starts a new session, ending one that is still open. The one-strip and work-file settings are
// not reset here and carry over from earlier calls. Only an existing target is locked.
int CPageFileWriter::Begin(const QString& target, bool keepExisting, bool bigEndian, int64_t estimatedBytes) {
    Abort();
    m_target = QFileInfo(target).absoluteFilePath();
    m_bigEndian = bigEndian;
    m_existing = m_copied = m_out = m_written = 0;
    m_partial = false;
    m_jpeg = false;
    if (QFileInfo::exists(m_target)) {
        if (!m_lock.Open(m_target, CFileLock::Exclusive))
            return m_lock.HeldElsewhere() ? ImgErrFileBusy : ImgErrNotFound;
        if (keepExisting) {
            switch (tiffsupport::ProbeFile(m_target)) {
            case tiffsupport::FileKind::Tiff:
                m_src = tiffsupport::Open(m_target, "r", &m_srcErr);
                if (!m_src) {
                    m_lock.Release();
                    return ImgErrCorrupt;
                }
                m_existing = TIFFNumberOfDirectories(m_src);
                // Kept pages are copied as they are stored, so the file keeps its byte order
                // (samples wider than a byte are not swapped) and its BigTIFF form.
                m_bigEndian = TIFFIsBigEndian(m_src) != 0;
                if (TIFFIsBigTIFF(m_src))
                    estimatedBytes = std::max<int64_t>(estimatedBytes, int64_t(4) << 30);
                break;
            case tiffsupport::FileKind::Jpeg:
                // m_src stays null here, and m_existing above 0 with a null m_src is how the page
                // methods later recognise a kept JPEG file and refuse TIFF pages for it.
                m_existing = 1; // a JPEG file holds one page; it cannot take more
                break;
            default:
                // An existing file of 0 bytes passes and is treated like a new target, with the
                // lock still held.
                if (QFileInfo(m_target).size() > 0) {
                    m_lock.Release();
                    return ImgErrUnsupported; // never overwrite a file we cannot keep
                }
            }
        }
        // The kept pages are copied at their stored size, so the old file's size counts towards
        // the new one.
        if (m_src)
            estimatedBytes += QFileInfo(m_target).size();
    }
    // Classic TIFF uses 32-bit offsets and ends at 4096 MiB; switching above 3900 MiB leaves some
    // room for error in the estimate. A kept BigTIFF was raised to at least 4 GiB above, so it
    // lands on the BigTIFF side.
    m_bigTiff = estimatedBytes > (int64_t(3900) << 20);
    m_stage = std::make_unique<CAtomicFileWriter>(m_target);
    m_stage->SetWorkFile(m_workFile);
    if (!m_stage->OpenStaged()) {
        m_stage.reset();
        if (m_src) {
            TIFFClose(m_src);
            m_src = nullptr;
        }
        m_lock.Release();
        return ImgErrWrite;
    }
    m_temp = m_stage->TempPath();
    m_active = true;
    return ImgOk;
}

// m_copied is also the zero-based directory index of the next kept page, so kept pages leave m_src
// in order. A count of zero or less copies nothing.
int CPageFileWriter::CopyExisting(int count) {
    for (int i = 0; i < count && m_copied < m_existing; ++i) {
        if (!m_src || !TIFFSetDirectory(m_src, static_cast<tdir_t>(m_copied)) || !CopyPageRaw(m_src, m_tif))
            return ImgErrCorrupt;
        ++m_copied;
        ++m_out;
    }
    return ImgOk;
}

// The TIFF output is opened at the first page rather than in Begin, so a null m_tif tells Commit
// that no TIFF page was started and leaves the staged path free for a JPEG page.
int CPageFileWriter::OpenOutput() {
    if (m_tif)
        return ImgOk;
    if (!StepOk("open"))
        return ImgErrWrite;
    m_tif = tiffsupport::Open(m_temp, TiffWriteMode(m_bigEndian, m_bigTiff), &m_tifErr);
    return m_tif ? ImgOk : ImgErrWrite;
}

// Everything that can yield ImgErrUnsupported is checked before OpenOutput and before any kept
// page is copied, so the caller can fall back to WritePage for the same position.
int CPageFileWriter::CopyStoredPage(int pageNumber, const QString& path, int page) {
    if (!m_active || m_partial)
        return ImgFailure;
    if (m_jpeg || (m_src == nullptr && m_existing > 0) || page < 1 ||
        tiffsupport::ProbeFile(path) != tiffsupport::FileKind::Tiff)
        return ImgErrUnsupported;
    tiffsupport::ErrorState inErr;
    TIFF* in = tiffsupport::Open(path, "r", &inErr);
    if (!in)
        return ImgErrUnsupported;
    struct Closer {
        TIFF* tif;
        ~Closer() { TIFFClose(tif); }
    } closer{in};
    if (!TIFFSetDirectory(in, static_cast<tdir_t>(page - 1)))
        return ImgErrUnsupported;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t bps = 1;
    TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &bps);
    // The raw copy keeps the samples as stored: wider ones would read swapped in a file of the
    // other byte order.
    if (!TIFFIsCODECConfigured(compression) || compression == COMPRESSION_OJPEG ||
        (bps > 8 && (TIFFIsBigEndian(in) != 0) != m_bigEndian))
        return ImgErrUnsupported;
    if (int r = OpenOutput(); r != ImgOk)
        return r;
    const int position = pageNumber <= 0 ? INT32_MAX : pageNumber;
    // Number of kept pages that go before the new one. With 5 kept pages and pageNumber 3 as the
    // first call, min(3 - 1 - 0, 5) = 2 are copied and the new page becomes page 3. A following
    // call for page 5 has m_out 3 and m_copied 2, so it copies one more. Appending uses INT32_MAX,
    // which brings in all the remaining pages.
    const int before = std::max(0, std::min(position - 1 - m_out, m_existing - m_copied));
    if (CopyExisting(before) != ImgOk || !CopyPageRaw(in, m_tif)) {
        m_partial = true;
        return ImgErrWrite;
    }
    ++m_out;
    ++m_written;
    return ImgOk;
}

int CPageFileWriter::WritePage(int pageNumber, bool replace, const CPageDesc& desc, int format, int qFactor,
                               bool greyPage, const RowSupplier& rows) {
    if (!m_active || m_partial)
        return ImgFailure;
    if (desc.width <= 0 || desc.height <= 0)
        return ImgErrUnsupported;
    if (format == FmtJpegFile) {
        // One page only, and never into a file that already holds other pages.
        if (m_tif || m_written > 0 || m_src || (m_existing > 0 && pageNumber > 1))
            return ImgErrUnsupported;
        return WriteJpegPage(desc, qFactor, rows);
    }
    if (!tiffsupport::IsTiffFormat(format) || m_jpeg)
        return ImgErrUnsupported;
    if (m_src == nullptr && m_existing > 0)
        return ImgErrUnsupported; // the kept target is a JPEG file
    if (int r = OpenOutput(); r != ImgOk)
        return r;
    const int position = pageNumber <= 0 ? INT32_MAX : pageNumber;
    const int before = std::max(0, std::min(position - 1 - m_out, m_existing - m_copied));
    if (int r = CopyExisting(before); r != ImgOk) {
        m_partial = true; // the copy may have left a directory half set up
        return r;
    }
    // The kept page at this position is dropped only once its replacement is complete: after a
    // failure the original stays in the file, at its place, as it was stored.
    const bool drops = replace && position == m_out + 1 && m_copied < m_existing;
    const int r = WriteTiffPage(desc, format, qFactor, greyPage, rows);
    if (r != ImgOk) {
        // Tags or rows of the failed page may already be in m_tif. The flag blocks further pages
        // and tells FinishTiff to leave this directory out.
        m_partial = true;
        return r;
    }
    // Advancing m_copied without copying is what removes the old page. Replacing page 2 of 3: one
    // kept page is copied, the new one becomes page 2, m_copied goes from 1 to 2, and Commit
    // continues with old page 3. An appended page has position INT32_MAX and so drops nothing.
    if (drops)
        ++m_copied;
    ++m_out;
    ++m_written;
    return ImgOk;
}

// First settles the depth and photometric the page is stored with, then sets the tags, then pulls
// the rows one by one through `rows`, converting them where the stored form differs from the
// page's. Any failure return may leave m_tif with an unfinished directory; WritePage marks that.
int CPageFileWriter::WriteTiffPage(const CPageDesc& d, int format, int qFactor, bool greyPage,
                                   const RowSupplier& rows) {
    TIFF* tif = m_tif;
    const uint16_t compression = tiffsupport::CompressionOfFormat(format);
    const bool ccitt = compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
                       compression == COMPRESSION_CCITTFAX4;
    const bool jpeg = compression == COMPRESSION_JPEG;
    if (ccitt && d.bitsPerPixel != 1)
        return ImgErrUnsupported;
    const int greyKind = GreyKindOf(d);
    TargetShape t;
    const bool grey = greyPage && greyKind != 0;
    if (d.bitsPerPixel == 1) {
        if (jpeg) {
            t.bpp = 8;
            t.photometric = PHOTOMETRIC_MINISBLACK;
        } else {
            t.bpp = 1;
            // A 0 bit is white in page bitmaps, which is what MINISWHITE means, so the rows go out
            // unchanged.
            t.photometric = PHOTOMETRIC_MINISWHITE;
        }
    } else if (d.bitsPerPixel == 24) {
        t.bpp = 24;
        t.photometric = jpeg ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_RGB;
    } else if (grey) {
        t.bpp = jpeg ? 8 : d.bitsPerPixel;
        // Kind 2 is the inverted ramp. Without JPEG the indexes are stored as they are and the
        // photometric says that 0 is white; with JPEG the rows are converted to a normal ramp
        // instead.
        t.photometric = (greyKind == 2 && !jpeg) ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    } else {
        t.bpp = jpeg ? 24 : d.bitsPerPixel;
        t.photometric = jpeg ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_PALETTE;
    }
    if (t.bpp != d.bitsPerPixel || (jpeg && grey && greyKind == 2)) {
        // JPEG needs grey or RGB samples: expand through the palette / to a normal grey ramp.
        std::vector<RgbQuad> srcPal = FullPalette(d);
        if (!t.conv.Init(d.bitsPerPixel, srcPal, t.bpp))
            return ImgErrUnsupported;
        // Equal depths get this far only for a JPEG page with the inverted ramp, so this second
        // Init replaces the one above with an explicit target palette.
        if (t.bpp == 8 && d.bitsPerPixel == 8) {
            // same depth: map the inverted ramp onto the normal one
            std::vector<RgbQuad> ramp = CPageBitmap::DefaultPalette(8);
            t.conv.Init(8, srcPal, 8, ColourUsePalette, ramp.data(), 256);
        }
        t.convert = true;
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(d.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(d.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(t.bpp == 24 ? 8 : t.bpp));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(t.bpp == 24 ? 3 : 1));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Set before the fax and JPEG tags below, which libtiff accepts only after their codec is
    // selected.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, t.photometric);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(d.xResolution));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(d.yResolution));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    // Orientations 2 to 8 are written; 1 is the TIFF default and is left out.
    if (d.viewPerspective > ORIENTATION_TOPLEFT && d.viewPerspective <= ORIENTATION_LEFTBOT)
        TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<uint16_t>(d.viewPerspective));
    if (compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, format == FmtTiffFax3_2D ? GROUP3OPT_2DENCODING : 0u);
    if (jpeg) {
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, JpegQualityFromFactor(qFactor));
        if (t.photometric == PHOTOMETRIC_YCBCR) {
            TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
            // Lets libtiff take RGB rows and do the conversion to YCbCr and the chroma subsampling
            // itself.
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
    }
    if (t.photometric == PHOTOMETRIC_PALETTE) {
        const int n = 1 << t.bpp;
        std::vector<uint16_t> r(n), g(n), b(n);
        for (int i = 0; i < n && i < static_cast<int>(d.palette.size()); ++i) {
            // TIFF colour maps hold 16-bit values; 257 spreads a byte over the full range, so 255
            // becomes 65535 and 128 becomes 32896. Entries the palette lacks stay 0, which is
            // black.
            r[i] = static_cast<uint16_t>(d.palette[i].red * 257);
            g[i] = static_cast<uint16_t>(d.palette[i].green * 257);
            b[i] = static_cast<uint16_t>(d.palette[i].blue * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    const int64_t outBytes = CPageBitmap::RowBytesFor(d.width, t.bpp);
    uint32_t rps;
    // Strips aim at 256 KiB. JPEG strips are counted in groups of 16 rows, the block height with 2
    // by 2 subsampling. For rows of 7440 bytes that gives 262144 / 119040 = 2 groups or 32 rows,
    // and without JPEG 262144 / 7440 = 35 rows.
    if (jpeg)
        rps = 16 * std::max<int64_t>(1, (256 << 10) / std::max<int64_t>(1, outBytes * 16));
    else
        rps = static_cast<uint32_t>(std::max<int64_t>(1, (256 << 10) / std::max<int64_t>(1, outBytes)));
    // The cap takes effect only when one strip already holds the whole page, so it does not break
    // the multiple of 16 between the strips of a longer JPEG page.
    rps = static_cast<uint32_t>(std::min<int64_t>(rps, std::max<int64_t>(d.height, jpeg ? 16 : 1)));
    if (m_oneStrip)
        rps = static_cast<uint32_t>(std::max<int64_t>(d.height, 1));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
    // libtiff sizes its output buffer to a whole strip by default; a one-strip page is flushed
    // every MiB instead, so memory does not grow with the page.
    if (m_oneStrip)
        TIFFWriteBufferSetup(tif, nullptr, 1 << 20);

    std::vector<uint8_t> src(static_cast<size_t>(CPageBitmap::StrideFor(d.width, d.bitsPerPixel) + 16), 0);
    std::vector<uint8_t> out(static_cast<size_t>(std::max<int64_t>(outBytes, TIFFScanlineSize(tif)) + 16), 0);
    for (int64_t y = 0; y < d.height; ++y) {
        // The supplier's own code is passed on unchanged, so the caller can tell its failure from
        // a write error.
        int r = rows(y, src.data());
        if (r != ImgOk)
            return r;
        if (!StepOk("row"))
            return ImgErrWrite;
        uint8_t* line = src.data();
        if (t.convert) {
            t.conv.Convert(src.data(), out.data(), d.width);
            line = out.data();
        }
        // An error libtiff reports while writing the row counts as a failure even when the return
        // value looks good.
        const int before = m_tifErr.errors;
        if (TIFFWriteScanline(tif, line, static_cast<uint32_t>(y), 0) < 0 || m_tifErr.errors != before)
            return ImgErrWrite;
    }
    if (!TIFFWriteDirectory(tif))
        return ImgErrWrite;
    return ImgOk;
}

// Writes the whole JPEG file in one call, straight to the staged path, so Commit has nothing left
// to finish but the rename. Unlike the TIFF path it takes no greyPage flag: a grey palette alone
// decides for one component.
int CPageFileWriter::WriteJpegPage(const CPageDesc& d, int qFactor, const RowSupplier& rows) {
    if (!StepOk("open"))
        return ImgErrWrite;
    FILE* fp = std::fopen(QFile::encodeName(m_temp).constData(), "wb");
    if (!fp)
        return ImgErrWrite;
    m_jpeg = true;
    // Grey pages and 1-bit pages are written grey; palette pages in colour.
    const int greyKind = GreyKindOf(d);
    const int comps = (d.bitsPerPixel == 1 || greyKind) ? 1 : 3;
    CRowConverter conv;
    std::vector<RgbQuad> srcPal = d.palette;
    bool convert = false;
    // 1-bit and 4-bit grey rows are expanded to the 8-bit samples libjpeg takes. An 8-bit page
    // with a normal grey ramp needs no conversion, as its indexes already are the grey values.
    if (comps == 1 && d.bitsPerPixel != 8) {
        conv.Init(d.bitsPerPixel, srcPal, 8);
        convert = true;
    } else if (comps == 1 && greyKind == 2) {
        std::vector<RgbQuad> ramp = CPageBitmap::DefaultPalette(8);
        conv.Init(8, srcPal, 8, ColourUsePalette, ramp.data(), 256);
        convert = true;
    } else if (comps == 3 && d.bitsPerPixel != 24) {
        conv.Init(d.bitsPerPixel, srcPal, 24);
        convert = true;
    }
    JpegCState s{};
    int r = JpegCStart(&s, fp, d.width, d.height, comps, d.xResolution, d.yResolution,
                       JpegQualityFromFactor(qFactor));
    std::vector<uint8_t> src(static_cast<size_t>(CPageBitmap::StrideFor(d.width, d.bitsPerPixel) + 16), 0);
    std::vector<uint8_t> out(static_cast<size_t>(d.width * comps + 16), 0);
    for (int64_t y = 0; r == ImgOk && y < d.height; ++y) {
        r = rows(y, src.data());
        if (r == ImgOk && !StepOk("row"))
            r = ImgErrWrite;
        if (r != ImgOk)
            break;
        uint8_t* line = src.data();
        if (convert) {
            conv.Convert(src.data(), out.data(), d.width);
            line = out.data();
        }
        r = JpegCWrite(&s, line);
    }
    // A failed start or row skips the finish but still runs the clean-up below, so the compressor
    // and fp are released on every path.
    if (r == ImgOk)
        r = JpegCFinish(&s);
    JpegCDestroy(&s);
    // Buffered data may reach the disk only now, so a full disk can show up here. An earlier error
    // code is kept over this one.
    if (std::fflush(fp) != 0 || std::ferror(fp))
        r = r == ImgOk ? ImgErrWrite : r;
    std::fclose(fp);
    if (r != ImgOk) {
        QFile::remove(m_temp);
        // The session is back to having no output; a Commit after this leaves the target untouched
        // and returns ImgOk.
        m_jpeg = false;
        return r;
    }
    ++m_out;
    ++m_written;
    return ImgOk;
}

int CPageFileWriter::FinishTiff() {
    if (m_partial) {
        // Drop the page that failed part-way: libtiff writes the directory of the page it holds
        // when it closes, so the complete pages are copied into a fresh file without it.
        TIFFClose(m_tif);
        m_tif = nullptr;
        if (m_out == 0 && m_copied >= m_existing)
            return ImgFailure; // nothing to keep
        // The damaged file moves aside so that the rebuilt one can take the staged path that
        // m_stage will commit.
        const QString partial = m_temp + QStringLiteral(".x");
        QFile::remove(partial);
        if (!QFile::rename(m_temp, partial))
            return ImgErrWrite;
        tiffsupport::ErrorState partialErr;
        TIFF* in = tiffsupport::Open(partial, "r", &partialErr);
        m_tif = tiffsupport::Open(m_temp, TiffWriteMode(m_bigEndian, m_bigTiff), &m_tifErr);
        bool ok = in && m_tif;
        // The complete pages are directories 0 to m_out - 1; the failed page, if libtiff wrote it,
        // comes after them and is not reached.
        for (int d = 0; ok && d < m_out; ++d)
            ok = TIFFSetDirectory(in, static_cast<tdir_t>(d)) && CopyPageRaw(in, m_tif);
        if (in)
            TIFFClose(in);
        QFile::remove(partial);
        if (!ok)
            return ImgErrWrite;
    }
    // Kept pages after the last new one follow here, including one whose replacement failed, as
    // m_copied was not advanced past it.
    if (int r = CopyExisting(m_existing - m_copied); r != ImgOk)
        return r;
    // TIFFClose returns nothing, so a failed last flush can be seen only in the error count.
    const int before = m_tifErr.errors;
    TIFFClose(m_tif);
    m_tif = nullptr;
    return m_tifErr.errors == before ? ImgOk : ImgErrWrite;
}

// After a failed page this can still return ImgOk for the pages that were saved; the failure
// itself was reported by WritePage or CopyStoredPage.
int CPageFileWriter::Commit() {
    if (!m_active)
        return ImgFailure;
    int r = ImgOk;
    if (m_tif) {
        r = FinishTiff();
    } else if (!m_jpeg) {
        // No page was written. Only kept pages that were dropped would change the target.
        Abort();
        return ImgOk;
    }
    // The old file is closed only after FinishTiff has taken the remaining kept pages from it, and
    // before the new file replaces it.
    if (m_src) {
        TIFFClose(m_src);
        m_src = nullptr;
    }
    // The staged file is synced and renamed over the target only when every step went well.
    if (r == ImgOk && (!StepOk("sync") || !StepOk("rename") || !m_stage->CommitStaged()))
        r = ImgErrWrite;
    if (r != ImgOk)
        m_stage->Abort();
    m_stage.reset();
    // The lock is given up after the rename, so another writer that honours it cannot start on the
    // target in between.
    m_lock.Release();
    m_active = false;
    return r;
}

// May be called at any time and repeatedly. m_tif is closed before the stage is discarded, because
// closing can still write to the staged file. The page counters and m_partial keep their values
// until the next Begin.
void CPageFileWriter::Abort() {
    if (m_tif) {
        TIFFClose(m_tif);
        m_tif = nullptr;
    }
    if (m_src) {
        TIFFClose(m_src);
        m_src = nullptr;
    }
    if (m_stage)
        m_stage->Abort();
    m_stage.reset();
    m_lock.Release();
    m_active = false;
    m_jpeg = false;
}
