#include "ocr/OcrEngine.h"

#include "imaging/PageBitmap.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <omp.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace {

// The page as Tesseract takes it: 1 bit packed with 1 = white, 8-bit grey, or 24-bit RGB.
struct TessImage {
    std::vector<uint8_t> data;
    const uint8_t* bytes = nullptr;
    int bytesPerPixel = 0;
    int bytesPerLine = 0;
};

bool PrepareImage(const CPageBitmap& page, TessImage& image) {
    const int64_t w = page.Width();
    const int64_t h = page.Height();
    switch (page.BitsPerPixel()) {
    case 24:
        image.bytes = page.Data();
        image.bytesPerPixel = 3;
        image.bytesPerLine = static_cast<int>(page.BytesPerRow());
        return true;
    case 1: {
        // Our set bit is black, Tesseract's is white: the rows go over inverted.
        const int64_t rowBytes = page.RowBytes();
        image.data.resize(static_cast<size_t>(rowBytes * h));
        for (int64_t y = 0; y < h; ++y) {
            const uint8_t* src = page.Row(y);
            uint8_t* dst = image.data.data() + y * rowBytes;
            for (int64_t x = 0; x < rowBytes; ++x)
                dst[x] = static_cast<uint8_t>(~src[x]);
        }
        image.bytes = image.data.data();
        image.bytesPerPixel = 0;
        image.bytesPerLine = static_cast<int>(rowBytes);
        return true;
    }
    case 4:
    case 8: {
        // Palette pages go over as the grey of their palette entries.
        const std::vector<RgbQuad>& palette = page.Palette();
        uint8_t grey[256] = {};
        for (size_t i = 0; i < palette.size() && i < 256; ++i) {
            const RgbQuad& c = palette[i];
            grey[i] = static_cast<uint8_t>((c.red * 299 + c.green * 587 + c.blue * 114) / 1000);
        }
        image.data.resize(static_cast<size_t>(w * h));
        for (int64_t y = 0; y < h; ++y) {
            const uint8_t* src = page.Row(y);
            uint8_t* dst = image.data.data() + y * w;
            for (int64_t x = 0; x < w; ++x) {
                const int index =
                    page.BitsPerPixel() == 8 ? src[x] : (src[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F;
                dst[x] = grey[index];
            }
        }
        image.bytes = image.data.data();
        image.bytesPerPixel = 1;
        image.bytesPerLine = static_cast<int>(w);
        return true;
    }
    default:
        return false;
    }
}

struct StopCheck {
    const std::atomic<bool>* stop = nullptr;
};

bool CancelWhenStopped(void* data, int) {
    const StopCheck* check = static_cast<const StopCheck*>(data);
    return check->stop && check->stop->load();
}

} // namespace

COcrEngine::COcrEngine() = default;

COcrEngine::~COcrEngine() {
    if (m_api)
        m_api->End();
}

QString COcrEngine::DefaultDataPath() {
    const QByteArray prefix = qgetenv("TESSDATA_PREFIX");
    if (!prefix.isEmpty())
        return QFile::decodeName(prefix);
    for (const char* folder :
         {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
          "/usr/share/tessdata", "/usr/local/share/tessdata"}) {
        if (QFileInfo(QLatin1String(folder)).isDir())
            return QLatin1String(folder);
    }
    return QStringLiteral("/usr/share/tesseract-ocr/5/tessdata");
}

QStringList COcrEngine::SplitLanguages(const QString& languages) {
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_-]+$"));
    const QStringList names = languages.split(u'+');
    for (const QString& n : names)
        if (!name.match(n).hasMatch())
            return {};
    return names;
}

QStringList COcrEngine::MissingLanguages(const QString& languages, const QString& dataPath) {
    const QStringList names = SplitLanguages(languages);
    if (names.isEmpty())
        return {languages};
    const QDir folder(dataPath.isEmpty() ? DefaultDataPath() : dataPath);
    QStringList missing;
    for (const QString& n : names)
        if (!QFileInfo(folder.filePath(n + QStringLiteral(".traineddata"))).isFile())
            missing.append(n);
    return missing;
}

int COcrEngine::Load(const QString& languages, const QString& dataPath) {
    const QString path = dataPath.isEmpty() ? DefaultDataPath() : dataPath;
    const QString key = path + u'|' + languages;
    if (m_api && m_loaded == key)
        return OcrOk;
    m_loaded.clear();
    if (m_api)
        m_api->End();
    m_api.reset();
    // Tesseract reads whatever data file it finds; a missing one is told here, before it tries.
    if (!MissingLanguages(languages, path).isEmpty())
        return OcrMissingLanguage;
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    const QByteArray nativePath = QFile::encodeName(path);
    const QByteArray nativeLanguages = languages.toLatin1();
    if (api->Init(nativePath.constData(), nativeLanguages.constData(), tesseract::OEM_LSTM_ONLY) != 0)
        return OcrMissingLanguage;
    std::vector<std::string> loaded;
    api->GetLoadedLanguagesAsVector(&loaded);
    if (loaded.size() != static_cast<size_t>(SplitLanguages(languages).size()))
        return OcrMissingLanguage;
    // Whole pages with blocks of text in any layout.
    api->SetPageSegMode(tesseract::PSM_AUTO);
    m_api = std::move(api);
    m_loaded = key;
    return OcrOk;
}

int COcrEngine::Recognize(const CPageBitmap& page, int timeLimitMs, const std::atomic<bool>* stop,
                          OcrPageText& out) {
    out = OcrPageText();
    if (!m_api)
        return OcrMissingLanguage;
    if (!page.IsAllocated() || page.Width() <= 0 || page.Height() <= 0 || page.Width() > INT_MAX / 4 ||
        page.Height() > INT_MAX)
        return OcrFailed;
    // Tesseract's network layers ask OpenMP for teams of their own in every call; beside a pool
    // of workers that already fills the cores they only wait on each other (spinning), which
    // makes a page tens of times slower on a busy machine, and even one worker on a shared
    // machine reads faster alone. The pages run side by side on the pool's workers instead: no
    // parallel region of the process gets a team (the runtime's level limit is the process's).
    omp_set_dynamic(1);
    omp_set_max_active_levels(0);
    TessImage image;
    if (!PrepareImage(page, image))
        return OcrFailed;
    m_api->SetImage(image.bytes, static_cast<int>(page.Width()), static_cast<int>(page.Height()),
                    image.bytesPerPixel, image.bytesPerLine);
    const double dpi = page.XResolution();
    m_api->SetSourceResolution(dpi >= 70 && dpi <= 2400 ? static_cast<int>(dpi + 0.5) : 300);

    StopCheck check{stop};
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &CancelWhenStopped;
    monitor.cancel_this = &check;
    if (timeLimitMs > 0)
        monitor.set_deadline_msecs(timeLimitMs);
    if (stop && stop->load()) {
        m_api->Clear();
        return OcrStopped;
    }
    const int rc = m_api->Recognize(&monitor);
    if (stop && stop->load()) {
        m_api->Clear();
        return OcrStopped;
    }
    if (timeLimitMs > 0 && monitor.deadline_exceeded()) {
        m_api->Clear();
        return OcrTimedOut;
    }
    if (rc != 0) {
        m_api->Clear();
        return OcrFailed;
    }

    out.width = page.Width();
    out.height = page.Height();
    std::unique_ptr<tesseract::ResultIterator> it(m_api->GetIterator());
    constexpr tesseract::PageIteratorLevel kWord = tesseract::RIL_WORD;
    if (it && !it->Empty(kWord)) {
        do {
            std::unique_ptr<char[]> text(it->GetUTF8Text(kWord));
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!text || !it->BoundingBox(kWord, &left, &top, &right, &bottom))
                continue;
            const QString word = QString::fromUtf8(text.get()).trimmed();
            if (word.isEmpty() || right <= left || bottom <= top)
                continue;
            out.words.push_back({word, QRect(QPoint(left, top), QPoint(right - 1, bottom - 1))});
        } while (it->Next(kWord));
    }
    m_api->Clear();
    return OcrOk;
}
