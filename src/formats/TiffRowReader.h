#pragma once

#include <cstdint>
#include <tiffio.h>
#include <vector>

// Reads the rows of the current TIFF directory in order. libtiff loads a whole compressed strip
// into memory before it decodes its first row, which for a one-strip scan page means the whole
// page; uncompressed and PackBits strips are therefore read here in 1 MiB pieces straight from
// the file and unpacked row by row. Strips that lie one after the other in the file (one row per
// strip, as the scan pages are written) are read as one stream the same way, instead of one read
// per row. Other pages are read through libtiff's scanline reader.
// Plain C++ over libtiff, so the converter program can use it too.
class CTiffRowReader {
public:
    // piece, when given, is the memory the pieces are read into, kept by the caller from page to
    // page so that a program converting many pages does not map and clear a fresh piece for each.
    explicit CTiffRowReader(TIFF* tif, std::vector<uint8_t>* piece = nullptr);
    CTiffRowReader(const CTiffRowReader&) = delete;
    CTiffRowReader& operator=(const CTiffRowReader&) = delete;
    // Reads row y into buf (TIFFScanlineSize bytes). Rows must come in order from 0; true on success.
    bool ReadRow(uint32_t y, uint8_t* buf);
    // Row y of an uncompressed page where it lies in the reader's piece, counted as read; nullptr
    // when it does not lie whole in one piece or the page is not read that way (ReadRow then
    // reads it). The row stays valid until the next RowInPlace or ReadRow call, which may read
    // the next piece over it; the caller may change its bytes.
    uint8_t* RowInPlace(uint32_t y);

private:
    bool Fill();
    bool NextByte(uint8_t* b);

    TIFF* m_tif;
    bool m_streaming = false;
    bool m_packBits = false;
    int m_fd = -1;
    uint64_t m_offset = 0; // next file position to read
    uint64_t m_left = 0;   // strip bytes not yet read from the file
    size_t m_rowBytes = 0;
    std::vector<uint8_t> m_ownPiece;
    std::vector<uint8_t>* m_buf; // m_ownPiece or the caller's
    size_t m_pos = 0, m_end = 0;
    // PackBits run in progress across rows: remaining count and kind.
    int m_runLeft = 0;
    bool m_runRepeat = false;
    uint8_t m_runValue = 0;
    uint32_t m_nextRow = 0;
};
