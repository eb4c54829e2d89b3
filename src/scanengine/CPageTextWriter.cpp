#include "scanengine/CPageTextWriter.h"

#include "base/AppPaths.h"
#include "base/DiskUtils.h"
#include "base/FileUtils.h"
#include "formats/PdfPageTexts.h"
#include "ocr/OcrEngine.h"
#include "platform/AtomicFileWriter.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "platform/TerminationSignals.h"
#include "scanengine/CUSBKESTRA.h"
#include "scanengine/ScanLogRow.h"

#include <QFileInfo>
#include <chrono>
#include <thread>

CPageTextWriter::~CPageTextWriter() = default;

void CPageTextWriter::FinishOnDestruction() {
    if (m_ocrQueue && !m_ocrQueue->Empty()) {
        m_ocrQueue->Stop();
        if (!CTerminationSignals::Requested())
            WriteTextReadyPages(QueueWait::UntilEmpty);
    }
    m_ocrQueue.reset();
}

void CPageTextWriter::NoteOnRow(ScanLogRowData& row, bool saved, bool multipage) {
    if (saved && m_textTicket != 0) {
        row.textTicket = m_textTicket;
        row.filePath = m_textTarget;
        row.queuedPages = multipage && m_ocrQueue ? m_ocrQueue->PagesFor(m_textTarget) : 0;
    }
    m_textTicket = 0;
}

bool CPageTextWriter::WaitsForText(const QString& target) const {
    return m_ocr.enabled && m_host.PagesMayWaitForText() &&
           target.right(4).toLower() == QLatin1String(".pdf");
}

bool CPageTextWriter::QueueForText(const QString& page, const QString& target, bool multipage) {
    if (!m_ocrQueue)
        m_ocrQueue = std::make_unique<CScanOcrQueue>(m_ocr, GetLogWorkRoot(),
                                                     CScanOcrQueue::Leftovers::KeptForNextStart);
    // A queue that is full holds the scan until its oldest page is written.
    WriteTextReadyPages(QueueWait::UntilRoom);
    const int ticket = m_lastTextTicket + 1;
    if (!m_ocrQueue->Add(page, target, multipage, ticket)) {
        WriteTextReadyPages(QueueWait::UntilEmpty);
        return false;
    }
    m_lastTextTicket = ticket;
    m_textTicket = ticket;
    m_textTarget = target;
    return true;
}

void CPageTextWriter::WriteTextReadyPages(QueueWait wait) {
    if (!m_ocrQueue)
        return;
    int rounds = 0;
    for (;;) {
        CScanOcrQueue::Taken taken;
        if (m_ocrQueue->TakeReady(taken)) {
            WriteQueuedPage(taken);
            continue;
        }
        if (m_ocrQueue->Empty() || wait == QueueWait::None ||
            (wait == QueueWait::UntilRoom && !m_ocrQueue->Full()))
            return;
        // A program ended from outside does not wait for the reading: the queue stays on disk.
        if (CTerminationSignals::Requested())
            return;
        if (m_host.OwnerGone())
            m_ocrQueue->Stop(); // nobody waits for the text any more: the pages go in without it
        // The owner sees why the scan holds, and a stop waiting for the session sees it alive.
        if (rounds++ % 50 == 0)
            m_host.ShowWaitingForText(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void CPageTextWriter::WriteQueuedPage(CScanOcrQueue::Taken& taken) {
    const CScanOcrQueue::Page& page = taken.page;
    const int ocr = taken.result.result;
    AddOcrPageResult(m_ocrReport, ocr, m_ocr.languages);
    bool written = false;
    m_ocrQueue->NoteWriting(page);
    {
        CPdfPresetPageText preset(ocr == OcrOk ? &taken.result.text : nullptr);
        written = page.multipage ? m_host.AppendToMultipage(page.file, page.target)
                                 : WriteQueuedSinglePdf(page.file, page.target);
    }
    // A page that could not be written (its message has been shown) stays queued on disk, and
    // the next start tries it again.
    if (written)
        m_ocrQueue->Release(page);
    else
        m_ocrQueue->Keep(page);
    // The row waited for its text; now it says what became of the page.
    const QString note = written && ocr != OcrOk ? LoadResString(2971) : QString();
    const int result = written ? kPageSaved : kPageNotSaved;
    m_host.NoteRowText(page.ticket, result, note);
}

bool CPageTextWriter::WriteQueuedSinglePdf(const QString& page, const QString& target) {
    CAtomicFileWriter staged(target);
    const bool written =
        staged.OpenStaged() && m_host.WritePagePdf(page, staged.TempPath()) && staged.CommitStaged();
    if (!written) {
        const QString folder = QFileInfo(target).absolutePath();
        if (m_host.NoRoomInFolder(folder, GetFileSize64(page) * 4))
            m_host.StopForNoRoom(folder, QFileInfo(target).fileName());
        else
            AppMessageBoxId(m_host.PdfPageUnreadable() ? 2020 : 2021, MB_OK | MB_ICONERROR);
        return false;
    }
    m_host.HoldInPlaceOfGuard(target);
    return true;
}

void CPageTextWriter::FinishQueuedPages() {
    if (m_ocrQueue && !m_ocrQueue->Empty()) {
        const int total = m_ocrQueue->Size();
        int done = 0;
        bool goOn = true;
        m_host.ShowWaitingForText(true);
        while (!m_ocrQueue->Empty()) {
            CScanOcrQueue::Taken taken;
            if (m_ocrQueue->TakeReady(taken)) {
                WriteQueuedPage(taken);
                ++done;
                continue;
            }
            // Ended from outside: the pages left stay queued on disk for the next start.
            if (CTerminationSignals::Requested())
                break;
            if (goOn && !m_ocrQueue->Stopped()) {
                goOn = m_host.ShowTextQueueProgress(done, total);
                if (!goOn || m_host.OwnerGone())
                    m_ocrQueue->Stop(); // the pages left go in without their text
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        m_host.ShowTextQueueProgress(total, total);
    }
    if (m_ocrQueue)
        m_ocrQueue->ReleaseIdleWorkers();
    const QString message = OcrReportMessage(m_ocrReport);
    m_ocrReport = COcrReport();
    if (!message.isEmpty())
        AppMessageBox(message, MB_OK | MB_ICONWARNING);
}
