#pragma once

#include <QString>
#include <cstdint>
#include <tiffio.h>
#include <vector>

// A TIFF written through libtiff whose bytes reach the file in pieces of up to 256 KiB, however small
// the pieces libtiff writes: a page stored one row per strip otherwise costs a system call, and a
// part-written page of the file cache, for every row. libtiff's reads, seeks and size queries see
// the bytes still held. Made, used and destroyed on one thread.
class CBufferedTiffOutput {
public:
    CBufferedTiffOutput() = default;
    // A file still open is closed (what is held is written, its failure unreported).
    ~CBufferedTiffOutput();
    CBufferedTiffOutput(const CBufferedTiffOutput&) = delete;
    CBufferedTiffOutput& operator=(const CBufferedTiffOutput&) = delete;

    // Creates the file (emptying one that exists) and opens it with libtiff in `mode` ("w", "wl",
    // "wb", ...). Null, with no file open, when it cannot be created or opened.
    TIFF* Open(const QString& path, const char* mode);
    // Closes the TIFF (libtiff writes what it still has) and writes what is held. True when every
    // byte reached the file.
    bool Close();

private:
    static tmsize_t Read(thandle_t h, void* data, tmsize_t size);
    static tmsize_t Write(thandle_t h, void* data, tmsize_t size);
    static toff_t Seek(thandle_t h, toff_t offset, int whence);
    static int CloseFile(thandle_t h);
    static toff_t Size(thandle_t h);
    static int Map(thandle_t, void**, toff_t*) { return 0; }
    static void Unmap(thandle_t, void*, toff_t) {}
    // Writes what is held; false (and every later write fails) when that fails.
    bool Flush();
    bool WriteAt(uint64_t at, const uint8_t* data, size_t size);

    static constexpr size_t kHeld = size_t(256) << 10;
    TIFF* m_tif = nullptr;
    int m_fd = -1;
    std::vector<uint8_t> m_held; // the bytes from m_heldAt on, not yet in the file
    uint64_t m_heldAt = 0;
    uint64_t m_pos = 0; // libtiff's file position
    uint64_t m_end = 0; // the file's length, held bytes included
    bool m_failed = false;
};
