// The symbol-level recoder against libjpeg: every stream it takes comes out with the same
// coefficients and the same coded bytes as libjpeg's own recoding; every stream outside what it
// copies, damaged or not, is left to libjpeg.
#include "formats/JpegHuffmanRecoder.h"
#include "formats/JpegErrorManager.h"
#include "formats/JpegStripRecoder.h"

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace huffman_recoder_test {

using Bytes = std::vector<uint8_t>;

// What the coefficients of a block are set to before the stream is coded: (component, block
// row, block column, the block in natural order). Empty: the pixels' own.
using BlockFill = std::function<void(int, int, int, JCOEF*)>;

struct Shape {
    int width, height, components;
    J_COLOR_SPACE space; // the colour space of the JPEG stream
    int h0, v0;          // the first component's sampling factors (the others 1 x 1)
};

// A stream with Huffman tables optimised for it (as libtiff's strips with tables of their own):
// the pixels coded at `quality`, then, with `fill`, the coefficients set and the stream coded
// again. `tune` sets anything else on the final encoder.
Bytes MakeStream(const Shape& s, int quality, const BlockFill& fill = {},
                 const std::function<void(jpeg_compress_struct&)>& tune = {}) {
    jpeg_error_mgr err;
    // The pixels: smooth ramps, a checkerboard and noise.
    jpeg_compress_struct e;
    e.err = jpeg_std_error(&err);
    jpeg_create_compress(&e);
    unsigned char* first = nullptr;
    unsigned long firstSize = 0;
    jpeg_mem_dest(&e, &first, &firstSize);
    e.image_width = JDIMENSION(s.width);
    e.image_height = JDIMENSION(s.height);
    e.input_components = s.components;
    e.in_color_space = s.components == 1 ? JCS_GRAYSCALE : s.components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&e);
    jpeg_set_colorspace(&e, s.space);
    jpeg_set_quality(&e, quality, TRUE);
    e.comp_info[0].h_samp_factor = s.h0;
    e.comp_info[0].v_samp_factor = s.v0;
    for (int c = 1; c < e.num_components; ++c)
        e.comp_info[c].h_samp_factor = e.comp_info[c].v_samp_factor = 1;
    e.optimize_coding = TRUE;
    if (!fill && tune)
        tune(e);
    jpeg_start_compress(&e, TRUE);
    std::vector<JSAMPLE> row(size_t(s.width) * size_t(s.components));
    uint32_t noise = 12345;
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x)
            for (int c = 0; c < s.components; ++c) {
                noise = noise * 1103515245u + 12345u;
                int v = (x * (c + 1) + y * 2) & 0xFF;
                if (x > s.width / 2 && y < s.height / 2)
                    v = (x + y) % 2 ? 255 : 0; // the checkerboard
                else if (y >= s.height / 2)
                    v = std::clamp(v + int(noise >> 27) - 16, 0, 255);
                row[size_t(x) * size_t(s.components) + size_t(c)] = JSAMPLE(v);
            }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&e, &p, 1);
    }
    jpeg_finish_compress(&e);
    jpeg_destroy_compress(&e);
    Bytes out(first, first + firstSize);
    std::free(first);
    if (!fill)
        return out;

    // The coefficients set as `fill` says and coded again.
    jpeg_decompress_struct d;
    jpeg_error_mgr derr;
    d.err = jpeg_std_error(&derr);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, out.data(), static_cast<unsigned long>(out.size()));
    jpeg_read_header(&d, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d);
    for (int c = 0; c < d.num_components; ++c) {
        const jpeg_component_info& info = d.comp_info[c];
        for (JDIMENSION r = 0; r < info.height_in_blocks; ++r) {
            JBLOCKARRAY line =
                (*d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d), arrays[c], r, 1, TRUE);
            for (JDIMENSION b = 0; b < info.width_in_blocks; ++b)
                fill(c, int(r), int(b), line[0][b]);
        }
    }
    jpeg_compress_struct e2;
    jpeg_error_mgr err2;
    e2.err = jpeg_std_error(&err2);
    jpeg_create_compress(&e2);
    unsigned char* second = nullptr;
    unsigned long secondSize = 0;
    jpeg_mem_dest(&e2, &second, &secondSize);
    jpeg_copy_critical_parameters(&d, &e2);
    e2.optimize_coding = TRUE;
    if (tune)
        tune(e2);
    jpeg_write_coefficients(&e2, arrays);
    jpeg_finish_compress(&e2);
    jpeg_destroy_compress(&e2);
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    out.assign(second, second + secondSize);
    std::free(second);
    return out;
}

// Reads every component's quantised coefficients into `all`, block rows top to bottom. False
// when libjpeg cannot read the stream. No object with a destructor lives in this frame: a libjpeg
// error comes back by longjmp.
bool ReadCoefficientsInto(jpeg_decompress_struct& d, JpegErrorManager& err, const Bytes& tables,
                          const Bytes& stream, std::vector<std::vector<JCOEF>>& all) {
    if (setjmp(err.recover))
        return false;
    if (!tables.empty()) {
        jpeg_mem_src(&d, tables.data(), static_cast<unsigned long>(tables.size()));
        jpeg_read_header(&d, FALSE);
    }
    jpeg_mem_src(&d, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&d, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d);
    for (int c = 0; c < d.num_components; ++c) {
        const jpeg_component_info& info = d.comp_info[c];
        all.emplace_back();
        for (JDIMENSION r = 0; r < info.height_in_blocks; ++r) {
            JBLOCKARRAY line =
                (*d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d), arrays[c], r, 1, FALSE);
            for (JDIMENSION b = 0; b < info.width_in_blocks; ++b)
                all.back().insert(all.back().end(), line[0][b], line[0][b] + DCTSIZE2);
        }
    }
    jpeg_finish_decompress(&d);
    return true;
}

// Every component's quantised coefficients, block rows top to bottom; empty when libjpeg cannot
// read the stream or warns about its data.
std::vector<std::vector<JCOEF>> ReadCoefficients(const Bytes& tables, const Bytes& stream) {
    std::vector<std::vector<JCOEF>> all;
    jpeg_decompress_struct d;
    JpegErrorManager err;
    d.err = InstallJpegErrorManager(err);
    jpeg_create_decompress(&d);
    if (!ReadCoefficientsInto(d, err, tables, stream, all) || err.mgr.num_warnings)
        all.clear();
    jpeg_destroy_decompress(&d);
    return all;
}

// Where a stream's entropy-coded data begins (after its scan header); 0 when there is none.
size_t ScanStart(const Bytes& s) {
    for (size_t i = 2; i + 4 <= s.size();) {
        const size_t length = size_t(s[i + 2]) << 8 | s[i + 3];
        if (s[i + 1] == 0xDA)
            return i + 2 + length;
        i += 2 + length;
    }
    return 0;
}

// The stream's tables (DQT and DHT segments) apart, as a TIFF's JPEGTables holds them, and the
// stream without them.
void SplitTables(const Bytes& s, Bytes& tables, Bytes& rest) {
    tables = {0xFF, 0xD8};
    rest = {0xFF, 0xD8};
    size_t i = 2;
    while (i + 4 <= s.size() && s[i + 1] != 0xDA) {
        const size_t length = size_t(s[i + 2]) << 8 | s[i + 3];
        Bytes& to = s[i + 1] == 0xDB || s[i + 1] == 0xC4 ? tables : rest;
        to.insert(to.end(), s.begin() + long(i), s.begin() + long(i + 2 + length));
        i += 2 + length;
    }
    rest.insert(rest.end(), s.begin() + long(i), s.end());
    tables.insert(tables.end(), {0xFF, 0xD9});
}

bool ContainsStuffedByte(const Bytes& s, size_t from) {
    for (size_t i = from; i + 1 < s.size(); ++i)
        if (s[i] == 0xFF && s[i + 1] == 0x00)
            return true;
    return false;
}

// The position in a block (natural order) of the k-th coefficient in zigzag order.
int NaturalIndex(int k) {
    static const std::vector<int> order = [] {
        std::vector<int> o;
        for (int sum = 0; sum < 15; ++sum)
            for (int i = 0; i <= sum; ++i) {
                const int row = sum % 2 ? i : sum - i;
                const int col = sum - row;
                if (row < 8 && col < 8)
                    o.push_back(row * 8 + col);
            }
        return o;
    }();
    return order[size_t(k)];
}

const Shape kGreyOdd{37, 29, 1, JCS_GRAYSCALE, 1, 1};
const Shape kColour420Odd{101, 67, 3, JCS_YCbCr, 2, 2};
const Shape kColour444{64, 48, 3, JCS_YCbCr, 1, 1};
const Shape kColour422Odd{53, 40, 3, JCS_YCbCr, 2, 1};
const Shape kRgb{40, 24, 3, JCS_RGB, 1, 1};
const Shape kCmyk{33, 17, 4, JCS_CMYK, 1, 1};

// Streams the recoder takes: it gives the coefficients of the stream, coded with the same bytes
// as libjpeg's coefficient recoder gives (so strips of either kind join).
TEST(JpegStripRecoder, SymbolsAreCodedAgainAsLibjpegCodesTheCoefficients) {
    struct Case {
        const char* name;
        Shape shape;
        int quality;
        BlockFill fill;
        bool tablesApart = false;
        bool needsStuffing = false;
    };
    const std::vector<Case> cases = {
        {"grey-odd-size", kGreyOdd, 80, {}},
        {"ycbcr-2x2-odd-size", kColour420Odd, 80, {}},
        {"ycbcr-1x1", kColour444, 90, {}},
        {"ycbcr-2x1-odd-size", kColour422Odd, 75, {}},
        {"rgb", kRgb, 85, {}},
        {"cmyk", kCmyk, 85, {}},
        {"tables-in-jpegtables", kColour420Odd, 80, {}, true},
        // Only the first and the last coefficient of the zigzag: 62 zeros between, three ZRLs.
        {"long-zero-runs", kColour420Odd, 80,
         [](int c, int r, int b, JCOEF* block) {
             std::fill(block + 1, block + DCTSIZE2, JCOEF(0));
             block[NaturalIndex(1)] = JCOEF((r + b + c) % 5 + 1);
             block[NaturalIndex(63)] = JCOEF(-((r * 3 + b) % 7 + 1));
             if (b % 3 == 0)
                 block[NaturalIndex(20)] = 2; // a run of 18 and a run of 42
         }},
        // DC differences of every category up to 11, AC sizes up to 10, and coded data full of
        // 0xFF bytes.
        {"widest-values", kGreyOdd, 100,
         [](int, int r, int b, JCOEF* block) {
             uint32_t n = uint32_t(r * 131 + b * 7919 + 1);
             block[0] = JCOEF((r + b) % 2 ? 1023 : -1024);
             for (int k = 1; k < DCTSIZE2; ++k) {
                 n = n * 1664525u + 1013904223u;
                 const int size = int(n >> 28) % 11; // 0 to 10 bits
                 block[NaturalIndex(k)] = JCOEF(size == 0 ? 0 : ((n >> 8) & 1 ? 1 : -1) * (1 << (size - 1)));
             }
         },
         false, true},
        {"random-coefficients", kColour420Odd, 95,
         [](int c, int r, int b, JCOEF* block) {
             uint32_t n = uint32_t(c * 977 + r * 131 + b * 7919 + 1);
             for (int k = 0; k < DCTSIZE2; ++k) {
                 n = n * 1664525u + 1013904223u;
                 block[k] = n >> 29 ? JCOEF(int(n >> 16) % 61 - 30) : JCOEF(0);
             }
         },
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes source = MakeStream(c.shape, c.quality, c.fill);
        ASSERT_GT(source.size(), 100u);
        Bytes tables, strip = source;
        if (c.tablesApart)
            SplitTables(source, tables, strip);
        if (c.needsStuffing) {
            ASSERT_TRUE(ContainsStuffedByte(strip, ScanStart(strip)));
        }

        CJpegHuffmanRecoder recoder;
        ASSERT_TRUE(recoder.Recode(tables.data(), tables.size(), strip.data(), strip.size()));
        const Bytes out = recoder.Output();
        const auto expected = ReadCoefficients(tables, strip);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(ReadCoefficients({}, out) == expected);

        // The same coded data as libjpeg's recoding with the same tables.
        CJpegStripRecoder libjpeg;
        ASSERT_TRUE(libjpeg.Recode(tables.data(), tables.size(), strip.data(), strip.size()));
        const Bytes& theirs = libjpeg.Output();
        const size_t ours = ScanStart(out), their = ScanStart(theirs);
        ASSERT_GT(ours, 0u);
        ASSERT_GT(their, 0u);
        EXPECT_TRUE(Bytes(out.begin() + long(ours), out.end()) ==
                    Bytes(theirs.begin() + long(their), theirs.end()));
        if (c.needsStuffing) {
            EXPECT_TRUE(ContainsStuffedByte(out, ours));
        }

        // The recoder is used strip after strip: a second stream after this one comes out right.
        const Bytes next = MakeStream(kGreyOdd, 50);
        ASSERT_TRUE(recoder.Recode(nullptr, 0, next.data(), next.size()));
        EXPECT_TRUE(ReadCoefficients({}, recoder.Output()) == ReadCoefficients({}, next));
    }
}

// The strips of a page go through one recoder one after another; what it builds from their
// tables stays while the tables and the components reading with them stay the same. Every strip
// comes out as a recoder of its own codes it: after strips with the same tables, with other
// tables, and with the same tables read by other components.
TEST(JpegStripRecoder, StripAfterStripComesOutAsFromAFreshRecoder) {
    const auto standardTables = [](jpeg_compress_struct& e) { e.optimize_coding = FALSE; };
    const auto keepFirst = [](int count) {
        return [count](int, int, int, JCOEF* block) {
            for (int k = count; k < DCTSIZE2; ++k)
                block[NaturalIndex(k)] = 0;
        };
    };
    struct Strip {
        const char* name;
        Bytes tables, stream;
    };
    const auto apart = [](const char* name, const Bytes& s) {
        Strip strip{name, {}, {}};
        SplitTables(s, strip.tables, strip.stream);
        return strip;
    };
    // Standard tables, the same bytes in each: only the coefficients differ.
    const Bytes fewCoefficients = MakeStream(kColour420Odd, 80, keepFirst(3), standardTables);
    const Bytes moreCoefficients = MakeStream(kColour420Odd, 80, keepFirst(12), standardTables);
    const Bytes allOnTableZero = MakeStream(kRgb, 85, {}, standardTables); // three components, table 0
    const Bytes grey = MakeStream(kGreyOdd, 80, {}, standardTables);
    // Tables optimised for the stream.
    const Bytes ownTables = MakeStream(kColour420Odd, 90);
    const Bytes otherOwnTables = MakeStream(kColour420Odd, 60);
    const std::vector<Strip> strips = {
        apart("shared tables", fewCoefficients),
        apart("shared tables again", moreCoefficients),
        apart("shared tables a third time", fewCoefficients),
        {"the same tables read by other components", {}, allOnTableZero},
        {"one component", {}, grey},
        {"tables of its own", {}, ownTables},
        {"other tables of its own", {}, otherOwnTables},
        {"those tables again", {}, otherOwnTables},
        {"shared tables after own ones", {}, moreCoefficients},
        apart("tables apart, the same bytes", moreCoefficients),
    };
    CJpegHuffmanRecoder recoder;
    for (const Strip& strip : strips) {
        SCOPED_TRACE(strip.name);
        CJpegHuffmanRecoder fresh;
        ASSERT_TRUE(
            fresh.Recode(strip.tables.data(), strip.tables.size(), strip.stream.data(), strip.stream.size()));
        ASSERT_TRUE(recoder.Recode(strip.tables.data(), strip.tables.size(), strip.stream.data(),
                                   strip.stream.size()));
        EXPECT_TRUE(recoder.Output() == fresh.Output());
        const auto expected = ReadCoefficients(strip.tables, strip.stream);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(ReadCoefficients({}, recoder.Output()) == expected);
        EXPECT_TRUE(recoder.Check(strip.tables.data(), strip.tables.size(), strip.stream.data(),
                                  strip.stream.size()));
    }
}

// Streams it does not copy, and damaged ones: Recode says no (libjpeg then takes the strip),
// and never reads outside the stream: each is given in a buffer of its exact size.
TEST(JpegStripRecoder, OtherStreamsAreLeftToLibjpeg) {
    const Bytes plain = MakeStream(kColour420Odd, 80);
    const size_t data = ScanStart(plain);
    ASSERT_GT(data, 0u);
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        bool libjpegTakesIt; // libjpeg's recoder codes it
    };
    // The stream with bytes of its frame header (after the length) changed.
    auto withFrame = [&](std::initializer_list<std::pair<size_t, uint8_t>> changes) {
        Bytes s = plain;
        for (size_t i = 2; i + 4 <= s.size(); i += 2 + (size_t(s[i + 2]) << 8 | s[i + 3]))
            if (s[i + 1] == 0xC0 || s[i + 1] == 0xC1) {
                for (const auto& [offset, value] : changes)
                    s[i + 4 + offset] = value;
                break;
            }
        return s;
    };
    const std::vector<Case> cases = {
        {"progressive",
         [] {
             return MakeStream(kColour420Odd, 80, {},
                               [](jpeg_compress_struct& e) { jpeg_simple_progression(&e); });
         },
         false},
        {"arithmetic",
         [] {
             return MakeStream(kColour420Odd, 80, {}, [](jpeg_compress_struct& e) {
                 e.arith_code = TRUE;
                 e.optimize_coding = FALSE;
             });
         },
         false},
        {"restart-markers-inside",
         [] {
             return MakeStream(kColour420Odd, 80, {},
                               [](jpeg_compress_struct& e) { e.restart_interval = 2; });
         },
         true},
        {"one-scan-per-component",
         [] {
             return MakeStream(kColour420Odd, 80, {}, [](jpeg_compress_struct& e) {
                 static jpeg_scan_info scans[3];
                 for (int c = 0; c < 3; ++c)
                     scans[c] = {1, {c, 0, 0, 0}, 0, 63, 0, 0};
                 e.scan_info = scans;
                 e.num_scans = 3;
             });
         },
         true},
        {"12-bit-precision",
         [&] {
             return withFrame({{0, 12}});
         },
         false},
        {"no-height-in-frame",
         [&] {
             return withFrame({{1, 0}, {2, 0}});
         },
         false},
        {"cut-off-halfway",
         [&] {
             Bytes s(plain.begin(), plain.begin() + long(data + (plain.size() - data) / 2));
             s.insert(s.end(), {0xFF, 0xD9});
             return s;
         },
         false},
        {"cut-off-without-end",
         [&] { return Bytes(plain.begin(), plain.begin() + long(data + (plain.size() - data) / 3)); }, false},
        {"marker-inside-the-data",
         [&] {
             Bytes s = plain;
             const size_t at = data + (plain.size() - data) / 2;
             s.insert(s.begin() + long(at), {0xFF, 0xD0});
             return s;
         },
         false},
        {"no-code-of-the-table",
         [&] {
             // 64 one bits: no code of any table is all ones.
             Bytes s = plain;
             for (size_t i = 0; i < 8; ++i)
                 s.insert(s.begin() + long(data + 40), {0xFF, 0x00});
             return s;
         },
         false},
        {"no-scan", [&] { return Bytes(plain.begin(), plain.begin() + long(data - 14)); }, false},
        {"segment-longer-than-the-stream",
         [&] {
             Bytes s = plain;
             s[4] = 0xFF; // the first segment's length
             return s;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes s = c.make();
        // An exact-size copy on the heap, so that a read past its end is a read past a block.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[s.size()]);
        std::memcpy(exact.get(), s.data(), s.size());
        CJpegHuffmanRecoder recoder;
        EXPECT_FALSE(recoder.Recode(nullptr, 0, exact.get(), s.size()));
        EXPECT_TRUE(recoder.Output().empty());
        if (c.libjpegTakesIt) {
            // The fall-back codes it, with the coefficients of the stream.
            CJpegStripRecoder libjpeg;
            ASSERT_TRUE(libjpeg.Recode(nullptr, 0, s.data(), s.size()));
            EXPECT_TRUE(ReadCoefficients({}, libjpeg.Output()) == ReadCoefficients({}, s));
        }
    }
}

// Corrupt data, byte by byte and cut at every length of its head: never a crash, and whatever
// it accepts reads back as the stream it was given reads.
TEST(JpegStripRecoder, DamagedStreamsAreNeverMisread) {
    const Bytes plain = MakeStream(kGreyOdd, 80);
    CJpegHuffmanRecoder recoder;
    ASSERT_TRUE(recoder.Recode(nullptr, 0, plain.data(), plain.size()));
    uint32_t n = 7;
    for (int round = 0; round < 400; ++round) {
        Bytes s = plain;
        if (round < 200) {
            s.resize(size_t(round) * s.size() / 200);
        } else {
            for (int k = 0; k < 3; ++k) {
                n = n * 1664525u + 1013904223u;
                s[2 + (n >> 8) % (s.size() - 2)] = uint8_t(n >> 24);
            }
        }
        std::unique_ptr<uint8_t[]> exact(new uint8_t[s.size() + 1]);
        std::memcpy(exact.get(), s.data(), s.size());
        if (!recoder.Recode(nullptr, 0, exact.get(), s.size()))
            continue;
        const auto theirs = ReadCoefficients({}, s);
        if (!theirs.empty()) { // what libjpeg reads without a warning, the output holds as it stands
            EXPECT_TRUE(ReadCoefficients({}, recoder.Output()) == theirs) << "round " << round;
        }
    }
}

} // namespace huffman_recoder_test
