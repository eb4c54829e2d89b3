#pragma once

#include "formats/JpegErrorManager.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Codes a JPEG stream again as one baseline scan with libjpeg's standard Huffman tables, without
// leaving the frequency domain: the quantised coefficients are read and written as they are, so
// the image is the same to the last bit (a progressive or restart-coded stream included). Strips of one page
// coded with Huffman tables of their own (each strip optimised for itself) come out with one set of tables,
// which lets them join into one stream. One recoder serves all the strips of a page and keeps its buffers
// between them. The faster CJpegHuffmanRecoder codes most strips; this one takes the strips that one leaves.
class CJpegStripRecoder {
public:
    CJpegStripRecoder();
    ~CJpegStripRecoder();
    CJpegStripRecoder(const CJpegStripRecoder&) = delete;
    CJpegStripRecoder& operator=(const CJpegStripRecoder&) = delete;

    // tables: a tables-only stream read before the strip (a TIFF's JPEGTables), may be empty.
    // On success Output() holds a complete stream (SOI, tables, frame, scan, EOI) with neither
    // a JFIF nor an Adobe marker. Damaged coded data comes out as libjpeg reads it (the blocks
    // it cannot read are empty). False when libjpeg cannot read or write the strip; Message()
    // then says why.
    bool Recode(const uint8_t* tables, size_t tablesSize, const uint8_t* strip, size_t stripSize);
    const char* Message() const { return m_err.message; }
    const std::vector<uint8_t>& Output() const { return m_out; }
    // Hands the output over without copying it; the recoder keeps `other`'s buffer for the next.
    void SwapOutput(std::vector<uint8_t>& other) { m_out.swap(other); }

private:
    bool Run(const uint8_t* tables, size_t tablesSize, const uint8_t* strip, size_t stripSize);
    static void InitDestination(j_compress_ptr cinfo);
    static boolean EmptyOutputBuffer(j_compress_ptr cinfo);
    static void TermDestination(j_compress_ptr cinfo);

    jpeg_decompress_struct m_in{};
    jpeg_compress_struct m_enc{};
    JpegErrorManager m_err{}; // shared by both: an error in either returns to the same point
    jpeg_destination_mgr m_dest{};
    std::vector<uint8_t> m_out;
    bool m_ready = false;
};
