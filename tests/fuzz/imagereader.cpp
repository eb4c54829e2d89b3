// TIFF and JPEG page reading: file information with the page count, then every row of the first
// pages at their own depth and converted to 1 bit, in a normal and a tolerant load.
#include "imaging/ImageFileInfo.h"
#include "imaging/PageRowReader.h"

#include "FuzzScratchFile.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <cstdint>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = WriteFuzzScratchFile("image", ".bin", data, size);
    if (path.isEmpty())
        return 0;
    CImageFileInfo info;
    if (ReadImageFileInfo(path, 1, true, info) != ImgOk)
        return 0;
    for (int page = 1; page <= std::min(info.pageCount, 3); ++page) {
        for (int want : {0, 1}) {
            for (unsigned flags : {unsigned(LoadNormal), unsigned(LoadTolerantA)}) {
                int r = 0;
                auto reader = CPageRowReader::Open(path, page, want, flags, &r);
                // Keep each run small: damaged headers may claim huge pages.
                if (!reader || reader->Width() * reader->Height() > (int64_t(1) << 22))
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
