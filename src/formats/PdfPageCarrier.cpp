/*
 * Copies pages out of loaded PDF documents by scanning the objects' text for references, without
 * building an object tree. Plan walks from a page through Visit, which numbers the objects to copy
 * and lists them for that page; Write then goes through the list, has Renumber replace the
 * references and puts the objects out. Both steps share m_numbers, where 0 stands for a reference
 * to be written as null. Its keys hold the parser's address, so the same CPDFParse object must
 * serve both. An object that two pages share is listed only for the first, so the output needs
 * that page's Write too.
 */
#include "formats/PdfPageCarrier.h"

#include "formats/CPDFParse.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kMaxDepth = 32; // objects reached through more references are not followed

bool IsWs(char c) {
    return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == '\0';
}
bool IsDelim(char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '/' || c == '%';
}
bool IsDigit(char c) {
    // isdigit is undefined for negative values other than EOF, which bytes above 127 become where
    // char is signed, hence the cast.
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// One indirect reference "num gen R" found in object text.
struct Ref {
    // Offsets into the scanned text, end being one past the R: in "[12 0 R]" begin is 1 and end is
    // 7.
    size_t begin = 0;
    size_t end = 0;
    int32_t num = 0;
    int32_t gen = 0;
};

// Every reference in the text, outside strings and comments.
std::vector<Ref> FindRefs(const std::string& s) {
    std::vector<Ref> refs;
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const char c = s[i];
        if (c == '(') { // literal string, nested parentheses and escapes
            // The loop starts on the opening parenthesis itself, which raises level to 1; "(a (b)
            // c)" goes 1, 2, 1, 0 and ends there.
            int level = 0;
            for (; i < n; ++i) {
                if (s[i] == '\\') {
                    ++i;
                    continue;
                }
                if (s[i] == '(')
                    ++level;
                else if (s[i] == ')' && --level == 0)
                    break;
            }
            ++i;
            continue;
        }
        if (c == '<' && i + 1 < n && s[i + 1] == '<') { // dictionary
            // Both characters are skipped at once, or the second would be taken for the start of a
            // hex string.
            i += 2;
            continue;
        }
        if (c == '<') { // hex string
            const size_t e = s.find('>', i);
            i = e == std::string::npos ? n : e + 1;
            continue;
        }
        if (c == '%') { // comment
            while (i < n && s[i] != '\r' && s[i] != '\n')
                ++i;
            continue;
        }
        // A number starts only after white space or a delimiter, so the 1 in "/F1 0 R" begins no
        // reference.
        if (IsDigit(c) && (i == 0 || IsWs(s[i - 1]) || IsDelim(s[i - 1]))) {
            size_t p = i;
            while (p < n && IsDigit(s[p]))
                ++p;
            const size_t numEnd = p;
            if (p < n && s[p] == '.') { // a real number, never an object number
                i = p + 1;
                continue;
            }
            size_t q = p;
            while (q < n && IsWs(s[q]))
                ++q;
            const size_t genBegin = q;
            while (q < n && IsDigit(s[q]))
                ++q;
            const size_t genEnd = q;
            size_t r = q;
            while (r < n && IsWs(s[r]))
                ++r;
            // The R must stand alone, so "0 0 RG" does not match. The digit limits keep the
            // conversions in range: ten digits fit a long long, which is then capped at INT32_MAX.
            if (genEnd > genBegin && q > p && r > genEnd && r < n && s[r] == 'R' &&
                (r + 1 == n || IsWs(s[r + 1]) || IsDelim(s[r + 1])) && numEnd - i <= 10 &&
                genEnd - genBegin <= 5) {
                Ref ref;
                ref.begin = i;
                ref.end = r + 1;
                ref.num = int32_t(std::min(std::strtoll(s.c_str() + i, nullptr, 10), (long long)INT32_MAX));
                ref.gen = int32_t(std::strtol(s.c_str() + genBegin, nullptr, 10));
                refs.push_back(ref);
                i = r + 1;
                continue;
            }
            // Only the first number is passed, as the next may start a reference: in "[0 12 0 R]"
            // the try at 0 fails and the one at 12 succeeds.
            i = numEnd;
            continue;
        }
        ++i;
    }
    return refs;
}

// The generation takes the low 16 bits and the object number those above: object 12, generation 0
// gives 786432.
uint64_t KeyOf(int32_t num, int32_t gen) {
    return uint64_t(uint32_t(num)) << 16 | uint64_t(uint16_t(gen));
}

// True when the object is a page, a page tree node or the catalog.
bool IsDocumentStructure(const std::string& text) {
    for (const char* type : {"/Type /Page", "/Type/Page", "/Type /Catalog", "/Type/Catalog"}) {
        const size_t p = text.find(type);
        if (p == std::string::npos)
            continue;
        const size_t after = p + std::char_traits<char>::length(type);
        // "/Type /Pages" is matched through its "/Type /Page" prefix too.
        if (after >= text.size() || IsWs(text[after]) || IsDelim(text[after]) || text[after] == 's')
            return true;
    }
    return false;
}

// The position of a top-level "/Parent n g R" entry of the page's dictionary (key and value).
bool FindParentEntry(const std::string& text, size_t& begin, size_t& end) {
    for (size_t p = text.find("/Parent"); p != std::string::npos; p = text.find("/Parent", p + 1)) {
        // A longer name such as /ParentTree goes on with a letter here and is passed over.
        const size_t after = p + 7;
        if (after < text.size() && !IsWs(text[after]) && !IsDelim(text[after]))
            continue;
        // FindRefs counts from after, and only its first reference is tried, which must follow the
        // key with nothing but white space between. For "/Parent 3 0 R" at 0, begin is 0 and end
        // is 7 + 6 = 13.
        for (const Ref& r : FindRefs(text.substr(after))) {
            if (text.find_first_not_of(" \r\n\t\f", after) != after + r.begin)
                break;
            begin = p;
            end = after + r.end;
            return true;
        }
    }
    return false;
}

// True for an empty string too. fwrite may only fill the buffer, so a full disk can show as late
// as the caller's flush or close.
bool Put(FILE* out, const std::string& s) {
    return std::fwrite(s.data(), 1, s.size(), out) == s.size();
}

} // namespace

// Numbers go out depth first. With next at 10, a page that refers to objects 4 and 5, where 4
// refers to 6, gives page 10, 4 -> 11, 6 -> 12, 5 -> 13. Objects written as null use up no number.
// next must start above 0, as 0 means null.
bool CPdfPageCarrier::Visit(const CPDFParse& pdf, int32_t num, int32_t gen, unsigned long& next,
                            std::vector<Planned>& order, int depth) {
    const Key key{&pdf, KeyOf(num, gen)};
    // Ends cycles as well as repeats: an object gets its number before its references are
    // followed, so one that leads back to itself stops here.
    if (m_numbers.count(key))
        return true;
    std::string text;
    bool hasStream = false;
    if (!pdf.RawObject(num, gen, text, hasStream, nullptr)) {
        m_numbers[key] = 0; // a reference to a missing object reads as null, as in any reader
        return true;
    }
    // The page being carried is itself such an object, so depth 0 is exempt.
    if (depth > 0 && IsDocumentStructure(text)) {
        m_numbers[key] = 0;
        return true;
    }
    // Tested after the null cases: at depth 33 a missing object still passes, while one that would
    // have to be copied fails the whole walk.
    if (depth > kMaxDepth)
        return false;
    m_numbers[key] = next;
    order.push_back({num, gen, next});
    ++next;
    std::string walk = text;
    // Without this cut, a parent whose /Type is not recognised would be copied, and the old tree
    // with it.
    if (depth == 0) {
        size_t b = 0, e = 0;
        if (FindParentEntry(walk, b, e))
            walk.erase(b, e - b);
    }
    for (const Ref& r : FindRefs(walk))
        if (!Visit(pdf, r.num, r.gen, next, order, depth + 1))
            return false;
    return true;
}

// If object 12 was numbered 5, "/Font 12 0 R" becomes "/Font 5 0 R"; without a number it becomes
// "/Font null". Text between references is copied unchanged, and new objects have generation 0.
std::string CPdfPageCarrier::Renumber(const CPDFParse& pdf, const std::string& text) const {
    std::string out;
    out.reserve(text.size() + 16);
    size_t at = 0;
    for (const Ref& r : FindRefs(text)) {
        out.append(text, at, r.begin - at);
        const auto it = m_numbers.find({&pdf, KeyOf(r.num, r.gen)});
        if (it == m_numbers.end() || it->second == 0)
            out += "null";
        else
            out += std::to_string(it->second) + " 0 R";
        at = r.end;
    }
    out.append(text, at, std::string::npos);
    return out;
}

bool CPdfPageCarrier::Plan(const CPDFParse& pdf, int index, unsigned long& next, unsigned long& pageObject) {
    const auto& pages = pdf.Pages().m_pages;
    if (index < 0 || size_t(index) >= pages.size())
        return false;
    const CPDFPage& page = *pages[size_t(index)];
    // This creates the list, so a Plan that fails before numbering anything leaves an empty one,
    // which Write refuses.
    auto& order = m_pages[{&pdf, index}];
    if (!order.empty())
        return false; // a page is carried once per document
    const Key key{&pdf, KeyOf(page.m_objNum, page.m_objGen)};
    if (m_numbers.count(key))
        return false; // reached as an object of another page: never a page of its own here
    std::string text;
    bool hasStream = false;
    if (!pdf.RawObject(page.m_objNum, page.m_objGen, text, hasStream, nullptr) || hasStream)
        return false;
    if (!Visit(pdf, page.m_objNum, page.m_objGen, next, order, 0))
        return false;
    // Resources the page inherits from its tree travel with it.
    if (text.find("/Resources") == std::string::npos)
        for (const Ref& r : FindRefs(page.m_inheritedResources))
            if (!Visit(pdf, r.num, r.gen, next, order, 1))
                return false;
    // Visit lists an object before those it reaches, so the page comes first; Write relies on this
    // too.
    pageObject = order.front().newNum;
    return true;
}

// On failure, objects already written stay in out; nothing is rolled back.
bool CPdfPageCarrier::Write(const CPDFParse& pdf, int index, FILE* out, unsigned long parent,
                            const std::function<void(unsigned long)>& mark) {
    auto it = m_pages.find({&pdf, index});
    if (it == m_pages.end() || it->second.empty())
        return false;
    const std::vector<Planned>& order = it->second;
    for (size_t k = 0; k < order.size(); ++k) {
        const Planned& p = order[k];
        std::string text;
        bool hasStream = false;
        std::vector<uint8_t> data;
        if (!pdf.RawObject(p.num, p.gen, text, hasStream, &data))
            return false;
        std::string body = Renumber(pdf, text);
        if (k == 0) {
            // The page: the new tree is its parent (inserted after renumbering, as it is a new
            // number already); the MediaBox, /Resources and /Rotate it inherited become its own.
            const CPDFPage& page = *pdf.Pages().m_pages[size_t(index)];
            // Renumbering has turned a parent without a number into null, so the old entry is
            // looked for in both forms; 12 is the length of "/Parent null".
            size_t pb = 0, pe = 0;
            if (FindParentEntry(body, pb, pe))
                body.erase(pb, pe - pb);
            else if (const size_t nul = body.find("/Parent null"); nul != std::string::npos)
                body.erase(nul, 12);
            // The first "<<" opens the page's dictionary, and the new entries go right behind it:
            // "<</Type /Page>>" becomes "<<\r/Parent 7 0 R\r/Type /Page>>".
            const size_t open = body.find("<<");
            if (open == std::string::npos)
                return false;
            std::string add = "/Parent " + std::to_string(parent) + " 0 R\r";
            const std::string& treeBox = pdf.Pages().m_mediaBoxText;
            if (body.find("/MediaBox") == std::string::npos) {
                if (page.m_hasMediaBox) {
                    // Each %g takes at most 13 characters, so the line fits with room to spare.
                    char box[128];
                    std::snprintf(box, sizeof box, "/MediaBox [%g %g %g %g]\r", page.m_mediaBox[0],
                                  page.m_mediaBox[1], page.m_mediaBox[2], page.m_mediaBox[3]);
                    add += box;
                } else if (!treeBox.empty()) {
                    add += "/MediaBox " + Renumber(pdf, treeBox) + "\r";
                }
            }
            // Plan makes the same test on the page's text, so the references in the inherited
            // resources were visited there.
            if (body.find("/Resources") == std::string::npos && !page.m_inheritedResources.empty())
                add += "/Resources " + Renumber(pdf, page.m_inheritedResources) + "\r";
            if (body.find("/Rotate") == std::string::npos && page.m_rotate != 0)
                add += "/Rotate " + std::to_string(page.m_rotate) + "\r";
            body.insert(open + 2, "\r" + add);
        }
        // Nothing of the object is written yet, so the position of out is where it starts.
        mark(p.newNum);
        bool ok = Put(out, std::to_string(p.newNum) + " 0 obj") && Put(out, body);
        if (hasStream) {
            // The CR before endstream follows the data and is no part of the stream's length.
            ok = ok && Put(out, "stream\r\n") &&
                 std::fwrite(data.data(), 1, data.size(), out) == data.size() && Put(out, "\rendstream\r");
        }
        if (!ok || !Put(out, "endobj\r"))
            return false;
    }
    return true;
}
