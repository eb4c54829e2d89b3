/*
 * Splits white/red/black pages into 1-bit black and red planes, and puts a red plane file back
 * into its page file. For palette pages the plane savers leave the pixels alone and recolour a
 * copy of the palette, so that unwanted colours count as white when WritePlane reduces the rows to
 * one bit. FindIndexes tells which palette entries stand for the three colours, and
 * IsWhiteRedBlack uses it to decide which pages qualify. MergeRedPlaneFile builds the merged pages
 * in a work file and renames it into place only when every page went through.
 */
#include "formats/RedBlackPlanes.h"

#include "formats/ImageFileOps.h"
#include "imaging/ColourResolution.h"
#include "imaging/ImageCodec.h"
#include "imaging/PageFileWriter.h"
#include "imaging/PageRowReader.h"
#include "platform/OpenRegularFile.h"

#include <QFile>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Red may fall a little short of full (251 to 255), but green and blue must be exactly 0.
bool IsRed(const RgbQuad& q) {
    return q.red >= 251 && q.green == 0 && q.blue == 0;
}
bool IsBlack(const RgbQuad& q) {
    return q.red == 0 && q.green == 0 && q.blue == 0;
}
bool IsWhite(const RgbQuad& q) {
    return q.red >= 251 && q.green >= 251 && q.blue >= 251;
}

struct Indexes {
    uint8_t red = 2, black = 1, white = 0;
    bool redFound = false, blackFound = false, whiteFound = false;
};

// Looks at palette entries 0 to 2 alone; if two of them match one colour, the later wins. The
// palette of NewWhiteRedBlackPalette gives white 0, red 1 and black 2. A colour that is not found
// keeps its default index, which need not hold that colour, so the savers check redFound before
// they repaint an entry.
Indexes FindIndexes(const CPageBitmap& b) {
    Indexes ix;
    if (b.BitsPerPixel() == 24)
        return ix;
    const auto& pal = b.Palette();
    for (int i = 0; i < 3 && i < static_cast<int>(pal.size()); ++i) {
        if (IsRed(pal[i])) {
            ix.red = static_cast<uint8_t>(i);
            ix.redFound = true;
        }
        if (IsBlack(pal[i])) {
            ix.black = static_cast<uint8_t>(i);
            ix.blackFound = true;
        }
        if (IsWhite(pal[i])) {
            ix.white = static_cast<uint8_t>(i);
            ix.whiteFound = true;
        }
    }
    return ix;
}

// A white/red/black page: 8 bits with white, red and black among entries 0 to 2.
bool IsWhiteRedBlack(const CPageBitmap& b) {
    if (b.BitsPerPixel() != 8)
        return false;
    const Indexes ix = FindIndexes(b);
    return ix.redFound && ix.blackFound && ix.whiteFound;
}

// Writes the bitmap as a 1-bit G4 plane: rows reduced to 1 bit through `palette` (the bitmap's own
// when empty), everything outside rect white when rect is not empty.
int WritePlane(const CPageBitmap& bmp, const std::vector<RgbQuad>& palette, const PlaneRect& rect,
               const QString& target) {
    // Removed before anything can fail, so that a call that returns 0 does not leave an earlier
    // plane to be taken for the new one.
    QFile::remove(target);
    if (!bmp.IsAllocated())
        return 0;
    CRowConverter conv;
    // A caller's palette stands in for the bitmap's own here: recolouring one entry moves all
    // pixels of that index to white or black without touching them.
    if (!conv.Init(bmp.BitsPerPixel(), palette.empty() ? bmp.Palette() : palette, 1))
        return 0;
    CPageFileWriter writer;
    if (writer.Begin(target, false, false, CPageBitmap::RowBytesFor(bmp.Width(), 1) * bmp.Height()) != ImgOk)
        return 0;
    CPageDesc d;
    d.width = bmp.Width();
    d.height = bmp.Height();
    d.bitsPerPixel = 1;
    d.palette = CPageBitmap::DefaultPalette(1);
    d.xResolution = bmp.XResolution();
    d.yResolution = bmp.YResolution();
    d.viewPerspective = bmp.ViewPerspective();
    const int64_t rowBytes = CPageBitmap::RowBytesFor(d.width, 1);
    const bool trim = !rect.IsEmpty();
    int r = writer.WritePage(1, false, d, FmtTiffFax4, 0, false, [&](int64_t y, uint8_t* row) {
        conv.Convert(bmp.Row(y), row, d.width);
        if (trim) {
            // A 0 bit is white, so rows outside the rectangle are cleared whole. bottom and right
            // are themselves outside.
            if (y < rect.top || y >= rect.bottom) {
                std::memset(row, 0, static_cast<size_t>(rowBytes));
            } else {
                // The highest bit of a byte is its leftmost pixel: x = 10 lies in byte 1 and is
                // cleared with the mask 0x20.
                for (int64_t x = 0; x < d.width; ++x)
                    if (x < rect.left || x >= rect.right)
                        row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
            }
        }
        return int(ImgOk);
    });
    if (r != ImgOk) {
        writer.Abort();
        return 0;
    }
    return writer.Commit() == ImgOk ? 1 : 0;
}

} // namespace

// Entries 2 to 255 stay black, so FindIndexes finds black at 2 and red at 1, the reverse of its
// defaults.
std::vector<RgbQuad> NewWhiteRedBlackPalette() {
    std::vector<RgbQuad> p(256, MakeQuad(0, 0, 0));
    p[0] = MakeQuad(255, 255, 255);
    p[1] = MakeQuad(255, 0, 0);
    return p;
}

std::vector<RgbQuad> NewGreyPalette() {
    std::vector<RgbQuad> p(256);
    for (int i = 0; i < 256; ++i)
        p[i] = MakeQuad(i, i, i);
    return p;
}

void FindRedBlackWhiteIndexes(const CPageBitmap& b, uint8_t& red, uint8_t& black, uint8_t& white) {
    // Without a bitmap the caller's values stay as they are; with one, a colour that is not found
    // gets its default index.
    if (!b.IsAllocated())
        return;
    const Indexes ix = FindIndexes(b);
    red = ix.red;
    black = ix.black;
    white = ix.white;
}

int SaveBlackPlaneTIFF(const CPageBitmap& b, const QString& target) {
    std::vector<RgbQuad> pal;
    if (b.BitsPerPixel() > 1 && b.BitsPerPixel() <= 8) {
        const Indexes ix = FindIndexes(b);
        pal = b.Palette();
        if (ix.redFound) // only a red the palette really has is dropped from the black plane
            pal[ix.red] = MakeQuad(255, 255, 255);
    }
    return WritePlane(b, pal, {}, target);
}

int SaveRedPlaneTIFF(const CPageBitmap& b, const QString& target) {
    std::vector<RgbQuad> pal;
    if (b.BitsPerPixel() > 1 && b.BitsPerPixel() <= 8) {
        const Indexes ix = FindIndexes(b);
        // With every entry white and only the red one black, the bits set in the plane mark the
        // red pixels. A palette without red gives a blank plane.
        pal.assign(b.Palette().size(), MakeQuad(255, 255, 255));
        if (ix.redFound)
            pal[ix.red] = MakeQuad(0, 0, 0);
    } else if (b.BitsPerPixel() == 24) {
        // A colour page has no red index; its plane holds the pixels of the program's red.
        CPageBitmap copy;
        // b is const, so the pixels are recoloured in a copy: 255, 0, 0 becomes black, while 250,
        // 0, 0 and everything else becomes white.
        if (!copy.CopyFrom(b))
            return 0;
        for (int64_t y = 0; y < copy.Height(); ++y) {
            uint8_t* p = copy.Row(y);
            for (int64_t x = 0; x < copy.Width(); ++x, p += 3) {
                const bool red = p[0] >= 251 && p[1] == 0 && p[2] == 0;
                p[0] = p[1] = p[2] = red ? 0 : 255;
            }
        }
        return WritePlane(copy, {}, {}, target);
    }
    return WritePlane(b, pal, {}, target);
}

int SaveMonochromeTIFF(const QString& target, const CPageBitmap& b) {
    return WritePlane(b, {}, {}, target);
}

int SaveTrimmedMonochromeTIFF(const CPageBitmap& b, const PlaneRect& rect, const QString& target) {
    return WritePlane(b, {}, rect, target);
}

// Changes b itself, and returns 1 only when it did. 0 stands alike for a page of another kind, a
// page with at least one red pixel and a failed conversion.
int ReduceToMonochromeIfNoRed(CPageBitmap& b) {
    if (!b.IsAllocated() || b.BitsPerPixel() <= 1 || !IsWhiteRedBlack(b))
        return 0;
    const uint8_t red = FindIndexes(b).red;
    for (int64_t y = 0; y < b.Height(); ++y) {
        const uint8_t* row = b.Row(y);
        // IsWhiteRedBlack has made sure of one byte per pixel, so Width() bytes are the pixels of
        // the row and any padding after them is not searched.
        if (std::memchr(row, red, static_cast<size_t>(b.Width())))
            return 0;
    }
    return ChangeColourResolution(b, 1, ColourNearest2) == ImgOk ? 1 : 0;
}

namespace {

// 1 when page `page` of the plane file has no pixel set, 0 when it has, -1 when unreadable.
int PlaneIsBlank(const QString& planeFile, int page) {
    int r = ImgFailure;
    auto plane = CPageRowReader::Open(planeFile, page, 1, LoadNormal, &r);
    if (!plane)
        return -1;
    std::vector<uint8_t> row(static_cast<size_t>(plane->RowBytes() + 16));
    const size_t bytes = static_cast<size_t>((plane->Width() + 7) / 8);
    for (int64_t y = 0; y < plane->Height(); ++y) {
        if (plane->ReadRow(row.data()) != ImgOk)
            return -1;
        // The last byte of a row may be only partly used, and its spare bits must not count as
        // pixels. A width of 13 gives bytes = 2 and full = 1; 0xFF00 >> 5 cut to a byte is 0xF8,
        // the five leftmost bits.
        const size_t full = bytes - ((plane->Width() & 7) ? 1 : 0);
        for (size_t b = 0; b < full; ++b)
            if (row[b])
                return 0;
        if (full < bytes && (row[full] & uint8_t(0xFF00 >> (plane->Width() & 7))))
            return 0;
    }
    return 1;
}

// Writes the page at its own depth and palette, without loss.
int CopyPageAsItIs(CPageFileWriter& writer, int index, CPageRowReader& page) {
    const bool grey = page.BitsPerPixel() == 8 && CPageBitmap::GreyPaletteKindOf(8, page.Palette()) != 0;
    return CImageCodec::StreamPage(page, writer, index, false, FmtTiffLzw, 0, grey, {}, nullptr);
}

} // namespace

// Page i of the plane file belongs to page i of the page file and must match it in width and
// height. Returns 1 only when the merged file has replaced pageFile; otherwise pageFile keeps its
// content and the result is 0.
int MergeRedPlaneFile(const QString& pageFile, const QString& redPlaneFile) {
    CImageFileInfo info;
    if (ReadImageFileInfo(pageFile, 1, true, info) != ImgOk || info.pageCount <= 0)
        return 0;
    // Lies in the same directory as the page file, so that the rename at the end stays within one
    // file system and swaps the file in a single step.
    const QString work = pageFile + QStringLiteral(".tmpbr.tif");
    const std::vector<RgbQuad> wrb = NewWhiteRedBlackPalette();
    const bool bigEndian = CurrentImageOpsSettings().tiffByteOrderIntel == 0;
    CPageFileWriter writer;
    if (writer.Begin(work, false, bigEndian,
                     CPageBitmap::RowBytesFor(info.width, 8) * info.height * info.pageCount) != ImgOk)
        return 0;
    bool ok = true;
    for (int i = 1; ok && i <= info.pageCount; ++i) {
        int r = ImgFailure;
        auto page = CPageRowReader::Open(pageFile, i, 0, LoadNormal, &r);
        auto plane = CPageRowReader::Open(redPlaneFile, i, 1, LoadNormal, &r);
        if (!page || !plane || page->Width() != plane->Width() || page->Height() != plane->Height()) {
            ok = false;
            break;
        }
        // Each page at its own depth: 1-bit pages take the white/red/black palette, pages that are
        // already white/red/black keep theirs. A grey or colour page can only come through
        // unchanged, which it does when its plane holds no red; otherwise its colours would be lost.
        CRowConverter conv;
        uint8_t red = 1;
        // IsWhiteRedBlack takes a bitmap, so a probe of one pixel carries the page's palette to
        // it; the pixel itself is not looked at.
        const bool wrbPage = page->BitsPerPixel() == 1 || (page->BitsPerPixel() == 8 && [&] {
                                 CPageBitmap probe;
                                 probe.Allocate(1, 1, 8);
                                 probe.Palette() = page->Palette();
                                 probe.Palette().resize(256);
                                 return IsWhiteRedBlack(probe);
                             }());
        if (!wrbPage) {
            int blank = PlaneIsBlank(redPlaneFile, i);
            // A plane that cannot be read (-1) stops the whole merge just as one with red in it
            // does.
            if (blank != 1) {
                ok = false;
                break;
            }
            r = CopyPageAsItIs(writer, i, *page);
            ok = r == ImgOk;
            continue;
        }
        // The output palette is wrb whatever order the page's own entries had, so the indexes have
        // to be mapped: a page with black at 1 and red at 2 needs red at 1 and black at 2.
        if (page->BitsPerPixel() == 1) {
            conv.Init(1, page->Palette(), 8, ColourUsePalette, wrb.data(), 256);
        } else {
            std::vector<RgbQuad> pal = page->Palette();
            pal.resize(256);
            conv.Init(8, pal, 8, ColourUsePalette, wrb.data(), 256);
            (void)red;
        }
        red = 1; // the red index of the white/red/black palette
        CPageDesc d;
        d.width = page->Width();
        d.height = page->Height();
        d.bitsPerPixel = 8;
        d.palette = wrb;
        d.xResolution = page->Info().xResolution;
        d.yResolution = page->Info().yResolution;
        d.viewPerspective = page->Info().viewPerspective;
        std::vector<uint8_t> src(static_cast<size_t>(page->RowBytes() + 16));
        std::vector<uint8_t> planeRow(static_cast<size_t>(plane->RowBytes() + 16));
        // The callback ignores the row number: page and plane each move on by one row per call, so
        // it relies on being called once for each row, from the top down.
        r = writer.WritePage(i, false, d, FmtTiffPackBits, 0, false, [&](int64_t, uint8_t* row) {
            if (int rr = page->ReadRow(src.data()); rr != ImgOk)
                return rr;
            if (int rr = plane->ReadRow(planeRow.data()); rr != ImgOk)
                return rr;
            conv.Convert(src.data(), row, d.width);
            // Red goes over whatever the page has at that pixel, black included.
            for (int64_t x = 0; x < d.width; ++x)
                if (planeRow[x >> 3] & (0x80 >> (x & 7)))
                    row[x] = red;
            return int(ImgOk);
        });
        ok = r == ImgOk;
    }
    if (!ok) {
        writer.Abort();
        QFile::remove(work);
        return 0;
    }
    if (writer.Commit() != ImgOk) {
        QFile::remove(work);
        return 0;
    }
    // The merged file takes the page file's place, unless another writer holds it.
    const int fd = OpenRegularFile(pageFile, O_RDONLY);
    // LOCK_NB turns a lock held elsewhere into an immediate refusal instead of a wait. The lock is
    // on the file about to be replaced and is held until after the rename, when close releases it.
    bool busy = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    const bool moved =
        !busy && ::rename(QFile::encodeName(work).constData(), QFile::encodeName(pageFile).constData()) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!moved)
        QFile::remove(work);
    return moved ? 1 : 0;
}
