#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The classic cross-reference sections of a PDF file ("xref" tables with their trailers), read
// from the one that the last startxref names back along each trailer's /Prev: a file grown by
// incremental updates has one section per update, the newest entry of an object being the one
// that counts. Sections are read only when needed, so a lookup that the newest section answers
// reads nothing else of the file. Cross-reference streams (PDF 1.5 and later, also the /XRefStm
// of a hybrid file) are read only when SetReadStreams(true) was called; otherwise Open fails on
// them. An object such a stream places inside an object stream is told apart from one at an
// offset in the file.
class CPdfXref {
public:
    // Reads up to `length` bytes at `offset` into out (fewer at the end of the file). False on a
    // read error.
    using Reader = std::function<bool(uint64_t offset, size_t length, std::string& out)>;

    struct Ref {
        int32_t num = 0; // 0: absent
        int32_t gen = 0;
    };
    struct Trailer {
        uint64_t size = 0;
        Ref root;
        Ref info;
        std::string id; // the /ID value as written, empty when absent
        bool hasPrev = false;
        uint64_t prev = 0;
        bool encrypted = false; // /Encrypt
        bool hybrid = false;    // /XRefStm: part of the file is listed in a stream we do not read
    };
    // Where an object lies: at an offset of the file, or as the index-th object of an object
    // stream (compressed).
    struct Location {
        bool compressed = false;
        uint64_t offset = 0;
        int32_t stream = 0;
        uint32_t index = 0;
    };

    // Cross-reference streams are read as sections too (the reader of image PDFs); the default
    // (off) keeps them out, for the writers that continue a file with a table of their own.
    void SetReadStreams(bool read) { m_readStreams = read; }

    // Finds the last startxref whose section reads (a cross-reference table with its trailer)
    // and reads that section; false when there is none. It is looked for in the file's last 1024
    // bytes, or, with wholeFile, anywhere in the file (read backwards in chunks).
    bool Open(Reader reader, uint64_t fileSize, bool wholeFile = false);
    // Reads every older section. False when one cannot be read (a broken /Prev chain).
    bool LoadAll();
    // The offset of the object's newest entry when that entry is in use with this generation.
    // Older sections are read as needed; false when the object is not listed in use, or the chain
    // breaks before a section lists it.
    bool Lookup(int32_t num, int32_t gen, uint64_t& offset);
    // Every object whose newest entry is in use at an offset (after LoadAll: of the whole file).
    void ForEachInUse(const std::function<void(int32_t num, int32_t gen, uint64_t offset)>& f) const;
    // Every object whose newest entry places it in an object stream.
    void ForEachCompressed(const std::function<void(int32_t num, int32_t stream, uint32_t index)>& f) const;

    const Trailer& Newest() const { return m_newest; }
    // True when a trailer read so far names /Encrypt.
    bool AnyEncrypted() const { return m_anyEncrypted; }
    uint64_t StartXref() const { return m_startXref; }

private:
    struct Entry {
        uint64_t offset = 0; // compressed: the object stream's number
        int32_t gen = 0;     // compressed: the index in the object stream
        bool inUse = false;
        bool compressed = false;
    };
    using Entries = std::vector<std::pair<int32_t, Entry>>;
    enum class Parse { Done, NeedMore, Bad };
    bool ReadSection(uint64_t offset, Trailer& trailer);
    bool ReadSectionText(uint64_t offset, Trailer& trailer);
    Parse ParseSection(const std::string& text, bool atEnd, Trailer& trailer);
    // A cross-reference stream at offset: its entries and the trailer its dictionary stands for.
    bool ReadStreamSection(uint64_t offset, Trailer& trailer, Entries& found);
    // Keeps a section's entries (those of a newer section stay).
    void Keep(const Entries& found);
    bool ReadNext();
    // 1 when the text (read at a "startxref" keyword) is a complete "startxref n %%EOF", n in
    // value; 0 when it is not one; -1 when it ends too soon to tell.
    static int ParseStartxref(const std::string& text, uint64_t& value);

    Reader m_read;
    bool m_readStreams = false;
    uint64_t m_fileSize = 0;
    uint64_t m_startXref = 0;
    Trailer m_newest;
    bool m_anyEncrypted = false;                  // a trailer read names /Encrypt
    bool m_more = false;                          // an older section remains to be read
    uint64_t m_next = 0;                          // its offset
    std::unordered_map<int32_t, Entry> m_entries; // newest entry per object number
    std::unordered_set<uint64_t> m_seen;          // sections read (a /Prev loop ends the chain)
};
