#pragma once

#include <QByteArray>
#include <cstdint>
#include <vector>

// The KVD container read and written by the tests themselves, from the layout that
// libs/kvdapi/FORMAT.md describes and without the KVD library: what the library writes is
// compared with bytes made here, and what it stored is taken out of a file here.
namespace kvdlayout {

struct StoredPage {
    uint32_t storage = 1;   // 1 TIFF, 2 JPEG, 3 two planes
    uint32_t colorKind = 1; // 1 bilevel, 8 grey, 24 colour, 11 red-black
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t dpi = 0;
    uint32_t scale = 100000;
    QByteArray images[2]; // images[1] only for two-plane pages
};

struct Document {
    uint32_t format = 2;
    uint32_t flags = 0;
    std::vector<StoredPage> pages;
};

// The file's bytes for the document: header, then every page record with its images.
QByteArray Assemble(const Document& doc);
// The document a file holds; false when the bytes do not follow the layout (a length past the
// end, bytes left over, a record of another size).
bool Parse(const QByteArray& file, Document& doc);

} // namespace kvdlayout
