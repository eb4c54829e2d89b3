#include "imaging/JpegSupport.h"

#include "imaging/AllocationLimit.h"
#include "imaging/ImagingTypes.h"

namespace jpegsupport {

namespace {
void JpegErrorExit(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<JpegErr*>(cinfo->err);
    longjmp(e->jump, 1);
}
void JpegOutput(j_common_ptr) {}
void JpegEmit(j_common_ptr cinfo, int level) {
    if (level < 0)
        ++reinterpret_cast<JpegErr*>(cinfo->err)->warnings;
}

} // namespace

int JpegOpen(JpegState* s, const char* path, bool start) {
    s->fp = std::fopen(path, "rb");
    if (!s->fp)
        return ImgErrNotFound;
    s->cinfo.err = jpeg_std_error(&s->err.mgr);
    s->err.mgr.error_exit = JpegErrorExit;
    s->err.mgr.output_message = JpegOutput;
    s->err.mgr.emit_message = JpegEmit;
    s->err.warnings = 0;
    if (setjmp(s->err.jump))
        return ImgErrCorrupt;
    jpeg_create_decompress(&s->cinfo);
    s->created = true;
    // A progressive file is held whole (as coefficients) while it is decoded: its memory is
    // bounded by the page limit, so a small file claiming a huge page fails instead of taking
    // all there is.
    s->cinfo.mem->max_memory_to_use = static_cast<long>(PageAllocationLimit());
    jpeg_stdio_src(&s->cinfo, s->fp);
    jpeg_save_markers(&s->cinfo, JPEG_APP0 + 14, 0xFFFF);
    jpeg_read_header(&s->cinfo, TRUE);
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
    double x = 72, y = 72;
    if (c.saw_JFIF_marker && c.X_density > 0 && c.Y_density > 0) {
        if (c.density_unit == 1) {
            x = c.X_density;
            y = c.Y_density;
        } else if (c.density_unit == 2) {
            x = c.X_density * 2.54;
            y = c.Y_density * 2.54;
        }
    }
    info.xResolution = x;
    info.yResolution = y;
}

} // namespace jpegsupport
