#pragma once

#include "imaging/PageFormatRegistry.h"

// Connects image-only PDF files to the imaging layer: files starting with "%PDF-" are read
// through CPDFParse, and the PDF page formats 149 (1-bit, Group 4), 179 (LZW) and 150 (JPEG)
// are written through the TIFF to PDF writer.
//
// A page save rebuilds the whole PDF: the pages it keeps are taken out of the old file into a
// temporary multi-page TIFF in the work folder, the new page is put at its position, and the
// new PDF replaces the target only once it is complete. A save keeps the target's pages when
// its page number is above 1 or it replaces a page; page 1 without the replace flag writes the
// target anew (the first page of a save-as, a conversion or an extraction).
class CPdfPageFormatHandler : public IPageFormatHandler {
public:
    bool Recognises(const QString& path) const override;
    bool Writes(int format) const override;
    int ReadInfo(const QString& path, int page, bool wantPageCount, CImageFileInfo& info) override;
    int LoadPage(const QString& path, int page, CPageBitmap& bitmap) override;
    int SavePage(const QString& path, const CPageBitmap& bitmap, int format, int quality, int pageNumber,
                 uint32_t optionFlags) override;
};

// Registers the PDF handler with the imaging layer once; later calls do nothing.
void RegisterPdfPageFormats();
