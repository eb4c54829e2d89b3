#pragma once

#include <cstdio>
#include <functional>
#include <string>

struct OcrPageText;

// The invisible text layer of an image page: every word read by OCR is a text run in render mode
// 3 (neither filled nor stroked), placed and scaled so that it covers the word's box on the page
// image, so that selecting text highlights the printed word and text extraction finds it there.
//
// The runs use a composite font of the page's own (Type0, Identity-H) whose codes are the UTF-16
// units of the text and whose ToUnicode map gives them back as Unicode: Japanese and English come
// out as written. No font program is embedded (nothing is drawn), so no font of the system ends
// up in the file. Characters outside the Basic Multilingual Plane are written as U+FFFD.

// Objects the layer's font takes, numbered from the first one given to WritePdfTextFont.
constexpr unsigned long kPdfTextFontObjects = 4;
// The font's name in the page's resources.
constexpr const char* kPdfTextFontName = "FOcr";

// The content-stream text of the layer ("BT ... ET" and a line end) for a page drawn over
// widthPt x heightPt points; empty when the page has no words.
std::string PdfTextLayerContent(const OcrPageText& text, double widthPt, double heightPt);
// Writes the font objects n to n + 3 (Type0 font, CID font, descriptor, ToUnicode map); mark(k)
// is called just before object k. False when a write fails.
bool WritePdfTextFont(FILE* out, unsigned long n, const std::function<void(unsigned long)>& mark);
