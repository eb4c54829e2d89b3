#pragma once

#include "formats/PdfPageTextStore.h"
#include "formats/TiffToPdf.h"
#include "ocr/OcrPageText.h"

#include <functional>
#include <vector>

// Reads the words of the image pages among `pages` with OCR when the OCR setting is on (on the
// pool of OCR workers, one page per worker at a time) and gives each page read its entry of
// `texts`, which keeps the words until the page is written. A page OCR cannot read keeps no text
// and is written as it is; every page's outcome goes into the OCR report (TakeOcrReport). Pages
// carried from other PDF files keep the text layer they have.
void ReadPdfPageTexts(std::vector<PdfDocumentPage>& pages, CPdfPageTextStore& texts);

// Whether the page gets a text layer: it has words, its own or kept in a store.
bool PdfPageHasWords(const PdfDocumentPage& page);
// The page's words for its write: its own, or those a store keeps for it, read into `held` (they
// go with it once the page is written). words is null when the page has none; false when kept
// words cannot be read back.
bool PdfPageWords(const PdfDocumentPage& page, OcrPageText& held, const OcrPageText*& words);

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

// A wait for the OCR workers that keeps its window answering: while one lives, the PDF writers on
// this thread never block on the workers. Until the next page's words are there they call
// `progress` with the pages read so far and the pages to read, then `wait`, which returns after a
// short while (a window's event loop runs in it); `progress` is called once more with every page
// read. `progress` returning false stops the reading: the pages being read end without text, the
// pages not read yet are not read and are written without text too (OcrStopped in the OCR
// report), in this write and in every later one while the watch lives.
class CPdfPageTextWatch {
public:
    using Progress = std::function<bool(int done, int total)>;
    using Wait = std::function<void()>;
    CPdfPageTextWatch(Progress progress, Wait wait);
    ~CPdfPageTextWatch();
    CPdfPageTextWatch(const CPdfPageTextWatch&) = delete;
    CPdfPageTextWatch& operator=(const CPdfPageTextWatch&) = delete;

    bool Stopped() const { return m_stopped; }
    int Done() const { return m_done; }
    int Total() const { return m_total; }

private:
    friend void ReadPdfPageTexts(std::vector<PdfDocumentPage>& pages, CPdfPageTextStore& texts);
    Progress m_progress;
    Wait m_wait;
    CPdfPageTextWatch* m_previous;
    int m_done = 0;
    int m_total = 0;
    bool m_stopped = false;
};
