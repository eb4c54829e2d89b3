#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class CPDFParse;
class CPdfPageTree;
class CPdfPageCarrier;
class CPdfPageTextStore;
class CProgressSink;
struct OcrPageText;
struct PdfPageSource;

// Writes a TIFF file (one or many pages) as a PDF 1.3 file with one image per page.
// Results: 1 written; 0 CMYK first page, or the PDF cannot be created or written; -1 the
// re-encoded TIFF cannot be opened; -2 own re-encoding failed; -3 converter exit code 1;
// -4 converter failed otherwise (also: missing, crashed, timed out); -10..-17 an object writer
// failed; -100 the TIFF's pages cannot be read. errorText receives the message of a failure
// (at most 255 characters). On any failure no PDF file is left at pdfPath.
int convertTiffToPdf(const QString& pdfPath, CProgressSink* progress, QString* errorText,
                     const QString& tiffPath, bool localReencoding);

// One page of a PDF document: a page of a TIFF page source (its strips copied as the page
// source routes them), or a page of an existing PDF carried over unchanged (with its text layer
// when it has one). A TIFF page with words gets them as its invisible text layer (PdfTextLayer.h):
// the words `text` points at, or else those a store keeps for it until the page is written.
struct PdfDocumentPage {
    PdfPageSource* tiff = nullptr;
    int tiffPage = 0; // 0-based directory
    const OcrPageText* text = nullptr;
    const CPDFParse* pdf = nullptr;
    int pdfPage = 0; // 0-based page
    const CPdfPageTextStore* storedText = nullptr;
    size_t storedEntry = 0;
};
// Writes the pages, in order, as one PDF file beside the target and renames it over the target
// when complete. Results as convertTiffToPdf (1 written; -1 a page cannot be read; 0 or -10..-17
// a write failed); on failure the target is untouched.
int WritePdfDocument(const QString& pdfPath, const std::vector<PdfDocumentPage>& pages,
                     CProgressSink* progress, QString* errorText);

// Numbers the objects of the pages from `next` on (next is moved past them): pageObjects
// receives each page's object number. 1, or -1 when a page cannot be read.
int PlanPdfPages(const std::vector<PdfDocumentPage>& pages, CPdfPageCarrier& carrier, unsigned long& next,
                 std::vector<unsigned long>& pageObjects);
// Where an object of the file starts: called with its number and position.
using PdfObjectPlacer = std::function<void(unsigned long object, uint64_t offset)>;
// Writes the objects of one page that PlanPdfPages numbered (n: its page object; index: its
// place in the document) with `parent` as its page tree. 1 written; -1 the TIFF page cannot be
// read; 0 a carried page cannot be written; otherwise the failing object writer's code.
int WritePdfPageObjects(const PdfDocumentPage& page, int index, unsigned long n, CPdfPageCarrier& carrier,
                        FILE* out, unsigned long parent, const PdfObjectPlacer& place);

// Test seam: how many PDF documents were written whole, how many updates added pages to one in
// place, how often the external converter ran, and how many Group 4 strips were copied on the
// verdict of a walk of their codes.
struct PdfWriterCounts {
    int documents = 0;
    int updates = 0;
    int converterRuns = 0;
    int group4StripsWalked = 0;
};
void CountPdfUpdate();
void CountGroup4StripWalked();
PdfWriterCounts GetPdfWriterCounts();
void ResetPdfWriterCounts();

// The object writers of the document structure; each returns 1 or its error code.
int tiff_writePDFInfoObject(FILE* out);
int tiff_writePDFCatalogObject(FILE* out);
// A node of the page tree (object 3 the root) as "n 0 obj ... endobj".
int tiff_writePDFPagesObject(FILE* out, const CPdfPageTree& tree, unsigned long node);
// fontObject: the text layer's font (0: the page has none).
int tiff_writePDFPageObject(PdfPageSource& source, FILE* out, unsigned long objectNumber,
                            unsigned long parent = 3, unsigned long fontObject = 0);
// textLayer: content-stream text drawn after the image (PdfTextLayerContent).
int tiff_writePDFContentsObject(PdfPageSource& source, FILE* out, unsigned long objectNumber,
                                const std::string& textLayer = std::string());
int tiff_writePDFProcsetObject(PdfPageSource& source, FILE* out, unsigned long objectNumber);
// Cross-reference table and trailer; offsets[k] is the position of object k + 1. 0 when an
// offset does not fit the table's ten digits or the write fails.
int tiff_writePDFXref(FILE* out, const std::vector<uint64_t>& offsets, uint64_t xrefPosition);

// Page size in points of the current page: pixels x 72 / resolution, at least one point.
void PdfPageSizePoints(const PdfPageSource& source, double* width, double* height);
// The longest page side many PDF readers accept, in units of the page.
constexpr long kPdfMaxPageUnits = 14400;
// The MediaBox sides of the current page as written (the size its resolution gives, to four
// decimals), and the page's /UserUnit: a page with a side over kPdfMaxPageUnits points gets the
// smallest whole unit (in points) that brings both sides within it, and its box is given in that
// unit.
struct PdfPageBox {
    std::string width, height;
    int userUnit = 1;
};
PdfPageBox PdfPageBoxOf(const PdfPageSource& source);
// Test seam: opens the PDF output stream (the path is the partial file beside the target);
// empty = fopen(path, "wb"). A stream that fails its writes stands for a full disk.
void SetPdfOutputOpener(std::function<FILE*(const char* path)> opener);
// Full path of the external converter.
QString ConverterProgramPath();
