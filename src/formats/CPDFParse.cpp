#include "formats/CPDFParse.h"

#include "formats/CBase85.h"
#include "formats/CPdfByteSource.h"
#include "formats/PdfContentScan.h"
#include "formats/PdfFilters.h"
#include "formats/PdfSyntax.h"
#include "formats/PdfXref.h"
#include "imaging/AllocationLimit.h"
#include "imaging/StoredDataCheck.h"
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
// Why an image's claimed size is refused: "page %1 ... %2" with the stored-data reason, and a
// page over the allocation limit.
constexpr int kMsgImageDataShort = 7616;
constexpr int kMsgPageOverLimit = 7871;
constexpr int kMsgClaimTooLarge = 7870; // the text of ErrClaimTooLarge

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
    return PdfInflate(in.data(), in.size(), out, limit);
}

// A number of a filter parameter dictionary (or array of them), `absent` when it is not there.
long ParmValue(const std::string& parms, const char* key, long absent) {
    const std::string v = PdfKeyValue(parms, key);
    return v.empty() ? absent : std::atol(v.c_str());
}

// A soft mask of maskWidth x maskHeight scaled to an image of width x height: both cover the same
// square of the page, so each image pixel takes the mask sample under its centre.
std::vector<uint8_t> FittedMask(const std::vector<uint8_t>& mask, size_t maskWidth, size_t maskHeight,
                                size_t width, size_t height) {
    std::vector<uint8_t> fitted(width * height);
    std::vector<size_t> column(width);
    for (size_t x = 0; x < width; ++x)
        column[x] = std::min(maskWidth - 1, (2 * x + 1) * maskWidth / (2 * width));
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* from =
            mask.data() + std::min(maskHeight - 1, (2 * y + 1) * maskHeight / (2 * height)) * maskWidth;
        uint8_t* to = fitted.data() + y * width;
        for (size_t x = 0; x < width; ++x)
            to[x] = from[column[x]];
    }
    return fitted;
}

// Whether two placements put an image on the same area of the page: each number of the matrices
// within half a unit (a point on most pages) of the other.
bool SamePlacement(const PdfMatrix& a, const PdfMatrix& b) {
    for (int k = 0; k < 6; ++k)
        if (!(std::fabs(a.m[k] - b.m[k]) <= 0.5))
            return false;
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
    // The texts of the error codes are the string table's 2901 (code 1) to 2910 (code 10).
    if (code == ErrClaimTooLarge)
        return LoadResString(kMsgClaimTooLarge);
    return code >= ErrNotPdf && code <= ErrColourSpace ? LoadResString(2900 + code) : QString();
}

QString CPDFParse::ErrorMessage() const {
    if (m_errorCode == ErrClaimTooLarge && !m_claimRefusal.isEmpty())
        return m_claimRefusal;
    return ErrorText(m_errorCode);
}

bool CPDFParse::IsEncrypted() const {
    // The trailers of the cross-reference chain when it reads, otherwise every trailer in the file.
    if (m_xrefRead)
        return m_xrefEncrypted;
    return ForEachTrailerDict([this](const Range& r) { return FindKey("/Encrypt", r) != std::string::npos; });
}

bool CPDFParse::ForEachTrailerDict(const std::function<bool(const Range&)>& f) const {
    EnsureIndex();
    const uint64_t size = m_src.Size();
    // The "trailer" dictionaries (a linearized or updated file has several) ...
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
        if (f(TextRange(dict, dict + text.size())))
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
        if (f(r))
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
        if (!PdfHasHeader(head)) {
            m_src.Assign({});
            throw PdfError{0};
        }
        return;
    }
    if (!m_src.Open(m_path))
        throw PdfError{ErrOpen};
    std::string head;
    m_src.Read(0, 10, head);
    if (!PdfHasHeader(head))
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
    xref.SetReadStreams(true);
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
    if (!xref.Open(read, m_src.Size(), true) || !xref.LoadAll()) {
        ReconstructObjectStreams();
        return;
    }
    xref.ForEachInUse([&](int32_t num, int32_t gen, uint64_t offset) {
        uint64_t header = 0;
        if (offset < m_src.Size() && HeaderAt(offset, num, gen, header))
            m_placed.emplace(uint64_t(num) << 16 | uint64_t(gen), header);
    });
    xref.ForEachCompressed([&](int32_t num, int32_t stream, uint32_t index) {
        m_compressed.emplace(num, std::make_pair(stream, index));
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

std::shared_ptr<const CPDFParse::ObjectStream> CPDFParse::LoadObjectStream(int32_t streamNum) const {
    auto& held = m_objectStreams[streamNum];
    if (held)
        return held;
    auto os = std::make_shared<ObjectStream>();
    held = os;
    Range dict;
    std::vector<uint8_t> data;
    // The stream itself sits at an offset of the file (an object stream is never compressed).
    if (m_compressed.count(streamNum) == 0 && ObjectDict(streamNum, 0, dict) &&
        Value("/Type", dict) == "/ObjStm" && StreamData(dict, data) &&
        PdfDecodeSteps(PdfFilterSteps(ResolveEach(Resolve(Value("/Filter", dict))),
                                      ResolveEach(Resolve(Value("/DecodeParms", dict)))),
                       data, kMaxText * 8)) {
        const long n = IntValue("/N", dict);
        const long first = IntValue("/First", dict);
        os->data.assign(data.begin(), data.end());
        // The header: n pairs of object number and offset after /First.
        const std::string& t = os->data;
        size_t p = 0;
        bool ok = n >= 0 && first >= 0 && size_t(first) <= t.size() && size_t(n) <= t.size() / 2;
        for (long k = 0; ok && k < n; ++k) {
            char* end = nullptr;
            p = PdfSkipWs(t, p, size_t(first));
            const long objNum = std::strtol(t.c_str() + p, &end, 10);
            p = size_t(end - t.c_str());
            p = PdfSkipWs(t, p, size_t(first));
            const long offset = std::strtol(t.c_str() + p, &end, 10);
            ok = end != t.c_str() + p && objNum > 0 && objNum <= INT32_MAX && offset >= 0 &&
                 size_t(offset) <= t.size() - size_t(first);
            p = size_t(end - t.c_str());
            if (ok)
                os->objects.push_back({int32_t(objNum), size_t(first) + size_t(offset)});
        }
        os->ok = ok;
    }
    return held;
}

bool CPDFParse::CompressedObject(int32_t num, Range& range) const {
    const auto it = m_compressed.find(num);
    if (it == m_compressed.end())
        return false;
    const auto [streamNum, index] = it->second;
    const std::shared_ptr<const ObjectStream> held = LoadObjectStream(streamNum);
    const ObjectStream& os = *held;
    if (!os.ok || index >= os.objects.size() || os.objects[index].first != num)
        return false;
    const size_t begin = os.objects[index].second;
    const size_t end = index + 1 < os.objects.size() && os.objects[index + 1].second >= begin
                           ? os.objects[index + 1].second
                           : os.data.size();
    range = Range();
    range.text = os.data.substr(begin, end - begin);
    range.end = range.text.size();
    range.text += ' ';
    return true;
}

void CPDFParse::ReconstructObjectStreams() {
    // Without cross-reference sections the objects are found by their headers in the file's
    // text; those kept compressed in object streams have none. Every object stream the text
    // holds is read for them: an object defined in the text stands, and of two object streams
    // that hold the same object the later one in the file (a newer update) does.
    EnsureIndex();
    std::vector<std::pair<uint64_t, uint64_t>> headers; // header start, number << 16 | generation
    headers.reserve(m_objects.size());
    for (const auto& [key, header] : m_objects)
        headers.emplace_back(header, key);
    std::sort(headers.begin(), headers.end());
    std::unordered_set<int32_t> streams;
    std::vector<int32_t> order; // object streams in file order
    for (uint64_t p = m_src.Find("/ObjStm", 0); p != kNone; p = m_src.Find("/ObjStm", p + 7)) {
        const int after = m_src.At(p + 7);
        if (after >= 0 && !PdfIsWs(char(after)) && !PdfIsDelim(char(after)))
            continue;
        // The object whose dictionary holds the name: the last header before it.
        auto it = std::upper_bound(headers.begin(), headers.end(), std::make_pair(p, ~uint64_t(0)));
        if (it == headers.begin())
            continue;
        --it;
        const int32_t num = int32_t(it->second >> 16);
        Range dict;
        if ((it->second & 0xFFFF) != 0 || !ObjectDict(num, 0, dict) || p < dict.begin ||
            p >= dict.begin + dict.end || Value("/Type", dict) != "/ObjStm")
            continue;
        if (streams.insert(num).second)
            order.push_back(num);
    }
    int32_t catalog = 0;
    for (const int32_t streamNum : order) {
        const std::shared_ptr<const ObjectStream> os = LoadObjectStream(streamNum);
        if (!os->ok)
            continue;
        for (uint32_t index = 0; index < os->objects.size(); ++index) {
            const int32_t num = os->objects[index].first;
            if (m_objects.count(uint64_t(num) << 16) || streams.count(num))
                continue;
            m_compressed[num] = {streamNum, index};
        }
    }
    if (m_compressed.empty())
        return;
    // The document's catalog: the /Root of the last trailer (or cross-reference stream's
    // dictionary) that names one, else the last catalog the object streams hold.
    ForEachTrailerDict([&](const Range& r) {
        int32_t num = 0, gen = 0;
        Range root;
        if (ParseRef(Value("/Root", r), num, gen) && ObjectDict(num, gen, root) &&
            Value("/Type", root) == "/Catalog") {
            m_rootNum = num;
            m_rootGen = gen;
        }
        return false;
    });
    if (m_rootNum > 0)
        return;
    for (const int32_t streamNum : order) {
        const std::shared_ptr<const ObjectStream> os = LoadObjectStream(streamNum);
        for (const auto& [num, start] : os->objects) {
            Range r;
            const auto placed = m_compressed.find(num);
            if (placed != m_compressed.end() && placed->second.first == streamNum &&
                CompressedObject(num, r) && Value("/Type", r) == "/Catalog")
                catalog = num;
        }
    }
    m_rootNum = catalog;
    m_rootGen = 0;
}

bool CPDFParse::ObjectDict(int32_t num, int32_t gen, Range& range) const {
    if (num <= 0)
        return false;
    if (gen == 0 && m_compressed.count(num))
        return CompressedObject(num, range);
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
    for (const std::string& element : PdfArrayElements(value)) {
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
    // Content that cannot be read cannot be checked.
    if (!PdfDecodeSteps(PdfFilterSteps(ResolveEach(Resolve(Value("/Filter", dict))),
                                       ResolveEach(Resolve(Value("/DecodeParms", dict)))),
                        data, size_t(64) << 20))
        return false;
    text.assign(data.begin(), data.end());
    return true;
}

bool CPDFParse::ScanContent(const std::string& content, const std::string& resources, const PdfMatrix& start,
                            int depth, std::vector<Drawn>& drawn, int& drawBudget, bool& showsText) const {
    const std::string xobjects = Resolve(PdfKeyValue(resources, "/XObject"));
    CPdfContentScan scan;
    const bool read = scan.Scan(content, start, [&](const std::string& name, const PdfScanState& state) {
        // No page of images draws XObjects by the thousand: forms that draw forms many times
        // over would otherwise make the scan grow as a power of the file's size.
        if (++drawBudget > kMaxDraws)
            return false;
        int32_t num = 0, gen = 0;
        Range r;
        // A name the resources do not hold draws nothing.
        if (!ParseRef(PdfKeyValue(xobjects, name), num, gen) || !ObjectDict(num, gen, r))
            return true;
        const std::string subtype = Value("/Subtype", r);
        if (subtype == "/Image") {
            // Drawn again where it already stands it changes nothing; drawn somewhere else it
            // is a second picture on the page, which a page of one image cannot keep.
            for (const Drawn& d : drawn)
                if (d.ref.num == num && d.ref.gen == gen)
                    return SamePlacement(d.ctm, state.ctm);
            Drawn d;
            d.ref = {name, num, gen};
            d.ctm = state.ctm;
            std::copy(state.fill, state.fill + 3, d.fill);
            drawn.push_back(d);
            return true;
        }
        if (subtype != "/Form" || depth >= kMaxFormDepth)
            return false;
        // A form draws its content under its own matrix, with its own resources (or, as older
        // writers leave them out, those of the page).
        std::string formContent;
        if (!ContentOf(num, gen, formContent))
            return false;
        PdfMatrix matrix;
        const std::vector<std::string> m = PdfArrayElements(Resolve(Value("/Matrix", r)), 6);
        if (m.size() == 6)
            for (int k = 0; k < 6; ++k)
                matrix.m[k] = std::atof(Resolve(m[size_t(k)]).c_str());
        const size_t resKey = FindKey("/Resources", r);
        const std::string formResources =
            resKey == std::string::npos ? resources : Resolve(ValueAt(r, resKey + 10));
        return ScanContent(formContent, formResources, matrix.Times(state.ctm), depth + 1, drawn, drawBudget,
                           showsText);
    });
    showsText = showsText || scan.ShowsText();
    return read;
}

bool CPDFParse::DrawnImages(const Range& pageDict, const std::string& resources, std::vector<Drawn>& drawn,
                            bool& showsText) const {
    // /Contents names one stream or an array of them, directly or through a reference to an
    // array object; the streams of an array are read as one.
    std::string contents = Value("/Contents", pageDict);
    const std::string resolved = Resolve(contents);
    if (!resolved.empty() && resolved[0] == '[')
        contents = resolved;
    const auto refs = Tokens(contents);
    std::string content;
    for (size_t i = 0; i + 2 < refs.size(); i += 3) {
        std::string piece;
        if (refs[i + 2] != "R" ||
            !ContentOf(std::atoi(refs[i].c_str()), std::atoi(refs[i + 1].c_str()), piece))
            return false;
        content += piece;
        content += '\n';
    }
    int drawBudget = 0;
    return ScanContent(content, resources, PdfMatrix(), 0, drawn, drawBudget, showsText);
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
    const auto at = std::find_if(m_pages.m_pages.begin(), m_pages.m_pages.end(),
                                 [&page](const auto& p) { return &*p == &page; });
    m_pageAtWork = int(at - m_pages.m_pages.begin()) + 1;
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
    // The unit of the page's sizes in points; a value that is not a positive number counts as 1.
    if (const std::string unit = Resolve(Value("/UserUnit", dict)); !unit.empty()) {
        const double u = std::atof(unit.c_str());
        page.m_userUnit = std::isfinite(u) && u > 0 && u < 1e6 ? u : 1;
    }
    // The page's images are those its content stream draws (directly or through a form), with
    // the resources of the page or, when it has none, those its /Pages nodes hand down.
    const size_t resKey = FindKey("/Resources", dict);
    const std::string resources = resKey == std::string::npos ? Resolve(page.m_inheritedResources)
                                                              : Resolve(ValueAt(dict, resKey + 10));
    // What the reader keeps of a page is its images: a page that draws anything else, or more
    // images than it keeps, is refused rather than passed on without it.
    std::vector<Drawn> drawn;
    if (!DrawnImages(dict, resources, drawn, page.m_showsText) || drawn.size() > 2)
        Refuse(ErrNotImageOnly);
    std::vector<XObjectRef> images;
    for (const Drawn& d : drawn)
        images.push_back(d.ref);
    if (!drawn.empty()) {
        page.m_image1Num = drawn[0].ref.num;
        page.m_image1Gen = drawn[0].ref.gen;
    }
    if (drawn.size() > 1) {
        page.m_image2Num = drawn[1].ref.num;
        page.m_image2Gen = drawn[1].ref.gen;
    }
    FindRedLayerImage(dict, images, page.m_baseImage);
    if (page.m_baseImage > 0 && page.m_image2Num > 0 && page.m_baseImage != page.m_image2Num) {
        std::swap(page.m_image1Num, page.m_image2Num);
        std::swap(page.m_image1Gen, page.m_image2Gen);
        std::swap(drawn[0], drawn[1]);
    }
    // Two images are one page only as a page and its red layer, which lies over the whole of it;
    // two pictures side by side (or apart) are more than a page of ours holds.
    if (drawn.size() == 2 && !SamePlacement(drawn[0].ctm, drawn[1].ctm))
        Refuse(ErrNotImageOnly);
    for (size_t k = 0; k < drawn.size(); ++k) {
        page.m_placed[k] = true;
        std::copy(drawn[k].ctm.m, drawn[k].ctm.m + 6, page.m_placement[k]);
    }
    // A page without an image has none; a page whose image (or red layer) cannot be decoded is
    // refused, never skipped or passed on as it is. A page's one image, when it is a stencil,
    // paints in the colour it is drawn with.
    if (page.m_image1Num > 0)
        if (const int rc = ReadImage(page.m_image1Num, page.m_image1Gen, page.m_image[0], false,
                                     drawn.size() == 1 ? drawn[0].fill : nullptr);
            rc != 0)
            Refuse(rc);
    if (page.m_image2Num > 0) {
        if (const int rc = ReadImage(page.m_image2Num, page.m_image2Gen, page.m_image[1]); rc != 0)
            Refuse(rc);
        // A red layer marks where red is painted: one bit a pixel.
        if (page.m_image[1].bitsPerComponent != 1)
            Refuse(ErrNotImageOnly);
    }
    page.m_hasImage = page.m_image1Num > 0;
}

void CPDFParse::ReadPalette(const std::string& cs, pageImageRec& image) {
    // [ /Indexed base hival lookup ]
    const std::vector<std::string> parts = PdfArrayElements(cs, 4);
    if (parts.size() < 4 || parts[0] != "/Indexed")
        return;
    int32_t iccNum = 0, iccGen = 0;
    const std::string base = Resolve(parts[1]);
    PdfSampleLayout lab;
    const int comps = LabSpace(base, lab) ? 3 : ColourComponents(base, iccNum, iccGen);
    if (comps != 1 && comps != 3 && comps != 4)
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
        if (!StreamData(r, bytes) ||
            !PdfDecodeSteps(PdfFilterSteps(ResolveEach(Resolve(Value("/Filter", r))),
                                           ResolveEach(Resolve(Value("/DecodeParms", r)))),
                            bytes, 1 << 16))
            return;
    } else {
        return;
    }
    // Only the entries the table really holds are taken; the rest stay black.
    const size_t entries =
        std::min<size_t>({size_t(std::clamp(hival + 1, 0L, 256L)), 256, bytes.size() / size_t(comps)});
    if (comps == 4) {
        // CMYK entries become the RGB entries a TIFF colour map holds.
        bytes.resize(entries * 4);
        std::vector<uint8_t> profile;
        if (!PdfCmykToRgb(bytes, IccProfile(iccNum, iccGen, profile) ? &profile : nullptr))
            return;
    } else if (lab.lab && entries > 0) {
        // So do L*a*b* entries (bytes over the colour space's ranges, as 8-bit samples are).
        lab.width = int(entries);
        lab.height = 1;
        lab.bits = 8;
        lab.components = 3;
        std::vector<uint8_t> rgb;
        bytes.resize(entries * 3);
        if (!PdfLabToRgb(bytes, lab, rgb))
            return;
        bytes = std::move(rgb);
    }
    const int stride = comps == 4 ? 3 : comps;
    image.red.assign(256, 0);
    image.green.assign(256, 0);
    image.blue.assign(256, 0);
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t* e = &bytes[i * size_t(stride)];
        // 8-bit entries widen to 16 bits as TIFF colour maps hold them (255 becomes 65535).
        image.red[i] = uint16_t(e[0] * 257);
        image.green[i] = uint16_t(e[stride == 3 ? 1 : 0] * 257);
        image.blue[i] = uint16_t(e[stride == 3 ? 2 : 0] * 257);
    }
    image.greyRamp = false;
    // A palette of all 256 grey levels in order is grey (indexes of fewer bits are not).
    bool ramp = entries >= 2 && image.bitsPerComponent == 8;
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

int CPDFParse::ColourComponents(const std::string& cs, int32_t& iccNum, int32_t& iccGen) const {
    iccNum = iccGen = 0;
    // A family name, or an array that starts with one ([ /ICCBased 7 0 R ], [ /CalRGB << >> ]).
    std::string family = cs;
    std::vector<std::string> parts;
    if (!cs.empty() && cs[0] == '[') {
        parts = PdfArrayElements(cs, 2);
        family = parts.empty() ? std::string() : parts[0];
    }
    if (family == "/DeviceGray" || family == "/CalGray" || family == "/G")
        return 1;
    if (family == "/DeviceRGB" || family == "/CalRGB" || family == "/RGB")
        return 3;
    if (family == "/DeviceCMYK" || family == "/CMYK")
        return 4;
    if (family == "/ICCBased" && parts.size() == 2) {
        Range r;
        if (!ParseRef(parts[1], iccNum, iccGen) || !ObjectDict(iccNum, iccGen, r))
            return 0;
        const long n = IntValue("/N", r);
        return n == 1 || n == 3 || n == 4 ? int(n) : 0;
    }
    return 0; // Separation, DeviceN, Pattern or unknown (L*a*b*: LabSpace)
}

bool CPDFParse::LabSpace(const std::string& cs, PdfSampleLayout& layout) const {
    // [ /Lab << /WhitePoint [ Xw Yw Zw ] /BlackPoint [..] /Range [ amin amax bmin bmax ] >> ]
    const std::vector<std::string> parts =
        cs.empty() || cs[0] != '[' ? std::vector<std::string>() : PdfArrayElements(cs, 2);
    if (parts.size() != 2 || parts[0] != "/Lab")
        return false;
    const std::string dict = Resolve(parts[1]);
    auto numbers = [&](const char* key, double* out, size_t n) {
        const std::vector<std::string> v = PdfArrayElements(Resolve(PdfKeyValue(dict, key)), 8);
        if (v.size() != n)
            return false;
        for (size_t i = 0; i < n; ++i) {
            out[i] = std::atof(Resolve(v[i]).c_str());
            if (!std::isfinite(out[i]))
                return false;
        }
        return true;
    };
    double white[3];
    // The white point is required; without a range a* and b* run from -100 to 100.
    if (!numbers("/WhitePoint", white, 3) || !(white[0] > 0 && white[1] > 0 && white[2] > 0))
        return false;
    std::copy(white, white + 3, layout.labWhite);
    double range[4];
    if (numbers("/Range", range, 4))
        std::copy(range, range + 4, layout.labRange);
    layout.lab = true;
    return true;
}

bool CPDFParse::IccProfile(int32_t num, int32_t gen, std::vector<uint8_t>& profile) const {
    Range r;
    return num > 0 && ObjectDict(num, gen, r) && StreamData(r, profile) &&
           PdfDecodeSteps(PdfFilterSteps(ResolveEach(Resolve(Value("/Filter", r))),
                                         ResolveEach(Resolve(Value("/DecodeParms", r)))),
                          profile, size_t(16) << 20);
}

int CPDFParse::ReadImage(int32_t num, int32_t gen, pageImageRec& image, bool asSamples, const double* paint) {
    image = pageImageRec();
    Range dict;
    if (!ObjectDict(num, gen, dict))
        return ErrUndecodable;
    image.width = int32_t(IntValue("/Width", dict));
    image.height = int32_t(IntValue("/Height", dict));
    image.bitsPerComponent = int32_t(IntValue("/BitsPerComponent", dict));
    image.imageMask = Resolve(Value("/ImageMask", dict)) == "true";
    if (image.imageMask)
        image.bitsPerComponent = 1;
    image.filter = ResolveEach(Resolve(Value("/Filter", dict)));
    const std::string parmsValue = ResolveEach(Resolve(Value("/DecodeParms", dict)));
    std::vector<PdfFilterStep> steps = PdfFilterSteps(image.filter, parmsValue);
    image.colourSpace = Resolve(Value("/ColorSpace", dict));
    const int bpc = image.bitsPerComponent;
    const bool sized =
        image.width > 0 && image.height > 0 && image.width <= kMaxSide && image.height <= kMaxSide;
    if (!sized || (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16))
        return ErrUndecodable;
    // JPEG 2000 data carries its own colour space and depth; this reader does not decode it.
    for (const PdfFilterStep& step : steps)
        if (step.name == "/JPXDecode")
            return ErrJpeg2000;

    // An ICC-based space of one component with an indexed alternate, as tiff2pdf writes a palette
    // page with an ICC profile: the samples are indexes into the alternate's palette, which is
    // what viewers show.
    if (const std::vector<std::string> icc = PdfArrayElements(image.colourSpace, 2);
        !image.colourSpace.empty() && image.colourSpace[0] == '[' && icc.size() == 2 &&
        icc[0] == "/ICCBased") {
        int32_t iccNum = 0, iccGen = 0;
        Range profile;
        if (ParseRef(icc[1], iccNum, iccGen) && ObjectDict(iccNum, iccGen, profile) &&
            IntValue("/N", profile) == 1) {
            const std::string alternate = Resolve(Value("/Alternate", profile));
            const std::vector<std::string> alt = PdfArrayElements(alternate, 1);
            if (!alternate.empty() && alternate[0] == '[' && !alt.empty() && alt[0] == "/Indexed")
                image.colourSpace = alternate;
        }
    }
    // Colour space: grey, RGB, CMYK (with or without an ICC profile) or indexed over one of them.
    bool indexedSpace = image.colourSpace.find("/Indexed") != std::string::npos;
    int comps = 1;
    if (indexedSpace) {
        if (bpc > 8)
            return ErrUndecodable;
        image.indexed = true;
        ReadPalette(image.colourSpace, image);
        if (image.indexed && image.red.empty())
            return ErrColourSpace; // a palette it cannot read
    } else if (!image.imageMask && LabSpace(image.colourSpace, image.source)) {
        comps = 3;
    } else if (!image.imageMask && !image.colourSpace.empty()) {
        comps = ColourComponents(image.colourSpace, image.iccNum, image.iccGen);
        if (comps == 0)
            return ErrColourSpace;
    }
    if (comps != 4)
        image.iccNum = image.iccGen = 0;

    // Filters: those before the last are undone as the data is read (text encodings, Flate,
    // LZW, RunLength); the last one is kept as the strip's compression when a TIFF strip holds
    // its data as it is, and undone too otherwise.
    auto undoable = [](const std::string& name) {
        return PdfIsTextFilter(name) || name == "/FlateDecode" || name == "/LZWDecode" ||
               name == "/RunLengthDecode";
    };
    for (size_t i = 0; i + 1 < steps.size(); ++i)
        if (!undoable(steps[i].name))
            return ErrUndecodable;
    PdfFilterStep last;
    if (!steps.empty()) {
        last = steps.back();
        steps.pop_back();
        if (!undoable(last.name) && last.name != "/CCITTFaxDecode" && last.name != "/DCTDecode")
            return ErrUndecodable; // JBIG2, Crypt or a filter PDF does not define
        for (const PdfFilterStep& step : steps)
            if (step.name != "/ASCIIHexDecode" && step.name != "/ASCII85Decode" &&
                !PdfPredictor().Read(step.parms))
                return ErrUndecodable;
    }
    const std::string& parms = last.parms;
    image.ccittK = int32_t(std::atol(PdfKeyValue(parms, "/K").c_str()));
    PdfPredictor predictor;
    const bool flateOrLzw = last.name == "/FlateDecode" || last.name == "/LZWDecode";
    if (flateOrLzw && !predictor.Read(parms))
        return ErrUndecodable;
    if (last.name == "/CCITTFaxDecode") {
        // The page decodes at the image's width and height; parameters that say otherwise (or
        // ask for byte-aligned rows, which a TIFF strip cannot state) are refused.
        if (bpc != 1 || ParmValue(parms, "/Columns", image.width) != image.width)
            return ErrUndecodable;
        const long rows = ParmValue(parms, "/Rows", 0);
        if (rows > 0 && rows != image.height)
            return ErrUndecodable;
        if (PdfKeyValue(parms, "/EncodedByteAlign") == "true")
            return ErrUndecodable;
    }
    // A predictor whose rows are not the image's (writers apply it to the bytes as they come)
    // has no TIFF counterpart: the data is decoded here.
    const bool predictorOfOtherRows =
        flateOrLzw && predictor.predictor != 1 &&
        (predictor.colours != comps || predictor.bitsPerComponent != bpc || predictor.columns != image.width);

    // Decode arrays: the standard one, [1 0] on one component (1-bit polarity, an inverted grey,
    // stated by the page's photometric tag), or any other mapping, applied to the samples.
    const std::vector<std::string> decodeText = PdfArrayElements(Resolve(Value("/Decode", dict)), 64);
    std::vector<double> decode;
    for (const std::string& v : decodeText)
        decode.push_back(std::atof(Resolve(v).c_str()));
    bool mapSamples = false;
    if (!decode.empty()) {
        if (decode.size() != size_t(2 * comps))
            return ErrUndecodable;
        const double top = indexedSpace ? double((1 << bpc) - 1) : 1.0;
        bool standard = true, inverted = true;
        for (int c = 0; c < comps; ++c) {
            standard = standard && decode[size_t(2 * c)] == 0 && decode[size_t(2 * c + 1)] == top;
            inverted = inverted && decode[size_t(2 * c)] == top && decode[size_t(2 * c + 1)] == 0;
        }
        if (inverted && comps == 1 && !indexedSpace && (bpc == 1 || bpc == 8))
            image.invert = true;
        else if (!standard)
            mapSamples = true;
    }
    // 1-bit polarity: DeviceGray 0 is black; BlackIs1 turns CCITT data round.
    if (last.name == "/CCITTFaxDecode" && PdfKeyValue(parms, "/BlackIs1") == "true")
        image.invert = !image.invert;
    // A 1-bit palette of black and white is a bilevel page, turned round when white comes first.
    // Any other two entries (a colour, a grey between) keep their palette: the samples become a
    // palette page, as viewers show them.
    bool paletteSamples = false;
    if (indexedSpace && bpc == 1 && !mapSamples && image.red.size() == 256) {
        const auto level = [&](size_t i, uint16_t v) {
            return image.red[i] == v && image.green[i] == v && image.blue[i] == v;
        };
        const bool blackWhite = level(0, 0) && level(1, 0xFFFF);
        const bool whiteBlack = level(0, 0xFFFF) && level(1, 0);
        if (blackWhite || whiteBlack) {
            if (whiteBlack)
                image.invert = !image.invert;
            indexedSpace = false;
            image.indexed = false;
            image.red.clear();
            image.green.clear();
            image.blue.clear();
        } else {
            paletteSamples = true;
        }
    }
    // /ColorTransform 0 marks a colour JPEG stream stored as RGB, not YCbCr.
    const std::string transform = PdfKeyValue(parms, "/ColorTransform");
    image.jpegRgb = comps == 3 && !transform.empty() && std::atol(transform.c_str()) == 0;

    uint64_t start = 0, length = 0;
    if (!StreamExtent(dict, start, length))
        return ErrUndecodable;
    // Samples no TIFF page of ours holds as they are become 8-bit page samples.
    image.convert =
        asSamples || mapSamples || paletteSamples || comps == 4 || image.source.lab || (bpc != 1 && bpc != 8);
    if (paletteSamples && last.name == "/CCITTFaxDecode")
        return ErrColourSpace; // Group 4 data is not decoded here: its colours cannot be given
    if (image.convert && last.name == "/CCITTFaxDecode")
        return ErrUndecodable;
    // A stencil painted in a colour other than black becomes a palette page: index 0 white where
    // it leaves the page as it is, 1 the colour where it paints (its samples of 0, or of 1 under
    // a Decode of [1 0]), and black after them, so that red gives the program's white/red/black
    // page. Group 4 data is not decoded here: such a stencil is refused rather than made black.
    const bool painted = image.imageMask && paint && (paint[0] > 0 || paint[1] > 0 || paint[2] > 0);
    if (painted) {
        if (last.name == "/CCITTFaxDecode")
            return ErrColourSpace;
        image.convert = true;
        indexedSpace = true;
        image.indexed = true;
        image.greyRamp = false;
        image.red.assign(256, 0);
        image.green.assign(256, 0);
        image.blue.assign(256, 0);
        image.red[0] = image.green[0] = image.blue[0] = 0xFFFF;
        image.red[1] = uint16_t(std::lround(paint[0] * 255) * 257);
        image.green[1] = uint16_t(std::lround(paint[1] * 255) * 257);
        image.blue[1] = uint16_t(std::lround(paint[2] * 255) * 257);
        mapSamples = !image.invert;
        decode = {1, 0};
        image.invert = false;
    }
    // A claimed size that the stored data cannot describe, or a page that cannot be held, is
    // refused before anything of the image is decoded.
    const int heldBits = bpc == 1 && !image.convert ? 1 : comps >= 3 ? 24 : 8;
    if (const int rc = CheckClaim(image, indexedSpace ? 1 : comps, heldBits, steps, last, start, length);
        rc != 0)
        return rc;
    // A colour JPEG sampled as no TIFF JPEG page can state it (chroma sampled finer than luma, an
    // RGB stream with subsampled components) is decoded into page samples. One component is
    // written as it is (its sampling factors do not change its samples).
    if (last.name == "/DCTDecode" && comps == 3 && !image.convert) {
        JpegFrame frame;
        const size_t pixels = size_t(image.width) * size_t(image.height);
        image.convert = JpegFrameOf(start, length, steps, 3 * pixels + 65536, frame) &&
                        frame.components == 3 && !TiffHoldsJpegSampling(frame, !image.jpegRgb);
    }
    // A soft mask (RGBA pictures through img2pdf or Pillow): the image is put on white with it,
    // as viewers show it, so its samples are converted. A mask of another size than the image
    // covers the image all the same and is scaled to it. A mask that cannot be read is left out:
    // the image is taken as it is.
    int32_t maskNum = 0, maskGen = 0;
    if (!asSamples && !image.imageMask && !indexedSpace && last.name != "/CCITTFaxDecode" &&
        ParseRef(Value("/SMask", dict), maskNum, maskGen) && maskNum != num) {
        auto mask = std::make_shared<pageImageRec>();
        if (ReadImage(maskNum, maskGen, *mask, true) == 0 && mask->width > 0 && mask->height > 0 &&
            !mask->colour && !mask->indexed) {
            image.softMask = std::move(mask);
            image.convert = true;
        }
    }
    image.source.width = image.width;
    image.source.height = image.height;
    image.source.bits = bpc;
    image.source.components = comps;
    image.source.indexed = indexedSpace;
    image.source.decode = mapSamples || image.source.lab ? decode : std::vector<double>();
    image.colour = comps >= 3;
    if (image.convert)
        image.bitsPerComponent = 8;

    // What the strip keeps: the last compression as it is, unless its data must be changed
    // first (samples to convert, PNG predictors, LZW without early change) or it is a text
    // encoding.
    const bool keepLast = !last.name.empty() && !PdfIsTextFilter(last.name) &&
                          !(image.convert && last.name != "/DCTDecode") &&
                          !(flateOrLzw && predictor.predictor >= 10) &&
                          !(last.name == "/LZWDecode" && ParmValue(parms, "/EarlyChange", 1) != 1) &&
                          !(predictor.predictor == 2 && bpc != 8) && !predictorOfOtherRows;
    image.decodeSteps = steps;
    if (keepLast) {
        image.compression = last.name;
        image.predictor = predictor.predictor == 2;
    } else if (!last.name.empty()) {
        image.decodeSteps.push_back(last);
    }
    image.rawSamples = image.compression.empty() || image.convert;

    image.streamOffset = start;
    image.streamLength = length;
    // Data whose check depends on decoding it here (plain samples, text encodings, converted
    // samples) is read and checked now and dropped again; data kept compressed is checked as it
    // decodes when the page is written.
    if (image.rawSamples || !image.decodeSteps.empty()) {
        std::vector<uint8_t> data;
        if (!LoadImageData(image, data))
            return ErrUndecodable;
    } else if (length == 0) {
        return ErrUndecodable;
    }
    image.dataRead = true;
    return 0;
}

bool CPDFParse::JpegFrameOf(uint64_t start, uint64_t length, const std::vector<PdfFilterStep>& before,
                            size_t limit, JpegFrame& frame) const {
    std::vector<uint8_t> head;
    if (!before.empty()) {
        m_src.Read(start, size_t(length), head);
        return head.size() == length && PdfDecodeSteps(before, head, limit) &&
               ReadJpegFrame(head.data(), head.size(), frame);
    }
    // The frame header stands among the stream's first markers, mostly within its first kilobytes;
    // application segments (an ICC profile, a thumbnail) of up to 64 KiB each may come before it.
    for (uint64_t want = uint64_t(16) << 10;; want *= 4) {
        m_src.Read(start, size_t(std::min(length, want)), head);
        if (ReadJpegFrame(head.data(), head.size(), frame))
            return true;
        if (want >= length || want >= (uint64_t(1) << 20))
            return false;
    }
}

int CPDFParse::CheckClaim(const pageImageRec& image, int components, int heldBits,
                          const std::vector<PdfFilterStep>& before, const PdfFilterStep& last, uint64_t start,
                          uint64_t length) {
    const QString claim = QStringLiteral("%1×%2").arg(image.width).arg(image.height);
    if (!PageFitsAllocationLimit(image.width, image.height, heldBits)) {
        m_claimRefusal =
            CStringTable::Instance()
                .Text(kMsgPageOverLimit)
                .arg(QString::number(m_pageAtWork), claim, QString::number(PageAllocationLimit() >> 20));
        return ErrClaimTooLarge;
    }
    // What one stored byte can give at most through each filter in front of the image's coding
    // (a text encoding last is one of them: the samples are then stored as they are).
    using Coding = CStoredDataCheck::Coding;
    auto expansion = [](const std::string& name) -> uint64_t {
        if (name == "/ASCII85Decode")
            return 4; // "z": four zero bytes
        if (name == "/FlateDecode")
            return MostBytesPerStoredByte(Coding::Deflate);
        if (name == "/LZWDecode")
            return MostBytesPerStoredByte(Coding::Lzw);
        if (name == "/RunLengthDecode")
            return MostBytesPerStoredByte(Coding::PackBits);
        return 1; // ASCIIHexDecode: two characters a byte
    };
    uint64_t factor = 1;
    auto times = [&factor](uint64_t f) { factor = factor > UINT64_MAX / f ? UINT64_MAX : factor * f; };
    for (const PdfFilterStep& step : before)
        times(expansion(step.name));
    CStoredDataCheck check;
    check.width = image.width;
    check.height = image.height;
    check.stored = length;
    check.coding = Coding::Uncompressed;
    if (last.name == "/FlateDecode")
        check.coding = Coding::Deflate;
    else if (last.name == "/LZWDecode")
        check.coding = Coding::Lzw;
    else if (last.name == "/RunLengthDecode")
        check.coding = Coding::PackBits;
    else if (last.name == "/CCITTFaxDecode")
        check.coding = image.ccittK < 0 ? Coding::CcittFax4 : Coding::CcittFax3;
    else if (last.name == "/DCTDecode")
        check.coding = Coding::Jpeg;
    else if (!last.name.empty())
        times(expansion(last.name));
    // Samples stored as they are (or under a text encoding) are checked against the image's rows as
    // they are read, and nothing of the claimed size is allocated for them.
    if (check.coding == Coding::Uncompressed)
        return 0;
    const uint64_t rowBytes =
        (uint64_t(image.width) * uint64_t(components) * uint64_t(image.bitsPerComponent) + 7) / 8;
    const uint64_t least = LeastStoredBytes(check.coding, uint64_t(image.width), uint64_t(image.height),
                                            rowBytes * uint64_t(image.height));
    check.least = least / factor + (least % factor != 0);
    if (check.stored >= check.least)
        return 0;
    // Arithmetic-coded JPEG data has no such bound (the allocation limit still holds it).
    if (JpegFrame frame; check.coding == Coding::Jpeg &&
                         JpegFrameOf(start, length, before, kMaxText, frame) && frame.Arithmetic())
        return 0;
    check.holds = false;
    m_claimRefusal =
        LoadResString(kMsgImageDataShort, QString::number(m_pageAtWork), StoredDataShortReason(check));
    return ErrClaimTooLarge;
}

bool CPDFParse::LoadImageData(const pageImageRec& image, std::vector<uint8_t>& data) const {
    m_src.Read(image.streamOffset, size_t(image.streamLength), data);
    if (data.size() != image.streamLength)
        return false;
    const PdfSampleLayout& src = image.source;
    const size_t samplesBytes =
        (size_t(src.width) * size_t(src.components) * size_t(src.bits) + 7) / 8 * size_t(src.height);
    if (!PdfDecodeSteps(image.decodeSteps, data, std::max<size_t>(samplesBytes + 65536, kMaxText)))
        return false;
    if (!image.convert) {
        // Plain samples must cover the whole image.
        return !data.empty() && (!image.rawSamples || data.size() >= samplesBytes);
    }
    PdfSampleLayout layout = src;
    std::vector<uint8_t> samples;
    if (image.compression == "/DCTDecode") {
        int comps = 0;
        if (!PdfDecodeJpeg(data, image.width, image.height, comps, samples) || comps != src.components)
            return false;
        data = std::move(samples);
        layout.bits = 8;
    }
    if (!(src.lab ? PdfLabToRgb(data, layout, samples) : PdfSamplesTo8(data, layout, samples)))
        return false;
    data = std::move(samples);
    if (src.components == 4) {
        std::vector<uint8_t> profile;
        if (!PdfCmykToRgb(data, IccProfile(image.iccNum, image.iccGen, profile) ? &profile : nullptr))
            return false;
    }
    if (image.softMask) {
        // Each sample over white by its pixel's opacity.
        std::vector<uint8_t> alpha;
        const size_t pixels = size_t(image.width) * size_t(image.height);
        const size_t comps = image.colour ? 3 : 1;
        const size_t maskWidth = size_t(image.softMask->width), maskHeight = size_t(image.softMask->height);
        if (!LoadImageData(*image.softMask, alpha) || alpha.size() < maskWidth * maskHeight ||
            data.size() < pixels * comps)
            return false;
        if (maskWidth != size_t(image.width) || maskHeight != size_t(image.height))
            alpha = FittedMask(alpha, maskWidth, maskHeight, size_t(image.width), size_t(image.height));
        for (size_t i = 0; i < pixels; ++i)
            for (size_t c = 0; c < comps; ++c) {
                uint8_t& v = data[i * comps + c];
                v = uint8_t((unsigned(v) * alpha[i] + 255u * (255u - alpha[i]) + 127u) / 255u);
            }
    }
    return true;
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
