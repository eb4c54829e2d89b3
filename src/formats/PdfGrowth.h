#pragma once

#include <QString>
#include <cstdint>

// What a PDF file holds past the length it had before pages were being added to it, when the
// program that added them may have ended amid the write.
enum class PdfGrowth {
    NotGrown,    // no longer than it was: the pages are not in it
    WholeUpdate, // a whole update after the earlier end holds the pages
    OtherUpdate, // a whole update after the earlier end that does not hold the pages
    TornUpdate,  // the file as it was is whole and is followed by part of an update only
    WrittenAnew, // the bytes at the earlier length are no update's start: the file was replaced
                 // whole (written beside and renamed), with the pages
    NotSound,    // neither the file as it was nor as it is reads whole
};

// Looks at the file through fd (a descriptor of path) as it stood at earlierLength and as it is
// now, for an update that added `added` pages after the pages already there.
PdfGrowth CheckPdfGrowth(const QString& path, int fd, uint64_t earlierLength, int added);
