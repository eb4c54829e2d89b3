#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The bytes of a PDF file as the reader sees them: read by offset from the open file (never
// mapped, so a file cut short by another process gives short reads, not a crash), or from bytes
// held in memory. Searches run over the file in chunks of a set size, each overlapping the next
// by the searched text's length less one, so memory stays bounded whatever the file's size. A
// small window of the file is kept for reading single bytes.
class CPdfByteSource {
public:
    static constexpr uint64_t kNone = UINT64_MAX;
    static constexpr size_t kDefaultChunk = size_t(1) << 18;

    // Raised when the file cannot be read (an I/O error, not its end).
    struct ReadError : std::runtime_error {
        ReadError() : std::runtime_error("PDF file read error") {}
    };

    CPdfByteSource() = default;
    ~CPdfByteSource();
    CPdfByteSource(const CPdfByteSource&) = delete;
    CPdfByteSource& operator=(const CPdfByteSource&) = delete;

    // Opens the file for reading; false when it cannot be opened.
    bool Open(const QString& path);
    // Takes a copy of bytes held in memory.
    void Assign(const std::vector<uint8_t>& bytes);

    // The size when opened.
    uint64_t Size() const { return m_size; }
    size_t ChunkSize() const { return m_chunk; }
    // The chunk size of searches (at least 1).
    void SetChunkSize(size_t chunk) { m_chunk = chunk > 0 ? chunk : 1; }

    // Up to length bytes at offset into out: fewer at the end of the file, none past it.
    void Read(uint64_t offset, size_t length, std::string& out) const;
    void Read(uint64_t offset, size_t length, std::vector<uint8_t>& out) const;
    // The byte at pos, or -1 at or past the end.
    int At(uint64_t pos) const;
    // True when the bytes at pos are `what`.
    bool Matches(uint64_t pos, std::string_view what) const;
    // The first position at or after pos that is not PDF white space (Size() at the end).
    uint64_t SkipWs(uint64_t pos) const;
    // The first occurrence of `what` starting at or after from and ending at or before to.
    uint64_t Find(std::string_view what, uint64_t from, uint64_t to = kNone) const;
    // The last occurrence of `what` starting at or before `at`.
    uint64_t FindLast(std::string_view what, uint64_t at) const;

private:
    size_t ReadRaw(uint64_t offset, size_t length, char* out) const;

    int m_fd = -1;
    std::vector<uint8_t> m_bytes; // the bytes given to Assign
    bool m_inMemory = false;
    uint64_t m_size = 0;
    size_t m_chunk = kDefaultChunk;
    // The window of the file that single bytes are read from.
    mutable std::string m_window;
    mutable uint64_t m_windowAt = kNone;
};
