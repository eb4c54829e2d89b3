#include "formats/TextLayerFontProgram.h"

#include <array>
#include <string>

namespace {

struct Table {
    const char* tag;
    std::vector<uint8_t> data;
};

void U16(std::vector<uint8_t>& out, int v) {
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    out.push_back(static_cast<uint8_t>(v & 0xFF));
}

void U32(std::vector<uint8_t>& out, uint32_t v) {
    U16(out, static_cast<int>(v >> 16));
    U16(out, static_cast<int>(v & 0xFFFF));
}

uint32_t Checksum(const std::vector<uint8_t>& data) {
    uint32_t sum = 0;
    for (size_t i = 0; i < data.size(); i += 4) {
        uint32_t word = 0;
        for (size_t k = 0; k < 4; ++k)
            word = (word << 8) | (i + k < data.size() ? data[i + k] : 0);
        sum += word;
    }
    return sum;
}

constexpr int kGlyphs = 2;
constexpr int kUnitsPerEm = 1000;
constexpr int kAscent = 800;
constexpr int kDescent = -200;

std::vector<uint8_t> Head() {
    std::vector<uint8_t> t;
    U32(t, 0x00010000); // version
    U32(t, 0x00010000); // font revision
    U32(t, 0);          // checksum adjustment, set once the font is whole
    U32(t, 0x5F0F3CF5); // magic number
    U16(t, 0x000B);     // flags: baseline and left side bearing at 0, integer scaling
    U16(t, kUnitsPerEm);
    for (int i = 0; i < 4; ++i)
        U32(t, 0); // created and modified: none
    U16(t, 0);     // xMin
    U16(t, kDescent & 0xFFFF);
    U16(t, kUnitsPerEm); // xMax
    U16(t, kAscent);     // yMax
    U16(t, 0);           // mac style
    U16(t, 8);           // smallest readable size
    U16(t, 2);           // direction hint
    U16(t, 0);           // short offsets in loca
    U16(t, 0);           // glyph data format
    return t;
}

std::vector<uint8_t> Hhea() {
    std::vector<uint8_t> t;
    U32(t, 0x00010000);
    U16(t, kAscent);
    U16(t, kDescent & 0xFFFF);
    U16(t, 0);           // line gap
    U16(t, kUnitsPerEm); // widest advance
    U16(t, 0);           // least left side bearing
    U16(t, 0);           // least right side bearing
    U16(t, kUnitsPerEm); // greatest extent
    U16(t, 1);           // caret slope rise
    U16(t, 0);           // caret slope run
    U16(t, 0);           // caret offset
    for (int i = 0; i < 4; ++i)
        U16(t, 0);
    U16(t, 0);       // metric data format
    U16(t, kGlyphs); // horizontal metrics
    return t;
}

std::vector<uint8_t> Maxp() {
    std::vector<uint8_t> t;
    U32(t, 0x00010000);
    U16(t, kGlyphs);
    for (int i = 0; i < 4; ++i)
        U16(t, 0); // points and contours, simple and composite
    U16(t, 2);     // zones
    for (int i = 0; i < 8; ++i)
        U16(t, 0); // twilight points, storage, definitions, stack, instructions, components
    return t;
}

std::vector<uint8_t> Hmtx() {
    std::vector<uint8_t> t;
    for (int g = 0; g < kGlyphs; ++g) {
        U16(t, kUnitsPerEm); // advance
        U16(t, 0);           // left side bearing
    }
    return t;
}

std::vector<uint8_t> Loca() {
    // Every glyph is empty: all offsets 0.
    return std::vector<uint8_t>(2 * (kGlyphs + 1), 0);
}

std::vector<uint8_t> Cmap() {
    // Windows Unicode, format 4, with the closing segment only: no character maps to a glyph
    // here, the layer's codes name glyphs by number.
    std::vector<uint8_t> t;
    U16(t, 0); // version
    U16(t, 1); // subtables
    U16(t, 3);
    U16(t, 1);
    U32(t, 12);
    U16(t, 4);      // format
    U16(t, 24);     // length
    U16(t, 0);      // language
    U16(t, 2);      // segments x 2
    U16(t, 2);      // search range
    U16(t, 0);      // entry selector
    U16(t, 0);      // range shift
    U16(t, 0xFFFF); // end code
    U16(t, 0);      // pad
    U16(t, 0xFFFF); // start code
    U16(t, 1);      // delta
    U16(t, 0);      // range offset
    return t;
}

std::vector<uint8_t> Name() {
    const std::string family = "VelmoraTextLayer";
    std::vector<uint8_t> text;
    for (char c : family)
        U16(text, c);
    std::vector<uint8_t> t;
    const int ids[] = {1, 2, 4, 6};
    const std::string style = "Regular";
    std::vector<uint8_t> regular;
    for (char c : style)
        U16(regular, c);
    U16(t, 0);          // format
    U16(t, 4);          // records
    U16(t, 6 + 4 * 12); // string storage offset
    for (int id : ids) {
        U16(t, 3);     // Windows
        U16(t, 1);     // Unicode BMP
        U16(t, 0x409); // English
        U16(t, id);
        const bool isStyle = id == 2;
        U16(t, static_cast<int>(isStyle ? regular.size() : text.size()));
        U16(t, isStyle ? static_cast<int>(text.size()) : 0);
    }
    t.insert(t.end(), text.begin(), text.end());
    t.insert(t.end(), regular.begin(), regular.end());
    return t;
}

std::vector<uint8_t> Post() {
    std::vector<uint8_t> t;
    U32(t, 0x00030000); // no glyph names
    U32(t, 0);          // italic angle
    U16(t, -100 & 0xFFFF);
    U16(t, 50);
    U32(t, 0); // proportional
    for (int i = 0; i < 4; ++i)
        U32(t, 0);
    return t;
}

std::vector<uint8_t> MakeFont() {
    std::array<Table, 9> tables{{{"cmap", Cmap()},
                                 {"glyf", {}},
                                 {"head", Head()},
                                 {"hhea", Hhea()},
                                 {"hmtx", Hmtx()},
                                 {"loca", Loca()},
                                 {"maxp", Maxp()},
                                 {"name", Name()},
                                 {"post", Post()}}};
    const int count = static_cast<int>(tables.size());
    int power = 1, log2 = 0;
    while (power * 2 <= count) {
        power *= 2;
        ++log2;
    }
    std::vector<uint8_t> font;
    U32(font, 0x00010000);
    U16(font, count);
    U16(font, power * 16);
    U16(font, log2);
    U16(font, count * 16 - power * 16);
    uint32_t offset = 12 + 16 * static_cast<uint32_t>(count);
    size_t headAt = 0;
    for (const Table& table : tables) {
        for (int k = 0; k < 4; ++k)
            font.push_back(static_cast<uint8_t>(table.tag[k]));
        U32(font, Checksum(table.data));
        U32(font, offset);
        U32(font, static_cast<uint32_t>(table.data.size()));
        if (std::string(table.tag) == "head")
            headAt = offset;
        offset += (static_cast<uint32_t>(table.data.size()) + 3) & ~3u;
    }
    for (const Table& table : tables) {
        font.insert(font.end(), table.data.begin(), table.data.end());
        while (font.size() % 4 != 0)
            font.push_back(0);
    }
    const uint32_t adjustment = 0xB1B0AFBAu - Checksum(font);
    for (int k = 0; k < 4; ++k)
        font[headAt + 8 + k] = static_cast<uint8_t>(adjustment >> (24 - 8 * k));
    return font;
}

} // namespace

const std::vector<uint8_t>& TextLayerFontProgram() {
    static const std::vector<uint8_t> font = MakeFont();
    return font;
}
