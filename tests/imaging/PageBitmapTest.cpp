// On a thread that asked for it, a page's pixel buffer gives its memory back to the system when
// the page is freed, however many pages of its size came and went before it: a thread that reads
// page after page and waits in between (an OCR worker) holds no memory for the pages it let go.

#include "imaging/PageBitmap.h"
#include "support/ResidentMemory.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using testenv::ResidentBytes;

struct PageSize {
    const char* name;
    int64_t width, height;
    int bitsPerPixel;
};

const PageSize kPages[] = {
    {"1-bit A4 at 300 dpi", 2480, 3508, 1},
    {"8-bit A4 at 300 dpi", 2480, 3508, 8},
    {"24-bit A4 at 300 dpi", 2480, 3508, 24},
    {"24-bit A4 at 400 dpi, odd width", 3307, 4677, 24},
};

enum class Made { Allocated, Copied, Moved };

// Makes a page of the size the way given, three times in a row, and checks that it is resident
// while held and that its memory is gone once the page is freed.
void CheckPagesGiveTheirMemoryBack(const PageSize& p, Made how) {
    const int64_t bytes = CPageBitmap::StrideFor(p.width, p.bitsPerPixel) * p.height;
    CPageBitmap::MapPageBuffersOnThisThread(true);
    CPageBitmap source;
    if (how == Made::Copied) {
        ASSERT_TRUE(source.Allocate(p.width, p.height, p.bitsPerPixel));
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const int64_t before = ResidentBytes();
        {
            CPageBitmap page;
            if (how == Made::Copied) {
                ASSERT_TRUE(page.CopyFrom(source));
            } else if (how == Made::Moved) {
                CPageBitmap first;
                ASSERT_TRUE(first.Allocate(p.width, p.height, p.bitsPerPixel));
                page = std::move(first);
            } else {
                ASSERT_TRUE(page.Allocate(p.width, p.height, p.bitsPerPixel));
            }
            // Allocating fills every pixel, and copying writes every byte: the page is resident.
            ASSERT_GE(ResidentBytes() - before, bytes * 3 / 4);
        }
        EXPECT_LT(ResidentBytes() - before, bytes / 4);
    }
}

} // namespace

TEST(PageBitmap, APageGivesItsMemoryBackWhenFreedOnAThreadThatAskedForIt) {
    for (const bool otherThread : {false, true}) {
        for (const Made how : {Made::Allocated, Made::Copied, Made::Moved}) {
            for (const PageSize& p : kPages) {
                SCOPED_TRACE(p.name);
                SCOPED_TRACE(how == Made::Allocated ? "allocated" : how == Made::Copied ? "copied" : "moved");
                SCOPED_TRACE(otherThread ? "on a thread of its own" : "on the test's thread");
                if (otherThread) {
                    std::thread reader([&] { CheckPagesGiveTheirMemoryBack(p, how); });
                    reader.join();
                } else {
                    CheckPagesGiveTheirMemoryBack(p, how);
                }
            }
        }
    }
    CPageBitmap::MapPageBuffersOnThisThread(false);
}
