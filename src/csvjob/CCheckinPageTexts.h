#pragma once

#include "ocr/OcrEngine.h"
#include "ocr/OcrPageText.h"
#include "ocr/OcrReport.h"
#include "ocr/OcrSettings.h"

#include <QStringList>
#include <memory>
#include <vector>

class CScanOcrQueue;
class TextQueueProgress;

// The words of the pages a check-in delivery writes into PDF results. Every page is handed to the
// OCR workers when the delivery starts (through the scan's disk queue, so only the pages being
// read are in memory), and the delivery takes them back in the same order, one by one, as it
// writes its results: the workers read ahead, several pages at a time, while earlier results are
// written.
//
// Taking a page whose words are not there yet waits on the window thread in a nested event loop,
// with the progress dialog of the scan's text queue over the active window; its cancel stops the
// reading, and every page left is then written without text. The outcome of each page written
// goes into a report of its own, so that one message names the cause at the end.
class CCheckinPageTexts {
public:
    // pages: the page files in the order the delivery takes them.
    CCheckinPageTexts(const COcrSettings& settings, const QStringList& pages);
    ~CCheckinPageTexts(); // stops what is still being read
    CCheckinPageTexts(const CCheckinPageTexts&) = delete;
    CCheckinPageTexts& operator=(const CCheckinPageTexts&) = delete;

    struct Text {
        int result = 0; // OcrResult
        OcrPageText words;
        // The words for the PDF writer: null when the page goes in without text.
        const OcrPageText* Words() const { return result == OcrOk ? &words : nullptr; }
    };
    // The words of the next page in order (the file names it, to keep the order honest: a file out
    // of turn gets no text).
    Text TakeNext(const QString& pageFile);
    // Notes the outcome of a page that went into its result file.
    void NoteWritten(const Text& text);
    // Closes the progress dialog; the one message about the pages written without text (empty
    // when every page has its text).
    QString Finish();

    // Whether the files of `pages` can take their words from here: each holds one page (a file of
    // several pages is read by the PDF writer itself).
    static bool AllSinglePages(const QStringList& pages);

private:
    void Refill();
    // Runs the window thread's events for a moment (only the progress dialog takes input).
    void Pump();

    COcrSettings m_settings;
    QStringList m_pages;
    std::unique_ptr<CScanOcrQueue> m_queue;
    std::unique_ptr<TextQueueProgress> m_progress;
    std::vector<bool> m_queued; // per page: handed to the workers
    int m_added = 0;            // pages offered to the queue so far
    int m_taken = 0;            // pages taken so far
    bool m_stopped = false;
    COcrReport m_report;
};
