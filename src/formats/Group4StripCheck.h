#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tiffio.h>

#include "formats/Group4Walker.h"
#include "formats/TIFFUty.h"

// Where the one Group 4 strip of a page lies in its file and what it codes.
struct Group4StripPlace {
    bool oneStrip = false; // the page is 1-bit Group 4 in one strip (not tiled); the rest is its strip's
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t width = 0;
    uint32_t rows = 0;
    bool msbFirst = true; // FillOrder 1
};

// The place of the current directory of tif when it is a page of one Group 4 strip.
Group4StripPlace OneGroup4Strip(TIFF* tif);

// Whether the `count` bytes at `offset` lie whole in the open file `fd`. A strip is read into a
// buffer of its size only then: a damaged or hostile strip table may claim gigabytes of a small
// file.
bool StripLiesInFile(int fd, uint64_t offset, uint64_t count);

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
    // The same for the one strip of a page at `place` (a page of one Group 4 strip).
    bool StripIsSound(const QString& path, tdir_t directory, const Group4StripPlace& place,
                      const uint8_t* data, size_t size);
    // Whether libtiff decodes strip `strip` of directory `directory` of the file at `path` to its
    // last row without a report, on a handle of its own; Why() says why not.
    bool DecodeDecides(const QString& path, tdir_t directory, uint32_t strip);
    // The first page (1-based; thumbnails are no pages) of the file that is a 1-bit Group 4 page
    // with a strip that does not decode, 0 when there is none (other pages are sound to this
    // check, as is a file it cannot read: the readers say why). The file is walked once.
    int FirstUnsoundPage(const QString& path);
    // Whether the Group 4 strips of page `page` (1-based) of the file decode (true for pages of
    // other codings and for a file this check cannot read).
    bool PageIsSound(const QString& path, int page);
    // Why the last strip found unsound does not decode (libtiff's words).
    const std::string& Why() const { return m_why; }

private:
    // The strips of the current directory of tif (directory `directory` of the file at `path`),
    // when it is a Group 4 page; reports collects libtiff's words while they are read.
    bool PageStripsAreSound(const QString& path, TIFF* tif, tdir_t directory, CTIFFUty::TiffReports& reports);

    CGroup4Walker m_walker;
    std::string m_why;
};

// The reason a page whose Group 4 data does not decode is refused (page 1-based).
QString Group4DataRefusal(int page, const std::string& why);
