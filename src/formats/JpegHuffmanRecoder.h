#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Codes a baseline JPEG stream again with libjpeg's standard Huffman tables, one Huffman symbol
// at a time: every DC difference category and AC run/size symbol is read with the stream's own
// tables and written with the standard code, its extra bits copied as they are. Nothing is
// dequantised or even turned into coefficients, so the image is the same to the last bit and
// the work is a small part of decoding. The output is what CJpegStripRecoder makes of the same
// stream (the same tables, given to the components in the same way), so strips coded by either
// join into one stream.
//
// Only what can be copied so is taken: one sequential 8-bit Huffman-coded scan holding every
// component in the frame's order, without restart markers. Anything else, and any damage in the
// coded data, makes Recode return false; the caller then has libjpeg code the strip.
class CJpegHuffmanRecoder {
public:
    // The standard table (0 luminance, 1 chrominance) that component `index` of a frame of
    // `components` components is coded with: the first of three gets the luminance table and
    // the other two the chrominance one; one, two or four components all take the luminance one.
    static int OutputTable(int index, int components);

    // tables: a tables-only stream read before the strip (a TIFF's JPEGTables), may be empty.
    // On success Output() holds a complete stream (SOI, quantisation and Huffman tables, frame,
    // scan, EOI) with neither a JFIF nor an Adobe marker.
    bool Recode(const uint8_t* tables, size_t tablesSize, const uint8_t* strip, size_t stripSize);
    const std::vector<uint8_t>& Output() const { return m_out; }
    // Hands the output over without copying it; the recoder keeps `other`'s buffer for the next.
    void SwapOutput(std::vector<uint8_t>& other) { m_out.swap(other); }

    // Whether `strip` (ending with its EOI) may be copied as it stands into a stream that joins
    // it with other strips: a stream Recode takes, whose coded data holds every block of its
    // image with codes of its own tables, no marker inside it and nothing after the last block
    // but the fill bits of the last byte. Nothing is written.
    bool Check(const uint8_t* tables, size_t tablesSize, const uint8_t* strip, size_t stripSize);

    // What the head of the last stream Check or Recode took said: the frame, the sampling factors
    // of its components, the largest DC category the scan's DC tables hold, and whether the
    // tables or the stream held APPn or COM segments (which a decoder reads, and this one skips).
    struct HeadFacts {
        uint32_t width = 0, height = 0;
        int components = 0;
        int h[4] = {}, v[4] = {};
        int largestDcCategory = 0;
        bool otherSegments = false;
    };
    HeadFacts Head() const;

    // A table of the input: a lookup on the next kLookBits bits for the short codes, the
    // canonical limits of each code length for the long ones.
    static constexpr int kLookBits = 10;
    struct DecodeTable {
        bool defined = false;
        uint16_t look[1 << kLookBits]; // code length << 8 | symbol; 0: longer code or none
        int32_t maxCode[18];           // the largest code of each length, -1 for none
        int32_t valueOffset[17];       // index in `values` of a length's code, less its first code
        uint8_t values[256];
    };

    // One symbol read with an input table and written with an output table, found by the next
    // kLookBits bits: the input code's length (0: a longer code, or none), the symbol's extra
    // bits, how far it moves along the block (AC: the run and the coefficient, 16 for ZRL, 0
    // for EOB), and the output code shifted over the extra bits with its length and theirs
    // (0: the output table has no code for the symbol).
    struct Transcode {
        uint8_t inLength, extra, advance, outLength;
        uint32_t outBits;
    };

    // Whole symbols read from the next kRunBits bits at once, with their extra bits: how many bits
    // they take (0: not one whole symbol fits, or it cannot be written), the coefficients they
    // pass (an EOB passes none), whether the last is an EOB, and the output codes with the extra
    // bits in place (at most 32 bits). A run never passes 63 coefficients.
    static constexpr int kRunBits = 11;
    struct SymbolRun {
        uint8_t inBits, advance, end, outLength;
        uint32_t outBits;
    };

private:
    struct Component {
        int id = 0, h = 1, v = 1, quant = 0;
        int dc = 0, ac = 0; // the input's tables of the scan
    };

    bool ReadMarkers(const uint8_t* p, size_t n, bool tablesOnly, size_t* dataStart);
    bool ReadHuffmanTables(const uint8_t* p, size_t n);
    bool ReadQuantisationTables(const uint8_t* p, size_t n);
    bool ReadFrame(const uint8_t* p, size_t n);
    bool ReadScan(const uint8_t* p, size_t n);
    bool ReadHead(const uint8_t* tables, size_t tablesSize, const uint8_t* strip, size_t stripSize,
                  size_t* dataStart);
    void WriteHead();
    // Reads every block of the scan; kWrite codes each symbol again into m_out, otherwise the
    // data must end with the last block (Check).
    template <bool kWrite> bool CodeScan(const uint8_t* data, const uint8_t* end);

    DecodeTable m_dc[4], m_ac[4];
    std::vector<Transcode> m_transcode;      // up to 8 tables of 1 << kLookBits entries
    std::vector<SymbolRun> m_runs;           // per component: its AC runs and the runs a block starts with
    std::vector<uint8_t> m_tableBytes[2][4]; // the DHT contents each table was built from
    uint32_t m_tablesVersion = 0;            // counts the changes of any Huffman table
    // What the lookups and runs were last built for: the tables' version and the components' use.
    bool m_lookupsBuilt = false;
    uint32_t m_builtVersion = 0, m_builtUses = 0;
    uint8_t m_quant[4][129]; // precision byte and the 64 values (128 bytes when 16-bit)
    bool m_quantDefined[4] = {};
    std::vector<uint8_t> m_frame; // the frame header as read: marker, length and contents
    Component m_components[4];
    int m_componentCount = 0;
    uint32_t m_width = 0, m_height = 0;
    bool m_haveFrame = false;
    bool m_otherSegments = false; // APPn or COM segments in the tables or the stream
    std::vector<uint8_t> m_out;
};
