#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <tiffio.h>

// Why a page of a TIFF file cannot be converted, found by looking at the page after a conversion
// failed without saying why: the page, the strip (or tile) where it applies, and the cause, in the
// user's words. Causes it knows: samples the program does not read (floating-point samples, 16-bit
// CMYK, 12-bit JPEG), a strip the strip table cannot give (no bytes, an offset or a byte count past
// the end of the file), a JPEG strip whose frame does not fit the page (its size, precision or
// sampling) or names tables it does not define, stored data that cannot describe the rows, and
// strip data that does not decode (damaged LZW or Deflate data ...), with libtiff's word for it.
class CTiffPageFault {
public:
    // The reason for page `page` (1-based) of the file; empty when none of the causes is found.
    // Without decodeStrips only the page's description, its strip table and the heads of its JPEG
    // strips are looked at. The reason names page `shownPage` when it is given, else `page`.
    static QString Find(const QString& path, int page, bool decodeStrips = true, int shownPage = 0);
    // The reason for the first page of the file found at fault; empty when none is. Without
    // decodeStrips no strip is decoded, as for Find.
    static QString FindInFile(const QString& path, bool decodeStrips = true);
    // The reason the JPEG strips of the page `tif` is set to (page `page`, 1-based) cannot be
    // decoded as the page's: the first strip whose head (after the page's shared tables) does not
    // fit the page or lacks a whole table it uses. Empty when none, or for pages of other codings.
    static QString JpegStripsFault(TIFF* tif, int page);
    // The reason JPEG strip `stripIndex` (0-based) of page `page` (1-based) cannot be decoded as
    // the page's: its frame, read from the strip's head after the page's tables (may be empty), is
    // not the strip's size, width by rows (a page's last strip may keep the full strip height).
    // Empty when it is, or when the head holds no frame. Asked before the strip is decoded: libjpeg
    // makes its buffers at the size the frame claims.
    static QString JpegFrameSizeFault(const uint8_t* tables, size_t tablesSize, const uint8_t* strip,
                                      size_t stripSize, uint32_t width, uint32_t rows, bool lastStrip,
                                      int page, uint32_t stripIndex);
};
