/*
 * Decodes ASCII85 text in one pass: digits gather in groups of five, and flush turns a group into
 * bytes. On failure `out` may hold the bytes decoded so far, while Length() stays 0.
 */
#include "formats/CBase85.h"

#include <algorithm>
#include <climits>

bool CBase85::Decode(const uint8_t* text, size_t length, std::vector<uint8_t>& out) {
    out.clear();
    m_length = 0;
    out.reserve(length / 5 * 4 + 4);
    uint32_t digits[5];
    int count = 0;
    auto flush = [&](int n) {
        // n characters of a group (2..5): pad with 'u' and keep n - 1 bytes.
        uint64_t value = 0;
        // For n = 2, digits 24 and 63 padded with 84 make 1292118999, whose top byte is 77. Five
        // digits can reach 4437053124, beyond 32 bits, hence the 64-bit value.
        for (int i = 0; i < 5; ++i)
            value = value * 85 + (i < n ? digits[i] : 84);
        if (value > 0xFFFFFFFFull)
            return false;
        for (int i = 0; i < n - 1; ++i)
            out.push_back(uint8_t(value >> (24 - 8 * i)));
        return true;
    };
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = text[i];
        if (c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == '\0')
            continue;
        if (c == '~')
            break; // end of data marker "~>"
        if (c == 'z') {
            if (count != 0)
                return false;
            out.insert(out.end(), 4, 0);
            continue;
        }
        if (c < '!' || c > 'u')
            return false;
        digits[count++] = uint32_t(c - '!');
        if (count == 5) {
            if (!flush(5))
                return false;
            count = 0;
        }
    }
    // One leftover character carries less than 8 bits, so it cannot give a byte.
    if (count == 1)
        return false;
    if (count > 1 && !flush(count))
        return false;
    m_length = int32_t(std::min<size_t>(out.size(), INT32_MAX));
    return true;
}
