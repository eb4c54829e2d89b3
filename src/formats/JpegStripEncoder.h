#pragma once

#include "formats/JpegErrorManager.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Encodes one image, fed row by row, as one self-contained baseline JPEG stream (SOI, every
// table, frame, scan, EOI) with libjpeg's standard Huffman tables, in one pass: only a band of
// rows is held, never the whole image's coefficients. Grey is written as one component; colour
// (RGB rows) as YCbCr with the chroma sampled as asked. No JFIF or Adobe marker is written.
// The coded bytes go to the sink a piece at a time as they are made.
class CJpegStripEncoder {
public:
    // Takes `size` coded bytes; false when they cannot be written (the stream is then given up).
    using Sink = std::function<bool(const uint8_t* data, size_t size)>;

    explicit CJpegStripEncoder(Sink sink);
    ~CJpegStripEncoder();
    CJpegStripEncoder(const CJpegStripEncoder&) = delete;
    CJpegStripEncoder& operator=(const CJpegStripEncoder&) = delete;

    // components: 1 (grey) or 3 (RGB in, YCbCr out, chroma sampled every hSample columns and
    // vSample rows). quality: 1 to 100, as libjpeg's jpeg_set_quality takes it. One encoder
    // serves image after image, keeping its memory; an image not finished is given up here.
    bool Begin(uint32_t width, uint32_t height, int components, int quality, int hSample = 2,
               int vSample = 2);
    // One row of width * components samples, top row first.
    bool WriteRow(const uint8_t* row);
    // Ends the stream once every row is in. Each call is false when libjpeg fails or the sink has
    // refused bytes: the stream is then incomplete.
    bool Finish();

private:
    bool Fail();
    bool Flush(size_t size);
    static void InitDestination(j_compress_ptr cinfo);
    static boolean EmptyOutputBuffer(j_compress_ptr cinfo);
    static void TermDestination(j_compress_ptr cinfo);
    bool WriteBand();

    Sink m_sink;
    jpeg_compress_struct m_enc{};
    JpegErrorManager m_err{};
    jpeg_destination_mgr m_dest{nullptr, 0, &CJpegStripEncoder::InitDestination,
                                &CJpegStripEncoder::EmptyOutputBuffer, &CJpegStripEncoder::TermDestination};
    std::vector<uint8_t> m_buffer;
    // Grey rows go to libjpeg as raw samples, a band of DCTSIZE rows at a time, each row widened
    // to whole blocks by repeating its last sample and the image's last band filled up by
    // repeating its last row, as libjpeg pads them itself: the same samples reach the DCT, without
    // libjpeg's sample-by-sample colour "conversion" and the copies of its preprocessing.
    bool m_raw = false;
    std::vector<uint8_t> m_band;
    size_t m_bandWidth = 0; // the samples of a band row: whole blocks
    int m_bandRows = 0;
    uint32_t m_width = 0;
    uint32_t m_rowsLeft = 0; // rows of the image still to come
    bool m_ready = false;
    bool m_sinkFailed = false;
};
