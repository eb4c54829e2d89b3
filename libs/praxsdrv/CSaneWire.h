#pragma once
// The messages between the driver library and its SANE host process (praxsane-host). Requests and
// answers on the control socket are a 32-bit length followed by that many bytes: 32-bit integers
// and length-prefixed strings and byte blocks, in the machine's byte order (both ends run on the
// same machine). The data pipe carries records of six integers (kind, status, length, slot, offset,
// slotEnds): a Started record is followed on the pipe by its `length` bytes; a Data record's
// `length` bytes of image data lie at `offset` in slot `slot` of the frame memory, which both
// processes map (kSlots slots of kSlotBytes), where sane_read wrote them (or where the host
// converted them to): the image data itself never goes through the pipe. The reads of a frame
// fill a slot one after the other; a record tells of one or more of them (the host holds bytes
// back for a few milliseconds at most), and the record that fills the slot (slotEnds) is its
// last. The library hands every slot back
// once, after its last record or after the record that ends the frame, in the order it got them,
// with one byte on the freed pipe; the host uses the slots round in turn and waits for a slot to
// be handed back when all are out.
//
// A request starts with its operation; its answer with the SANE status:
//   Init                           -> status, version
//   GetDevices(localOnly)          -> status, count, count x (name, vendor, model, type)
//   Open(name)                     -> status
//   Descriptors                    -> count, count x descriptor (see CSaneHostServer)
//   Control(index, action, bytes)  -> status, info, bytes
//   Parameters                     -> status, 6 parameter words
//   Start                          -> status (queued); the outcome comes on the data pipe:
//                                     a Started record (status), 6 parameter words (after a
//                                     successful start, sane_get_parameters' status first), then
//                                     Data records until one whose status is not GOOD
//   Cancel                         -> status
//   StatusText(status)             -> status, text
//   Exit                           -> (none: sane_close, sane_exit, the host ends)

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CSaneWire {
public:
    enum Op : int32_t {
        kInit = 1,
        kGetDevices,
        kOpen,
        kDescriptors,
        kControl,
        kParameters,
        kStart,
        kCancel,
        kStatusText,
        kExit,
    };
    enum Record : int32_t { kStarted = 1, kData = 2 };
    // The file descriptors the host finds its control socket, data pipe, frame memory and freed
    // pipe on.
    static constexpr int kControlFd = 3;
    static constexpr int kDataFd = 4;
    static constexpr int kFramesFd = 5;
    static constexpr int kFreedFd = 6;
    // The frame memory: the largest block the host reads with one sane_read is a slot.
    static constexpr int kSlotBytes = 512 << 10;
    static constexpr int kSlots = 4;
    static constexpr size_t kFramesBytes = size_t(kSlotBytes) * kSlots;
    // A slot takes no more reads once less than this is left of it.
    static constexpr int kSlotLeastRoom = kSlotBytes / 8;
    struct RecordHead {
        int32_t kind, status, length, slot, offset, slotEnds;
    };
    static_assert(sizeof(RecordHead) == 24, "the record head is six 32-bit integers");

    void PutInt(int32_t v);
    // A string that may be absent (a null pointer): a flag, then its bytes.
    void PutString(const char* s);
    void PutBytes(const void* data, size_t n);

    // Reading from the front; false once the message has run out.
    bool GetInt(int32_t* v);
    bool GetString(std::string* s, bool* present = nullptr);
    bool GetBytes(std::vector<uint8_t>* bytes);

    void Clear();
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

    // One message over a socket: false when the other end has gone. A receive waits at most
    // timeoutMs (-1: as long as it takes).
    bool Send(int fd) const;
    bool Receive(int fd, int timeoutMs = -1);

    // Whole writes and reads of a file descriptor (no SIGPIPE on a socket whose peer has gone).
    static bool WriteAll(int fd, const void* data, size_t n);
    static bool ReadAll(int fd, void* data, size_t n);

private:
    std::vector<uint8_t> m_bytes;
    size_t m_at = 0;
};
