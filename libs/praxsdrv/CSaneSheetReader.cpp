#include "praxsdrv/CSaneSheetReader.h"

#include "praxsdrv/CSaneBandJpeg.h"
#include "praxsdrv/CSaneLineAssembler.h"
#include "praxsdrv/CSaneStopDeadline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

std::atomic<int> g_cancelDeadlineMs{0};
std::atomic<bool> g_lateCanceller{false};
std::mutex g_holdMutex;
std::condition_variable g_holdChanged;
bool g_holdAfterCancel = false;

// The test backend cannot hang; this keeps the reader inside the device after a cancel, as a
// backend that does not come back from sane_read does.
void HeldByTheDevice() {
    std::unique_lock<std::mutex> lock(g_holdMutex);
    g_holdChanged.wait(lock, [] { return !g_holdAfterCancel; });
}

// The window's JPEG quality byte runs from 1 (smallest) to 255 (best); 0 is the default.
int LibjpegQuality(int windowQuality) {
    return windowQuality ? std::max(1, (windowQuality * 100 + 127) / 255) : 75;
}

} // namespace

std::mutex CSaneSheetReader::s_leftMutex;
std::vector<CSaneSheetReader::Bytes> CSaneSheetReader::s_leftSpare;
CSaneSheetReader::Bytes CSaneSheetReader::s_leftBlock;

CSaneSheetReader::CSaneSheetReader(std::shared_ptr<CSaneBackend> backend, size_t capacity)
    : m_backend(std::move(backend)), m_capacity(std::max<size_t>(capacity, 65536)) {
    {
        std::lock_guard<std::mutex> lock(s_leftMutex);
        m_spare.swap(s_leftSpare);
        m_block.swap(s_leftBlock);
    }
    m_thread = std::thread([this] { Run(); });
}

void CSaneSheetReader::SetCancelDeadlineForTest(int ms) {
    g_cancelDeadlineMs = ms;
}

int CSaneSheetReader::CancelDeadlineMs() {
    return g_cancelDeadlineMs > 0 ? g_cancelDeadlineMs.load() : kDefaultCancelDeadlineMs;
}

void CSaneSheetReader::LateCancellerForTest(bool late) {
    g_lateCanceller = late;
}

void CSaneSheetReader::HoldAfterCancelForTest(bool hold) {
    {
        std::lock_guard<std::mutex> lock(g_holdMutex);
        g_holdAfterCancel = hold;
    }
    g_holdChanged.notify_all();
}

CSaneSheetReader::~CSaneSheetReader() {
    // An idle reader has nothing to cancel (its owner cancels before it lets the reader go; a
    // reader whose cancel failed is never destroyed, as its thread may still be in the backend).
    bool busy = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        busy = m_requested || m_phase == Phase::Starting || m_phase == Phase::Transfer || m_startingNext ||
               (m_nextStarted && m_nextStatus == SANE_STATUS_GOOD);
    }
    if (busy)
        Cancel();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    m_thread.join();
    // What is still queued was never handed out: its memory is as good as a spare's.
    while (m_spare.size() < SparePieces() && !m_queue.empty()) {
        m_spare.push_back(std::move(m_queue.back()));
        m_queue.pop_back();
    }
    std::lock_guard<std::mutex> lock(s_leftMutex);
    if (m_spare.size() > s_leftSpare.size())
        s_leftSpare.swap(m_spare);
    if (m_block.capacity() > s_leftBlock.capacity())
        s_leftBlock.swap(m_block);
}

void CSaneSheetReader::Begin(const Request& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_request = request;
    m_requested = true;
    m_cancel = false;
    m_backendCancelled = false;
    m_phase = Phase::Starting;
    m_sheetStarted = false;
    m_status = SANE_STATUS_GOOD;
    m_noImage = false;
    m_takenOfSheet = false;
    m_geometry = Geometry();
    DropQueueLocked();
    m_changed.notify_all();
}

CSaneSheetReader::Phase CSaneSheetReader::WaitStarted(int ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_phase != Phase::Starting; });
    return m_phase;
}

CSaneSheetReader::Phase CSaneSheetReader::CurrentPhase() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_phase;
}

bool CSaneSheetReader::SheetStarted() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sheetStarted;
}

SANE_Status CSaneSheetReader::FailStatus() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

bool CSaneSheetReader::FailedWithoutImage() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_noImage;
}

CSaneSheetReader::Geometry CSaneSheetReader::PageGeometry() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_geometry;
}

size_t CSaneSheetReader::PeakQueued() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_peak;
}

int CSaneSheetReader::Take(uint8_t* buffer, int length, int ms, bool* pageEnd) {
    *pageEnd = false;
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto enough = [&] {
        return m_queued >= size_t(length) || m_phase == Phase::Done || m_phase == Phase::Failed ||
               m_phase == Phase::Idle || m_phase == Phase::NoDocs;
    };
    m_takerWants = size_t(std::max(length, 1));
    m_changed.wait_for(lock, std::chrono::milliseconds(ms), enough);
    m_takerWants = 0;
    if (!enough() || m_phase == Phase::Failed || m_phase == Phase::Idle || m_phase == Phase::NoDocs)
        return 0;
    int done = 0;
    while (done < length && !m_queue.empty()) {
        Bytes& chunk = m_queue.front();
        const size_t n = std::min(size_t(length - done), chunk.size() - m_queueFront);
        std::memcpy(buffer + done, chunk.data() + m_queueFront, n);
        done += int(n);
        m_queueFront += n;
        m_queued -= n;
        if (m_queueFront == chunk.size()) {
            // The piece's memory goes back to the reader for a later piece.
            if (m_spare.size() < SparePieces())
                m_spare.push_back(std::move(chunk));
            m_queue.pop_front();
            m_queueFront = 0;
        }
    }
    *pageEnd = m_phase == Phase::Done && m_queued == 0;
    if (done > 0)
        m_takenOfSheet = true;
    m_changed.notify_all();
    return done;
}

CSaneSheetReader::CancelOutcome CSaneSheetReader::Cancel() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_lost)
            return CancelOutcome::Lost;
        if (!m_requested && m_backendCancelled && !m_startingNext && !m_nextStarted &&
            (m_phase == Phase::NoDocs || m_phase == Phase::Failed || m_phase == Phase::Idle)) {
            // The last sheet ended with the backend's own cancel (an empty feeder, a failure):
            // there is nothing more to end, unless a call the device kept past the stop's
            // deadline has ended the host on the way.
            if (m_backend->GivenUpAtStop())
                return DeviceGoneLocked();
            DropQueueLocked();
            m_phase = Phase::Idle;
            return CancelOutcome::Done;
        }
        m_cancel = true;
        // A sheet started ahead is read to its end first, as a sheet being read is (below).
        m_drainNext = m_nextStarted && m_nextStatus == SANE_STATUS_GOOD && !m_requested;
    }
    m_changed.notify_all();
    // A cancel during a session's stop takes what is left of the stop's one deadline.
    int deadlineMs = CancelDeadlineMs();
    if (const int64_t stopLeft = CSaneStopDeadline::RemainingMs(); stopLeft >= 0)
        deadlineMs = int(std::min<int64_t>(deadlineMs, stopLeft));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    const auto readerBack = [&] {
        return !m_requested && m_phase != Phase::Starting && m_phase != Phase::Transfer && !m_startingNext &&
               !m_drainNext;
    };
    // A sheet being read, or started ahead, is first read on to its end, its bytes dropped, for a
    // short while: some backends stop a reader thread of their own asynchronously when cancelled in
    // the middle of a sheet, which can leave a C library lock held for the rest of the process
    // (SANE's test backend does, worst of all just after its start). Only a sheet that does not end
    // by then is cut short by sane_cancel.
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(std::min(kDrainMs, deadlineMs / 2)), readerBack);
    }
    // The standard allows sane_cancel at any time, from any thread: it ends a blocked sane_read.
    // It runs on a thread of its own, as a backend may wait inside it for a reader of its own.
    struct Call {
        std::mutex mutex;
        std::condition_variable returned;
        bool done = false;
    };
    const auto call = std::make_shared<Call>();
    std::thread([call, backend = m_backend] {
        backend->Cancel();
        std::lock_guard<std::mutex> lock(call->mutex);
        call->done = true;
        call->returned.notify_all();
    }).detach();
    bool cancelReturned = false;
    bool late = false;
    {
        std::unique_lock<std::mutex> lock(call->mutex);
        cancelReturned = call->returned.wait_until(lock, deadline, [&] { return call->done; });
        late = !cancelReturned && g_lateCanceller;
        if (late)
            cancelReturned = call->returned.wait_for(lock, std::chrono::milliseconds(kLateCancellerBoundMs),
                                                     [&] { return call->done; });
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    if (late)
        m_changed.wait_for(lock, std::chrono::milliseconds(kLateCancellerBoundMs), readerBack);
    if (!cancelReturned || !m_changed.wait_until(lock, deadline, readerBack)) {
        // The device keeps the reader or the cancel. A host process is killed: its pipes end, and
        // the reader comes back at once with an I/O error.
        lock.unlock();
        const bool killed = m_backend->Abandon();
        if (killed)
            std::fprintf(stderr,
                         "praxsdrv: the SANE device did not let go within %d ms of a cancel; its host "
                         "process was killed\n",
                         deadlineMs);
        lock.lock();
        if (killed && m_changed.wait_for(lock, std::chrono::milliseconds(kAbandonWaitMs), readerBack))
            return DeviceGoneLocked();
        // It is not waited for again, and nothing more is handed out. A device whose sane_cancel
        // never returned is never closed.
        m_lost = true;
        m_keepHandle = !cancelReturned;
        DropQueueLocked();
        m_phase = Phase::Failed;
        m_status = SANE_STATUS_IO_ERROR;
        m_nextStarted = false;
        m_changed.notify_all();
        return CancelOutcome::Lost;
    }
    // The reader came back because the call it was in outlived the stop's deadline and ended the
    // host (the cancel's own wait ends at the same moment and may see the reader back first).
    if (m_backend->GivenUpAtStop())
        return DeviceGoneLocked();
    DropQueueLocked();
    m_phase = Phase::Idle;
    m_cancel = false;
    m_nextStarted = false; // a sheet started ahead ended with the cancel too
    m_drainNext = false;
    return CancelOutcome::Done;
}

CSaneSheetReader::CancelOutcome CSaneSheetReader::DeviceGoneLocked() {
    DropQueueLocked();
    m_phase = Phase::Failed;
    m_status = SANE_STATUS_IO_ERROR;
    m_cancel = false;
    m_nextStarted = false;
    m_changed.notify_all();
    return CancelOutcome::DeviceGone;
}

bool CSaneSheetReader::Push(const uint8_t* data, size_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_cancel || m_queued < m_capacity; });
    if (m_cancel)
        return false;
    m_queue.emplace_back(data, data + n);
    m_queued += n;
    m_peak = std::max(m_peak, m_queued);
    NotifyQueuedLocked();
    return true;
}

void CSaneSheetReader::NotifyQueuedLocked() {
    // The growth of the queue changes no other waiter's condition.
    if (m_queued >= m_takerWants)
        m_changed.notify_all();
}

void CSaneSheetReader::DropQueueLocked() {
    m_queue.clear();
    m_queueFront = 0;
    m_queued = 0;
}

bool CSaneSheetReader::PushPiece(Bytes& piece) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_cancel || m_queued < m_capacity; });
    if (m_cancel)
        return false;
    m_queued += piece.size();
    m_peak = std::max(m_peak, m_queued);
    m_queue.push_back(std::move(piece));
    piece = Bytes();
    if (!m_spare.empty()) {
        piece = std::move(m_spare.back());
        m_spare.pop_back();
    }
    NotifyQueuedLocked();
    return true;
}

void CSaneSheetReader::Finish(Phase phase, SANE_Status status, bool backendCancelled) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_backendCancelled = backendCancelled;
    m_phase = phase;
    m_status = status;
    m_requested = false;
    m_changed.notify_all();
}

void CSaneSheetReader::Run() {
    for (;;) {
        Request request;
        bool drain = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return m_quit || m_requested || m_lost || m_drainNext; });
            if (m_quit || m_lost)
                return; // (a reader lost while idle: its handle is still inside sane_cancel)
            drain = m_drainNext && !m_requested;
            request = m_request;
        }
        if (drain)
            DrainStartedAhead();
        else
            ReadSheet(request);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_lost) {
            // Back from a device its owner gave up on: the handle is closed here, as nobody else
            // holds it any more. The reader itself is never freed.
            if (!m_keepHandle)
                m_backend->Close();
            return;
        }
    }
}

SANE_Status CSaneSheetReader::ReadFrame(const SANE_Parameters& params,
                                        const std::function<bool(const uint8_t*)>& line) {
    const size_t bpl = size_t(std::max(params.bytes_per_line, 1));
    Bytes& block = ReadBlock(bpl);
    CSaneLineAssembler assembler(bpl);
    int lines = 0;
    for (;;) {
        // The lines are converted where they lie: in a host process's frame memory.
        const uint8_t* data = nullptr;
        int n = 0;
        const SANE_Status s = m_backend->ReadInPlace(&data, &n, block.data(), int(block.size()));
        if (s != SANE_STATUS_GOOD)
            return s;
        const bool goesOn = assembler.Feed(data, size_t(n), [&](const uint8_t* whole) {
            if (params.lines >= 0 && lines >= params.lines)
                return true; // more than announced: the page keeps its announced length
            ++lines;
            return line(whole);
        });
        if (!goesOn)
            return DropRestOfFrame(block);
    }
}

SANE_Status CSaneSheetReader::DropRestOfFrame(Bytes& block) {
    // Read on to the frame's end (or until sane_cancel ends the read), keeping nothing.
    for (;;) {
        const uint8_t* data = nullptr;
        int n = 0;
        if (m_backend->ReadInPlace(&data, &n, block.data(), int(block.size())) != SANE_STATUS_GOOD)
            return SANE_STATUS_CANCELLED;
    }
}

SANE_Status CSaneSheetReader::StartSheet(const Request& request) {
    bool ahead = false;
    SANE_Status status = SANE_STATUS_GOOD;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ahead = m_nextStarted;
        status = m_nextStatus;
        if (ahead && !m_nextRequest.SameReading(request)) {
            ahead = false;
            if (status == SANE_STATUS_GOOD)
                status = SANE_STATUS_CANCELLED; // (ended below)
        }
        m_nextStarted = false;
    }
    if (ahead)
        return status;
    if (status == SANE_STATUS_CANCELLED) {
        // A sheet started ahead for another window is read to its end and ended.
        DrainStartedAhead();
        m_backend->Cancel();
    }
    return StartBackend(request);
}

SANE_Status CSaneSheetReader::StartBackend(const Request& request) {
    // Black and white from a grey frame: a host process thresholds it before it crosses over.
    m_backend->PackGreyAsBlackWhite(request.output == SaneOutput::BlackWhite ? request.threshold : 0);
    return m_backend->Start();
}

bool CSaneSheetReader::WaitUntilSheetTaken() {
    // The feeder's next sheet is started ahead once the program has begun taking this one, so
    // that the device is never more than a sheet ahead of the program: a sheet started ahead is
    // fed through, and a stop loses it. (A program that takes the sheet whole first asks for the
    // next itself; a cancel or a new window ends the wait.)
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] {
        return m_takenOfSheet || m_quit || m_lost || m_requested || m_cancel || m_phase != Phase::Done;
    });
    return m_takenOfSheet && !m_requested && !m_cancel && m_phase == Phase::Done;
}

void CSaneSheetReader::StartNext(const Request& request) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_cancel || m_quit || m_lost || m_requested)
            return;
        m_startingNext = true;
    }
    const SANE_Status s = StartBackend(request);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nextStarted = true;
        m_nextStatus = s;
        m_nextRequest = request;
        if (!m_cancel || s != SANE_STATUS_GOOD) {
            m_startingNext = false;
            m_changed.notify_all();
            return;
        }
    }
    // A cancel came while the sheet was being started: it waits for the sheet to be read to its end.
    DrainStartedAhead();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_startingNext = false;
    m_changed.notify_all();
}

CSaneSheetReader::Bytes& CSaneSheetReader::ReadBlock(size_t atLeast) {
    // One block serves every frame of the reader's life.
    if (m_block.size() < std::max<size_t>(atLeast, size_t(1) << 20))
        m_block.resize(std::max<size_t>(atLeast, size_t(1) << 20));
    return m_block;
}

void CSaneSheetReader::DrainStartedAhead() {
    // Until the frame's end, a failure, or sane_cancel from a cancel that stopped waiting for it.
    DropRestOfFrame(ReadBlock(0));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_drainNext = false;
    m_changed.notify_all();
}

void CSaneSheetReader::ReadSheet(const Request& request) {
    SANE_Status s = StartSheet(request);
    if (s != SANE_STATUS_GOOD) {
        m_backend->Cancel();
        Finish(s == SANE_STATUS_NO_DOCS ? Phase::NoDocs : Phase::Failed, s, true);
        return;
    }
    SANE_Parameters p{};
    s = m_backend->GetParameters(&p);
    if (s != SANE_STATUS_GOOD) {
        m_backend->Cancel();
        Finish(Phase::Failed, s, true);
        return;
    }
    const bool threePass =
        p.format == SANE_FRAME_RED || p.format == SANE_FRAME_GREEN || p.format == SANE_FRAME_BLUE;
    const int width = p.pixels_per_line;
    // Three-pass bands are gathered into one RGB page and converted from there.
    CSaneLineConverter conv(p.format == SANE_FRAME_GRAY ? 0 : 1, threePass ? 8 : p.depth, width,
                            threePass ? width * 3 : p.bytes_per_line, request.output, request.threshold);
    const int obpl = conv.OutputBytesPerLine();
    const bool knownLength = p.lines > 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_geometry.width = width;
        m_geometry.boundary = conv.Boundary();
        m_geometry.bytesPerLine = obpl;
        m_geometry.lines = knownLength ? p.lines : 0;
        m_geometry.announcedLines = knownLength ? p.lines : 0;
        m_geometry.totalBytes = knownLength && !request.jpeg ? int64_t(obpl) * p.lines : 0;
        m_phase = Phase::Transfer;
        m_sheetStarted = true;
        m_changed.notify_all();
    }

    std::vector<uint8_t> out(static_cast<size_t>(obpl));
    int emitted = 0;
    std::vector<uint8_t> held; // JPEG lines of a page whose length is not known yet
    const auto sink = [this](const uint8_t* d, size_t n) { return Push(d, n); };
    CSaneBandJpeg jpeg(request.output == SaneOutput::Grey, width, LibjpegQuality(request.jpegQuality),
                       request.xResolution, request.yResolution, sink);
    bool ok = true;
    if (request.jpeg && knownLength)
        ok = jpeg.Start(p.lines);
    // Raw lines are converted straight into pieces of about 256 KiB that go to the queue whole, and
    // whose memory comes back once handed out.
    const size_t pieceBytes = std::max<size_t>(1, kPieceBytes / size_t(obpl)) * size_t(obpl);
    // The first piece is a spare one too, and the piece in hand at the sheet's end goes back to
    // the spares: a sheet maps no memory of its own.
    Bytes pending;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_spare.empty()) {
            pending = std::move(m_spare.back());
            m_spare.pop_back();
        }
    }
    struct KeepPiece {
        CSaneSheetReader* reader;
        Bytes& piece;
        ~KeepPiece() {
            if (piece.capacity() == 0)
                return;
            std::lock_guard<std::mutex> lock(reader->m_mutex);
            if (reader->m_spare.size() < reader->SparePieces())
                reader->m_spare.push_back(std::move(piece));
        }
    } keepPiece{this, pending};
    size_t used = 0;
    const auto flush = [&] {
        if (used == 0)
            return true;
        pending.resize(used);
        used = 0;
        return PushPiece(pending);
    };
    const auto emit = [&](const uint8_t* line) {
        ++emitted;
        if (!request.jpeg) {
            if (pending.size() < pieceBytes)
                pending.resize(pieceBytes);
            conv.Convert(line, pending.data() + used);
            used += size_t(obpl);
            return used < pieceBytes || flush();
        }
        conv.Convert(line, out.data());
        if (!knownLength) {
            held.insert(held.end(), out.begin(), out.end());
            std::lock_guard<std::mutex> lock(m_mutex);
            return !m_cancel;
        }
        return jpeg.Write(out.data());
    };

    SANE_Status end = SANE_STATUS_EOF;
    if (!ok) {
        end = SANE_STATUS_CANCELLED;
    } else if (!threePass) {
        end = ReadFrame(p, emit);
    } else {
        // Red, green and blue come as frames of their own, each with its own sane_start.
        std::vector<uint8_t> page;
        int lines = 0;
        for (;;) {
            const int channel = p.format == SANE_FRAME_RED ? 0 : p.format == SANE_FRAME_GREEN ? 1 : 2;
            int row = 0;
            end = ReadFrame(p, [&](const uint8_t* line) {
                if (size_t(row + 1) * width * 3 > page.size())
                    page.resize(size_t(row + 1) * width * 3, 0);
                uint8_t* dst = page.data() + size_t(row) * width * 3 + channel;
                for (int x = 0; x < width; ++x)
                    dst[size_t(x) * 3] = uint8_t(CSaneLineConverter::Sample(line, x, p.depth, false));
                ++row;
                std::lock_guard<std::mutex> lock(m_mutex);
                return !m_cancel;
            });
            lines = std::max(lines, row);
            if (end != SANE_STATUS_EOF || p.last_frame)
                break;
            end = m_backend->Start();
            if (end == SANE_STATUS_GOOD)
                end = m_backend->GetParameters(&p);
            if (end != SANE_STATUS_GOOD)
                break;
        }
        if (end == SANE_STATUS_EOF)
            for (int y = 0; y < lines && end == SANE_STATUS_EOF; ++y)
                if (!emit(page.data() + size_t(y) * width * 3))
                    end = SANE_STATUS_CANCELLED;
    }

    // A frame that ended before its first line holds no page: the sheet has failed. (A frame that
    // ends early is the lines received, on every path: nothing is made up for the rest.)
    const bool noImage = end == SANE_STATUS_EOF && emitted == 0;
    if (noImage)
        end = SANE_STATUS_IO_ERROR;
    if (end == SANE_STATUS_EOF && !request.jpeg && !flush())
        end = SANE_STATUS_CANCELLED;
    if (end == SANE_STATUS_EOF && request.jpeg) {
        bool written = true;
        if (!knownLength) {
            written = jpeg.Start(emitted);
            for (int y = 0; y < emitted && written; ++y)
                written = jpeg.Write(held.data() + size_t(y) * obpl);
        }
        // The stream's header announced the frame's length; the page's length (below) is the lines
        // received, which the caller writes into the header.
        if (written)
            written = jpeg.Finish();
        if (!written)
            end = SANE_STATUS_CANCELLED;
    }

    bool cancelled = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        cancelled = m_cancel;
    }
    if (end == SANE_STATUS_EOF && !cancelled) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_geometry.lines = emitted;
            m_geometry.totalBytes = request.jpeg ? 0 : int64_t(obpl) * emitted;
            m_phase = Phase::Done;
            m_status = SANE_STATUS_GOOD;
            m_requested = false;
            m_changed.notify_all();
        }
        if (request.thenNext && WaitUntilSheetTaken())
            StartNext(request);
        return;
    }
    if (!cancelled) {
        // The device failed the sheet. Some backends run a reader thread of their own that they
        // cancel asynchronously (SANE's test backend does); a cancel that lands while it is still
        // starting can leave a C library lock held and hang the next sheet. It is given a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (cancelled)
        HeldByTheDevice();
    m_backend->Cancel();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_noImage = noImage && !cancelled;
    }
    Finish(cancelled ? Phase::Idle : Phase::Failed, cancelled ? SANE_STATUS_CANCELLED : end, true);
}
