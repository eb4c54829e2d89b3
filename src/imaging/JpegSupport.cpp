/*
 * Reads JPEG headers and scanlines through libjpeg, whose fatal errors jump back to the setjmp of
 * the function in progress. The jump target lives in the state and dies when that function
 * returns, so each function sets it anew before libjpeg calls that can fail. JpegOpen comes first,
 * JpegReadLine needs it called with start, and JpegClose ends the state, also after a failed open.
 */
#include "imaging/JpegSupport.h"

#include "imaging/AllocationLimit.h"
#include "imaging/FileResolution.h"
#include "imaging/ImagingTypes.h"
#include "platform/OpenRegularFile.h"

#include <QFile>
#include <cstring>
#include <jerror.h>

namespace jpegsupport {

namespace {
void JpegErrorExit(j_common_ptr cinfo) {
    // This cast holds because mgr is the first member of JpegErr; it must stay first.
    auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
    // libjpeg does not allow error_exit to return, so it leaves by the jump.
    longjmp(e->jump, 1);
}
void JpegOutput(j_common_ptr) {}
void JpegEmit(j_common_ptr cinfo, int level) {
    // Negative levels are warnings about damaged data; the others are trace messages.
    if (level < 0) {
        auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
        ++e->warnings;
        // The data ended before the last block: the rest of the picture is made up by libjpeg.
        if (cinfo->err->msg_code == JWRN_JPEG_EOF)
            e->truncated = true;
    }
}

} // namespace

int ExifOrientation(const jpeg_decompress_struct& c) {
    for (jpeg_saved_marker_ptr m = c.marker_list; m; m = m->next) {
        // 14 bytes are the six of the Exif mark and the eight of the TIFF header behind it, so the
        // reads of t[0] and t[1] and of the offset stay inside.
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 14 || std::memcmp(m->data, "Exif\0\0", 6) != 0)
            continue;
        const uint8_t* t = m->data + 6;
        const size_t n = m->data_length - 6;
        const bool le = t[0] == 'I' && t[1] == 'I';
        if (!le && !(t[0] == 'M' && t[1] == 'M'))
            return 1;
        auto u16 = [&](size_t at) {
            // A read past the block gives 0 instead of failing, so a wild directory offset yields
            // no entries.
            return at + 2 <= n ? uint32_t(le ? t[at] | t[at + 1] << 8 : t[at] << 8 | t[at + 1]) : 0u;
        };
        auto u32 = [&](size_t at) {
            return at + 4 <= n ? (le ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2)) : 0u;
        };
        const size_t ifd = u32(4);
        const uint32_t entries = u16(ifd);
        for (uint32_t i = 0; i < entries; ++i) {
            // Entries of 12 bytes follow a two-byte count: with the directory at 8, entry 1 starts
            // at 8 + 2 + 12 = 22.
            const size_t e = ifd + 2 + 12 * size_t(i);
            if (e + 12 > n)
                break;
            if (u16(e) == 274 && u16(e + 2) == 3) {
                const uint32_t v = u16(e + 8);
                return v >= 1 && v <= 8 ? int(v) : 1;
            }
        }
        return 1;
    }
    return 1;
}

int JpegOpen(JpegState* s, const char* path, bool start) {
    s->fp = OpenRegularFileStream(QFile::decodeName(path), "rb");
    if (!s->fp)
        return ImgErrNotFound;
    s->cinfo.err = jpeg_std_error(&s->err.mgr);
    s->err.mgr.error_exit = JpegErrorExit;
    s->err.mgr.output_message = JpegOutput;
    s->err.mgr.emit_message = JpegEmit;
    s->err.warnings = 0;
    s->err.truncated = false;
    // Errors from here on land in this branch; what was opened stays in the state for JpegClose.
    if (setjmp(s->err.jump))
        return ImgErrCorrupt;
    jpeg_create_decompress(&s->cinfo);
    s->created = true;
    // A progressive file is held whole (as coefficients) while it is decoded: its memory is
    // bounded by the page limit, so a small file claiming a huge page fails instead of taking
    // all there is.
    s->cinfo.mem->max_memory_to_use = static_cast<long>(PageAllocationLimit());
    jpeg_stdio_src(&s->cinfo, s->fp);
    // Markers must be requested before the header is read, or libjpeg drops them.
    jpeg_save_markers(&s->cinfo, JPEG_APP0 + 14, 0xFFFF);
    jpeg_save_markers(&s->cinfo, JPEG_APP0 + 1, 0xFFFF); // Exif: the orientation of the picture
    jpeg_read_header(&s->cinfo, TRUE);
    // libjpeg turns YCCK into CMYK but neither into RGB, so the rows come out as CMYK and the
    // flags tell the reader of them.
    if (s->cinfo.jpeg_color_space == JCS_CMYK || s->cinfo.jpeg_color_space == JCS_YCCK) {
        s->cinfo.out_color_space = JCS_CMYK;
        s->cmyk = true;
        s->adobeInverted = s->cinfo.saw_Adobe_marker;
    } else if (s->cinfo.num_components == 1) {
        s->cinfo.out_color_space = JCS_GRAYSCALE;
    } else {
        s->cinfo.out_color_space = JCS_RGB;
    }
    if (start) {
        jpeg_start_decompress(&s->cinfo);
        s->started = true;
    }
    return ImgOk;
}

int JpegReadLine(JpegState* s, uint8_t* line) {
    if (setjmp(s->err.jump))
        return ImgErrCorrupt;
    JSAMPROW row = line;
    if (jpeg_read_scanlines(&s->cinfo, &row, 1) != 1)
        return ImgErrCorrupt;
    return ImgOk;
}

void JpegClose(JpegState* s) {
    if (s->created) {
        // An error while destroying jumps back here with a non-zero value, and the stream is still
        // closed below.
        if (!setjmp(s->err.jump))
            jpeg_destroy_decompress(&s->cinfo);
    }
    if (s->fp)
        std::fclose(s->fp);
    s->fp = nullptr;
    s->created = false;
}

void JpegDescribe(const jpeg_decompress_struct& c, CImageFileInfo& info) {
    info.format = FmtJpegFile;
    info.width = c.image_width;
    info.height = c.image_height;
    info.bitsPerPixel = c.num_components == 1 ? 8 : 24;
    info.order = c.num_components == 1 ? kOrderGrey : 0;
    info.pageCount = 1;
    // Densities in dots per inch or centimetre; one of them 0 takes the other's (72 dpi without any).
    double x = 0, y = 0;
    if (c.saw_JFIF_marker && (c.density_unit == 1 || c.density_unit == 2)) {
        // For example 118 dots per centimetre become 118 x 2.54 = 299.72 dpi. Any other unit gives
        // only a proportion, so x and y stay 0.
        const double f = c.density_unit == 2 ? 2.54 : 1.0;
        x = c.X_density * f;
        y = c.Y_density * f;
    }
    const FileDpi dpi = ChooseFileDpi(x, y, 72);
    info.xResolution = dpi.x;
    info.yResolution = dpi.y;
    info.viewPerspective = ExifOrientation(c);
}

} // namespace jpegsupport
