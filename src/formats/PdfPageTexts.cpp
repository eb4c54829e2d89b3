#include "formats/PdfPageTexts.h"

#include "formats/PdfImageObjects.h"
#include "imaging/ImageCodec.h"
#include "imaging/PageBitmap.h"
#include "ocr/OcrEngine.h"
#include "ocr/OcrPool.h"
#include "ocr/OcrReport.h"
#include "ocr/OcrSettings.h"

#include <algorithm>

namespace {
// The words a CPdfPresetPageText hands this thread's writers.
thread_local bool t_presetActive = false;
thread_local const OcrPageText* t_presetText = nullptr;
} // namespace

CPdfPresetPageText::CPdfPresetPageText(const OcrPageText* text)
    : m_wasActive(t_presetActive), m_previous(t_presetText) {
    t_presetActive = true;
    t_presetText = text;
}

CPdfPresetPageText::~CPdfPresetPageText() {
    t_presetActive = m_wasActive;
    t_presetText = m_previous;
}

void ReadPdfPageTexts(std::vector<PdfDocumentPage>& pages, std::vector<OcrPageText>& texts) {
    texts.assign(pages.size(), OcrPageText());
    if (t_presetActive) {
        for (PdfDocumentPage& page : pages)
            if (page.tiff && !page.text)
                page.text = t_presetText;
        return;
    }
    const COcrSettings settings = GetOcrSettings();
    if (!settings.enabled)
        return;
    std::vector<size_t> read;
    for (size_t i = 0; i < pages.size(); ++i)
        if (pages[i].tiff && !pages[i].text)
            read.push_back(i);
    if (read.empty())
        return;
    COcrPool pool(settings, std::min(static_cast<int>(read.size()),
                                     settings.workers > 0 ? settings.workers : COcrPool::DefaultWorkers()));
    for (size_t i : read) {
        const QString path = pages[i].tiff->path;
        const int page = pages[i].tiffPage + 1;
        pool.Submit(
            [path, page](CPageBitmap& bitmap) { return CImageCodec::LoadPage(path, page, 0, 0, bitmap); });
    }
    for (size_t i : read) {
        COcrPool::Result result;
        if (!pool.TakeNext(result))
            break;
        AddOcrPageResult(result.result, settings.languages);
        if (result.result == OcrOk) {
            texts[i] = std::move(result.text);
            pages[i].text = &texts[i];
        }
    }
}
