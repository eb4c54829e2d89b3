#pragma once

#include <QByteArray>
#include <cstddef>
#include <cstdint>

// The text-stamp settings, stored whole as a raw 672-byte settings value ("StringPatternRecViewer",
// "StringPatternRecScan"). Little-endian, no gaps; texts are UTF-8, zero-terminated.
struct StringPatternRec {
    int32_t corner;    // 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right
    int32_t offsetXMm; // from the page edge
    int32_t offsetYMm;
    int32_t fixedTextOn; // non-zero: the fixed-text line is written
    int32_t dateTimeOn;  // non-zero: the date-and-time line is written
    int32_t dateForm;    // 0..3
    int32_t fileNameOn;  // non-zero: the file-name line is written
    int32_t sizePercent; // of the base size
    char fontName[64];   // stored as given; drawing falls back through fontconfig
    char fixedText[64];
    uint8_t reserved[512]; // kept unchanged in every copy
};
static_assert(sizeof(StringPatternRec) == 672);
static_assert(offsetof(StringPatternRec, sizePercent) == 28);
static_assert(offsetof(StringPatternRec, fontName) == 32);
static_assert(offsetof(StringPatternRec, fixedText) == 96);
static_assert(offsetof(StringPatternRec, reserved) == 160);

// Writes the defaults: top-left, 10 mm and 10 mm, all three lines on, date form 0, 100 percent,
// font "MS UI Gothic", text "SAMPLE", reserved bytes zero. Returns the record.
StringPatternRec& InitStringPatternRec(StringPatternRec& rec);

// The raw settings image and back. A stored value is taken only at its exact size; its texts are
// then forced to end inside their arrays.
QByteArray StringPatternRecToBytes(const StringPatternRec& rec);
bool StringPatternRecFromBytes(const QByteArray& bytes, StringPatternRec& rec);
