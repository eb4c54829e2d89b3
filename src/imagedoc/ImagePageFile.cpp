/*
 * Rebuilds page files, or inserts pages into them, without writing to the target directly: the
 * result is built in a temporary file beside it, which is then renamed over it. RebuildPageFile
 * writes a full page plan, while InsertPagesIntoFile starts from a copy of the target; both end in
 * WriteAndReplace, which calls WriteOne for each page. A failure before the rename leaves the
 * target as it was. The functions at the end do no file work: they compute page orders, the
 * current page after a move, and limits.
 */
#include "imagedoc/ImagePageFile.h"

#include "base/FileUtils.h"
#include "formats/ImageFileOps.h"
#include "imaging/ImageCodec.h"
#include "imaging/ImageFileInfo.h"
#include "imaging/ImagingTypes.h"
#include "imaging/PageFileWriter.h"
#include "imaging/PageRowReader.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace imagepages {

namespace {

// The answer to every failure found here, including unreadable pages and failed writes. Only an
// admission check brings in other message ids.
constexpr int kMsgNoMemory = 1011;

// The result steers the choice of format and also the last argument of the page writers, which is
// true just for 8-bit pages that are not red-black.
bool IsRedBlack(int bpp, const std::vector<RgbQuad>& palette) {
    return bpp == 8 && CPageBitmap::GreyPaletteKindOf(8, palette) == 0;
}

// The new file takes the old one's place in one step (same folder, same volume).
bool ReplaceFile(const QString& from, const QString& to) {
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Writes one page at `position` of the writer's result (0: at the end).
int WriteOne(CPageFileWriter& writer, const QString& target, const PageSourceRef& ref, int index,
             int position, const PageAdmission& admit, int quality) {
    // A bitmap takes precedence over the path and page of the same reference.
    if (ref.bitmap) {
        const CPageBitmap& bmp = *ref.bitmap;
        if (!bmp.IsAllocated())
            return kMsgNoMemory;
        const int bpp = bmp.BitsPerPixel();
        const bool redBlack = IsRedBlack(bpp, bmp.Palette());
        // Admission is asked before the page is written, with the page's zero-based index in the
        // list and its uncompressed size; a non-zero answer stops the whole job.
        if (admit) {
            if (int m = admit(index, bpp, redBlack, bmp.BytesPerRow() * bmp.Height()))
                return m;
        }
        CPageDesc d;
        d.width = bmp.Width();
        d.height = bmp.Height();
        d.bitsPerPixel = bpp;
        d.palette = bmp.Palette();
        d.xResolution = bmp.XResolution();
        d.yResolution = bmp.YResolution();
        d.viewPerspective = bmp.ViewPerspective();
        // The format is chosen from the target's name, not from the temporary file being written.
        const int format = ChooseSaveFormat(target, bpp, redBlack);
        const int r = writer.WritePage(position, false, d, format, quality, bpp == 8 && !redBlack,
                                       [&](int64_t y, uint8_t* row) {
                                           std::memcpy(row, bmp.Row(y), static_cast<size_t>(bmp.RowBytes()));
                                           return int(ImgOk);
                                       });
        return r == ImgOk ? 0 : kMsgNoMemory;
    }
    // A page taken over as it is (no admission to pass) keeps its stored bytes: it is never
    // decoded and compressed again.
    if (!admit) {
        const int copied = writer.CopyStoredPage(position, ref.path, ref.page);
        if (copied == ImgOk)
            return 0;
        // Only "unsupported" falls through to decoding and writing the page anew; another copy
        // error ends the job.
        if (copied != ImgErrUnsupported)
            return kMsgNoMemory;
    }
    int r = ImgOk;
    auto reader = CPageRowReader::Open(ref.path, ref.page, 0, 0, &r);
    if (!reader || r != ImgOk)
        return kMsgNoMemory;
    const int bpp = reader->BitsPerPixel();
    const bool redBlack = IsRedBlack(bpp, reader->Palette());
    if (admit) {
        if (int m =
                admit(index, bpp, redBlack, CPageBitmap::StrideFor(reader->Width(), bpp) * reader->Height()))
            return m;
    }
    const int format = ChooseSaveFormat(target, bpp, redBlack);
    r = CImageCodec::StreamPage(*reader, writer, position, false, format, quality, bpp == 8 && !redBlack);
    return r == ImgOk ? 0 : kMsgNoMemory;
}

// The size in bytes the pages take uncompressed (it decides whether BigTIFF offsets are needed);
// -1 when a page cannot be described.
int64_t PlanBytes(const std::vector<PageSourceRef>& pages) {
    // An empty list gives 0, not -1, so the callers test for it separately.
    int64_t bytes = 0;
    for (const PageSourceRef& ref : pages) {
        if (ref.bitmap) {
            bytes += ref.bitmap->BytesPerRow() * ref.bitmap->Height();
            continue;
        }
        CImageFileInfo info;
        if (ReadImageFileInfo(ref.path, ref.page, false, info) != ImgOk)
            return -1;
        bytes += CPageBitmap::StrideFor(info.width, info.bitsPerPixel) * info.height;
    }
    return bytes;
}

// Writes the pages into temp (kept pages of temp stay when keepExisting) at position + index (or
// at the end for position 0), then puts temp in target's place. temp is gone afterwards.
int WriteAndReplace(const QString& target, const QString& temp, bool keepExisting, int position,
                    const std::vector<PageSourceRef>& pages, int64_t estimate, const PageAdmission& admit,
                    const std::function<void(int)>& progress) {
    const ImageOpsSettings settings = CurrentImageOpsSettings();
    CPageFileWriter writer;
    if (writer.Begin(temp, keepExisting, settings.tiffByteOrderIntel == 0, estimate) != ImgOk) {
        QFile::remove(temp);
        return kMsgNoMemory;
    }
    for (size_t i = 0; i < pages.size(); ++i) {
        if (progress)
            progress(int(i));
        // Each page goes one place further on to keep the list's order: position 3 with three
        // pages gives 3, 4, 5. A fixed position would reverse them.
        const int at = position > 0 ? position + int(i) : 0;
        if (int m = WriteOne(writer, target, pages[i], int(i), at, admit, settings.jpegQFactor)) {
            writer.Abort();
            QFile::remove(temp);
            return m;
        }
    }
    // The order matters: the target is replaced only once the new file has been committed in full.
    if (writer.Commit() != ImgOk || !ReplaceFile(temp, target)) {
        QFile::remove(temp);
        return kMsgNoMemory;
    }
    return 0;
}

} // namespace

// The plan may name pages of the target itself, as the target stays in place until the new file is
// complete. Leaving page 2 out of a plan for three pages thus deletes it.
int RebuildPageFile(const QString& target, const std::vector<PageSourceRef>& plan, const PageAdmission& admit,
                    const std::function<void(int)>& progress) {
    const int64_t estimate = PlanBytes(plan);
    if (plan.empty() || estimate < 0)
        return kMsgNoMemory;
    const QString temp = CreateUniqueFileIn(GetFolderOfPath(target), "pgtemp");
    if (temp.isEmpty())
        return kMsgNoMemory;
    return WriteAndReplace(target, temp, false, 0, plan, estimate, admit, progress);
}

int InsertPagesIntoFile(const QString& target, int position, const std::vector<PageSourceRef>& pages,
                        const PageAdmission& admit, const std::function<void(int)>& progress) {
    const int64_t estimate = PlanBytes(pages);
    if (pages.empty() || estimate < 0)
        return kMsgNoMemory;
    // The pages go into a copy of the target; its own pages are carried over as they are stored.
    const QString temp = CreateUniqueFileIn(GetFolderOfPath(target), "pgtemp");
    if (temp.isEmpty())
        return kMsgNoMemory;
    // The unique name was reserved by creating a file, and QFile::copy refuses an existing
    // destination.
    QFile::remove(temp);
    if (!QFile::copy(target, temp)) {
        QFile::remove(temp);
        return kMsgNoMemory;
    }
    // A position below 1 becomes 1, because 0 would mean appending in WriteAndReplace. The
    // target's stored size is added to the estimate since its own pages are in the result too.
    return WriteAndReplace(target, temp, true, std::max(1, position), pages,
                           estimate + QFileInfo(target).size(), admit, progress);
}

// Gives the old page numbers in their new order, with the selected pages put before page `drop`.
// For 5 pages, selection {2, 4} and drop 4, the result is 1, 3, 2, 4, 5; drop 6 meets no page, so
// the selection goes last: 1, 3, 5, 2, 4. The selection must hold distinct pages within 1..count,
// or the result is no longer a plain reordering.
std::vector<int> MoveOrder(int count, const std::vector<int>& selected, int drop) {
    std::vector<int> order;
    order.reserve(size_t(std::max(0, count)));
    const auto isSelected = [&](int page) {
        return std::find(selected.begin(), selected.end(), page) != selected.end();
    };
    bool placed = false;
    for (int e = 1; e <= count; ++e) {
        // Tested before the selection check, so a drop on a page that is itself selected still
        // counts.
        if (e == drop) {
            order.insert(order.end(), selected.begin(), selected.end());
            placed = true;
        }
        if (!isSelected(e))
            order.push_back(e);
    }
    if (!placed)
        order.insert(order.end(), selected.begin(), selected.end());
    return order;
}

// Taking out a page ahead of the drop point shifts that point down by one: page 2 dropped before 5
// of 6 lands at 4. Drop 7 gives 6, then 7, and the clamp brings it back to 6.
int CurrentAfterSingleMove(int current, int drop, int count) {
    int page = drop;
    if (current < drop)
        --page;
    if (drop > count)
        ++page;
    return std::clamp(page, 1, std::max(1, count));
}

int CurrentAfterMultiMove(int current, int drop, int count, int moved) {
    int page = drop;
    if (current < drop)
        --page;
    // Tests the already lowered page, where the single move tests the drop itself. With current 2,
    // drop 7, count 6 and two pages moved, 7 becomes 6, is not raised, and ends as 5.
    if (page > count)
        ++page;
    page -= moved - 1;
    return std::clamp(page, 1, std::max(1, count));
}

// Flag 0 stands for page 1, so {0, 1, 0, 1} gives {2, 4}: ascending and without duplicates, as
// MoveOrder needs.
std::vector<int> SelectedPages(const std::vector<int32_t>& flags) {
    std::vector<int> pages;
    for (size_t i = 0; i < flags.size(); ++i)
        if (flags[i])
            pages.push_back(int(i) + 1);
    return pages;
}

int PageLimit(bool kvdSource) {
    return kvdSource ? 10000 : 65535;
}

// Belongs to PageLimit: pass both the same flag, or the message will not match the limit.
int PageLimitMessage(bool kvdSource) {
    return kvdSource ? 2014 : 2015;
}

// Judged by the name's ending alone: "a.kvd.tif" passes, "a.kvd" and "a.tif" do not.
bool IsKvdWorkFile(const QString& workFile) {
    return workFile.endsWith(QLatin1String(".kvd.tif"), Qt::CaseInsensitive);
}

} // namespace imagepages
