#pragma once

#include <cstdint>

// Page coordinates as the page is viewed, numbered as the TIFF orientation tag does (1 = rows
// top to bottom; 5 to 8 = the page viewed turned by a quarter).

// The stored pixel (column c, row r) of the viewed pixel (x, y) of a page stored storedW x storedH.
void ViewToStored(int orientation, int64_t x, int64_t y, int64_t storedW, int64_t storedH, int64_t& c,
                  int64_t& r);

class CPageBitmap;
// The page as it is viewed: dst receives src's pixels turned (and mirrored) so that its rows run
// top to bottom as the page is seen, with its resolutions exchanged for a quarter turn and
// perspective 1. False when memory is short.
bool TurnToView(const CPageBitmap& src, CPageBitmap& dst);
