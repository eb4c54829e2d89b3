#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <tiffio.h>

// The reading side of a TIFF file opened read-only, for libtiff: a directory costs libtiff a seek
// and a read of a few bytes for each of its parts (entry count, entries, next offset, each value
// held outside its entry), so the small reads are served from a window of the file read with one
// pread, and seeks only move a position kept here. Reads larger than the window (strip data) go
// straight into libtiff's buffer with pread. The file is never mapped.
//
// The window holds only the bytes its pread returned: a read past them, or anywhere outside the
// window, reads the file again, so a file that grew is seen and one that shrank reads short, as
// a plain read would; bytes the window already holds are served as they were read. The
// descriptor's own file position is neither used nor moved, so callers may pread on TIFFFileno()
// of the handle.
class CBufferedTiffInput {
public:
    // The size of the window; reads up to this size are served from it. A read the window does
    // not hold fills it from the kWindowAlign boundary at or before the read's first byte (from the
    // byte itself when the read would not fit): libtiff reads a directory's values mostly after
    // its entries, but some writers store them before. 16 KiB holds a directory and its values
    // with room to spare; a 64 KiB window took no fewer reads on files of Group 4 pages and copied
    // four times as much for each directory.
    static constexpr size_t kWindow = size_t(16) << 10;
    static constexpr uint64_t kWindowAlign = 4096;

    // Opens libtiff on `fd`, a regular file open for reading, in the read-only `mode` ("rm",
    // "rmc", ...), with `opts` (null: libtiff's process-wide handlers). TIFFFileno() of the handle
    // gives `fd`. The handle owns the descriptor: TIFFClose closes it, and a failed open closes it
    // before returning null.
    static TIFF* Open(int fd, const char* name, const char* mode, TIFFOpenOptions* opts);

    CBufferedTiffInput(const CBufferedTiffInput&) = delete;
    CBufferedTiffInput& operator=(const CBufferedTiffInput&) = delete;

private:
    explicit CBufferedTiffInput(int fd) : m_fd(fd) {}
    ~CBufferedTiffInput();

    static tmsize_t Read(thandle_t h, void* data, tmsize_t size);
    static tmsize_t Write(thandle_t, void*, tmsize_t) { return -1; }
    static toff_t Seek(thandle_t h, toff_t offset, int whence);
    static int CloseFile(thandle_t h);
    static toff_t Size(thandle_t h);
    static int Map(thandle_t, void**, toff_t*) { return 0; }
    static void Unmap(thandle_t, void*, toff_t) {}

    // Reads the window so that it starts at or before `at` and holds as many of the `need` bytes
    // from there as the file has. False when the read fails.
    bool Fill(uint64_t at, size_t need);

    int m_fd = -1;
    uint64_t m_pos = 0;                  // libtiff's file position
    std::unique_ptr<uint8_t[]> m_window; // made at the first small read
    uint64_t m_windowAt = 0;             // the file offset of the window's first byte
    size_t m_windowBytes = 0;            // how many bytes from there the last fill returned
};
