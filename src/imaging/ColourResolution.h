#pragma once

#include "imaging/PageBitmap.h"

#include <functional>
#include <unordered_map>
#include <vector>

// Converts rows of one depth into rows of another, one row at a time, so whole pages can stream.
// To 1 bit: each pixel becomes the nearer of black and white by luminance (no dithering).
// To 8 or 4 bits with a palette: each pixel becomes the nearest palette entry (the first of equals).
// To 8 bits without a palette: a 1-bit or 24-bit source becomes grey; indexed sources keep their
// indexes and palette. To 24 bits: palette colours are expanded.
class CRowConverter {
public:
    // palette/colours: the target palette when flags has ColourUsePalette (colours entries).
    bool Init(int srcBpp, const std::vector<RgbQuad>& srcPalette, int dstBpp, unsigned flags = 0,
              const RgbQuad* palette = nullptr, int colours = 0);
    bool IsIdentity() const { return m_identity; }
    int TargetBpp() const { return m_dstBpp; }
    const std::vector<RgbQuad>& TargetPalette() const { return m_dstPalette; }
    void Convert(const uint8_t* src, uint8_t* dst, int64_t width) const;

private:
    RgbQuad SourceColour(const uint8_t* src, int64_t x) const;
    int Nearest(const RgbQuad& c) const;

    int m_srcBpp = 0;
    int m_dstBpp = 0;
    bool m_identity = false;
    bool m_mapByPalette = false; // target index = nearest target palette entry
    bool m_keepIndexes = false;  // indexed source kept as indexes
    std::vector<RgbQuad> m_srcPalette;
    std::vector<RgbQuad> m_dstPalette;
    std::vector<uint8_t> m_indexLut; // source index -> target index / value
    mutable std::unordered_map<uint32_t, uint8_t> m_cache;
};

// Changes the bitmap's depth in place. Returns ImgOk or a failure code. onRows, when given, is
// told the number of rows converted after each row.
int ChangeColourResolution(CPageBitmap& bitmap, int bitsPerPixel, unsigned flags = 0,
                           const RgbQuad* palette = nullptr, int colours = 0,
                           const std::function<void(int64_t rowsDone)>& onRows = {});
