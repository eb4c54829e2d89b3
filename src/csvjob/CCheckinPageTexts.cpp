#include "csvjob/CCheckinPageTexts.h"

#include "base/DiskUtils.h"
#include "docparts/TextQueueProgress.h"
#include "formats/ImageFileOps.h"
#include "ocr/OcrEngine.h"
#include "platform/MessagePumpWait.h"
#include "scanengine/CScanOcrQueue.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <thread>

namespace {

// The window the progress dialog disables while it shows: the active one, else the first main
// window shown (the dialog lets input reach only itself).
QWidget* ProgressOwner() {
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !qobject_cast<QDialog*>(w))
            return w;
    return nullptr;
}

} // namespace

CCheckinPageTexts::CCheckinPageTexts(const COcrSettings& settings, const QStringList& pages)
    : m_settings(settings), m_pages(pages),
      m_queue(std::make_unique<CScanOcrQueue>(settings, GetTempWorkPath())),
      m_queued(static_cast<size_t>(pages.size()), false) {
    Refill();
}

CCheckinPageTexts::~CCheckinPageTexts() {
    m_progress.reset();
    m_queue.reset(); // stops the workers and removes the queued files
}

bool CCheckinPageTexts::AllSinglePages(const QStringList& pages) {
    for (const QString& page : pages)
        if (GetImagePageCount(page) != 1)
            return false;
    return true;
}

void CCheckinPageTexts::Refill() {
    // The queue on disk is bounded: pages are offered as the delivery takes earlier ones.
    while (!m_stopped && m_added < m_pages.size() && !m_queue->Full()) {
        m_queued[static_cast<size_t>(m_added)] = m_queue->Add(m_pages[m_added], QString(), false, m_added);
        ++m_added;
    }
}

void CCheckinPageTexts::Pump() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return;
    }
    // While the dialog shows, its owner is disabled and input can reach only the dialog's cancel;
    // without it, no input is taken, so nothing can start the delivery again under the wait.
    const bool dialog = m_progress && m_progress->Showing();
    PumpEventsFor(30, dialog ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
}

CCheckinPageTexts::Text CCheckinPageTexts::TakeNext(const QString& pageFile) {
    Text text;
    text.result = OcrFailed;
    const int index = m_taken;
    if (index >= m_pages.size() || m_pages[index] != pageFile)
        return text;
    ++m_taken;
    Refill();
    if (!m_queued[static_cast<size_t>(index)]) {
        // Not put on disk for the workers, or left out after a stop: written without text.
        text.result = m_stopped ? OcrStopped : OcrFailed;
        return text;
    }
    while (!m_queue->NextReady()) {
        if (!m_stopped) {
            if (!m_progress)
                m_progress = std::make_unique<TextQueueProgress>(ProgressOwner());
            if (!m_progress->Show(index, static_cast<int>(m_pages.size()))) {
                m_stopped = true;
                m_queue->Stop(); // the pages being read end without text, the others are not read
            }
        }
        Pump();
    }
    CScanOcrQueue::Taken taken;
    if (m_queue->TakeReady(taken)) {
        m_queue->Release(taken.page);
        text.result = taken.result.result;
        text.words = std::move(taken.result.text);
    }
    if (m_progress && m_progress->Showing())
        m_progress->Show(m_taken, static_cast<int>(m_pages.size()));
    return text;
}

void CCheckinPageTexts::NoteWritten(const Text& text) {
    AddOcrPageResult(m_report, text.result, m_settings.languages);
}

QString CCheckinPageTexts::Finish() {
    m_progress.reset();
    const QString message = OcrReportMessage(m_report);
    m_report = COcrReport();
    return message;
}
