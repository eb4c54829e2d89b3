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

constexpr int kMsgNoMemory = 1011;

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
    if (ref.bitmap) {
        const CPageBitmap& bmp = *ref.bitmap;
        if (!bmp.IsAllocated())
            return kMsgNoMemory;
        const int bpp = bmp.BitsPerPixel();
        const bool redBlack = IsRedBlack(bpp, bmp.Palette());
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
        const int format = ChooseSaveFormat(target, bpp, redBlack);
        const int r = writer.WritePage(position, false, d, format, quality, bpp == 8 && !redBlack,
                                       [&](int64_t y, uint8_t* row) {
                                           std::memcpy(row, bmp.Row(y), static_cast<size_t>(bmp.RowBytes()));
                                           return int(ImgOk);
                                       });
        return r == ImgOk ? 0 : kMsgNoMemory;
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

} // namespace

int RebuildPageFile(const QString& target, const std::vector<PageSourceRef>& plan, const PageAdmission& admit,
                    const std::function<void(int)>& progress) {
    if (plan.empty())
        return kMsgNoMemory;
    // The size decides whether the new file needs BigTIFF offsets.
    int64_t estimate = 0;
    for (const PageSourceRef& ref : plan) {
        if (ref.bitmap) {
            estimate += ref.bitmap->BytesPerRow() * ref.bitmap->Height();
            continue;
        }
        CImageFileInfo info;
        if (ReadImageFileInfo(ref.path, ref.page, false, info) != ImgOk)
            return kMsgNoMemory;
        estimate += CPageBitmap::StrideFor(info.width, info.bitsPerPixel) * info.height;
    }
    const ImageOpsSettings settings = CurrentImageOpsSettings();
    const QString temp = CreateUniqueFileIn(GetFolderOfPath(target), "pgtemp");
    if (temp.isEmpty())
        return kMsgNoMemory;
    CPageFileWriter writer;
    if (writer.Begin(temp, false, settings.tiffByteOrderIntel == 0, estimate) != ImgOk) {
        QFile::remove(temp);
        return kMsgNoMemory;
    }
    for (size_t i = 0; i < plan.size(); ++i) {
        if (progress)
            progress(int(i));
        if (int m = WriteOne(writer, target, plan[i], int(i), 0, admit, settings.jpegQFactor)) {
            writer.Abort();
            QFile::remove(temp);
            return m;
        }
    }
    if (writer.Commit() != ImgOk || !ReplaceFile(temp, target)) {
        QFile::remove(temp);
        return kMsgNoMemory;
    }
    return 0;
}

int InsertPagesIntoFile(const QString& target, int position, const std::vector<PageSourceRef>& pages,
                        const PageAdmission& admit, const std::function<void(int)>& progress) {
    if (pages.empty())
        return kMsgNoMemory;
    int64_t estimate = 0;
    for (const PageSourceRef& ref : pages) {
        CImageFileInfo info;
        if (!ref.bitmap && ReadImageFileInfo(ref.path, ref.page, false, info) != ImgOk)
            return kMsgNoMemory;
        estimate += ref.bitmap ? ref.bitmap->BytesPerRow() * ref.bitmap->Height()
                               : CPageBitmap::StrideFor(info.width, info.bitsPerPixel) * info.height;
    }
    estimate += QFileInfo(target).size();
    const ImageOpsSettings settings = CurrentImageOpsSettings();
    // The pages go into a copy of the target; its own pages are carried over as they are stored.
    const QString temp = CreateUniqueFileIn(GetFolderOfPath(target), "pgtemp");
    if (temp.isEmpty())
        return kMsgNoMemory;
    QFile::remove(temp);
    if (!QFile::copy(target, temp)) {
        QFile::remove(temp);
        return kMsgNoMemory;
    }
    CPageFileWriter writer;
    if (writer.Begin(temp, true, settings.tiffByteOrderIntel == 0, estimate) != ImgOk) {
        QFile::remove(temp);
        return kMsgNoMemory;
    }
    for (size_t i = 0; i < pages.size(); ++i) {
        if (progress)
            progress(int(i));
        if (int m =
                WriteOne(writer, target, pages[i], int(i), position + int(i), admit, settings.jpegQFactor)) {
            writer.Abort();
            QFile::remove(temp);
            return m;
        }
    }
    if (writer.Commit() != ImgOk || !ReplaceFile(temp, target)) {
        QFile::remove(temp);
        return kMsgNoMemory;
    }
    return 0;
}

std::vector<int> MoveOrder(int count, const std::vector<int>& selected, int drop) {
    std::vector<int> order;
    order.reserve(size_t(std::max(0, count)));
    const auto isSelected = [&](int page) {
        return std::find(selected.begin(), selected.end(), page) != selected.end();
    };
    bool placed = false;
    for (int e = 1; e <= count; ++e) {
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
    if (page > count)
        ++page;
    page -= moved - 1;
    return std::clamp(page, 1, std::max(1, count));
}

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

int PageLimitMessage(bool kvdSource) {
    return kvdSource ? 2014 : 2015;
}

bool IsKvdWorkFile(const QString& workFile) {
    return workFile.endsWith(QLatin1String(".kvd.tif"), Qt::CaseInsensitive);
}

} // namespace imagepages
