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
