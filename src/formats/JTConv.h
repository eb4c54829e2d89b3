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

    // Lines of picture data a JPEG file holds before its data ends, counted in whole rows of
    // blocks (the frame header's height is only the most that is looked for). A scanner writes
    // its stream before it knows the page length; this is that length. 0 when nothing decodes.
    static int CountJpegLines(const QString& jpegPath);

    // 0 written; 1 the JPEG or TIFF file cannot be opened; 5 empty image or a row failed.
    // byteOrderIntel non-zero writes a little-endian TIFF.
    int JpegToTIFF(CProgressSink* progressA, const QString& jpegPath, const QString& tiffPath,
                   int byteOrderIntel, CProgressSink* progressB);
};
