#pragma once

#include <cstdio>
#include <functional>
#include <string>

struct OcrPageText;

// The invisible text layer of an image page, in render mode 3 (neither filled nor stroked): each
// line OCR read is one run on one baseline, each word in it stretched over the word's box on the
// page image, so that selecting text highlights the printed words and text extraction finds them
// there, line by line. Words are parted by a space where the line has a gap between them, and
// follow each other without one between Chinese or Japanese characters, so that a Japanese line
// copies and searches as one text. A page read turned (OcrPageText::turn) gets its lines turned
// back onto the page as stored, running as the page is shown.
//
// The runs use a composite font of the page's own (Type0, Identity-H) whose codes are the UTF-16
// units of the text and whose ToUnicode map gives them back as Unicode: Japanese and English come
// out as written. Its font program, made by the program (TextLayerFontProgram.h), is embedded so
// that viewers take the font as it stands. Characters outside the Basic Multilingual Plane are
// written as U+FFFD.

// Objects the layer's font takes, numbered from the first one given to WritePdfTextFont.
constexpr unsigned long kPdfTextFontObjects = 6;
// The font's name in the page's resources.
constexpr const char* kPdfTextFontName = "FOcr";

// The content-stream text of the layer ("BT ... ET" and a line end) for a page drawn over
// widthPt x heightPt points; empty when the page has no words.
std::string PdfTextLayerContent(const OcrPageText& text, double widthPt, double heightPt);
// Writes the font objects n to n + 5 (Type0 font, CID font, descriptor, ToUnicode map, font
// program, CID-to-glyph map); mark(k) is called just before object k. False when a write fails.
bool WritePdfTextFont(FILE* out, unsigned long n, const std::function<void(unsigned long)>& mark);
