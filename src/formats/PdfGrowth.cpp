#include "formats/PdfGrowth.h"

#include "formats/PdfAppendWriter.h"
#include "imaging/ImagingTypes.h"

#include <sys/stat.h>

PdfGrowth CheckPdfGrowth(const QString& path, int fd, uint64_t earlierLength, int added) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || uint64_t(st.st_size) <= earlierLength)
        return PdfGrowth::NotGrown;
    const uint64_t length = uint64_t(st.st_size);
    CPdfAppendWriter before, now;
    // The earlier length is an update's start only where the file ended in its trailer there.
    const bool boundary =
        earlierLength > 0 && before.OpenAsOf(path, fd, earlierLength) == ImgOk && before.EndsInTrailer();
    const bool whole = now.OpenAsOf(path, fd, length) == ImgOk && now.EndsInTrailer();
    if (!boundary)
        return whole ? PdfGrowth::WrittenAnew : PdfGrowth::NotSound;
    if (whole && now.HoldsWholeUpdateAfter(before, added))
        return PdfGrowth::WholeUpdate;
    // A whole file that does not go on from the earlier one was written anew in its place.
    if (whole)
        return now.ContinuesFrom(before) ? PdfGrowth::OtherUpdate : PdfGrowth::WrittenAnew;
    return PdfGrowth::TornUpdate;
}
