#pragma once

#include <QString>

// PDF files known to be readable whole, page for page, as they stand now: read whole and found
// sound, then grown only by pages added in place. A file is known by its path, its identity on the disk,
// its length and its modification time, so any change made to it since (by anyone) makes it
// unknown again. Adding pages in place to a known file needs no reading of its pages; an unknown
// file is read whole first. Safe to call from any thread.
class CPdfKnownFiles {
public:
    // Remembers the file as it is now.
    static void Remember(const QString& path);
    // True when the file is one remembered and has not changed since.
    static bool IsKnown(const QString& path);
};
