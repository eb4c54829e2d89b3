#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One sheet of a check-in pass: its row in the CSV job, its state and the page files the
// scanner produced for it. The page files are work files owned by the list (CCheckinjob).
class tagCheckin {
public:
    explicit tagCheckin(int row = 0) : m_row(row) {}

    // The last entry of m_pages, or an empty string.
    QString GetLastPageFile() const;
    // True when the sheet is scanned (state 2) and one of its page files is a palette TIFF
    // (red-black scans are stored as palette TIFFs).
    bool HasRedBlackPage() const;

    int m_row = 0;                   // index of the sheet's progress row in the CSV job
    int m_multipageRun = 0;          // scanned as a multipage run (pages in m_runPages)
    int m_sendOutput = 0;            // send the result to the check-out destination too
    int m_recheckin = 0;             // marked for a second scan
    int m_colorScan = 0;             // scanned in a mode above black-and-white halftone
    int m_state = 0;                 // see CCheckinjob::State
    QString m_saveName;              // cell 0 of the progress row
    QStringList m_pages;             // every page handed to the sheet; the last one is its result
    QStringList m_runPages;          // pages of the sheet's multipage run, in page order
    QStringList m_recheckinRunPages; // run pages scanned during a re-check-in, kept apart
    QString m_previewFile;           // multipage preview shown by the check-out view
    QString m_runPreviewFile;        // the preview as recorded by its builder; deleted with the entry
};

// The check-in job list of a settings document: one entry per sheet still to be scanned, in the
// order of the CSV job. It is used on the UI thread only (the scan thread's calls arrive through
// the scan engine's bridge), so it has no lock.
class CCheckinjob {
public:
    enum State { NotDone = 0, Scanning = 1, Scanned = 2, Skipped = 3, WaitRecheckin = 4 };

    CCheckinjob() = default;
    virtual ~CCheckinjob();
    CCheckinjob(const CCheckinjob&) = delete;
    CCheckinjob& operator=(const CCheckinjob&) = delete;

    int GetCount() const { return int(m_jobs.size()); }
    // Appends an entry (taken over by the list).
    void Add(tagCheckin* entry) { m_jobs.append(entry); }

    // The entry at index; an index outside the list is written to the CSV job log and gives null.
    tagCheckin* GetJob(int index) const;
    // Destroys every entry; the page files of entries that received a page are deleted.
    void RemoveAll();
    // Deletes the entry's page files and preview and removes the entry.
    void RemoveJob(int index);
    // Drops the last page (and its file) when the sheet holds two or more pages.
    void RemoveLastPage(int index);
    // The first sheet in state 0 or 4 takes the page and goes to state 1; its save name is
    // returned. Empty when no sheet is waiting.
    QString TakeNextJob(const QString& pageFile);
    // Answer "scan again": the scanning sheet goes back to 0 (4 when marked for re-check-in)
    // and its last page is dropped unless it is the only one.
    void AbortScanningJob();
    // Index of the sheet in state 1, or -1 when none is scanning.
    int FindScanningJob() const;
    int FindFirstPendingJob(bool* found) const;
    int FindFirstRecheckinJob(bool* found) const;
    int CountScannedJobs() const;
    int CountRescannedJobs() const;
    int CountRecheckinJobs() const;

    // Closes the open multipage run of the entry: state 2; a run of exactly one page becomes a
    // single-page sheet whose m_pages ends with that page once.
    void CloseMultipageRun(int index, bool recheckin);
    // Completes a re-check-in for the entries shown in the re-check-in list: the new scans
    // replace the earlier results, sheets not scanned again keep theirs.
    void CompleteRecheckin(const QList<int>& shown);
    // Discards a re-check-in: the pages taken during it are removed and each sheet keeps the
    // result it had before.
    void DiscardRecheckin(const QList<int>& shown);

private:
    int FindFirstInState(int state, bool* found) const;
    int CountIf(bool (*pred)(const tagCheckin&)) const;

    QList<tagCheckin*> m_jobs;
};
