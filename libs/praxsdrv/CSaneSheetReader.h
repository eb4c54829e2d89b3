#pragma once
// The reader thread of one open SANE device: on request it starts a sheet (sane_start), reads its
// frames (sane_read), converts the lines to the window's layout (JPEG-encoded where the window asks
// for it) and queues the bytes in a bounded buffer that the driver functions hand out. A full
// buffer holds the reader back; a cancel (sane_cancel) wakes it wherever it waits.

#include "praxsdrv/CSaneBackend.h"
#include "praxsdrv/CSaneLineConverter.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <sane/sane.h>
#include <sys/mman.h>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

class CSaneSheetReader {
public:
    // The most bytes queued at once: about two grey A4 pages at 300 dpi, two thirds of a colour
    // one. A full buffer holds the reader (and the device) back until the program takes some.
    static constexpr size_t kDefaultCapacity = size_t(16) << 20;

    enum class Phase { Idle, Starting, Transfer, Done, NoDocs, Failed };

    // What the window asks for.
    struct Request {
        SaneOutput output = SaneOutput::Grey;
        bool jpeg = false;
        int jpegQuality = 0; // 1 .. 255, 0 the default
        int threshold = 128;
        int xResolution = 0;
        int yResolution = 0;
        // The feeder's next sheet is started (sane_start) as soon as this one has been read whole,
        // as a batch scan does, for a Begin with the same request to take up.
        bool thenNext = false;

        bool SameReading(const Request& o) const {
            return output == o.output && jpeg == o.jpeg && jpegQuality == o.jpegQuality &&
                   threshold == o.threshold && xResolution == o.xResolution && yResolution == o.yResolution;
        }
    };

    // The page as it is handed out.
    struct Geometry {
        int width = 0;
        int boundary = 0;
        int bytesPerLine = 0;
        int lines = 0;          // 0 while the length is not known
        int announcedLines = 0; // the length the frame announced (0: none)
        int64_t totalBytes = 0; // 0 while not known
    };

    explicit CSaneSheetReader(std::shared_ptr<CSaneBackend> backend, size_t capacity = kDefaultCapacity);
    ~CSaneSheetReader();
    CSaneSheetReader(const CSaneSheetReader&) = delete;
    CSaneSheetReader& operator=(const CSaneSheetReader&) = delete;

    // Starts a sheet on the reader thread. Only while the reader is not busy with one.
    void Begin(const Request& request);
    // Waits at most `ms` while the sheet is being started, then answers the phase.
    Phase WaitStarted(int ms);
    Phase CurrentPhase();
    // True once sane_start of the current sheet has succeeded (a later failure is the sheet's).
    bool SheetStarted();
    SANE_Status FailStatus();
    // The failed sheet's frame ended before its first line (FailStatus then SANE_STATUS_IO_ERROR).
    bool FailedWithoutImage();
    Geometry PageGeometry();
    // Hands out `length` bytes once that many are queued, or the rest of a page that has ended.
    // Waits at most `ms` for them; answers the bytes copied (0 when not yet) and whether the page
    // ended with them.
    int Take(uint8_t* buffer, int length, int ms, bool* pageEnd);
    enum class CancelOutcome {
        Done,       // the sheet is given up; the reader waits for the next one
        DeviceGone, // the device missed the deadline and its host process was killed: the reader
                    // is back, but the device must be given up
        Lost,       // the device keeps the reader (a backend in this process, which cannot be
                    // killed): the reader closes the device itself if the backend ever comes back,
                    // so its owner must give the device up and must not destroy the reader
    };
    // sane_cancel, then waits for the reader to give the sheet up; queued bytes are dropped. A
    // device that has not let go of the reader within the deadline (it hangs in sane_start,
    // sane_read or sane_cancel itself) is abandoned.
    CancelOutcome Cancel();
    // How long Cancel waits for the device to let go of the reader.
    static constexpr int kDefaultCancelDeadlineMs = 10000;
    // How long Cancel lets a sheet being read run on to its end before it cuts it short (at most
    // half the deadline).
    static constexpr int kDrainMs = 2000;
    // How long Cancel waits for the reader to come back once the device's host process is killed.
    static constexpr int kAbandonWaitMs = 1000;
    // Test-only: a shorter deadline (0: the default); and a backend that, once cancelled, keeps
    // the reader inside sane_read until released.
    static void SetCancelDeadlineForTest(int ms);
    // The deadline Cancel waits for (the test's, else the default).
    static int CancelDeadlineMs();
    static void HoldAfterCancelForTest(bool hold);
    // Test-only: a cancel whose wait ran out looks at the device only once sane_cancel has returned
    // and the reader is back (each within kLateCancellerBoundMs), as a cancelling thread that a
    // busy machine runs late does.
    static void LateCancellerForTest(bool late);
    static constexpr int kLateCancellerBoundMs = 10000;
    // Most bytes ever queued at once (for the memory figure of the benchmark).
    size_t PeakQueued();

private:
    // Memory for bytes that are always written before anything reads them: a vector of it grows
    // without filling its new bytes (a filled megabyte a sheet costs more than converting it).
    // Large blocks are mappings of their own, given back to the system when freed: the heaps of
    // the threads that free them never keep them.
    template <class T> struct UnfilledAllocator : std::allocator<T> {
        using std::allocator<T>::allocator;
        template <class U> struct rebind { using other = UnfilledAllocator<U>; };
        static constexpr size_t kMappedBytes = size_t(64) << 10;
        T* allocate(size_t n) {
            if (n * sizeof(T) < kMappedBytes)
                return std::allocator<T>::allocate(n);
            void* p =
                mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                throw std::bad_alloc();
            return static_cast<T*>(p);
        }
        void deallocate(T* p, size_t n) {
            if (n * sizeof(T) < kMappedBytes)
                std::allocator<T>::deallocate(p, n);
            else
                munmap(p, n * sizeof(T));
        }
        template <class U> void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
            ::new (static_cast<void*>(p)) U;
        }
        template <class U, class... A> void construct(U* p, A&&... a) {
            ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
        }
    };
    using Bytes = std::vector<uint8_t, UnfilledAllocator<uint8_t>>;

    void Run();
    void ReadSheet(const Request& request);
    // Reads one frame of `params` (lines, or until the end when lines < 0) and passes each whole line
    // to `line`. Answers the status that ended it (SANE_STATUS_EOF on success).
    SANE_Status ReadFrame(const SANE_Parameters& params, const std::function<bool(const uint8_t*)>& line);
    // The reader thread's block for sane_read, of at least `atLeast` bytes (and 1 MiB).
    Bytes& ReadBlock(size_t atLeast);
    // After a cancel: the rest of the frame is read and dropped; answers SANE_STATUS_CANCELLED.
    SANE_Status DropRestOfFrame(Bytes& block);
    // Queues bytes, waiting while the buffer is full. False when cancelled.
    bool Push(const uint8_t* data, size_t n);
    // Queues a whole piece without copying it; `piece` comes back as a spare piece's memory (or
    // empty).
    bool PushPiece(Bytes& piece);
    // Drops what is queued and not handed out.
    void DropQueueLocked();
    // Cancel's end once the device's host process has been killed and the reader is back: the
    // sheet failed with an I/O error, and the device must be given up.
    CancelOutcome DeviceGoneLocked();
    // After bytes joined the queue: wakes the waiters once a waiting taker's bytes are all there.
    void NotifyQueuedLocked();
    // The sheet's end; `backendCancelled`: the reader has already called the backend's Cancel.
    void Finish(Phase phase, SANE_Status status, bool backendCancelled = false);
    // After a sheet read whole: waits until the program has taken some of it (true), or the wait
    // is over for another reason (a cancel, the next request, the end: false).
    bool WaitUntilSheetTaken();
    // After a sheet read whole: starts the next one for the request, unless a cancel came.
    void StartNext(const Request& request);
    // The start of this sheet: the one made ahead for the same request, or a new one (a start made
    // ahead for another request is cancelled first).
    SANE_Status StartSheet(const Request& request);
    // sane_start for the request (a grey frame for black and white asked to cross as 1-bit lines).
    SANE_Status StartBackend(const Request& request);
    // Reads the sheet started ahead to its end (or until a sane_cancel ends the read), keeping
    // nothing, so that the cancel after it finds the backend between sheets.
    void DrainStartedAhead();

    std::shared_ptr<CSaneBackend> m_backend;
    size_t m_capacity;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_quit = false;
    bool m_requested = false;
    bool m_cancel = false;
    bool m_backendCancelled = false; // the last sheet ended with the backend's Cancel
    // A start made ahead (StartNext): under way, and its outcome for its request.
    bool m_startingNext = false;
    bool m_nextStarted = false;
    SANE_Status m_nextStatus = SANE_STATUS_GOOD;
    Request m_nextRequest;
    bool m_drainNext = false;  // a cancel waits for the sheet started ahead to be read to its end
    bool m_lost = false;       // Cancel gave up waiting: the reader closes the handle when it comes back
    bool m_keepHandle = false; // ... unless its sane_cancel never returned
    Request m_request;
    Phase m_phase = Phase::Idle;
    bool m_sheetStarted = false;
    SANE_Status m_status = SANE_STATUS_GOOD;
    bool m_noImage = false;      // the failed sheet's frame had no line
    bool m_takenOfSheet = false; // the program has taken bytes of the current sheet
    Geometry m_geometry;
    std::deque<Bytes> m_queue;
    // Pieces are about 256 KiB: a black-and-white A4 page at 300 dpi takes five, a grey one 34.
    // As many are kept for reuse as the buffer holds, so that a long scan takes no fresh memory.
    static constexpr size_t kPieceBytes = size_t(256) << 10;
    size_t SparePieces() const { return m_capacity / kPieceBytes + 2; }
    std::vector<Bytes> m_spare; // handed-out pieces' memory, for the reader to reuse
    Bytes m_block;              // the reader thread's: what one sane_read call fills
    // The spare pieces and the block of the last reader that ended, for the next one: a device
    // opened again (every scan session opens it) starts with memory already in use instead of
    // fresh pages that fault in while its first sheet waits.
    static std::mutex s_leftMutex;
    static std::vector<Bytes> s_leftSpare;
    static Bytes s_leftBlock;
    size_t m_queueFront = 0; // bytes of the first chunk already handed out
    size_t m_queued = 0;
    size_t m_peak = 0;
    // The bytes a taker waits for (0 while none waits): the pieces of a band would otherwise wake
    // it once each, to find each time that its band is not whole yet.
    size_t m_takerWants = 0;
    std::thread m_thread;
};
