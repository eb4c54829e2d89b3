/*
 * Tests the image flags that ReadPage sets.
 */
#include "formats/CPDFPages.h"

bool CPDFPages::AllPagesHaveImage() const {
    // Also empty when /Count exceeds the pages found.
    if (m_pages.empty())
        return false;
    for (const auto& page : m_pages)
        if (!page->m_hasImage)
            return false;
    return true;
}
