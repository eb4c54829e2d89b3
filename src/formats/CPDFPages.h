#pragma once

#include "formats/CPDFPage.h"

#include <memory>
#include <string>
#include <vector>

// The page list of a PDF: its pages in order, the tree's /Count and its MediaBox.
class CPDFPages {
public:
    virtual ~CPDFPages() = default;

    // True when every page has an image (and there is at least one page).
    bool AllPagesHaveImage() const;

    std::vector<std::unique_ptr<CPDFPage>> m_pages;
    long m_count = 0;
    bool m_hasMediaBox = false;
    double m_mediaBox[4] = {0, 0, 0, 0};
    std::string m_kids;
    std::string m_countText;
    std::string m_mediaBoxText;
};
