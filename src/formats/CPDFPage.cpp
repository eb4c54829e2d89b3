#include "formats/CPDFPage.h"

#include "formats/CPDFPages.h"

bool CPDFPage::GetMediaBox(double box[4]) const {
    const double* src = nullptr;
    if (m_hasMediaBox && m_mediaBox[2] - m_mediaBox[0] > 0)
        src = m_mediaBox;
    else if (m_owner && m_owner->m_hasMediaBox && m_owner->m_mediaBox[2] - m_owner->m_mediaBox[0] > 0)
        src = m_owner->m_mediaBox;
    if (!src)
        return false;
    for (int i = 0; i < 4; ++i)
        box[i] = src[i];
    return true;
}
