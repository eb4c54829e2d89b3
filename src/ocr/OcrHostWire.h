#pragma once

// What the program and its OCR host process ("velmora-ocr", beside the program) say to each
// other over the socket the program hands the host as descriptor 3. Every message is a header
// (its kind and the size of what follows) and a body of 32- and 64-bit numbers in the machine's
// order, with texts as a 32-bit byte count and UTF-8 bytes. The host answers each request with
// one reply, in order; it ends when the socket closes or the program that started it ends. Its
// first message, before any request, is kReady: a host that ends before it never started (its
// libraries could not be loaded), whatever the requests would have held.
//
// Plain C++ on both sides: the host links Tesseract and Leptonica and nothing of the program.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace ocrwire {

constexpr int kSocketFd = 3;
constexpr uint32_t kMagic = 0x4F434831; // "OCH1"

enum Kind : uint32_t {
    kLoad = 1,     // request: data folder, languages, whether to detect orientation
    kRead = 2,     // request: one page's pixels
    kReady = 100,  // the host's first message: it runs (no body)
    kLoaded = 101, // reply to kLoad
    kWords = 102,  // reply to kRead
};

// Results of a load or a read, as the host reports them.
enum Status : int32_t {
    kOk = 0,
    kInitFailed = 1, // Tesseract refused the language data
    kReadFailed = 2, // Tesseract could not read the page
    kTimedOut = 3,   // the page went over its time limit
    kBadRequest = 4, // the request made no sense (no languages loaded, a page too large)
};

// The largest language file taken: larger than any language. What a load may take of the host's
// memory is bounded from it (kMaxLoadBytes), so that a file just under it cannot take more.
constexpr int64_t kMaxLanguageFileBytes = int64_t(256) << 20;
// The most a load may add to the host's data memory, whatever its files: a file of the largest
// size read and taken apart into its parts (twice its size); sound languages take a small part
// of it (jpn+eng: about 50 MiB).
constexpr int64_t kMaxLoadBytes = 2 * kMaxLanguageFileBytes;

struct Header {
    uint32_t magic = kMagic;
    uint32_t kind = 0;
    uint64_t bytes = 0; // of the body that follows
};
static_assert(sizeof(Header) == 16);

// The page of a kRead request, followed by height * bytesPerLine bytes of pixels: packed 1 bit
// with 1 = black, most significant bit first (depth 1), grey (8) or RGB (24), rows top to bottom.
struct PageHeader {
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    int32_t bytesPerLine = 0;
    int32_t dpi = 300;
    int32_t timeLimitMs = 0; // processor time the page may take; 0: none
    int32_t turn = 0;        // clockwise quarter turns that show the page as it is viewed
    int32_t findUpright = 0; // 1: detect text that runs sideways or upside down and read it upright
};
static_assert(sizeof(PageHeader) == 32);

// One word of a kWords reply, followed by textBytes bytes of UTF-8; its box in pixels of the page
// as read (right and bottom after the last pixel).
struct WordHeader {
    int32_t line = 0;
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    uint32_t textBytes = 0;
};
static_assert(sizeof(WordHeader) == 24);

// The start of a kWords reply, followed by `words` WordHeader records with their texts.
struct WordsHeader {
    int32_t status = kOk;
    int32_t turn = 0;      // clockwise quarter turns from the page as sent to the page as read
    int64_t peakBytes = 0; // the host's highest resident memory so far
    int32_t words = 0;
    int32_t keptKiB = 0; // the host's own resident memory once the page is let go
};
static_assert(sizeof(WordsHeader) == 24);

// A kLoaded reply.
struct LoadedReply {
    int32_t status = kOk;
    int32_t uprightKnown = 0;  // orientation data was found and loaded
    int64_t residentBytes = 0; // the host's own resident memory with the languages loaded
    int64_t peakBytes = 0;     // the host's highest resident memory so far (also after a failure)
};
static_assert(sizeof(LoadedReply) == 24);

// Writes or reads the whole buffer on the socket, going on after interruptions; false when the
// other side is gone (never a SIGPIPE).
inline bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

inline bool ReadAll(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A body being put together or taken apart.
struct Body {
    std::vector<char> bytes;
    size_t at = 0;

    void Put(const void* data, size_t size) {
        const char* p = static_cast<const char*>(data);
        bytes.insert(bytes.end(), p, p + size);
    }
    template <class T> void Put(const T& value) { Put(&value, sizeof value); }
    void PutText(const std::string& text) {
        Put(static_cast<uint32_t>(text.size()));
        Put(text.data(), text.size());
    }
    bool Take(void* data, size_t size) {
        if (size > bytes.size() - at)
            return false;
        std::memcpy(data, bytes.data() + at, size);
        at += size;
        return true;
    }
    template <class T> bool Take(T& value) { return Take(&value, sizeof value); }
    bool TakeText(std::string& text) {
        uint32_t size = 0;
        if (!Take(size) || size > bytes.size() - at)
            return false;
        text.assign(bytes.data() + at, size);
        at += size;
        return true;
    }
};

inline bool Send(int fd, uint32_t kind, const Body& body) {
    Header h;
    h.kind = kind;
    h.bytes = body.bytes.size();
    return WriteAll(fd, &h, sizeof h) && WriteAll(fd, body.bytes.data(), body.bytes.size());
}

// Reads one message whose body is at most maxBytes.
inline bool Receive(int fd, uint32_t& kind, Body& body, uint64_t maxBytes) {
    Header h;
    if (!ReadAll(fd, &h, sizeof h) || h.magic != kMagic || h.bytes > maxBytes)
        return false;
    kind = h.kind;
    body.bytes.resize(static_cast<size_t>(h.bytes));
    body.at = 0;
    return ReadAll(fd, body.bytes.data(), body.bytes.size());
}

} // namespace ocrwire
