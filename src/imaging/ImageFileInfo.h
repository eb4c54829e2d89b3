#pragma once

#include "imaging/ImagingTypes.h"

#include <QString>
#include <cstdint>

// What the program reads about one page of an image file without loading its pixels.
struct CImageFileInfo {
    int format = FmtUnknown; // format code of the page (ImgFormat)
    int64_t width = 0;
    int64_t height = 0;
    int bitsPerPixel = 0;   // 1, 4, 8 or 24 as a page bitmap would hold it
    int pageCount = 0;      // filled when asked for
    double xResolution = 0; // dpi
    double yResolution = 0;
    int order = 0;            // kOrderGrey for grey pages
    bool hasPalette = false;  // a colour-map (palette) page
    uint16_t compression = 0; // TIFF compression scheme (TIFF files only)
    uint16_t photometric = 0; // TIFF photometric (TIFF files only)
    bool tiled = false;
    // How the page is viewed, as the TIFF orientation tag numbers it (1 = rows top to bottom,
    // 5 to 8 = turned by a quarter); the rows are delivered as stored.
    int viewPerspective = 1;
};

// Describes page `page` (1-based) of a file; with wantPageCount the file's page count too.
// Returns ImgOk, ImgErrNotFound (missing or unreadable), ImgErrNotImage, ImgErrBadPage or
// ImgErrCorrupt. Safe on any thread.
int ReadImageFileInfo(const QString& path, int page, bool wantPageCount, CImageFileInfo& info);
