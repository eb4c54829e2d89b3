#pragma once

#include "imaging/ImagingTypes.h"

#include <QRect>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// How a page's pixel buffer is given back. On a thread that asked for it (see
// CPageBitmap::MapPageBuffersOnThisThread), a buffer of a page's size (kMappedBytes and more) is
// mapped from the system for itself and unmapped when it is freed, so that its memory goes back
// to the system at once. From the heap it would not: a freed block of that size raises the
// allocator's threshold for such mappings above it, the next page's block then comes from the
// thread's arena, and the arena keeps that memory once the page is freed.
struct PageBufferRelease {
    static constexpr int64_t kMappedBytes = int64_t(1) << 20;
    size_t mappedBytes = 0; // 0: the buffer is on the heap
    void operator()(uint8_t* data) const noexcept;
};

// A page bitmap: 1, 4, 8 or 24 bits per pixel, rows top to bottom, each row padded to a multiple
// of 4 bytes (so a QImage can share the buffer). 1 bit: most significant bit first, a set bit is
// black. 4 and 8 bits: palette indexes (a grey page carries a grey ramp). 24 bits: R, G, B bytes.
// Sizes are 64-bit so pages of several gigabytes can be described.
class CPageBitmap {
public:
    CPageBitmap() = default;
    CPageBitmap(const CPageBitmap&) = delete;
    CPageBitmap& operator=(const CPageBitmap&) = delete;
    CPageBitmap(CPageBitmap&&) noexcept = default;
    CPageBitmap& operator=(CPageBitmap&&) noexcept = default;

    // A pixel buffer (see PageBufferRelease).
    using Buffer = std::unique_ptr<uint8_t[], PageBufferRelease>;

    // Allocates a white page. The palette is set to the depth's default (1 bit: white, black;
    // 4 and 8 bits: grey ramp). Returns false when the size is invalid or memory is short.
    bool Allocate(int64_t width, int64_t height, int bitsPerPixel);
    void Free();
    bool IsAllocated() const { return m_data != nullptr; }

    int64_t Width() const { return m_width; }
    int64_t Height() const { return m_height; }
    int BitsPerPixel() const { return m_bpp; }
    int64_t BytesPerRow() const { return m_stride; }
    // Bytes that carry pixels in a row (without the padding).
    int64_t RowBytes() const { return RowBytesFor(m_width, m_bpp); }
    static int64_t RowBytesFor(int64_t width, int bitsPerPixel) { return (width * bitsPerPixel + 7) / 8; }
    static int64_t StrideFor(int64_t width, int bitsPerPixel) {
        return (RowBytesFor(width, bitsPerPixel) + 3) & ~3LL;
    }

    uint8_t* Row(int64_t y) { return m_data.get() + y * m_stride; }
    const uint8_t* Row(int64_t y) const { return m_data.get() + y * m_stride; }
    uint8_t* Data() { return m_data.get(); }
    const uint8_t* Data() const { return m_data.get(); }
    // Row access by copy, clipped to the row's pixel bytes.
    void GetRow(int64_t y, uint8_t* buffer, int64_t bytes) const;
    void PutRow(int64_t y, const uint8_t* buffer, int64_t bytes);

    // Palette (1, 4 and 8 bits): 2, 16 or 256 entries.
    std::vector<RgbQuad>& Palette() { return m_palette; }
    const std::vector<RgbQuad>& Palette() const { return m_palette; }
    void SetPaletteColors(int first, int count, const RgbQuad* colours);
    // 1 = the palette is a grey ramp from black to white, 2 = from white to black, 0 = not grey.
    int GreyPaletteKind() const;
    // The same for any palette of a 1-, 4- or 8-bit page (0 for other depths).
    static int GreyPaletteKindOf(int bitsPerPixel, const std::vector<RgbQuad>& palette);

    double XResolution() const { return m_xdpi; }
    double YResolution() const { return m_ydpi; }
    void SetResolution(double x, double y) {
        m_xdpi = x;
        m_ydpi = y;
    }
    // View perspective: 1 = top-left (normal); 5 to 8 = viewed turned by a quarter.
    int ViewPerspective() const { return m_perspective; }
    void SetViewPerspective(int p) { m_perspective = p; }
    bool IsQuarterTurned() const { return m_perspective >= 5 && m_perspective <= 8; }

    // A rectangular region that fills are limited to.
    bool HasRegion() const { return m_region.has_value(); }
    void SetRegionRect(const QRect& r) { m_region = r; }
    void FreeRegion() { m_region.reset(); }
    std::optional<QRect> Region() const { return m_region; }

    // Fills the region (or the whole page) with white.
    void FillWhite();

    // A deep copy. Returns false when memory is short.
    bool CopyFrom(const CPageBitmap& other);

    // A 64-bit digest of what a page file keeps of the bitmap: size, depth, palette, resolution,
    // view perspective and the pixel bytes of every row (not the row padding). Two bitmaps with
    // the same digest hold the same page; 0 for a bitmap that is not allocated.
    uint64_t ContentFingerprint() const;

    // Pixel helpers for tests and small tools: the RGB colour of a pixel.
    RgbQuad PixelColour(int64_t x, int64_t y) const;
    // Index (1, 4, 8 bits) of a pixel; for 1 bit 1 = black.
    int PixelIndex(int64_t x, int64_t y) const;
    void SetPixelIndex(int64_t x, int64_t y, int index);

    // Replaces the pixel buffer (used by depth changes); the buffer must fit the new shape.
    void Adopt(Buffer data, int64_t width, int64_t height, int bpp, std::vector<RgbQuad> palette);
    // A buffer of the given size (not cleared); null when the size is invalid or memory is short.
    static Buffer AllocateBuffer(int64_t bytes);
    // From now on, buffers of a page's size allocated on the calling thread give their memory back
    // to the system when freed. For threads that let a page go and then wait a long time (the OCR
    // workers while Tesseract reads); elsewhere a freed page's memory stays for the next page,
    // which fills it faster than memory the system hands out anew.
    static void MapPageBuffersOnThisThread(bool on);
    static std::vector<RgbQuad> DefaultPalette(int bitsPerPixel);
    // The index that is white in this bitmap's palette (for fills); 0 when none.
    int WhiteIndex() const;

private:
    Buffer m_data;
    int64_t m_width = 0;
    int64_t m_height = 0;
    int m_bpp = 0;
    int64_t m_stride = 0;
    std::vector<RgbQuad> m_palette;
    double m_xdpi = 72.0;
    double m_ydpi = 72.0;
    int m_perspective = 1;
    std::optional<QRect> m_region;
};
