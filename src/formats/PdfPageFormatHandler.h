#pragma once

#include "imaging/PageFormatRegistry.h"

// Connects image-only PDF files to the imaging layer: files starting with "%PDF-" are read
// through CPDFParse, and the PDF page formats 149 (1-bit, Group 4), 179 (LZW) and 150 (JPEG)
// are written through the TIFF to PDF writer.
//
// A page save writes the PDF once with CPdfDocumentWriter: the pages it keeps are carried over
// from the old file unchanged, only the new page is encoded, and the new PDF replaces the target
// only once it is complete. A save keeps the target's pages when its page number is above 1 or
// it replaces a page; page 1 without the replace flag writes the target anew (the first page of
// a save-as, a conversion or an extraction). Multi-page writes use one CPdfDocumentWriter
// session for all their pages instead of one save per page.
class CPdfPageFormatHandler : public IPageFormatHandler {
public:
    bool Recognises(const QString& path) const override;
    bool Writes(int format) const override;
    int ReadInfo(const QString& path, int page, bool wantPageCount, CImageFileInfo& info) override;
    int LoadPage(const QString& path, int page, CPageBitmap& bitmap) override;
    int SavePage(const QString& path, const CPageBitmap& bitmap, int format, int quality, int pageNumber,
                 uint32_t optionFlags) override;
    int ConvertPage(const QString& source, int page, int bpp, const QString& target, int format, int quality,
                    int pageNumber, uint32_t optionFlags,
                    const std::function<void(int64_t row)>& progress) override;
};

// Registers the PDF handler with the imaging layer once; later calls do nothing.
void RegisterPdfPageFormats();
