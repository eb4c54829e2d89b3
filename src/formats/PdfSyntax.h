#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Small pieces of PDF syntax shared by the PDF reader and the writers that read existing files:
// character classes, white space, the extent of one value and a dictionary key.

bool PdfIsWs(char c);
bool PdfIsDelim(char c);
// The first position at or after pos (before end) that is not white space.
size_t PdfSkipWs(const std::string& s, size_t pos, size_t end);
// The end of one PDF value starting at pos (after white space): a dictionary, array, string,
// name, or a number or keyword, with "n g R" taken as one reference.
size_t PdfValueEnd(const std::string& s, size_t pos, size_t end);
// The value starting at pos (white space before it skipped).
std::string PdfValueIn(const std::string& s, size_t pos, size_t end);
// The position of a key name (followed by a delimiter) in [from, to), or npos.
size_t PdfFindKey(const std::string& s, const std::string& key, size_t from, size_t to);
// The value of a key in the text of a dictionary (empty when the key is absent).
std::string PdfKeyValue(const std::string& s, const std::string& key);
// The first `limit` values of the array that starts at the first "[" of the text (none when
// there is no "[").
std::vector<std::string> PdfArrayElements(const std::string& s, size_t limit = SIZE_MAX);
// Whether the first bytes of a file hold a PDF header of a version the reader takes: 1.x, or 2.x
// (PDF 2.0 files of image pages are written with the same objects).
bool PdfHasHeader(const std::string& head);
