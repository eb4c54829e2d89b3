#include "COcrHostReader.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <omp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <new>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <vector>

namespace {

// How sure orientation detection must be before a page is read turned: below it, text that is
// upright but sparse or unusual is left as it stands.
constexpr float kUprightConfidence = 2.0f;
// Below this mean word confidence a page is asked which way is up (upright text reads far above
// it; text read sideways or upside down far below).
constexpr int kRecheckConfidence = 60;

int64_t StatusBytes(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    long long kib = 0;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, length) == 0 && std::sscanf(line + length, " %lld", &kib) == 1)
            break;
    std::fclose(f);
    return int64_t(kib) << 10;
}

// What loading languages may take beyond the host's memory before it: a multiple of their files'
// size and a fixed part for Tesseract's own tables, and never more than ocrwire::kMaxLoadBytes.
// Sound languages take a fraction of it; a file whose parts claim sizes they do not hold, or one
// just under the largest size taken, fails here at once instead of growing the host.
constexpr int64_t kLoadBytesPerFileByte = 16;
constexpr int64_t kLoadFixedBytes = int64_t(256) << 20;

int64_t LoadAllowance(int64_t fileBytes) {
    return std::min(ocrwire::kMaxLoadBytes, kLoadFixedBytes + kLoadBytesPerFileByte * fileBytes);
}

// The processor time the host has taken so far, all its threads together, in nanoseconds.
int64_t ProcessorNs() {
    timespec now{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0)
        return 0;
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A page's limit in processor time: Tesseract asks between words whether to go on. A host that
// waits for a processor on a busy machine uses none of it meanwhile.
struct ProcessorLimit {
    int64_t endNs = 0;
    bool passed = false;

    static bool Cancel(void* self, int /*words*/) {
        auto* limit = static_cast<ProcessorLimit*>(self);
        if (!limit->passed && ProcessorNs() >= limit->endNs)
            limit->passed = true;
        return limit->passed;
    }
};

// Bounds the host's data memory while it lives, and gives the earlier bound back after.
class CLoadMemoryBound {
public:
    explicit CLoadMemoryBound(int64_t allowance) {
        if (::getrlimit(RLIMIT_DATA, &m_saved) != 0)
            return;
        rlimit bound = m_saved;
        const rlim_t wanted = rlim_t(StatusBytes("VmData:") + allowance);
        if (bound.rlim_cur == RLIM_INFINITY || bound.rlim_cur > wanted)
            bound.rlim_cur = wanted;
        m_set = ::setrlimit(RLIMIT_DATA, &bound) == 0;
    }
    ~CLoadMemoryBound() {
        if (m_set)
            ::setrlimit(RLIMIT_DATA, &m_saved);
    }
    CLoadMemoryBound(const CLoadMemoryBound&) = delete;
    CLoadMemoryBound& operator=(const CLoadMemoryBound&) = delete;

private:
    rlimit m_saved{};
    bool m_set = false;
};

// The size of the language files of a '+'-joined list in the data folder.
int64_t LanguageFileBytes(const std::string& dataPath, const std::string& languages) {
    int64_t total = 0;
    size_t start = 0;
    while (start <= languages.size()) {
        const size_t end = std::min(languages.find('+', start), languages.size());
        struct stat st {};
        const std::string file = dataPath + "/" + languages.substr(start, end - start) + ".traineddata";
        if (::stat(file.c_str(), &st) == 0)
            total += int64_t(st.st_size);
        start = end + 1;
    }
    return total;
}

int SplitCount(const std::string& languages) {
    int n = languages.empty() ? 0 : 1;
    for (char c : languages)
        n += c == '+';
    return n;
}

} // namespace

COcrHostReader::COcrHostReader() = default;

int64_t COcrHostReader::OwnBytes() {
    return StatusBytes("RssAnon:");
}

int64_t COcrHostReader::PeakBytes() {
    return StatusBytes("VmHWM:");
}

COcrHostReader::~COcrHostReader() {
    if (m_api)
        m_api->End();
}

int COcrHostReader::Load(const std::string& dataPath, const std::string& languages, bool findUpright,
                         bool* uprightKnown) {
    // Tesseract's network layers ask OpenMP for teams of their own; the program reads pages side
    // by side in hosts of their own instead, so no parallel region gets a team here.
    omp_set_dynamic(1);
    omp_set_max_active_levels(0);
    *uprightKnown = false;
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    {
        // Loading is bounded as reading a page is: past the bound the load fails here, and a
        // failure it cannot come back from ends the host, which the program sees as damaged data.
        const CLoadMemoryBound bound(LoadAllowance(LanguageFileBytes(dataPath, languages)));
        try {
            if (api->Init(dataPath.c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0)
                return ocrwire::kInitFailed;
        } catch (const std::bad_alloc&) {
            return ocrwire::kInitFailed;
        }
    }
    std::vector<std::string> loaded;
    api->GetLoadedLanguagesAsVector(&loaded);
    if (static_cast<int>(loaded.size()) != SplitCount(languages))
        return ocrwire::kInitFailed;
    // Whole pages with blocks of text in any layout.
    api->SetPageSegMode(tesseract::PSM_AUTO);
    m_api = std::move(api);
    m_languages = SplitCount(languages);
    m_dataPath = dataPath;
    struct stat st {};
    const std::string osdFile = dataPath + "/osd.traineddata";
    m_uprightKnown = findUpright && ::stat(osdFile.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    *uprightKnown = m_uprightKnown;
    malloc_trim(0);
    return ocrwire::kOk;
}

int COcrHostReader::UprightTurn(Pix* page) {
    // The orientation data is loaded for the question and let go again: it is as large as a
    // language, and most pages never need it.
    auto osd = std::make_unique<tesseract::TessBaseAPI>();
    if (osd->Init(m_dataPath.c_str(), "osd", tesseract::OEM_TESSERACT_ONLY) != 0)
        return 0;
    osd->SetPageSegMode(tesseract::PSM_OSD_ONLY);
    osd->SetImage(page);
    int degrees = 0;
    float confidence = 0;
    const char* script = nullptr;
    float scriptConfidence = 0;
    const bool found = osd->DetectOrientationScript(&degrees, &confidence, &script, &scriptConfidence);
    osd->End();
    osd.reset();
    malloc_trim(0);
    if (!found || confidence < kUprightConfidence)
        return 0;
    // The detected angle is how far the text was turned clockwise: turning it back upright is the
    // rest of a full turn.
    return ((360 - degrees) / 90) % 4;
}

int COcrHostReader::Recognize(Pix** page, const ocrwire::PageHeader& header,
                              std::vector<ocrwire::Body>& words) {
    words.clear();
    m_api->SetImage(*page);
    // Tesseract reads its own copy of the page: ours is let go at once rather than held beside it
    // (a colour page is 4 bytes a pixel here). Should the page be wanted again, it is taken back
    // from Tesseract's copy.
    pixDestroy(page);
    m_api->SetSourceResolution(header.dpi >= 70 && header.dpi <= 2400 ? header.dpi : 300);
    tesseract::ETEXT_DESC monitor;
    ProcessorLimit limit;
    if (header.timeLimitMs > 0) {
        limit.endNs = ProcessorNs() + int64_t(header.timeLimitMs) * 1000000;
        monitor.cancel = &ProcessorLimit::Cancel;
        monitor.cancel_this = &limit;
    }
    const int rc = m_api->Recognize(&monitor);
    int status = ocrwire::kOk;
    if (limit.passed) {
        status = ocrwire::kTimedOut;
    } else if (rc != 0) {
        status = ocrwire::kReadFailed;
    } else {
        const int confidence = m_api->MeanTextConf();
        std::unique_ptr<tesseract::ResultIterator> it(m_api->GetIterator());
        constexpr tesseract::PageIteratorLevel kWord = tesseract::RIL_WORD;
        int line = -1;
        // Each line's extent: Tesseract also reads lines that run down the page.
        std::vector<std::array<int, 5>> lines; // left, top, right, bottom, words
        if (it && !it->Empty(kWord)) {
            do {
                if (line < 0 || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE))
                    ++line;
                std::unique_ptr<char[]> text(it->GetUTF8Text(kWord));
                ocrwire::WordHeader w;
                w.line = line;
                if (!text || !it->BoundingBox(kWord, &w.left, &w.top, &w.right, &w.bottom) ||
                    w.right <= w.left || w.bottom <= w.top)
                    continue;
                while (line >= static_cast<int>(lines.size()))
                    lines.push_back({w.left, w.top, w.right, w.bottom, 0});
                std::array<int, 5>& extent = lines[size_t(line)];
                extent = {std::min(extent[0], w.left), std::min(extent[1], w.top),
                          std::max(extent[2], w.right), std::max(extent[3], w.bottom), extent[4] + 1};
                w.textBytes = static_cast<uint32_t>(std::strlen(text.get()));
                ocrwire::Body one;
                one.Put(w);
                one.Put(text.get(), w.textBytes);
                words.push_back(std::move(one));
            } while (it->Next(kWord));
        }
        // Most words in lines that run down the page: the page lies sideways.
        int down = 0;
        for (const std::array<int, 5>& l : lines)
            if (2 * (l[3] - l[1]) > 3 * (l[2] - l[0]))
                down += l[4];
        const bool turned = 2 * down > static_cast<int>(words.size());
        // Text read in turned blocks runs sideways, and text read with little confidence may run
        // upside down: where orientation data is installed such a page is asked which way is up.
        if (header.findUpright && m_uprightKnown && (turned || confidence < kRecheckConfidence))
            if (Pix* input = m_api->GetInputImage())
                *page = pixClone(input);
    }
    m_api->Clear();
    return status;
}

void COcrHostReader::Read(Pix* page, const ocrwire::PageHeader& header, ocrwire::Body& body) {
    ocrwire::WordsHeader out;
    std::vector<ocrwire::Body> words;
    auto turn = [&](int quads) {
        if (quads % 4 == 0)
            return;
        if (Pix* turned = pixRotateOrth(page, quads % 4)) {
            pixDestroy(&page);
            page = turned;
        }
    };
    if (!m_api || !page) {
        out.status = ocrwire::kBadRequest;
    } else {
        turn(header.turn);
        out.turn = header.turn % 4;
        out.status = Recognize(&page, header, words);
        // A page given back may run sideways or upside down: when orientation detection is sure it
        // does, it is read again turned upright, so that its lines run across the page as read.
        if (out.status == ocrwire::kOk && page) {
            const int upright = UprightTurn(page);
            if (upright != 0) {
                turn(upright);
                out.turn = (out.turn + upright) % 4;
                out.status = Recognize(&page, header, words);
            }
        }
    }
    if (page)
        pixDestroy(&page);
    malloc_trim(0);
    out.peakBytes = PeakBytes();
    out.keptKiB = static_cast<int32_t>(std::min<int64_t>(OwnBytes() >> 10, INT32_MAX));
    out.words = static_cast<int32_t>(words.size());
    body.Put(out);
    for (const ocrwire::Body& w : words)
        body.Put(w.bytes.data(), w.bytes.size());
}
