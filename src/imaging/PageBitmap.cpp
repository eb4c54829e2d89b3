/*
 * Holds a page as one buffer of equally long rows, with its palette, resolution, view perspective
 * and an optional region. Buffers come from the heap or from mmap, under a byte limit shared by
 * the process, and carry their own way of release, so they can be moved between bitmaps. Allocate
 * and CopyFrom free the old page before asking for memory, so a failure leaves the bitmap empty.
 * The row copies check the row number, while the pixel accessors rely on the caller for valid
 * coordinates.
 */
#include "imaging/PageBitmap.h"

#include "imaging/AllocationLimit.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_HEAP_PAGE_BUFFERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Nested, because a compiler without __has_feature could not parse the call in the same condition.
#define VELMORA_HEAP_PAGE_BUFFERS 1
#endif
#endif

namespace {
std::atomic<int64_t> g_allocationLimit{0}; // 0: the machine's default

// The address sanitizer's build keeps every buffer on the heap, where it sees overruns.
#ifdef VELMORA_HEAP_PAGE_BUFFERS
constexpr bool kMapPageBuffers = false;
#else
constexpr bool kMapPageBuffers = true;
#endif
// Off until a thread asks for it; one thread's choice does not affect another's.
thread_local bool t_mapPageBuffers = false;
} // namespace

int64_t DefaultPageAllocationLimit() {
    static const int64_t limit = [] {
        constexpr int64_t kFloor = int64_t(256) << 20;
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        if (pages <= 0 || pageSize <= 0)
            return kFloor * 4;
        // An eighth of the memory, but at least 256 MB: 16 GB gives 2 GB, while 1 GB would give
        // 128 MB and is raised. If the system does not tell, the limit is 1 GB.
        return std::max<int64_t>(int64_t(pages) * pageSize / 8, kFloor);
    }();
    return limit;
}

void SetPageAllocationLimit(int64_t bytes) {
    // A negative value becomes 0, which brings back the default.
    g_allocationLimit = std::max<int64_t>(bytes, 0);
}

int64_t PageAllocationLimit() {
    const int64_t set = g_allocationLimit.load();
    return set > 0 ? set : DefaultPageAllocationLimit();
}

bool PageFitsAllocationLimit(int64_t width, int64_t height, int bitsPerPixel) {
    // An empty size passes here; it is Allocate that refuses it.
    if (width <= 0 || height <= 0)
        return true;
    const int64_t stride = CPageBitmap::StrideFor(width, std::max(bitsPerPixel, 1));
    // Divides the limit instead of multiplying stride by height, so a huge height cannot overflow.
    return height <= PageAllocationLimit() / std::max<int64_t>(stride, 1);
}

void PageBufferRelease::operator()(uint8_t* data) const noexcept {
    // A size of 0 marks a heap buffer. The release must match the allocation, so the size has to
    // travel with the pointer.
    if (mappedBytes > 0)
        ::munmap(data, mappedBytes);
    else
        delete[] data;
}

CPageBitmap::Buffer CPageBitmap::AllocateBuffer(int64_t bytes) {
    if (bytes <= 0 || bytes > PageAllocationLimit())
        return Buffer();
    const size_t size = static_cast<size_t>(bytes);
    if (kMapPageBuffers && t_mapPageBuffers && bytes >= PageBufferRelease::kMappedBytes) {
        // Every byte of a new buffer is written at once: the system provides the pages in one
        // call rather than a fault each.
        void* data =
            ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        // mmap reports failure with MAP_FAILED, not with null.
        if (data == MAP_FAILED)
            return Buffer();
        return Buffer(static_cast<uint8_t*>(data), PageBufferRelease{size});
    }
    // The bytes are not initialised, so the caller must write them all. A failed allocation gives
    // null rather than an exception.
    return Buffer(new (std::nothrow) uint8_t[size]);
}

void CPageBitmap::MapPageBuffersOnThisThread(bool on) {
    t_mapPageBuffers = on;
}

std::vector<RgbQuad> CPageBitmap::DefaultPalette(int bpp) {
    std::vector<RgbQuad> pal;
    if (bpp == 1) {
        // Index 0 is white here, the reverse of the 4-bit and 8-bit ramps, which start at black.
        pal = {MakeQuad(255, 255, 255), MakeQuad(0, 0, 0)};
    } else if (bpp == 4 || bpp == 8) {
        const int n = 1 << bpp;
        pal.resize(n);
        for (int i = 0; i < n; ++i) {
            // Spreads the indexes over 0 to 255: at 4 bits index 5 gives 5 x 255 / 15 = 85.
            const int v = i * 255 / (n - 1);
            pal[i] = MakeQuad(v, v, v);
        }
    }
    return pal;
}

bool CPageBitmap::Allocate(int64_t width, int64_t height, int bpp) {
    Free();
    if (width <= 0 || height <= 0 || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24))
        return false;
    const int64_t stride = StrideFor(width, bpp);
    // Checked before the product is formed below, where it would overflow.
    if (height > INT64_MAX / stride)
        return false;
    auto data = AllocateBuffer(stride * height);
    if (!data)
        return false;
    m_data = std::move(data);
    m_width = width;
    m_height = height;
    m_bpp = bpp;
    m_stride = stride;
    m_palette = DefaultPalette(bpp);
    m_region.reset();
    m_perspective = 1;
    // Needs the new palette in place. The default 4-bit ramp gives 15, and 15 x 0x11 = 0xFF fills
    // both pixels of a byte.
    const int white = WhiteIndex();
    const uint8_t fill = bpp == 1    ? 0x00
                         : bpp == 24 ? 0xFF
                         : bpp == 4  ? static_cast<uint8_t>(white * 0x11)
                                     : static_cast<uint8_t>(white);
    std::memset(m_data.get(), fill, static_cast<size_t>(stride * height));
    return true;
}

// Resolution and perspective are left as they were; Allocate resets the perspective only.
void CPageBitmap::Free() {
    m_data.reset();
    m_width = m_height = m_stride = 0;
    m_bpp = 0;
    m_palette.clear();
    m_region.reset();
}

// The buffer must hold height rows of StrideFor(width, bpp) bytes, as this is not checked. Region,
// perspective and resolution keep their former values.
void CPageBitmap::Adopt(Buffer data, int64_t width, int64_t height, int bpp, std::vector<RgbQuad> palette) {
    m_data = std::move(data);
    m_width = width;
    m_height = height;
    m_bpp = bpp;
    m_stride = StrideFor(width, bpp);
    m_palette = std::move(palette);
}

void CPageBitmap::GetRow(int64_t y, uint8_t* buffer, int64_t bytes) const {
    if (!IsAllocated() || y < 0 || y >= m_height)
        return;
    // A buffer shorter than the row gets its start; a longer one keeps its own bytes past the
    // stride.
    std::memcpy(buffer, Row(y), static_cast<size_t>(std::min(bytes, m_stride)));
}

void CPageBitmap::PutRow(int64_t y, const uint8_t* buffer, int64_t bytes) {
    if (!IsAllocated() || y < 0 || y >= m_height)
        return;
    std::memcpy(Row(y), buffer, static_cast<size_t>(std::min(bytes, m_stride)));
}

void CPageBitmap::SetPaletteColors(int first, int count, const RgbQuad* colours) {
    if (first < 0)
        return;
    // Colours that would fall past the palette's end are dropped, so a 24-bit page, whose default
    // palette is empty, takes none.
    for (int i = 0; i < count && first + i < static_cast<int>(m_palette.size()); ++i)
        m_palette[first + i] = colours[i];
}

int CPageBitmap::GreyPaletteKind() const {
    return GreyPaletteKindOf(m_bpp, m_palette);
}

int CPageBitmap::GreyPaletteKindOf(int bitsPerPixel, const std::vector<RgbQuad>& palette) {
    if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8)
        return 0;
    const int n = 1 << bitsPerPixel;
    if (static_cast<int>(palette.size()) < n)
        return 0;
    bool up = true, down = true;
    for (int i = 0; i < n; ++i) {
        const RgbQuad& q = palette[i];
        if (q.red != q.green || q.green != q.blue)
            return 0;
        const int v = i * 255 / (n - 1);
        // Each entry must fit the ramp exactly. The default 1-bit palette, 255 then 0, fails the
        // rising test at index 0 and passes the falling one twice, so its kind is 2. Greys in any
        // other order give 0.
        up = up && q.red == v;
        down = down && q.red == 255 - v;
    }
    return up ? 1 : down ? 2 : 0;
}

int CPageBitmap::WhiteIndex() const {
    int best = 0, bestLum = -1;
    for (size_t i = 0; i < m_palette.size(); ++i) {
        const int l = Luminance(m_palette[i].red, m_palette[i].green, m_palette[i].blue);
        // Strictly greater, so the first of equally bright entries wins; an empty palette gives 0.
        if (l > bestLum) {
            bestLum = l;
            best = static_cast<int>(i);
        }
    }
    return best;
}

void CPageBitmap::FillWhite() {
    if (!IsAllocated())
        return;
    // QRect holds ints, so larger sizes are capped before the region is applied.
    QRect r(0, 0, static_cast<int>(std::min<int64_t>(m_width, INT32_MAX)),
            static_cast<int>(std::min<int64_t>(m_height, INT32_MAX)));
    if (m_region)
        r = r.intersected(m_region->normalized());
    if (r.isEmpty())
        return;
    const int white = m_bpp == 1 ? 0 : WhiteIndex();
    // bottom() and right() of a QRect are the last row and column inside it, hence the <=.
    for (int64_t y = r.top(); y <= r.bottom(); ++y) {
        for (int64_t x = r.left(); x <= r.right(); ++x) {
            if (m_bpp == 24) {
                uint8_t* p = Row(y) + 3 * x;
                p[0] = p[1] = p[2] = 255;
            } else {
                SetPixelIndex(x, y, white);
            }
        }
    }
}

bool CPageBitmap::CopyFrom(const CPageBitmap& o) {
    // Must come before Free, which would destroy the source of a self-copy.
    if (&o == this)
        return true;
    Free();
    if (!o.IsAllocated())
        return false;
    auto data = AllocateBuffer(o.m_stride * o.m_height);
    if (!data)
        return false;
    // Whole strides are copied, padding included, so the copy takes over the source's stride.
    std::memcpy(data.get(), o.m_data.get(), static_cast<size_t>(o.m_stride * o.m_height));
    m_data = std::move(data);
    m_width = o.m_width;
    m_height = o.m_height;
    m_bpp = o.m_bpp;
    m_stride = o.m_stride;
    m_palette = o.m_palette;
    m_xdpi = o.m_xdpi;
    m_ydpi = o.m_ydpi;
    m_perspective = o.m_perspective;
    m_region = o.m_region;
    return true;
}

int CPageBitmap::PixelIndex(int64_t x, int64_t y) const {
    const uint8_t* row = Row(y);
    switch (m_bpp) {
    case 1:
        // The leftmost pixel is the top bit: x = 10 is in byte 1, shifted down by 7 - 2 = 5.
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
        // The even pixel of a pair is in the high half of the byte.
        return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    case 8:
        return row[x];
    default:
        return 0;
    }
}

void CPageBitmap::SetPixelIndex(int64_t x, int64_t y, int index) {
    uint8_t* row = Row(y);
    switch (m_bpp) {
    case 1: {
        // The same bit as PixelIndex reads: x = 10 gives 0x80 >> 2 = 0x20 in byte 1. The other
        // seven pixels of the byte are kept.
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
        if (index)
            row[x >> 3] |= bit;
        else
            row[x >> 3] &= static_cast<uint8_t>(~bit);
        break;
    }
    case 4:
        if (x & 1)
            row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & 0xF0) | (index & 0x0F));
        else
            row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & 0x0F) | ((index & 0x0F) << 4));
        break;
    case 8:
        row[x] = static_cast<uint8_t>(index);
        break;
    default:
        break;
    }
}

RgbQuad CPageBitmap::PixelColour(int64_t x, int64_t y) const {
    if (m_bpp == 24) {
        // 24-bit rows store red, green, blue, the reverse of RgbQuad's order, so the bytes cannot
        // be copied over as they are.
        const uint8_t* p = Row(y) + 3 * x;
        return MakeQuad(p[0], p[1], p[2]);
    }
    if (m_bpp == 1) // set bit = black whatever the palette says
        return PixelIndex(x, y) ? MakeQuad(0, 0, 0) : MakeQuad(255, 255, 255);
    const int i = PixelIndex(x, y);
    // An index past a short palette reads as black.
    return i < static_cast<int>(m_palette.size()) ? m_palette[i] : RgbQuad{};
}

namespace {
// One round of a multiply-rotate mix over 64-bit words (fast enough for pages of gigabytes).
inline uint64_t MixWord(uint64_t h, uint64_t w) {
    h ^= w * 0x9E3779B97F4A7C15ull;
    // 27 + 37 = 64, so this rotates the word and loses no bits.
    h = (h << 27) | (h >> 37);
    return h * 0xC2B2AE3D27D4EB4Full + 0x165667B19E3779F9ull;
}

uint64_t MixBytes(uint64_t h, const uint8_t* p, int64_t n) {
    while (n >= 8) {
        uint64_t w;
        // Copied rather than read through a cast, since a row need not be aligned to 8 bytes.
        std::memcpy(&w, p, 8);
        h = MixWord(h, w);
        p += 8;
        n -= 8;
    }
    uint64_t tail = 0;
    std::memcpy(&tail, p, size_t(n));
    // The last 0 to 7 bytes are mixed with their count in the top byte, so one zero byte and two
    // zero bytes give different results.
    return MixWord(h, tail ^ (uint64_t(n) << 56));
}
} // namespace

// Covers size, depth, perspective, resolution, palette colours and pixels. The region is left out,
// so changing it keeps the value.
uint64_t CPageBitmap::ContentFingerprint() const {
    if (!m_data)
        return 0;
    uint64_t h = 0x243F6A8885A308D3ull;
    h = MixWord(h, uint64_t(m_width));
    h = MixWord(h, uint64_t(m_height));
    // The depth takes the low half of the word and the perspective the high half, so they cannot
    // overlap.
    h = MixWord(h, uint64_t(m_bpp) | uint64_t(m_perspective) << 32);
    uint64_t dpi;
    // The bits of the double are mixed, so even the smallest change of resolution counts.
    std::memcpy(&dpi, &m_xdpi, 8);
    h = MixWord(h, dpi);
    std::memcpy(&dpi, &m_ydpi, 8);
    h = MixWord(h, dpi);
    for (const RgbQuad& c : m_palette)
        h = MixWord(h, uint64_t(c.red) << 16 | uint64_t(c.green) << 8 | c.blue);
    const int64_t rowBytes = RowBytes();
    for (int64_t y = 0; y < m_height; ++y)
        h = MixBytes(h, Row(y), rowBytes);
    // 0 is kept for a bitmap without a page, so a mix that ends at 0 is returned as 1.
    return h ? h : 1;
}
