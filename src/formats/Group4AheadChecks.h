#pragma once

#include <QString>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <tiffio.h>
#include <vector>

#include "base/DefaultInitAllocator.h"
#include "formats/Group4StripCheck.h"

// The Group 4 checks (CGroup4StripCheck) of the pages a writer is about to copy from one file, made
// ahead of it on helper threads: walking a page's codes takes longer than copying its bytes, so
// the helpers take the pages in their order, one each at a time, while the writer copies the pages
// already checked. The helpers read each strip where the file's pages were listed to lie (no
// directory is read again) from a descriptor of their own, and keep the bytes of a sound strip
// for the writer, which copies them without reading them again; they keep to a few pages ahead
// of the writer so that the kept bytes stay few. The writer asks for a page's verdict when it
// comes to it. A helper wakes the writer only when the verdict it gives is the last one the writer
// waits for (its page and those being walked beside it: one wake-up for them all), and the writer
// wakes a helper only when one waits for room ahead.
class CGroup4AheadChecks {
public:
    struct Page {
        tdir_t directory = 0;
        Group4StripPlace place; // where its strip lies, when it is one Group 4 strip
    };
    // pages: the file's pages the writer takes, in its order.
    CGroup4AheadChecks(const QString& path, std::vector<Page> pages, size_t helpers);
    // Checks that start while the file's pages are listed, for a writer that takes the file's
    // Group 4 pages in the file's order: each such page is given to Listed as it is found (the
    // helpers start with the second and walk each page at once; until the writer comes they go
    // on as far as the listing has gone, keeping the bytes of the first few pages only), and
    // ListingEnds says that no more come. The writer may pass over pages it does not take.
    CGroup4AheadChecks(const QString& path, size_t helpers);
    void Listed(const Page& page);
    void ListingEnds();
    ~CGroup4AheadChecks(); // stops the helpers
    CGroup4AheadChecks(const CGroup4AheadChecks&) = delete;
    CGroup4AheadChecks& operator=(const CGroup4AheadChecks&) = delete;

    enum class Verdict { Unknown, Sound, Unsound };
    // Waits for the verdict on directory `directory` (Unknown: it is none of the pages given, or
    // not a page of one Group 4 strip, which the writer then checks itself); *why is libtiff's
    // reason for an unsound one. When the strip the writer copies (at offset, count bytes) is the
    // one checked and its bytes were kept, they are handed over in *bytes (the writer's buffer
    // goes to the helpers for later pages) and *handed is set.
    Verdict Wait(tdir_t directory, std::string* why, uint64_t offset = 0, uint64_t count = 0,
                 ByteBuffer* bytes = nullptr, bool* handed = nullptr);

private:
    void StartHelpers(size_t count);
    void Help();
    void Recycle(ByteBuffer& bytes);
    bool HelperMayGo() const;
    bool WriterMayGo() const;
    bool RoomAhead() const { return m_next < m_passed + m_ahead; }

    static constexpr size_t kNoPage = ~size_t(0);

    QString m_path;
    int m_fd = -1;
    std::vector<Page> m_pages;
    std::vector<Verdict> m_verdicts;
    std::vector<std::string> m_why;
    std::vector<ByteBuffer> m_bytes; // a sound strip's bytes, until the writer takes them
    std::vector<ByteBuffer> m_spare; // buffers for the helpers to read into
    std::vector<bool> m_done;
    size_t m_next = 0;              // the next page a helper takes
    size_t m_passed = 0;            // the writer has asked for the page before this one
    size_t m_ahead = 0;             // how many pages past the writer's the helpers may take
    size_t m_helperCount = 0;       // helpers to start
    bool m_listing = false;         // pages may still be listed
    bool m_runAhead = false;        // listed pages are walked at any distance (until the writer comes)
    size_t m_writerWaits = kNoPage; // the writer is blocked until the pages from this one
    size_t m_writerUntil = 0;       // to this one are checked
    size_t m_helpersWaiting = 0;    // helpers blocked until there is room ahead (or the stop)
    bool m_stop = false;
    std::mutex m_lock;
    std::condition_variable m_checked; // the verdict the writer waits for is in
    std::condition_variable m_moved;   // room ahead for a waiting helper, or the checks stop
    std::vector<std::thread> m_helpers;
};
