#pragma once

#include "imaging/PageBitmap.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

// One page of a rebuilt page file: page `page` (1-based) of the file at `path`, or, when bitmap is
// set, that bitmap as it is in memory.
struct PageSourceRef {
    QString path;
    int page = 0;
    const CPageBitmap* bitmap = nullptr;
};

// Asked before each page is written: its index in the plan, depth, whether it is a red-black
// (8-bit, not grey) page and its uncompressed size. 0 lets it in; otherwise the message id that
// stops the rebuild.
using PageAdmission = std::function<int(int index, int bitsPerPixel, bool redBlack, int64_t bytes)>;

// Page-structure changes of a multi-page working copy. Every change writes the whole new page
// sequence into a new file beside the working copy and puts it in the copy's place only once every
// page went in, so a failure part-way leaves the working copy as it was. UI thread or any thread.
namespace imagepages {

// Writes the pages in plan order as the new content of target (a TIFF). Without an admission,
// pages of TIFF files are taken over as they are stored (same compression, same bytes); bitmaps
// and pages that cannot be copied so are written with the save format. 0 on success; otherwise
// the admission's message id, or 1011 when a page could not be read or written.
int RebuildPageFile(const QString& target, const std::vector<PageSourceRef>& plan,
                    const PageAdmission& admit = {}, const std::function<void(int index)>& progress = {});

// Inserts the pages (admission indexes count from 0 over these pages) so that the first becomes
// page `position` of target; the target's own pages are carried over as they are stored. Same
// results and the same all-or-nothing replacement as RebuildPageFile.
int InsertPagesIntoFile(const QString& target, int position, const std::vector<PageSourceRef>& pages,
                        const PageAdmission& admit = {}, const std::function<void(int index)>& progress = {});

// The new order (old page numbers, 1-based) after the selected pages (ascending) are put before
// page `drop` (count + 1: after the last page), the others keeping their order.
std::vector<int> MoveOrder(int count, const std::vector<int>& selected, int drop);

// The current page after a drop: of one page (the moved current page stays current) and of several.
int CurrentAfterSingleMove(int current, int drop, int count);
int CurrentAfterMultiMove(int current, int drop, int count, int moved);

// The selected page numbers (1-based, ascending) of a flag array (one flag per page).
std::vector<int> SelectedPages(const std::vector<int32_t>& flags);

// The most pages a document may hold: 10000 when it was opened from a KVD file, else 65535; and
// the message that says so (2014 or 2015).
int PageLimit(bool kvdSource);
int PageLimitMessage(bool kvdSource);

// True when the working copy was made from a KVD file (its name ends in ".kvd.tif").
bool IsKvdWorkFile(const QString& workFile);

} // namespace imagepages
