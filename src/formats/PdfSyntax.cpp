/*
 * Finds where PDF values begin and end in a text, by position and without building objects.
 * PdfValueEnd does the measuring: PdfValueIn cuts out the value it measures, PdfKeyValue does so
 * behind the key that PdfFindKey locates, and PdfArrayElements steps from one value to the next.
 * Nothing is kept between calls, and a value left unclosed runs to the end given.
 */
#include "formats/PdfSyntax.h"

#include <algorithm>
#include <cctype>

bool PdfIsWs(char c) {
    return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == '\0';
}

bool PdfIsDelim(char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '/' || c == '%';
}

size_t PdfSkipWs(const std::string& s, size_t pos, size_t end) {
    while (pos < end && PdfIsWs(s[pos]))
        ++pos;
    return pos;
}

// The end of one PDF value starting at pos (after white space): a dictionary, array, string,
// name, or a number or keyword, with "n g R" taken as one reference.
size_t PdfValueEnd(const std::string& s, size_t pos, size_t end) {
    if (pos >= end)
        return pos;
    // Dictionaries and arrays share one depth counter: "[<< /A [1] >> 2]" goes through 1, 2, 3, 2,
    // 1 and 0, and ends after the last bracket.
    if (s.compare(pos, 2, "<<") == 0 || s[pos] == '[') {
        int depth = 0;
        size_t p = pos;
        while (p < end) {
            if (s.compare(p, 2, "<<") == 0) {
                ++depth;
                p += 2;
            } else if (s.compare(p, 2, ">>") == 0) {
                --depth;
                p += 2;
            } else if (s[p] == '[') {
                ++depth;
                ++p;
            } else if (s[p] == ']') {
                --depth;
                ++p;
            } else if (s[p] == '(' || s[p] == '<') {
                // Strings are passed over whole, so that a bracket inside one, as in "[(]) 1]",
                // does not change the depth.
                p = PdfValueEnd(s, p, end);
            } else {
                ++p;
            }
            if (depth <= 0)
                return p;
        }
        return end;
    }
    if (s[pos] == '<') {
        size_t p = s.find('>', pos);
        return p == std::string::npos || p >= end ? end : p + 1;
    }
    if (s[pos] == '(') {
        int depth = 0;
        for (size_t p = pos; p < end; ++p) {
            // The character after a backslash is skipped, so an escaped parenthesis neither opens
            // nor closes anything.
            if (s[p] == '\\') {
                ++p;
            } else if (s[p] == '(') {
                ++depth;
            } else if (s[p] == ')' && --depth == 0) {
                return p + 1;
            }
        }
        return end;
    }
    // Starting one past pos gives even a lone delimiter a length of one, so a caller's loop moves
    // on.
    size_t p = pos + 1;
    while (p < end && !PdfIsWs(s[p]) && !PdfIsDelim(s[p]))
        ++p;
    if (s[pos] == '/')
        return p;
    // "n g R"
    size_t q = PdfSkipWs(s, p, end);
    size_t g = q;
    while (q < end && std::isdigit(static_cast<unsigned char>(s[q])))
        ++q;
    if (q > g && q < end && PdfIsWs(s[q])) {
        size_t r = PdfSkipWs(s, q, end);
        // "12 0 R" is one value, but "12 0 15" ends after 12, and so does "12 0 Rx", where the R
        // is not a token of its own.
        if (r < end && s[r] == 'R' && (r + 1 >= end || PdfIsWs(s[r + 1]) || PdfIsDelim(s[r + 1])))
            return r + 1;
    }
    return p;
}

std::string PdfValueIn(const std::string& s, size_t pos, size_t end) {
    pos = PdfSkipWs(s, pos, end);
    return s.substr(pos, PdfValueEnd(s, pos, end) - pos);
}

// The position of a key name (followed by a delimiter) in [from, to), or npos.
size_t PdfFindKey(const std::string& s, const std::string& key, size_t from, size_t to) {
    to = std::min(to, s.size());
    while (from < to) {
        size_t p = s.find(key, from);
        if (p == std::string::npos || p + key.size() > to)
            return std::string::npos;
        const size_t after = p + key.size();
        // Passes over longer names that begin with the key: "/Type" is not found in "/Types",
        // while "/Kids[" matches "/Kids" because the bracket ends the name.
        if (after >= s.size() || PdfIsWs(s[after]) || PdfIsDelim(s[after]))
            return p;
        from = p + 1;
    }
    return std::string::npos;
}

std::string PdfKeyValue(const std::string& s, const std::string& key) {
    size_t p = PdfFindKey(s, key, 0, s.size());
    return p == std::string::npos ? std::string() : PdfValueIn(s, p + key.size(), s.size());
}

std::vector<std::string> PdfArrayElements(const std::string& s, size_t limit) {
    std::vector<std::string> parts;
    size_t pos = s.find('[');
    if (pos == std::string::npos)
        return parts;
    ++pos;
    // "[5 0 R 7]" gives "5 0 R" and "7"; "[0 0 612 792]" with a limit of 2 gives "0" and "0".
    // Without a closing bracket the list ends with the text.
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

bool PdfHasHeader(const std::string& head) {
    // The header may stand anywhere in the bytes given, not just at their start; fewer than 10
    // bytes are refused.
    return head.size() >= 10 &&
           (head.find("%PDF-1.") != std::string::npos || head.find("%PDF-2.") != std::string::npos);
}
