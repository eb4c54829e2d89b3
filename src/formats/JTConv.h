#pragma once

#include <QString>

class CProgressSink;

// JPEG file to a one-page TIFF file.
class CJTConv {
public:
    virtual ~CJTConv() = default;

    // True when the file is longer than 3 bytes, starts FF D8 and ends FF D9, and no other
    // process of ours holds it open for writing.
    static bool IsCompleteJpeg(const QString& path);

    // 0 written; 1 the JPEG or TIFF file cannot be opened; 5 empty image or a row failed.
    // byteOrderIntel non-zero writes a little-endian TIFF.
    int JpegToTIFF(CProgressSink* progressA, const QString& jpegPath, const QString& tiffPath,
                   int byteOrderIntel, CProgressSink* progressB);
};
