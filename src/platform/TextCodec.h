#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>

// Text as the program stores it: UTF-8, with files from Japanese Windows machines read as CP932.

// Decodes file content. A byte-order mark decides first: UTF-8, UTF-16LE or UTF-16BE (the mark is
// dropped). Without one: UTF-16 when the zero bytes say so (Utf16WithoutByteOrderMark), else
// UTF-8 when valid, else CP932.
QString DecodeText(const QByteArray& bytes);
// True when the content begins with a UTF-16 byte-order mark (little- or big-endian).
bool HasUtf16ByteOrderMark(const QByteArray& bytes);
// UTF-16 text saved without a byte-order mark: 0 when the content is no such text, 1 for
// little-endian, 2 for big-endian. Text in UTF-8 or CP932 never holds a zero byte; UTF-16 holds
// one in every character below U+0100 (line ends, commas, digits), always on the same side of
// its code unit. Content of an even length whose zero bytes all sit on one side is taken so.
int Utf16WithoutByteOrderMark(const QByteArray& bytes);
// Decodes bytes from the middle of a file, where no byte-order mark can stand: UTF-8 when valid,
// else CP932.
QString DecodeUtf8OrCp932(const QByteArray& bytes);
bool IsValidUtf8(const QByteArray& bytes);
// Encodes text as CP932 (characters it cannot hold become '?').
QByteArray EncodeCp932(const QString& text);

// Copies text into a fixed character array as UTF-8, zero-terminated, cut at a character
// boundary when it does not fit. Returns false when it had to cut.
bool CopyToFixed(char* dest, size_t capacity, const QString& text);
bool CopyToFixed(char* dest, size_t capacity, const char* utf8);
// Reads a fixed character array as UTF-8 text, stopping at its first zero or its end.
QString FromFixed(const char* src, size_t capacity);
// Forces a fixed array to end inside itself (the last byte becomes zero when no zero is found),
// cutting a multi-byte sequence that the terminator would split.
void TerminateFixed(char* buf, size_t capacity);

// Stored size of a text in a fixed character array: its UTF-8 bytes, without the terminating zero.
qsizetype StoredBytes(const QString& text);
// The most text bytes a fixed array of that capacity holds (one byte is its terminating zero).
constexpr qsizetype FixedTextBytes(size_t capacity) {
    return capacity > 0 ? qsizetype(capacity) - 1 : 0;
}
// True when the text fits a fixed array of that capacity whole, so that it reads back unchanged.
bool FitsFixed(size_t capacity, const QString& text);
// The text cut at a character boundary to at most maxBytes UTF-8 bytes.
QString CutToBytes(const QString& text, qsizetype maxBytes);

template <size_t N> bool FitsFixed(const char (&)[N], const QString& text) {
    return FitsFixed(N, text);
}
template <size_t N> constexpr qsizetype FixedTextBytes(const char (&)[N]) {
    return FixedTextBytes(N);
}
template <size_t N> bool CopyToFixed(char (&dest)[N], const QString& text) {
    return CopyToFixed(dest, N, text);
}
template <size_t N> QString FromFixed(const char (&src)[N]) {
    return FromFixed(src, N);
}
template <size_t N> void TerminateFixed(char (&buf)[N]) {
    TerminateFixed(buf, N);
}
