#pragma once

#include <QString>
#include <cstdint>
#include <tiffio.h>

// Whether the data a TIFF page stores can describe the rows its header claims.
//
// A page bitmap is allocated at the size the header gives, so a file of a few hundred bytes that
// claims a page of 100000 x 100000 pixels would make a reader take gigabytes and decode white
// rows for seconds. Every coding has a least number of bytes that can describe a row (exactly
// the row for uncompressed data, one bit a row for Group 3 and 4, the coding's largest expansion
// for PackBits, LZW and Deflate, one bit per MCU for Huffman-coded JPEG); a page whose stored
// bytes fall below that for its claimed rows is refused before anything of it is decoded.
// Codings without such a bound (arithmetic-coded JPEG, old-style JPEG, LZMA, ZSTD ...) pass; the
// page allocation limit still holds them.
struct CStoredDataCheck {
    // The coding the bound was taken for (the reason said to the user).
    enum class Coding { None, Uncompressed, PackBits, Lzw, Deflate, CcittRle, CcittFax3, CcittFax4, Jpeg };

    bool holds = true; // the stored data can describe the claimed rows
    Coding coding = Coding::None;
    int64_t width = 0; // the claim
    int64_t height = 0;
    uint64_t stored = 0; // bytes of the page's strips or tiles that are in the file
    uint64_t least = 0;  // the least number of bytes that can describe the claimed rows
};

// The least number of bytes that can describe height rows of width pixels in the coding, whose
// rows take uncompressedBytes in all without compression; 0 for Coding::None (no bound known).
uint64_t LeastStoredBytes(CStoredDataCheck::Coding coding, uint64_t width, uint64_t height,
                          uint64_t uncompressedBytes);
// The most bytes one stored byte of the coding can give when decoded (1 for uncompressed data).
uint64_t MostBytesPerStoredByte(CStoredDataCheck::Coding coding);

namespace tiffsupport {
// Checks the current directory of tif. Reads only the strip table (and, for a JPEG page whose
// bound fails, the headers of its strips).
CStoredDataCheck CheckStoredData(TIFF* tif);
} // namespace tiffsupport

// Checks page `page` (1-based) of a file. ImgOk when the page can be read as far as this check
// goes (files other than TIFF and JPEG always), ImgErrDataShort when its stored data cannot
// describe its rows (a JPEG file: the MCUs its frame header claims), or the failure of opening the
// page (ImgErrNotFound, ImgErrCorrupt, ImgErrBadPage).
int CheckPageStoredData(const QString& path, int page, CStoredDataCheck* check = nullptr);

// Why such a page is refused: its claim, the bytes there are and the least its coding needs.
QString StoredDataShortReason(const CStoredDataCheck& check);
// The one message that refuses such a page of `file` (the name shown), with the reason.
QString StoredDataShortMessage(const QString& file, const CStoredDataCheck& check);
// The message refusing page `page` of `path` when its stored data cannot describe its rows, else
// an empty text. `shown` is the name the message gives (the path when empty).
QString StoredDataRefusal(const QString& path, int page, const QString& shown = QString());
