#include "formats/CPDFParse.h"

#include "formats/CBase85.h"
#include "formats/CPdfByteSource.h"
#include "formats/PdfSyntax.h"
#include "formats/PdfXref.h"
#include "platform/StringTable.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <zlib.h>

namespace {

// Raised inside the load with the parser's error code.
struct PdfError {
    int code;
};

constexpr int32_t kMaxSide = 1000000;
constexpr size_t kMaxDecoded = size_t(1) << 31;
// The most of the file's text taken as one object's dictionary (or one range searched for a
// key): a dictionary without an end is read no further.
constexpr size_t kMaxText = size_t(16) << 20;
constexpr uint64_t kNone = CPdfByteSource::kNone;

// Splits text at white space after turning brackets into spaces and starting each name anew.
std::vector<std::string> Tokens(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (PdfIsWs(c) || c == '[' || c == ']' || c == '<' || c == '>') {
            if (!cur.empty())
                out.push_back(std::move(cur));
            cur.clear();
        } else if (c == '/') {
            if (!cur.empty())
                out.push_back(std::move(cur));
            cur = "/";
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        out.push_back(std::move(cur));
    return out;
}

bool ParseRef(const std::string& value, int32_t& num, int32_t& gen) {
    const auto t = Tokens(value);
    if (t.size() != 3 || t[2] != "R")
        return false;
    char* e1 = nullptr;
    char* e2 = nullptr;
    const long n = std::strtol(t[0].c_str(), &e1, 10);
    const long g = std::strtol(t[1].c_str(), &e2, 10);
    if (*e1 || *e2 || n <= 0 || n > INT32_MAX || g < 0 || g > 65535)
        return false;
    num = int32_t(n);
    gen = int32_t(g);
    return true;
}

bool Inflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, size_t limit) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return false;
    out.clear();
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = uInt(std::min<size_t>(in.size(), UINT32_MAX));
    int rc = Z_OK;
    uint8_t chunk[65536];
    while (rc == Z_OK) {
        zs.next_out = chunk;
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
        if (out.size() > limit) {
            rc = Z_MEM_ERROR;
            break;
        }
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0)
            break; // truncated stream: keep what was decoded
    }
    inflateEnd(&zs);
    return rc == Z_STREAM_END || (rc == Z_OK && !out.empty());
}

// Undoes PNG row predictors; rows of rowBytes bytes with bpp bytes per pixel.
bool UndoPngPredictor(const std::vector<uint8_t>& in, size_t rowBytes, size_t bpp, size_t rows,
                      std::vector<uint8_t>& out) {
    if (rowBytes == 0 || in.size() < rows * (rowBytes + 1))
        return false;
    out.assign(rows * rowBytes, 0);
    for (size_t y = 0; y < rows; ++y) {
        const uint8_t type = in[y * (rowBytes + 1)];
        const uint8_t* src = &in[y * (rowBytes + 1) + 1];
        uint8_t* row = &out[y * rowBytes];
        const uint8_t* up = y > 0 ? &out[(y - 1) * rowBytes] : nullptr;
        for (size_t x = 0; x < rowBytes; ++x) {
            const int a = x >= bpp ? row[x - bpp] : 0;
            const int b = up ? up[x] : 0;
            const int c = up && x >= bpp ? up[x - bpp] : 0;
            int v = src[x];
            switch (type) {
            case 0:
                break;
            case 1:
                v += a;
                break;
            case 2:
                v += b;
                break;
            case 3:
                v += (a + b) / 2;
                break;
            case 4: {
                const int p = a + b - c;
                const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                v += (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                break;
            }
            default:
                return false;
            }
            row[x] = uint8_t(v);
        }
    }
    return true;
}

// The first `limit` elements of the array that starts at the first "[" of the text.
std::vector<std::string> ArrayElements(const std::string& s, size_t limit) {
    std::vector<std::string> parts;
    size_t pos = s.find('[');
    if (pos == std::string::npos)
        return parts;
    ++pos;
    while (parts.size() < limit) {
        pos = PdfSkipWs(s, pos, s.size());
        if (pos >= s.size() || s[pos] == ']')
            break;
        const size_t e = PdfValueEnd(s, pos, s.size());
        if (e <= pos)
            break;
        parts.push_back(s.substr(pos, e - pos));
        pos = e;
    }
    return parts;
}

// A number of a filter parameter dictionary (or array of them), `absent` when it is not there.
long ParmValue(const std::string& parms, const char* key, long absent) {
    const std::string v = PdfKeyValue(parms, key);
    return v.empty() ? absent : std::atol(v.c_str());
}

// True when a content stream only sets up and draws XObjects: no visible text, no painted paths,
// no shadings and no inline images. Text shown in render mode 3 (invisible: the text layer OCR
// puts over a page image) draws nothing and is let through. Strings, names and dictionaries are
// stepped over, so their contents are never taken for operators.
bool PaintsOnlyXObjects(const std::string& s) {
    static const char* const kPainting[] = {"S", "s",  "f",  "F",  "f*", "B",  "B*",
                                            "b", "b*", "sh", "BI", "d0", "d1"};
    static const char* const kShowText[] = {"Tj", "TJ", "'", "\""};
    // The text render mode is part of the graphics state: q and Q save and restore it.
    std::vector<long> renderModes = {0};
    std::string lastNumber;
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const char c = s[i];
        if (PdfIsWs(c)) {
            ++i;
        } else if (c == '%') {
            while (i < n && s[i] != '\r' && s[i] != '\n')
                ++i;
        } else if (c == '(' || (c == '<' && (i + 1 >= n || s[i + 1] != '<'))) {
            i = PdfValueEnd(s, i, n);
        } else if (c == '<' || c == '>') {
            i += (i + 1 < n && s[i + 1] == c) ? 2 : 1;
        } else if (c == '[' || c == ']' || c == '{' || c == '}' || c == ')') {
            ++i;
        } else if (c == '/') {
            ++i;
            while (i < n && !PdfIsWs(s[i]) && !PdfIsDelim(s[i]))
                ++i;
        } else {
            const size_t start = i;
            while (i < n && !PdfIsWs(s[i]) && !PdfIsDelim(s[i]))
                ++i;
            const std::string token = s.substr(start, i - start);
            for (const char* op : kPainting)
                if (token == op)
                    return false;
            for (const char* op : kShowText)
                if (token == op && renderModes.back() != 3)
                    return false;
            if (token == "Tr")
                renderModes.back() = std::atol(lastNumber.c_str());
            else if (token == "q" && renderModes.size() < 64)
                renderModes.push_back(renderModes.back());
            else if (token == "Q" && renderModes.size() > 1)
                renderModes.pop_back();
            lastNumber = token;
        }
    }
    return true;
}

} // namespace

CPDFParse::CPDFParse(const QString& path, bool firstPageOnly, size_t scanChunk)
    : m_path(path), m_firstPageOnly(firstPageOnly) {
    m_src.SetChunkSize(scanChunk);
    Load();
}

CPDFParse::CPDFParse(const std::vector<uint8_t>& bytes, bool firstPageOnly)
    : m_firstPageOnly(firstPageOnly), m_fromMemory(true) {
    try {
        m_src.Assign(bytes);
    } catch (const std::bad_alloc&) {
        m_errorCode = ErrLowMemory;
        return;
    }
    Load();
}

CPDFParse::~CPDFParse() = default;

int CPDFParse::IsValid() const {
    if (!m_loaded)
        return 0;
    if (m_firstPageOnly)
        return m_pages.m_count > 0 && !m_pages.m_pages.empty() && m_pages.m_pages[0]->m_hasImage ? 1 : 0;
    return m_pages.AllPagesHaveImage() ? 1 : 0;
}

QString CPDFParse::ErrorText(int code) {
    // The texts of the error codes are the string table's 2901 (code 1) to 2908 (code 8).
    return code >= ErrNotPdf && code <= ErrNotImageOnly ? LoadResString(2900 + code) : QString();
}

bool CPDFParse::IsEncrypted() const {
    // The trailers of the cross-reference chain when it reads ...
    if (m_xrefRead)
        return m_xrefEncrypted;
    // ... otherwise every trailer in the file (a linearized or updated file has several) ...
    EnsureIndex();
    const uint64_t size = m_src.Size();
    for (uint64_t p = m_src.Find("trailer", 0); p != kNone; p = m_src.Find("trailer", p + 7)) {
        const uint64_t dict = m_src.SkipWs(p + 7);
        if (!m_src.Matches(dict, "<<"))
            continue;
        // The dictionary's text, read until its end is in it (or the file ends).
        std::string text;
        for (size_t length = 4096;; length *= 4) {
            m_src.Read(dict, length, text);
            const size_t end = PdfValueEnd(text, 0, text.size());
            if (end < text.size() || text.size() < length || length >= kMaxText) {
                text.resize(end);
                break;
            }
        }
        const Range r = TextRange(dict, dict + text.size());
        if (FindKey("/Encrypt", r) != std::string::npos)
            return true;
    }
    // ... and the dictionaries of cross-reference streams, which stand in for the trailer.
    for (uint64_t p = m_src.Find("/XRef", 0); p != kNone; p = m_src.Find("/XRef", p + 5)) {
        const int after = m_src.At(p + 5);
        if (after >= 0 && !PdfIsWs(char(after)) && !PdfIsDelim(char(after)))
            continue;
        const uint64_t start = ObjectStartBefore(p);
        if (start == kNone)
            continue;
        const uint64_t endobj = NextEndobj(p);
        Range r = TextRange(start, endobj == kNone ? size : endobj);
        const size_t stream = PdfFindKey(r.text, "stream", size_t(p - start), r.end);
        if (stream != std::string::npos)
            r.end = stream;
        if (FindKey("/Encrypt", r) != std::string::npos)
            return true;
    }
    return false;
}

void CPDFParse::Refuse(int code) {
    m_errorCode = code;
    throw PdfError{code};
}

void CPDFParse::LoadBuffer() {
    if (m_fromMemory) {
        std::string head;
        m_src.Read(0, 10, head);
        if (head.size() < 10 || head.find("%PDF-1.") == std::string::npos) {
            m_src.Assign({});
            throw PdfError{0};
        }
        return;
    }
    if (!m_src.Open(m_path))
        throw PdfError{ErrOpen};
    std::string head;
    m_src.Read(0, 10, head);
    if (head.size() < 10 || head.find("%PDF-1.") == std::string::npos)
        throw PdfError{0};
    if (m_src.Size() == 0)
        throw PdfError{ErrZeroLength};
}

void CPDFParse::Load() {
    try {
        LoadBuffer();
        LoadXref();
        // The streams of an encrypted document are ciphertext: nothing of it can be read.
        if (IsEncrypted())
            throw PdfError{ErrEncrypted};
        // The catalog and page tree that the newest trailer names, when the file's
        // cross-reference sections read and the tree is one flat list of pages: what an
        // incremental update replaced or left behind in the file does not count then.
        bool anyTree = false;
        bool countFound = false;
        Inherited rootInherits;
        Range root;
        if (m_rootNum > 0 && ObjectDict(m_rootNum, m_rootGen, root) && Value("/Type", root) == "/Catalog") {
            m_catalog.m_pages = Value("/Pages", root);
            int32_t num = 0, gen = 0;
            Range tree;
            if (ParseRef(m_catalog.m_pages, num, gen) && ObjectDict(num, gen, tree) &&
                Value("/Type", tree) == "/Pages") {
                const std::string kids = Value("/Kids", tree);
                const size_t countKey = FindKey("/Count", tree);
                const std::string count =
                    countKey == std::string::npos ? std::string() : Resolve(ValueAt(tree, countKey + 6));
                const long n = std::atol(count.c_str());
                if (!kids.empty() && countKey != std::string::npos && n >= 0) {
                    m_pages.m_kids = kids;
                    m_pages.m_countText = count;
                    m_pages.m_mediaBoxText = Value("/MediaBox", tree);
                    rootInherits = InheritedBy(tree, Inherited());
                    anyTree = countFound = true;
                }
            }
        }
        if (!anyTree) {
            // Catalog.
            EnsureIndex();
            const uint64_t size = m_src.Size();
            uint64_t cat = m_src.Find("/Type /Catalog", 0);
            if (cat == kNone)
                cat = m_src.Find("/Type/Catalog", 0);
            if (cat == kNone)
                throw PdfError{ErrNotPdf};
            {
                const uint64_t objStart = ObjectStartBefore(cat);
                const uint64_t objEnd = NextEndobj(cat);
                const Range r = TextRange(objStart == kNone ? 0 : objStart, objEnd == kNone ? size : objEnd);
                m_catalog.m_pages = Value("/Pages", r);
            }
            // Page tree: every /Type /Pages node; the longest /Kids, the last /Count and MediaBox.
            for (const char* marker : {"/Type /Pages", "/Type/Pages"}) {
                const std::string m(marker);
                for (uint64_t p = m_src.Find(m, 0); p != kNone; p = m_src.Find(m, p + 1)) {
                    const int after = m_src.At(p + m.size());
                    if (after >= 0 && !PdfIsWs(char(after)) && !PdfIsDelim(char(after)))
                        continue;
                    const uint64_t objStart = m_src.FindLast(" obj", p);
                    const uint64_t objEnd = NextEndobj(p);
                    const Range r =
                        TextRange(objStart == kNone ? 0 : objStart + 4, objEnd == kNone ? size : objEnd);
                    const std::string kids = Value("/Kids", r);
                    if (!anyTree && kids.empty())
                        throw PdfError{ErrNotPdf};
                    anyTree = true;
                    if (kids.size() > m_pages.m_kids.size())
                        m_pages.m_kids = kids;
                    const size_t countKey = FindKey("/Count", r);
                    if (countKey != std::string::npos) {
                        m_pages.m_countText = Resolve(ValueAt(r, countKey + 6));
                        countFound = true;
                    }
                    const std::string box = Value("/MediaBox", r);
                    if (!box.empty())
                        m_pages.m_mediaBoxText = box;
                }
            }
        }
        if (!anyTree)
            throw PdfError{ErrUnknown};
        if (!countFound)
            throw PdfError{ErrNotPdf};
        m_pages.m_count = std::atol(m_pages.m_countText.c_str());
        const auto boxTokens = Tokens(m_pages.m_mediaBoxText);
        if (boxTokens.size() >= 4) {
            for (int i = 0; i < 4; ++i)
                m_pages.m_mediaBox[i] = std::atof(boxTokens[size_t(i)].c_str());
            m_pages.m_hasMediaBox = true;
        }
        if (m_pages.m_count > 0)
            CollectPages(m_pages.m_kids, rootInherits);
        for (auto& page : m_pages.m_pages) {
            ReadPage(*page);
            if (m_firstPageOnly)
                break;
        }
        m_loaded = true;
    } catch (const PdfError& e) {
        m_errorCode = e.code;
    } catch (const CPdfByteSource::ReadError&) {
        m_errorCode = ErrOpen;
    } catch (const std::bad_alloc&) {
        m_errorCode = ErrLowMemory;
    } catch (...) {
        m_errorCode = ErrUnknown;
    }
}

CPDFParse::Inherited CPDFParse::InheritedBy(const Range& node, const Inherited& above) const {
    Inherited own = above;
    if (const size_t k = FindKey("/Resources", node); k != std::string::npos)
        own.resources = ValueAt(node, k + 10);
    if (const std::string box = Resolve(Value("/MediaBox", node)); !box.empty())
        own.mediaBox = box;
    if (const std::string rotate = Resolve(Value("/Rotate", node)); !rotate.empty())
        own.rotate = int(((std::atol(rotate.c_str()) % 360) + 360) % 360);
    return own;
}

void CPDFParse::CollectPages(const std::string& rootKids, const Inherited& rootInherits) {
    // Depth first, in the order the /Kids lists give, with what each /Pages node hands down. A
    // /Pages node met twice (a loop) or nested past any sensible depth refuses the document.
    struct Pending {
        int32_t num = 0;
        int32_t gen = 0;
        int depth = 0;
        std::shared_ptr<const Inherited> inherits;
    };
    std::vector<Pending> stack;
    auto pushKids = [&](std::string kids, int depth, const std::shared_ptr<const Inherited>& inherits) {
        // An array given by reference is read from its object (a one-element array would look
        // like a reference itself once its brackets are gone).
        if (!kids.empty() && kids[0] != '[')
            kids = Resolve(kids);
        const auto t = Tokens(kids);
        if (t.size() % 3 != 0)
            Refuse(ErrNotPdf);
        for (size_t k = t.size() / 3; k-- > 0;) {
            if (t[3 * k + 2] != "R")
                Refuse(ErrNotPdf);
            stack.push_back({std::atoi(t[3 * k].c_str()), std::atoi(t[3 * k + 1].c_str()), depth, inherits});
        }
    };
    pushKids(rootKids, 1, std::make_shared<const Inherited>(rootInherits));
    std::unordered_set<uint64_t> nodes;
    const size_t count = size_t(m_pages.m_count);
    std::vector<std::unique_ptr<CPDFPage>> pages;
    while (!stack.empty() && pages.size() <= count) {
        const Pending item = std::move(stack.back());
        stack.pop_back();
        Range dict;
        if (ObjectDict(item.num, item.gen, dict) && Value("/Type", dict) == "/Pages") {
            if (item.depth >= kMaxTreeDepth ||
                !nodes.insert(uint64_t(uint32_t(item.num)) << 16 | uint16_t(item.gen)).second)
                Refuse(ErrNotPdf);
            pushKids(Value("/Kids", dict), item.depth + 1,
                     std::make_shared<const Inherited>(InheritedBy(dict, *item.inherits)));
            continue;
        }
        auto page = std::make_unique<CPDFPage>(&m_pages);
        page->m_objNum = item.num;
        page->m_objGen = item.gen;
        page->m_inheritedResources = item.inherits->resources;
        page->m_rotate = item.inherits->rotate;
        const auto box = Tokens(item.inherits->mediaBox);
        if (box.size() >= 4) {
            for (int i = 0; i < 4; ++i)
                page->m_mediaBox[i] = std::atof(box[size_t(i)].c_str());
            page->m_hasMediaBox = true;
        }
        pages.push_back(std::move(page));
    }
    // As many pages as the root's /Count says, or none when the tree holds fewer.
    if (pages.size() >= count) {
        pages.resize(count);
        m_pages.m_pages = std::move(pages);
    }
}

CPDFParse::Range CPDFParse::TextRange(uint64_t begin, uint64_t end) const {
    Range r;
    r.begin = begin;
    const size_t length = size_t(std::min<uint64_t>(end > begin ? end - begin : 0, kMaxText));
    m_src.Read(begin, length + 1, r.text);
    r.end = std::min(length, r.text.size());
    return r;
}

void CPDFParse::EnsureIndex() const {
    if (m_indexed)
        return;
    m_indexed = true;
    const uint64_t size = m_src.Size();
    const size_t chunk = m_src.ChunkSize();
    std::string text;
    // "obj" keywords starting in each chunk; the text read reaches two bytes past it.
    for (uint64_t at = 0; at < size; at += chunk) {
        m_src.Read(at, size_t(std::min<uint64_t>(uint64_t(chunk) + 2, size - at)), text);
        if (text.empty())
            break;
        for (size_t k = text.find("obj"); k != std::string::npos && k < chunk; k = text.find("obj", k + 3))
            IndexObjAt(at + k, at, text);
    }
}

void CPDFParse::IndexObjAt(uint64_t p, uint64_t chunkAt, const std::string& chunk) const {
    // Bytes next to the chunk are read from the file.
    auto byteAt = [&](uint64_t pos) -> int {
        if (pos >= chunkAt && pos - chunkAt < chunk.size())
            return static_cast<unsigned char>(chunk[size_t(pos - chunkAt)]);
        return m_src.At(pos);
    };
    if (p >= 3 && byteAt(p - 3) == 'e' && byteAt(p - 2) == 'n' && byteAt(p - 1) == 'd') {
        m_endobjs.push_back(p - 3);
        return;
    }
    const uint64_t after = p + 3;
    if (const int c = byteAt(after); c >= 0 && !PdfIsWs(char(c)) && !PdfIsDelim(char(c)))
        return;
    // Backwards: white space, the generation, white space, the object number.
    uint64_t q = p;
    auto skipWs = [&] {
        const uint64_t before = q;
        while (q > 0 && PdfIsWs(char(byteAt(q - 1))))
            --q;
        return q < before;
    };
    auto isDigit = [&](uint64_t pos) { return std::isdigit(byteAt(pos)) != 0; };
    auto digits = [&](uint64_t& value) {
        const uint64_t end = q;
        while (q > 0 && isDigit(q - 1) && end - q < 10)
            --q;
        if (q == end || (q > 0 && isDigit(q - 1)))
            return false;
        value = 0;
        for (uint64_t i = q; i < end; ++i)
            value = value * 10 + uint64_t(byteAt(i) - '0');
        return true;
    };
    uint64_t gen = 0, num = 0;
    if (!skipWs() || !digits(gen) || !skipWs() || !digits(num))
        return;
    if (num == 0 || num > INT32_MAX || gen > 65535)
        return;
    // "2 0 obj" is found by its own number only, never inside "12 0 obj".
    m_objects.emplace(num << 16 | gen, q);
    m_objectBodies.push_back(after);
}

bool CPDFParse::HeaderAt(uint64_t pos, int32_t num, int32_t gen, uint64_t& header) const {
    // "num gen obj" at pos, white space before it allowed.
    uint64_t p = m_src.SkipWs(pos);
    header = p;
    auto number = [&](int64_t& v) {
        const uint64_t begin = p;
        v = 0;
        for (int c = m_src.At(p); p - begin < 10 && std::isdigit(c); c = m_src.At(++p))
            v = v * 10 + (c - '0');
        const int next = m_src.At(p);
        return p > begin && next >= 0 && PdfIsWs(char(next));
    };
    int64_t n = 0, g = 0;
    if (!number(n) || n != num)
        return false;
    p = m_src.SkipWs(p);
    if (!number(g) || g != gen)
        return false;
    p = m_src.SkipWs(p);
    const int next = m_src.At(p + 3);
    return m_src.Matches(p, "obj") && (next < 0 || PdfIsWs(char(next)) || PdfIsDelim(char(next)));
}

void CPDFParse::LoadXref() {
    CPdfXref xref;
    auto read = [this](uint64_t offset, size_t length, std::string& out) {
        if (offset > m_src.Size())
            return false;
        try {
            m_src.Read(offset, length, out);
        } catch (const CPdfByteSource::ReadError&) {
            return false;
        }
        return true;
    };
    // A file whose sections do not all read is taken as its objects stand in the text. The
    // whole file is searched for the last section that reads, so that an update cut off before
    // its end is passed over however long it is.
    if (!xref.Open(read, m_src.Size(), true) || !xref.LoadAll())
        return;
    xref.ForEachInUse([&](int32_t num, int32_t gen, uint64_t offset) {
        uint64_t header = 0;
        if (offset < m_src.Size() && HeaderAt(offset, num, gen, header))
            m_placed.emplace(uint64_t(num) << 16 | uint64_t(gen), header);
    });
    m_xrefRead = true;
    m_xrefEncrypted = xref.AnyEncrypted();
    m_rootNum = xref.Newest().root.num;
    m_rootGen = xref.Newest().root.gen;
}

uint64_t CPDFParse::FindObject(int32_t num, int32_t gen) const {
    if (num <= 0 || gen < 0 || gen > 65535)
        return kNone;
    const uint64_t key = uint64_t(num) << 16 | uint64_t(gen);
    if (const auto placed = m_placed.find(key); placed != m_placed.end())
        return placed->second;
    EnsureIndex();
    const auto it = m_objects.find(key);
    return it == m_objects.end() ? kNone : it->second;
}

uint64_t CPDFParse::NextEndobj(uint64_t from) const {
    const auto it = std::lower_bound(m_endobjs.begin(), m_endobjs.end(), from);
    return it == m_endobjs.end() ? kNone : *it;
}

uint64_t CPDFParse::ObjectStartBefore(uint64_t pos) const {
    const auto it = std::upper_bound(m_objectBodies.begin(), m_objectBodies.end(), pos);
    return it == m_objectBodies.begin() ? kNone : *(it - 1);
}

bool CPDFParse::ObjectDict(int32_t num, int32_t gen, Range& range) const {
    if (num <= 0)
        return false;
    const uint64_t p = FindObject(num, gen);
    if (p == kNone)
        return false;
    // The "obj" keyword ends the header, in practice within a few bytes of its start.
    std::string head;
    m_src.Read(p, 256, head);
    const size_t inHead = head.find("obj");
    const uint64_t obj = inHead != std::string::npos ? p + inHead : m_src.Find("obj", p);
    if (obj == kNone)
        return false;
    // The dictionary runs from the header to the first "endobj", or to a "stream" keyword before
    // it; read in growing pieces until one of them is in the text (or the file ends).
    range = Range();
    range.begin = obj + 3;
    std::string& t = range.text;
    std::string piece;
    size_t end = 0;
    for (size_t step = 1024;; step = std::min(step * 2, kMaxText)) {
        const size_t searched = t.size() > 5 ? t.size() - 5 : 0;
        m_src.Read(range.begin + t.size(), step, piece);
        t += piece;
        const bool atEnd = piece.size() < step;
        const size_t endobj = t.find("endobj", searched);
        if (endobj != std::string::npos) {
            const size_t stream = PdfFindKey(t, "stream", 0, endobj);
            range.stream = stream != std::string::npos;
            end = range.stream ? stream : endobj;
            break;
        }
        const size_t stream = PdfFindKey(t, "stream", 0, t.size());
        if (stream != std::string::npos && (stream + 6 < t.size() || atEnd)) {
            range.stream = true;
            end = stream;
            break;
        }
        if (atEnd || t.size() >= kMaxText) {
            end = std::min(t.size(), kMaxText);
            break;
        }
    }
    // The text keeps the byte after its end, so that a key is told from a longer name.
    t.resize(std::min(t.size(), end + 1));
    range.end = end;
    return true;
}

size_t CPDFParse::FindKey(const std::string& key, const Range& range) const {
    return PdfFindKey(range.text, key, 0, range.end);
}

std::string CPDFParse::ValueAt(const Range& range, size_t pos) const {
    return PdfValueIn(range.text, pos, range.end);
}

std::string CPDFParse::Value(const std::string& key, const Range& range) const {
    const size_t p = FindKey(key, range);
    return p == std::string::npos ? std::string() : ValueAt(range, p + key.size());
}

std::string CPDFParse::Resolve(const std::string& value) const {
    int32_t num = 0, gen = 0;
    Range r;
    if (!ParseRef(value, num, gen) || !ObjectDict(num, gen, r))
        return value;
    return ValueAt(r, 0);
}

std::string CPDFParse::ResolveEach(const std::string& value) const {
    // The elements of an array each resolved, so that "[ null 12 0 R ]" shows what 12 0 holds.
    if (value.empty() || value[0] != '[')
        return value;
    std::string out = "[";
    for (const std::string& element : ArrayElements(value, SIZE_MAX)) {
        out += ' ';
        out += Resolve(element);
    }
    return out + " ]";
}

long CPDFParse::IntValue(const std::string& key, const Range& range) const {
    return std::atol(Resolve(Value(key, range)).c_str());
}

bool CPDFParse::StreamExtent(const Range& dict, uint64_t& start, uint64_t& length) const {
    if (!dict.stream)
        return false;
    const uint64_t size = m_src.Size();
    uint64_t s = dict.begin + dict.end + 6;
    if (m_src.At(s) == '\r')
        ++s;
    if (m_src.At(s) == '\n')
        ++s;
    if (s > size)
        return false;
    length = kNone;
    // The declared /Length counts when "endstream" follows the data it covers.
    const std::string lenText = Resolve(Value("/Length", dict));
    char* endp = nullptr;
    const long declared = std::strtol(lenText.c_str(), &endp, 10);
    if (!lenText.empty() && *endp == '\0' && declared >= 0 && uint64_t(declared) <= size - s) {
        if (m_src.Matches(m_src.SkipWs(s + uint64_t(declared)), "endstream"))
            length = uint64_t(declared);
    }
    if (length == kNone) {
        uint64_t e = m_src.Find("endstream", s);
        if (e == kNone)
            return false;
        if (e > s && m_src.At(e - 1) == '\n')
            --e;
        if (e > s && m_src.At(e - 1) == '\r')
            --e;
        length = e - s;
    }
    if (length > kMaxDecoded)
        return false;
    start = s;
    return true;
}

bool CPDFParse::StreamData(const Range& dict, std::vector<uint8_t>& out) const {
    uint64_t start = 0, length = 0;
    if (!StreamExtent(dict, start, length))
        return false;
    m_src.Read(start, size_t(length), out);
    return out.size() == length;
}

bool CPDFParse::RawObject(int32_t num, int32_t gen, std::string& text, bool& hasStream,
                          std::vector<uint8_t>* stream) const {
    try {
        Range r;
        if (!ObjectDict(num, gen, r))
            return false;
        text.assign(r.text, 0, r.end);
        hasStream = r.stream;
        if (hasStream && stream)
            return StreamData(r, *stream);
        return true;
    } catch (const CPdfByteSource::ReadError&) {
        return false;
    }
}

bool CPDFParse::ContentOf(int32_t num, int32_t gen, std::string& text) const {
    Range dict;
    std::vector<uint8_t> data;
    if (!ObjectDict(num, gen, dict) || !StreamData(dict, data))
        return false;
    const auto filters = Tokens(ResolveEach(Resolve(Value("/Filter", dict))));
    if (filters.empty()) {
        text.assign(data.begin(), data.end());
        return true;
    }
    std::vector<uint8_t> plain;
    if (filters.size() != 1 || filters[0] != "/FlateDecode" || !Inflate(data, plain, size_t(64) << 20))
        return false; // content that cannot be read cannot be checked
    text.assign(plain.begin(), plain.end());
    return true;
}

bool CPDFParse::ResourcesDrawOnlyImages(const std::string& resources, int depth, int& images) const {
    const auto t = Tokens(Resolve(PdfKeyValue(resources, "/XObject")));
    for (size_t i = 0; i + 3 < t.size(); ++i) {
        if (t[i].empty() || t[i][0] != '/' || t[i + 3] != "R")
            continue;
        const int32_t num = std::atoi(t[i + 1].c_str());
        const int32_t gen = std::atoi(t[i + 2].c_str());
        i += 3;
        Range r;
        if (!ObjectDict(num, gen, r))
            continue;
        const std::string subtype = Value("/Subtype", r);
        if (subtype == "/Image") {
            ++images;
        } else if (subtype == "/Form") {
            std::string content;
            if (depth >= 2 || !ContentOf(num, gen, content) || !PaintsOnlyXObjects(content) ||
                !ResourcesDrawOnlyImages(Resolve(Value("/Resources", r)), depth + 1, images))
                return false;
        }
    }
    return true;
}

bool CPDFParse::DrawsOnlyImages(const Range& pageDict, const std::string& resources) const {
    // The page's content streams (one or an array of them) and the forms of its resources.
    // /Contents names one stream or an array of them, directly or through a reference to an
    // array object; a reference to the stream itself is kept as it is.
    std::string contents = Value("/Contents", pageDict);
    const std::string resolved = Resolve(contents);
    if (!resolved.empty() && resolved[0] == '[')
        contents = resolved;
    const auto refs = Tokens(contents);
    for (size_t i = 0; i + 2 < refs.size(); i += 3) {
        std::string content;
        if (refs[i + 2] != "R" ||
            !ContentOf(std::atoi(refs[i].c_str()), std::atoi(refs[i + 1].c_str()), content) ||
            !PaintsOnlyXObjects(content))
            return false;
    }
    int images = 0;
    return ResourcesDrawOnlyImages(resources, 0, images) && images <= 2;
}

void CPDFParse::CollectXObjects(const std::string& resources, std::vector<XObjectRef>& out, int depth) const {
    const std::string xobjects = Resolve(PdfKeyValue(resources, "/XObject"));
    const auto t = Tokens(xobjects);
    for (size_t i = 0; i + 3 < t.size() + 0 && out.size() < 2; ++i) {
        if (t[i].empty() || t[i][0] != '/' || t[i + 3] != "R")
            continue;
        XObjectRef ref;
        ref.name = t[i];
        ref.num = std::atoi(t[i + 1].c_str());
        ref.gen = std::atoi(t[i + 2].c_str());
        Range r;
        if (!ObjectDict(ref.num, ref.gen, r))
            continue;
        const std::string subtype = Value("/Subtype", r);
        if (subtype == "/Image") {
            out.push_back(ref);
        } else if (subtype == "/Form" && depth < 2) {
            CollectXObjects(Resolve(Value("/Resources", r)), out, depth + 1);
        }
        i += 3;
    }
}

// The base (red layer) image: the one the content stream draws after a red fill colour.
void CPDFParse::FindRedLayerImage(const Range& pageDict, const std::vector<XObjectRef>& images,
                                  int32_t& baseImage) const {
    const auto contents = Tokens(Value("/Contents", pageDict));
    if (contents.size() < 3 || contents[2] != "R")
        return;
    const int32_t cNum = std::atoi(contents[0].c_str());
    const int32_t cGen = std::atoi(contents[1].c_str());
    Range cDict;
    std::vector<uint8_t> data;
    if (!ObjectDict(cNum, cGen, cDict) || !StreamData(cDict, data))
        return;
    const std::string filter = Value("/Filter", cDict);
    std::vector<uint8_t> plain;
    if (filter.find("FlateDecode") != std::string::npos) {
        if (!Inflate(data, plain, size_t(16) << 20))
            plain.clear();
    } else if (filter.empty()) {
        plain = std::move(data);
    }
    std::string text(plain.begin(), plain.end());
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '[' || c == ']' || c == '<' || c == '>')
            c = ' ';
    if (text.find("rg") == std::string::npos)
        return;
    std::vector<std::string> blocks;
    size_t from = 0;
    while (from <= text.size()) {
        size_t q = text.find("q ", from);
        const std::string piece = text.substr(from, q == std::string::npos ? std::string::npos : q - from);
        if (piece.size() > 1 && piece.find('/', 1) != std::string::npos)
            blocks.push_back(piece);
        if (q == std::string::npos)
            break;
        from = q + 2;
    }
    if (blocks.size() < 2)
        return;
    for (size_t b = 0; b < 2; ++b) {
        const auto t = Tokens(blocks[b]);
        if (t.size() < 4 || !(std::atof(t[1].c_str()) > 0) || std::atof(t[2].c_str()) != 0 ||
            std::atof(t[3].c_str()) != 0 || t[1].find_first_not_of("0123456789.") != std::string::npos)
            continue;
        for (const auto& tok : t) {
            if (tok.size() < 2 || tok[0] != '/')
                continue;
            bool named = false;
            for (const auto& ref : images)
                if (ref.name == tok) {
                    baseImage = ref.num;
                    named = true;
                }
            // A name "/Im<n>" that is not one of the page's images counts by its number, so the
            // images trade places below unless n is the second image's object number.
            if (!named && tok.compare(0, 3, "/Im") == 0) {
                const long n = std::atol(tok.c_str() + 3);
                if (n > 0 && n <= INT32_MAX)
                    baseImage = int32_t(n);
            }
        }
    }
}

void CPDFParse::ReadPage(CPDFPage& page) {
    Range dict;
    if (!ObjectDict(page.m_objNum, page.m_objGen, dict))
        throw PdfError{ErrNotPdf};
    page.m_read = true;
    // MediaBox, /Rotate and /Resources: the page's own, else those its page tree hands down.
    const auto box = Tokens(Resolve(Value("/MediaBox", dict)));
    if (box.size() >= 4) {
        for (int i = 0; i < 4; ++i)
            page.m_mediaBox[i] = std::atof(box[size_t(i)].c_str());
        page.m_hasMediaBox = true;
    }
    if (const std::string rotate = Resolve(Value("/Rotate", dict)); !rotate.empty())
        page.m_rotate = int(((std::atol(rotate.c_str()) % 360) + 360) % 360);
    if (page.m_rotate % 90 != 0)
        page.m_rotate = 0;
    // Images named by the page's resources (or by a form they draw).
    std::vector<XObjectRef> images;
    const size_t resKey = FindKey("/Resources", dict);
    const std::string resources = resKey == std::string::npos ? Resolve(page.m_inheritedResources)
                                                              : Resolve(ValueAt(dict, resKey + 10));
    // What the reader keeps of a page is its images: a page that draws anything else, or more
    // images than it keeps, is refused rather than passed on without it.
    if (!DrawsOnlyImages(dict, resources))
        Refuse(ErrNotImageOnly);
    if (!resources.empty())
        CollectXObjects(resources, images, 0);
    if (!images.empty()) {
        page.m_image1Num = images[0].num;
        page.m_image1Gen = images[0].gen;
    }
    if (images.size() > 1) {
        page.m_image2Num = images[1].num;
        page.m_image2Gen = images[1].gen;
    }
    FindRedLayerImage(dict, images, page.m_baseImage);
    if (page.m_baseImage > 0 && page.m_image2Num > 0 && page.m_baseImage != page.m_image2Num) {
        std::swap(page.m_image1Num, page.m_image2Num);
        std::swap(page.m_image1Gen, page.m_image2Gen);
    }
    // A page without an image has none; a page whose image (or red layer) cannot be decoded is
    // refused, never skipped or passed on as it is.
    if (page.m_image1Num > 0 && !ReadImage(page.m_image1Num, page.m_image1Gen, page.m_image[0]))
        Refuse(ErrUndecodable);
    if (page.m_image2Num > 0 && !ReadImage(page.m_image2Num, page.m_image2Gen, page.m_image[1]))
        Refuse(ErrUndecodable);
    page.m_hasImage = page.m_image1Num > 0;
}

void CPDFParse::ReadPalette(const std::string& cs, pageImageRec& image) {
    // [ /Indexed base hival lookup ]
    const std::vector<std::string> parts = ArrayElements(cs, 4);
    if (parts.size() < 4 || parts[0] != "/Indexed")
        return;
    std::string base = Resolve(parts[1]);
    int comps = 0;
    if (base.find("/DeviceRGB") != std::string::npos || base.find("/CalRGB") != std::string::npos)
        comps = 3;
    else if (base.find("/DeviceGray") != std::string::npos || base.find("/CalGray") != std::string::npos)
        comps = 1;
    else if (base.find("/ICCBased") != std::string::npos) {
        const auto t = Tokens(base);
        Range r;
        if (t.size() >= 4 && ObjectDict(std::atoi(t[1].c_str()), std::atoi(t[2].c_str()), r))
            comps = int(IntValue("/N", r));
    }
    if (comps != 1 && comps != 3)
        return;
    const long hival = std::atol(parts[2].c_str());
    std::vector<uint8_t> bytes;
    const std::string& lookup = parts[3];
    int32_t num = 0, gen = 0;
    Range r;
    if (!lookup.empty() && lookup[0] == '<') {
        int nibble = -1;
        for (char c : lookup) {
            int v =
                std::isxdigit(static_cast<unsigned char>(c))
                    ? (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10))
                    : -1;
            if (v < 0)
                continue;
            if (nibble < 0) {
                nibble = v;
            } else {
                bytes.push_back(uint8_t(nibble << 4 | v));
                nibble = -1;
            }
        }
    } else if (!lookup.empty() && lookup[0] == '(') {
        for (size_t i = 1; i + 1 < lookup.size(); ++i) {
            char c = lookup[i];
            if (c == '\\' && i + 2 < lookup.size()) {
                c = lookup[++i];
                if (c >= '0' && c <= '7') {
                    int v = 0;
                    for (int k = 0; k < 3 && i < lookup.size() - 1 && lookup[i] >= '0' && lookup[i] <= '7';
                         ++k, ++i)
                        v = v * 8 + (lookup[i] - '0');
                    --i;
                    c = char(v);
                } else if (c == 'n') {
                    c = '\n';
                } else if (c == 'r') {
                    c = '\r';
                } else if (c == 't') {
                    c = '\t';
                }
            }
            bytes.push_back(uint8_t(c));
        }
    } else if (ParseRef(lookup, num, gen) && ObjectDict(num, gen, r)) {
        std::vector<uint8_t> raw;
        if (!StreamData(r, raw))
            return;
        if (Value("/Filter", r).find("FlateDecode") != std::string::npos) {
            if (!Inflate(raw, bytes, 1 << 16))
                return;
        } else {
            bytes = std::move(raw);
        }
    } else {
        return;
    }
    // Only the entries the table really holds are taken; the rest stay black.
    const size_t entries =
        std::min<size_t>({size_t(std::clamp(hival + 1, 0L, 256L)), 256, bytes.size() / size_t(comps)});
    image.red.assign(256, 0);
    image.green.assign(256, 0);
    image.blue.assign(256, 0);
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t* e = &bytes[i * size_t(comps)];
        // 8-bit entries widen to 16 bits as TIFF colour maps hold them (255 becomes 65535).
        image.red[i] = uint16_t(e[0] * 257);
        image.green[i] = uint16_t(e[comps == 3 ? 1 : 0] * 257);
        image.blue[i] = uint16_t(e[comps == 3 ? 2 : 0] * 257);
    }
    image.greyRamp = false;
    bool ramp = entries >= 2;
    for (size_t i = 0; i < entries && ramp; ++i)
        ramp = image.red[i] == i * 257 && image.green[i] == i * 257 && image.blue[i] == i * 257;
    if (ramp) {
        image.indexed = false;
        image.greyRamp = true;
        image.red.clear();
        image.green.clear();
        image.blue.clear();
    }
}

bool CPDFParse::ReadImage(int32_t num, int32_t gen, pageImageRec& image) {
    image = pageImageRec();
    Range dict;
    if (!ObjectDict(num, gen, dict))
        return false;
    image.width = int32_t(IntValue("/Width", dict));
    image.height = int32_t(IntValue("/Height", dict));
    image.bitsPerComponent = int32_t(IntValue("/BitsPerComponent", dict));
    image.imageMask = Resolve(Value("/ImageMask", dict)) == "true";
    if (image.imageMask)
        image.bitsPerComponent = 1;
    image.filter = ResolveEach(Resolve(Value("/Filter", dict)));
    const std::string parms = ResolveEach(Resolve(Value("/DecodeParms", dict)));
    image.colourSpace = Resolve(Value("/ColorSpace", dict));
    image.ccittK = int32_t(std::atol(PdfKeyValue(parms, "/K").c_str()));
    const long predictor = ParmValue(parms, "/Predictor", 1);
    image.predictor = predictor == 2;
    const bool indexedSpace = image.colourSpace.find("/Indexed") != std::string::npos;
    if (indexedSpace) {
        image.indexed = true;
        ReadPalette(image.colourSpace, image);
    }
    const std::string& cs = image.colourSpace;
    if (!indexedSpace) {
        if (cs.find("/DeviceRGB") != std::string::npos || cs.find("/CalRGB") != std::string::npos) {
            image.colour = true;
        } else if (cs.find("/ICCBased") != std::string::npos) {
            const auto t = Tokens(cs);
            Range r;
            const long n = t.size() >= 4 && ObjectDict(std::atoi(t[1].c_str()), std::atoi(t[2].c_str()), r)
                               ? IntValue("/N", r)
                               : 0;
            if (n != 1 && n != 3)
                return false;
            image.colour = n == 3;
        } else if (cs.find("/DeviceCMYK") != std::string::npos ||
                   cs.find("/Separation") != std::string::npos || cs.find("/DeviceN") != std::string::npos ||
                   cs.find("/Lab") != std::string::npos) {
            return false; // no TIFF page kind of ours holds these
        }
    }
    const bool sized =
        image.width > 0 && image.height > 0 && image.width <= kMaxSide && image.height <= kMaxSide;
    const int bpc = image.bitsPerComponent;
    if (!sized)
        return false;
    if (bpc != 1 && bpc != 8)
        return false;
    if (image.colour && bpc != 8)
        return false;
    if (indexedSpace && bpc != 8)
        return false;
    const int comps = image.colour ? 3 : 1;

    // Filters whose data a TIFF strip can hold as it is: at most one compression filter,
    // optionally under ASCII85, which is undone first and so must come first in the chain.
    int compressionFilters = 0;
    const auto filters = Tokens(image.filter);
    for (size_t i = 0; i < filters.size(); ++i) {
        const std::string& name = filters[i];
        if (name == "/ASCII85Decode" || name == "/A85") {
            if (i != 0)
                return false;
            image.ascii85 = true;
        } else if (name == "/CCITTFaxDecode" || name == "/FlateDecode" || name == "/LZWDecode" ||
                   name == "/RunLengthDecode" || name == "/DCTDecode") {
            ++compressionFilters;
        } else {
            return false; // a filter this reader does not decode
        }
    }
    if (compressionFilters > 1)
        return false;

    // Filter parameters that change how the data decodes are honoured or the image is refused.
    const bool ccitt = image.filter.find("/CCITTFaxDecode") != std::string::npos;
    const bool lzw = image.filter.find("/LZWDecode") != std::string::npos;
    const bool flate = image.filter.find("/FlateDecode") != std::string::npos;
    if (ccitt) {
        // The page decodes at the image's width and height; parameters that say otherwise (or
        // ask for byte-aligned rows, which a TIFF strip cannot state) are refused.
        if (ParmValue(parms, "/Columns", image.width) != image.width)
            return false;
        const long rows = ParmValue(parms, "/Rows", 0);
        if (rows > 0 && rows != image.height)
            return false;
        if (PdfKeyValue(parms, "/EncodedByteAlign") == "true")
            return false;
    }
    if (lzw || flate) {
        if (predictor != 1 && predictor != 2 && (predictor < 10 || predictor > 15))
            return false;
        if (predictor != 1 &&
            (ParmValue(parms, "/Colors", 1) != comps || ParmValue(parms, "/BitsPerComponent", 8) != bpc ||
             ParmValue(parms, "/Columns", 1) != image.width))
            return false; // a predictor over rows of another shape than the image's
        if (predictor == 2 && bpc != 8)
            return false;
        if (lzw && ParmValue(parms, "/EarlyChange", 1) != 1)
            return false;
    }

    // Decode arrays: the standard one, or [1 0] on a one-component image (1-bit polarity, an
    // inverted grey). Anything else maps samples to values no TIFF page of ours can state.
    const auto decode = Tokens(Resolve(Value("/Decode", dict)));
    bool invert = false;
    if (!decode.empty()) {
        if (decode.size() != size_t(2 * comps))
            return false;
        const double top = indexedSpace ? double((1 << bpc) - 1) : 1.0;
        bool standard = true, inverted = true;
        for (int c = 0; c < comps; ++c) {
            const double lo = std::atof(decode[size_t(2 * c)].c_str());
            const double hi = std::atof(decode[size_t(2 * c + 1)].c_str());
            standard = standard && lo == 0 && hi == top;
            inverted = inverted && lo == top && hi == 0;
        }
        if (!standard && !(inverted && comps == 1 && !indexedSpace))
            return false;
        invert = !standard;
    }
    // 1-bit polarity: DeviceGray 0 is black; BlackIs1 turns CCITT data round.
    if (ccitt && PdfKeyValue(parms, "/BlackIs1") == "true")
        invert = !invert;
    image.invert = invert;
    // /ColorTransform 0 marks a colour JPEG stream stored as RGB, not YCbCr.
    const std::string transform = PdfKeyValue(parms, "/ColorTransform");
    image.jpegRgb = image.colour && !transform.empty() && std::atol(transform.c_str()) == 0;

    uint64_t start = 0, length = 0;
    if (!StreamExtent(dict, start, length))
        return false;
    image.streamOffset = start;
    image.streamLength = length;
    image.streamAscii85 = image.ascii85;
    if (compressionFilters == 0)
        image.rawSamples = true; // plain samples (after ASCII85 decoding)
    if (predictor >= 10) {
        // PNG predictors have no TIFF counterpart: the data is decoded to plain samples.
        if (!flate)
            return false;
        image.pngPredictor = true;
        image.ascii85 = false;
        image.rawSamples = true;
        image.predictor = false;
    }
    // Data whose meaning the check depends on (plain samples, ASCII85 text) is read and checked
    // now and dropped again; compressed data is checked as it decodes when the page is written.
    if (image.rawSamples || image.ascii85) {
        std::vector<uint8_t> data;
        if (!LoadImageData(image, data))
            return false;
    } else if (length == 0) {
        return false;
    }
    image.dataRead = true;
    return true;
}

bool CPDFParse::LoadImageData(const pageImageRec& image, std::vector<uint8_t>& data) const {
    m_src.Read(image.streamOffset, size_t(image.streamLength), data);
    if (data.size() != image.streamLength)
        return false;
    const int comps = image.colour ? 3 : 1;
    const size_t rowBytes = (size_t(image.width) * size_t(comps) * size_t(image.bitsPerComponent) + 7) / 8;
    if (image.pngPredictor) {
        std::vector<uint8_t> compressed;
        if (image.streamAscii85) {
            CBase85 a85;
            if (!a85.Decode(data.data(), data.size(), compressed))
                return false;
        } else {
            compressed = std::move(data);
        }
        const size_t bpp = std::max<size_t>(1, size_t(comps) * size_t(image.bitsPerComponent) / 8);
        std::vector<uint8_t> inflated;
        if (!Inflate(compressed, inflated, (rowBytes + 1) * size_t(image.height) + 16))
            return false;
        if (!UndoPngPredictor(inflated, rowBytes, bpp, size_t(image.height), data))
            return false;
    }
    if (image.rawSamples) {
        // Plain samples must cover the whole image.
        size_t have = data.size();
        if (image.ascii85) {
            CBase85 a85;
            std::vector<uint8_t> plain;
            if (!a85.Decode(data.data(), data.size(), plain))
                return false;
            have = plain.size();
        }
        if (have < rowBytes * size_t(image.height))
            return false;
    }
    if (image.ascii85) {
        // Carriage returns are dropped here; the decoder skips the remaining white space.
        data.erase(std::remove(data.begin(), data.end(), uint8_t('\r')), data.end());
    }
    return !data.empty();
}

int CPDFParse::ImageData(const pageImageRec& image, std::vector<uint8_t>& data) const {
    data.clear();
    if (!image.dataRead)
        return ErrUndecodable;
    try {
        return LoadImageData(image, data) ? 0 : ErrUndecodable;
    } catch (const CPdfByteSource::ReadError&) {
        return ErrOpen;
    } catch (const std::bad_alloc&) {
        return ErrLowMemory;
    }
}
