#pragma once

#include "imaging/ImageFileInfo.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <jpeglib.h>

// libjpeg decoding with its errors turned into result codes. The state is plain C data so that
// setjmp/longjmp cross no destructors.
namespace jpegsupport {

struct JpegErr {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    int warnings;
    bool truncated; // the file ended before the picture's last block
};

struct JpegState {
    jpeg_decompress_struct cinfo;
    JpegErr err;
    FILE* fp = nullptr;
    bool created = false;
    bool started = false;
    bool cmyk = false;
    bool adobeInverted = false;
};

// Opens the file and reads its header (and starts decompressing when start). ImgOk or a failure.
int JpegOpen(JpegState* s, const char* path, bool start);
// Reads the next scanline. ImgOk or ImgErrCorrupt.
int JpegReadLine(JpegState* s, uint8_t* line);
void JpegClose(JpegState* s);
// The orientation the Exif block gives the picture (as the TIFF Orientation tag numbers it; 1
// when there is none). The APP1 markers must have been saved (JpegOpen saves them).
int ExifOrientation(const jpeg_decompress_struct& c);
// File information from the header.
void JpegDescribe(const jpeg_decompress_struct& c, CImageFileInfo& info);

} // namespace jpegsupport
