#pragma once

#include <QString>
#include <cstdint>
#include <unordered_map>
#include <vector>

// The pages of an image document's PDF source that carry a text layer (the invisible words of
// OCR), known by the digest of their pixels. A page of the working copy whose pixels are still
// those of such a page (untouched, or only moved, with pages inserted or deleted around it) is
// written into a PDF as that page of the source, its text layer and all, and is not read with
// OCR again. A page whose pixels changed (turned, deskewed, cleaned, stamped, hatched) matches
// no longer and is written from its pixels: with a new text layer when OCR is on, else without.
class CSourceTextPages {
public:
    // Takes the pages of pdfPath that have a text layer, page i of workFile being page i of the
    // PDF (the working copy as it was made from the PDF, or as the PDF was just written from it).
    // Returns how many were taken; none when the PDF cannot be read.
    int Take(const QString& pdfPath, const QString& workFile);
    // As Take, with the digests of the working copy's pages already known (one per page, in order).
    int Take(const QString& pdfPath, const std::vector<uint64_t>& digests);
    void Clear();
    bool Empty() const { return m_pages.empty(); }
    const QString& Pdf() const { return m_pdf; }

    // For each page of workFile, the 1-based page of Pdf() it still is, or 0. digests, when
    // given, receives the digest of every page (0 for a page that cannot be loaded).
    std::vector<int> Match(const QString& workFile, std::vector<uint64_t>* digests = nullptr) const;

    // The digest of a page (1-based) of an image file as a bitmap; 0 when it cannot be loaded.
    static uint64_t PageDigest(const QString& file, int page);

private:
    QString m_pdf;
    std::unordered_map<uint64_t, int> m_pages; // digest -> 1-based page of m_pdf
};
