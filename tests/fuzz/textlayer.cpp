// The invisible text layer of a searchable PDF page: its content (one run a line, each word
// stretched over its box, turned back for a page read turned), its composite font with the
// ToUnicode map and the embedded font program. The input stands for what the OCR host sends back
// for one page: the turn it read the page at, then each word's line, box and UTF-8 text, as the
// host's reply lays them out. The words go over a small 1-bit page into a PDF through the document
// writer, which must write it, and the PDF reader must read the page back as an image page.
#include "FuzzEnvironment.h"
#include "FuzzTiff.h"
#include "formats/CPDFParse.h"
#include "formats/PdfImageObjects.h"
#include "formats/TiffToPdf.h"
#include "ocr/OcrHostWire.h"
#include "ocr/OcrPageText.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// More words only repeat what a few hundred show.
constexpr size_t kMaxWords = 400;
constexpr uint32_t kPageWidth = 120;
constexpr uint32_t kPageHeight = 90;

struct Folder {
    QString path = QDir::homePath() + QStringLiteral("/textlayer");
    QString page = path + QStringLiteral("/page.tif");
    QString pdf = path + QStringLiteral("/out.pdf");
    Folder() {
        QDir().mkpath(path);
        fuzztiff::SeedPage p;
        p.width = kPageWidth;
        p.height = kPageHeight;
        p.bps = 1;
        p.photometric = PHOTOMETRIC_MINISWHITE;
        p.compression = COMPRESSION_CCITTFAX4;
        fuzztiff::WriteSeed(page, {p});
    }
};

// The words as the program takes them from the host's reply: empty texts left out.
OcrPageText WordsOf(const uint8_t* data, size_t size) {
    OcrPageText text;
    text.width = kPageWidth;
    text.height = kPageHeight;
    size_t at = 0;
    int32_t turn = 0;
    if (size < sizeof turn)
        return text;
    std::memcpy(&turn, data, sizeof turn);
    at += sizeof turn;
    text.turn = turn & 3;
    while (text.words.size() < kMaxWords && size - at >= sizeof(ocrwire::WordHeader)) {
        ocrwire::WordHeader w;
        std::memcpy(&w, data + at, sizeof w);
        at += sizeof w;
        const size_t bytes = std::min<size_t>(w.textBytes, size - at);
        const QString word =
            QString::fromUtf8(reinterpret_cast<const char*>(data + at), qsizetype(bytes)).trimmed();
        at += bytes;
        // The right and bottom edges lie after the box's last pixel.
        auto before = [](int32_t edge) { return int(std::max<int64_t>(int64_t(edge) - 1, INT32_MIN)); };
        if (!word.isEmpty())
            text.words.push_back(
                {word, QRect(QPoint(w.left, w.top), QPoint(before(w.right), before(w.bottom))), w.line});
    }
    return text;
}

QByteArray Word(int line, int left, int top, int right, int bottom, const QByteArray& text) {
    ocrwire::WordHeader w;
    w.line = line;
    w.left = left;
    w.top = top;
    w.right = right;
    w.bottom = bottom;
    w.textBytes = uint32_t(text.size());
    return QByteArray(reinterpret_cast<const char*>(&w), sizeof w) + text;
}

QByteArray Turn(int32_t turn) {
    return QByteArray(reinterpret_cast<const char*>(&turn), sizeof turn);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const QString seeds = FuzzSeedFolder(*argc, *argv);
    WriteFuzzSeedBytes(seeds, "two-lines.bin",
                       Turn(0) + Word(0, 4, 6, 40, 18, "Total") + Word(0, 46, 6, 90, 18, "1,200") +
                           Word(1, 4, 30, 70, 44, "(invoice) \\ 42"));
    WriteFuzzSeedBytes(seeds, "japanese.bin",
                       Turn(0) + Word(0, 10, 10, 60, 30, "請求書") + Word(0, 60, 10, 110, 30, "合計") +
                           Word(1, 10, 40, 110, 60, "\xF0\x9F\x93\x84 U+1F4C4"));
    WriteFuzzSeedBytes(seeds, "turned.bin",
                       Turn(1) + Word(0, 5, 5, 80, 20, "sideways") + Word(2, 5, 60, 30, 85, "x"));
    WriteFuzzSeedBytes(seeds, "outside.bin",
                       Turn(3) + Word(-5, -100, -100, 100000, 3, "far") + Word(7, 50, 50, 50, 50, "dot"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StartFuzzApplication("fuzz_textlayer", false, IDNO);
    static const Folder folder;
    const OcrPageText text = WordsOf(data, size);
    PdfPageSource source;
    if (!tiff_openPDFSource(source, folder.page))
        return 0;
    std::vector<PdfDocumentPage> pages(1);
    pages[0].tiff = &source;
    pages[0].text = &text;
    QString error;
    const int written = WritePdfDocument(folder.pdf, pages, nullptr, &error);
    tiff_closePDFSource(source);
    // Whatever the words, the page is written, and read back as the image page it is.
    if (written != 1)
        __builtin_trap();
    {
        CPDFParse parser(folder.pdf, false);
        if (parser.IsValid() != 1 || parser.Pages().m_pages.size() != 1)
            __builtin_trap();
    }
    QFile::remove(folder.pdf);
    return 0;
}
