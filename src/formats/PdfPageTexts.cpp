#include "formats/PdfPageTexts.h"

#include "formats/PdfImageObjects.h"
#include "imaging/ImageCodec.h"
#include "imaging/PageBitmap.h"
#include "ocr/OcrEngine.h"
#include "ocr/OcrPool.h"
#include "ocr/OcrReport.h"
#include "ocr/OcrSettings.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace {
// The words a CPdfPresetPageText hands this thread's writers.
thread_local bool t_presetActive = false;
thread_local const OcrPageText* t_presetText = nullptr;
// The watch of this thread's writers, the innermost one.
thread_local CPdfPageTextWatch* t_watch = nullptr;
} // namespace

CPdfPageTextWatch::CPdfPageTextWatch(Progress progress, Wait wait)
    : m_progress(std::move(progress)), m_wait(std::move(wait)), m_previous(t_watch) {
    t_watch = this;
}

CPdfPageTextWatch::~CPdfPageTextWatch() {
    t_watch = m_previous;
}

CPdfPresetPageText::CPdfPresetPageText(const OcrPageText* text)
    : m_wasActive(t_presetActive), m_previous(t_presetText) {
    t_presetActive = true;
    t_presetText = text;
}

CPdfPresetPageText::~CPdfPresetPageText() {
    t_presetActive = m_wasActive;
    t_presetText = m_previous;
}

bool PdfPageHasWords(const PdfDocumentPage& page) {
    if (page.text)
        return !page.text->words.empty();
    return page.storedText && page.storedText->HasWords(page.storedEntry);
}

bool PdfPageWords(const PdfDocumentPage& page, OcrPageText& held, const OcrPageText*& words) {
    words = page.text;
    if (words || !page.storedText)
        return true;
    if (!page.storedText->Read(page.storedEntry, held))
        return false;
    words = &held;
    return true;
}

void ReadPdfPageTexts(std::vector<PdfDocumentPage>& pages, CPdfPageTextStore& texts) {
    if (t_presetActive) {
        for (PdfDocumentPage& page : pages)
            if (page.tiff && !page.text && !page.storedText)
                page.text = t_presetText;
        return;
    }
    const COcrSettings settings = GetOcrSettings();
    if (!settings.enabled)
        return;
    std::vector<size_t> read;
    for (size_t i = 0; i < pages.size(); ++i)
        if (pages[i].tiff && !pages[i].text && !pages[i].storedText)
            read.push_back(i);
    if (read.empty())
        return;
    CPdfPageTextWatch* watch = t_watch;
    if (watch && watch->m_stopped) {
        // Stopped in an earlier write of the same save: these pages go without text as well.
        for (size_t n = 0; n < read.size(); ++n)
            AddOcrPageResult(OcrStopped, settings.languages);
        return;
    }
    auto owned = std::make_unique<COcrPool>(
        settings, std::min(static_cast<int>(read.size()),
                           settings.workers > 0 ? settings.workers : COcrPool::DefaultWorkers()));
    COcrPool& pool = *owned;
    for (size_t i : read) {
        const QString path = pages[i].tiff->path;
        const int page = pages[i].tiffPage + 1;
        pool.Submit(
            [path, page](CPageBitmap& bitmap) { return CImageCodec::LoadPage(path, page, 0, 0, bitmap); });
    }
    if (watch)
        watch->m_total += static_cast<int>(read.size());
    for (size_t i : read) {
        if (watch) {
            // The result is taken only once it is there, so that the wait is the watch's.
            while (!pool.NextReady()) {
                if (!watch->m_stopped && !watch->m_progress(watch->m_done, watch->m_total)) {
                    watch->m_stopped = true;
                    pool.Stop();
                }
                watch->m_wait();
            }
        }
        COcrPool::Result result;
        if (!pool.TakeNext(result))
            break;
        AddOcrPageResult(result.result, settings.languages);
        if (result.result == OcrOk) {
            // Out of memory until the page is written: a long document's words would add up.
            pages[i].storedText = &texts;
            pages[i].storedEntry = texts.Add(std::move(result.text));
        }
        if (watch)
            ++watch->m_done;
    }
    if (watch && !watch->m_stopped)
        watch->m_progress(watch->m_done, watch->m_total);
    if (watch) {
        // Ending the workers frees their engines, which takes a while: a thread of its own ends
        // them while this one goes on waiting in the watch's turns.
        std::atomic<bool> closed{false};
        std::thread closer([&owned, &closed] {
            owned.reset();
            closed.store(true);
        });
        while (!closed.load())
            watch->m_wait();
        closer.join();
    }
}
