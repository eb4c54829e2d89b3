#include "scanengine/CScanOcrQueue.h"

#include "base/FileUtils.h"
#include "base/InstanceWorkFolder.h"
#include "imaging/ImageCodec.h"
#include "imaging/PageBitmap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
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

// The workers read at a lower priority than the scan, and so do the host processes they start:
// where the cores are busy, the scanner's thread and the windows get them first, so the scan keeps
// the scanner's pace while OCR takes what is left.
constexpr int kReadingNice = 10;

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

CScanOcrQueue::CScanOcrQueue(const COcrSettings& settings, const QString& workFolder, Leftovers leftovers)
    : m_settings(settings), m_workFolder(workFolder), m_leftovers(leftovers) {}

CScanOcrQueue::~CScanOcrQueue() {
    m_pool.reset(); // stops and joins the workers before their files go
    if (m_journal >= 0)
        ::close(m_journal);
    // Pages not yet in their targets stay where the next start finds them; the lock ends with
    // the descriptor.
    const bool left = !m_pages.empty() || m_kept > 0;
    if (!m_folder.isEmpty() && (!left || m_leftovers == Leftovers::Removed))
        QDir(m_folder).removeRecursively();
    if (m_folderLock >= 0)
        ::close(m_folderLock);
}

QString CScanOcrQueue::Folder() {
    if (m_folder.isEmpty() || !QFileInfo(m_folder).isDir()) {
        if (m_journal >= 0)
            ::close(m_journal);
        if (m_folderLock >= 0)
            ::close(m_folderLock);
        m_journal = m_folderLock = -1;
        m_folder = CInstanceWorkFolder::MakeHeld(QDir::cleanPath(m_workFolder), QLatin1String(kFolderPrefix),
                                                 &m_folderLock);
        if (m_folder.isEmpty())
            return m_folder;
        const QByteArray journal = QFile::encodeName(m_folder + u'/' + QLatin1String(kJournal));
        m_journal = ::open(journal.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (m_journal < 0) {
            QDir(m_folder).removeRecursively();
            ::close(m_folderLock);
            m_folderLock = -1;
            m_folder.clear();
        }
    }
    return m_folder;
}

bool CScanOcrQueue::Journal(const QByteArray& line) {
    if (m_journal < 0)
        return false;
    const QByteArray bytes = line + '\n';
    // One write per line (O_APPEND); a line cut short by a kill can only be the last one, and the
    // reader of the journal passes over it.
    const ssize_t written = ::write(m_journal, bytes.constData(), size_t(bytes.size()));
    return written == bytes.size() && ::fdatasync(m_journal) == 0;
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
    ::chmod(to.constData(), 0600);
    page.bytes = QFileInfo(page.file).size();
    // The journal names the page with its target before the page counts as queued: a page the
    // journal cannot name is not queued (the caller writes it at once).
    if (!Journal(QByteArray("page\t") + QFile::encodeName(QFileInfo(page.file).fileName()) + '\t' +
                 (multipage ? 'm' : 's') + '\t' + target.toUtf8())) {
        QFile::remove(page.file);
        return false;
    }
    if (!m_pool) {
        m_pool = std::make_unique<COcrPool>(m_settings);
        m_pool->SetWorkerNice(kReadingNice);
    }
    const QString file = page.file;
    COcrPool* pool = m_pool.get();
    m_pool->Submit([file, pool](CPageBitmap& bitmap) {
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

void CScanOcrQueue::NoteWriting(const Page& page) {
    if (!page.multipage)
        return; // a single page replaces its target whole: writing it again gives the same file
    const QFileInfo target(page.target);
    Journal(QByteArray("writing\t") + QFile::encodeName(QFileInfo(page.file).fileName()) + '\t' +
            QByteArray::number(target.exists() ? target.size() : qint64(-1)));
}

void CScanOcrQueue::Release(const Page& page) {
    Journal(QByteArray("done\t") + QFile::encodeName(QFileInfo(page.file).fileName()));
    QFile::remove(page.file);
}

void CScanOcrQueue::Keep(const Page& page) {
    // The write failed: whatever the target holds now, the page is not in it.
    Journal(QByteArray("kept\t") + QFile::encodeName(QFileInfo(page.file).fileName()));
    ++m_kept;
}

void CScanOcrQueue::Stop() {
    if (m_pool)
        m_pool->Stop();
}
