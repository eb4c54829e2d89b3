#pragma once

// The container of a KVD document (layout in FORMAT.md): a header, then for every page a page
// record followed by its stored images. Reading validates every length against the file, so a
// corrupt or truncated file becomes an error code, never an out-of-bounds read.

#include "kvdapi/kvdapi.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvd {

constexpr char kMagic[4] = {'Q', 'K', 'V', 'D'};
constexpr uint32_t kContainerVersion = 1;
constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kPageRecordSize = 64;
constexpr uint32_t kMaxPages = 1000000;
constexpr uint32_t kMaxSide = 10000000;

enum Storage : uint32_t { StorageTiff = 1, StorageJpeg = 2, StoragePlanes = 3 };

// A stored image: either bytes held in memory or a range of an open file.
struct Blob {
    int fd = -1;
    uint64_t offset = 0;
    uint64_t length = 0;
    std::vector<uint8_t> bytes;

    bool InMemory() const { return fd < 0; }
    // Reads the whole blob; false on a read error.
    bool Read(std::vector<uint8_t>& out) const;
};

struct Page {
    uint32_t storage = StorageTiff;
    uint32_t colorKind = KVD_COLOR_BILEVEL;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t dpi = 0;
    uint32_t scale = 100000;
    uint32_t planeColor[2] = {0, 0xFF};
    Blob blobs[2]; // blobs[1] only for two-plane pages
    uint32_t BlobCount() const { return storage == StoragePlanes ? 2 : 1; }
};

struct Document {
    uint32_t format = 2;
    uint32_t flags = 0; // bit 0: protected
    std::vector<Page> pages;
};

// Parses a document from an open descriptor; page blobs refer to ranges of fd.
KVDRESULT ReadDocument(int fd, Document& doc);
// Writes a document to fd from its start (the descriptor must be empty and writable).
KVDRESULT WriteDocument(int fd, const Document& doc);

// Writes doc to path through a new file in the same folder that replaces path only once it is
// complete and synced. With lockedFd non-null the new file stays open, locked exclusively, and
// its descriptor is returned there (the caller re-points the blobs with PointAtWritten).
KVDRESULT WriteDocumentAtomically(const std::string& path, const Document& doc, int* lockedFd);
// Points every blob of doc at the range WriteDocument gave it in the file written from doc, open
// as fd, and frees the bytes held in memory: the document's page table carries on from one save
// to the next without its records being read back from the file.
void PointAtWritten(Document& doc, int fd);

// Builds a page from an image file: a 1-bit TIFF (stored as Group 4 TIFF) or a JPEG file.
KVDRESULT PageFromImageFile(const std::string& path, Page& page);
// Builds a two-plane page from a black-plane and a red-plane 1-bit TIFF file.
KVDRESULT PageFromPlanes(const std::string& blackPath, const std::string& redPath, Page& page);

// The whole file as bytes; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, KVDRESULT& error);
// Writes bytes to path (replacing it); an error code or 0.
KVDRESULT WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// The page as a one-page PDF (images copied in their stored compression).
KVDRESULT PageToPdf(const Page& page, std::vector<uint8_t>& pdf);

// The HRESULT for an errno value.
KVDRESULT FromErrno(int err);

} // namespace kvd
