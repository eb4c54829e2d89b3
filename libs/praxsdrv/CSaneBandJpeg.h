#pragma once
// Encodes a page of 8-bit grey or RGB lines as one baseline JPEG stream, its horizontal bands on a
// few threads at once. Every band but the last has the same number of MCU rows and is one restart
// interval of the stream: a band encoded on its own starts its DC prediction at zero and ends with
// its bits padded, exactly as the single-pass encoder does at a restart marker, so the bands join
// with RST markers into the stream one encoder with that restart interval writes. Tables are
// libjpeg's standard ones at the given quality. At most a few bands are held at once; the stream
// goes to the sink in order.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CSaneBandJpeg {
public:
    // Takes the next piece of the stream; false stops the encoding (a cancel).
    using Sink = std::function<bool(const uint8_t*, size_t)>;

    // workers: every band encoded on the calling thread, as when no worker thread can be started.
    static constexpr int kOnThisThread = -1;

    // quality: libjpeg's 1 .. 100. workers: 0 chooses by the machine's cores. bandMcuRows: 0 the
    // default band height.
    CSaneBandJpeg(bool grey, int width, int quality, int xResolution, int yResolution, Sink sink,
                  int workers = 0, int bandMcuRows = 0);
    ~CSaneBandJpeg();
    CSaneBandJpeg(const CSaneBandJpeg&) = delete;
    CSaneBandJpeg& operator=(const CSaneBandJpeg&) = delete;

    // Writes the stream's header for a page of `lines` lines. False when libjpeg failed or the sink
    // stopped; then nothing more is written.
    bool Start(int lines);
    // One line of the page (width samples of grey, or width RGB triples).
    bool Write(const uint8_t* line);
    // Writes what is left of the page and the end of the stream.
    bool Finish();

    // The band height in lines and the restart interval in MCUs the stream uses.
    int BandLines() const { return m_bandLines; }
    int RestartInterval() const { return m_restartInterval; }

private:
    struct Band {
        int rows = 0;
        std::vector<uint8_t> pixels;
        std::vector<uint8_t> coded; // its entropy-coded data
        bool done = false;
        bool failed = false;
    };

    void Work();
    void Encode(Band& band) const;
    // Holds a band in page order and has it encoded (by a worker, or here when none runs).
    void Hand(std::shared_ptr<Band> band);
    // Hands the current band on, then passes finished bands on while too many are held.
    bool Submit();
    // Passes on the oldest band once it is done.
    bool EmitOldest();
    bool Emit(const uint8_t* data, size_t n);

    const bool m_grey;
    const int m_width;
    const int m_quality;
    const int m_xResolution;
    const int m_yResolution;
    const size_t m_lineBytes;
    Sink m_sink;
    int m_bandMcuRows = 0;
    int m_bandLines = 0;
    int m_restartInterval = 0;
    size_t m_maxHeld = 0;

    bool m_ok = true;
    int m_lines = 0;
    int m_written = 0;
    int m_emitted = 0; // bands passed on
    std::unique_ptr<Band> m_current;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_quit = false;
    std::deque<std::shared_ptr<Band>> m_held; // in page order
    std::deque<std::shared_ptr<Band>> m_todo;
    std::vector<std::thread> m_workers;
    int m_running = 0; // workers started
};
