/*
 * Shrinks one page of an image file to fit a box and returns it as a packed device-independent
 * bitmap: header, colour table and bottom-up rows in a single byte array. ReducePageToDib reads
 * the page from top to bottom through one row buffer and either picks single pixels or averages
 * blocks of them. DibBuilder lays out the result, and TurnToView then rebuilds it in viewing
 * direction. An empty array means failure, with the reason in the optional result code.
 */
#include "viewer/ThumbnailDib.h"

#include "imaging/ImagingStatus.h"
#include "imaging/PageBitmap.h"
#include "imaging/PageRowReader.h"
#include "imaging/ViewOrientation.h"

#include <QFile>
#include <QIODevice>
#include <QtEndian>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Header fields are little-endian by format, whatever the machine, and the offset is in bytes from
// the start of the block.
void PutU16(QByteArray& out, int offset, uint16_t v) {
    qToLittleEndian<quint16>(v, out.data() + offset);
}
void PutU32(QByteArray& out, int offset, uint32_t v) {
    qToLittleEndian<quint32>(v, out.data() + offset);
}

// Where the rows of a band of the page fall in the result: source index -> result index, for
// columns; and the source range of each result row.
std::vector<int32_t> ColumnMap(int64_t srcWidth, int64_t outWidth) {
    std::vector<int32_t> map(static_cast<size_t>(srcWidth));
    // Rounding down spreads the columns evenly: 5 columns onto 2 give 0, 0, 0, 1, 1. As long as
    // the result is no wider than the page, no result column is left without a page column.
    for (int64_t x = 0; x < srcWidth; ++x)
        map[size_t(x)] = int32_t(x * outWidth / srcWidth);
    return map;
}

// The page pixel under the centre of result pixel i.
int64_t CentreSample(int64_t i, int64_t outSize, int64_t srcSize) {
    // For 2 results from 5 pixels this picks pixels 1 and 3. The answer never falls as i grows,
    // which the row loop of the sampling path relies on.
    return std::min(srcSize - 1, (2 * i + 1) * srcSize / (2 * outSize));
}

// The block the result is assembled in: header, colour table, rows bottom-up.
struct DibBuilder {
    int64_t width = 0, height = 0;
    int bpp = 0;
    int64_t stride = 0;
    int paletteEntries = 0;
    QByteArray block;

    // Sets up the header and colour table and leaves the pixels zero. It must succeed before Row
    // is used, since Row depends on the sizes stored here.
    bool Init(int64_t w, int64_t h, int bitsPerPixel, const std::vector<RgbQuad>& palette, double dpi) {
        width = w;
        height = h;
        bpp = bitsPerPixel;
        // Rows are padded to whole 4-byte units: 10 pixels of 24 bits are 240 bits, rounded up to
        // 32 bytes.
        stride = ((w * bpp + 31) / 32) * 4;
        paletteEntries = bpp <= 8 ? (1 << bpp) : 0;
        const int64_t size = kDibInfoHeaderSize + int64_t(paletteEntries) * 4 + stride * h;
        // The size is worked out in 64 bits and refused before it is narrowed to int. The limit
        // leaves room for a bitmap file header in front of the block.
        if (size > int64_t(INT32_MAX) - kBmpFileHeaderSize)
            return false;
        // The zero fill matters: TurnToView sets 1-bit and 4-bit pixels by OR, and the row padding
        // is never written.
        block = QByteArray(int(size), '\0');
        PutU32(block, 0, kDibInfoHeaderSize);
        PutU32(block, 4, uint32_t(w));
        PutU32(block, 8, uint32_t(h)); // positive: rows bottom-up
        PutU16(block, 12, 1);
        PutU16(block, 14, uint16_t(bpp));
        PutU32(block, 16, 0); // no compression
        PutU32(block, 20, uint32_t(stride * h));
        // Bitmaps store pixels per metre; 300 dpi becomes 11811.
        const uint32_t ppm = uint32_t(std::lround(dpi / 0.0254));
        PutU32(block, 24, ppm);
        PutU32(block, 28, ppm);
        PutU32(block, 32, uint32_t(paletteEntries));
        PutU32(block, 36, 0);
        auto* table = reinterpret_cast<uint8_t*>(block.data()) + kDibInfoHeaderSize;
        for (int i = 0; i < paletteEntries; ++i) {
            // A palette shorter than the depth allows is filled up with default entries, so the
            // table has the length the header states.
            const RgbQuad c = i < int(palette.size()) ? palette[size_t(i)] : RgbQuad{};
            table[4 * i] = c.blue;
            table[4 * i + 1] = c.green;
            table[4 * i + 2] = c.red;
            table[4 * i + 3] = 0;
        }
        return true;
    }
    // Row y counted from the top.
    uint8_t* Row(int64_t y) {
        // The top row lies last in the block: with 100 rows, row 0 starts 99 strides after the
        // colour table.
        return reinterpret_cast<uint8_t*>(block.data()) + kDibInfoHeaderSize + paletteEntries * 4 +
               (height - 1 - y) * stride;
    }
};

// Index and brightness are equal in this table, so a mean can be stored directly as a pixel.
std::vector<RgbQuad> GreyRamp() {
    std::vector<RgbQuad> ramp(256);
    for (int i = 0; i < 256; ++i)
        ramp[size_t(i)] = RgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    return ramp;
}

// The leftmost pixel sits in the highest bits. The byte 0xB4 holds 11 then 4 at 4 bits, and starts
// 1, 0, 1, 1 at 1 bit.
int IndexAt(const uint8_t* row, int64_t x, int bpp) {
    switch (bpp) {
    case 1:
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
        return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    default:
        return row[x];
    }
}

// Copies the page pixels under the centres of one result row (page depth kept).
void SampleRow(const uint8_t* src, int bpp, const std::vector<int64_t>& xs, uint8_t* dst) {
    const int64_t n = int64_t(xs.size());
    switch (bpp) {
    case 1:
        // Only set bits are written below, so old content has to be cleared first.
        std::fill(dst, dst + (n + 7) / 8, 0);
        for (int64_t i = 0; i < n; ++i)
            if (IndexAt(src, xs[size_t(i)], 1))
                dst[i >> 3] |= uint8_t(0x80 >> (i & 7));
        break;
    case 4:
        std::fill(dst, dst + (n + 1) / 2, 0);
        for (int64_t i = 0; i < n; ++i) {
            const int v = IndexAt(src, xs[size_t(i)], 4);
            dst[i >> 1] |= uint8_t((i & 1) ? v : v << 4);
        }
        break;
    case 8:
        for (int64_t i = 0; i < n; ++i)
            dst[i] = src[xs[size_t(i)]];
        break;
    default: // 24 bits: the page holds R, G, B; a bitmap block B, G, R
        for (int64_t i = 0; i < n; ++i) {
            const uint8_t* p = src + 3 * xs[size_t(i)];
            dst[3 * i] = p[2];
            dst[3 * i + 1] = p[1];
            dst[3 * i + 2] = p[0];
        }
        break;
    }
}

// The picture turned as its page is viewed (perspective as the TIFF orientation tag numbers it).
bool TurnToView(DibBuilder& dib, int perspective, const std::vector<RgbQuad>& palette, double dpi) {
    // Value 1 is the stored direction; it and values outside the range leave the picture as it is.
    if (perspective < 2 || perspective > 8)
        return true;
    const bool quarter = perspective >= 5;
    const int64_t W = dib.width, H = dib.height;
    DibBuilder turned;
    // The turn needs a second block, because writing in place would overwrite pixels still to be
    // read. Directions 5 to 8 swap width and height.
    if (!turned.Init(quarter ? H : W, quarter ? W : H, dib.bpp, palette, dpi))
        return false;
    for (int64_t v = 0; v < turned.height; ++v) {
        uint8_t* out = turned.Row(v);
        for (int64_t u = 0; u < turned.width; ++u) {
            int64_t c = 0, r = 0;
            // The loop runs over the target and asks where each pixel comes from, so no target
            // pixel is left out or set twice.
            ViewToStored(perspective, u, v, W, H, c, r);
            const uint8_t* in = dib.Row(r);
            switch (dib.bpp) {
            case 1:
            case 4: {
                const int index = IndexAt(in, c, dib.bpp);
                // Moves the index to its place in the byte: at 1 bit, u = 3 shifts by 4; at 4
                // bits, an even u takes the high half.
                const int shift = dib.bpp == 1 ? 7 - int(u & 7) : ((u & 1) ? 0 : 4);
                out[dib.bpp == 1 ? u >> 3 : u >> 1] |= uint8_t(index << shift);
                break;
            }
            case 8:
                out[u] = in[c];
                break;
            default:
                // Both blocks already hold blue, green, red, so the three bytes are copied
                // unchanged.
                std::memcpy(out + 3 * u, in + 3 * c, 3);
                break;
            }
        }
    }
    dib = std::move(turned);
    return true;
}

} // namespace

ThumbReduction ComputeThumbReduction(int64_t pageWidth, int64_t pageHeight) {
    ThumbReduction r{pageWidth, pageHeight, 1.0};
    // Both sides halve together until at least one is below 1024 and neither exceeds
    // kThumbMaxSide. The first test alone takes 5000 x 7000 to 625 x 875 with factor 8. Odd sizes
    // round down, so width times factor can be less than the page width.
    while ((r.width >= 1024 && r.height >= 1024) || std::max(r.width, r.height) > kThumbMaxSide) {
        r.width /= 2;
        r.height /= 2;
        r.factor *= 2;
    }
    return r;
}

QByteArray ReducePageToDib(const QString& path, int page, int64_t boxWidth, int64_t boxHeight, bool resample,
                           const std::function<void(int64_t row)>& onRow, int* result) {
    int code = ImgOk;
    auto fail = [&](int c) {
        if (result)
            *result = c;
        return QByteArray();
    };
    std::unique_ptr<CPageRowReader> reader = CPageRowReader::Open(path, page, 0, 0, &code);
    // The reader may return nothing without setting a code; the caller must still not see ImgOk.
    if (!reader)
        return fail(code == ImgOk ? ImgErrNotImage : code);
    const int64_t W = reader->Width(), H = reader->Height();
    if (W <= 0 || H <= 0 || boxWidth <= 0 || boxHeight <= 0)
        return fail(ImgErrCorrupt);

    // The largest size that fits the box with the page's aspect kept.
    const double scale = std::min({double(boxWidth) / double(W), double(boxHeight) / double(H), 1.0});
    // A 2480 x 3508 page in a 128 x 128 box gives 90 x 128. The lower bound keeps one pixel of a
    // very thin page: 10000 x 20 would otherwise round to height 0. The upper bound keeps the
    // result no larger than the page, so there is at least one page pixel for each result pixel.
    const int64_t ow = std::clamp<int64_t>(int64_t(double(W) * scale + 0.5), 1, std::min(W, boxWidth));
    const int64_t oh = std::clamp<int64_t>(int64_t(double(H) * scale + 0.5), 1, std::min(H, boxHeight));

    const int bpp = reader->BitsPerPixel();
    const std::vector<RgbQuad>& palette = reader->Palette();
    // Bilevel pages count as grey whatever their two colours are, and grey needs one sum per
    // column instead of three.
    const bool grey = bpp == 1 || (bpp <= 8 && CPageBitmap::GreyPaletteKindOf(bpp, palette) != 0);
    // Averages produce shades the page's own palette may lack, so they need 8-bit grey or 24 bits.
    // Picked pixels keep the page's depth and palette.
    const int outBpp = resample ? (grey ? 8 : 24) : bpp;
    // The picture is reduced from the rows as stored, then turned as the page is viewed.
    const int perspective = reader->Info().viewPerspective;
    const double dpi = reader->Info().xResolution / scale;
    DibBuilder dib;
    if (!dib.Init(ow, oh, outBpp, resample ? (grey ? GreyRamp() : std::vector<RgbQuad>{}) : palette, dpi))
        return fail(ImgErrNoMemory);

    std::vector<uint8_t> row(size_t(reader->RowBytes() + 8), 0);
    auto read = [&](int64_t y) {
        // ReadRow takes no row number, so rows must be read in order without gaps; y serves only
        // the progress report. That report counts from 1 and is also made for a row that failed.
        const int r = reader->ReadRow(row.data());
        if (onRow)
            onRow(y + 1);
        return r;
    };

    if (!resample) {
        std::vector<int64_t> xs(static_cast<size_t>(ow), 0);
        for (int64_t i = 0; i < ow; ++i)
            xs[size_t(i)] = CentreSample(i, ow, W);
        int64_t y = 0;
        for (int64_t oy = 0; oy < oh; ++oy) {
            const int64_t want = CentreSample(oy, oh, H);
            // Rows between two wanted ones are read and dropped, leaving the wanted row in the
            // buffer. With 5 rows reduced to 2, rows 0 and 1 are read, then 2 and 3; row 4 is
            // never read, so progress can end before the page height.
            for (; y <= want; ++y)
                if (const int r = read(y); r != ImgOk)
                    return fail(r);
            SampleRow(row.data(), bpp, xs, dib.Row(oy));
        }
        if (!TurnToView(dib, perspective, palette, dpi))
            return fail(ImgErrNoMemory);
        if (result)
            *result = ImgOk;
        return dib.block;
    }

    // Means: sums per result column over the page rows of one result row.
    const std::vector<int32_t> colOf = ColumnMap(W, ow);
    // Result columns can cover different numbers of page columns, so each mean needs its own
    // divisor.
    std::vector<int64_t> colCount(size_t(ow), 0);
    for (int32_t c : colOf)
        ++colCount[size_t(c)];
    const int channels = grey ? 1 : 3;
    std::vector<uint64_t> sums(size_t(ow) * channels, 0);
    std::vector<uint64_t> blacks(bpp == 1 ? size_t(ow) : 0, 0);
    // The colour of each palette index (1, 4 and 8 bits).
    std::vector<RgbQuad> colours = palette;
    // Sized to the full index range, so that an index past the end of a short palette still finds
    // an entry.
    colours.resize(bpp <= 8 ? size_t(1) << bpp : 0);

    int64_t y = 0;
    for (int64_t oy = 0; oy < oh; ++oy) {
        // With 5 rows reduced to 2 the ends are 2 and 5, so the blocks have 2 and 3 rows. The last
        // end equals the page height, so no row is left over.
        const int64_t end = (oy + 1) * H / oh; // first page row of the next result row
        const int64_t rows = end - y;
        std::fill(sums.begin(), sums.end(), 0);
        std::fill(blacks.begin(), blacks.end(), 0);
        for (; y < end; ++y) {
            if (const int r = read(y); r != ImgOk)
                return fail(r);
            const uint8_t* src = row.data();
            if (bpp == 1) {
                // Pages are mostly white: only the set bits are visited.
                const int64_t bytes = (W + 7) / 8;
                for (int64_t b = 0; b < bytes; ++b) {
                    uint8_t v = src[b];
                    while (v) {
                        const int bit = std::countl_zero(v); // 0 = leftmost pixel of the byte
                        const int64_t x = b * 8 + bit;
                        // The last byte of a row can hold padding bits beyond the page width; they
                        // must not be counted and have no entry in the column map.
                        if (x < W)
                            ++blacks[size_t(colOf[size_t(x)])];
                        // Clearing the bit just counted lets the loop end after as many turns as
                        // there are set bits.
                        v = uint8_t(v & ~(0x80 >> bit));
                    }
                }
            } else if (bpp == 24) {
                for (int64_t x = 0; x < W; ++x) {
                    uint64_t* s = &sums[size_t(colOf[size_t(x)]) * 3];
                    s[0] += src[3 * x];
                    s[1] += src[3 * x + 1];
                    s[2] += src[3 * x + 2];
                }
            } else {
                for (int64_t x = 0; x < W; ++x) {
                    const RgbQuad& c = colours[size_t(IndexAt(src, x, bpp))];
                    uint64_t* s = &sums[size_t(colOf[size_t(x)]) * channels];
                    if (grey) {
                        s[0] += c.red;
                    } else {
                        s[0] += c.red;
                        s[1] += c.green;
                        s[2] += c.blue;
                    }
                }
            }
        }
        uint8_t* dst = dib.Row(oy);
        for (int64_t ox = 0; ox < ow; ++ox) {
            const uint64_t n = uint64_t(colCount[size_t(ox)] * rows);
            if (n == 0)
                continue;
            if (bpp == 1) {
                const uint64_t black = blacks[size_t(ox)];
                // Clear pixels take colour 0 and set ones colour 1, so a palette with white at
                // index 1 also comes out right. For 12 pixels with 3 set and colours 255 and 0 the
                // sum is 2295, which gives 191.
                const uint64_t sum = (n - black) * colours[0].red + black * colours[1].red;
                dst[ox] = uint8_t((sum + n / 2) / n);
            } else if (grey) {
                // Adding half the divisor rounds to the nearest shade instead of down.
                dst[ox] = uint8_t((sums[size_t(ox)] + n / 2) / n);
            } else {
                const uint64_t* s = &sums[size_t(ox) * 3];
                // The sums are kept as red, green, blue while the bitmap wants blue first, hence
                // the reversed order.
                dst[3 * ox] = uint8_t((s[2] + n / 2) / n);
                dst[3 * ox + 1] = uint8_t((s[1] + n / 2) / n);
                dst[3 * ox + 2] = uint8_t((s[0] + n / 2) / n);
            }
        }
    }
    // Turning builds a new header and colour table, so it needs the same palette that the block
    // was started with.
    if (!TurnToView(dib, perspective, resample ? (grey ? GreyRamp() : std::vector<RgbQuad>{}) : palette, dpi))
        return fail(ImgErrNoMemory);
    if (result)
        *result = ImgOk;
    return dib.block;
}
