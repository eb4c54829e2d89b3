/*
 * Hands out a page's rows in order, either from a stream of raw strip bytes or through libtiff.
 * The constructor decides once: only when the strips form one unbroken run of uncompressed or
 * PackBits data does it set up the stream. From then on, Fill loads the next piece of the file,
 * and RowInPlace and ReadRow consume it through a shared position and row counter, so calls to the
 * two can be mixed as long as the rows stay in order.
 */
#include "formats/TiffRowReader.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace {
constexpr size_t kPiece = 1 << 20;
}

// m_buf may point at this object's own m_ownPiece, so a memberwise copy would keep using the first
// reader's memory.
CTiffRowReader::CTiffRowReader(TIFF* tif, std::vector<uint8_t>* piece)
    : m_tif(tif), m_buf(piece ? piece : &m_ownPiece) {
    uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    const tmsize_t rowBytes = TIFFScanlineSize(tif);
    // Any early return leaves m_streaming false, which sends every ReadRow to libtiff. Reversed
    // bit order is left to it because the stream passes bytes on unchanged.
    if (TIFFIsTiled(tif) || planar != PLANARCONFIG_CONTIG || fillOrder != FILLORDER_MSB2LSB ||
        rowBytes <= 0 || TIFFNumberOfStrips(tif) == 0 ||
        (compression != COMPRESSION_NONE && compression != COMPRESSION_PACKBITS) ||
        !TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts))
        return;
    // Strips that follow each other in the file (as a writer of one row per strip lays them out)
    // are one stream of rows: each strip holds whole rows, and PackBits strips end with their runs.
    uint32_t length = 0, rowsPerStrip = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    const uint32_t strips = TIFFNumberOfStrips(tif);
    uint64_t total = 0;
    for (uint32_t i = 0; i < strips; ++i) {
        // A gap or a strip out of file order would put foreign bytes between rows.
        if (i > 0 && offsets[i] != offsets[i - 1] + counts[i - 1])
            return;
        // An uncompressed strip holds exactly its rows: nothing between them to skip.
        const uint64_t rows = std::min<uint64_t>(rowsPerStrip, length - uint64_t(i) * rowsPerStrip);
        if (compression == COMPRESSION_NONE && strips > 1 && counts[i] != rows * uint64_t(rowBytes))
            return;
        total += counts[i];
    }
    m_streaming = true;
    m_packBits = compression == COMPRESSION_PACKBITS;
    m_fd = TIFFFileno(tif);
    m_offset = offsets[0];
    m_left = total;
    m_rowBytes = static_cast<size_t>(rowBytes);
    if (m_buf->size() < kPiece)
        m_buf->resize(kPiece);
}

bool CTiffRowReader::Fill() {
    if (m_left == 0)
        return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(m_left, kPiece));
    // pread leaves the descriptor's own file position alone, which libtiff shares. A short read is
    // fine, since only the bytes received are counted.
    const ssize_t got = ::pread(m_fd, m_buf->data(), want, static_cast<off_t>(m_offset));
    if (got <= 0)
        return false;
    m_offset += static_cast<uint64_t>(got);
    m_left -= static_cast<uint64_t>(got);
    // The new piece overwrites the old from its start, so call this only once m_pos has reached
    // m_end.
    m_pos = 0;
    m_end = static_cast<size_t>(got);
    return true;
}

bool CTiffRowReader::NextByte(uint8_t* b) {
    if (m_pos == m_end && !Fill())
        return false;
    *b = (*m_buf)[m_pos++];
    return true;
}

uint8_t* CTiffRowReader::RowInPlace(uint32_t y) {
    if (!m_streaming || m_packBits || y != m_nextRow)
        return nullptr;
    if (m_pos == m_end && !Fill())
        return nullptr;
    // Nothing is consumed here, so ReadRow can still take the same row. With 1000-byte rows and a
    // full first piece of 1048576 bytes, row 1048 has 576 bytes in it and 424 in the next.
    if (m_end - m_pos < m_rowBytes)
        return nullptr;
    ++m_nextRow;
    uint8_t* row = m_buf->data() + m_pos;
    m_pos += m_rowBytes;
    return row;
}

bool CTiffRowReader::ReadRow(uint32_t y, uint8_t* out) {
    // A row out of turn goes to libtiff and leaves the stream where it was.
    if (!m_streaming || y != m_nextRow)
        return TIFFReadScanline(m_tif, out, y, 0) == 1;
    ++m_nextRow;
    size_t filled = 0;
    if (!m_packBits) {
        while (filled < m_rowBytes) {
            if (m_pos == m_end && !Fill())
                return false;
            const size_t n = std::min(m_rowBytes - filled, m_end - m_pos);
            std::memcpy(out + filled, m_buf->data() + m_pos, n);
            m_pos += n;
            filled += n;
        }
        return true;
    }
    while (filled < m_rowBytes) {
        if (m_runLeft == 0) {
            uint8_t h = 0;
            if (!NextByte(&h))
                return false;
            // The header is signed: 0xFE is -2, so the next byte repeats 1 + 2 = 3 times; 0x02
            // announces 3 literal bytes.
            const int8_t n = static_cast<int8_t>(h);
            if (n == -128)
                continue; // no-op
            if (n < 0) {
                m_runRepeat = true;
                m_runLeft = 1 - n;
                if (!NextByte(&m_runValue))
                    return false;
            } else {
                m_runRepeat = false;
                m_runLeft = n + 1;
            }
        }
        // The run's bytes within this row: a repeated byte set at once, literal bytes copied
        // from the piece in hand as far as it reaches.
        while (m_runLeft > 0 && filled < m_rowBytes) {
            // A run longer than the row is cut here; m_runLeft carries the rest into the next
            // call.
            size_t n = std::min(static_cast<size_t>(m_runLeft), m_rowBytes - filled);
            if (m_runRepeat) {
                std::memset(out + filled, m_runValue, n);
            } else {
                if (m_pos == m_end && !Fill())
                    return false;
                n = std::min(n, m_end - m_pos);
                std::memcpy(out + filled, m_buf->data() + m_pos, n);
                m_pos += n;
            }
            filled += n;
            m_runLeft -= static_cast<int>(n);
        }
    }
    return true;
}
