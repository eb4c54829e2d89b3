#pragma once

// Numbered fixture pages for the page-structure tests: page i is 64 + 8 i pixels wide, so the
// page order of a file can be read back from the page widths.

#include "support/FixtureImages.h"

#include <QFile>
#include <QString>
#include <tiffio.h>
#include <vector>

namespace pagetest {

inline int WidthOf(int page) {
    return 64 + 8 * page;
}

inline std::vector<fixtures::Page>
NumberedPages(int count, int first = 1, fixtures::Kind kind = fixtures::Kind::Bilevel, int height = 40) {
    std::vector<fixtures::Page> pages;
    for (int i = 0; i < count; ++i)
        pages.push_back(fixtures::MakePage(kind, WidthOf(first + i), height, COMPRESSION_NONE, i));
    return pages;
}

// The pages of a TIFF file as page numbers (from their widths; 0 for a width of no numbered page).
inline std::vector<int> PageOrder(const QString& path) {
    std::vector<int> order;
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return order;
    do {
        uint32_t w = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        order.push_back(w >= 72 && (w - 64) % 8 == 0 ? int(w - 64) / 8 : 0);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return order;
}

} // namespace pagetest
