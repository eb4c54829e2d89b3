#include "formats/Group4AheadChecks.h"

#include "imaging/AllocationLimit.h"
#include "platform/OpenRegularFile.h"
#include "platform/PreadFully.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Strips up to this size are kept for the writer; a larger one it reads again in pieces.
constexpr uint64_t kKeptStrip = uint64_t(8) << 20;

} // namespace

CGroup4AheadChecks::CGroup4AheadChecks(const QString& path, std::vector<Page> pages, size_t helpers)
    : m_path(path), m_pages(std::move(pages)), m_verdicts(m_pages.size(), Verdict::Unknown),
      m_why(m_pages.size()), m_bytes(m_pages.size()), m_done(m_pages.size(), false) {
    m_fd = OpenRegularFile(path, O_RDONLY);
    m_helperCount = std::min(helpers, m_pages.size());
    m_ahead = m_helperCount + 2;
    StartHelpers(m_helperCount);
}

CGroup4AheadChecks::CGroup4AheadChecks(const QString& path, size_t helpers)
    : m_path(path), m_helperCount(helpers), m_listing(true), m_runAhead(true) {
    m_fd = OpenRegularFile(path, O_RDONLY);
    m_ahead = m_helperCount + 2;
}

// Starts helpers until there are `count` (on the owner's thread, which alone changes the list).
void CGroup4AheadChecks::StartHelpers(size_t count) {
    while (m_helpers.size() < count)
        m_helpers.emplace_back([this] { Help(); });
}

void CGroup4AheadChecks::Listed(const Page& page) {
    bool wakeHelper = false;
    {
        std::lock_guard<std::mutex> held(m_lock);
        m_pages.push_back(page);
        m_verdicts.push_back(Verdict::Unknown);
        m_why.emplace_back();
        m_bytes.emplace_back();
        m_done.push_back(false);
        wakeHelper = m_helpersWaiting > 0 && HelperMayGo();
    }
    // A file of one page is checked by the writer as it copies it: no helper is started for it;
    // from the second page on, a helper is started for each page listed, up to their number.
    if (m_pages.size() >= 2 && m_helpers.size() < m_helperCount)
        StartHelpers(std::min(m_helperCount, m_pages.size()));
    else if (wakeHelper)
        m_moved.notify_one();
}

void CGroup4AheadChecks::ListingEnds() {
    {
        std::lock_guard<std::mutex> held(m_lock);
        m_listing = false;
    }
    m_moved.notify_all(); // helpers waiting for pages end
}

CGroup4AheadChecks::~CGroup4AheadChecks() {
    {
        std::lock_guard<std::mutex> held(m_lock);
        m_stop = true;
    }
    m_moved.notify_all();
    for (std::thread& t : m_helpers)
        t.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

// A buffer no longer wanted goes back to the helpers (under the lock).
void CGroup4AheadChecks::Recycle(ByteBuffer& bytes) {
    if (bytes.capacity() > 0)
        m_spare.push_back(std::move(bytes));
    bytes = ByteBuffer();
}

// Whether the pages the writer waits for are all checked (under the lock).
bool CGroup4AheadChecks::WriterMayGo() const {
    if (m_writerWaits == kNoPage)
        return false;
    for (size_t j = m_writerWaits; j <= m_writerUntil; ++j)
        if (!m_done[j])
            return false;
    return true;
}

// Whether a helper goes on: to take a page (there is room ahead) or to end (under the lock).
bool CGroup4AheadChecks::HelperMayGo() const {
    if (m_next >= m_pages.size())
        return m_stop || !m_listing;
    // Until the writer comes, a listed page is walked whatever its distance.
    return m_stop || RoomAhead() || m_runAhead;
}

CGroup4AheadChecks::Verdict CGroup4AheadChecks::Wait(tdir_t directory, std::string* why, uint64_t offset,
                                                     uint64_t count, ByteBuffer* bytes, bool* handed) {
    if (handed)
        *handed = false;
    std::unique_lock<std::mutex> held(m_lock);
    m_runAhead = false;
    // The writer's pages come in the order given: the page is the next one asked for, or found
    // from the start.
    const auto isPage = [&](const Page& p) { return p.directory == directory; };
    auto at = std::find_if(m_pages.begin() + std::ptrdiff_t(m_passed), m_pages.end(), isPage);
    if (at == m_pages.end())
        at = std::find_if(m_pages.begin(), m_pages.end(), isPage);
    if (at == m_pages.end() || m_helpers.empty())
        return Verdict::Unknown;
    const size_t k = size_t(at - m_pages.begin());
    // The bytes kept for pages the writer has passed are not wanted any more.
    for (size_t j = m_passed; j < k; ++j)
        Recycle(m_bytes[j]);
    // Moving on makes room ahead: a helper that waits for it is woken (it wakes another when
    // there is room for more). The wake-up is given with the lock released, so that the helper
    // does not wake only to wait for the lock.
    bool wakeHelper = false;
    if (k + 1 > m_passed) {
        m_passed = k + 1;
        wakeHelper = m_helpersWaiting > 0 && RoomAhead();
    }
    if (!m_done[k]) {
        if (wakeHelper) {
            held.unlock();
            m_moved.notify_one();
            held.lock();
            wakeHelper = false;
        }
        // The writer sleeps until the page and the pages after it that helpers already walk are
        // checked (they come in without the writer's doing), and is then woken once for them
        // all, not once a page. The helper that brings the last verdict of them looks at
        // m_writerWaits under the lock, and this thread sets it and blocks in one hold of the
        // lock: the wake-up cannot pass it by.
        m_writerWaits = k;
        m_writerUntil = k;
        for (size_t j = k + 1; j < std::min(m_next, k + m_helpers.size()); ++j)
            if (!m_done[j])
                m_writerUntil = j;
        m_checked.wait(held, [&] { return WriterMayGo(); });
        m_writerWaits = kNoPage;
    }
    if (why)
        *why = m_why[k];
    const Page& page = m_pages[k];
    if (bytes && handed && !m_bytes[k].empty() && page.place.offset == offset && page.place.size == count) {
        Recycle(*bytes);
        *bytes = std::move(m_bytes[k]);
        *handed = true;
    }
    Recycle(m_bytes[k]);
    const Verdict verdict = m_verdicts[k];
    held.unlock();
    if (wakeHelper)
        m_moved.notify_one();
    return verdict;
}

void CGroup4AheadChecks::Help() {
    CGroup4StripCheck check;
    ByteBuffer raw;
    for (;;) {
        size_t k = 0;
        Page page;
        bool passOn = false; // room for more: another waiting helper is woken
        {
            std::unique_lock<std::mutex> held(m_lock);
            if (!HelperMayGo()) {
                ++m_helpersWaiting;
                m_moved.wait(held, [&] { return HelperMayGo(); });
                --m_helpersWaiting;
            }
            if (m_stop || m_next >= m_pages.size())
                break;
            k = m_next++;
            page = m_pages[k]; // copied: the list may grow while the page is walked
            passOn = m_helpersWaiting > 0 && m_next < m_pages.size() && HelperMayGo();
            if (raw.capacity() == 0 && !m_spare.empty()) {
                raw = std::move(m_spare.back());
                m_spare.pop_back();
            }
        }
        if (passOn)
            m_moved.notify_one();
        const Group4StripPlace& place = page.place;
        Verdict verdict = Verdict::Unknown;
        std::string why;
        // A strip the file does not hold whole (a damaged or hostile strip table may claim
        // gigabytes) is left to the writer, which refuses it for that: no buffer is made for it.
        if (m_fd >= 0 && place.oneStrip && place.size > 0 && int64_t(place.size) <= PageAllocationLimit() &&
            StripLiesInFile(m_fd, place.offset, place.size)) {
            // A buffer too small for the strip is replaced without copying what it held; the read
            // fills it, so it is not cleared first.
            if (raw.capacity() < place.size)
                raw.clear();
            raw.resize(size_t(place.size));
            if (PreadFully(m_fd, place.offset, raw.data(), raw.size()) == ssize_t(raw.size())) {
                const bool sound = check.StripIsSound(m_path, page.directory, place, raw.data(), raw.size());
                verdict = sound ? Verdict::Sound : Verdict::Unsound;
                why = check.Why();
            }
        }
        bool wakeWriter = false;
        {
            std::lock_guard<std::mutex> held(m_lock);
            m_verdicts[k] = verdict;
            m_why[k] = std::move(why);
            m_done[k] = true;
            // Kept while the writer still comes to the page and it is near (a page walked far
            // ahead, while the pages were listed, the writer reads again).
            if (verdict == Verdict::Sound && place.size <= kKeptStrip && k + 1 >= m_passed &&
                k < m_passed + m_ahead)
                m_bytes[k] = std::move(raw);
            wakeWriter = k >= m_writerWaits && k <= m_writerUntil && WriterMayGo();
        }
        if (wakeWriter)
            m_checked.notify_one();
    }
    // Pages no helper came to (stopped) are left to the writer's own check.
    bool wakeWriter = false;
    {
        std::lock_guard<std::mutex> held(m_lock);
        for (size_t k = m_next; k < m_pages.size(); ++k)
            m_done[k] = true;
        m_next = m_pages.size();
        wakeWriter = WriterMayGo();
    }
    if (wakeWriter)
        m_checked.notify_one();
}
