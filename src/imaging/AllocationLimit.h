#pragma once

#include <cstdint>

// The largest pixel buffer a page bitmap is given (0: no limit but the memory's). A stand-in for a
// machine without the memory for a huge page, for tests; a page that would need more fails to be
// allocated as it would on such a machine.
void SetPageAllocationLimit(int64_t bytes);
int64_t PageAllocationLimit();
