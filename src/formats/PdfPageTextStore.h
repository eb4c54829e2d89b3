#pragma once

#include "ocr/OcrPageText.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The words OCR read for the pages of one PDF write, kept out of the program's memory until their
// page is written. The whole document's words are known before its first page is written (the
// objects are numbered by which pages have a text layer), so a long document would otherwise hold
// every page's words at once. Each page's words go to an unnamed file in the user's private
// temporary folder as they come, and are read back for their page only; the store keeps where
// they lie, a few bytes a page. The file goes with the store. Where no such file can be had or a
// write to it fails, the words of that page stay in memory and the document is written the same.
class CPdfPageTextStore {
public:
    CPdfPageTextStore() = default;
    ~CPdfPageTextStore();
    CPdfPageTextStore(const CPdfPageTextStore&) = delete;
    CPdfPageTextStore& operator=(const CPdfPageTextStore&) = delete;

    // Keeps one page's words; returns their entry.
    size_t Add(OcrPageText text);
    // Whether the entry's page has words (a page OCR read and found no text on has none).
    bool HasWords(size_t entry) const;
    // The entry's words as they were added; false when they cannot be read back.
    bool Read(size_t entry, OcrPageText& text) const;
    // How many entries are held in memory rather than in the file.
    size_t HeldInMemory() const;

private:
    struct Entry {
        uint64_t offset = 0;
        uint32_t size = 0;
        bool hasWords = false;
        std::unique_ptr<OcrPageText> held; // set when the words could not go to the file
    };
    bool Write(const OcrPageText& text, Entry& entry);

    int m_fd = -1;
    bool m_fileTried = false;
    uint64_t m_end = 0;
    std::vector<Entry> m_entries;
};
