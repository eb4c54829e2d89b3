#pragma once

#include "imaging/PageBitmap.h"

#include <QString>
#include <vector>

// White/red/black pages: 8-bit palette pages whose entries 0, 1, 2 are white, red and black.
// They are split into a black and a red 1-bit plane for 1-bit-only consumers and merged back.

// 256 entries: 0 white, 1 red, 2 black, the rest black.
std::vector<RgbQuad> NewWhiteRedBlackPalette();
// 256 entries: entry i = (i, i, i).
std::vector<RgbQuad> NewGreyPalette();

// The red, black and white palette indexes of a bitmap (defaults red 2, black 1, white 0; entries
// 0 to 2 are examined, a later match replacing an earlier one). A bitmap that is not allocated
// leaves the outputs untouched.
void FindRedBlackWhiteIndexes(const CPageBitmap& bitmap, uint8_t& red, uint8_t& black, uint8_t& white);

// Plane files: one-page 1-bit CCITT G4 TIFF. The bitmap itself is never changed. 1 when written.
// The black plane holds the black pixels (red ones white); the red plane holds the red pixels as
// black. A 1-bit bitmap is written unchanged.
int SaveBlackPlaneTIFF(const CPageBitmap& bitmap, const QString& target);
int SaveRedPlaneTIFF(const CPageBitmap& bitmap, const QString& target);
// The page reduced to 1 bit (nearer of black and white by luminance).
int SaveMonochromeTIFF(const QString& target, const CPageBitmap& bitmap);
// As SaveMonochromeTIFF, with everything outside the rectangle (left, top, right, bottom;
// right and bottom exclusive) white. An empty rectangle writes the whole page.
struct PlaneRect {
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    bool IsEmpty() const { return right <= left || bottom <= top; }
};
int SaveTrimmedMonochromeTIFF(const CPageBitmap& bitmap, const PlaneRect& rect, const QString& target);

// Reduces a white/red/black page without any red pixel to 1 bit in place. 1 when reduced; 0 when
// it has red, is not a white/red/black page (other pages are never reduced), or is 1 bit already.
int ReduceToMonochromeIfNoRed(CPageBitmap& bitmap);

// Merges a red-plane file into a page file page by page: every black pixel of the plane makes the
// page's pixel red; each 1-bit or white/red/black page becomes an 8-bit white/red/black PackBits
// page. A grey or colour page whose plane page is blank is kept as it is (without loss), as in a
// document where only some pages have a red layer. The page file is replaced only when every page
// is merged; a plane page whose size differs from its page, a missing plane page, or red on a
// grey or colour page fails the merge and leaves the page file as it was. 1 when merged.
int MergeRedPlaneFile(const QString& pageFile, const QString& redPlaneFile);
