#pragma once

#include <QString>
#include <functional>

// Adds the pages of one TIFF file to the end of another in place, without rewriting the pages
// already there: each page's data and directory are written after the file's last byte and
// flushed to the disk; only then is the new chain linked in, by one write of the previous last
// directory's next-directory offset. Until that write the file reads exactly as it did before, so
// a crash or a full disk never damages the existing pages; a failed append cuts the file back to
// its former length. While the append runs the target is locked exclusively (CFileLock).
//
// The pages are copied as they are stored (no re-encoding): the caller decides whether that is
// what the target should receive (Suits).
class CTiffInPlaceAppender {
public:
    // True when every page of source can be copied as stored into target in place: target is an
    // existing, readable TIFF with at least one page, source a TIFF whose pages all have the
    // compression `compression` (0: any), and the result stays within the target's offset size.
    static bool Suits(const QString& target, const QString& source, int compression = 0);

    // Appends every page of source to target. Returns ImgOk; ImgErrFileBusy when another writer
    // of ours holds the target; ImgErrNotFound / ImgErrNotImage when a file cannot be opened or
    // read; ImgErrWrite when writing, flushing or linking fails (the target then has its former
    // length and content).
    static int Append(const QString& target, const QString& source);

    // Test seam: called with "page" after each page's data and directory are written, "sync"
    // before the flush, and "link" before the link is written; returning false makes that step
    // fail.
    static void SetStepHook(std::function<bool(const char* step)> hook);
};
