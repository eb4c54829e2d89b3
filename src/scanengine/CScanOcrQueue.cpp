#include "scanengine/CScanOcrQueue.h"

#include "base/FileUtils.h"
#include "imaging/ImageCodec.h"
#include "imaging/PageBitmap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>

namespace {
std::atomic<int> g_maxPages{0};
std::mutex g_gateMutex;
CScanOcrQueue::ReadGate g_readGate;

void PassReadGate(const std::function<bool()>& stopped) {
    CScanOcrQueue::ReadGate gate;
    {
        std::lock_guard<std::mutex> lock(g_gateMutex);
        gate = g_readGate;
    }
    if (gate)
        gate(stopped);
}

// The workers read at a lower priority than the scan (Linux gives each thread its own nice value,
// and the threads Tesseract starts inherit it): where the cores are busy, the scanner's thread and
// the windows get them first, so the scan keeps the scanner's pace while OCR takes what is left.
constexpr int kReadingNice = 10;

void LowerThisWorkersPriority() {
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    const int now = getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), std::max(now, kReadingNice));
}

int MaxPages() {
    const int pages = g_maxPages.load();
    return pages > 0 ? pages : CScanOcrQueue::kMaxPages;
}
} // namespace

void CScanOcrQueue::SetMaxPagesForTest(int pages) {
    g_maxPages.store(pages);
}

void CScanOcrQueue::SetReadGateForTest(ReadGate gate) {
    std::lock_guard<std::mutex> lock(g_gateMutex);
    g_readGate = std::move(gate);
}

CScanOcrQueue::CScanOcrQueue(const COcrSettings& settings, const QString& workFolder)
    : m_settings(settings), m_workFolder(workFolder) {}

CScanOcrQueue::~CScanOcrQueue() {
    m_pool.reset(); // stops and joins the workers before their files go
    for (const Page& page : m_pages)
        Release(page);
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
}

QString CScanOcrQueue::Folder() {
    if (m_folder.isEmpty() || !QFileInfo(m_folder).isDir()) {
        m_folder = CreateTimestampFolder(m_workFolder);
        if (!m_folder.isEmpty() && !QDir().mkpath(m_folder))
            m_folder.clear();
    }
    return m_folder;
}

bool CScanOcrQueue::Add(const QString& pageFile, const QString& target, bool multipage, int ticket) {
    const QString folder = Folder();
    if (folder.isEmpty())
        return false;
    Page page;
    page.file = folder + QStringLiteral("/%1.tif").arg(++m_sequence, 6, 10, QLatin1Char('0'));
    page.target = target;
    page.multipage = multipage;
    page.ticket = ticket;
    // The page file stays the session's: the queue keeps a second name of the same data, or a
    // copy where the volume has no hard links.
    const QByteArray from = QFile::encodeName(pageFile), to = QFile::encodeName(page.file);
    if (::link(from.constData(), to.constData()) != 0 && !QFile::copy(pageFile, page.file)) {
        QFile::remove(page.file);
        return false;
    }
    page.bytes = QFileInfo(page.file).size();
    if (!m_pool)
        m_pool = std::make_unique<COcrPool>(m_settings);
    const QString file = page.file;
    COcrPool* pool = m_pool.get();
    m_pool->Submit([file, pool](CPageBitmap& bitmap) {
        LowerThisWorkersPriority();
        PassReadGate([pool] { return pool->Stopped(); });
        return CImageCodec::LoadPage(file, 1, 0, 0, bitmap);
    });
    m_pages.push_back(page);
    m_bytes += page.bytes;
    m_peakPages = std::max(m_peakPages, Size());
    m_peakBytes = std::max(m_peakBytes, m_bytes);
    return true;
}

bool CScanOcrQueue::Full() const {
    return Size() >= MaxPages() || m_bytes >= kMaxBytes;
}

int CScanOcrQueue::PagesFor(const QString& target) const {
    return static_cast<int>(
        std::count_if(m_pages.begin(), m_pages.end(), [&](const Page& p) { return p.target == target; }));
}

bool CScanOcrQueue::NextReady() const {
    return !m_pages.empty() && m_pool && m_pool->NextReady();
}

bool CScanOcrQueue::TakeReady(Taken& out) {
    // Only a page whose result is there is taken, so the pool's own wait (and its wait pump,
    // which belongs to the window thread) never runs on the scan thread.
    if (!NextReady() || !m_pool->TakeNext(out.result))
        return false;
    out.page = m_pages.front();
    m_pages.pop_front();
    m_bytes -= out.page.bytes;
    return true;
}

void CScanOcrQueue::Release(const Page& page) {
    QFile::remove(page.file);
}

void CScanOcrQueue::Stop() {
    if (m_pool)
        m_pool->Stop();
}
