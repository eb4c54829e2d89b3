/*
 * Turns a sheet and a scan window into the bytes of one page. The constructor fixes the geometry
 * (width, line count, bytes per line), and the later steps rely on it. Prepare then compresses the
 * whole page for a JPEG transfer and has nothing to do for a raw one, so a JPEG page has no data
 * until it succeeds. Read hands out bytes from m_delivered onward: JPEG from the stored stream,
 * raw by packing a row when the position enters it. Both paths take their pixels from
 * RenderOutputRow, so mirror, negative and frame erase act alike in either.
 */
#include "praxsdrv/CSimPage.h"

#include "praxsdrv/PraxsSimControl.h"
#include "praxsdrv/SimJpegError.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// 4 x 4 ordered dither for the pseudo-halftone compositions.
const uint8_t kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// The constructor's bytes per line and PackRow's bit layout both branch on this test, so a
// composition added here changes the two together.
bool IsOneBit(int composition) {
    return composition == ZSC_COMP_BW || composition == ZSC_COMP_HALFTONE || composition == ZSC_COMP_BW_11 ||
           composition == ZSC_COMP_BW_12;
}

bool IsRedBlack(int composition) {
    return composition == ZSC_COMP_REDBLACK || composition == ZSC_COMP_REDBLACK_HALFTONE;
}

} // namespace

CSimPage::CSimPage(std::shared_ptr<const CSimSheet> sheet, const ZscWindowParamRec& window, int maxWidth,
                   int maxLinesLimit, bool* cutToLength)
    : m_sheet(std::move(sheet)), m_window(window) {
    const int comp = window.Composition;
    m_jpeg = (comp == ZSC_COMP_GRAY || comp == ZSC_COMP_COLOR_JPEG) && window.Compression == 1;
    // A window threshold of 0 selects 128. Pixels darker than the threshold become black, so a
    // higher value gives a blacker page.
    m_threshold = window.Threshold ? window.Threshold : 128;
    // Dots per inch of the output after scaling: 400 dpi at a scale of 500 (thousandths) gives
    // 200. The offsets below are counted in unscaled dots, so they are divided by the plain
    // resolution.
    m_xDpi = window.XResolution * (window.XScale / 1000.0);
    m_yDpi = window.YResolution * (window.YScale / 1000.0);
    m_xOffsetIn = double(window.XOffset) / window.XResolution;
    m_yOffsetIn = double(window.YOffset) / window.YResolution;

    // The product is taken in 64 bits so that a large width times the scale cannot overflow. The
    // clip applies to the scaled width: 4000 at 500 gives 2000, and a WidthClip of 1500 then cuts
    // that to 1500.
    m_width = int(int64_t(window.Width) * window.XScale / 1000);
    if (window.WidthClip > 0 && m_width > window.WidthClip)
        m_width = window.WidthClip;
    m_width = std::clamp(m_width, 1, std::max(1, maxWidth));

    const bool synchro = (window.SizeFlags & 8) != 0;
    int64_t lines = 0;
    bool cut = false;
    if (synchro) {
        // The length follows the document, from the vertical offset to the paper's end.
        const double paperIn = m_sheet->LengthMm() / 25.4 - m_yOffsetIn;
        // A 297 mm sheet without offset at 200 dpi gives 11.69 in x 200 = 2338 lines, rounded
        // down. An offset past the paper's end gives a negative count, which the clamp below turns
        // into one line.
        lines = int64_t(std::floor(paperIn * m_yDpi));
        if (window.MaxLength > 0) {
            const int64_t maxLines = int64_t(window.MaxLength) * window.YScale / 1000;
            if (lines > maxLines) {
                // This cut is the one reported through cutToLength; the JPEG limit and the final
                // clamp shorten a page without setting it.
                lines = maxLines;
                cut = true;
            }
        }
    } else {
        lines = int64_t(window.Length) * window.YScale / 1000;
    }
    if (m_jpeg && lines > maxLinesLimit)
        lines = maxLinesLimit;
    m_lines = int(std::clamp<int64_t>(lines, 1, 1 << 20));
    if (cutToLength)
        *cutToLength = cut;

    if (IsOneBit(comp)) {
        // Lines are padded to a multiple of 32 pixels: a width of 100 gives a boundary of 128 and
        // 16 bytes. Red/black holds two planes, so the same width takes 32 bytes.
        m_boundary = (m_width + 31) / 32 * 32;
        m_bytesPerLine = m_boundary / 8;
    } else if (IsRedBlack(comp)) {
        m_boundary = (m_width + 31) / 32 * 32;
        m_bytesPerLine = m_boundary / 4;
    } else if (comp == ZSC_COMP_GRAY) {
        m_boundary = m_width;
        m_bytesPerLine = m_width;
    } else {
        m_boundary = m_width;
        m_bytesPerLine = m_width * 3;
    }
    // Margins round to the nearest dot while the width truncates: 101 at a scale of 500 becomes
    // 51.
    auto scaled = [](int v, int scale) { return int(std::lround(double(v) * scale / 1000.0)); };
    m_eraseLeft = scaled(window.FrameEraseLeft, window.XScale);
    m_eraseRight = scaled(window.FrameEraseRight, window.XScale);
    m_eraseTop = scaled(window.FrameEraseTop, window.YScale);
    m_eraseBottom = scaled(window.FrameEraseBottom, window.YScale);
}

int64_t CSimPage::TotalBytes() const {
    return m_jpeg ? int64_t(m_jpegData.size()) : int64_t(m_bytesPerLine) * m_lines;
}

void CSimPage::RenderOutputRow(int row, uint8_t* rgb) const {
    m_sheet->RenderRow(row, m_width, m_xDpi, m_yDpi, m_xOffsetIn, m_yOffsetIn, rgb);
    // Mirror and negative come before the erase, so the margins refer to the output's own left and
    // right and stay white on a negative page.
    if (m_window.QualityFlags & (1u << 19)) { // mirror
        for (int i = 0, j = m_width - 1; i < j; ++i, --j)
            for (int c = 0; c < 3; ++c)
                std::swap(rgb[i * 3 + c], rgb[j * 3 + c]);
    }
    if (m_window.QualityFlags & (1u << 18)) { // negative
        for (int i = 0; i < m_width * 3; ++i)
            rgb[i] = uint8_t(255 - rgb[i]);
    }
    if (row < m_eraseTop || row >= m_lines - m_eraseBottom) {
        std::memset(rgb, 255, size_t(m_width) * 3);
        return;
    }
    const int left = std::min(m_eraseLeft, m_width);
    std::memset(rgb, 255, size_t(left) * 3);
    // A right margin wider than the line is held at 0, which blanks the whole line and keeps the
    // size below from going negative.
    const int right = std::clamp(m_width - m_eraseRight, 0, m_width);
    std::memset(rgb + size_t(right) * 3, 255, size_t(m_width - right) * 3);
}

void CSimPage::PackRow(int row, uint8_t* out) const {
    std::vector<uint8_t> rgb(size_t(m_width) * 3);
    RenderOutputRow(row, rgb.data());
    const int comp = m_window.Composition;
    // Bits are only ever set below, so the padding pixels past m_width stay 0, which means white.
    std::memset(out, 0, size_t(m_bytesPerLine));
    if (IsOneBit(comp)) {
        for (int i = 0; i < m_width; ++i) {
            const int lum = praxssim::Luminance(&rgb[i * 3]);
            // The dither thresholds run from 8 to 248, repeating every four rows and columns. A
            // luminance of 100 is below 10 of the 16 cells, so 10 of 16 pixels turn black; 0 is
            // black in each cell and 255 in none.
            const int t = comp == ZSC_COMP_HALFTONE ? kBayer[row & 3][i & 3] * 16 + 8 : m_threshold;
            if (lum < t)
                out[i >> 3] |= uint8_t(0x80 >> (i & 7));
        }
    } else if (IsRedBlack(comp)) {
        // Groups of four bytes: 32 pixels of the black plane, then the same 32 pixels of the red plane.
        for (int i = 0; i < m_width; ++i) {
            const uint8_t* p = &rgb[i * 3];
            // Pixel 37 falls in group 1, byte 0, bit 0x04, so it goes to byte 8 when black or byte
            // 12 when red. A red pixel is never set in the black plane.
            const int group = i / 32;
            const int byteInGroup = (i % 32) / 8;
            const uint8_t bit = uint8_t(0x80 >> (i & 7));
            if (praxssim::IsRed(p)) {
                out[group * 8 + 4 + byteInGroup] |= bit;
            } else {
                const int t =
                    comp == ZSC_COMP_REDBLACK_HALFTONE ? kBayer[row & 3][i & 3] * 16 + 8 : m_threshold;
                if (praxssim::Luminance(p) < t)
                    out[group * 8 + byteInGroup] |= bit;
            }
        }
    } else if (comp == ZSC_COMP_GRAY) {
        // Raw grey is inverted, so white is 0 as in the one-bit layouts; the JPEG path stores the
        // luminance as it is.
        for (int i = 0; i < m_width; ++i)
            out[i] = uint8_t(255 - praxssim::Luminance(&rgb[i * 3]));
    } else {
        std::memcpy(out, rgb.data(), rgb.size());
    }
}

bool CSimPage::Prepare(std::string* error) {
    if (!m_jpeg)
        return true;
    const bool grey = m_window.Composition == ZSC_COMP_GRAY;
    jpeg_compress_struct cinfo;
    SimJpegError jerr;
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    cinfo.err = jerr.Install();
    // An error inside libjpeg jumps back here, so this must stand before the first library call
    // that can fail.
    if (setjmp(jerr.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(mem);
        if (error)
            *error = "JPEG compression of the page failed";
        return false;
    }
    jpeg_create_compress(&cinfo);
    // Starting from a null pointer and size 0, libjpeg allocates and grows the buffer itself; it
    // has to be released with free.
    jpeg_mem_dest(&cinfo, &mem, &memSize);
    cinfo.image_width = JDIMENSION(m_width);
    cinfo.image_height = JDIMENSION(m_lines);
    cinfo.input_components = grey ? 1 : 3;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // The quality byte runs from 1 (smallest) to 255 (best); 0 asks for the device's default.
    const int quality = m_window.JpegQuality ? std::max(1, (m_window.JpegQuality * 100 + 127) / 255) : 75;
    // The quality must follow jpeg_set_defaults, which would overwrite it. A window byte of 128
    // maps to 50 and 255 to 100, while 1 maps to 0 and is raised to 1.
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.density_unit = 1;
    cinfo.X_density = UINT16(std::clamp(m_window.XResolution, 1, 65535));
    cinfo.Y_density = UINT16(std::clamp(m_window.YResolution, 1, 65535));
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> rgb(size_t(m_width) * 3);
    std::vector<uint8_t> line(size_t(m_width) * (grey ? 1 : 3));
    while (cinfo.next_scanline < cinfo.image_height) {
        RenderOutputRow(int(cinfo.next_scanline), rgb.data());
        if (grey) {
            for (int i = 0; i < m_width; ++i)
                line[i] = uint8_t(praxssim::Luminance(&rgb[i * 3]));
        } else {
            std::memcpy(line.data(), rgb.data(), rgb.size());
        }
        JSAMPROW r = line.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    m_jpegData.assign(mem, mem + memSize);
    std::free(mem);

    // The scanner does not know the page length while it sends the stream: the frame header's
    // line count is 0 and the receiver writes the length in once the page has ended.
    for (size_t i = 2; i + 8 < m_jpegData.size(); ++i) {
        // FF C0 opens the baseline frame header: two marker bytes, two of length, one of
        // precision, then the height in bytes 5 and 6. A height of 2338 is stored as 09 22 and
        // becomes 00 00.
        if (m_jpegData[i] == 0xFF && m_jpegData[i + 1] == 0xC0) {
            m_jpegData[i + 5] = 0;
            m_jpegData[i + 6] = 0;
            break;
        }
    }
    return true;
}

int CSimPage::Read(uint8_t* buffer, int length) {
    const int64_t n64 = std::min<int64_t>(length, Remaining());
    // A negative length counts as 0, and a page already delivered answers 0.
    const int n = int(std::max<int64_t>(n64, 0));
    if (m_jpeg) {
        std::memcpy(buffer, m_jpegData.data() + m_delivered, size_t(n));
        m_delivered += n;
        return n;
    }
    int done = 0;
    while (done < n) {
        const int row = int(m_delivered / m_bytesPerLine);
        const int col = int(m_delivered % m_bytesPerLine);
        // The packed row is kept between calls, so a row split over two reads is rendered once.
        // With 16 bytes per line, a read of 40 takes rows 0 and 1 and half of row 2; the next read
        // goes on at column 8 of the kept row.
        if (row != m_rowIndex) {
            m_row.resize(size_t(m_bytesPerLine));
            PackRow(row, m_row.data());
            m_rowIndex = row;
        }
        const int take = std::min(n - done, m_bytesPerLine - col);
        std::memcpy(buffer + done, m_row.data() + col, size_t(take));
        done += take;
        m_delivered += take;
    }
    return done;
}
