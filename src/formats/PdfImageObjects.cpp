// Image objects of the PDF writer: every TIFF page becomes one image XObject, its stream length,
// its colour space and, for indexed pages, a palette. Compressed strips whose data a PDF filter
// decodes as it stands are copied unchanged; any other page is decoded row by row and written
// as a Flate stream, so no page ever carries data its filter cannot decode.

#include "formats/PdfImageObjects.h"
#include "formats/ConversionRefusal.h"
#include "formats/Group4AheadChecks.h"
#include "formats/Group4StripCheck.h"
#include "formats/JpegHuffmanRecoder.h"
#include "formats/JpegStripRecoder.h"
#include "formats/TIFFUty.h"
#include "formats/TiffPageFault.h"
#include "formats/TiffRowReader.h"
#include "formats/TiffToPdf.h"
#include "imaging/AllocationLimit.h"
#include "imaging/TiffSupport.h"
#include "platform/PreadFully.h"
#include "platform/StringTable.h"

#include <QFile>
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr size_t kChunk = 1048576;

// "Page %1: the JPEG data of strip %2 cannot be read (%3)."
constexpr int kMsgJpegStripUnreadable = 7750;

uint64_t Tell(FILE* f) {
    return static_cast<uint64_t>(ftello(f));
}

bool IsBitDepthCopyable(uint16_t bits) {
    return bits == 1 || bits == 2 || bits == 4 || bits == 8;
}

// Reads up to n bytes at offset from the page source's own file descriptor (the one libtiff
// opened), without moving its file position: strips are copied without opening the file again
// for every page. 0 at the end of the file and on a read error.
size_t ReadAt(int fd, uint64_t offset, uint8_t* buf, size_t n) {
    const ssize_t got = PreadFully(fd, offset, buf, n);
    return got < 0 ? 0 : size_t(got);
}

// The source's copy buffer, kept for all its pages, of at least `need` bytes: it grows as the
// pages ask (a one-page conversion of a small strip touches no more memory than the strip).
ByteBuffer& CopyBuffer(PdfPageSource& s, size_t need) {
    if (s.copyBuffer.size() < need)
        s.copyBuffer.resize(need);
    return s.copyBuffer;
}

// The largest piece of the strips [0, strips) read at once: a strip, at most kChunk bytes.
size_t LargestPiece(const uint64_t* counts, size_t strips) {
    uint64_t largest = 0;
    for (size_t k = 0; k < strips; ++k)
        largest = std::max(largest, counts[k]);
    return size_t(std::min<uint64_t>(largest, kChunk));
}

// libtiff's PackBits output is PDF RunLength data; a header byte 128 (a no-op in TIFF, the end
// of data in PDF) or a run past the strip's end makes the strips unusable as they stand.
bool PackBitsStripsArePdfRunLength(PdfPageSource& src, const uint64_t* offsets, const uint64_t* counts,
                                   uint32_t strips) {
    const int fd = TIFFFileno(src.tif);
    ByteBuffer& buf = CopyBuffer(src, LargestPiece(counts, strips));
    for (uint32_t s = 0; s < strips; ++s) {
        uint64_t at = offsets[s];
        uint64_t left = counts[s];
        uint64_t skip = 0; // bytes of the current run still to pass
        while (left > 0) {
            const size_t n =
                ReadAt(fd, at, buf.data(), static_cast<size_t>(std::min<uint64_t>(left, kChunk)));
            if (n == 0)
                return false;
            at += n;
            left -= n;
            size_t i = 0;
            while (i < n) {
                if (skip > 0) {
                    const uint64_t step = std::min<uint64_t>(skip, n - i);
                    skip -= step;
                    i += static_cast<size_t>(step);
                    continue;
                }
                const uint8_t h = buf[i++];
                if (h == 128)
                    return false;
                skip = h < 128 ? h + 1u : 1u;
            }
        }
        if (skip > 0)
            return false;
    }
    return true;
}

// Where the markers of a JPEG stream's head lie: `frame` the frame header's length field,
// `scanStart` the first byte of entropy-coded data. Only tables, application and comment
// markers may stand beside the frame and the scan header of a baseline or extended sequential
// Huffman-coded stream. False for any other head, or one that does not fit in n bytes.
bool ParseJpegHead(const uint8_t* p, size_t n, size_t* frame, size_t* scanStart) {
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return false;
    size_t i = 2;
    *frame = *scanStart = 0;
    while (!*scanStart) {
        if (i + 4 > n || p[i] != 0xFF)
            return false;
        const uint8_t marker = p[i + 1];
        const size_t len = size_t(p[i + 2]) << 8 | p[i + 3];
        if (len < 2 || i + 2 + len > n)
            return false;
        if (marker == 0xC0 || marker == 0xC1)
            *frame = i + 2;
        else if (marker == 0xDA)
            *scanStart = i + 2 + len;
        else if (!(marker == 0xDB || marker == 0xC4 || (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE))
            return false; // progressive, arithmetic, restart intervals of its own ...
        i += 2 + len;
    }
    return *frame && *frame + 8 <= *scanStart;
}

// The markers of a stream's head without its Huffman tables (DHT segments).
std::vector<uint8_t> WithoutHuffmanTables(const std::vector<uint8_t>& markers) {
    std::vector<uint8_t> kept;
    size_t i = 0;
    while (i + 4 <= markers.size()) {
        const size_t len = size_t(markers[i + 2]) << 8 | markers[i + 3];
        const size_t next = std::min(markers.size(), i + 2 + len);
        if (markers[i + 1] != 0xC4)
            kept.insert(kept.end(), markers.begin() + long(i), markers.begin() + long(next));
        i = next;
    }
    return kept;
}

// The joined stream's header: `prefix` (SOI and shared tables), then the markers of the first
// strip's head (after its SOI) with the page's height in the frame and a restart interval
// after it. frameAt: the frame header's length field in `markers`.
bool JoinHeader(std::vector<uint8_t> prefix, std::vector<uint8_t> markers, size_t frameAt, uint32_t height,
                uint32_t interval, std::vector<uint8_t>& header) {
    const size_t frameEnd = frameAt + (size_t(markers[frameAt]) << 8 | markers[frameAt + 1]);
    if (frameEnd > markers.size())
        return false;
    // The frame's height follows its length field and sample precision.
    markers[frameAt + 3] = uint8_t(height >> 8);
    markers[frameAt + 4] = uint8_t(height);
    header = std::move(prefix);
    header.insert(header.end(), markers.begin(), markers.begin() + long(frameEnd));
    const uint8_t dri[] = {0xFF, 0xDD, 0x00, 0x04, uint8_t(interval >> 8), uint8_t(interval)};
    header.insert(header.end(), dri, dri + sizeof dri);
    header.insert(header.end(), markers.begin() + long(frameEnd), markers.end());
    return true;
}

// The largest strip that is coded again in memory (a strip of an A0 page at 600 dpi in 64-row
// strips holds a few hundred KiB); larger ones are decoded row by row instead.
constexpr uint64_t kMaxRecodedStrip = uint64_t(64) << 20;

// Whether the coded data of every strip (scans: its entropy-coded data [first, second)) is what
// a stream joined from them needs as it stands. The strips are independent: helper threads (one
// per usable core, up to 8, this one among them) each take the next strip, read it and walk its
// codes, until all are found sound or one is not.
bool JpegStripsJoinAsTheyStand(PdfPageSource& s, const uint64_t* offsets,
                               const std::vector<std::pair<uint32_t, uint32_t>>& scans) {
    const int fd = TIFFFileno(s.tif);
    const size_t strips = scans.size();
    std::atomic<size_t> next{0};
    std::atomic<bool> sound{true};
    const auto walk = [&] {
        CJpegHuffmanRecoder check;
        std::vector<uint8_t> strip;
        for (size_t k = next++; k < strips && sound.load(); k = next++) {
            strip.resize(size_t(scans[k].second) + 2);
            if (ReadAt(fd, offsets[k], strip.data(), strip.size()) != strip.size() ||
                !check.Check(s.jpegTables.data(), s.jpegTables.size(), strip.data(), strip.size()))
                sound = false;
        }
    };
    std::vector<std::thread> helpers;
    const size_t count = std::min(PdfWriterHelpers(), strips);
    for (size_t h = 1; h < count; ++h)
        helpers.emplace_back(walk);
    walk();
    for (std::thread& t : helpers)
        t.join();
    return sound.load();
}

// The JPEG strips of a page as one baseline stream, as a PDF's DCT filter takes it: each strip
// ends its entropy-coded data on a byte and begins with fresh DC predictions - which is what a
// restart marker between them means. The frame header gets the page's height and a restart
// interval of one strip's blocks. The strips must share their frame, scan header and
// quantisation tables. Strips that also share their Huffman tables (libtiff writes them so by
// default, in JPEGTables or in every strip) are joined as they stand, their data checked as it is
// written (CopyJoinedJpegStrips); strips coded with tables of
// their own (libtiff with JPEGTABLESMODE 0 optimises every strip) are coded again with one set
// of tables when written (jpegRecode), which keeps every coefficient. False, with nothing set,
// when the strips are not such strips.
bool JoinJpegStrips(PdfPageSource& s, const uint64_t* offsets, const uint64_t* counts, uint32_t strips,
                    uint32_t rowsPerStrip) {
    const int fd = TIFFFileno(s.tif);
    std::vector<uint8_t> first;    // strip 0's markers after its SOI, through the scan header
    std::vector<uint8_t> firstKey; // the same with its frame's height set to 0
    std::vector<uint8_t> firstTablesKey;
    size_t frameAt = 0; // position of the frame header's length field in `first`
    std::vector<std::pair<uint32_t, uint32_t>> scans;
    uint32_t interval = 0;
    bool recode = false;
    std::vector<uint8_t> head(4096), tail(16);
    for (uint32_t k = 0; k < strips; ++k) {
        const size_t n = ReadAt(fd, offsets[k], head.data(),
                                static_cast<size_t>(std::min<uint64_t>(counts[k], head.size())));
        size_t frame = 0, scanStart = 0;
        if (!ParseJpegHead(head.data(), n, &frame, &scanStart))
            return false;
        const uint32_t height = uint32_t(head[frame + 3]) << 8 | head[frame + 4];
        const uint32_t expected = k + 1 < strips ? rowsPerStrip : s.length - rowsPerStrip * (strips - 1);
        if (height != expected)
            return false;
        std::vector<uint8_t> markers(head.begin() + 2, head.begin() + long(scanStart));
        std::vector<uint8_t> key = markers;
        key[frame - 2 + 3] = key[frame - 2 + 4] = 0;
        if (k == 0) {
            const int components = head[frame + 7];
            if (components < 1 || components > 4 || frame + 8 + 3 * size_t(components) > scanStart)
                return false;
            int hMax = 1, vMax = 1;
            if (components > 1)
                for (int c = 0; c < components; ++c) {
                    const uint8_t f = head[frame + 9 + 3 * c];
                    hMax = std::max(hMax, f >> 4);
                    vMax = std::max(vMax, f & 15);
                }
            const uint32_t mcuRows = rowsPerStrip / (8 * uint32_t(vMax));
            const uint32_t width = uint32_t(head[frame + 5]) << 8 | head[frame + 6];
            interval = mcuRows * ((width + 8 * uint32_t(hMax) - 1) / (8 * uint32_t(hMax)));
            if (rowsPerStrip % (8 * uint32_t(vMax)) != 0 || interval == 0 || interval > 0xFFFF ||
                width != s.width)
                return false;
            first = std::move(markers);
            firstKey = std::move(key);
            frameAt = frame - 2;
        } else if (key != firstKey) {
            // Only the Huffman tables may differ: then the strips are coded again.
            if (firstTablesKey.empty())
                firstTablesKey = WithoutHuffmanTables(firstKey);
            if (WithoutHuffmanTables(key) != firstTablesKey)
                return false;
            recode = true;
        }
        // The entropy-coded data ends at the strip's EOI.
        const size_t t = static_cast<size_t>(std::min<uint64_t>(counts[k], tail.size()));
        if (t < 2 || ReadAt(fd, offsets[k] + counts[k] - t, tail.data(), t) != t)
            return false;
        size_t end = 0;
        for (size_t j = t - 1; j > 0 && !end; --j)
            if (tail[j - 1] == 0xFF && tail[j] == 0xD9)
                end = size_t(counts[k]) - t + j - 1;
        if (end <= scanStart)
            return false;
        scans.emplace_back(uint32_t(scanStart), uint32_t(end));
    }
    // Strips that share their tables are checked when they are written (CopyJoinedJpegStrips).
    for (uint32_t k = 0; k < strips; ++k)
        if (counts[k] > kMaxRecodedStrip)
            return false;
    // Strips coded again get their header from the first strip's new head when written.
    std::vector<uint8_t> header;
    if (!recode) {
        // SOI and the shared tables, then the first strip's markers.
        std::vector<uint8_t> prefix{0xFF, 0xD8};
        if (s.jpegTables.size() > 4)
            prefix.assign(s.jpegTables.begin(), s.jpegTables.end() - 2);
        if (!JoinHeader(std::move(prefix), first, frameAt, s.length, interval, header))
            return false;
    }
    s.jpegJoinHeader = std::move(header);
    s.jpegJoinScans = std::move(scans);
    s.jpegJoinInterval = interval;
    s.jpegRecode = recode;
    return true;
}

// Reads strip k whole into `buf`.
bool ReadStrip(PdfPageSource& s, const uint64_t* offsets, const uint64_t* counts, uint32_t k,
               std::vector<uint8_t>& buf) {
    buf.resize(static_cast<size_t>(counts[k]));
    return ReadAt(TIFFFileno(s.tif), offsets[k], buf.data(), buf.size()) == buf.size();
}

// Writes bytes [from, to) of `data`.
bool Put(FILE* out, const std::vector<uint8_t>& data, size_t from, size_t to) {
    return std::fwrite(data.data() + from, 1, to - from, out) == to - from;
}

// The restart marker in front of joined strip k (k > 0).
bool PutRestart(FILE* out, size_t k) {
    const uint8_t restart[] = {0xFF, uint8_t(0xD0 + (k - 1) % 8)};
    return std::fwrite(restart, 1, 2, out) == 2;
}

// Codes one strip again with the standard tables: symbol by symbol where the strip allows it,
// otherwise through libjpeg (made when first needed). The coded stream is swapped into `out`.
struct JpegStripWorker {
    CJpegHuffmanRecoder symbols;
    std::unique_ptr<CJpegStripRecoder> coefficients;
    // The page the strips belong to (page 1-based): a strip whose frame is not its size is refused
    // before it is decoded, as libjpeg makes its buffers at the size the frame claims.
    int page = 0;
    uint32_t width = 0, length = 0, rowsPerStrip = 0;

    JpegStripWorker(const PdfPageSource& s, uint32_t stripRows)
        : page(s.currentPage + 1), width(s.width), length(s.length),
          rowsPerStrip(stripRows == 0 || stripRows > s.length ? s.length : stripRows) {}

    // False when strip k cannot be read: `refusal` then holds why its frame does not fit, or `why`
    // libjpeg's message.
    bool Recode(const std::vector<uint8_t>& tables, const std::vector<uint8_t>& strip,
                std::vector<uint8_t>& out, uint32_t k, std::string* why, QString* refusal) {
        const uint64_t top = uint64_t(k) * rowsPerStrip;
        const uint32_t rows =
            uint32_t(std::min<uint64_t>(rowsPerStrip, length - std::min<uint64_t>(top, length)));
        *refusal =
            CTiffPageFault::JpegFrameSizeFault(tables.data(), tables.size(), strip.data(), strip.size(),
                                               width, rows, top + rowsPerStrip >= length, page, k);
        if (!refusal->isEmpty())
            return false;
        if (symbols.Recode(tables.data(), tables.size(), strip.data(), strip.size())) {
            symbols.SwapOutput(out);
            return true;
        }
        if (!coefficients)
            coefficients = std::make_unique<CJpegStripRecoder>();
        if (!coefficients->Recode(tables.data(), tables.size(), strip.data(), strip.size())) {
            *why = coefficients->Message();
            return false;
        }
        coefficients->SwapOutput(out);
        return true;
    }
};

// Notes why strip k of the page cannot go into the PDF: libjpeg's message, or that the strip
// could not be read from the file.
void NoteUnreadableStrip(const PdfPageSource& s, size_t k, const std::string& why) {
    const QString detail = why.empty() ? QStringLiteral("-") : QString::fromLocal8Bit(why.c_str());
    CConversionRefusal::Note(CStringTable::Instance()
                                 .Text(kMsgJpegStripUnreadable)
                                 .arg(s.currentPage + 1)
                                 .arg(qulonglong(k + 1))
                                 .arg(detail));
}

// One strip on its way through the recoding: taken, read and coded by a helper, then written.
struct RecodedJpegStrip {
    std::vector<uint8_t> input, output;
    std::string why; // libjpeg's message when the strip cannot be read
    QString refusal; // why its frame does not fit the strip
    bool done = false, ok = false;
};

// The strips of a page through helper threads (one per usable core, up to 8): each takes the
// next strip and `work`s on it (reads it, checks or codes it) with a worker of its own made by
// `makeWorker`, while this thread hands the strips to `write` in their order. Strips are taken at
// most two per helper, and no more than 4 MiB of them, ahead of the one being written (one strip
// always goes). Stops at the first strip `write` refuses; false then.
template <class MakeWorker, class Write>
bool PipeJpegStrips(const uint64_t* counts, size_t strips, const MakeWorker& makeWorker, const Write& write) {
    const size_t helpers = PdfWriterHelpers();
    if (helpers == 0) {
        // The writer alone: each strip is worked on and written in turn.
        auto work = makeWorker();
        RecodedJpegStrip strip;
        for (size_t k = 0; k < strips; ++k) {
            strip.why.clear();
            strip.ok = work(k, strip);
            strip.done = true;
            if (!write(k, strip))
                return false;
        }
        return true;
    }
    const size_t window = 2 * helpers;
    constexpr uint64_t kWindowBytes = uint64_t(4) << 20;
    std::vector<RecodedJpegStrip> ring(window);
    std::mutex lock;
    std::condition_variable toHelpers, toWriter;
    size_t taken = 0, written = 0; // strips taken by a helper, strips written
    uint64_t ahead = 0;            // bytes of the strips taken and not yet written
    bool stop = false;
    const auto mayTake = [&] {
        return taken < strips && taken - written < window &&
               (taken == written || ahead + counts[taken] <= kWindowBytes);
    };
    const auto help = [&] {
        auto work = makeWorker();
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            toHelpers.wait(held, [&] { return stop || mayTake(); });
            if (stop)
                return;
            const size_t k = taken++;
            ahead += counts[k];
            RecodedJpegStrip& strip = ring[k % window];
            held.unlock();
            strip.why.clear();
            const bool ok = work(k, strip);
            held.lock();
            strip.ok = ok;
            strip.done = true;
            toWriter.notify_one();
        }
    };
    std::vector<std::thread> threads;
    for (size_t i = 0; i < helpers; ++i)
        threads.emplace_back(help);
    bool ok = true;
    for (size_t k = 0; k < strips && ok; ++k) {
        RecodedJpegStrip& strip = ring[k % window];
        {
            std::unique_lock<std::mutex> held(lock);
            toWriter.wait(held, [&] { return strip.done; });
        }
        ok = write(k, strip);
        {
            const std::lock_guard<std::mutex> held(lock);
            strip.done = false;
            ahead -= counts[k];
            ++written;
        }
        toHelpers.notify_one();
    }
    {
        const std::lock_guard<std::mutex> held(lock);
        stop = true;
    }
    toHelpers.notify_all();
    for (std::thread& t : threads)
        t.join();
    return ok;
}

// Strips coded with Huffman tables of their own, coded again with the standard tables and joined
// in their order. The header is the first strip's.
bool CopyRecodedJpegStrips(PdfPageSource& s, const uint64_t* offsets, const uint64_t* counts, FILE* out) {
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(s.tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    const auto makeWorker = [&] {
        return [&s, offsets, counts,
                worker = JpegStripWorker(s, rowsPerStrip)](size_t k, RecodedJpegStrip& strip) mutable {
            return ReadStrip(s, offsets, counts, uint32_t(k), strip.input) &&
                   worker.Recode(s.jpegTables, strip.input, strip.output, uint32_t(k), &strip.why,
                                 &strip.refusal);
        };
    };
    const auto write = [&](size_t k, const RecodedJpegStrip& strip) {
        const std::vector<uint8_t>& data = strip.output;
        size_t frame = 0, scanStart = 0;
        if (!strip.ok && !strip.refusal.isEmpty())
            CConversionRefusal::Note(strip.refusal);
        else if (!strip.ok)
            NoteUnreadableStrip(s, k, strip.why);
        bool ok = strip.ok && ParseJpegHead(data.data(), data.size(), &frame, &scanStart) &&
                  data.size() >= scanStart + 2 && data[data.size() - 2] == 0xFF &&
                  data[data.size() - 1] == 0xD9;
        if (ok && k == 0) {
            std::vector<uint8_t> header;
            ok = JoinHeader({0xFF, 0xD8},
                            std::vector<uint8_t>(data.begin() + 2, data.begin() + long(scanStart)), frame - 2,
                            s.length, s.jpegJoinInterval, header) &&
                 Put(out, header, 0, header.size());
        } else if (ok) {
            ok = PutRestart(out, k);
        }
        return ok && Put(out, data, scanStart, data.size() - 2);
    };
    const uint8_t eoi[] = {0xFF, 0xD9};
    return PipeJpegStrips(counts, s.jpegJoinScans.size(), makeWorker, write) &&
           std::fwrite(eoi, 1, 2, out) == 2;
}

// Strips that share their tables, joined as they stand while they are checked: each is read once,
// its codes walked on a helper thread, and written from the same buffer. False at the first strip
// whose data is not what the joined stream needs (*unsound then set), or when a write fails.
bool CopyCheckedJpegStrips(PdfPageSource& s, const uint64_t* offsets, const uint64_t* counts, FILE* out,
                           bool* unsound) {
    const std::vector<std::pair<uint32_t, uint32_t>>& scans = s.jpegJoinScans;
    const int fd = TIFFFileno(s.tif);
    const auto makeWorker = [&] {
        return [&s, &scans, offsets, fd, check = CJpegHuffmanRecoder()](size_t k,
                                                                        RecodedJpegStrip& strip) mutable {
            // The strip through its EOI.
            strip.input.resize(size_t(scans[k].second) + 2);
            return ReadAt(fd, offsets[k], strip.input.data(), strip.input.size()) == strip.input.size() &&
                   check.Check(s.jpegTables.data(), s.jpegTables.size(), strip.input.data(),
                               strip.input.size());
        };
    };
    const auto write = [&](size_t k, const RecodedJpegStrip& strip) {
        if (!strip.ok) {
            *unsound = true;
            return false;
        }
        const bool ok = k == 0 ? Put(out, s.jpegJoinHeader, 0, s.jpegJoinHeader.size()) : PutRestart(out, k);
        return ok && Put(out, strip.input, scans[k].first, scans[k].second);
    };
    const uint8_t eoi[] = {0xFF, 0xD9};
    return PipeJpegStrips(counts, scans.size(), makeWorker, write) && std::fwrite(eoi, 1, 2, out) == 2;
}

// Whether what was written to `out` can be taken back: a regular file.
bool OutputRewinds(FILE* out) {
    const int fd = fileno(out);
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Drops what was written to `out` from `at` on and goes back there.
bool RewindOutput(FILE* out, uint64_t at) {
    return std::fflush(out) == 0 && ftruncate(fileno(out), off_t(at)) == 0 &&
           fseeko(out, off_t(at), SEEK_SET) == 0;
}

// Writes joined JPEG strips: the header, each strip's data with a restart marker before every
// strip but the first, and the end of the image. Strips coded with tables of their own are
// coded again with the standard tables (CopyRecodedJpegStrips).
bool CopyJoinedJpegStrips(PdfPageSource& s, FILE* out) {
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    if (!TIFFGetField(s.tif, TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(s.tif, TIFFTAG_STRIPBYTECOUNTS, &counts))
        return false;
    if (!s.jpegRecode) {
        // Strips that share their tables are joined as they stand only when every strip holds
        // exactly what the joined stream needs: one that does not (a marker inside its data,
        // codes its tables do not hold, a precision the frame does not say) is read by libjpeg and
        // coded again, and with it every strip of the page. Into a file the strips are checked as
        // they are copied, and what was copied goes again when one is not sound; elsewhere they
        // are checked before the first is written.
        bool unsound = false;
        if (OutputRewinds(out)) {
            const uint64_t start = Tell(out);
            if (CopyCheckedJpegStrips(s, offsets, counts, out, &unsound))
                return true;
            if (!unsound || !RewindOutput(out, start))
                return false;
        } else {
            unsound = !JpegStripsJoinAsTheyStand(s, offsets, s.jpegJoinScans);
        }
        s.jpegRecode = unsound;
    }
    if (s.jpegRecode)
        return CopyRecodedJpegStrips(s, offsets, counts, out);
    const int fd = TIFFFileno(s.tif);
    size_t largest = 0;
    for (const auto& scan : s.jpegJoinScans)
        largest = std::max<size_t>(largest, scan.second - scan.first);
    ByteBuffer& buf = CopyBuffer(s, std::min(largest, kChunk));
    bool ok = Put(out, s.jpegJoinHeader, 0, s.jpegJoinHeader.size());
    for (size_t k = 0; k < s.jpegJoinScans.size() && ok; ++k) {
        if (k > 0)
            ok = PutRestart(out, k);
        uint64_t at = offsets[k] + s.jpegJoinScans[k].first;
        uint64_t left = s.jpegJoinScans[k].second - s.jpegJoinScans[k].first;
        while (ok && left > 0) {
            const size_t n =
                ReadAt(fd, at, buf.data(), static_cast<size_t>(std::min<uint64_t>(left, kChunk)));
            ok = n > 0 && std::fwrite(buf.data(), 1, n, out) == n;
            at += n;
            left -= n;
        }
    }
    const uint8_t eoi[] = {0xFF, 0xD9};
    return ok && std::fwrite(eoi, 1, 2, out) == 2;
}

uint8_t ReverseBits(uint8_t b) {
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    b = static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
    return b;
}

// The one JPEG strip of a page: copied as it stands (its shared tables spliced in front) when its
// coded data is whole and sound, otherwise read by libjpeg and coded again, which gives the image
// as libjpeg reads it; a strip libjpeg cannot read fails the page with the reason.
bool CopyCheckedJpegStrip(PdfPageSource& s, uint64_t offset, uint64_t count, FILE* out) {
    std::vector<uint8_t> strip(static_cast<size_t>(count));
    if (ReadAt(TIFFFileno(s.tif), offset, strip.data(), strip.size()) != strip.size()) {
        NoteUnreadableStrip(s, 0, {});
        return false;
    }
    // The coded data ends at the strip's EOI, which may have bytes after it.
    size_t end = 0;
    for (size_t j = strip.size(); j >= 2 && j + 16 > strip.size() && !end; --j)
        if (strip[j - 2] == 0xFF && strip[j - 1] == 0xD9)
            end = j;
    CJpegHuffmanRecoder check;
    if (end && check.Check(s.jpegTables.data(), s.jpegTables.size(), strip.data(), end)) {
        bool ok = true;
        size_t from = 0;
        if (s.jpegTables.size() > 4) {
            // SOI and the tables without their EOI, then the strip after its SOI.
            ok = std::fwrite(s.jpegTables.data(), 1, s.jpegTables.size() - 2, out) == s.jpegTables.size() - 2;
            from = 2;
        }
        return ok && std::fwrite(strip.data() + from, 1, strip.size() - from, out) == strip.size() - from;
    }
    JpegStripWorker worker(s, s.length);
    std::vector<uint8_t> coded;
    std::string why;
    QString refusal;
    if (!worker.Recode(s.jpegTables, strip, coded, 0, &why, &refusal)) {
        if (refusal.isEmpty())
            NoteUnreadableStrip(s, 0, why);
        else
            CConversionRefusal::Note(refusal);
        return false;
    }
    return std::fwrite(coded.data(), 1, coded.size(), out) == coded.size();
}

// The one Group 4 strip of a page, checked as it is copied: the bytes read for the copy are the
// ones the check walks, so the page's data is read once; or checked ahead of the writer (a
// document of many pages), which copies the bytes the check read (a strip too large for the
// check to keep is read again in pieces). A strip whose data does not decode fails the page with
// libtiff's reason.
bool CopyCheckedGroup4Strip(PdfPageSource& s, uint64_t offset, uint64_t count, FILE* out) {
    const tdir_t directory = s.pageDirectories[size_t(s.currentPage)];
    std::string why;
    bool handed = false; // the check ahead read the bytes: they are copied from its buffer
    CGroup4AheadChecks::Verdict verdict =
        s.codedByWriter ? CGroup4AheadChecks::Verdict::Sound
        : s.group4Ahead ? s.group4Ahead->Wait(directory, &why, offset, count, &s.copyBuffer, &handed)
                        : CGroup4AheadChecks::Verdict::Unknown;
    if (!s.codedByWriter)
        CountGroup4StripWalked();
    if (verdict == CGroup4AheadChecks::Verdict::Sound && handed) {
        if (s.reverseBits)
            for (uint8_t& b : s.copyBuffer)
                b = ReverseBits(b);
        return std::fwrite(s.copyBuffer.data(), 1, size_t(count), out) == count;
    }
    // A strip the file does not hold whole cannot be copied: it is refused before any buffer is
    // made for what the strip table claims.
    const int fd = TIFFFileno(s.tif);
    if (!StripLiesInFile(fd, offset, count)) {
        NoteUnreadableStrip(s, 0, {});
        return false;
    }
    // A strip too large to hold is decoded a row at a time by the check and copied in pieces.
    const bool held =
        verdict == CGroup4AheadChecks::Verdict::Unknown && int64_t(count) <= PageAllocationLimit();
    ByteBuffer& buf = CopyBuffer(s, held ? size_t(count) : size_t(std::min<uint64_t>(count, kChunk)));
    if (held && ReadAt(fd, offset, buf.data(), size_t(count)) != count) {
        NoteUnreadableStrip(s, 0, {});
        return false;
    }
    if (verdict == CGroup4AheadChecks::Verdict::Unknown) {
        CGroup4StripCheck check;
        const bool sound =
            check.StripIsSound(s.path, directory, s.tif, 0, buf.data(), held ? size_t(count) : 0);
        why = check.Why();
        verdict = sound ? CGroup4AheadChecks::Verdict::Sound : CGroup4AheadChecks::Verdict::Unsound;
    }
    if (verdict != CGroup4AheadChecks::Verdict::Sound) {
        CConversionRefusal::Note(Group4DataRefusal(s.currentPage + 1, why));
        return false;
    }
    for (uint64_t done = 0; done < count;) {
        const size_t n =
            held ? size_t(count)
                 : ReadAt(fd, offset + done, buf.data(), size_t(std::min<uint64_t>(count - done, kChunk)));
        if (n == 0)
            return false;
        if (s.reverseBits)
            for (size_t i = 0; i < n; ++i)
                buf[i] = ReverseBits(buf[i]);
        if (std::fwrite(buf.data(), 1, n, out) != n)
            return false;
        done += n;
    }
    return true;
}

// Whether the page's shared JPEG tables (JPEGTables), when it has them, are a whole tables-only
// stream: its start, marker segments each as long as it says, and its end marker as the last two
// bytes. Tables cut short are not spliced in front of copied strips (they would end inside a
// segment); whether the strips still have every table they use is the page check's to say.
bool JpegTablesAreWhole(TIFF* tif) {
    uint32_t n = 0;
    void* data = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_JPEGTABLES, &n, &data) || n == 0)
        return true;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return false;
    size_t i = 2;
    while (i + 1 < n) {
        if (p[i] != 0xFF)
            return false;
        const uint8_t marker = p[i + 1];
        if (marker == 0xFF) { // fill byte
            ++i;
            continue;
        }
        if (marker == 0xD9)
            return i + 2 == n;
        if (i + 3 >= n)
            return false;
        const size_t length = size_t(p[i + 2]) << 8 | p[i + 3];
        if (length < 2 || i + 2 + length > n)
            return false;
        i += 2 + length;
    }
    return false;
}

// Copies the raw strips through a 1 MiB buffer (JPEG tables spliced in front of each strip).
bool CopyRawStrips(PdfPageSource& s, FILE* out) {
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    if (!TIFFGetField(s.tif, TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(s.tif, TIFFTAG_STRIPBYTECOUNTS, &counts))
        return false;
    const uint32_t strips = TIFFNumberOfStrips(s.tif);
    if (s.compression == COMPRESSION_JPEG && strips == 1 && counts[0] <= kMaxRecodedStrip)
        return CopyCheckedJpegStrip(s, offsets[0], counts[0], out);
    if (s.compression == COMPRESSION_CCITTFAX4 && strips == 1)
        return CopyCheckedGroup4Strip(s, offsets[0], counts[0], out);
    const int fd = TIFFFileno(s.tif);
    ByteBuffer& buf = CopyBuffer(s, LargestPiece(counts, strips));
    bool ok = true;
    for (uint32_t k = 0; k < strips && ok; ++k) {
        uint64_t at = offsets[k];
        uint64_t left = counts[k];
        bool first = true;
        while (ok && left > 0) {
            const size_t n =
                ReadAt(fd, at, buf.data(), static_cast<size_t>(std::min<uint64_t>(left, kChunk)));
            if (n == 0) {
                ok = false;
                break;
            }
            at += n;
            left -= n;
            size_t from = 0;
            if (first && !s.jpegTables.empty()) {
                // SOI, the tables without their SOI/EOI, then the strip after its SOI.
                ok = std::fwrite(s.jpegTables.data(), 1, s.jpegTables.size() - 2, out) ==
                     s.jpegTables.size() - 2;
                from = n >= 2 ? 2 : n;
            }
            first = false;
            if (s.reverseBits)
                for (size_t i = from; i < n; ++i)
                    buf[i] = ReverseBits(buf[i]);
            ok = ok && std::fwrite(buf.data() + from, 1, n - from, out) == n - from;
        }
    }
    return ok;
}

class DeflateWriter {
public:
    explicit DeflateWriter(FILE* out) : m_out(out), m_buf(kChunk) {
        std::memset(&m_z, 0, sizeof m_z);
        m_ok = deflateInit(&m_z, 6) == Z_OK;
    }
    ~DeflateWriter() { deflateEnd(&m_z); }
    bool Write(const uint8_t* data, size_t n) { return Run(data, n, Z_NO_FLUSH); }
    bool Finish() { return Run(nullptr, 0, Z_FINISH); }
    bool ok() const { return m_ok; }

private:
    bool Run(const uint8_t* data, size_t n, int flush) {
        if (!m_ok)
            return false;
        m_z.next_in = const_cast<Bytef*>(data);
        m_z.avail_in = static_cast<uInt>(n);
        int rc = Z_OK;
        do {
            m_z.next_out = m_buf.data();
            m_z.avail_out = static_cast<uInt>(m_buf.size());
            rc = deflate(&m_z, flush);
            if (rc == Z_STREAM_ERROR)
                return m_ok = false;
            const size_t have = m_buf.size() - m_z.avail_out;
            if (have && std::fwrite(m_buf.data(), 1, have, m_out) != have)
                return m_ok = false;
        } while (m_z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        return true;
    }
    FILE* m_out;
    std::vector<uint8_t> m_buf;
    z_stream m_z;
    bool m_ok = false;
};

bool WriteFlateRows(PdfPageSource& s, FILE* out) {
    DeflateWriter z(out);
    if (!z.ok())
        return false;
    const tmsize_t size = TIFFScanlineSize(s.tif);
    if (size <= 0)
        return false;
    std::vector<uint8_t> row(static_cast<size_t>(size));
    const bool rgbExtra = s.photometric == PHOTOMETRIC_RGB && s.samplesPerPixel > 3;
    const int spp = s.samplesPerPixel ? s.samplesPerPixel : 1;
    std::vector<uint8_t> outRow;
    bool readFailed = false;
    CTiffRowReader reader(s.tif);
    for (uint32_t y = 0; y < s.length; ++y) {
        if (!readFailed && !reader.ReadRow(y, row.data()))
            readFailed = true;
        if (readFailed)
            std::memset(row.data(), 0, row.size());
        const uint8_t* data = row.data();
        size_t n = row.size();
        if (s.bitsPerSample == 16 || rgbExtra) {
            const int keep = rgbExtra ? 3 : spp;
            outRow.resize(static_cast<size_t>(s.width) * keep);
            for (uint32_t x = 0; x < s.width; ++x)
                for (int c = 0; c < keep; ++c) {
                    const size_t i = static_cast<size_t>(x) * spp + c;
                    outRow[static_cast<size_t>(x) * keep + c] =
                        s.bitsPerSample == 16
                            ? static_cast<uint8_t>(reinterpret_cast<const uint16_t*>(data)[i] >> 8)
                            : data[i];
                }
            data = outRow.data();
            n = outRow.size();
        }
        if (!z.Write(data, n))
            return false;
    }
    return z.Finish();
}

bool WriteFlateRgba(PdfPageSource& s, FILE* out) {
    // libtiff's RGBA reader fails on tiled pages of a handle opened without memory mapping, so
    // it gets a handle of its own (such pages are read a band of tiles at a time anyway).
    TIFF* tif = tiffsupport::OpenExisting(s.path, "r", nullptr);
    if (!tif)
        return false;
    struct Closer {
        TIFF* t;
        ~Closer() { TIFFClose(t); }
    } closer{tif};
    if (size_t(s.currentPage) >= s.pageDirectories.size() ||
        !TIFFSetDirectory(tif, s.pageDirectories[size_t(s.currentPage)]))
        return false;
    char emsg[1024] = "";
    TIFFRGBAImage img;
    if (!TIFFRGBAImageOK(tif, emsg) || !TIFFRGBAImageBegin(&img, tif, 1, emsg))
        return false;
    img.req_orientation = ORIENTATION_TOPLEFT;
    DeflateWriter z(out);
    const uint32_t band = 64;
    std::vector<uint32_t> raster(static_cast<size_t>(s.width) * band);
    std::vector<uint8_t> rgb(static_cast<size_t>(s.width) * 3);
    bool ok = z.ok();
    for (uint32_t y = 0; y < s.length && ok; y += band) {
        const uint32_t h = std::min(band, s.length - y);
        img.row_offset = static_cast<int>(y);
        img.col_offset = 0;
        std::fill(raster.begin(), raster.end(), 0xFFFFFFFFu);
        TIFFRGBAImageGet(&img, raster.data(), s.width, h);
        for (uint32_t r = 0; r < h && ok; ++r) {
            const uint32_t* p = raster.data() + static_cast<size_t>(r) * s.width;
            for (uint32_t x = 0; x < s.width; ++x) {
                rgb[x * 3] = static_cast<uint8_t>(TIFFGetR(p[x]));
                rgb[x * 3 + 1] = static_cast<uint8_t>(TIFFGetG(p[x]));
                rgb[x * 3 + 2] = static_cast<uint8_t>(TIFFGetB(p[x]));
            }
            ok = z.Write(rgb.data(), rgb.size());
        }
    }
    TIFFRGBAImageEnd(&img);
    return ok && z.Finish();
}

} // namespace

int PdfRotationOfOrientation(int orientation) {
    switch (orientation) {
    case ORIENTATION_BOTRIGHT:
        return 180;
    case ORIENTATION_RIGHTTOP:
        return 90;
    case ORIENTATION_LEFTBOT:
        return 270;
    default:
        return 0;
    }
}

bool IsMirroredOrientation(int orientation) {
    return orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTLEFT ||
           orientation == ORIENTATION_LEFTTOP || orientation == ORIENTATION_RIGHTBOT;
}

bool PdfPut(FILE* out, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vfprintf(out, fmt, ap);
    va_end(ap);
    return n >= 0;
}

namespace {
std::atomic<bool> g_writerOnItsThread{false};
}

void KeepPdfWriterOnItsThread(bool keep) {
    g_writerOnItsThread = keep;
}

size_t PdfWriterHelpers() {
    if (g_writerOnItsThread)
        return 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    const size_t cores = sched_getaffinity(0, sizeof set, &set) == 0
                             ? size_t(std::max(CPU_COUNT(&set), 1))
                             : size_t(std::thread::hardware_concurrency());
    return std::clamp<size_t>(cores, 1, 8);
}

int tiff_openPDFSource(PdfPageSource& source, const QString& path, bool checkAhead) {
    source = PdfPageSource();
    source.path = path;
    source.tif = OpenTiffForRead(path);
    if (!source.tif)
        return 0;
    if (checkAhead && PdfWriterHelpers() > 0)
        source.listedAhead = std::make_unique<CGroup4AheadChecks>(path, PdfWriterHelpers());
    // Where each directory's Group 4 strip lies, taken as the directories are listed: the checks
    // made ahead of the writer read the strips from there without reading a directory again.
    // Checks that start with the listing are given every such page as it is found but the ones
    // viewed mirrored, which the writer turns instead of copying them.
    std::vector<Group4StripPlace> places;
    source.pageDirectories = tiffsupport::PageDirectories(source.tif, [&](TIFF* tif, tdir_t directory) {
        places.resize(size_t(directory) + 1);
        places[directory] = OneGroup4Strip(tif);
        uint16_t orientation = ORIENTATION_TOPLEFT;
        if (source.listedAhead && places[directory].oneStrip &&
            (!TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) || !IsMirroredOrientation(orientation)))
            source.listedAhead->Listed({directory, places[directory]});
    });
    if (source.listedAhead) {
        source.listedAhead->ListingEnds();
        source.group4Ahead = source.listedAhead.get();
    }
    for (const tdir_t directory : source.pageDirectories)
        source.group4Strips.push_back(directory < places.size() ? places[directory] : Group4StripPlace());
    source.pageCount = int(source.pageDirectories.size());
    if (source.pageDirectories.empty() || !TIFFSetDirectory(source.tif, source.pageDirectories[0])) {
        tiff_closePDFSource(source);
        return 0;
    }
    source.currentPage = 0;
    tiff_readPDFPageInfo(source);
    return 1;
}

int tiff_selectPDFPage(PdfPageSource& source, int page) {
    if (page == source.currentPage)
        return 1;
    if (page < 0 || size_t(page) >= source.pageDirectories.size())
        return 0;
    // The next directory is one step along the chain; any other is found from its start.
    const tdir_t directory = source.pageDirectories[size_t(page)];
    const bool next = TIFFCurrentDirectory(source.tif) + 1 == directory
                          ? TIFFReadDirectory(source.tif) != 0
                          : TIFFSetDirectory(source.tif, directory) != 0;
    if (!next)
        return 0;
    source.currentPage = page;
    tiff_readPDFPageInfo(source);
    return 1;
}

void tiff_closePDFSource(PdfPageSource& source) {
    source.group4Ahead = nullptr;
    source.listedAhead.reset(); // the helpers end
    if (source.tif)
        TIFFClose(source.tif);
    source.tif = nullptr;
}

void tiff_readPDFPageInfo(PdfPageSource& s) {
    TIFF* tif = s.tif;
    s.compression = 0;
    s.width = s.length = 0;
    s.samplesPerPixel = s.bitsPerSample = s.photometric = 0;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &s.compression);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &s.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &s.length);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &s.samplesPerPixel);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &s.bitsPerSample);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &s.photometric);
    const FileDpi dpi = TiffPageDpi(tif, 400);
    s.xResolution = static_cast<float>(dpi.x);
    s.yResolution = static_cast<float>(dpi.y);
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    s.orientation =
        orientation >= ORIENTATION_TOPLEFT && orientation <= ORIENTATION_LEFTBOT ? orientation : 1;
    s.colour = (s.bitsPerSample >= 8 && s.photometric == PHOTOMETRIC_RGB) ||
               s.photometric == PHOTOMETRIC_SEPARATED || s.photometric == PHOTOMETRIC_YCBCR ||
               s.photometric == 32845;

    uint16_t planar = PLANARCONFIG_CONTIG, fillOrder = FILLORDER_MSB2LSB, predictor = PREDICTOR_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    TIFFGetField(tif, TIFFTAG_PREDICTOR, &predictor);
    const bool tiled = TIFFIsTiled(tif) != 0;
    const uint32_t strips = tiled ? 0 : TIFFNumberOfStrips(tif);
    const uint16_t bps = s.bitsPerSample, spp = s.samplesPerPixel, ph = s.photometric;
    const bool jpegYCbCr = s.compression == COMPRESSION_JPEG && ph == PHOTOMETRIC_YCBCR && spp == 3;

    // Samples that libtiff's scanline reader hands over in a layout the PDF image keeps.
    const bool sampleLayout =
        !tiled && planar == PLANARCONFIG_CONTIG && (IsBitDepthCopyable(bps) || bps == 16) &&
        s.compression != COMPRESSION_OJPEG &&
        (((ph == PHOTOMETRIC_MINISWHITE || ph == PHOTOMETRIC_MINISBLACK || ph == PHOTOMETRIC_PALETTE) &&
          spp == 1) ||
         (ph == PHOTOMETRIC_RGB && (spp == 3 || (spp > 3 && bps >= 8))) ||
         (ph == PHOTOMETRIC_SEPARATED && spp == 4) || jpegYCbCr);
    const bool samplesCopyable =
        sampleLayout && IsBitDepthCopyable(bps) && !(ph == PHOTOMETRIC_RGB && spp != 3);
    const bool oneStrip = strips == 1;
    const bool fillOk = fillOrder == FILLORDER_MSB2LSB;

    bool raw = false;
    s.jpegTables.clear();
    s.jpegJoinHeader.clear();
    s.jpegJoinScans.clear();
    s.jpegJoinInterval = 0;
    s.jpegRecode = false;
    s.predictorColors = 0;
    s.jpegRgb = false;
    s.reverseBits = false;
    switch (s.compression) {
    case COMPRESSION_NONE:
        raw = samplesCopyable && !jpegYCbCr && (fillOk || bps == 1);
        break;
    case COMPRESSION_PACKBITS:
        if (samplesCopyable && fillOk) {
            uint64_t* offsets = nullptr;
            uint64_t* counts = nullptr;
            raw = TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) &&
                  TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) &&
                  PackBitsStripsArePdfRunLength(s, offsets, counts, strips);
        }
        break;
    case COMPRESSION_CCITTFAX4:
        raw = !tiled && oneStrip && bps == 1 && spp == 1 &&
              (ph == PHOTOMETRIC_MINISWHITE || ph == PHOTOMETRIC_MINISBLACK);
        break;
    case COMPRESSION_CCITTFAX3: {
        uint32_t options = 0;
        TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &options);
        raw = !tiled && oneStrip && bps == 1 && spp == 1 && (options & GROUP3OPT_2DENCODING) == 0 &&
              (ph == PHOTOMETRIC_MINISWHITE || ph == PHOTOMETRIC_MINISBLACK);
        break;
    }
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        raw = samplesCopyable && !jpegYCbCr && oneStrip && fillOk &&
              (predictor == PREDICTOR_NONE || (predictor == PREDICTOR_HORIZONTAL && bps == 8));
        if (raw && predictor == PREDICTOR_HORIZONTAL)
            s.predictorColors = spp;
        break;
    case COMPRESSION_JPEG:
        // Shared tables cut short, yet whole as far as the strips use them, go through libtiff's
        // decoding: spliced in front of a strip they would end inside a segment.
        raw = !tiled && strips >= 1 && planar == PLANARCONFIG_CONTIG && bps == 8 && fillOk &&
              (((ph == PHOTOMETRIC_MINISBLACK || ph == PHOTOMETRIC_MINISWHITE) && spp == 1) ||
               ((ph == PHOTOMETRIC_RGB || ph == PHOTOMETRIC_YCBCR) && spp == 3)) &&
              JpegTablesAreWhole(tif);
        if (raw) {
            uint32_t count = 0;
            void* tables = nullptr;
            if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &count, &tables) && count > 4) {
                const uint8_t* t = static_cast<const uint8_t*>(tables);
                s.jpegTables.assign(t, t + count);
            }
            s.jpegRgb = ph == PHOTOMETRIC_RGB;
        }
        if (raw && !oneStrip) {
            // Strips of one page go in as one stream where they join without decoding.
            uint64_t* offsets = nullptr;
            uint64_t* counts = nullptr;
            uint32_t rowsPerStrip = 0;
            TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
            raw = TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) &&
                  TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) &&
                  JoinJpegStrips(s, offsets, counts, strips, rowsPerStrip);
        }
        break;
    default:
        break;
    }

    if (raw) {
        s.route = PdfImageRoute::RawStrips;
        s.reverseBits = !fillOk;
    } else if (sampleLayout) {
        s.route = PdfImageRoute::FlateRows;
        if (jpegYCbCr)
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    } else {
        s.route = PdfImageRoute::FlateRgba;
    }

    s.rotate = PdfRotationOfOrientation(s.orientation);
    if (s.route == PdfImageRoute::FlateRgba) {
        // libtiff's RGBA reader hands the rows over turned to the top-left corner already.
        s.rotate = 0;
        s.outBits = 8;
        s.indexed = false;
        s.invertGrey = false;
        s.colour = s.rgbSpace = true;
        return;
    }
    s.outBits = bps == 16 ? 8 : (bps == 0 ? 1 : bps);
    const bool grey = ph == PHOTOMETRIC_MINISWHITE || ph == PHOTOMETRIC_MINISBLACK;
    // 2- and 4-bit grey pages are indexed through a grey ramp of their own polarity.
    s.indexed = ph == PHOTOMETRIC_PALETTE || (grey && (bps == 2 || bps == 4));
    // RGB samples of fewer than 8 bits carry no colour flag but are RGB all the same.
    s.rgbSpace = s.colour || ph == PHOTOMETRIC_RGB;
    if (s.indexed) {
        s.invertGrey = false;
        return;
    }
    const bool ccitt =
        raw && (s.compression == COMPRESSION_CCITTFAX3 || s.compression == COMPRESSION_CCITTFAX4);
    // CCITT codes black runs as black whatever the tag says; sample data follows the tag.
    s.invertGrey = grey && (ccitt ? ph == PHOTOMETRIC_MINISBLACK : ph == PHOTOMETRIC_MINISWHITE);
}

int tiff_writePDFXObject(PdfPageSource& s, FILE* out, unsigned long objectNumber, uint64_t* start,
                         uint64_t* end) {
    // JPEG strips are held to the page's check of their heads and tables before any is written.
    if (s.compression == COMPRESSION_JPEG)
        if (const QString why = CTiffPageFault::JpegStripsFault(s.tif, s.currentPage + 1); !why.isEmpty()) {
            CConversionRefusal::Note(why);
            return kPdfErrXObject;
        }
    bool ok = PdfPut(out, "%lu 0 obj\r", objectNumber) &&
              PdfPut(out, "<<\r/Type /XObject\r/Subtype /Image\r") &&
              PdfPut(out, "/Name /Im%d\r", s.currentPage);
    if (s.route == PdfImageRoute::RawStrips) {
        switch (s.compression) {
        case COMPRESSION_CCITTFAX3:
        case COMPRESSION_CCITTFAX4:
            ok = ok && PdfPut(out, "/Filter /CCITTFaxDecode\r") &&
                 PdfPut(out, "/DecodeParms << /K %i /Columns %" PRIu32 " /Rows %" PRIu32 " >>\r",
                        s.compression == COMPRESSION_CCITTFAX4 ? -1 : 0, s.width, s.length);
            break;
        case COMPRESSION_LZW:
            ok = ok && PdfPut(out, "/Filter /LZWDecode \r");
            break;
        case COMPRESSION_JPEG:
            ok = ok && PdfPut(out, "/Filter /DCTDecode \r");
            if (s.jpegRgb)
                ok = ok && PdfPut(out, "/DecodeParms << /ColorTransform 0 >>\r");
            break;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            ok = ok && PdfPut(out, "/Filter /FlateDecode\r");
            break;
        case COMPRESSION_PACKBITS:
            ok = ok && PdfPut(out, "/Filter /RunLengthDecode\r");
            break;
        default: // uncompressed samples need no filter
            break;
        }
        if (s.predictorColors)
            ok = ok && PdfPut(out,
                              "/DecodeParms << /Predictor 2 /Colors %d /BitsPerComponent 8 /Columns %" PRIu32
                              " >>\r",
                              s.predictorColors, s.width);
    } else {
        ok = ok && PdfPut(out, "/Filter /FlateDecode\r");
    }
    if (s.invertGrey)
        ok = ok && PdfPut(out, "/Decode [1 0]\r");
    ok = ok && PdfPut(out, "/ColorSpace %lu 0 R\r", objectNumber + 2) &&
         PdfPut(out, "/Width %" PRIu32 "\r", s.width) && PdfPut(out, "/Height %" PRIu32 "\r", s.length) &&
         PdfPut(out, "/BitsPerComponent %d\r", s.outBits) &&
         PdfPut(out, "/Length %lu 0 R\r", objectNumber + 1) && PdfPut(out, ">>\rstream\r\n");
    if (!ok)
        return kPdfErrXObject;
    *start = Tell(out);
    switch (s.route) {
    case PdfImageRoute::RawStrips:
        ok = s.jpegJoinScans.empty() ? CopyRawStrips(s, out) : CopyJoinedJpegStrips(s, out);
        break;
    case PdfImageRoute::FlateRows:
        ok = WriteFlateRows(s, out);
        break;
    case PdfImageRoute::FlateRgba:
        ok = WriteFlateRgba(s, out);
        break;
    }
    *end = Tell(out);
    ok = ok && PdfPut(out, "\rendstream\rendobj\r");
    return ok ? 1 : kPdfErrXObject;
}

int tiff_writePDFXObjectLength(uint64_t start, uint64_t end, FILE* out) {
    return PdfPut(out, "%" PRIu64 "\rendobj\r", end - start) ? 1 : kPdfErrXObjectLength;
}

int tiff_writePDFColorSpaceObject(PdfPageSource& s, FILE* out, unsigned long objectNumber) {
    bool ok = PdfPut(out, "%lu 0 obj\r", objectNumber);
    int result = 1;
    if (s.route != PdfImageRoute::FlateRgba && s.photometric == PHOTOMETRIC_SEPARATED)
        ok = ok && PdfPut(out, "/DeviceCMYK\rendobj\r");
    else if (s.indexed) {
        ok = ok && PdfPut(out, "[ /Indexed /DeviceRGB %lu %lu 0 R ]\rendobj\r", (1ul << s.outBits) - 1,
                          objectNumber + 1);
        result = 2;
    } else if (s.rgbSpace)
        ok = ok && PdfPut(out, "/DeviceRGB\rendobj\r");
    else
        ok = ok && PdfPut(out, "/DeviceGray\rendobj\r");
    return ok ? result : kPdfErrPages;
}

void tiff_makePDFPalette(PdfPageSource& s, std::vector<uint8_t>& rgb) {
    const int n = 1 << s.outBits;
    rgb.assign(static_cast<size_t>(n) * 3, 0);
    const double top = std::max(n - 1, 1);
    if (s.photometric == PHOTOMETRIC_PALETTE) {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(s.tif, TIFFTAG_COLORMAP, &r, &g, &b))
            return;
        bool eightBit = true;
        for (int i = 0; i < n; ++i)
            if (r[i] >= 256 || g[i] >= 256 || b[i] >= 256)
                eightBit = false;
        auto scale = [&](uint16_t v) -> uint8_t {
            if (eightBit)
                return static_cast<uint8_t>(v);
            return static_cast<uint8_t>((int(v) * 255 + 32767) / 65535);
        };
        for (int i = 0; i < n; ++i) {
            rgb[i * 3] = scale(r[i]);
            rgb[i * 3 + 1] = scale(g[i]);
            rgb[i * 3 + 2] = scale(b[i]);
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        double v = 255.0 * i / top;
        if (s.photometric != PHOTOMETRIC_MINISBLACK)
            v = 255.0 - v;
        const uint8_t c = static_cast<uint8_t>(static_cast<int>(v + 0.5));
        rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = c;
    }
}

int tiff_writePDFPaletteObjects(PdfPageSource& s, FILE* out, unsigned long objectNumber,
                                uint64_t* paletteOffset, uint64_t* lengthOffset) {
    std::vector<uint8_t> rgb;
    tiff_makePDFPalette(s, rgb);
    *paletteOffset = Tell(out);
    // One LF after the stream keyword: a valid end of line that puts the data one byte after it.
    bool ok = PdfPut(out, "%lu 0 obj\r<<\r/Length %lu 0 R\n>>\rstream\n", objectNumber, objectNumber + 1) &&
              std::fwrite(rgb.data(), 1, rgb.size(), out) == rgb.size() &&
              PdfPut(out, "\rendstream\rendobj\r");
    *lengthOffset = Tell(out);
    ok = ok && PdfPut(out, "%lu 0 obj\r%zu\rendobj\r", objectNumber + 1, rgb.size());
    return ok ? 1 : kPdfErrPages;
}
