#pragma once

#include <QString>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <tiffio.h>
#include <vector>

#include "base/DefaultInitAllocator.h"
#include "formats/Group4AheadChecks.h"
#include "formats/Group4StripCheck.h"

// How one TIFF page becomes a PDF image stream.
enum class PdfImageRoute {
    RawStrips, // the page's compressed strips copied unchanged
    FlateRows, // rows decoded with libtiff and written as one Flate stream (samples kept)
    FlateRgba, // rows decoded to 8-bit RGB through libtiff's RGBA reader and written as Flate
};

// The source TIFF of one PDF conversion and the facts of its current page.
struct PdfPageSource {
    TIFF* tif = nullptr;
    QString path;
    int pageCount = -1;
    int currentPage = 0;
    std::vector<tdir_t> pageDirectories;        // the directory of every page (thumbnails are no pages)
    std::vector<Group4StripPlace> group4Strips; // of every page: where its one Group 4 strip lies
    uint16_t compression = 0;
    uint32_t width = 0;
    uint32_t length = 0;
    uint16_t samplesPerPixel = 0;
    uint16_t bitsPerSample = 0;
    uint16_t photometric = 0;
    float xResolution = 400; // dots per inch (centimetre units converted); 400 when absent
    float yResolution = 400;
    bool colour = false;
    // The Orientation tag: 3, 6 and 8 become the page's /Rotate (180, 90, 270) with the image
    // stream as it stands; the mirrored ones (2, 4, 5, 7) cannot be shown by turning the page.
    int orientation = 1;
    int rotate = 0;

    // What the writer does with the page (set by tiff_readPDFPageInfo).
    PdfImageRoute route = PdfImageRoute::FlateRows;
    int outBits = 8;                 // BitsPerComponent of the stream
    bool indexed = false;            // colour space is /Indexed with a palette stream
    bool rgbSpace = false;           // colour space is /DeviceRGB
    bool invertGrey = false;         // data is min-is-white: /Decode [1 0]
    int predictorColors = 0;         // non-zero: /DecodeParms with /Predictor 2 and this many colours
    bool jpegRgb = false;            // JPEG data without colour transform: /ColorTransform 0
    bool reverseBits = false;        // FillOrder 2 raw data: bits of every byte reversed on copy
    std::vector<uint8_t> jpegTables; // abbreviated JPEG strips: tables spliced in front of them
    // JPEG strips joined into one stream (restart markers between them): the stream's header
    // (tables, frame with the page's height, restart interval, scan header), then for every
    // strip its entropy-coded data [start, end) relative to the strip.
    std::vector<uint8_t> jpegJoinHeader;
    std::vector<std::pair<uint32_t, uint32_t>> jpegJoinScans;
    uint32_t jpegJoinInterval = 0; // the restart interval: one strip's MCUs
    // Every strip is coded again with one set of tables when written (its coefficients
    // unchanged), and the header comes from the first one: the strips carry Huffman tables of
    // their own, or one of them is not what the joined stream needs (found as they are written).
    bool jpegRecode = false;
    ByteBuffer copyBuffer; // reused by every page's strip copy (reads fill it: not cleared first)
    // Set while a document is written from the source: its Group 4 pages checked ahead of the
    // writer (null: each page's strip is checked as it is copied).
    CGroup4AheadChecks* group4Ahead = nullptr;
    std::unique_ptr<CGroup4AheadChecks> listedAhead; // checks started as the pages were listed
    // The document writer's own work file of staged pages: libtiff coded their Group 4 strips from
    // rows it had decoded a moment before, so they are copied without being walked again.
    bool codedByWriter = false;
};

// How many helper threads the writer's work on one page or one document runs on at most: one per
// core the process may use (those it was given), up to 8; 0 once the writer is kept to its own
// thread.
size_t PdfWriterHelpers();
// Keeps the writer's work on the calling thread (no helper threads, every check made in the
// writer's order), for runs that must take the same path whenever they are repeated with the same
// input: a fuzz replay counts which branches each input reaches, and which thread comes first to
// a shared wait changes that. Set before any document is written.
void KeepPdfWriterOnItsThread(bool keep = true);

// Result codes raised by the writers (the conversion ends with them).
enum : int {
    kPdfErrXObjectLength = -10,
    kPdfErrXObject = -11,
    kPdfErrProcset = -12,
    kPdfErrContents = -13,
    kPdfErrPage = -14,
    kPdfErrPages = -15,
    kPdfErrCatalog = -16,
    kPdfErrInfo = -17,
};

// The page rotation (/Rotate) that shows a page stored with this TIFF Orientation upright: 90,
// 180 or 270 for 6, 3 and 8; 0 for any other.
int PdfRotationOfOrientation(int orientation);
// Orientations 2, 4, 5 and 7: the page is viewed mirrored.
bool IsMirroredOrientation(int orientation);

// printf into the PDF being written; false when the write fails.
bool PdfPut(FILE* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// checkAhead: the writer takes the file's Group 4 pages in the file's order (those it takes), and
// their checks start on helper threads as the pages are listed.
int tiff_openPDFSource(PdfPageSource& source, const QString& path, bool checkAhead = false);
// Selects directory `page` and reads its facts. 0 when it cannot be selected.
int tiff_selectPDFPage(PdfPageSource& source, int page);
void tiff_readPDFPageInfo(PdfPageSource& source);
void tiff_closePDFSource(PdfPageSource& source);

// Object N + 3; start/end receive the positions around the stream data. 1 or kPdfErrXObject.
int tiff_writePDFXObject(PdfPageSource& source, FILE* out, unsigned long objectNumber, uint64_t* start,
                         uint64_t* end);
// Object N + 4. 1 or kPdfErrXObjectLength.
int tiff_writePDFXObjectLength(uint64_t start, uint64_t end, FILE* out);
// Object N + 5. 2 when the page is indexed and a palette must follow, 1 otherwise, kPdfErrPages.
int tiff_writePDFColorSpaceObject(PdfPageSource& source, FILE* out, unsigned long objectNumber);
// Palette stream (object N + 6) and its length (object N + 7); offsets receive both positions.
int tiff_writePDFPaletteObjects(PdfPageSource& source, FILE* out, unsigned long objectNumber,
                                uint64_t* paletteOffset, uint64_t* lengthOffset);
// The 2^bits palette entries, three bytes each.
void tiff_makePDFPalette(PdfPageSource& source, std::vector<uint8_t>& rgb);
