// TIFF and JPEG page reading: file information with the page count, then the first pages loaded
// whole and row by row, at their own depth and converted to 1 bit, in a normal and a tolerant
// load. The page allocation limit is in force as in the program, so a header that claims a huge
// page must be refused before anything of that size is allocated or decoded.
#include "imaging/AllocationLimit.h"
#include "imaging/ImageCodec.h"
#include "imaging/ImageFileInfo.h"
#include "imaging/PageBitmap.h"
#include "imaging/PageRowReader.h"

#include "FuzzScratchFile.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <cstdint>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr int64_t kPageLimit = int64_t(256) << 20;
    SetPageAllocationLimit(kPageLimit);
    const QString path = WriteFuzzScratchFile("image", ".bin", data, size);
    if (path.isEmpty())
        return 0;
    CImageFileInfo info;
    if (ReadImageFileInfo(path, 1, true, info) != ImgOk)
        return 0;
    for (int page = 1; page <= std::min(info.pageCount, 3); ++page) {
        for (int want : {0, 1}) {
            for (unsigned flags : {unsigned(LoadNormal), unsigned(LoadTolerantA)}) {
                {
                    CPageBitmap bitmap;
                    CImageCodec::LoadPage(path, page, want, flags, bitmap);
                }
                int r = 0;
                auto reader = CPageRowReader::Open(path, page, want, flags, &r);
                // Rows are read only of a page the program would load whole.
                if (!reader || int64_t(reader->RowBytes()) * reader->Height() > kPageLimit)
                    continue;
                std::vector<uint8_t> row(static_cast<size_t>(reader->RowBytes() + 16));
                for (int64_t y = 0; y < reader->Height(); ++y)
                    if (reader->ReadRow(row.data()) != ImgOk)
                        break;
            }
        }
    }
    return 0;
}
