/*
 * Turns bytes of uncertain encoding into QString and puts text into fixed char arrays as UTF-8.
 * DecodeText tries the encodings in turn and ends with CP932 through iconv, where undecodable
 * bytes become replacement characters. The cutting functions share one method: start at the first
 * byte that has to go, step back while it is a continuation byte (10xxxxxx), and cut before the
 * byte reached. FromFixed reads an array back through DecodeText, so its content need not be
 * UTF-8.
 */
#include "platform/TextCodec.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <vector>

// Goes from lead byte to lead byte. Empty input is valid, and so are zero bytes, since they lie
// below 0x80.
bool IsValidUtf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        int extra;
        unsigned min;
        unsigned cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            min = 0x80;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            min = 0x800;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            min = 0x10000;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last byte of the sequence is at i + extra and must exist before the loop reads it:
        // E3 81 at the very end gives 0 + 2 >= 2 and is refused.
        if (i + extra >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Refuses overlong forms, surrogates and values past the Unicode range. C0 AF, for
        // example, decodes to 0x2F, which is below the 0x80 that a two-byte sequence must reach.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

namespace {
// iconv moves inp and inLeft itself, so each round resumes where the last one stopped. When the
// conversion cannot be opened the result is empty, just as for empty input.
QByteArray Iconv(const char* to, const char* from, const QByteArray& in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return QByteArray();
    QByteArray out;
    std::vector<char> buf(4096);
    char* inp = const_cast<char*>(in.constData());
    size_t inLeft = static_cast<size_t>(in.size());
    while (inLeft > 0) {
        char* outp = buf.data();
        size_t outLeft = buf.size();
        const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        out.append(buf.data(), static_cast<qsizetype>(buf.size() - outLeft));
        if (r == static_cast<size_t>(-1)) {
            // The output buffer is full, not the input bad: its content is already appended, so
            // the next round starts with an empty buffer and skips nothing.
            if (errno == E2BIG)
                continue;
            // An invalid or incomplete sequence: keep a replacement and step over one byte.
            out.append(std::strcmp(to, "UTF-8") == 0 ? "\xEF\xBF\xBD" : "?");
            ++inp;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}
} // namespace

bool HasUtf16ByteOrderMark(const QByteArray& bytes) {
    return bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
}

namespace {
// UTF-16 code units from `from` on, low byte first or high byte first.
QString DecodeUtf16(const QByteArray& bytes, qsizetype from, bool little) {
    QString text;
    text.reserve((bytes.size() - from) / 2);
    // A last byte without a partner is dropped.
    for (qsizetype i = from; i + 1 < bytes.size(); i += 2) {
        const auto lo = static_cast<unsigned char>(bytes[little ? i : i + 1]);
        const auto hi = static_cast<unsigned char>(bytes[little ? i + 1 : i]);
        // Bytes 42 30 read low byte first give lo = 0x42 and hi = 0x30, so the unit is 0x3042.
        text.append(QChar(char16_t(hi << 8 | lo)));
    }
    // Unpaired surrogates become replacement characters.
    return QString::fromUtf8(text.toUtf8());
}
} // namespace

int Utf16WithoutByteOrderMark(const QByteArray& bytes) {
    if (bytes.isEmpty() || bytes.size() % 2 != 0 || HasUtf16ByteOrderMark(bytes))
        return 0;
    bool zeroEven = false, zeroOdd = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != 0)
            continue;
        (i % 2 == 0 ? zeroEven : zeroOdd) = true;
        if (zeroEven && zeroOdd)
            return 0; // zeros on both sides: no text of either kind
    }
    // "A," in little-endian is 41 00 2C 00: its zeros are at indexes 1 and 3, so only zeroOdd is
    // set and the answer is 1. Without any zero byte it is 0.
    return zeroOdd ? 1 : zeroEven ? 2 : 0;
}

// The UTF-16 tests must come before the UTF-8 ones: 41 00 is also valid UTF-8 and would be read as
// "A" followed by a NUL.
QString DecodeText(const QByteArray& bytes) {
    // A spreadsheet's "Unicode text" is UTF-16 with a byte-order mark; read byte-wise as UTF-8 or
    // CP932 it would give every other character as a NUL.
    if (HasUtf16ByteOrderMark(bytes))
        return DecodeUtf16(bytes, 2, bytes.startsWith("\xFF\xFE"));
    // The same text saved by a tool that writes no mark.
    if (const int utf16 = Utf16WithoutByteOrderMark(bytes))
        return DecodeUtf16(bytes, 0, utf16 == 1);
    // The mark counts only when the whole content is valid UTF-8; otherwise its three bytes are
    // read as CP932 with the rest.
    if (bytes.startsWith("\xEF\xBB\xBF") && IsValidUtf8(bytes))
        return QString::fromUtf8(bytes.mid(3));
    return DecodeUtf8OrCp932(bytes);
}

QString DecodeUtf8OrCp932(const QByteArray& bytes) {
    if (IsValidUtf8(bytes))
        return QString::fromUtf8(bytes);
    return QString::fromUtf8(Iconv("UTF-8", "CP932", bytes));
}

QByteArray EncodeCp932(const QString& text) {
    return Iconv("CP932", "UTF-8", text.toUtf8());
}

qsizetype StoredBytes(const QString& text) {
    return text.toUtf8().size();
}

bool FitsFixed(size_t capacity, const QString& text) {
    return StoredBytes(text) <= FixedTextBytes(capacity);
}

QString CutToBytes(const QString& text, qsizetype maxBytes) {
    const QByteArray u = text.toUtf8();
    if (u.size() <= maxBytes)
        return text;
    // A negative limit counts as 0. Here cut is below u.size(), so reading u[cut] stays inside the
    // array.
    qsizetype cut = std::max<qsizetype>(maxBytes, 0);
    while (cut > 0 && (static_cast<unsigned char>(u[cut]) & 0xC0) == 0x80)
        --cut;
    return QString::fromUtf8(u.left(cut));
}

// Fills the whole array in both outcomes: whatever follows the text is zeroed, so no earlier
// content stays behind it. Capacity 0 writes nothing and returns false.
bool CopyToFixed(char* dest, size_t capacity, const char* utf8) {
    if (capacity == 0)
        return false;
    const size_t len = std::strlen(utf8);
    if (len < capacity) {
        std::memcpy(dest, utf8, len);
        std::memset(dest + len, 0, capacity - len);
        return true;
    }
    // One byte is kept for the zero. With capacity 4 and the bytes 61 E3 81 82, cut goes from 3
    // back to 1, and only the "a" is stored.
    size_t cut = capacity - 1;
    // Step back over continuation bytes so no multi-byte sequence is split.
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80)
        --cut;
    std::memcpy(dest, utf8, cut);
    std::memset(dest + cut, 0, capacity - cut);
    return false;
}

bool CopyToFixed(char* dest, size_t capacity, const QString& text) {
    const QByteArray u = text.toUtf8();
    return CopyToFixed(dest, capacity, u.constData());
}

// An array without a zero is read to its full capacity, never beyond. Bytes that are not valid
// UTF-8 are taken as CP932 by DecodeText.
QString FromFixed(const char* src, size_t capacity) {
    const void* z = std::memchr(src, 0, capacity);
    const size_t len = z ? static_cast<size_t>(static_cast<const char*>(z) - src) : capacity;
    return DecodeText(QByteArray(src, static_cast<qsizetype>(len)));
}

void TerminateFixed(char* buf, size_t capacity) {
    if (capacity == 0 || std::memchr(buf, 0, capacity))
        return;
    // The last byte must become zero, so a multi-byte character that ends exactly there is removed
    // whole, lead byte included.
    size_t cut = capacity - 1;
    while (cut > 0 && (static_cast<unsigned char>(buf[cut]) & 0xC0) == 0x80)
        --cut;
    std::memset(buf + cut, 0, capacity - cut);
}
