#include "formats/JTConv.h"
#include "formats/CBufferedTiffOutput.h"
#include "formats/FormatSettings.h"
#include "formats/JpegErrorManager.h"
#include "formats/ProgressSink.h"
#include "formats/TIFFUty.h"
#include "imaging/AllocationLimit.h"
#include "imaging/JpegSupport.h"
#include "platform/OpenRegularFile.h"

#include <QFile>
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

bool CJTConv::IsCompleteJpeg(const QString& path) {
    const int fd = OpenRegularFile(path, O_RDONLY);
    if (fd < 0)
        return false;
    // A file that a writer of ours still holds locked is not complete yet.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    bool complete = false;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size > 3) {
        unsigned char head[2] = {0, 0}, tail[2] = {0, 0};
        complete = ::pread(fd, head, 2, 0) == 2 && ::pread(fd, tail, 2, size - 2) == 2 && head[0] == 0xFF &&
                   head[1] == 0xD8 && tail[0] == 0xFF && tail[1] == 0xD9;
    }
    ::close(fd);
    return complete;
}

namespace {

void Progress(CProgressSink* a, CProgressSink* b, int pos) {
    if (b)
        b->SetPos(pos);
    if (a)
        a->SetPos(pos);
}

// Density of the JFIF header in dots per inch; 400 when missing or out of range.
void JfifDpi(const jpeg_decompress_struct& d, double* x, double* y) {
    double dx = d.X_density, dy = d.Y_density;
    if (d.density_unit == 2) {
        dx *= 2.54;
        dy *= 2.54;
    } else if (d.density_unit != 1) {
        *x = *y = 400;
        return;
    }
    if (dx <= 1 || dy <= 1 || dx > 600 || dy > 600) {
        *x = *y = 400;
        return;
    }
    *x = dx;
    *y = dy;
}

} // namespace

int CJTConv::JpegToTIFF(CProgressSink* progressA, const QString& jpegPath, const QString& tiffPath,
                        int byteOrderIntel, CProgressSink* progressB) {
    const CFormatSettings settings = GetFormatSettings();
    const uint16_t compression =
        settings.tiffCompressionTypeGray != 0 ? COMPRESSION_PACKBITS : COMPRESSION_NONE;
    CTIFFUty::InstallDiagnosticHandlers();
    const QByteArray tiffNative = QFile::encodeName(tiffPath);

    jpeg_decompress_struct cinfo;
    JpegErrorManager jerr;
    FILE* volatile in = nullptr;
    TIFF* volatile tif = nullptr;
    // One row per strip: the rows reach the file in large pieces, not one write each.
    CBufferedTiffOutput output;
    volatile bool started = false;
    cinfo.err = InstallJpegErrorManager(jerr);
    if (setjmp(jerr.recover)) {
        // A fatal decoder error: nothing half-written stays behind.
        if (tif) {
            output.Close();
            ::unlink(tiffNative.constData());
        }
        jpeg_destroy_decompress(&cinfo);
        if (in)
            std::fclose(in);
        Progress(progressA, progressB, 0);
        return started ? 5 : 1;
    }
    jpeg_create_decompress(&cinfo);
    // A progressive file is held whole while it is decoded: bounded by the page limit.
    cinfo.mem->max_memory_to_use = static_cast<long>(PageAllocationLimit());
    in = OpenRegularFileStream(jpegPath, "rb");
    if (!in) {
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }
    jpeg_stdio_src(&cinfo, in);
    started = true;
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF); // Exif: the orientation of the picture
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.jpeg_color_space != JCS_GRAYSCALE)
        cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_width == 0 || cinfo.output_height == 0 || cinfo.output_components == 0) {
        jpeg_abort_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        std::fclose(in);
        return 5;
    }
    tif = output.Open(tiffPath, byteOrderIntel != 0 ? "wl" : "wb");
    if (!tif) {
        jpeg_abort_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        std::fclose(in);
        return 1;
    }
    double xdpi = 400, ydpi = 400;
    JfifDpi(cinfo, &xdpi, &ydpi);
    const uint32_t width = cinfo.output_width, height = cinfo.output_height;
    const int comps = cinfo.output_components;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, comps);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, comps == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(xdpi));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(ydpi));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    // The page is viewed as the camera's Exif block says the picture is.
    if (const int orientation = jpegsupport::ExifOrientation(cinfo); orientation != ORIENTATION_TOPLEFT)
        TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<uint16_t>(orientation));
    for (CProgressSink* p : {progressB, progressA})
        if (p) {
            p->SetPos(0);
            p->SetRange(0, static_cast<int>(height));
        }

    // The row belongs to the decoder's memory, which jpeg_destroy_decompress frees on every way
    // out: a decoder error leaves this function by longjmp, past any destructor.
    JSAMPARRAY rows = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                 static_cast<JDIMENSION>(width) * JDIMENSION(comps), 1);
    bool ok = true;
    while (ok && cinfo.output_scanline < height) {
        const JDIMENSION before = cinfo.output_scanline;
        const JDIMENSION got = jpeg_read_scanlines(&cinfo, rows, 1);
        if (got == 0 || cinfo.output_scanline <= before) {
            ok = false;
            break;
        }
        ok = TIFFWriteScanline(tif, rows[0], before, 0) == 1;
        if (cinfo.output_scanline % 1000 == 0)
            Progress(progressA, progressB, static_cast<int>(cinfo.output_scanline));
    }
    if (ok)
        ok = TIFFFlush(tif) == 1;
    ok = output.Close() && ok;
    tif = nullptr;
    if (!ok) {
        ::unlink(tiffNative.constData());
        jpeg_abort_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        std::fclose(in);
        Progress(progressA, progressB, 0);
        return 5;
    }
    Progress(progressA, progressB, 0);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(in);
    return 0;
}

namespace {

// The first warning of a decoder that runs out of data (a marker or the end of the file where
// blocks were expected) tells the row of blocks it was reading.
struct LineCountErrors {
    JpegErrorManager base;
    long dataEndRow = -1;
};

void NoteDataEnd(j_common_ptr cinfo, int level) {
    if (level >= 0)
        return;
    cinfo->err->num_warnings++;
    auto* errors = reinterpret_cast<LineCountErrors*>(cinfo->err);
    if (errors->dataEndRow < 0 && cinfo->is_decompressor)
        errors->dataEndRow = static_cast<long>(reinterpret_cast<j_decompress_ptr>(cinfo)->input_iMCU_row);
}

} // namespace

int CJTConv::CountJpegLines(const QString& jpegPath) {
    static_assert(offsetof(LineCountErrors, base) == 0);
    jpeg_decompress_struct cinfo;
    LineCountErrors jerr;
    FILE* volatile in = nullptr;
    cinfo.err = InstallJpegErrorManager(jerr.base);
    cinfo.err->emit_message = NoteDataEnd;
    if (setjmp(jerr.base.recover)) {
        jpeg_destroy_decompress(&cinfo);
        if (in)
            std::fclose(in);
        return 0;
    }
    jpeg_create_decompress(&cinfo);
    in = OpenRegularFileStream(jpegPath, "rb");
    if (!in) {
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    jpeg_stdio_src(&cinfo, in);
    jpeg_read_header(&cinfo, TRUE);
    // Only the count matters: the cheapest decoding does.
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&cinfo);
    const long rowHeight = static_cast<long>(cinfo.max_v_samp_factor) * DCTSIZE;
    const size_t stride = static_cast<size_t>(cinfo.output_width) * cinfo.output_components;
    constexpr int kLinesPerCall = 16;
    // In the decoder's memory, freed by jpeg_destroy_decompress also after a decoder error.
    JSAMPARRAY rows = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                 static_cast<JDIMENSION>(stride), kLinesPerCall);
    while (cinfo.output_scanline < cinfo.output_height && jerr.dataEndRow < 0) {
        if (jpeg_read_scanlines(&cinfo, rows, kLinesPerCall) == 0)
            break;
    }
    long lines =
        jerr.dataEndRow >= 0 ? jerr.dataEndRow * rowHeight : static_cast<long>(cinfo.output_scanline);
    lines = std::min(lines, static_cast<long>(cinfo.output_height));
    jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(in);
    return static_cast<int>(lines);
}
