#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>

// Text as the program stores it: UTF-8, with files from Japanese Windows machines read as CP932.

// Decodes file content: UTF-8 (a leading byte-order mark is dropped) when valid, else CP932.
QString DecodeText(const QByteArray& bytes);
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

template <size_t N> bool CopyToFixed(char (&dest)[N], const QString& text) {
    return CopyToFixed(dest, N, text);
}
template <size_t N> QString FromFixed(const char (&src)[N]) {
    return FromFixed(src, N);
}
template <size_t N> void TerminateFixed(char (&buf)[N]) {
    TerminateFixed(buf, N);
}
