#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tiffio.h>

#include "formats/Group4Walker.h"

// Whether the Group 4 strips of a page decode, for the conversions that copy them as they are
// stored (into a PDF image, into a KVD page): copied data that does not decode would be a page
// that no reader can show, reported as written. The walker judges a strip from its codes without
// making pixels; a strip it cannot call sound is decoded by libtiff, row by row, and the decode
// decides (the walker is the stricter of the two).
class CGroup4StripCheck {
public:
    // Whether the walker alone finds strip `strip` of the current directory of tif whole (its
    // stored bytes data[0, size)): such a strip decodes to its last row without a report.
    bool Walks(TIFF* tif, uint32_t strip, const uint8_t* data, size_t size);
    // Strip `strip` of directory `directory` of the file at `path`, whose stored bytes are
    // data[0, size); tif is a handle with that directory current (its page facts are read from it).
    bool StripIsSound(const QString& path, tdir_t directory, TIFF* tif, uint32_t strip, const uint8_t* data,
                      size_t size);
    // The first page (1-based; thumbnails are no pages) of the file that is a 1-bit Group 4 page
    // with a strip that does not decode, 0 when there is none (other pages are sound to this
    // check, as is a file it cannot read: the readers say why). The file is walked once.
    int FirstUnsoundPage(const QString& path);
    // Why the last strip found unsound does not decode (libtiff's words).
    const std::string& Why() const { return m_why; }

private:
    CGroup4Walker m_walker;
    std::string m_why;
};

// The reason a page whose Group 4 data does not decode is refused (page 1-based).
QString Group4DataRefusal(int page, const std::string& why);
