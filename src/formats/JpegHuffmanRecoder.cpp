#include "formats/JpegHuffmanRecoder.h"

#include "formats/JpegErrorManager.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <initializer_list>

namespace {

// The per-symbol steps are inlined into the recoding loop, so that the bit buffers stay in
// registers.
#define VELMORA_INLINE inline __attribute__((always_inline))
#define VELMORA_LAMBDA_INLINE __attribute__((always_inline))

// One of libjpeg's standard tables as the writer uses it: the code and its length for every
// symbol (length 0: no code), and the table's DHT contents.
struct StandardHuffmanTable {
    uint16_t code[256];
    uint8_t size[256];
    uint8_t bits[17]; // bits[n]: the number of codes of length n
    uint8_t values[256];
    int count = 0;
};

struct StandardHuffmanTables {
    StandardHuffmanTable dc[2], ac[2];
    bool ok = false;
};

void FillStandardTable(const JHUFF_TBL* from, StandardHuffmanTable& to) {
    std::memset(to.size, 0, sizeof to.size);
    std::memcpy(to.bits, from->bits, sizeof to.bits);
    int code = 0, k = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < from->bits[length] && k < 256; ++i, ++k, ++code) {
            const uint8_t symbol = from->huffval[k];
            to.values[k] = symbol;
            to.code[symbol] = uint16_t(code);
            to.size[symbol] = uint8_t(length);
        }
        code <<= 1;
    }
    to.count = k;
}

// The tables libjpeg's writer uses when it is not asked to optimise them, taken from libjpeg
// itself so that the fall-back coder writes exactly the same codes.
const StandardHuffmanTables& StandardTables() {
    static const StandardHuffmanTables tables = [] {
        StandardHuffmanTables t;
        jpeg_compress_struct c{};
        JpegErrorManager err{};
        c.err = InstallJpegErrorManager(err);
        if (setjmp(err.recover)) {
            jpeg_destroy_compress(&c);
            return t;
        }
        jpeg_create_compress(&c);
        c.in_color_space = JCS_YCbCr;
        c.input_components = 3;
        jpeg_set_defaults(&c);
        t.ok = true;
        for (int n = 0; n < 2; ++n) {
            if (!c.dc_huff_tbl_ptrs[n] || !c.ac_huff_tbl_ptrs[n]) {
                t.ok = false;
                break;
            }
            FillStandardTable(c.dc_huff_tbl_ptrs[n], t.dc[n]);
            FillStandardTable(c.ac_huff_tbl_ptrs[n], t.ac[n]);
        }
        jpeg_destroy_compress(&c);
        return t;
    }();
    return tables;
}

// True when one of the bytes of w is 0xFF.
inline bool HasFF64(uint64_t w) {
    const uint64_t x = ~w;
    return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
}

// Reads the entropy-coded data: stuffed zero bytes are dropped, and a marker ends the data.
// Past the end the bits are zeros; `pad` counts those bytes, so that a scan that used them can
// be told from one that ended inside its data.
struct EntropyReader {
    const uint8_t* p;
    const uint8_t* end;
    uint64_t acc = 0; // the next bits, first bit the highest
    int bits = 0;     // how many of acc's bits are loaded
    int pad = 0;

    // Loads at least 56 bits. Eight bytes without a 0xFF are loaded at once, as many of them as
    // fit counted in; the bits past those are the data's next bits too, so the next load puts
    // the same bits on them.
    VELMORA_INLINE void Fill() {
        if (end - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            w = __builtin_bswap64(w);
            if (!HasFF64(w)) {
                acc |= w >> bits;
                p += (63 - bits) >> 3;
                bits |= 56;
                return;
            }
        }
        while (bits <= 56) {
            uint64_t b = 0;
            if (p < end) {
                if (*p != 0xFF) {
                    b = *p++;
                } else if (end - p >= 2 && p[1] == 0x00) {
                    b = 0xFF;
                    p += 2;
                } else {
                    end = p; // a marker
                    ++pad;
                }
            } else {
                ++pad;
            }
            acc |= b << (56 - bits);
            bits += 8;
        }
    }

    // A symbol whose code is longer than the lookup's bits: its code length and symbol, false
    // when the bits are no code of the table. Needs 16 bits loaded.
    VELMORA_INLINE bool DecodeLong(const CJpegHuffmanRecoder::DecodeTable& t, int* length,
                                   int* symbol) const {
        for (int n = CJpegHuffmanRecoder::kLookBits + 1; n <= 16; ++n) {
            const int32_t code = int32_t(acc >> (64 - n));
            if (code <= t.maxCode[n]) {
                *length = n;
                *symbol = t.values[t.valueOffset[n] + code];
                return true;
            }
        }
        return false;
    }

    // Passes a code of `length` bits and takes the `extra` bits after it (0 to 16).
    VELMORA_INLINE uint32_t Take(int length, int extra) {
        const uint64_t after = acc << length;
        acc = after << extra;
        bits -= length + extra;
        return uint32_t(after >> 1 >> (63 - extra));
    }

    // Passes n bits (at most 56).
    VELMORA_INLINE void Skip(int n) {
        acc <<= n;
        bits -= n;
    }

    // Whether the scan so far used only bits that were in the data.
    bool InsideData() const { return bits >= 8 * pad; }
};

// Writes entropy-coded data with a zero byte stuffed after every 0xFF.
struct EntropyWriter {
    uint8_t* out;
    uint64_t acc = 0; // the last `bits` bits are still to be written
    int bits = 0;     // 0 to 7 between calls

    // n bits (1 to 32): every whole byte is written at once, eight bytes stored and the pointer
    // moved over the whole ones; a byte at a time when one of them is 0xFF. `out` has eight
    // bytes of room.
    VELMORA_INLINE void Put(uint64_t v, int n) {
        acc = acc << n | v;
        bits += n;
        const uint64_t w = acc << (64 - bits);
        const int bytes = bits >> 3;
        if (!HasFF64(w & ~(~0ull >> (8 * bytes)))) {
            const uint64_t be = __builtin_bswap64(w);
            std::memcpy(out, &be, 8);
            out += bytes;
        } else {
            for (int i = 0; i < bytes; ++i) {
                const uint8_t b = uint8_t(w >> (56 - 8 * i));
                *out++ = b;
                if (b == 0xFF)
                    *out++ = 0;
            }
        }
        bits &= 7;
    }

    // The last bits, the byte filled with ones.
    void Finish() {
        const int fill = (8 - bits % 8) % 8;
        acc = acc << fill | ((1u << fill) - 1);
        bits += fill;
        while (bits > 0) {
            bits -= 8;
            const uint8_t b = uint8_t(acc >> bits);
            *out++ = b;
            if (b == 0xFF)
                *out++ = 0;
        }
    }
};

// A DHT table's decoding tables; false when its counts give more codes than a length holds.
bool BuildDecodeTable(const uint8_t* counts, const uint8_t* values, int total,
                      CJpegHuffmanRecoder::DecodeTable& t) {
    constexpr int kLook = CJpegHuffmanRecoder::kLookBits;
    std::memset(t.look, 0, sizeof t.look);
    std::memcpy(t.values, values, size_t(total));
    int code = 0, k = 0;
    for (int length = 1; length <= 16; ++length) {
        const int n = counts[length - 1];
        if (code + n >= (1 << length)) // no code may be all ones
            return false;
        t.valueOffset[length] = k - code;
        t.maxCode[length] = n ? code + n - 1 : -1;
        for (int i = 0; i < n; ++i, ++code, ++k)
            if (length <= kLook) {
                const int first = code << (kLook - length);
                const uint16_t entry = uint16_t(length << 8 | values[k]);
                for (int j = 0; j < 1 << (kLook - length); ++j)
                    t.look[first + j] = entry;
            }
        code <<= 1;
    }
    t.maxCode[17] = INT32_MAX;
    t.defined = true;
    return true;
}

// The entry of a symbol read with a code of `length` bits and written with `out`.
VELMORA_INLINE CJpegHuffmanRecoder::Transcode MakeTranscode(int symbol, int length, bool ac,
                                                            const StandardHuffmanTable& out) {
    CJpegHuffmanRecoder::Transcode e{};
    e.inLength = uint8_t(length);
    const int extra = ac ? symbol & 15 : symbol, run = symbol >> 4;
    if (!out.size[symbol] || extra > 16)
        return e; // outLength 0: the symbol cannot be written
    e.extra = uint8_t(extra);
    e.advance = uint8_t(!ac ? 0 : extra ? run + 1 : run == 15 ? 16 : 0);
    e.outLength = uint8_t(out.size[symbol] + extra);
    e.outBits = uint32_t(out.code[symbol]) << extra;
    return e;
}

// The lookup of the symbols that `in` codes in kLookBits bits or less, each written with `out`.
void BuildTranscodeTable(const CJpegHuffmanRecoder::DecodeTable& in, bool ac, const StandardHuffmanTable& out,
                         CJpegHuffmanRecoder::Transcode* table) {
    for (int i = 0; i < 1 << CJpegHuffmanRecoder::kLookBits; ++i) {
        const unsigned e = in.look[i];
        table[i] = e ? MakeTranscode(int(e & 0xFF), int(e >> 8), ac, out) : CJpegHuffmanRecoder::Transcode{};
    }
}

using SymbolRun = CJpegHuffmanRecoder::SymbolRun;
constexpr int kRunBits = CJpegHuffmanRecoder::kRunBits;
static_assert(kRunBits >= CJpegHuffmanRecoder::kLookBits && kRunBits <= 16);
// The AC runs of one table for windows of 0 to kRunBits bits: those of n bits are the 1 << n
// entries from (1 << n) - 1 on.
constexpr size_t kAcRunEntries = size_t(2) << kRunBits;
constexpr size_t kStartRunEntries = size_t(1) << kRunBits;

// The run of the n bits of x: the symbol `t` read at their top, then the longest run the AC
// levels give for the bits after it (none after an EOB).
SymbolRun RunFrom(const CJpegHuffmanRecoder::Transcode& t, uint32_t x, int n, bool ac,
                  const SymbolRun* acLevels) {
    SymbolRun r{};
    const int taken = t.inLength + t.extra;
    if (!t.inLength || !t.outLength || taken > n)
        return r;
    const int left = n - taken;
    r.inBits = uint8_t(taken);
    r.outLength = t.outLength;
    r.outBits = t.outBits | ((x >> left) & ((1u << t.extra) - 1));
    r.advance = ac ? t.advance : 0;
    r.end = ac && !t.advance;
    if (r.end)
        return r;
    const SymbolRun& rest = acLevels[(size_t(1) << left) - 1 + (x & ((1u << left) - 1))];
    if (rest.inBits && r.outLength + rest.outLength <= 32 && r.advance + rest.advance <= 62) {
        r.outBits = uint32_t(uint64_t(r.outBits) << rest.outLength | rest.outBits);
        r.inBits = uint8_t(r.inBits + rest.inBits);
        r.outLength = uint8_t(r.outLength + rest.outLength);
        r.advance = uint8_t(r.advance + rest.advance);
        r.end = rest.end;
    }
    return r;
}

// The AC runs of a table's lookup, level by level: each run is its first symbol and a run of the
// level below.
void BuildAcRuns(const CJpegHuffmanRecoder::Transcode* look, SymbolRun* levels) {
    constexpr int kLook = CJpegHuffmanRecoder::kLookBits;
    levels[0] = SymbolRun{};
    for (int n = 1; n <= kRunBits; ++n) {
        SymbolRun* level = levels + (size_t(1) << n) - 1;
        for (uint32_t x = 0; x < (1u << n); ++x)
            level[x] = RunFrom(look[n >= kLook ? x >> (n - kLook) : x << (kLook - n)], x, n, true, levels);
    }
}

// The runs a block starts with: its DC difference, then AC symbols.
void BuildStartRuns(const CJpegHuffmanRecoder::Transcode* dcLook, const SymbolRun* acLevels,
                    SymbolRun* start) {
    for (uint32_t x = 0; x < kStartRunEntries; ++x)
        start[x] =
            RunFrom(dcLook[x >> (kRunBits - CJpegHuffmanRecoder::kLookBits)], x, kRunBits, false, acLevels);
}

// The entry of the next symbol (the bits loaded); `slow` holds it when its code is longer than
// the lookup's bits. Null when the bits are no code of the table.
VELMORA_INLINE const CJpegHuffmanRecoder::Transcode* NextSymbol(EntropyReader& in,
                                                                const CJpegHuffmanRecoder::Transcode* look,
                                                                const CJpegHuffmanRecoder::DecodeTable& table,
                                                                bool ac, const StandardHuffmanTable& outTable,
                                                                CJpegHuffmanRecoder::Transcode& slow) {
    const CJpegHuffmanRecoder::Transcode* e = &look[in.acc >> (64 - CJpegHuffmanRecoder::kLookBits)];
    if (e->inLength)
        return e;
    int length = 0, symbol = 0;
    if (!in.DecodeLong(table, &length, &symbol))
        return nullptr;
    slow = MakeTranscode(symbol, length, ac, outTable);
    return &slow;
}

// The most bytes one block can take in the output: 64 symbols of at most 16 + 11 bits, every
// byte stuffed.
constexpr size_t kMaxBlockBytes = 64 * 27 / 8 * 2 + 2;

} // namespace

int CJpegHuffmanRecoder::OutputTable(int index, int components) {
    return components == 3 && index > 0 ? 1 : 0;
}

bool CJpegHuffmanRecoder::ReadHead(const uint8_t* tables, size_t tablesSize, const uint8_t* strip,
                                   size_t stripSize, size_t* dataStart) {
    m_out.clear();
    if (!StandardTables().ok || !strip)
        return false;
    for (int n = 0; n < 4; ++n) {
        m_dc[n].defined = m_ac[n].defined = false;
        m_quantDefined[n] = false;
    }
    m_haveFrame = false;
    m_otherSegments = false;
    m_componentCount = 0;
    m_frame.clear();
    if (tables && tablesSize > 4 && !ReadMarkers(tables, tablesSize, true, nullptr))
        return false;
    return ReadMarkers(strip, stripSize, false, dataStart);
}

bool CJpegHuffmanRecoder::Recode(const uint8_t* tables, size_t tablesSize, const uint8_t* strip,
                                 size_t stripSize) {
    size_t dataStart = 0;
    if (!ReadHead(tables, tablesSize, strip, stripSize, &dataStart))
        return false;
    WriteHead();
    if (!CodeScan<true>(strip + dataStart, strip + stripSize)) {
        m_out.clear();
        return false;
    }
    return true;
}

bool CJpegHuffmanRecoder::Check(const uint8_t* tables, size_t tablesSize, const uint8_t* strip,
                                size_t stripSize) {
    size_t dataStart = 0;
    if (stripSize < 4 || strip[stripSize - 2] != 0xFF || strip[stripSize - 1] != 0xD9 ||
        !ReadHead(tables, tablesSize, strip, stripSize, &dataStart) || dataStart > stripSize - 2)
        return false;
    return CodeScan<false>(strip + dataStart, strip + stripSize - 2);
}

CJpegHuffmanRecoder::HeadFacts CJpegHuffmanRecoder::Head() const {
    HeadFacts facts;
    if (!m_haveFrame)
        return facts;
    facts.width = m_width;
    facts.height = m_height;
    facts.components = m_componentCount;
    facts.otherSegments = m_otherSegments;
    for (int c = 0; c < m_componentCount; ++c) {
        facts.h[c] = m_components[c].h;
        facts.v[c] = m_components[c].v;
        // A defined table's bytes: 16 counts of codes by length, then the symbols.
        const std::vector<uint8_t>& dc = m_tableBytes[0][m_components[c].dc];
        for (size_t i = 16; i < dc.size(); ++i)
            facts.largestDcCategory = std::max<int>(facts.largestDcCategory, dc[i]);
    }
    return facts;
}

bool CJpegHuffmanRecoder::ReadMarkers(const uint8_t* p, size_t n, bool tablesOnly, size_t* dataStart) {
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return false;
    size_t i = 2;
    for (;;) {
        if (i + 2 > n || p[i] != 0xFF)
            return false;
        const uint8_t marker = p[i + 1];
        if (marker == 0xFF) { // a fill byte
            ++i;
            continue;
        }
        if (marker == 0xD9)
            return tablesOnly;
        if (i + 4 > n)
            return false;
        const size_t length = size_t(p[i + 2]) << 8 | p[i + 3];
        if (length < 2 || i + 2 + length > n)
            return false;
        const uint8_t* segment = p + i + 4;
        const size_t size = length - 2;
        bool ok = true;
        if (marker == 0xC4)
            ok = ReadHuffmanTables(segment, size);
        else if (marker == 0xDB)
            ok = ReadQuantisationTables(segment, size);
        else if (marker == 0xC0 || marker == 0xC1)
            ok = !tablesOnly && ReadFrame(p + i, length + 2);
        else if (marker == 0xDD)
            ok = size == 2 && segment[0] == 0 && segment[1] == 0; // restart markers: not here
        else if (marker == 0xDA) {
            if (tablesOnly || !ReadScan(segment, size))
                return false;
            *dataStart = i + 2 + length;
            return true;
        } else {
            ok = (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
            m_otherSegments = true;
        }
        if (!ok)
            return false;
        i += 2 + length;
    }
}

bool CJpegHuffmanRecoder::ReadHuffmanTables(const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        if (i + 17 > n)
            return false;
        const int tableClass = p[i] >> 4, id = p[i] & 15;
        if (tableClass > 1 || id > 3)
            return false;
        int total = 0;
        for (int k = 1; k <= 16; ++k)
            total += p[i + k];
        if (total > 256 || i + 17 + size_t(total) > n)
            return false;
        DecodeTable& t = tableClass == 0 ? m_dc[id] : m_ac[id];
        // Strips that share their tables (a TIFF's JPEGTables) give the same table every time:
        // it is built once.
        std::vector<uint8_t>& was = m_tableBytes[tableClass][id];
        if (was.size() == 16 + size_t(total) && std::equal(was.begin(), was.end(), p + i + 1)) {
            t.defined = true;
        } else {
            ++m_tablesVersion;
            was.clear();
            if (!BuildDecodeTable(p + i + 1, p + i + 17, total, t)) {
                t.defined = false;
                return false;
            }
            was.assign(p + i + 1, p + i + 17 + total);
        }
        i += 17 + size_t(total);
    }
    return true;
}

bool CJpegHuffmanRecoder::ReadQuantisationTables(const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        const int precision = p[i] >> 4, id = p[i] & 15;
        const size_t size = precision ? 128 : 64;
        if (precision > 1 || id > 3 || i + 1 + size > n)
            return false;
        std::memcpy(m_quant[id], p + i, 1 + size);
        m_quantDefined[id] = true;
        i += 1 + size;
    }
    return true;
}

bool CJpegHuffmanRecoder::ReadFrame(const uint8_t* p, size_t n) {
    // p: the whole segment, marker and length included.
    if (m_haveFrame || n < 10)
        return false;
    const int count = p[9];
    if (p[4] != 8 || count < 1 || count > 4 || n != 10 + 3 * size_t(count))
        return false;
    m_height = uint32_t(p[5]) << 8 | p[6];
    m_width = uint32_t(p[7]) << 8 | p[8];
    if (m_height == 0 || m_width == 0) // a height given after the scan is not taken
        return false;
    for (int c = 0; c < count; ++c) {
        Component& k = m_components[c];
        k.id = p[10 + 3 * c];
        k.h = p[11 + 3 * c] >> 4;
        k.v = p[11 + 3 * c] & 15;
        k.quant = p[12 + 3 * c];
        if (k.h < 1 || k.h > 4 || k.v < 1 || k.v > 4 || k.quant > 3)
            return false;
    }
    m_componentCount = count;
    m_frame.assign(p, p + n);
    m_haveFrame = true;
    return true;
}

bool CJpegHuffmanRecoder::ReadScan(const uint8_t* p, size_t n) {
    if (!m_haveFrame || n < 1 || p[0] != m_componentCount || n != 4 + 2 * size_t(m_componentCount))
        return false;
    for (int c = 0; c < m_componentCount; ++c) {
        Component& k = m_components[c];
        // The scan holds the frame's components in the frame's order.
        if (p[1 + 2 * c] != k.id)
            return false;
        k.dc = p[2 + 2 * c] >> 4;
        k.ac = p[2 + 2 * c] & 15;
        if (k.dc > 3 || k.ac > 3 || !m_dc[k.dc].defined || !m_ac[k.ac].defined || !m_quantDefined[k.quant])
            return false;
    }
    const uint8_t* tail = p + 1 + 2 * m_componentCount;
    if (tail[0] != 0 || tail[1] != 63 || tail[2] != 0)
        return false;
    return true;
}

void CJpegHuffmanRecoder::WriteHead() {
    const StandardHuffmanTables& standard = StandardTables();
    auto put = [this](std::initializer_list<uint8_t> bytes) { m_out.insert(m_out.end(), bytes); };
    auto segment = [&](uint8_t marker, size_t length) {
        put({0xFF, marker, uint8_t(length >> 8), uint8_t(length)});
    };
    put({0xFF, 0xD8});
    bool quantWritten[4] = {};
    for (int c = 0; c < m_componentCount; ++c) {
        const int q = m_components[c].quant;
        if (quantWritten[q])
            continue;
        quantWritten[q] = true;
        const size_t size = m_quant[q][0] >> 4 ? 128 : 64;
        segment(0xDB, 3 + size);
        m_out.insert(m_out.end(), m_quant[q], m_quant[q] + 1 + size);
    }
    bool chrominance = false;
    for (int c = 0; c < m_componentCount; ++c)
        chrominance = chrominance || OutputTable(c, m_componentCount) == 1;
    for (int t = 0; t < (chrominance ? 2 : 1); ++t)
        for (int tableClass = 0; tableClass < 2; ++tableClass) {
            const StandardHuffmanTable& table = tableClass == 0 ? standard.dc[t] : standard.ac[t];
            segment(0xC4, 3 + 16 + size_t(table.count));
            m_out.push_back(uint8_t(tableClass << 4 | t));
            m_out.insert(m_out.end(), table.bits + 1, table.bits + 17);
            m_out.insert(m_out.end(), table.values, table.values + table.count);
        }
    m_out.insert(m_out.end(), m_frame.begin(), m_frame.end());
    segment(0xDA, 6 + 2 * size_t(m_componentCount));
    m_out.push_back(uint8_t(m_componentCount));
    for (int c = 0; c < m_componentCount; ++c) {
        const int t = OutputTable(c, m_componentCount);
        put({uint8_t(m_components[c].id), uint8_t(t << 4 | t)});
    }
    put({0, 63, 0});
}

template <bool kWrite> bool CJpegHuffmanRecoder::CodeScan(const uint8_t* data, const uint8_t* end) {
    const StandardHuffmanTables& standard = StandardTables();
    constexpr size_t kEntries = size_t(1) << kLookBits;
    m_transcode.resize(8 * kEntries);
    m_runs.resize(4 * (kAcRunEntries + kStartRunEntries));
    // The lookups and runs depend on the tables and on which component reads with which; they
    // stay from the last scan when neither changed.
    uint32_t uses = uint32_t(m_componentCount);
    for (int c = 0; c < m_componentCount; ++c)
        uses = uses << 4 | uint32_t(m_components[c].dc << 2 | m_components[c].ac);
    const bool build = !m_lookupsBuilt || m_builtVersion != m_tablesVersion || m_builtUses != uses;
    // The blocks of one MCU: the tables for each, in order.
    struct Block {
        const DecodeTable* dc;
        const DecodeTable* ac;
        const Transcode* dcLook;
        const Transcode* acLook;
        const StandardHuffmanTable* outDc;
        const StandardHuffmanTable* outAc;
        const SymbolRun* start;  // runs at the block's start
        const SymbolRun* acRuns; // runs of AC symbols, kRunBits bits
        const SymbolRun* acLevels;
    };
    // Each component's lookups, shared by components that read and write with the same tables.
    Block kinds[4];
    for (int c = 0; c < m_componentCount; ++c) {
        const int t = OutputTable(c, m_componentCount);
        Block& kind = kinds[c];
        kind = {&m_dc[m_components[c].dc],
                &m_ac[m_components[c].ac],
                nullptr,
                nullptr,
                &standard.dc[t],
                &standard.ac[t],
                nullptr,
                nullptr,
                nullptr};
        for (int before = 0; before < c; ++before)
            if (kinds[before].dc == kind.dc && kinds[before].outDc == kind.outDc)
                kind.dcLook = kinds[before].dcLook;
        for (int before = 0; before < c; ++before)
            if (kinds[before].ac == kind.ac && kinds[before].outAc == kind.outAc)
                kind.acLook = kinds[before].acLook;
        if (!kind.dcLook) {
            Transcode* look = m_transcode.data() + size_t(2 * c) * kEntries;
            if (build)
                BuildTranscodeTable(*kind.dc, false, *kind.outDc, look);
            kind.dcLook = look;
        }
        if (!kind.acLook) {
            Transcode* look = m_transcode.data() + size_t(2 * c + 1) * kEntries;
            if (build)
                BuildTranscodeTable(*kind.ac, true, *kind.outAc, look);
            kind.acLook = look;
        }
        for (int before = 0; before < c; ++before)
            if (kinds[before].acLook == kind.acLook) {
                kind.acLevels = kinds[before].acLevels;
                if (kinds[before].dcLook == kind.dcLook)
                    kind.start = kinds[before].start;
            }
        SymbolRun* runs = m_runs.data() + size_t(c) * (kAcRunEntries + kStartRunEntries);
        if (!kind.acLevels) {
            if (build)
                BuildAcRuns(kind.acLook, runs);
            kind.acLevels = runs;
        }
        if (!kind.start) {
            if (build)
                BuildStartRuns(kind.dcLook, kind.acLevels, runs + kAcRunEntries);
            kind.start = runs + kAcRunEntries;
        }
        kind.acRuns = kind.acLevels + kStartRunEntries - 1;
    }
    m_lookupsBuilt = true;
    m_builtVersion = m_tablesVersion;
    m_builtUses = uses;
    Block blocks[10];
    int blockCount = 0;
    uint32_t across = 0, down = 0;
    if (m_componentCount == 1) {
        // One component: its blocks one at a time, whatever its sampling factors.
        across = (m_width + 7) / 8;
        down = (m_height + 7) / 8;
        blocks[blockCount++] = kinds[0];
    } else {
        int hMax = 1, vMax = 1;
        for (int c = 0; c < m_componentCount; ++c) {
            hMax = std::max(hMax, m_components[c].h);
            vMax = std::max(vMax, m_components[c].v);
        }
        for (int c = 0; c < m_componentCount; ++c)
            for (int b = 0; b < m_components[c].h * m_components[c].v; ++b) {
                if (blockCount == 10)
                    return false;
                blocks[blockCount++] = kinds[c];
            }
        across = (m_width + 8 * uint32_t(hMax) - 1) / (8 * uint32_t(hMax));
        down = (m_height + 8 * uint32_t(vMax) - 1) / (8 * uint32_t(vMax));
    }
    const uint64_t mcus = uint64_t(across) * down;
    [[maybe_unused]] const size_t mcuBytes = size_t(blockCount) * kMaxBlockBytes;
    [[maybe_unused]] const size_t headSize = m_out.size();
    // A first guess at the size: the data coded anew is about as long as the input.
    if constexpr (kWrite)
        m_out.resize(headSize + size_t(end - data) + (size_t(end - data) >> 2) + mcuBytes + 64);
    EntropyReader in{data, end};
    [[maybe_unused]] EntropyWriter out{m_out.data() + headSize};
    Transcode slow{};
    for (uint64_t m = 0; m < mcus; ++m) {
        if constexpr (kWrite) {
            const size_t used = size_t(out.out - m_out.data());
            if (m_out.size() - used < mcuBytes + 16) {
                m_out.resize(m_out.size() + std::max(m_out.size() / 2, mcuBytes + 16));
                out.out = m_out.data() + used;
            }
        }
        for (int b = 0; b < blockCount; ++b) {
            const Block& block = blocks[b];
            // Most blocks are a few short symbols: as many whole symbols as the next kRunBits
            // bits hold are taken at once, the others one by one.
            in.Fill();
            const SymbolRun* run = &block.start[in.acc >> (64 - kRunBits)];
            int k = 1;
            bool ended = false;
            // A run taken whole, or one symbol on its own (null when it cannot be read or written).
            const auto takeRun = [&](const SymbolRun* r) VELMORA_LAMBDA_INLINE {
                in.Skip(r->inBits);
                if constexpr (kWrite)
                    out.Put(r->outBits, r->outLength);
                k += r->advance;
                ended = r->end;
            };
            const auto takeSymbol = [&](const Transcode* look, const DecodeTable& table, bool ac,
                                        const StandardHuffmanTable& outTable) VELMORA_LAMBDA_INLINE {
                const Transcode* e = NextSymbol(in, look, table, ac, outTable, slow);
                if (!e || !e->outLength)
                    return static_cast<const Transcode*>(nullptr);
                const uint32_t bits = in.Take(e->inLength, e->extra);
                if constexpr (kWrite)
                    out.Put(e->outBits | bits, e->outLength);
                return e;
            };
            if (run->inBits)
                takeRun(run);
            else if (!takeSymbol(block.dcLook, *block.dc, false, *block.outDc)) // the DC difference
                return false;
            // The AC coefficients: runs of zeros and sizes, ZRL for 16 zeros, EOB for the rest.
            while (!ended && k < 64) {
                in.Fill();
                run = &block.acRuns[in.acc >> (64 - kRunBits)];
                if (run->inBits && k + run->advance < 64) {
                    takeRun(run);
                    continue;
                }
                const Transcode* e = takeSymbol(block.acLook, *block.ac, true, *block.outAc);
                if (!e)
                    return false;
                if (!e->advance)
                    break; // EOB
                k += e->advance;
                if (k > 64)
                    return false;
            }
        }
        if (!in.InsideData())
            return false; // the data ended before the image
    }
    if constexpr (!kWrite) {
        // Every byte was read (no marker cut the data short) and no more than the last byte's
        // fill bits are left over.
        return in.end == end && in.p == end && in.bits - 8 * in.pad < 8;
    }
    out.Finish();
    m_out.resize(size_t(out.out - m_out.data()));
    m_out.insert(m_out.end(), {0xFF, 0xD9});
    return true;
}

#undef VELMORA_INLINE
#undef VELMORA_LAMBDA_INLINE
