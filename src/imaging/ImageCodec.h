#pragma once

#include "imaging/ImageFileInfo.h"
#include "imaging/PageBitmap.h"
#include "imaging/PageFileWriter.h"
#include "imaging/PageRowReader.h"

#include <QString>
#include <functional>

// Save options of a page save: where the page goes and how.
struct CImageSaveOptions {
    uint32_t flags = 0; // ImgSaveOption bits
    int pageNumber = 1; // 1-based
    int packBits1 = 0;  // the two PackBits values (kept for callers; libtiff chooses its own runs)
    int packBits2 = 0;
};

// Load, save and convert by format code. Files are TIFF (every codec libtiff has, strips and
// tiles, many pages), JPEG, or a format a registered handler reads or writes.
class CImageCodec {
public:
    // Called after each row is read or written, with the row number.
    using RowProgress = std::function<void(int64_t row)>;
    // Supplies rows of a bitmap being saved: copies rowCount rows from firstRow into buffer.
    using SaveRowSupplier =
        std::function<int(const CPageBitmap& bitmap, uint8_t* buffer, int64_t firstRow, int rowCount)>;

    // Loads page `page` (1-based) at its own depth (wantBpp 0) or converted to wantBpp.
    static int LoadPage(const QString& path, int page, int wantBpp, unsigned loadFlags, CPageBitmap& bitmap,
                        const RowProgress& progress = {});

    // Saves the bitmap as a page. When KeepsExistingPages(options) the page is inserted at
    // options.pageNumber (SaveOptReplacePage: written over that page); otherwise the target is
    // written anew. bpp: the depth to write (0 or the bitmap's own: unchanged).
    // saveFlags SaveFlagGrey: the 8-bit page is a grey page.
    static int SavePage(const QString& path, const CPageBitmap& bitmap, int format, int bpp,
                        int qualityFactor, unsigned saveFlags, const CImageSaveOptions* options,
                        const SaveRowSupplier& rows = {});

    // Converts page `page` of a file into the target (options as for SavePage), row by row.
    static int ConvertFile(const QString& source, const QString& target, int format, int bpp,
                           int qualityFactor, int page, const CImageSaveOptions* options,
                           const RowProgress& progress = {});

    // Streams the reader's remaining rows into one page of an open writer session. readFailed
    // (optional) tells whether a failure came from reading the source rather than writing.
    static int StreamPage(CPageRowReader& reader, CPageFileWriter& writer, int position, bool replace,
                          int format, int qualityFactor, bool greyPage, const RowProgress& progress = {},
                          bool* readFailed = nullptr);

    // True when a save with these options keeps the target's existing pages: a page number above
    // 1, or an insert or replace flag. Otherwise the target is written anew.
    static bool KeepsExistingPages(const CImageSaveOptions* options);

    // The bound on retries while a target is busy (milliseconds); tests shorten it.
    static int BusyRetryLimitMs();
    static void SetBusyRetryLimitMs(int ms);
};
