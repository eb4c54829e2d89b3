/*
 * Describes one page by probing the kind of file and then asking the TIFF, JPEG or registered
 * handler code for the header facts. The record is cleared at the start, so nothing of an earlier
 * call survives in it.
 */
#include "imaging/ImageFileInfo.h"

#include "imaging/JpegSupport.h"
#include "imaging/PageFormatRegistry.h"
#include "imaging/TiffReadLease.h"
#include "imaging/TiffSupport.h"

#include <QFile>

int ReadImageFileInfo(const QString& path, int page, bool wantPageCount, CImageFileInfo& info) {
    info = CImageFileInfo();
    switch (tiffsupport::ProbeFile(path)) {
    case tiffsupport::FileKind::Missing:
        return ImgErrNotFound;
    case tiffsupport::FileKind::Tiff: {
        int res = ImgOk;
        int count = 0;
        CTiffReadLease tiff = CTiffReadLease::Open(path, page, &res, wantPageCount ? &count : nullptr);
        if (res == ImgErrCorrupt)
            return ImgErrCorrupt;
        tiffsupport::Layout layout;
        if (res == ImgOk && !tiffsupport::Describe(tiff.Tif(), info, layout, nullptr))
            res = ImgErrUnsupported;
        // Passed on even with a failing code, except for a corrupt file, which returns earlier.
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
        // Needed after a failed open too, since JpegOpen leaves its stream and decompressor in the
        // state.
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
