/*
 * Judges whether the stored strips of 1-bit Group 4 pages decode, for a whole file, one page, or
 * bytes the caller has already read. Each strip goes to the walker first; one it does not accept
 * is decoded by libtiff on a second handle, and that answer is final. The page facts the walker
 * needs come from an open handle or from a Group4StripPlace filled in earlier. The walker's row
 * buffers and m_why are reused from strip to strip without a lock, so threads working at once each
 * need their own object.
 */
#include "formats/Group4StripCheck.h"

#include "formats/TIFFUty.h"
#include "imaging/AllocationLimit.h"
#include "imaging/TiffSupport.h"
#include "platform/StringTable.h"

#include <algorithm>
#include <sys/stat.h>
#include <vector>

namespace {

// "Page %1: the Group 4 (CCITT) coded data cannot be decoded (%2)."
constexpr int kMsgGroup4Undecodable = 7850;

bool IsGroup4Page(TIFF* tif) {
    uint16_t compression = 0, bits = 1, samples = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    return compression == COMPRESSION_CCITTFAX4 && bits == 1 && samples == 1 && !TIFFIsTiled(tif);
}

// The page width, the rows strip `strip` of the current directory codes (0: none), and its bit
// order.
uint32_t StripRows(TIFF* tif, uint32_t strip, uint32_t& width, bool& msbFirst) {
    uint32_t length = 0, rowsPerStrip = 0;
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    width = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    msbFirst = fillOrder != FILLORDER_LSB2MSB;
    // RowsPerStrip may be far larger than the page, since its TIFF default means one strip for
    // everything, so it is cut to the page length. The inner max keeps the upper bound at 1 or
    // more for a zero length, as std::clamp needs.
    rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, std::max<uint32_t>(length, 1));
    // Multiplied in 64 bits so that a high strip number cannot wrap. With 2500 rows and 1000 per
    // strip, strip 2 starts at row 2000 and codes 500 rows, and strip 3 starts at 3000 and codes
    // none.
    const uint64_t first = uint64_t(strip) * rowsPerStrip;
    return first >= length ? 0 : uint32_t(std::min<uint64_t>(rowsPerStrip, length - first));
}

} // namespace

Group4StripPlace OneGroup4Strip(TIFF* tif) {
    Group4StripPlace place;
    if (!IsGroup4Page(tif) || TIFFNumberOfStrips(tif) != 1)
        return place;
    place.oneStrip = true;
    place.offset = TIFFGetStrileOffset(tif, 0);
    place.size = TIFFGetStrileByteCount(tif, 0);
    place.rows = StripRows(tif, 0, place.width, place.msbFirst);
    return place;
}

bool StripLiesInFile(int fd, uint64_t offset, uint64_t count) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < 0)
        return false;
    const uint64_t size = uint64_t(st.st_size);
    // Compared by subtraction because offset + count could wrap. In a file of 1000 bytes, a strip
    // at 900 may have 100 bytes at most.
    return offset <= size && count <= size - offset;
}

bool CGroup4StripCheck::Walks(TIFF* tif, uint32_t strip, const uint8_t* data, size_t size) {
    uint32_t width = 0;
    bool msbFirst = true;
    const uint32_t rows = StripRows(tif, strip, width, msbFirst);
    if (rows == 0 || size == 0)
        return false;
    return m_walker.IsSound(data, size, width, rows, msbFirst);
}

bool CGroup4StripCheck::StripIsSound(const QString& path, tdir_t directory, TIFF* tif, uint32_t strip,
                                     const uint8_t* data, size_t size) {
    m_why.clear();
    return Walks(tif, strip, data, size) || DecodeDecides(path, directory, strip);
}

bool CGroup4StripCheck::StripIsSound(const QString& path, tdir_t directory, const Group4StripPlace& place,
                                     const uint8_t* data, size_t size) {
    m_why.clear();
    // The place describes a page of a single strip, so the decode is asked for strip 0.
    return (place.rows > 0 && size > 0 &&
            m_walker.IsSound(data, size, place.width, place.rows, place.msbFirst)) ||
           DecodeDecides(path, directory, 0);
}

bool CGroup4StripCheck::DecodeDecides(const QString& path, tdir_t directory, uint32_t strip) {
    m_why.clear();
    // On a handle of its own that counts what libtiff reports.
    CTIFFUty::TiffReports reports;
    TIFF* own = CTIFFUty::OpenForStripChecks(path, &reports);
    bool sound = own && TIFFSetDirectory(own, directory);
    if (sound) {
        // Drops what was reported while opening and selecting the directory, so that only the
        // decode's own reports count against the strip.
        reports = CTIFFUty::TiffReports();
        sound = CTIFFUty::StripDecodes(own, strip, reports);
    }
    if (own)
        TIFFClose(own);
    // The dash keeps the reason from being empty when libtiff failed without a word.
    if (!sound)
        m_why = reports.first.empty() ? std::string("-") : reports.first;
    return sound;
}

bool CGroup4StripCheck::PageStripsAreSound(const QString& path, TIFF* tif, tdir_t directory,
                                           CTIFFUty::TiffReports& reports) {
    if (!IsGroup4Page(tif))
        return true;
    std::vector<uint8_t> raw;
    const uint32_t strips = TIFFNumberOfStrips(tif);
    for (uint32_t k = 0; k < strips; ++k) {
        // A strip too large to hold, or one the file does not hold whole, goes to the decode,
        // which reads it a row at a time and says why it fails.
        const uint64_t size = TIFFGetStrileByteCount(tif, k);
        // A size of 2^63 or more turns negative in the cast and passes the limit, but
        // StripLiesInFile then refuses it.
        const bool held = size > 0 && int64_t(size) <= PageAllocationLimit() &&
                          StripLiesInFile(TIFFFileno(tif), TIFFGetStrileOffset(tif, k), size);
        // An empty buffer makes Walks return false, which sends the strip on to DecodeDecides.
        raw.resize(held ? size_t(size) : 0);
        reports = CTIFFUty::TiffReports();
        const bool read = !held || TIFFReadRawStrip(tif, k, raw.data(), tmsize_t(size)) == tmsize_t(size);
        if (!read)
            m_why = reports.first.empty() ? std::string("-") : reports.first;
        // A failed read must short-circuit here: StripIsSound clears m_why and would lose the
        // reason just stored.
        if (!read || !StripIsSound(path, directory, tif, k, raw.data(), raw.size()))
            return false;
    }
    return true;
}

int CGroup4StripCheck::FirstUnsoundPage(const QString& path) {
    m_why.clear();
    CTIFFUty::TiffReports reports;
    TIFF* tif = CTIFFUty::OpenForStripChecks(path, &reports);
    if (!tif)
        return 0;
    const std::vector<tdir_t> directories = tiffsupport::PageDirectories(tif);
    int unsound = 0;
    for (size_t page = 0; page < directories.size() && unsound == 0; ++page) {
        const tdir_t directory = directories[page];
        // The next directory is one step along the chain; any other is found from its start.
        const bool selected =
            TIFFCurrentDirectory(tif) == directory ||
            (TIFFCurrentDirectory(tif) + 1 == directory ? TIFFReadDirectory(tif) != 0
                                                        : TIFFSetDirectory(tif, directory) != 0);
        // A directory that cannot be selected ends the search, and the result stays 0.
        if (!selected)
            break;
        // Pages count only the listed directories: with directories 0, 2 and 3 listed, a bad strip
        // in directory 2 gives page 2.
        if (!PageStripsAreSound(path, tif, directory, reports))
            unsound = int(page) + 1;
    }
    TIFFClose(tif);
    return unsound;
}

bool CGroup4StripCheck::PageIsSound(const QString& path, int page) {
    m_why.clear();
    CTIFFUty::TiffReports reports;
    TIFF* tif = CTIFFUty::OpenForStripChecks(path, &reports);
    if (!tif)
        return true;
    const std::vector<tdir_t> directories = tiffsupport::PageDirectories(tif);
    bool sound = true;
    // The test for 1 comes first because page 0 would pass the size test and then index with a
    // wrapped -1. A page out of range leaves the result true.
    if (page >= 1 && size_t(page) <= directories.size() &&
        TIFFSetDirectory(tif, directories[size_t(page - 1)]))
        sound = PageStripsAreSound(path, tif, directories[size_t(page - 1)], reports);
    TIFFClose(tif);
    return sound;
}

// The page number is filled in before the reason, so a percent sign followed by a digit in
// libtiff's words is not taken for a placeholder.
QString Group4DataRefusal(int page, const std::string& why) {
    return CStringTable::Instance()
        .Text(kMsgGroup4Undecodable)
        .arg(page)
        .arg(QString::fromLocal8Bit(why.c_str()));
}
