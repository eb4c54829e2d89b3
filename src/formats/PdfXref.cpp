/*
 * Reads the cross-reference sections of a PDF, newest first, into one map from object number to
 * entry. Open searches backwards for the last complete startxref and reads the section it names;
 * ReadNext then follows /Prev one section at a time, driven by LoadAll or by a Lookup that has not
 * met its object yet. ReadSection turns away offsets already read, ReadSectionText chooses between
 * the table and the stream parser, and the entries of both end up in Keep. Because Keep never
 * replaces an entry, sections must be read from newest to oldest.
 */
#include "formats/PdfXref.h"

#include "formats/PdfFilters.h"
#include "formats/PdfSyntax.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr uint64_t kTail = 1024;         // where the last startxref is looked for
constexpr uint64_t kScanChunk = 65536;   // the chunks a search of the whole file reads
constexpr size_t kFirstChunk = 4096;     // the first read of a section; grown while it falls short
constexpr uint64_t kMaxObject = 8388607; // object numbers a reader must accept at least

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads an unsigned decimal number at pos; false when there is no digit or it is too long.
bool Number(const std::string& s, size_t& pos, uint64_t& value, size_t maxDigits = 19) {
    // Nineteen digits reach 9999999999999999999 at most, which still fits in 64 bits, so the sum
    // cannot overflow.
    const size_t begin = pos;
    value = 0;
    while (pos < s.size() && IsDigit(s[pos]) && pos - begin < maxDigits)
        value = value * 10 + uint64_t(s[pos++] - '0');
    // A digit left over means the number was longer than maxDigits: with a limit of 5, "123456"
    // stops after 12345 and fails. pos has moved even then.
    return pos > begin && (pos >= s.size() || !IsDigit(s[pos]));
}

// "num gen" at p (white space before and after them skipped).
bool NumberPair(const std::string& s, size_t& p, uint64_t& num, uint64_t& gen) {
    p = PdfSkipWs(s, p, s.size());
    if (!Number(s, p, num, 10))
        return false;
    p = PdfSkipWs(s, p, s.size());
    if (!Number(s, p, gen, 5))
        return false;
    p = PdfSkipWs(s, p, s.size());
    return true;
}

// Takes a value of the form "12 0 R" with nothing after the R. On failure ref is left as it was,
// so a missing or malformed /Root or /Info stays at num 0.
bool ParseRef(const std::string& value, CPdfXref::Ref& ref) {
    size_t p = 0;
    uint64_t num = 0, gen = 0;
    if (!NumberPair(value, p, num, gen))
        return false;
    if (p + 1 != value.size() || value[p] != 'R' || num == 0 || num > INT32_MAX || gen > 65535)
        return false;
    ref.num = int32_t(num);
    ref.gen = int32_t(gen);
    return true;
}

// The whole value must be one number: an empty value or a reference such as "5 0 R" fails.
bool ParseCount(const std::string& value, uint64_t& out) {
    size_t p = 0;
    return Number(value, p, out) && p == value.size();
}

// The keys a trailer dictionary (or a cross-reference stream's, which stands for one) holds
// besides /Size; false when its /Prev is not a number.
bool ReadTrailerKeys(const std::string& dict, CPdfXref::Trailer& trailer) {
    ParseRef(PdfKeyValue(dict, "/Root"), trailer.root);
    ParseRef(PdfKeyValue(dict, "/Info"), trailer.info);
    trailer.id = PdfKeyValue(dict, "/ID");
    const std::string prev = PdfKeyValue(dict, "/Prev");
    if (!prev.empty()) {
        if (!ParseCount(prev, trailer.prev))
            return false;
        trailer.hasPrev = true;
    }
    trailer.encrypted = PdfFindKey(dict, "/Encrypt", 0, dict.size()) != std::string::npos;
    return true;
}

} // namespace

// Text that stops where more bytes could change the answer gives -1, and Open then reads further.
// "startxref 123" gives -1, since another digit may follow, while "startxref 123 %%EOF" gives 1
// with 123 in value.
int CPdfXref::ParseStartxref(const std::string& text, uint64_t& value) {
    size_t p = PdfSkipWs(text, 9, text.size());
    if (p >= text.size())
        return -1;
    if (!Number(text, p, value))
        return 0;
    if (p >= text.size())
        return -1;
    p = PdfSkipWs(text, p, text.size());
    if (text.size() - p < 5)
        return -1;
    return text.compare(p, 5, "%%EOF") == 0 ? 1 : 0;
}

bool CPdfXref::Open(Reader reader, uint64_t fileSize, bool wholeFile) {
    m_read = std::move(reader);
    m_fileSize = fileSize;
    m_entries.clear();
    m_seen.clear();
    m_more = false;
    m_anyEncrypted = false;
    static const std::string kKey = "startxref";
    const uint64_t from = wholeFile || fileSize <= kTail ? 0 : fileSize - kTail;
    // The last complete "startxref n %%EOF": an update cut off before its end (a write that
    // stopped there) leaves the one before it in force. A complete one whose section does not
    // read (a cross-reference stream) ends the search. Keywords starting in [begin, end) are
    // looked at chunk by chunk from the end of the file.
    std::string chunk;
    for (uint64_t end = fileSize; end > from;) {
        const uint64_t begin = end - std::min<uint64_t>(end - from, kScanChunk);
        // Eight bytes past end are read as well, so that a keyword which begins just before end
        // and runs into the later chunk is whole here.
        if (!m_read(begin, size_t(std::min<uint64_t>(end + kKey.size() - 1, fileSize) - begin), chunk))
            return false;
        // rfind is given the highest position a match may start at, which keeps out keywords at or
        // after end; those were tried with the later chunk.
        for (size_t key = chunk.rfind(kKey, size_t(end - begin - 1)); key != std::string::npos;
             key = key == 0 ? std::string::npos : chunk.rfind(kKey, key - 1)) {
            // The number and %%EOF after the keyword, read until they are complete or the file ends.
            int parsed = -1;
            // Grows from 64 to 256, 1024 and so on. A read that comes back short or reaches the
            // end of the file turns an undecided answer into a no, which ends the loop for a file
            // that was cut off.
            for (size_t length = 64; parsed < 0; length *= 4) {
                std::string text;
                if (!m_read(begin + key, length, text))
                    return false;
                parsed = ParseStartxref(text, m_startXref);
                if (parsed < 0 && (text.size() < length || begin + key + text.size() >= fileSize))
                    parsed = 0;
            }
            if (parsed == 0)
                continue;
            if (m_startXref >= fileSize || !ReadSection(m_startXref, m_newest))
                return false;
            m_more = m_newest.hasPrev;
            m_next = m_newest.prev;
            return true;
        }
        end = begin;
    }
    return false;
}

// On failure m_more is cleared, so a broken chain is not tried again and later lookups answer from
// the entries at hand.
bool CPdfXref::ReadNext() {
    Trailer older;
    if (!m_more || !ReadSection(m_next, older)) {
        m_more = false;
        return false;
    }
    m_more = older.hasPrev;
    m_next = older.prev;
    return true;
}

bool CPdfXref::LoadAll() {
    while (m_more)
        if (!ReadNext())
            return false;
    return true;
}

// The first entry met for the object decides. A free entry, one in an object stream or one of
// another generation ends the search at once: an older section may still list the object, but
// taking it from there would bring back a deleted or replaced one.
bool CPdfXref::Lookup(int32_t num, int32_t gen, uint64_t& offset) {
    for (;;) {
        const auto it = m_entries.find(num);
        if (it != m_entries.end()) {
            if (!it->second.inUse || it->second.compressed || it->second.gen != gen)
                return false;
            offset = it->second.offset;
            return true;
        }
        if (!m_more || !ReadNext())
            return false;
    }
}

void CPdfXref::ForEachInUse(const std::function<void(int32_t, int32_t, uint64_t)>& f) const {
    for (const auto& [num, e] : m_entries)
        if (e.inUse && !e.compressed)
            f(num, e.gen, e.offset);
}

void CPdfXref::ForEachCompressed(const std::function<void(int32_t, int32_t, uint32_t)>& f) const {
    for (const auto& [num, e] : m_entries)
        if (e.inUse && e.compressed)
            f(num, int32_t(e.offset), uint32_t(e.gen));
}

// emplace does nothing when the number is there already, so the order of the calls decides. Within
// one section, too, the first of two entries for a number wins.
void CPdfXref::Keep(const Entries& found) {
    for (const auto& [num, entry] : found)
        m_entries.emplace(num, entry); // a newer section's entry stays
}

bool CPdfXref::ReadStreamSection(uint64_t offset, Trailer& trailer, Entries& found) {
    // "n g obj << ... >> stream", read in growing pieces until the dictionary and the keyword
    // after it are complete.
    std::string text;
    size_t dictAt = 0, dictEnd = 0;
    for (size_t length = kFirstChunk;; length *= 4) {
        if (!m_read(offset, length, text))
            return false;
        const bool atEnd = text.size() < length;
        size_t p = 0;
        uint64_t num = 0, gen = 0;
        if (!NumberPair(text, p, num, gen) || text.compare(p, 3, "obj") != 0)
            return false;
        dictAt = PdfSkipWs(text, p + 3, text.size());
        if (text.compare(dictAt, 2, "<<") != 0)
            return false;
        dictEnd = PdfValueEnd(text, dictAt, text.size());
        const size_t keyword = PdfSkipWs(text, dictEnd, text.size());
        // Eight bytes from the keyword on cover "stream" and a CR LF after it, so the look at
        // text[p] further down stays inside the text.
        if (dictEnd < text.size() && keyword + 8 <= text.size())
            break;
        // The pieces grow fourfold from 4 KB; the eighth, of 64 MB, is the last one tried.
        if (atEnd || length >= (size_t(64) << 20))
            return false;
    }
    const std::string dict = text.substr(dictAt, dictEnd - dictAt);
    size_t p = PdfSkipWs(text, dictEnd, text.size());
    if (PdfKeyValue(dict, "/Type") != "/XRef" || text.compare(p, 6, "stream") != 0)
        return false;
    p += 6;
    // The data begins after one line end, which is taken as CR LF, LF or a lone CR.
    if (text[p] == '\r')
        ++p;
    if (p < text.size() && text[p] == '\n')
        ++p;
    // Both must be plain numbers: ParseCount refuses a reference such as "8 0 R", which would need
    // the very entries being read here. The bounds are checked before anything is read by these
    // figures.
    uint64_t length = 0, size = 0;
    if (!ParseCount(PdfKeyValue(dict, "/Length"), length) || !ParseCount(PdfKeyValue(dict, "/Size"), size) ||
        size > kMaxObject + 1 || length > m_fileSize)
        return false;
    std::string raw;
    if (!m_read(offset + p, size_t(length), raw) || raw.size() != length)
        return false;
    // The widths of the three fields.
    size_t widths[3] = {0, 0, 0};
    {
        const std::string w = PdfKeyValue(dict, "/W");
        size_t q = w.empty() || w[0] != '[' ? std::string::npos : 1;
        for (int i = 0; i < 3; ++i) {
            if (q == std::string::npos)
                return false;
            q = PdfSkipWs(w, q, w.size());
            uint64_t v = 0;
            // A field of up to 8 bytes fits the 64-bit value it is shifted into below; a wider one
            // would lose its top bytes.
            if (!Number(w, q, v, 2) || v > 8)
                return false;
            widths[i] = size_t(v);
        }
    }
    const size_t entryBytes = widths[0] + widths[1] + widths[2];
    // With entries of no bytes, the check against data.size() below would never stop the loop.
    if (entryBytes == 0)
        return false;
    std::vector<uint8_t> data(raw.begin(), raw.end());
    // The last argument is the room that /Size entries take plus 64 KB. With at most 8388608
    // entries of 24 bytes the product stays near 201 million, so it cannot overflow.
    if (!PdfDecodeSteps(PdfFilterSteps(PdfKeyValue(dict, "/Filter"), PdfKeyValue(dict, "/DecodeParms")), data,
                        size_t(size) * entryBytes + 65536))
        return false;
    // The subsections: /Index pairs, or one from 0 to /Size.
    std::vector<std::pair<uint64_t, uint64_t>> index;
    const std::string indexText = PdfKeyValue(dict, "/Index");
    if (indexText.empty()) {
        index.push_back({0, size});
    } else {
        if (indexText[0] != '[')
            return false;
        size_t q = 1;
        for (;;) {
            q = PdfSkipWs(indexText, q, indexText.size());
            if (q >= indexText.size() || indexText[q] == ']')
                break;
            uint64_t first = 0, count = 0;
            if (!Number(indexText, q, first, 10))
                return false;
            q = PdfSkipWs(indexText, q, indexText.size());
            // Neither number has more than 10 digits, so the sum cannot wrap before it is
            // compared, and the object numbers fit an int32_t later.
            if (!Number(indexText, q, count, 10) || first + count > kMaxObject + 1)
                return false;
            index.push_back({first, count});
        }
    }
    // Reads a big-endian field. With /W [1 2 1] the bytes 01 0A 3C 00 give type 1, offset 0x0A3C =
    // 2620 and generation 0. A width of 0 yields the default instead, so an entry without a type
    // field counts as type 1.
    auto field = [&](size_t at, size_t width, uint64_t absent) {
        if (width == 0)
            return absent;
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i)
            v = v << 8 | data[at + i];
        return v;
    };
    // This runs on across the subsections, whose entries follow one another in the data. It is
    // stepped in the loop header, so an entry passed over with continue is still stepped past.
    size_t at = 0;
    for (const auto& [first, count] : index) {
        for (uint64_t k = 0; k < count; ++k, at += entryBytes) {
            if (at + entryBytes > data.size())
                return false;
            const uint64_t type = field(at, widths[0], 1);
            const uint64_t f2 = field(at + widths[0], widths[1], 0);
            const uint64_t f3 = field(at + widths[0] + widths[1], widths[2], 0);
            const uint64_t num = first + k;
            if (num == 0)
                continue;
            Entry e;
            if (type == 1) {
                // Passed over rather than stored as free, so that an older section's entry for the
                // object can still count.
                if (f3 > 65535)
                    continue;
                e = Entry{f2, int32_t(f3), true, false};
            } else if (type == 2) {
                // The index goes into an int32_t, so 2147483647 is the largest one taken.
                if (f2 == 0 || f2 > kMaxObject || f3 > UINT32_MAX / 2)
                    continue;
                e = Entry{f2, int32_t(f3), true, true};
            } else if (type == 0) {
                // A free entry is stored too, since it has to hide an entry in use in an older
                // section.
                e = Entry{0, int32_t(std::min<uint64_t>(f3, 65535)), false, false};
            } else {
                continue; // a type of a later version: the object counts as absent
            }
            found.push_back({int32_t(num), e});
        }
    }
    trailer = Trailer();
    trailer.size = size;
    return ReadTrailerKeys(dict, trailer);
}

bool CPdfXref::ReadSection(uint64_t offset, Trailer& trailer) {
    // An offset met before is refused, so a /Prev that points back into the chain makes LoadAll
    // return false instead of looping. The offset is noted only once its section has been read.
    if (offset >= m_fileSize || m_seen.count(offset))
        return false;
    if (!ReadSectionText(offset, trailer))
        return false;
    m_seen.insert(offset);
    return true;
}

bool CPdfXref::ReadSectionText(uint64_t offset, Trailer& trailer) {
    if (m_readStreams) {
        std::string head;
        if (!m_read(offset, 64, head))
            return false;
        const size_t p = PdfSkipWs(head, 0, head.size());
        // A stream section is an object and starts with its number, as in "12 0 obj", while a
        // table starts with the word xref. When streams are not to be read, such a number reaches
        // ParseSection, which answers Bad.
        if (p < head.size() && head[p] >= '0' && head[p] <= '9') {
            Entries found;
            if (!ReadStreamSection(offset, trailer, found))
                return false;
            m_anyEncrypted = m_anyEncrypted || trailer.encrypted;
            Keep(found);
            return true;
        }
    }
    size_t length = kFirstChunk;
    for (;;) {
        // Once the piece reaches the end of the file there is nothing more to ask for;
        // ParseSection is told so and answers Bad where it would have said NeedMore.
        const bool atEnd = offset + length >= m_fileSize;
        if (atEnd)
            length = size_t(m_fileSize - offset);
        std::string text;
        if (!m_read(offset, length, text))
            return false;
        trailer = Trailer();
        // Entries go in only when the whole section parsed, so a retry with more bytes starts over.
        switch (ParseSection(text, atEnd || text.size() < length, trailer)) {
        case Parse::Done:
            return true;
        case Parse::Bad:
            return false;
        case Parse::NeedMore:
            if (atEnd || text.size() < length)
                return false;
            length *= 4;
            break;
        }
    }
}

CPdfXref::Parse CPdfXref::ParseSection(const std::string& s, bool atEnd, Trailer& trailer) {
    const Parse shortText = atEnd ? Parse::Bad : Parse::NeedMore;
    size_t p = PdfSkipWs(s, 0, s.size());
    if (s.compare(p, 4, "xref") != 0)
        return s.size() - p < 4 ? shortText : Parse::Bad;
    p += 4;
    // Collected first and kept only when the section is complete.
    Entries found;
    for (;;) {
        p = PdfSkipWs(s, p, s.size());
        if (p >= s.size())
            return shortText;
        if (s.compare(p, 7, "trailer") == 0)
            break;
        uint64_t first = 0, count = 0;
        if (!Number(s, p, first, 10))
            return p >= s.size() ? shortText : Parse::Bad;
        p = PdfSkipWs(s, p, s.size());
        if (!Number(s, p, count, 10))
            return p >= s.size() ? shortText : Parse::Bad;
        // Bounds the count by the size of the file before the loop trusts it: in a file of 1800
        // bytes a subsection may claim 101 entries at most.
        if (first + count > kMaxObject + 1 || count > m_fileSize / 18 + 1)
            return Parse::Bad;
        for (uint64_t k = 0; k < count; ++k) {
            uint64_t off = 0, gen = 0;
            // The fields are taken as tokens parted by white space, not from fixed columns, so
            // lines with unusual spacing or line ends still parse.
            p = PdfSkipWs(s, p, s.size());
            if (!Number(s, p, off, 10))
                return p >= s.size() ? shortText : Parse::Bad;
            p = PdfSkipWs(s, p, s.size());
            if (!Number(s, p, gen, 5))
                return p >= s.size() ? shortText : Parse::Bad;
            p = PdfSkipWs(s, p, s.size());
            if (p >= s.size())
                return shortText;
            if (s[p] != 'n' && s[p] != 'f')
                return Parse::Bad;
            const bool inUse = s[p] == 'n';
            ++p;
            // Object 0 is left out, as are generations above 65535, which five digits can express.
            // Free entries are kept, to hide older ones in use.
            if (first + k > 0 && gen <= 65535)
                found.push_back({int32_t(first + k), Entry{off, int32_t(gen), inUse}});
        }
    }
    p = PdfSkipWs(s, p + 7, s.size());
    if (p + 2 > s.size())
        return shortText;
    if (s.compare(p, 2, "<<") != 0)
        return Parse::Bad;
    const size_t end = PdfValueEnd(s, p, s.size());
    // The shortest dictionary, "<<>>", has four characters. A value that does not close with ">>"
    // is taken as cut off, not as malformed, so more text is asked for while there is any.
    if (end < p + 4 || s.compare(end - 2, 2, ">>") != 0)
        return shortText;
    const std::string dict = s.substr(p, end - p);
    if (!ParseCount(PdfKeyValue(dict, "/Size"), trailer.size))
        return Parse::Bad;
    if (!ReadTrailerKeys(dict, trailer))
        return Parse::Bad;
    trailer.hybrid = PdfFindKey(dict, "/XRefStm", 0, dict.size()) != std::string::npos;
    m_anyEncrypted = m_anyEncrypted || trailer.encrypted;
    if (trailer.hybrid && m_readStreams) {
        // A hybrid file: objects that older readers are not to see are listed in a stream; an
        // object the table has in use is taken from the table, any other from the stream.
        uint64_t at = 0;
        // Only the encryption flag is used from this trailer; its /Prev is not followed, as the
        // chain goes on from the table's own trailer.
        Trailer hidden;
        Entries streamed;
        if (!ParseCount(PdfKeyValue(dict, "/XRefStm"), at) || at >= m_fileSize ||
            !ReadStreamSection(at, hidden, streamed))
            return Parse::Bad;
        m_anyEncrypted = m_anyEncrypted || hidden.encrypted;
        // Keep lets the first entry stand, so the order of the three calls ranks the sources.
        // Object 7, free in the table but placed in an object stream by the hidden section, ends
        // up compressed; a free entry of the table counts only where the stream does not list the
        // object.
        Entries inUse, free;
        for (const auto& e : found)
            (e.second.inUse ? inUse : free).push_back(e);
        Keep(inUse);
        Keep(streamed);
        Keep(free);
        return Parse::Done;
    }
    Keep(found);
    return Parse::Done;
}
