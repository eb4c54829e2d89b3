#pragma once

#include <QString>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

class CProgressSink;
struct PdfPageSource;

// Writes a TIFF file (one or many pages) as a PDF 1.3 file with one image per page.
// Results: 1 written; 0 CMYK first page, or the PDF cannot be created or written; -1 the
// re-encoded TIFF cannot be opened; -2 own re-encoding failed; -3 converter exit code 1;
// -4 converter failed otherwise (also: missing, crashed, timed out); -10..-17 an object writer
// failed; -100 the TIFF's pages cannot be read. errorText receives the message of a failure
// (at most 255 characters). On any failure no PDF file is left at pdfPath.
int convertTiffToPdf(const QString& pdfPath, CProgressSink* progress, QString* errorText,
                     const QString& tiffPath, bool localReencoding);

// The object writers of the document structure; each returns 1 or its error code.
int tiff_writePDFInfoObject(FILE* out);
int tiff_writePDFCatalogObject(FILE* out);
int tiff_writePDFPagesObject(FILE* out, const std::vector<unsigned long>& pageObjects);
int tiff_writePDFPageObject(PdfPageSource& source, FILE* out, unsigned long objectNumber);
int tiff_writePDFContentsObject(PdfPageSource& source, FILE* out, unsigned long objectNumber);
int tiff_writePDFProcsetObject(PdfPageSource& source, FILE* out, unsigned long objectNumber);
// Cross-reference table and trailer; offsets[k] is the position of object k + 1. 0 when an
// offset does not fit the table's ten digits or the write fails.
int tiff_writePDFXref(FILE* out, const std::vector<uint64_t>& offsets, uint64_t xrefPosition);

// Page size in points of the current page (rounded half up).
void PdfPageSizePoints(const PdfPageSource& source, long* width, long* height);
// Test seam: opens the PDF output stream (the path is the partial file beside the target);
// empty = fopen(path, "wb"). A stream that fails its writes stands for a full disk.
void SetPdfOutputOpener(std::function<FILE*(const char* path)> opener);
// Full path of the external converter.
QString ConverterProgramPath();
