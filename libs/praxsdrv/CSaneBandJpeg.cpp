/*
 * Compresses a page to one baseline JPEG in horizontal bands that threads can encode side by side.
 * Start sends the sink a header for the full page, Write gathers lines into bands, and Finish
 * hands over the last, shorter band and the end marker. Each band is encoded as a small JPEG of
 * its own, of which only the entropy-coded data is kept, and these pieces are joined with restart
 * markers. The calling thread alone talks to the sink, in page order, whatever order the workers
 * finish in. The first failure clears m_ok, and nothing more is sent after it.
 */
#include "praxsdrv/CSaneBandJpeg.h"

#include "praxsdrv/SimJpegError.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace {

constexpr int kDefaultBandMcuRows = 16;
constexpr int kMostWorkers = 4;

// libjpeg writes into a growing vector.
struct VectorDestination {
    // Must stay the first member: Of casts libjpeg's pointer to it back to the whole struct.
    jpeg_destination_mgr mgr;
    std::vector<uint8_t>* out;

    static constexpr size_t kStep = 65536;

    void Attach(j_compress_ptr cinfo, std::vector<uint8_t>* target) {
        out = target;
        mgr.init_destination = &Init;
        mgr.empty_output_buffer = &Empty;
        mgr.term_destination = &Term;
        cinfo->dest = &mgr;
    }
    static VectorDestination* Of(j_compress_ptr cinfo) {
        return reinterpret_cast<VectorDestination*>(cinfo->dest);
    }
    static void Init(j_compress_ptr cinfo) {
        VectorDestination* d = Of(cinfo);
        d->out->resize(kStep);
        d->mgr.next_output_byte = d->out->data();
        d->mgr.free_in_buffer = d->out->size();
    }
    static boolean Empty(j_compress_ptr cinfo) {
        // Called with the whole buffer full.
        VectorDestination* d = Of(cinfo);
        const size_t used = d->out->size();
        // Doubling may move the bytes, so the write pointer is taken anew. A full 65536-byte
        // buffer becomes 131072, with the second half free.
        d->out->resize(used * 2);
        d->mgr.next_output_byte = d->out->data() + used;
        d->mgr.free_in_buffer = d->out->size() - used;
        return TRUE;
    }
    static void Term(j_compress_ptr cinfo) {
        VectorDestination* d = Of(cinfo);
        d->out->resize(d->out->size() - d->mgr.free_in_buffer);
    }
    size_t Written() const { return out->size() - mgr.free_in_buffer; }
};

// Where the entropy-coded data of a stream's (only) scan starts: after its SOS segment. 0 when the
// stream has none.
size_t ScanDataStart(const std::vector<uint8_t>& s) {
    // Skips the two-byte start marker. A segment's length counts its own two bytes but not the
    // marker, hence the 2 added at each step: an SOS of length 12 at i puts the data at i + 14.
    size_t i = 2;
    while (i + 4 <= s.size()) {
        if (s[i] != 0xFF)
            return 0;
        if (s[i + 1] == 0xFF) {
            ++i;
            continue;
        }
        const size_t length = size_t(s[i + 2]) << 8 | s[i + 3];
        if (s[i + 1] == 0xDA)
            return i + 2 + length;
        i += 2 + length;
    }
    return 0;
}

} // namespace

CSaneBandJpeg::CSaneBandJpeg(bool grey, int width, int quality, int xResolution, int yResolution, Sink sink,
                             int workers, int bandMcuRows)
    : m_grey(grey), m_width(width), m_quality(quality), m_xResolution(xResolution),
      m_yResolution(yResolution), m_lineBytes(size_t(width) * (grey ? 1 : 3)), m_sink(std::move(sink)) {
    // 0 picks half the hardware threads, from 1 to 4; a negative count means no workers, and the
    // calling thread encodes.
    if (workers == 0)
        workers = std::clamp(int(std::thread::hardware_concurrency()) / 2, 1, kMostWorkers);
    workers = std::max(workers, 0);
    // Bounds the memory of a page: with 4 workers, Submit waits for the oldest band as soon as 6
    // are held.
    m_maxHeld = size_t(workers) + 2;
    m_bandMcuRows = bandMcuRows > 0 ? bandMcuRows : kDefaultBandMcuRows;
    m_workers.resize(size_t(workers));
}

CSaneBandJpeg::~CSaneBandJpeg() {
    {
        // Bands still queued are dropped, but a worker in the middle of one finishes it before the
        // join returns.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        m_todo.clear();
    }
    m_changed.notify_all();
    for (std::thread& t : m_workers)
        if (t.joinable())
            t.join();
}

namespace {

// The settings every encoder of the page shares.
void SetUp(jpeg_compress_struct& c, bool grey, int width, int lines, int quality, int xRes, int yRes) {
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(std::max(lines, 1));
    c.input_components = grey ? 1 : 3;
    c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on the colour space set above and overwrite the density, so this call
    // has to stand between the two. Header and bands must share these settings, because the bands'
    // data is decoded with the header's tables.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.density_unit = 1;
    c.X_density = UINT16(std::clamp(xRes, 1, 65535));
    c.Y_density = UINT16(std::clamp(yRes, 1, 65535));
}

} // namespace

bool CSaneBandJpeg::Start(int lines) {
    m_lines = std::max(lines, 1);
    std::vector<uint8_t> header;
    const std::vector<uint8_t> blank(m_lineBytes, 0);
    VectorDestination dest{};
    jpeg_compress_struct c{};
    SimJpegError err;
    c.err = err.Install();
    // A libjpeg error jumps back here. The vectors are declared before this point, so the jump
    // passes over no destructor of theirs.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        return m_ok = false;
    }
    jpeg_create_compress(&c);
    dest.Attach(&c, &header);
    SetUp(c, m_grey, m_width, m_lines, m_quality, m_xResolution, m_yResolution);
    // The MCU is as tall and wide as the largest sampling factors make it; a band is a whole number
    // of MCU rows, and its MCUs must fit the marker's 16-bit restart interval.
    int maxH = 1, maxV = 1;
    for (int i = 0; i < c.num_components; ++i) {
        maxH = std::max(maxH, c.comp_info[i].h_samp_factor);
        maxV = std::max(maxV, c.comp_info[i].v_samp_factor);
    }
    // Colour with libjpeg's default 2x2 sampling, 2480 pixels wide: 155 MCUs a row, at most 422
    // rows by the 16-bit limit, so the default 16 rows give bands of 256 lines and an interval of
    // 2480 MCUs.
    const int mcusPerRow = (m_width + 8 * maxH - 1) / (8 * maxH);
    const int mcuRows = std::clamp(m_bandMcuRows, 1, std::max(1, 65535 / mcusPerRow));
    m_bandLines = mcuRows * 8 * maxV;
    m_restartInterval = mcuRows * mcusPerRow;
    // One interval is exactly one full band. A decoder resets its DC prediction at each restart,
    // which is what lets separately encoded bands follow one another.
    c.restart_interval = unsigned(m_restartInterval);
    jpeg_start_compress(&c, TRUE);
    // The frame and scan headers are written with the first lines; none are given.
    JSAMPROW row = const_cast<JSAMPROW>(blank.data());
    jpeg_write_scanlines(&c, &row, 0);
    const size_t n = dest.Written();
    jpeg_abort_compress(&c);
    jpeg_destroy_compress(&c);
    // The header must end right after the scan header, as band data is appended directly to it.
    if (ScanDataStart(header) != n)
        return m_ok = false;
    // A worker that cannot be started leaves its bands to the others, or to this thread.
    for (std::thread& t : m_workers) {
        if (t.joinable())
            continue; // (a page started again)
        try {
            t = std::thread([this] { Work(); });
            ++m_running;
        } catch (const std::system_error&) {
            break;
        }
    }
    return Emit(header.data(), n);
}

bool CSaneBandJpeg::Write(const uint8_t* line) {
    // Lines beyond the height declared in the header are ignored without an error.
    if (!m_ok || m_written >= m_lines)
        return m_ok;
    if (!m_current) {
        m_current = std::make_unique<Band>();
        m_current->pixels.reserve(m_lineBytes * size_t(m_bandLines));
    }
    m_current->pixels.insert(m_current->pixels.end(), line, line + m_lineBytes);
    ++m_current->rows;
    ++m_written;
    if (m_current->rows == m_bandLines)
        return Submit();
    return true;
}

void CSaneBandJpeg::Hand(std::shared_ptr<Band> band) {
    // Queued here before any encoding, so m_held keeps page order; only the calling thread touches
    // this list.
    m_held.push_back(band);
    if (m_running == 0) {
        Encode(*band);
        band->done = true;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_todo.push_back(std::move(band));
    }
    m_changed.notify_all();
}

bool CSaneBandJpeg::Finish() {
    if (m_ok && m_current && m_current->rows > 0)
        Hand(std::shared_ptr<Band>(std::move(m_current)));
    while (m_ok && !m_held.empty())
        EmitOldest();
    static const uint8_t kEnd[2] = {0xFF, 0xD9};
    return m_ok && Emit(kEnd, sizeof kEnd);
}

bool CSaneBandJpeg::Submit() {
    Hand(std::shared_ptr<Band>(std::move(m_current)));
    while (m_ok && m_held.size() >= m_maxHeld)
        EmitOldest();
    return m_ok;
}

bool CSaneBandJpeg::EmitOldest() {
    const std::shared_ptr<Band> band = m_held.front();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The worker sets done under the same mutex, so the coded bytes are complete and visible
        // once this wait ends.
        m_changed.wait(lock, [&] { return band->done; });
        m_held.pop_front();
    }
    if (band->failed)
        return m_ok = false;
    if (m_emitted > 0) {
        // Restart markers stand between bands, not before the first, and cycle through eight
        // values: the second band gets 0xD0, the ninth 0xD7, the tenth 0xD0 again.
        const uint8_t marker[2] = {0xFF, uint8_t(0xD0 + (m_emitted - 1) % 8)};
        if (!Emit(marker, sizeof marker))
            return false;
    }
    ++m_emitted;
    return Emit(band->coded.data(), band->coded.size());
}

bool CSaneBandJpeg::Emit(const uint8_t* data, size_t n) {
    if (m_ok && n > 0 && !m_sink(data, n))
        m_ok = false;
    return m_ok;
}

void CSaneBandJpeg::Work() {
    for (;;) {
        std::shared_ptr<Band> band;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return m_quit || !m_todo.empty(); });
            if (m_quit)
                return;
            band = m_todo.front();
            m_todo.pop_front();
        }
        // Runs without the lock: Encode changes nothing but its own band and only reads the page
        // settings.
        Encode(*band);
        // Frees the raw pixels at once, so a band waiting for its turn holds only its compressed
        // bytes.
        band->pixels = std::vector<uint8_t>();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            band->done = true;
        }
        m_changed.notify_all();
    }
}

void CSaneBandJpeg::Encode(Band& band) const {
    std::vector<uint8_t> stream;
    VectorDestination dest{};
    std::vector<JSAMPROW> rows(size_t(band.rows));
    for (int y = 0; y < band.rows; ++y)
        rows[size_t(y)] = band.pixels.data() + size_t(y) * m_lineBytes;
    jpeg_compress_struct c{};
    SimJpegError err;
    c.err = err.Install();
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        band.failed = true;
        return;
    }
    jpeg_create_compress(&c);
    dest.Attach(&c, &stream);
    // The height is the band's own row count, so libjpeg fills up a short last band to whole MCUs.
    // No restart interval is set, as the markers are added between bands in EmitOldest.
    SetUp(c, m_grey, m_width, band.rows, m_quality, m_xResolution, m_yResolution);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height)
        jpeg_write_scanlines(&c, rows.data() + c.next_scanline, c.image_height - c.next_scanline);
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // The band's data runs from its scan header to its end marker.
    const size_t begin = ScanDataStart(stream);
    if (begin == 0 || stream.size() < begin + 2) {
        band.failed = true;
        return;
    }
    // Drops the headers in front and the two-byte end marker behind; Finish writes the single end
    // marker of the page.
    band.coded.assign(stream.begin() + long(begin), stream.end() - 2);
}
