#pragma once
// The SANE host process's side: answers the driver library's requests (CSaneWire) on the control
// socket by calling libsane, and streams the image data of a started frame to the data pipe in
// large blocks: sane_read writes them straight into the frame memory the library maps too, and
// only a record of where they lie goes through the data pipe. sane_start and sane_read run on a
// worker thread, so that a sane_cancel can reach the backend while it starts or reads, as SANE
// allows. A start may ask for grey frames as black and white: such a frame is thresholded here
// and goes to the library as 1-bit lines, an eighth of the bytes.

#include "praxsdrv/CSaneFrameTail.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sane/sane.h>
#include <thread>
#include <vector>

class CSaneLineConverter;
class CSaneWire;

class CSaneHostServer {
public:
    CSaneHostServer(int controlFd, int dataFd, int framesFd, int freedFd);
    // Serves requests until Exit or the end of the control socket; answers the exit code.
    int Run();

private:
    void Answer(int32_t op, CSaneWire& request, CSaneWire& answer);
    void PutDescriptors(CSaneWire& answer);
    void Worker();
    // One sane_read of at most `maxLength` bytes into `block`; a frame's tail waits for the
    // backend's threads (m_tail).
    SANE_Status ReadBlock(uint8_t* block, int maxLength, SANE_Int* n);
    // The next slot of the frame memory, once the library has handed it back; nullptr when the
    // library has gone.
    uint8_t* NextSlot();
    // Sends the first `n` bytes of the next slot to the library as the slot's only record.
    bool SendSlot(int32_t n);
    // The slot in use takes no more reads: the next read goes into the next slot.
    void EndSlot();
    // Sends what is held back as one record (m_sendMutex held); `ends`: the slot's last.
    bool SendHeldLocked(bool ends);
    // The sender thread: sends what is held back once it has waited kHoldMs (the worker then waits
    // inside the backend for more).
    void Sender();
    // Reads the started frame to its end (or its failure) into the data pipe.
    void Stream();
    // The same for a grey frame sent as black and white: whole lines converted by `conv` (the
    // reader's black-and-white conversion at the window's threshold) into 1-bit lines; the bytes of
    // a last partial line are dropped, as the library drops them.
    void StreamPacked(const SANE_Parameters& p, CSaneLineConverter& conv);
    bool WriteRecord(int32_t kind, int32_t status, const void* data, int32_t n);
    // Cancels what the worker does, closes the device and lets SANE go.
    void Shutdown();

    int m_control;
    int m_data;
    int m_framesFd;
    int m_freed;
    uint8_t* m_frames = nullptr; // kSlots slots of kSlotBytes, mapped by the library too
    int m_nextSlot = 0;
    int m_slotsOut = 0; // read into, and not yet handed back

    // What a frame's reads brought and no record has told yet: the longest it is held back.
    static constexpr int kHoldMs = 2;
    struct Held {
        int32_t slot = 0, offset = 0, length = 0;    // length 0: nothing held
        std::chrono::steady_clock::time_point since; // when its first byte came
    };
    std::mutex m_sendMutex; // the data pipe's writes and m_held
    std::condition_variable m_sendChanged;
    Held m_held;
    bool m_inited = false;
    SANE_Int m_version = 0;
    SANE_Handle m_handle = nullptr;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_startWanted = false;
    int32_t m_packThreshold = 0;  // of the start asked for: 0 the frame as the device sends it
    bool m_busy = false;          // the worker is inside a frame
    std::vector<uint8_t> m_block; // the grey lines of a frame packed here
    CSaneFrameTail m_tail;        // the worker's: the frame's last bytes wait for the backend's threads
    std::thread m_worker;
};
