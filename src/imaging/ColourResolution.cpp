/*
 * Changes pixel depth in two stages: Init settles the target palette and how source colours map to
 * target indexes, and Convert then applies that to one row after another. For indexed sources the
 * mapping is a table worked out in advance; 24-bit colours matched to a palette are looked up as
 * they occur and remembered. ChangeColourResolution runs a whole bitmap through one converter into
 * a new buffer and swaps it in at the end, so Init has to succeed before any row is converted.
 */
#include "imaging/ColourResolution.h"

#include <cstdint>
#include <cstring>

namespace {
// The squared distance is enough for comparing and stays in whole numbers; its maximum, 3 * 255 *
// 255 = 195075, fits an int easily.
int Distance(const RgbQuad& a, const RgbQuad& b) {
    const int dr = a.red - b.red, dg = a.green - b.green, db = a.blue - b.blue;
    return dr * dr + dg * dg + db * db;
}

// The index of a colour on the plain palette of a depth: for 1 bit set (black) below half
// luminance, else the step of the grey ramp.
int GreyIndex(const RgbQuad& c, int dstBpp) {
    const int lum = Luminance(c.red, c.green, c.blue);
    if (dstBpp == 1)
        return lum < 128 ? 1 : 0;
    // Rounds down: for 4 bits a luminance of 128 gives 128 * 15 / 255 = 7. For 8 bits the result
    // is the luminance itself. Init also calls this with depth 24, where the product would
    // overflow 32 bits.
    return int(int64_t(lum) * ((int64_t(1) << dstBpp) - 1) / 255);
}
} // namespace

bool CRowConverter::Init(int srcBpp, const std::vector<RgbQuad>& srcPalette, int dstBpp, unsigned flags,
                         const RgbQuad* palette, int colours) {
    auto valid = [](int b) { return b == 1 || b == 4 || b == 8 || b == 24; };
    if (!valid(srcBpp) || !valid(dstBpp))
        return false;
    m_srcBpp = srcBpp;
    m_dstBpp = dstBpp;
    m_srcPalette = srcPalette;
    if (srcBpp == 1)
        m_srcPalette = CPageBitmap::DefaultPalette(1); // set bit = black, always
    // Pads a short palette to the full count for its depth, so any index a pixel can hold has an
    // entry, both here and in Convert.
    if (srcBpp != 24 && static_cast<int>(m_srcPalette.size()) < (1 << srcBpp))
        m_srcPalette.resize(1 << srcBpp);
    // Everything left from an earlier Init is reset. The cache above all must go, as its indexes
    // belong to the previous target palette.
    m_identity = false;
    m_mapByPalette = false;
    m_keepIndexes = false;
    m_cache.clear();
    m_indexLut.clear();
    const bool usePalette =
        (flags & ColourUsePalette) && palette && colours > 0 && dstBpp != 24 && dstBpp != 1;
    if (usePalette) {
        const int n = 1 << dstBpp;
        // Entries beyond what the depth can index are dropped: of 300 colours for 4 bits the first
        // 16 remain. This branch comes before the equal-depth one, so a page of the same depth is
        // still remapped to the given palette.
        m_dstPalette.assign(palette, palette + std::min(colours, n));
        m_dstPalette.resize(n);
        m_mapByPalette = true;
    } else if (dstBpp == 1) {
        m_dstPalette = CPageBitmap::DefaultPalette(1);
        m_identity = srcBpp == 1;
    } else if (dstBpp == 24) {
        m_dstPalette.clear();
        m_identity = srcBpp == 24;
    } else if (srcBpp == dstBpp) {
        m_dstPalette = m_srcPalette;
        m_identity = true;
    } else if (srcBpp == 4 && dstBpp == 8) {
        m_dstPalette = m_srcPalette;
        m_dstPalette.resize(256);
        m_keepIndexes = true;
    } else {
        // 1 or 24 bits to a grey ramp; 8 to 4 bits maps to the nearest of a 16-step ramp.
        m_dstPalette = CPageBitmap::DefaultPalette(dstBpp);
        // For 4 bits the nearest ramp entry is searched; for 8 bits GreyIndex gives the step
        // directly, without a search.
        m_mapByPalette = dstBpp == 4;
    }
    if (srcBpp != 24) {
        const int n = 1 << srcBpp;
        // At most 256 searches here save one for each pixel later. For a 24-bit target Convert
        // takes the colour from m_srcPalette and leaves this table alone.
        m_indexLut.resize(n);
        for (int i = 0; i < n; ++i) {
            const RgbQuad& c = m_srcPalette[i];
            if (m_keepIndexes)
                m_indexLut[i] = static_cast<uint8_t>(i);
            else if (m_mapByPalette)
                m_indexLut[i] = static_cast<uint8_t>(Nearest(c));
            else
                m_indexLut[i] = static_cast<uint8_t>(GreyIndex(c, dstBpp));
        }
    }
    return true;
}

int CRowConverter::Nearest(const RgbQuad& c) const {
    int best = 0, bestD = INT32_MAX;
    for (size_t i = 0; i < m_dstPalette.size(); ++i) {
        const int d = Distance(c, m_dstPalette[i]);
        if (d < bestD) {
            bestD = d;
            best = static_cast<int>(i);
            if (d == 0)
                break;
        }
    }
    return best;
}

RgbQuad CRowConverter::SourceColour(const uint8_t* src, int64_t x) const {
    const uint8_t* p = src + 3 * x;
    return MakeQuad(p[0], p[1], p[2]);
}

// Although const, this adds to m_cache when mapping 24-bit pixels to a palette, so threads must
// not share one converter without locking. Source and target rows have to be separate buffers.
void CRowConverter::Convert(const uint8_t* src, uint8_t* dst, int64_t width) const {
    if (m_identity) {
        std::memcpy(dst, src, static_cast<size_t>(CPageBitmap::RowBytesFor(width, m_srcBpp)));
        return;
    }
    const int64_t dstBytes = CPageBitmap::RowBytesFor(width, m_dstBpp);
    // The 1-bit and 4-bit cases below only OR bits in, so old contents of the row would show
    // through.
    if (m_dstBpp == 1 || m_dstBpp == 4)
        std::memset(dst, 0, static_cast<size_t>(dstBytes));
    for (int64_t x = 0; x < width; ++x) {
        int out; // target index (1/4/8 bits) or unused for 24
        if (m_srcBpp == 24) {
            const RgbQuad c = SourceColour(src, x);
            if (m_dstBpp == 24) {
                std::memcpy(dst + 3 * x, src + 3 * x, 3);
                continue;
            }
            if (m_mapByPalette) {
                // The three channels packed into one number, red 255, green 128, blue 0 giving
                // 0xFF8000. Scans repeat colours a lot, and each distinct one costs a palette
                // search only once.
                const uint32_t key = (uint32_t(c.red) << 16) | (uint32_t(c.green) << 8) | c.blue;
                auto it = m_cache.find(key);
                if (it == m_cache.end())
                    it = m_cache.emplace(key, static_cast<uint8_t>(Nearest(c))).first;
                out = it->second;
            } else {
                out = GreyIndex(c, m_dstBpp);
            }
        } else {
            int idx;
            // The leftmost pixel is the highest bit: pixel 10 is in byte 1, shifted down by 5.
            // With 4 bits the even pixel is the high half of the byte.
            if (m_srcBpp == 1)
                idx = (src[x >> 3] >> (7 - (x & 7))) & 1;
            else if (m_srcBpp == 4)
                idx = (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
            else
                idx = src[x];
            if (m_dstBpp == 24) {
                const RgbQuad& c = m_srcPalette[idx];
                dst[3 * x] = c.red;
                dst[3 * x + 1] = c.green;
                dst[3 * x + 2] = c.blue;
                continue;
            }
            out = m_indexLut[idx];
        }
        switch (m_dstBpp) {
        case 1:
            if (out)
                dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            break;
        case 4:
            dst[x >> 1] |= static_cast<uint8_t>((x & 1) ? (out & 0x0F) : ((out & 0x0F) << 4));
            break;
        default:
            dst[x] = static_cast<uint8_t>(out);
        }
    }
}

int ChangeColourResolution(CPageBitmap& bmp, int bpp, unsigned flags, const RgbQuad* palette, int colours,
                           const std::function<void(int64_t)>& onRows) {
    if (!bmp.IsAllocated())
        return ImgFailure;
    CRowConverter conv;
    if (!conv.Init(bmp.BitsPerPixel(), bmp.Palette(), bpp, flags, palette, colours))
        return ImgErrUnsupported;
    // Nothing to do when the pixels would come out the same. With ColourUsePalette set the rows
    // are rebuilt all the same.
    if (conv.IsIdentity() && !(flags & ColourUsePalette))
        return ImgOk;
    const int64_t stride = CPageBitmap::StrideFor(bmp.Width(), bpp);
    // The bitmap keeps its old pixels until Adopt, so running out of memory here leaves it
    // unchanged.
    auto data = CPageBitmap::AllocateBuffer(stride * bmp.Height());
    if (!data)
        return ImgErrNoMemory;
    for (int64_t y = 0; y < bmp.Height(); ++y) {
        uint8_t* dst = data.get() + y * stride;
        // Clears the whole stride, including the padding after the row's last pixel, which Convert
        // does not write.
        std::memset(dst, 0, static_cast<size_t>(stride));
        conv.Convert(bmp.Row(y), dst, bmp.Width());
        if (onRows)
            onRows(y + 1);
    }
    std::vector<RgbQuad> pal = conv.TargetPalette();
    bmp.Adopt(std::move(data), bmp.Width(), bmp.Height(), bpp, std::move(pal));
    return ImgOk;
}
