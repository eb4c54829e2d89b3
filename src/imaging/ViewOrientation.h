#pragma once

#include <cstdint>

// Page coordinates as the page is viewed, numbered as the TIFF orientation tag does (1 = rows
// top to bottom; 5 to 8 = the page viewed turned by a quarter).

// The stored pixel (column c, row r) of the viewed pixel (x, y) of a page stored storedW x storedH.
void ViewToStored(int orientation, int64_t x, int64_t y, int64_t storedW, int64_t storedH, int64_t& c,
                  int64_t& r);
