/*
 * Keeps a list of check-in entries and owns both the entries and their page files: removing an
 * entry deletes its files from disk. TakeNextJob moves a waiting entry to Scanning and records its
 * page, AbortScanningJob puts it back, and CloseMultipageRun makes it Scanned. After a re-check-in
 * either CompleteRecheckin keeps the new pages or DiscardRecheckin returns to the former ones. An
 * entry is addressed by its position in the list, which changes when an earlier one is removed.
 */
#include "csvcore/CCheckinjob.h"

#include "base/JobLog.h"
#include "formats/TIFFUty.h"

#include <QFile>

namespace {

// Deletion failures are ignored: a file already gone is simply skipped.
void DeleteFiles(const QStringList& files) {
    for (const QString& f : files)
        QFile::remove(f);
}

// A page may stand in more than one of these lists; removing it a second time just fails and is
// ignored.
void DeleteEntryFiles(const tagCheckin& e) {
    DeleteFiles(e.m_pages);
    DeleteFiles(e.m_runPages);
    DeleteFiles(e.m_recheckinRunPages);
    if (!e.m_runPreviewFile.isEmpty())
        QFile::remove(e.m_runPreviewFile);
}

bool IsPaletteTiff(const QString& path) {
    int bits = 0, palette = 0;
    CTIFFUty::GetColorDepth(path, &bits, &palette);
    return palette != 0;
}

} // namespace

QString tagCheckin::GetLastPageFile() const {
    return m_pages.isEmpty() ? QString() : m_pages.last();
}

bool tagCheckin::HasRedBlackPage() const {
    if (m_state != CCheckinjob::Scanned)
        return false;
    QStringList examined;
    if (m_multipageRun)
        examined << m_recheckinRunPages;
    examined << m_pages;
    for (const QString& f : examined)
        if (IsPaletteTiff(f))
            return true;
    return false;
}

CCheckinjob::~CCheckinjob() {
    RemoveAll();
}

// An index out of range is logged and gives null, so callers must test the result.
tagCheckin* CCheckinjob::GetJob(int index) const {
    if (index < 0 || index >= m_jobs.size()) {
        WriteCsvJobLog(QString::asprintf("%s (%d):", "Checkinjob", 138));
        WriteCsvJobLog(QString::asprintf("CCheckinjob::GetJob %d", index));
        return nullptr;
    }
    return m_jobs[index];
}

void CCheckinjob::RemoveAll() {
    for (tagCheckin* e : m_jobs) {
        // An entry that never received a page owns no file, whatever its run lists say.
        if (!e->m_pages.isEmpty())
            DeleteEntryFiles(*e);
        delete e;
    }
    m_jobs.clear();
}

void CCheckinjob::RemoveJob(int index) {
    tagCheckin* e = GetJob(index);
    if (!e)
        return;
    DeleteEntryFiles(*e);
    delete e;
    // The deleted entry has to leave the list, or RemoveAll would delete it again. Entries behind
    // it move down by one.
    m_jobs.removeAt(index);
}

// Drops the newest page from the list and the disk. An entry's only page stays.
void CCheckinjob::RemoveLastPage(int index) {
    tagCheckin* e = GetJob(index);
    if (!e || e->m_pages.size() < 2)
        return;
    QFile::remove(e->m_pages.takeLast());
}

// Takes the first entry in list order that waits for a first scan or a re-check-in. The page goes
// to the end of m_pages, where RemoveLastPage and GetLastPageFile expect the newest scan. When
// nothing waits, the result is empty and the page is not recorded.
QString CCheckinjob::TakeNextJob(const QString& pageFile) {
    for (tagCheckin* e : m_jobs) {
        if (e->m_state == NotDone || e->m_state == WaitRecheckin) {
            e->m_state = Scanning;
            e->m_pages.append(pageFile);
            return e->m_saveName;
        }
    }
    return QString();
}

void CCheckinjob::AbortScanningJob() {
    const int i = FindScanningJob();
    if (i < 0)
        return;
    tagCheckin* e = m_jobs[i];
    // m_recheckin tells which of the two waiting states the entry came from.
    e->m_state = e->m_recheckin ? WaitRecheckin : NotDone;
    RemoveLastPage(i);
}

int CCheckinjob::FindScanningJob() const {
    bool found = false;
    const int i = FindFirstInState(Scanning, &found);
    return found ? i : -1;
}

// Returns 0 when nothing matches, which is also a valid index, so the caller has to look at found.
// FindScanningJob turns that case into -1.
int CCheckinjob::FindFirstInState(int state, bool* found) const {
    for (int i = 0; i < m_jobs.size(); ++i) {
        if (m_jobs[i]->m_state == state) {
            if (found)
                *found = true;
            return i;
        }
    }
    if (found)
        *found = false;
    return 0;
}

int CCheckinjob::FindFirstPendingJob(bool* found) const {
    return FindFirstInState(NotDone, found);
}

int CCheckinjob::FindFirstRecheckinJob(bool* found) const {
    return FindFirstInState(WaitRecheckin, found);
}

int CCheckinjob::CountIf(bool (*pred)(const tagCheckin&)) const {
    int n = 0;
    for (const tagCheckin* e : m_jobs)
        n += pred(*e) ? 1 : 0;
    return n;
}

int CCheckinjob::CountScannedJobs() const {
    return CountIf([](const tagCheckin& e) { return e.m_state == Scanned; });
}

int CCheckinjob::CountRescannedJobs() const {
    return CountIf([](const tagCheckin& e) { return e.m_state == Scanned && e.m_recheckin != 0; });
}

int CCheckinjob::CountRecheckinJobs() const {
    return CountIf([](const tagCheckin& e) { return e.m_state == WaitRecheckin; });
}

// Ends a run and marks the entry Scanned. A run of exactly one page is turned into a plain single
// page in m_pages; an empty or longer run keeps its lists.
void CCheckinjob::CloseMultipageRun(int index, bool recheckin) {
    tagCheckin* e = GetJob(index);
    if (!e)
        return;
    e->m_state = Scanned;
    QStringList& run = recheckin ? e->m_recheckinRunPages : e->m_runPages;
    if (run.size() != 1)
        return;
    // A copy, because run refers to one of the two lists cleared below.
    const QString page = run.first();
    e->m_multipageRun = 0;
    // Outside a re-check-in the page already stands last in m_pages.
    if (recheckin || e->m_pages.isEmpty() || e->m_pages.last() != page)
        e->m_pages.append(page);
    e->m_runPages.clear();
    e->m_recheckinRunPages.clear();
}

void CCheckinjob::CompleteRecheckin(const QList<int>& shown) {
    for (int index : shown) {
        tagCheckin* e = GetJob(index);
        if (!e)
            continue;
        // The new run replaces the former: with {a, b} before and {c, d} scanned again, a and b
        // are deleted and m_runPages becomes {c, d}.
        if (e->m_state == Scanned && e->m_multipageRun) {
            DeleteFiles(e->m_runPages);
            e->m_runPages = e->m_recheckinRunPages;
            e->m_recheckinRunPages.clear();
        } else if (e->m_state == Scanned) {
            // Scans are appended, so the last page is the newest: of {a, b, c} only c remains.
            const QString keep = e->GetLastPageFile();
            for (const QString& f : e->m_pages)
                if (f != keep)
                    QFile::remove(f);
            e->m_pages = keep.isEmpty() ? QStringList() : QStringList{keep};
            // A former run scanned again as a single page: its files went with m_pages above
            // (the run's pages stand there too), so the run list is stale.
            for (const QString& f : e->m_runPages)
                if (f != keep)
                    QFile::remove(f);
            e->m_runPages.clear();
        } else if (e->m_state == Skipped && e->m_multipageRun) {
            // A skipped run keeps its former pages; what was scanned for it this time is deleted.
            DeleteFiles(e->m_recheckinRunPages);
            e->m_recheckinRunPages.clear();
        }
        // Whatever state the entry was in, it ends as Scanned with no re-check-in open.
        e->m_state = Scanned;
        e->m_recheckin = 0;
    }
}

void CCheckinjob::DiscardRecheckin(const QList<int>& shown) {
    for (int index : shown) {
        tagCheckin* e = GetJob(index);
        if (!e)
            continue;
        // Read before the flag may be cleared below: the test for a single page must still know
        // that this was a run, or it would remove a page too many.
        const bool wasRun = e->m_multipageRun != 0;
        if (wasRun) {
            DeleteFiles(e->m_recheckinRunPages);
            e->m_recheckinRunPages.clear();
            // No former run to return to, so the entry is a single-page one again.
            if (e->m_runPages.isEmpty())
                e->m_multipageRun = 0;
        }
        // Here the last page is the new scan, so it goes and the one before it counts again.
        if (e->m_state == Scanning || (e->m_state == Scanned && !wasRun))
            RemoveLastPage(index);
        // A former run scanned again as a single page lost its run flag with that scan; its
        // run is still listed and on disk, so the sheet returns to it.
        if (!e->m_multipageRun && !e->m_runPages.isEmpty())
            e->m_multipageRun = 1;
        e->m_state = Scanned;
        e->m_recheckin = 0;
    }
}
