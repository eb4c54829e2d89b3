#include "formats/Group4AheadChecks.h"

#include "formats/Group4StripCheck.h"
#include "formats/TIFFUty.h"
#include "imaging/AllocationLimit.h"

#include <algorithm>

namespace {

// Makes `directory` the handle's current one: the directories after the current one are a step
// or a few along the chain; any other is found from its start.
bool StepTo(TIFF* tif, tdir_t directory) {
    if (TIFFCurrentDirectory(tif) > directory)
        return TIFFSetDirectory(tif, directory) != 0;
    while (TIFFCurrentDirectory(tif) < directory)
        if (!TIFFReadDirectory(tif))
            return false;
    return true;
}

} // namespace

CGroup4AheadChecks::CGroup4AheadChecks(const QString& path, std::vector<tdir_t> directories, size_t helpers)
    : m_path(path), m_directories(std::move(directories)), m_verdicts(m_directories.size(), Verdict::Unknown),
      m_why(m_directories.size()), m_done(m_directories.size(), false) {
    helpers = std::min(helpers, m_directories.size());
    for (size_t h = 0; h < helpers; ++h)
        m_helpers.emplace_back([this] { Help(); });
}

CGroup4AheadChecks::~CGroup4AheadChecks() {
    {
        std::lock_guard<std::mutex> held(m_lock);
        m_stop = true;
    }
    for (std::thread& t : m_helpers)
        t.join();
}

CGroup4AheadChecks::Verdict CGroup4AheadChecks::Wait(tdir_t directory, std::string* why) {
    std::unique_lock<std::mutex> held(m_lock);
    // The writer's pages come in the order given: the next one not yet asked for is the page.
    const auto at = std::find(m_directories.begin(), m_directories.end(), directory);
    if (at == m_directories.end() || m_helpers.empty())
        return Verdict::Unknown;
    const size_t k = size_t(at - m_directories.begin());
    m_checked.wait(held, [&] { return m_done[k]; });
    if (why)
        *why = m_why[k];
    return m_verdicts[k];
}

void CGroup4AheadChecks::Help() {
    CTIFFUty::TiffReports reports;
    TIFF* tif = CTIFFUty::OpenForStripChecks(m_path, &reports);
    CGroup4StripCheck check;
    std::vector<uint8_t> raw;
    for (;;) {
        size_t k = 0;
        {
            std::lock_guard<std::mutex> held(m_lock);
            if (m_stop || m_next >= m_directories.size())
                break;
            k = m_next++;
        }
        const tdir_t directory = m_directories[k];
        Verdict verdict = Verdict::Unknown;
        std::string why;
        const bool selected = tif && StepTo(tif, directory);
        uint16_t compression = 0, bits = 1, samples = 1;
        if (selected) {
            TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
            TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
            TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        }
        if (selected && compression == COMPRESSION_CCITTFAX4 && bits == 1 && samples == 1 &&
            !TIFFIsTiled(tif) && TIFFNumberOfStrips(tif) == 1) {
            const uint64_t size = TIFFGetStrileByteCount(tif, 0);
            if (size > 0 && int64_t(size) <= PageAllocationLimit()) {
                raw.resize(size_t(size));
                reports = CTIFFUty::TiffReports();
                if (TIFFReadRawStrip(tif, 0, raw.data(), tmsize_t(size)) == tmsize_t(size)) {
                    const bool sound = check.StripIsSound(m_path, directory, tif, 0, raw.data(), raw.size());
                    verdict = sound ? Verdict::Sound : Verdict::Unsound;
                    why = check.Why();
                }
            }
        }
        {
            std::lock_guard<std::mutex> held(m_lock);
            m_verdicts[k] = verdict;
            m_why[k] = why;
            m_done[k] = true;
        }
        m_checked.notify_all();
    }
    if (tif)
        TIFFClose(tif);
    // Pages no helper came to (stopped) are left to the writer's own check.
    std::lock_guard<std::mutex> held(m_lock);
    for (size_t k = m_next; k < m_directories.size(); ++k)
        m_done[k] = true;
    m_next = m_directories.size();
    m_checked.notify_all();
}
