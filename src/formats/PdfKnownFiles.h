#pragma once

#include <QString>
#include <memory>

struct PdfAppendPoint;

// PDF files known to be readable whole, page for page, as they stand now: read whole and found
// sound, then grown only by pages added in place. A file is known by its path, its identity on the disk,
// its length and its modification time, so any change made to it since (by anyone) makes it
// unknown again. Adding pages in place to a known file needs no reading of its pages; an unknown
// file is read whole first. A file last grown by an update of ours also keeps what that update
// left for the next one (its structure), so that the next update reads none of it. Safe to call
// from any thread.
class CPdfKnownFiles {
public:
    // Remembers the file as it is now, with the structure an update of ours left (or none).
    static void Remember(const QString& path, std::shared_ptr<const PdfAppendPoint> point = nullptr);
    // True when the file is one remembered and has not changed since.
    static bool IsKnown(const QString& path);
    // The structure kept with the file when it is known and has not changed since; null otherwise.
    static std::shared_ptr<const PdfAppendPoint> AppendPointOf(const QString& path);
};
