#pragma once

#include <QRect>
#include <QString>
#include <cstdint>
#include <vector>

// One word read from a page: its text, its box in pixels of the page as read (top-left origin)
// and the text line it belongs to (words of one line share the number, lines count from 0).
struct OcrWord {
    QString text;
    QRect box;
    int line = 0;
};

// The words read from one page, in reading order, with the size of the page as stored (the text
// layer of a PDF page scales them to the page's size in points). The page may have been read
// turned (shown as its orientation tag says, or set upright where its text ran sideways): turn
// is how many quarter turns clockwise the page as stored was turned to be read, and the words'
// boxes lie in that turned page.
struct OcrPageText {
    int64_t width = 0;
    int64_t height = 0;
    int turn = 0;
    std::vector<OcrWord> words;
};
