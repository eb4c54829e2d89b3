#pragma once

#include <cstdint>

class QFile;

// One row of the result list of the scanning views: one per scanned page, appended in page order
// when the page has been handled and read again by position when the user opens, prints or
// re-sends it. Lives in memory only (the ".log" file is written from the list's columns).
struct scanLogList {
    // 0 and 3: the page was saved (only such rows can be opened, printed or re-sent); 4: the
    // simple colour copy view did not keep the page file.
    int32_t result = 0;
    int32_t pageInFile = 0;   // page number inside its multi-page file
    int32_t multipage = 0;    // non-zero: the page went into multipagePath, else it is filePath
    int32_t bitsPerPixel = 0; // of the page
    // The multi-page target the running scan keeps open while pages are added. Never owned by the
    // row: the scan session closes the file and clears this at its end.
    QFile* multipageFile = nullptr;
    char filePath[520] = {};      // the page's own file
    char multipagePath[520] = {}; // the multi-page file the page went into
    char outputName[520] = {};    // simple colour copy: the name the copies are sent under
    int32_t scanValue = 0;        // simple colour copy: a value the running scan hands over
};
