#pragma once

#include "imaging/TiffSupport.h"

#include <QString>
#include <memory>

// A TIFF file open for reading, positioned on one directory (page).
//
// Outside a Scope every lease opens the file and closes it again, as a plain open would. While a
// Scope is alive on the calling thread, a lease given back keeps its file open and its place in
// the directory chain: the next lease of the same file (as long as the path still names the same,
// unchanged file) takes that handle and steps forward to its page, so the pages of a long file
// are read one after the other without the file being opened again or its directory chain walked
// from the first page for every page. Loops over the pages of a file (conversions, joins, the
// thumbnail strip) hold a Scope around the loop.
class CTiffReadLease {
public:
    // Keeps the handles given back on this thread open until the last Scope of the thread ends.
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

    CTiffReadLease();
    CTiffReadLease(CTiffReadLease&& other) noexcept;
    CTiffReadLease& operator=(CTiffReadLease&& other) noexcept;
    ~CTiffReadLease();

    // The file on the directory of page `page` (1-based; reduced-resolution images such as
    // thumbnails are no pages). *result: ImgOk, ImgErrCorrupt (not a TIFF file libtiff opens) or
    // ImgErrBadPage (no such page); the lease is empty unless ImgOk. With countPages, *pageCount
    // receives the number of pages among the readable directories of the file.
    static CTiffReadLease Open(const QString& path, int page, int* result, int* pageCount = nullptr);
    // True when a Scope keeps an open handle of this file, unchanged since it was opened.
    static bool IsHeldOpen(const QString& path);

    explicit operator bool() const { return m_entry != nullptr; }
    TIFF* Tif() const;
    tiffsupport::ErrorState& Errors() const;
    // The rows or codec state of the directory were used: the next lease reads the directory
    // again before it is used.
    void MarkUsed();
    // Closes the handle now instead of giving it back.
    void Close();

    struct Entry;

private:
    explicit CTiffReadLease(std::unique_ptr<Entry> entry);
    std::unique_ptr<Entry> m_entry;
};
