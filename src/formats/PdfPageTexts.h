#pragma once

#include "formats/TiffToPdf.h"
#include "ocr/OcrPageText.h"

#include <vector>

// Reads the words of the image pages among `pages` with OCR when the OCR setting is on (on the
// pool of OCR workers, one page per worker at a time) and points each page's text at them;
// texts holds the words (one entry per page). A page OCR cannot read keeps no text and is
// written as it is; every page's outcome goes into the OCR report (TakeOcrReport). Pages
// carried from other PDF files keep the text layer they have.
void ReadPdfPageTexts(std::vector<PdfDocumentPage>& pages, std::vector<OcrPageText>& texts);

// Words read before the write: while one lives, the PDF writers on this thread give every image
// page they write these words (null: no text layer) and read nothing with OCR, whatever the
// setting, and add nothing to the OCR report. The scan reads its pages on a pool of its own
// while it goes on scanning, and writes each page once its words are there.
class CPdfPresetPageText {
public:
    explicit CPdfPresetPageText(const OcrPageText* text);
    ~CPdfPresetPageText();
    CPdfPresetPageText(const CPdfPresetPageText&) = delete;
    CPdfPresetPageText& operator=(const CPdfPresetPageText&) = delete;

private:
    bool m_wasActive;
    const OcrPageText* m_previous;
};
