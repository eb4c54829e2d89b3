#include "formats/PdfTextLayer.h"

#include "formats/PdfImageObjects.h"
#include "ocr/OcrPageText.h"

#include <zlib.h>

#include <cstring>
#include <vector>

namespace {

// Glyph box of the font in thousandths of the size: a run's baseline sits a fifth of the word's
// height above the box's bottom, so that ascent and descent span the box.
constexpr double kAscent = 0.8;
constexpr double kDescent = 0.2;

void AppendHexCodes(const QString& text, std::string& out) {
    static const char kHex[] = "0123456789ABCDEF";
    out += '<';
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t u = text.at(i).unicode();
        if (QChar::isSurrogate(u)) {
            if (QChar::isHighSurrogate(u) && i + 1 < text.size() &&
                QChar::isLowSurrogate(text.at(i + 1).unicode()))
                ++i;
            u = 0xFFFD;
        }
        out += kHex[(u >> 12) & 0xF];
        out += kHex[(u >> 8) & 0xF];
        out += kHex[(u >> 4) & 0xF];
        out += kHex[u & 0xF];
    }
    out += '>';
}

int CodeCount(const QString& text) {
    int n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (QChar::isHighSurrogate(text.at(i).unicode()) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text.at(i + 1).unicode()))
            ++i;
        ++n;
    }
    return n;
}

void AppendNumber(double v, std::string& out) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    out += buf;
}

// The CMap that maps every code but the surrogates to the same Unicode value.
std::string ToUnicodeMap() {
    std::string map = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    std::vector<int> highs;
    for (int high = 0; high < 256; ++high)
        if (high < 0xD8 || high > 0xDF)
            highs.push_back(high);
    // At most 100 ranges to a block.
    for (size_t first = 0; first < highs.size(); first += 100) {
        const size_t count = std::min<size_t>(100, highs.size() - first);
        char line[64];
        std::snprintf(line, sizeof line, "%zu beginbfrange\n", count);
        map += line;
        for (size_t k = first; k < first + count; ++k) {
            std::snprintf(line, sizeof line, "<%02X00> <%02XFF> <%02X00>\n", highs[k], highs[k], highs[k]);
            map += line;
        }
        map += "endbfrange\n";
    }
    map += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return map;
}

const std::vector<unsigned char>& CompressedToUnicodeMap() {
    static const std::vector<unsigned char> packed = [] {
        const std::string map = ToUnicodeMap();
        uLongf size = compressBound(static_cast<uLong>(map.size()));
        std::vector<unsigned char> out(size);
        if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(map.data()),
                      static_cast<uLong>(map.size()), Z_BEST_COMPRESSION) != Z_OK)
            return std::vector<unsigned char>();
        out.resize(size);
        return out;
    }();
    return packed;
}

} // namespace

std::string PdfTextLayerContent(const OcrPageText& text, double widthPt, double heightPt) {
    if (text.words.empty() || text.width <= 0 || text.height <= 0)
        return std::string();
    const double sx = widthPt / static_cast<double>(text.width);
    const double sy = heightPt / static_cast<double>(text.height);
    std::string out = "BT\r3 Tr\r/";
    out += kPdfTextFontName;
    out += " 1 Tf\r";
    for (const OcrWord& word : text.words) {
        const int codes = CodeCount(word.text);
        if (codes == 0 || word.box.isEmpty())
            continue;
        // The box's right and bottom edges lie after its last pixel.
        const double left = word.box.left() * sx;
        const double right = (word.box.right() + 1) * sx;
        const double bottom = heightPt - (word.box.bottom() + 1) * sy;
        const double top = heightPt - word.box.top() * sy;
        const double size = top - bottom;
        const double advance = (right - left) / codes; // each glyph is one em wide
        AppendNumber(advance, out);
        out += " 0 0 ";
        AppendNumber(size, out);
        out += ' ';
        AppendNumber(left, out);
        out += ' ';
        AppendNumber(bottom + kDescent * size, out);
        out += " Tm ";
        AppendHexCodes(word.text, out);
        out += " Tj\r";
    }
    out += "ET\r";
    return out;
}

bool WritePdfTextFont(FILE* out, unsigned long n, const std::function<void(unsigned long)>& mark) {
    const std::vector<unsigned char>& map = CompressedToUnicodeMap();
    if (map.empty())
        return false;
    mark(n);
    bool ok = PdfPut(
        out,
        "%lu 0 obj\r<<\r/Type /Font\r/Subtype /Type0\r/BaseFont /GlyphLessFont\r/Encoding /Identity-H\r"
        "/DescendantFonts [%lu 0 R]\r/ToUnicode %lu 0 R\r>>\rendobj\r",
        n, n + 1, n + 3);
    if (!ok)
        return false;
    mark(n + 1);
    ok = PdfPut(out,
                "%lu 0 obj\r<<\r/Type /Font\r/Subtype /CIDFontType2\r/BaseFont /GlyphLessFont\r"
                "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>\r"
                "/FontDescriptor %lu 0 R\r/DW 1000\r/CIDToGIDMap /Identity\r>>\rendobj\r",
                n + 1, n + 2);
    if (!ok)
        return false;
    mark(n + 2);
    ok = PdfPut(
        out,
        "%lu 0 obj\r<<\r/Type /FontDescriptor\r/FontName /GlyphLessFont\r/Flags 5\r"
        "/FontBBox [0 %d 1000 %d]\r/ItalicAngle 0\r/Ascent %d\r/Descent %d\r/CapHeight %d\r/StemV 80\r>>\r"
        "endobj\r",
        n + 2, static_cast<int>(-kDescent * 1000), static_cast<int>(kAscent * 1000),
        static_cast<int>(kAscent * 1000), static_cast<int>(-kDescent * 1000),
        static_cast<int>(kAscent * 1000));
    if (!ok)
        return false;
    mark(n + 3);
    return PdfPut(out, "%lu 0 obj\r<<\r/Length %zu\r/Filter /FlateDecode\r>>\rstream\r\n", n + 3,
                  map.size()) &&
           std::fwrite(map.data(), 1, map.size(), out) == map.size() && PdfPut(out, "\rendstream\rendobj\r");
}
