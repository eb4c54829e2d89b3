#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

// One-page PDF files made by hand, so a test can make any claim: an image of a size its data
// cannot hold, or one larger than a page may be, in a file of a few kilobytes.
namespace fixtures {

struct PdfClaim {
    int64_t width = 8;
    int64_t height = 8;
    int bitsPerComponent = 8;
    QByteArray colourSpace = "/DeviceGray";
    QByteArray filter; // the /Filter value ("/FlateDecode", "[/ASCII85Decode /FlateDecode]"); none when empty
    QByteArray decodeParms; // the /DecodeParms value; none when empty
    QByteArray data;        // the image stream, as stored
};

// The file: catalog, page tree, one page drawing the image over a MediaBox at 72 dpi, its content
// stream, the image, and a cross-reference table.
QByteArray ClaimPdf(const PdfClaim& claim);
bool WriteClaimPdf(const QString& path, const PdfClaim& claim);

// A one-page file of several images (/Im1, /Im2 ...) drawn as its content stream says. An image
// without a colour space is a stencil (/ImageMask true).
struct PdfPageClaim {
    std::vector<PdfClaim> images;
    std::vector<QByteArray> extras;    // further entries of each image's dictionary ("/Decode [1 0]")
    QByteArray content;                // empty: /Im1 drawn over the MediaBox
    int pageWidth = 0, pageHeight = 0; // the MediaBox in points; 0: the first image's size
};
QByteArray PagePdf(const PdfPageClaim& page);
bool WritePagePdf(const QString& path, const PdfPageClaim& page);
// A stencil of plain 1-bit samples, rows starting on a byte.
PdfClaim StencilClaim(int width, int height, const QByteArray& samples);

} // namespace fixtures
