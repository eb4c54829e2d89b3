#pragma once

#include <QString>

// Why the file conversion running on this thread failed, in the user's words: noted where a page
// is found that cannot be converted (which page, and what is wrong with it), taken by whoever
// reports the failure (the command line on standard error, the window program in its box).
// Conversions run on worker threads as well, each with a reason of its own.
class CConversionRefusal {
public:
    // Keeps the first reason noted since the last Take: the page that stopped the conversion.
    static void Note(const QString& reason);
    // The reason noted, and forgets it; empty when none was noted.
    static QString Take();
    // Forgets any reason left from an earlier conversion (at the start of a new one).
    static void Clear();
    // Whether a reason has been noted since the last Take or Clear.
    static bool Noted();
};
