#include "formats/Group4Walker.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// The codes of T.4/T.6, most significant bit first, as the recommendation lists them.
struct CodeText {
    const char* bits;
    uint16_t run;
};

constexpr CodeText kWhiteCodes[] = {
    {"00110101", 0},     {"000111", 1},       {"0111", 2},         {"1000", 3},         {"1011", 4},
    {"1100", 5},         {"1110", 6},         {"1111", 7},         {"10011", 8},        {"10100", 9},
    {"00111", 10},       {"01000", 11},       {"001000", 12},      {"000011", 13},      {"110100", 14},
    {"110101", 15},      {"101010", 16},      {"101011", 17},      {"0100111", 18},     {"0001100", 19},
    {"0001000", 20},     {"0010111", 21},     {"0000011", 22},     {"0000100", 23},     {"0101000", 24},
    {"0101011", 25},     {"0010011", 26},     {"0100100", 27},     {"0011000", 28},     {"00000010", 29},
    {"00000011", 30},    {"00011010", 31},    {"00011011", 32},    {"00010010", 33},    {"00010011", 34},
    {"00010100", 35},    {"00010101", 36},    {"00010110", 37},    {"00010111", 38},    {"00101000", 39},
    {"00101001", 40},    {"00101010", 41},    {"00101011", 42},    {"00101100", 43},    {"00101101", 44},
    {"00000100", 45},    {"00000101", 46},    {"00001010", 47},    {"00001011", 48},    {"01010010", 49},
    {"01010011", 50},    {"01010100", 51},    {"01010101", 52},    {"00100100", 53},    {"00100101", 54},
    {"01011000", 55},    {"01011001", 56},    {"01011010", 57},    {"01011011", 58},    {"01001010", 59},
    {"01001011", 60},    {"00110010", 61},    {"00110011", 62},    {"00110100", 63},    {"11011", 64},
    {"10010", 128},      {"010111", 192},     {"0110111", 256},    {"00110110", 320},   {"00110111", 384},
    {"01100100", 448},   {"01100101", 512},   {"01101000", 576},   {"01100111", 640},   {"011001100", 704},
    {"011001101", 768},  {"011010010", 832},  {"011010011", 896},  {"011010100", 960},  {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280}, {"011011010", 1344},
    {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536}, {"010011010", 1600}, {"011000", 1664},
    {"010011011", 1728},
};

constexpr CodeText kBlackCodes[] = {
    {"0000110111", 0},
    {"010", 1},
    {"11", 2},
    {"10", 3},
    {"011", 4},
    {"0011", 5},
    {"0010", 6},
    {"00011", 7},
    {"000101", 8},
    {"000100", 9},
    {"0000100", 10},
    {"0000101", 11},
    {"0000111", 12},
    {"00000100", 13},
    {"00000111", 14},
    {"000011000", 15},
    {"0000010111", 16},
    {"0000011000", 17},
    {"0000001000", 18},
    {"00001100111", 19},
    {"00001101000", 20},
    {"00001101100", 21},
    {"00000110111", 22},
    {"00000101000", 23},
    {"00000010111", 24},
    {"00000011000", 25},
    {"000011001010", 26},
    {"000011001011", 27},
    {"000011001100", 28},
    {"000011001101", 29},
    {"000001101000", 30},
    {"000001101001", 31},
    {"000001101010", 32},
    {"000001101011", 33},
    {"000011010010", 34},
    {"000011010011", 35},
    {"000011010100", 36},
    {"000011010101", 37},
    {"000011010110", 38},
    {"000011010111", 39},
    {"000001101100", 40},
    {"000001101101", 41},
    {"000011011010", 42},
    {"000011011011", 43},
    {"000001010100", 44},
    {"000001010101", 45},
    {"000001010110", 46},
    {"000001010111", 47},
    {"000001100100", 48},
    {"000001100101", 49},
    {"000001010010", 50},
    {"000001010011", 51},
    {"000000100100", 52},
    {"000000110111", 53},
    {"000000111000", 54},
    {"000000100111", 55},
    {"000000101000", 56},
    {"000001011000", 57},
    {"000001011001", 58},
    {"000000101011", 59},
    {"000000101100", 60},
    {"000001011010", 61},
    {"000001100110", 62},
    {"000001100111", 63},
    {"0000001111", 64},
    {"000011001000", 128},
    {"000011001001", 192},
    {"000001011011", 256},
    {"000000110011", 320},
    {"000000110100", 384},
    {"000000110101", 448},
    {"0000001101100", 512},
    {"0000001101101", 576},
    {"0000001001010", 640},
    {"0000001001011", 704},
    {"0000001001100", 768},
    {"0000001001101", 832},
    {"0000001110010", 896},
    {"0000001110011", 960},
    {"0000001110100", 1024},
    {"0000001110101", 1088},
    {"0000001110110", 1152},
    {"0000001110111", 1216},
    {"0000001010010", 1280},
    {"0000001010011", 1344},
    {"0000001010100", 1408},
    {"0000001010101", 1472},
    {"0000001011010", 1536},
    {"0000001011011", 1600},
    {"0000001100100", 1664},
    {"0000001100101", 1728},
};

// The long make-up codes both colours share.
constexpr CodeText kSharedMakeUpCodes[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

enum Kind : uint8_t { None = 0, Term, MakeUp, Pass, Horizontal, Vertical };

// What the next bits of the data start with: its kind, its length in bits (0: no code of the
// table starts so) and its value (a run, or a vertical offset + 3).
struct Entry {
    uint8_t kind = None;
    uint8_t length = 0;
    uint16_t value = 0;
};

constexpr int kModeBits = 7;
constexpr int kWhiteBits = 12;
constexpr int kBlackBits = 13;

// What the next kGroupBits bits start with, in one look-up. Vertical codes, as many of them as are
// whole in the bits (up to kMostInGroup): their count in the low four bits, then each one's
// offset + 3 in three bits, the first lowest, and from bit 16 on, eight bits for each, the length
// in bits of the codes up to and including it. Bits that start with another code: a count of 0
// and the code's kind in the next four bits.
constexpr int kGroupBits = 8;
// At most this many vertical codes are taken from one look-up: a longer group, whose length
// varies from look-up to look-up, costs more in mispredicted loop ends than it saves in look-ups.
constexpr uint32_t kMostInGroup = 2;

static_assert(4 + 3 * kMostInGroup <= 16 && 16 + 8 * kMostInGroup <= 32, "a group's codes fit its entry");

// Both runs of a horizontal code whose two terminating codes lie whole in the next kPairBits bits,
// in one look-up (a page of dots or fine print is mostly such pairs): their lengths together in
// the low four bits (0: not such a pair), the first run in the next six, the second above them.
// One table for a white run first, one for a black run first.
constexpr int kPairBits = 12;
static_assert(kPairBits < 16, "the pair's length fits its four bits");

// The lengths of the pass (0001) and horizontal (001) mode codes.
constexpr int kPassBits = 4;
constexpr int kHorizontalBits = 3;

struct Tables {
    Entry mode[1 << kModeBits];
    uint32_t steps[1 << kGroupBits];
    uint16_t pairs[2][1 << kPairBits];
    Entry white[1 << kWhiteBits];
    Entry black[1 << kBlackBits];
};

// Fills every entry of a lookup on `bits` bits whose index starts with the code.
void Enter(Entry* table, int bits, const char* code, Kind kind, uint16_t value) {
    const int length = int(std::strlen(code));
    uint32_t prefix = 0;
    for (int i = 0; i < length; ++i)
        prefix = prefix << 1 | uint32_t(code[i] == '1');
    const uint32_t first = prefix << (bits - length);
    for (uint32_t k = 0; k < (1u << (bits - length)); ++k)
        table[first + k] = Entry{kind, uint8_t(length), value};
}

Tables MakeTables() {
    Tables t;
    for (const CodeText& c : kWhiteCodes)
        Enter(t.white, kWhiteBits, c.bits, c.run < 64 ? Term : MakeUp, c.run);
    for (const CodeText& c : kBlackCodes)
        Enter(t.black, kBlackBits, c.bits, c.run < 64 ? Term : MakeUp, c.run);
    for (const CodeText& c : kSharedMakeUpCodes) {
        Enter(t.white, kWhiteBits, c.bits, MakeUp, c.run);
        Enter(t.black, kBlackBits, c.bits, MakeUp, c.run);
    }
    // The modes; the extension (0000001) and end-of-line (0000000) codes stay unknown: libtiff
    // reports either inside a row.
    Enter(t.mode, kModeBits, "0001", Pass, 0);
    Enter(t.mode, kModeBits, "001", Horizontal, 0);
    Enter(t.mode, kModeBits, "1", Vertical, 3);
    Enter(t.mode, kModeBits, "011", Vertical, 4);
    Enter(t.mode, kModeBits, "000011", Vertical, 5);
    Enter(t.mode, kModeBits, "0000011", Vertical, 6);
    Enter(t.mode, kModeBits, "010", Vertical, 2);
    Enter(t.mode, kModeBits, "000010", Vertical, 1);
    Enter(t.mode, kModeBits, "0000010", Vertical, 0);
    const auto codeAt = [&](const Entry* table, int bits, uint32_t index) {
        // The code the kPairBits bits of `index` start with (zero bits after them).
        return table[bits >= kPairBits ? index << (bits - kPairBits) : index >> (kPairBits - bits)];
    };
    for (int blackFirst = 0; blackFirst < 2; ++blackFirst) {
        const Entry* first = blackFirst ? t.black : t.white;
        const Entry* second = blackFirst ? t.white : t.black;
        const int firstBits = blackFirst ? kBlackBits : kWhiteBits;
        const int secondBits = blackFirst ? kWhiteBits : kBlackBits;
        for (uint32_t index = 0; index < (1u << kPairBits); ++index) {
            const Entry a = codeAt(first, firstBits, index);
            const uint32_t rest = (index << a.length) & ((1u << kPairBits) - 1);
            const Entry b = codeAt(second, secondBits, rest);
            const bool whole = a.kind == Term && b.kind == Term && a.length + b.length <= kPairBits;
            t.pairs[blackFirst][index] =
                whole ? uint16_t((a.length + b.length) | a.value << 4 | b.value << 10) : uint16_t(0);
        }
    }
    for (uint32_t index = 0; index < (1u << kGroupBits); ++index) {
        uint32_t codes = 0;
        int used = 0;
        for (;;) {
            const uint32_t next = (index << used) & ((1u << kGroupBits) - 1);
            const Entry e = t.mode[next >> (kGroupBits - kModeBits)];
            if (e.kind != Vertical || used + e.length > kGroupBits || (codes & 15) == kMostInGroup)
                break;
            codes |= uint32_t(e.value) << (4 + 3 * (codes & 15));
            used += e.length;
            codes |= uint32_t(used) << (16 + 8 * (codes & 15));
            ++codes;
        }
        // No vertical code first: the mode.
        const Entry first = t.mode[index >> (kGroupBits - kModeBits)];
        t.steps[index] = codes ? codes : uint32_t(first.kind) << 4;
    }
    return t;
}

const Tables& TheTables() {
    static const Tables tables = MakeTables();
    return tables;
}

uint8_t Reversed(uint8_t b) {
    b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// The data's bits, first bit highest, in a 64-bit window: `avail` of them are the data's, the rest
// of the window is zero or the data's next bits. Taking more bits than the data has leaves `avail`
// below zero, which the walk checks once a code (or a row) is done.
template <bool Reverse> struct BitSource {
    const uint8_t* p;
    const uint8_t* end;
    uint64_t acc = 0;
    int avail = 0;

    [[gnu::always_inline]] static uint64_t Load(const uint8_t* q) {
        uint64_t w;
        std::memcpy(&w, q, 8);
        w = __builtin_bswap64(w);
        if (Reverse) {
            w = (w >> 1 & 0x5555555555555555ull) | (w & 0x5555555555555555ull) << 1;
            w = (w >> 2 & 0x3333333333333333ull) | (w & 0x3333333333333333ull) << 2;
            w = (w >> 4 & 0x0F0F0F0F0F0F0F0Full) | (w & 0x0F0F0F0F0F0F0F0Full) << 4;
        }
        return w;
    }
    // At least 56 bits, or all the data has left. This and the look-ups of runs are inlined at
    // each of their places, all in the walk's innermost loop (the compiler left them out of line
    // in a large unit).
    [[gnu::always_inline]] void Fill() {
        if (end - p >= 8) [[likely]] {
            // Eight bytes at once; the bits past the whole bytes counted are the data's own and
            // are put in the same place again by the next fill.
            acc |= Load(p) >> avail;
            p += (63 - avail) >> 3;
            avail |= 56;
            return;
        }
        while (avail <= 56 && p < end) {
            const uint8_t b = Reverse ? Reversed(*p) : *p;
            acc |= uint64_t(b) << (56 - avail);
            ++p;
            avail += 8;
        }
    }
    uint32_t Peek(int n) const { return uint32_t(acc >> (64 - n)); }
    void Skip(int n) {
        acc <<= n;
        avail -= n;
    }
    // Whether nothing but zero bits is left.
    bool RestIsZero() const {
        if (acc != 0)
            return false;
        for (const uint8_t* q = p; q < end; ++q)
            if (*q)
                return false;
        return true;
    }
};

// A row is kept as the positions where its runs end, in order (a zero run repeats the position
// before it), then the row's width once more for the change after its end that the next row
// refers to. libtiff walks the row above by its runs; the positions are their sums, so every step
// it takes is a step here. Position -1 of a row is 0: a backward step from the first run reaches
// the row's start. Past the row's end come guard positions, each a row further on: a search for
// a change that reads them has gone beyond the row above, which the walk takes as libtiff's
// overrun.
constexpr size_t kGuardRuns = 2;

// A run of V0 codes copies the positions of the row above in pieces of this many, the last
// piece beyond the run's end (the positions there are not yet the row's).
constexpr int kCopyChunk = 8;

// The widest row the positions hold with their guards in 32 bits.
constexpr uint32_t kMaxWidth = 1u << 29;

// One run of a horizontal code in the colour of `table` (bits: its index width): make-up codes,
// then a terminating code; the position the run ends at is stored at *pa, and `zeroRun` notes a
// run of no pixels. False for a code the table does not have, a row that ends too long, or data
// that ended.
template <bool Reverse>
[[gnu::always_inline]] inline bool HorizontalRun(const Entry* table, int bits, BitSource<Reverse>& in,
                                                 int64_t width, int64_t& a0, int32_t*& pa, bool& zeroRun) {
    for (;;) {
        const Entry e = table[in.Peek(bits)];
        in.Skip(e.length);
        if (e.kind == Term) [[likely]] {
            a0 += e.value;
            zeroRun |= a0 == pa[-1];
            *pa++ = int32_t(a0);
            return true;
        }
        if (e.kind == None)
            return false;
        a0 += e.value;
        if (a0 > width || in.avail < 0)
            return false;
        in.Fill();
    }
}

template <bool Reverse>
bool Walk(const uint8_t* data, size_t size, int64_t width, uint32_t rows, std::vector<int32_t>& curRow,
          std::vector<int32_t>& refRow) {
    const Tables& t = TheTables();
    BitSource<Reverse> in{data, data + size};
    // A row of changes at every pixel has width + 1 runs, and two zero runs follow the last.
    // libtiff keeps at least twice the width; more runs than this are refused before that. A code
    // adds at most two runs and the end of a row two more: the count is checked before each code
    // that adds runs and at the end of the row.
    const size_t cap = size_t(width) + 4;
    // Two places before the row (the position before its start, and one a backward step past
    // it may reach before it is refused); after it, the guards and room for copies of a run of
    // V0 codes, made eight positions at a time.
    const size_t room = 2 + cap + 4 + kGuardRuns + kCopyChunk;
    curRow.resize(room);
    refRow.resize(room);
    int32_t* cur = curRow.data() + 2;
    int32_t* ref = refRow.data() + 2;
    cur[-2] = ref[-2] = cur[-1] = ref[-1] = 0;
    ref[0] = int32_t(width); // the row above the first is white
    ref[1] = int32_t(width);
    size_t refCount = 2;
    bool refHasZeroRun = false;
    // Each code starts with enough bits for any code but a long horizontal one, which fills again
    // as it goes. After vertical codes (most of a page of text, each a few bits) the window is
    // filled every time: that costs less than a test of whether it is due, which mispredicts;
    // after the other codes, it is filled when short.
    in.Fill();
    for (uint32_t row = 0; row < rows; ++row) {
        // The last position, the change after the row's end: a reference position before it is
        // still in the row above.
        const int32_t* const refLast = ref + refCount - 1;
        for (size_t g = 0; g < kGuardRuns; ++g)
            ref[refCount + g] = int32_t(width + int64_t(g + 1) * (width + 1));
        const int32_t* const curCap = cur + cap;
        int64_t a0 = 0;          // the position reached in the row
        int32_t* pa = cur;       // next position of this row
        const int32_t* pb = ref; // b1's place in the row above
        int64_t b1 = ref[0];     // next change in the row above
        bool zeroRun = false;    // whether this row has a run of no pixels
        // libtiff's CHECK_b1 (past a0, once the row has a run; a0 is at most the width here),
        // and whether b1 still lies in the row above: a run taken from past its end (libtiff
        // reads it from beyond the row) fails the next code that needs b1.
        const auto checkB1 = [&]() {
            if (pa != cur) {
                const int64_t last = std::min(a0, width - 1);
                while (b1 <= last) {
                    pb += 2;
                    b1 = *pb;
                }
            }
            return pb <= refLast;
        };
        while (a0 < width) {
            const uint32_t codes = t.steps[in.Peek(kGroupBits)];
            if (codes & 15) {
                if (int64_t(in.acc) < 0 && pb < refLast && b1 > a0) {
                    // A row of text mostly repeats the changes of the row above: a run of V0 codes
                    // (one bit each) takes the next changes of the row above as they are. In a row
                    // above without zero runs each of them lies past the one before, up to the row's
                    // end, so the run copies them at once; otherwise each must be past a0, as libtiff
                    // finds b1, and they are taken one by one.
                    const int ones = in.acc == ~uint64_t(0) ? 63 : __builtin_clzll(~in.acc);
                    const int most = int(std::min<int64_t>({ones, in.avail, curCap - pa}));
                    int used = 0;
                    if (!refHasZeroRun) {
                        used = int(std::min<int64_t>(most, refLast - pb));
                        if (used > 0) {
                            for (int k = 0; k < used; k += kCopyChunk)
                                std::memcpy(pa + k, pb + k, kCopyChunk * sizeof *pa);
                            pa += used;
                            pb += used;
                            a0 = pb[-1];
                            b1 = *pb;
                        }
                    } else {
                        while (used < most && a0 < width && pb < refLast && b1 > a0) {
                            a0 = b1;
                            *pa++ = int32_t(a0);
                            b1 = *++pb;
                            ++used;
                        }
                    }
                    if (used > 0) {
                        in.Skip(used);
                        in.Fill();
                        continue;
                    }
                }
                // Vertical codes, as many as one look-up found; the row may end after any of them.
                const uint32_t count = codes & 15;
                uint32_t taken = 0;
                for (;;) {
                    if (pa != cur)
                        while (b1 <= a0) { // CHECK_b1, as checkB1 with a0 inside the row
                            pb += 2;
                            b1 = *pb;
                        }
                    if (pb > refLast || pa >= curCap)
                        return false;
                    const int offset = int(codes >> (4 + 3 * taken) & 7) - 3;
                    if (b1 + offset < a0)
                        return false;
                    a0 = b1 + offset;
                    zeroRun |= a0 == pa[-1];
                    *pa++ = int32_t(a0);
                    // Back to the change before b1, or on to the next one (past the row's end: a
                    // guard, which the next code refuses); before the row's start is refused.
                    pb += offset >= 0 ? 1 : -1;
                    if (pb < ref - 1)
                        return false;
                    b1 = *pb;
                    if (++taken == count || a0 >= width)
                        break;
                }
                in.Skip(int(codes >> (8 + 8 * taken) & 255));
                in.Fill();
                continue;
            }
            // The mode's length is known from its kind, so the look-ups after it need not wait for
            // the one of the mode.
            switch (codes >> 4 & 15) {
            case Horizontal: {
                if (pa >= curCap)
                    return false;
                const bool blackFirst = ((pa - cur) & 1) != 0;
                const uint32_t pair =
                    t.pairs[blackFirst][in.Peek(kHorizontalBits + kPairBits) & ((1u << kPairBits) - 1)];
                bool ok = true;
                if (pair != 0) [[likely]] {
                    in.Skip(kHorizontalBits + int(pair & 15));
                    a0 += pair >> 4 & 63;
                    zeroRun |= a0 == pa[-1];
                    pa[0] = int32_t(a0);
                    a0 += pair >> 10;
                    zeroRun |= pair >> 10 == 0;
                    pa[1] = int32_t(a0);
                    pa += 2;
                } else {
                    in.Skip(kHorizontalBits);
                    // Make-up codes, or codes too long for the look-up. The usual pair is within
                    // the bits filled: the mode takes 3, a white code at most 12, a black one 13.
                    ok = blackFirst ? HorizontalRun(t.black, kBlackBits, in, width, a0, pa, zeroRun) &&
                                          HorizontalRun(t.white, kWhiteBits, in, width, a0, pa, zeroRun)
                                    : HorizontalRun(t.white, kWhiteBits, in, width, a0, pa, zeroRun) &&
                                          HorizontalRun(t.black, kBlackBits, in, width, a0, pa, zeroRun);
                }
                if (!ok || a0 > width || !checkB1())
                    return false;
                break;
            }
            case Pass:
                in.Skip(kPassBits);
                if (!checkB1() || pb >= refLast)
                    return false;
                a0 = *++pb;
                b1 = *++pb; // past the row's end: a guard, which the next code refuses
                break;
            default: // the vertical codes were taken above; what is left is no mode
                return false;
            }
            if (in.avail < 32)
                in.Fill();
        }
        if (a0 != width || in.avail < 0)
            return false;
        if (pa[-1] != a0)
            *pa++ = int32_t(a0); // the end of a run begun by passes or make-up codes
        *pa++ = int32_t(a0);     // the change after the row's end that the next row refers to
        if (pa > curCap)
            return false;
        refCount = size_t(pa - cur);
        refHasZeroRun = zeroRun;
        std::swap(cur, ref);
    }
    // After the last row: the end of the data, or an end-of-block code, with zero fill bits.
    in.Fill();
    if (in.RestIsZero())
        return true;
    for (int k = 0; k < 2; ++k) {
        in.Fill();
        if (in.avail < 12 || in.Peek(12) != 1)
            return false;
        in.Skip(12);
    }
    in.Fill();
    return in.RestIsZero();
}

} // namespace

bool CGroup4Walker::IsSound(const uint8_t* data, size_t size, uint32_t width, uint32_t rows, bool msbFirst) {
    if (!data || size == 0 || width == 0 || width > kMaxWidth || rows == 0)
        return false;
    return msbFirst ? Walk<false>(data, size, width, rows, m_rows[0], m_rows[1])
                    : Walk<true>(data, size, width, rows, m_rows[0], m_rows[1]);
}
