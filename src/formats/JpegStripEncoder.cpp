/*
 * Drives libjpeg through one compression per image and passes the coded bytes on through a fixed
 * buffer. Begin sets the parameters and starts the stream, WriteRow takes the rows and Finish
 * closes it, in that order. Grey rows gather in a band that WriteBand hands over as raw samples,
 * while colour rows go straight to the scanline interface. libjpeg calls the three destination
 * functions from inside these steps, and they find the object through client_data. A refusal by
 * the sink is kept in a flag, which the steps test once libjpeg has returned.
 */
#include "formats/JpegStripEncoder.h"

#include <csetjmp>
#include <cstring>
#include <utility>

namespace {

constexpr size_t kBufferSize = 1 << 20;

} // namespace

CJpegStripEncoder::CJpegStripEncoder(Sink sink) : m_sink(std::move(sink)) {
    m_enc.err = InstallJpegErrorManager(m_err);
    if (setjmp(m_err.recover))
        return; // out of memory while creating it
    jpeg_create_compress(&m_enc);
    // Set after the create call, which clears the whole struct except the error manager and
    // client_data.
    m_enc.dest = &m_dest;
    m_enc.client_data = this;
    m_ready = true;
}

CJpegStripEncoder::~CJpegStripEncoder() {
    if (m_ready)
        jpeg_destroy_compress(&m_enc);
}

// Once the sink has refused a piece it is not called again for this image, so no later piece can
// follow a gap.
bool CJpegStripEncoder::Flush(size_t size) {
    if (size > 0 && !m_sinkFailed && !m_sink(m_buffer.data(), size))
        m_sinkFailed = true;
    return !m_sinkFailed;
}

void CJpegStripEncoder::InitDestination(j_compress_ptr cinfo) {
    auto* self = static_cast<CJpegStripEncoder*>(cinfo->client_data);
    self->m_dest.next_output_byte = self->m_buffer.data();
    self->m_dest.free_in_buffer = self->m_buffer.size();
}

boolean CJpegStripEncoder::EmptyOutputBuffer(j_compress_ptr cinfo) {
    // libjpeg calls this only when the whole buffer is full. After a refusal the bytes are
    // dropped; the caller learns of it from WriteRow or Finish.
    auto* self = static_cast<CJpegStripEncoder*>(cinfo->client_data);
    self->Flush(self->m_buffer.size());
    InitDestination(cinfo);
    // TRUE even after a refusal: FALSE would ask libjpeg to suspend, which this code does not
    // handle.
    return TRUE;
}

void CJpegStripEncoder::TermDestination(j_compress_ptr cinfo) {
    auto* self = static_cast<CJpegStripEncoder*>(cinfo->client_data);
    // The last piece is what was filled since the last reset: with 1048000 of 1048576 bytes free,
    // 576 go out.
    self->Flush(self->m_buffer.size() - self->m_dest.free_in_buffer);
}

bool CJpegStripEncoder::Fail() {
    jpeg_abort_compress(&m_enc); // stays usable for the next image
    return false;
}

bool CJpegStripEncoder::Begin(uint32_t width, uint32_t height, int components, int quality, int hSample,
                              int vSample) {
    if (!m_ready || (components != 1 && components != 3) || width == 0 || height == 0 ||
        width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
        return false;
    // An image whose rows stopped coming is given up: the object starts afresh.
    jpeg_abort_compress(&m_enc);
    m_err.message[0] = '\0';
    m_sinkFailed = false;
    if (m_buffer.size() != kBufferSize)
        m_buffer.resize(kBufferSize); // kept from image to image
    // No object with a destructor lives in this frame: a libjpeg error returns here by longjmp.
    if (setjmp(m_err.recover))
        return Fail();
    m_enc.image_width = width;
    m_enc.image_height = height;
    m_enc.input_components = components;
    m_enc.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&m_enc);
    jpeg_set_colorspace(&m_enc, components == 3 ? JCS_YCbCr : JCS_GRAYSCALE);
    if (components == 3) {
        // Must follow jpeg_set_colorspace, which sets sampling factors of its own. Chroma stays at
        // 1x1, so 2 and 2 here give one chroma sample for each 2x2 pixels.
        m_enc.comp_info[0].h_samp_factor = hSample;
        m_enc.comp_info[0].v_samp_factor = vSample;
        for (int c = 1; c < 3; ++c)
            m_enc.comp_info[c].h_samp_factor = m_enc.comp_info[c].v_samp_factor = 1;
    }
    jpeg_set_quality(&m_enc, quality, FALSE);
    m_enc.optimize_coding = FALSE; // the standard tables: one pass, no whole-image buffer
    m_enc.write_JFIF_header = FALSE;
    m_enc.write_Adobe_marker = FALSE;
    m_raw = components == 1;
    m_enc.raw_data_in = m_raw ? TRUE : FALSE;
    jpeg_start_compress(&m_enc, TRUE); // every table goes into the stream
    m_width = width;
    m_rowsLeft = height;
    m_bandRows = 0;
    if (m_raw) {
        // width_in_blocks is worked out by jpeg_start_compress, so it can't be read earlier. A
        // width of 100 gives 13 blocks and a band row of 104 samples.
        m_bandWidth = size_t(m_enc.comp_info[0].width_in_blocks) * DCTSIZE;
        if (m_band.size() < m_bandWidth * DCTSIZE)
            m_band.resize(m_bandWidth * DCTSIZE);
    }
    return !m_sinkFailed || Fail();
}

bool CJpegStripEncoder::WriteBand() {
    JSAMPROW rows[DCTSIZE];
    for (int i = 0; i < DCTSIZE; ++i)
        rows[i] = m_band.data() + size_t(i) * m_bandWidth;
    JSAMPARRAY planes[1] = {rows};
    m_bandRows = 0;
    return jpeg_write_raw_data(&m_enc, planes, DCTSIZE) == DCTSIZE;
}

bool CJpegStripEncoder::WriteRow(const uint8_t* row) {
    if (m_rowsLeft == 0)
        return Fail();
    --m_rowsLeft;
    // The return point is set anew in each call, because a jump into a function that has already
    // returned is undefined. WriteBand relies on the one its caller set.
    if (setjmp(m_err.recover))
        return Fail();
    if (m_raw) {
        uint8_t* to = m_band.data() + size_t(m_bandRows) * m_bandWidth;
        std::memcpy(to, row, m_width);
        std::memset(to + m_width, row[m_width - 1], m_bandWidth - m_width);
        if (++m_bandRows == DCTSIZE && !WriteBand())
            return Fail();
        return !m_sinkFailed || Fail();
    }
    JSAMPROW rows[1] = {const_cast<JSAMPROW>(row)};
    if (jpeg_write_scanlines(&m_enc, rows, 1) != 1 || m_sinkFailed)
        return Fail();
    return true;
}

bool CJpegStripEncoder::Finish() {
    if (setjmp(m_err.recover))
        return Fail();
    if (m_raw && m_bandRows > 0) {
        const uint8_t* last = m_band.data() + size_t(m_bandRows - 1) * m_bandWidth;
        for (int i = m_bandRows; i < DCTSIZE; ++i)
            std::memcpy(m_band.data() + size_t(i) * m_bandWidth, last, m_bandWidth);
        if (!WriteBand())
            return Fail();
    }
    // Calls TermDestination, so the flag is read only after the last piece has been offered to the
    // sink.
    jpeg_finish_compress(&m_enc);
    return !m_sinkFailed;
}
