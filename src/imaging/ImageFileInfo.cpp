#include "imaging/ImageFileInfo.h"

#include "imaging/JpegSupport.h"
#include "imaging/PageFormatRegistry.h"
#include "imaging/TiffSupport.h"

#include <QFile>

int ReadImageFileInfo(const QString& path, int page, bool wantPageCount, CImageFileInfo& info) {
    info = CImageFileInfo();
    switch (tiffsupport::ProbeFile(path)) {
    case tiffsupport::FileKind::Missing:
        return ImgErrNotFound;
    case tiffsupport::FileKind::Tiff: {
        tiffsupport::ErrorState err;
        TIFF* tif = tiffsupport::Open(path, "r", &err);
        if (!tif)
            return ImgErrCorrupt;
        int res = ImgOk;
        int count = 0;
        if (wantPageCount) {
            // Count readable directories; a damaged chain ends the count.
            do {
                ++count;
            } while (TIFFReadDirectory(tif));
        }
        tiffsupport::Layout layout;
        if (page < 1 || !TIFFSetDirectory(tif, static_cast<tdir_t>(page - 1)))
            res = ImgErrBadPage;
        else if (!tiffsupport::Describe(tif, info, layout, nullptr))
            res = ImgErrUnsupported;
        TIFFClose(tif);
        info.pageCount = count;
        return res;
    }
    case tiffsupport::FileKind::Jpeg: {
        if (page != 1)
            return ImgErrBadPage;
        jpegsupport::JpegState s{};
        int r = jpegsupport::JpegOpen(&s, QFile::encodeName(path).constData(), false);
        if (r == ImgOk)
            jpegsupport::JpegDescribe(s.cinfo, info);
        jpegsupport::JpegClose(&s);
        return r;
    }
    case tiffsupport::FileKind::Other:
        break;
    }
    if (auto h = FindReadingHandler(path))
        return h->ReadInfo(path, page, wantPageCount, info);
    return ImgErrNotImage;
}
