#include "formats/JpegStripRecoder.h"

#include "formats/JpegHuffmanRecoder.h"

#include <algorithm>
#include <csetjmp>

namespace {

constexpr size_t kOutputStep = 1 << 20;

} // namespace

CJpegStripRecoder::CJpegStripRecoder() {
    m_in.err = m_enc.err = InstallJpegErrorManager(m_err);
    if (setjmp(m_err.recover))
        return; // out of memory while creating them
    jpeg_create_decompress(&m_in);
    jpeg_create_compress(&m_enc);
    m_dest.init_destination = &CJpegStripRecoder::InitDestination;
    m_dest.empty_output_buffer = &CJpegStripRecoder::EmptyOutputBuffer;
    m_dest.term_destination = &CJpegStripRecoder::TermDestination;
    m_enc.dest = &m_dest;
    m_enc.client_data = this;
    m_ready = true;
}

CJpegStripRecoder::~CJpegStripRecoder() {
    if (!m_ready)
        return;
    jpeg_destroy_compress(&m_enc);
    jpeg_destroy_decompress(&m_in);
}

void CJpegStripRecoder::InitDestination(j_compress_ptr cinfo) {
    auto* self = static_cast<CJpegStripRecoder*>(cinfo->client_data);
    self->m_out.resize(kOutputStep);
    self->m_dest.next_output_byte = self->m_out.data();
    self->m_dest.free_in_buffer = self->m_out.size();
}

boolean CJpegStripRecoder::EmptyOutputBuffer(j_compress_ptr cinfo) {
    // libjpeg calls this only when the whole buffer is full.
    auto* self = static_cast<CJpegStripRecoder*>(cinfo->client_data);
    const size_t used = self->m_out.size();
    self->m_out.resize(used + std::max(kOutputStep, used / 2));
    self->m_dest.next_output_byte = self->m_out.data() + used;
    self->m_dest.free_in_buffer = self->m_out.size() - used;
    return TRUE;
}

void CJpegStripRecoder::TermDestination(j_compress_ptr cinfo) {
    auto* self = static_cast<CJpegStripRecoder*>(cinfo->client_data);
    self->m_out.resize(self->m_out.size() - self->m_dest.free_in_buffer);
}

bool CJpegStripRecoder::Recode(const uint8_t* tables, size_t tablesSize, const uint8_t* strip,
                               size_t stripSize) {
    if (!m_ready || !strip || stripSize == 0)
        return false;
    m_err.message[0] = '\0';
    const bool ok = Run(tables, tablesSize, strip, stripSize);
    if (!ok) {
        m_out.clear();
        // Both objects stay usable for the next strip.
        jpeg_abort_decompress(&m_in);
        jpeg_abort_compress(&m_enc);
    }
    return ok;
}

bool CJpegStripRecoder::Run(const uint8_t* tables, size_t tablesSize, const uint8_t* strip,
                            size_t stripSize) {
    // No object with a destructor lives in this frame: a libjpeg error returns here by longjmp.
    if (setjmp(m_err.recover))
        return false;
    if (tables && tablesSize > 4) {
        // A tables-only stream: its tables stay with the decompressor for the strip that follows.
        jpeg_mem_src(&m_in, tables, static_cast<unsigned long>(tablesSize));
        if (jpeg_read_header(&m_in, FALSE) != JPEG_HEADER_TABLES_ONLY)
            return false;
    }
    jpeg_mem_src(&m_in, strip, static_cast<unsigned long>(stripSize));
    if (jpeg_read_header(&m_in, TRUE) != JPEG_HEADER_OK)
        return false;
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&m_in);
    if (!coefficients)
        return false;
    jpeg_copy_critical_parameters(&m_in, &m_enc);
    m_enc.optimize_coding = FALSE; // the standard tables: the same for every strip
    m_enc.write_JFIF_header = FALSE;
    m_enc.write_Adobe_marker = FALSE;
    m_enc.restart_interval = 0;
    m_enc.restart_in_rows = 0;
    // The same tables for the same components as the symbol-level recoder gives them, so that
    // strips coded by either join.
    for (int c = 0; c < m_enc.num_components; ++c)
        m_enc.comp_info[c].dc_tbl_no = m_enc.comp_info[c].ac_tbl_no =
            CJpegHuffmanRecoder::OutputTable(c, m_enc.num_components);
    jpeg_write_coefficients(&m_enc, coefficients);
    jpeg_finish_compress(&m_enc);
    jpeg_finish_decompress(&m_in);
    return true;
}
