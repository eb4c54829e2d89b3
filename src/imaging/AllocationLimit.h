#pragma once

#include <cstdint>

// The largest pixel buffer a page bitmap is given. A page that would need more is refused before
// anything of it is decoded, as it would be on a machine without the memory: a small file whose
// header claims a huge page must not make the program take all the memory there is.
//
// The default comes from the machine's memory (an eighth of it, at least 256 MiB), room for the
// page, its edit copy and what the view shows of it. 0 sets the default back; tests set smaller
// limits to stand for a machine without the memory.
void SetPageAllocationLimit(int64_t bytes);
int64_t PageAllocationLimit();
// The default limit of this machine.
int64_t DefaultPageAllocationLimit();
// True when the pixel buffer of a page of that size and depth stays within the limit (asked
// before a page is decoded, so that a page that cannot be held is refused at once).
bool PageFitsAllocationLimit(int64_t width, int64_t height, int bitsPerPixel);
