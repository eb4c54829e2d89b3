#pragma once

#include "ocr/OcrReport.h"
#include "ocr/OcrSettings.h"
#include "scanengine/CScanOcrQueue.h"
#include "scanengine/PageTextHost.h"

#include <QString>
#include <memory>

struct ScanLogRowData;

// The pages that wait for their text (a PDF target while OCR is on): each is put into the text
// queue and written into its file, oldest first, once its text has come in; the row of a page
// waiting for its text is noted when the page is in its file.
class CPageTextWriter {
public:
    explicit CPageTextWriter(PageTextHost& host) : m_host(host) {}
    ~CPageTextWriter();
    CPageTextWriter(const CPageTextWriter&) = delete;
    CPageTextWriter& operator=(const CPageTextWriter&) = delete;

    // Takes the OCR settings for the session.
    void Configure(const COcrSettings& ocr) { m_ocr = ocr; }

    bool WaitsForText(const QString& target) const;
    // OCR is on for the session: pages may wait in the text queue, which links their files.
    bool OcrOn() const { return m_ocr.enabled; }
    // Puts the page file into the text queue for the target, once the queue has room (the
    // oldest pages are written meanwhile). False when it cannot be queued: every page queued
    // before it has then been written, so the caller writes this one at once, in order.
    bool QueueForText(const QString& page, const QString& target, bool multipage);
    enum class QueueWait { None, UntilRoom, UntilEmpty };
    // Writes the queued pages whose text is there, oldest first, waiting for more as asked.
    void WriteTextReadyPages(QueueWait wait);
    // Once the scanner is let go: writes every page still waiting (the owner may let them go in
    // without their text), then tells in one message how the text of the pages came out.
    void FinishQueuedPages();
    // A session that never reached its stop writes its queued pages, without text; when the
    // program is being ended from outside they stay queued on disk for the next start instead.
    void FinishOnDestruction();

    // The page in hand does not wait for its text.
    void ForgetTicket() { m_textTicket = 0; }
    // Whether the page in hand waits in the queue for its text.
    bool PageWaits() const { return m_textTicket != 0; }
    // The row of the page in hand: a saved page that waits for its text gets its ticket, its
    // target and the pages of that file still waiting.
    void NoteOnRow(ScanLogRowData& row, bool saved, bool multipage);

private:
    void WriteQueuedPage(CScanOcrQueue::Taken& taken);
    bool WriteQueuedSinglePdf(const QString& page, const QString& target);

    PageTextHost& m_host;
    COcrSettings m_ocr; // taken when the session starts
    std::unique_ptr<CScanOcrQueue> m_ocrQueue;
    COcrReport m_ocrReport; // the pages written after their reading, for the one message at the end
    int m_textTicket = 0;   // the current page's ticket when it waits for its text, else 0
    QString m_textTarget;   // ... and its target
    int m_lastTextTicket = 0;
};
