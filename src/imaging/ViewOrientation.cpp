/*
 * Builds the upright copy of a page by walking the destination and looking up where its pixels lie
 * in the source. The coordinate mapping goes from viewed to stored, so no destination pixel is
 * missed or written twice. It takes the stored size, not the viewed one.
 */
#include "imaging/ViewOrientation.h"

#include "imaging/PageBitmap.h"

#include <cstring>

// For 5 to 8 the axes swap, so x must stay below storedH and y below storedW. With orientation 6
// and a 4 x 3 stored page, viewed (0, 0) gives c = 0, r = 2.
void ViewToStored(int orientation, int64_t x, int64_t y, int64_t storedW, int64_t storedH, int64_t& c,
                  int64_t& r) {
    switch (orientation) {
    case 2:
        c = storedW - 1 - x, r = y;
        break;
    case 3:
        c = storedW - 1 - x, r = storedH - 1 - y;
        break;
    case 4:
        c = x, r = storedH - 1 - y;
        break;
    case 5:
        c = y, r = x;
        break;
    case 6:
        c = y, r = storedH - 1 - x;
        break;
    case 7:
        c = storedW - 1 - y, r = storedH - 1 - x;
        break;
    case 8:
        c = storedW - 1 - y, r = x;
        break;
    default:
        c = x, r = y;
        break;
    }
}

bool TurnToView(const CPageBitmap& src, CPageBitmap& dst) {
    const int p = src.ViewPerspective();
    const bool quarter = p >= 5 && p <= 8;
    const int64_t W = src.Width(), H = src.Height();
    const int64_t vw = quarter ? H : W, vh = quarter ? W : H;
    const int bpp = src.BitsPerPixel();
    if (!dst.Allocate(vw, vh, bpp))
        return false;
    dst.Palette() = src.Palette();
    if (quarter)
        dst.SetResolution(src.YResolution(), src.XResolution());
    else
        dst.SetResolution(src.XResolution(), src.YResolution());
    // The pixels are upright now; keeping the old value would turn them again on a later call.
    dst.SetViewPerspective(1);
    for (int64_t v = 0; v < vh; ++v) {
        uint8_t* out = dst.Row(v);
        // The 1-bit case only sets bits, so the row must start cleared.
        if (bpp == 1)
            std::memset(out, 0, size_t(CPageBitmap::RowBytesFor(vw, 1)));
        for (int64_t u = 0; u < vw; ++u) {
            int64_t c = 0, r = 0;
            ViewToStored(p, u, v, W, H, c, r);
            const uint8_t* in = src.Row(r);
            switch (bpp) {
            case 1:
                // The leftmost pixel is the high bit: c = 10 tests mask 0x20 of byte 1.
                if (in[c >> 3] & (0x80 >> (c & 7)))
                    out[u >> 3] |= uint8_t(0x80 >> (u & 7));
                break;
            case 4: {
                const int nib = (c & 1) ? in[c >> 1] & 0x0F : in[c >> 1] >> 4;
                // Even pixels take the high nibble; the neighbour's half is kept.
                out[u >> 1] =
                    (u & 1) ? uint8_t((out[u >> 1] & 0xF0) | nib) : uint8_t((out[u >> 1] & 0x0F) | nib << 4);
                break;
            }
            case 8:
                out[u] = in[c];
                break;
            default:
                std::memcpy(out + 3 * u, in + 3 * c, 3);
                break;
            }
        }
    }
    return true;
}
