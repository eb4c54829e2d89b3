/*
 * Loads, saves and converts single pages, giving a registered handler the first chance at a format
 * and serving TIFF and JPEG itself. On the built-in path the page file writer pulls the rows: it
 * asks for each through a lambda, which takes it from a row reader or from a bitmap in memory, so
 * a conversion needs no bitmap of the whole page here. A writer session runs Begin, WritePage and
 * then Commit or Abort, and the helpers at the top keep that order the same for saves and
 * conversions.
 */
#include "imaging/ImageCodec.h"

#include "imaging/PageFormatRegistry.h"

#include <atomic>
#include <cstring>

namespace {
// Atomic, so one thread can set it while others read it.
std::atomic<int> g_busyLimitMs{10000};

int64_t EstimateBytes(int64_t w, int64_t h, int bpp) {
    // The size of the rows before compression; what is finally written may be smaller or larger.
    return CPageBitmap::RowBytesFor(w, bpp) * h;
}

// Starts writing the target of a save: its pages are kept when the options name a page, and
// the byte order follows the options.
int BeginTarget(CPageFileWriter& writer, const QString& path, const CImageSaveOptions* opts, int64_t width,
                int64_t height, int bpp) {
    const uint32_t flags = opts ? opts->flags : 0;
    return writer.Begin(path, CImageCodec::KeepsExistingPages(opts), (flags & SaveOptBigEndian) != 0,
                        EstimateBytes(width, height, bpp));
}

// Commits the target after its page was written; after a failed page it stays as it was.
int CommitOrAbort(CPageFileWriter& writer, int pageResult) {
    // The page's own failure code is returned, not anything from Abort. After a good page the
    // result is that of Commit, so a save can still fail at this last step.
    if (pageResult != ImgOk) {
        writer.Abort();
        return pageResult;
    }
    return writer.Commit();
}
} // namespace

bool CImageCodec::KeepsExistingPages(const CImageSaveOptions* o) {
    // Page number 1 alone does not count, as it is the default: number 1 with no flags rewrites
    // the file, number 1 with SaveOptPageNumber keeps its pages.
    return o && (o->pageNumber > 1 || (o->flags & (SaveOptPageNumber | SaveOptReplacePage)) != 0);
}

int CImageCodec::BusyRetryLimitMs() {
    return g_busyLimitMs.load();
}
void CImageCodec::SetBusyRetryLimitMs(int ms) {
    g_busyLimitMs = ms;
}

int CImageCodec::LoadPage(const QString& path, int page, int wantBpp, unsigned loadFlags, CPageBitmap& bitmap,
                          const RowProgress& progress) {
    // Freed before the open, so a failure does not leave the former page in the caller's bitmap.
    bitmap.Free();
    int r = ImgFailure;
    auto reader = CPageRowReader::Open(path, page, wantBpp, loadFlags, &r);
    if (!reader)
        return r;
    return reader->ReadAll(bitmap, progress);
}

int CImageCodec::StreamPage(CPageRowReader& reader, CPageFileWriter& writer, int position, bool replace,
                            int format, int qFactor, bool greyPage, const RowProgress& progress,
                            bool* readFailed) {
    // Cleared first, so that a failure of the writer alone leaves it false.
    if (readFailed)
        *readFailed = false;
    CPageDesc d;
    d.width = reader.Width();
    d.height = reader.Height();
    d.bitsPerPixel = reader.BitsPerPixel();
    d.palette = reader.Palette();
    d.xResolution = reader.Info().xResolution;
    d.yResolution = reader.Info().yResolution;
    // The rows are passed on as stored, so the perspective has to travel with them or a turned
    // page would be shown wrongly.
    d.viewPerspective = reader.Info().viewPerspective;
    // ReadRow takes no row number: the reader just moves on, so the writer must ask for the rows
    // once each and from the top. The number y serves the progress call only.
    return writer.WritePage(position, replace, d, format, qFactor, greyPage, [&](int64_t y, uint8_t* row) {
        const int r = reader.ReadRow(row);
        if (r != ImgOk && readFailed)
            *readFailed = true;
        if (r == ImgOk && progress)
            progress(y);
        return r;
    });
}

int CImageCodec::SavePage(const QString& path, const CPageBitmap& bmp, int format, int bpp, int qFactor,
                          unsigned saveFlags, const CImageSaveOptions* opts, const SaveRowSupplier& rows) {
    if (!bmp.IsAllocated())
        return ImgFailure;
    const int pageNumber = opts ? std::max(1, opts->pageNumber) : 1;
    const uint32_t flags = opts ? opts->flags : 0;
    if (auto h = FindWritingHandler(format)) {
        // The bitmap is const and a handler takes it whole, so a change of depth is made on a
        // copy. Depth 0, or the bitmap's own, saves without one.
        if (bpp && bpp != bmp.BitsPerPixel()) {
            CPageBitmap copy;
            if (!copy.CopyFrom(bmp))
                return ImgErrNoMemory;
            if (int r = ChangeColourResolution(copy, bpp); r != ImgOk)
                return r;
            return h->SavePage(path, copy, format, qFactor, opts ? pageNumber : 0, flags);
        }
        // Without options the page number goes out as 0, which a handler can tell from an explicit
        // page 1.
        return h->SavePage(path, bmp, format, qFactor, opts ? pageNumber : 0, flags);
    }
    if (format != FmtJpegFile && !tiffsupport::IsTiffFormat(format))
        return ImgErrUnsupported;
    const int outBpp = bpp ? bpp : bmp.BitsPerPixel();
    CRowConverter conv;
    const bool convert = outBpp != bmp.BitsPerPixel();
    // Set up before the target is begun, so a pair of depths that cannot be converted leaves the
    // target untouched.
    if (convert && !conv.Init(bmp.BitsPerPixel(), bmp.Palette(), outBpp))
        return ImgErrUnsupported;
    CPageFileWriter writer;
    int r = BeginTarget(writer, path, opts, bmp.Width(), bmp.Height(), outBpp);
    if (r != ImgOk)
        return r;
    CPageDesc d;
    d.width = bmp.Width();
    d.height = bmp.Height();
    d.bitsPerPixel = outBpp;
    d.palette = convert ? conv.TargetPalette() : bmp.Palette();
    d.xResolution = bmp.XResolution();
    d.yResolution = bmp.YResolution();
    d.viewPerspective = bmp.ViewPerspective();
    std::vector<uint8_t> tmp(convert ? static_cast<size_t>(bmp.BytesPerRow()) : 0);
    r = writer.WritePage(pageNumber, (flags & SaveOptReplacePage) != 0, d, format, qFactor,
                         (saveFlags & SaveFlagGrey) != 0, [&](int64_t y, uint8_t* row) {
                             // With a conversion the row is first gathered at the bitmap's depth
                             // in tmp, then converted into the writer's row; otherwise it goes
                             // straight there.
                             uint8_t* dst = convert ? tmp.data() : row;
                             if (rows) {
                                 if (int rr = rows(bmp, dst, y, 1); rr != ImgOk)
                                     return rr;
                             } else {
                                 std::memcpy(dst, bmp.Row(y), static_cast<size_t>(bmp.RowBytes()));
                             }
                             if (convert)
                                 conv.Convert(tmp.data(), row, bmp.Width());
                             return int(ImgOk);
                         });
    return CommitOrAbort(writer, r); // a single page save changes nothing when it fails
}

int CImageCodec::ConvertFile(const QString& source, const QString& target, int format, int bpp, int qFactor,
                             int page, const CImageSaveOptions* opts, const RowProgress& progress) {
    const int srcPage = page > 0 ? page : 1;
    const int pageNumber = opts ? std::max(1, opts->pageNumber) : 1;
    const uint32_t flags = opts ? opts->flags : 0;
    if (auto h = FindWritingHandler(format)) {
        const int streamed = h->ConvertPage(source, srcPage, bpp, target, format, qFactor,
                                            opts ? pageNumber : 0, flags, progress);
        // Only ImgErrUnsupported leads to the fallback of loading the whole page; any other code,
        // success or failure, is final.
        if (streamed != ImgErrUnsupported)
            return streamed;
        CPageBitmap bmp;
        if (int r = LoadPage(source, srcPage, bpp, LoadNormal, bmp, progress); r != ImgOk)
            return r;
        // Depth 0, because LoadPage has already converted to bpp.
        return SavePage(target, bmp, format, 0, qFactor, 0, opts);
    }
    int r = ImgFailure;
    auto reader = CPageRowReader::Open(source, srcPage, bpp, LoadNormal, &r);
    if (!reader)
        return r;
    CPageFileWriter writer;
    r = BeginTarget(writer, target, opts, reader->Width(), reader->Height(), reader->BitsPerPixel());
    if (r != ImgOk)
        return r;
    // A ramp in either direction counts as grey, but a page the file stores with a colour map does
    // not, even when its colours happen to form a ramp.
    const bool grey = reader->BitsPerPixel() == 8 &&
                      CPageBitmap::GreyPaletteKindOf(8, reader->Palette()) != 0 && !reader->Info().hasPalette;
    r = StreamPage(*reader, writer, pageNumber, (flags & SaveOptReplacePage) != 0, format, qFactor, grey,
                   progress);
    return CommitOrAbort(writer, r);
}
