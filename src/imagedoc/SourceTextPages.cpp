/*
 * Recognises pages of a working file whose pixels still equal those of a text-bearing page of its
 * source PDF. Take fills a map from page digest to PDF page number, and Match digests the pages of
 * a working file and looks them up there. A digest of 0 means that a page could not be loaded; it
 * is neither stored nor matched.
 */
#include "imagedoc/SourceTextPages.h"

#include "formats/CPDFParse.h"
#include "imaging/ImageCodec.h"
#include "imaging/ImageFileInfo.h"
#include "imaging/PageBitmap.h"

#include <new>

namespace {

// The 0-based pages of the PDF that show text; empty when it cannot be read.
std::vector<int> PagesWithText(const QString& pdfPath) {
    std::vector<int> pages;
    try {
        CPDFParse pdf(pdfPath, false);
        if (!pdf.IsValid())
            return pages;
        const auto& all = pdf.Pages().m_pages;
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i]->m_showsText)
                pages.push_back(int(i));
    } catch (const std::bad_alloc&) {
        // A list cut short by lack of memory is dropped whole, so the PDF counts as having no text
        // pages.
        pages.clear();
    }
    return pages;
}

int PageCountOf(const QString& file) {
    CImageFileInfo info;
    // An unreadable file counts as having 0 pages, which leaves the callers' vectors empty and
    // their loops idle.
    return ReadImageFileInfo(file, 1, true, info) == ImgOk ? info.pageCount : 0;
}

} // namespace

uint64_t CSourceTextPages::PageDigest(const QString& file, int page) {
    CPageBitmap bitmap;
    try {
        if (CImageCodec::LoadPage(file, page, 0, LoadNormal, bitmap) != ImgOk)
            return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return bitmap.ContentFingerprint();
}

void CSourceTextPages::Clear() {
    m_pdf.clear();
    m_pages.clear();
}

int CSourceTextPages::Take(const QString& pdfPath, const QString& workFile) {
    Clear();
    const std::vector<int> withText = PagesWithText(pdfPath);
    if (withText.empty())
        return 0;
    // Only the pages with a text layer are decoded.
    std::vector<uint64_t> digests(size_t(PageCountOf(workFile)), 0);
    // PDF pages are 0-based here and PageDigest is 1-based. Skipped pages keep digest 0, and PDF
    // pages beyond the end of the working file are ignored.
    for (int i : withText)
        if (size_t(i) < digests.size())
            digests[size_t(i)] = PageDigest(workFile, i + 1);
    return Take(pdfPath, digests);
}

int CSourceTextPages::Take(const QString& pdfPath, const std::vector<uint64_t>& digests) {
    Clear();
    for (int i : PagesWithText(pdfPath))
        if (size_t(i) < digests.size() && digests[size_t(i)] != 0)
            m_pages.emplace(digests[size_t(i)], i + 1); // a repeated page keeps its first place
    // m_pdf is set just when something was taken, so Pdf() stays empty together with the map.
    if (!m_pages.empty())
        m_pdf = pdfPath;
    return int(m_pages.size());
}

std::vector<int> CSourceTextPages::Match(const QString& workFile, std::vector<uint64_t>* digests) const {
    const int count = PageCountOf(workFile);
    std::vector<int> pages(size_t(count), 0);
    if (digests)
        digests->assign(size_t(count), 0);
    for (int p = 1; p <= count; ++p) {
        const uint64_t digest = PageDigest(workFile, p);
        if (digests)
            (*digests)[size_t(p - 1)] = digest;
        const auto it = m_pages.find(digest);
        if (digest != 0 && it != m_pages.end())
            pages[size_t(p - 1)] = it->second;
    }
    return pages;
}
