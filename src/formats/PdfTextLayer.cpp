#include "formats/PdfTextLayer.h"

#include "formats/PdfImageObjects.h"
#include "formats/TextLayerFontProgram.h"
#include "ocr/OcrPageText.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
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

std::vector<unsigned char> Compressed(const unsigned char* data, size_t size) {
    uLongf packedSize = compressBound(static_cast<uLong>(size));
    std::vector<unsigned char> out(packedSize);
    if (compress2(out.data(), &packedSize, data, static_cast<uLong>(size), Z_BEST_COMPRESSION) != Z_OK)
        return std::vector<unsigned char>();
    out.resize(packedSize);
    return out;
}

const std::vector<unsigned char>& CompressedToUnicodeMap() {
    static const std::vector<unsigned char> packed = [] {
        const std::string map = ToUnicodeMap();
        return Compressed(reinterpret_cast<const unsigned char*>(map.data()), map.size());
    }();
    return packed;
}

// Every code of the layer draws glyph 1 of the font program.
const std::vector<unsigned char>& CompressedCidToGidMap() {
    static const std::vector<unsigned char> packed = [] {
        std::vector<unsigned char> map(2 * 65536);
        for (size_t i = 0; i < map.size(); i += 2) {
            map[i] = 0;
            map[i + 1] = 1;
        }
        return Compressed(map.data(), map.size());
    }();
    return packed;
}

const std::vector<unsigned char>& CompressedFontProgram() {
    static const std::vector<unsigned char> packed = [] {
        const std::vector<uint8_t>& font = TextLayerFontProgram();
        return Compressed(font.data(), font.size());
    }();
    return packed;
}

// Chinese and Japanese characters: kana, CJK ideographs and their punctuation, full-width forms.
bool IsCjk(char16_t u) {
    return (u >= 0x2E80 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) ||
           (u >= 0xFF00 && u <= 0xFFEF) || QChar::isSurrogate(u);
}

// The words of two neighbours follow each other without a space: the last character of the
// first and the first of the second are both CJK.
bool JoinedWithoutSpace(const QString& left, const QString& right) {
    return !left.isEmpty() && !right.isEmpty() && IsCjk(left.back().unicode()) &&
           IsCjk(right.front().unicode());
}

// Horizontal scaling (percent) that stretches `codes` glyphs of one em to `width` at `size`.
double Scaling(double width, int codes, double size) {
    return std::max(0.01, 100.0 * width / (codes * size));
}

} // namespace

std::string PdfTextLayerContent(const OcrPageText& text, double widthPt, double heightPt) {
    if (text.words.empty() || text.width <= 0 || text.height <= 0)
        return std::string();
    // The page as it was read: turned `turn` quarters clockwise from the page as stored.
    const int turn = text.turn & 3;
    const bool across = (turn & 1) != 0;
    const double readWidthPt = across ? heightPt : widthPt;
    const double readHeightPt = across ? widthPt : heightPt;
    const double sx = readWidthPt / static_cast<double>(across ? text.height : text.width);
    const double sy = readHeightPt / static_cast<double>(across ? text.width : text.height);
    std::string out;
    if (turn != 0) {
        // Points of the page as read onto the page as stored.
        static const int kMatrix[4][4] = {{1, 0, 0, 1}, {0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, 1, 0}};
        const int* m = kMatrix[turn];
        const double e = turn == 3 ? 0.0 : widthPt;
        const double f = turn == 1 ? 0.0 : heightPt;
        out += "q\r";
        for (int k = 0; k < 4; ++k) {
            out += std::to_string(m[k]);
            out += ' ';
        }
        AppendNumber(e, out);
        out += ' ';
        AppendNumber(f, out);
        out += " cm\r";
    }
    out += "BT\r3 Tr\r";
    const std::vector<OcrWord>& words = text.words;
    for (size_t first = 0; first < words.size();) {
        size_t end = first;
        // The box around the line's words, its right and bottom edges after its last pixel. Worked
        // out in doubles: the boxes come from the OCR host and may lie anywhere.
        bool anyBox = false;
        double lineTop = 0, lineBottom = 0;
        while (end < words.size() && words[end].line == words[first].line) {
            const QRect& box = words[end].box;
            if (!box.isEmpty() && CodeCount(words[end].text) > 0) {
                lineTop = anyBox ? std::min(lineTop, double(box.top())) : double(box.top());
                lineBottom =
                    anyBox ? std::max(lineBottom, double(box.bottom()) + 1) : double(box.bottom()) + 1;
                anyBox = true;
            }
            ++end;
        }
        if (!anyBox) {
            first = end;
            continue;
        }
        // One run on the line's baseline, its size the line's height.
        const double bottom = readHeightPt - lineBottom * sy;
        const double size = (lineBottom - lineTop) * sy;
        double lineStart = 0;
        bool started = false;
        out += '/';
        out += kPdfTextFontName;
        out += ' ';
        AppendNumber(size, out);
        out += " Tf\r";
        for (size_t i = first; i < end; ++i) {
            const OcrWord& word = words[i];
            const int codes = CodeCount(word.text);
            if (codes == 0 || word.box.isEmpty())
                continue;
            const double left = word.box.left() * sx;
            double right = (double(word.box.right()) + 1) * sx;
            // The next word of the line, if any.
            const OcrWord* next = nullptr;
            for (size_t k = i + 1; k < end && !next; ++k)
                if (CodeCount(words[k].text) > 0 && !words[k].box.isEmpty())
                    next = &words[k];
            const bool joined = next && JoinedWithoutSpace(word.text, next->text);
            // Joined words leave no gap between them, so that nothing reads one into the text.
            if (joined && next->box.left() * sx > left)
                right = next->box.left() * sx;
            if (!started) {
                out += "1 0 0 1 ";
                AppendNumber(left, out);
                out += ' ';
                AppendNumber(bottom + kDescent * size, out);
                out += " Tm\r";
                started = true;
            } else if (std::abs(left - lineStart) > 0.005) {
                AppendNumber(left - lineStart, out);
                out += " 0 Td\r";
            }
            lineStart = left;
            AppendNumber(Scaling(right - left, codes, size), out);
            out += " Tz ";
            AppendHexCodes(word.text, out);
            out += " Tj\r";
            if (next && !joined) {
                // A space over the gap to the next word.
                const double gapEnd = next->box.left() * sx;
                const double gap = gapEnd > right ? gapEnd - right : 0.1 * size;
                if (std::abs(right - lineStart) > 0.005) {
                    AppendNumber(right - lineStart, out);
                    out += " 0 Td\r";
                }
                lineStart = right;
                AppendNumber(Scaling(gap, 1, size), out);
                out += " Tz <0020> Tj\r";
            }
        }
        first = end;
    }
    out += "ET\r";
    if (turn != 0)
        out += "Q\r";
    return out;
}

namespace {
bool WriteStream(FILE* out, unsigned long n, const std::vector<unsigned char>& data,
                 const std::string& extra) {
    return PdfPut(out, "%lu 0 obj\r<<\r/Length %zu\r/Filter /FlateDecode\r%s>>\rstream\r\n", n, data.size(),
                  extra.c_str()) &&
           std::fwrite(data.data(), 1, data.size(), out) == data.size() &&
           PdfPut(out, "\rendstream\rendobj\r");
}
} // namespace

bool WritePdfTextFont(FILE* out, unsigned long n, const std::function<void(unsigned long)>& mark) {
    const std::vector<unsigned char>& map = CompressedToUnicodeMap();
    if (map.empty())
        return false;
    mark(n);
    bool ok = PdfPut(
        out,
        "%lu 0 obj\r<<\r/Type /Font\r/Subtype /Type0\r/BaseFont /VelmoraTextLayer\r/Encoding /Identity-H\r"
        "/DescendantFonts [%lu 0 R]\r/ToUnicode %lu 0 R\r>>\rendobj\r",
        n, n + 1, n + 3);
    if (!ok)
        return false;
    mark(n + 1);
    ok = PdfPut(out,
                "%lu 0 obj\r<<\r/Type /Font\r/Subtype /CIDFontType2\r/BaseFont /VelmoraTextLayer\r"
                "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>\r"
                "/FontDescriptor %lu 0 R\r/DW 1000\r/CIDToGIDMap %lu 0 R\r>>\rendobj\r",
                n + 1, n + 2, n + 5);
    if (!ok)
        return false;
    mark(n + 2);
    ok =
        PdfPut(out,
               "%lu 0 obj\r<<\r/Type /FontDescriptor\r/FontName /VelmoraTextLayer\r/Flags 5\r"
               "/FontBBox [0 %d 1000 %d]\r/ItalicAngle 0\r/Ascent %d\r/Descent %d\r/CapHeight %d\r/StemV 80\r"
               "/FontFile2 %lu 0 R\r>>\rendobj\r",
               n + 2, static_cast<int>(-kDescent * 1000), static_cast<int>(kAscent * 1000),
               static_cast<int>(kAscent * 1000), static_cast<int>(-kDescent * 1000),
               static_cast<int>(kAscent * 1000), n + 4);
    if (!ok)
        return false;
    mark(n + 3);
    if (!WriteStream(out, n + 3, map, std::string()))
        return false;
    mark(n + 4);
    const std::vector<unsigned char>& program = CompressedFontProgram();
    if (program.empty() ||
        !WriteStream(out, n + 4, program, "/Length1 " + std::to_string(TextLayerFontProgram().size()) + "\r"))
        return false;
    mark(n + 5);
    const std::vector<unsigned char>& gids = CompressedCidToGidMap();
    return !gids.empty() && WriteStream(out, n + 5, gids, std::string());
}
