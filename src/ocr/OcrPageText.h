#pragma once

#include <QRect>
#include <QString>
#include <cstdint>
#include <vector>

// One word read from a page: its text and its box in pixels of the page (top-left origin).
struct OcrWord {
    QString text;
    QRect box;
};

// The words read from one page, in reading order, with the size of the page they were read on
// (the text layer of a PDF page scales them to the page's size in points).
struct OcrPageText {
    int64_t width = 0;
    int64_t height = 0;
    std::vector<OcrWord> words;
};
