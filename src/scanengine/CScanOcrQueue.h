#pragma once

#include "ocr/OcrPool.h"
#include "ocr/OcrSettings.h"

#include <QString>
#include <deque>
#include <functional>
#include <memory>

// The pages of a scan that wait for their text before they go into their PDF target. Each page
// file is put into a folder of the queue's own (a hard link where the volume allows, else a copy)
// and read with OCR on a pool of workers beside the scan, so the scanner never waits for the
// reading; the scan takes the pages back oldest first, each with its words once they are there,
// and writes them. Only the pages being read are in memory: the queue itself is on disk, and it
// is bounded, so that a scan far ahead of OCR waits for the oldest page instead of filling the
// volume. The workers read at a lower priority than the scan.
//
// The queue's folder ("textq-<pid>-XXXXXX" below the work folder, private to the user) is held with
// a lock while the queue lives and lists its pages in a journal ("queue.txt": a line for each page
// queued, with its target, and a line for each page written). A queue that ends with pages not yet
// written (the program was ended or killed) leaves its folder as it is: the next start finishes
// those pages into their targets (CTextQueueLeftovers). Nothing removes a page before it is in its
// target.
class CScanOcrQueue {
public:
    struct Page {
        QString file;   // the queued copy of the page file (removed by Release)
        QString target; // the PDF the page goes into
        bool multipage = false;
        int ticket = 0;   // the page's log row
        qint64 bytes = 0; // the queued file's size
    };
    struct Taken {
        Page page;
        COcrPool::Result result;
    };

    // What becomes of pages still queued when the queue ends.
    enum class Leftovers {
        Removed,          // they go with the queue folder (pages whose originals stay elsewhere)
        KeptForNextStart, // they stay, listed in the journal, for the next start
    };
    // The queue folder is made inside `workFolder` when the first page comes.
    CScanOcrQueue(const COcrSettings& settings, const QString& workFolder,
                  Leftovers leftovers = Leftovers::Removed);
    // Stops the reading. The queue folder goes once every page has been written, or as its
    // leftovers say.
    ~CScanOcrQueue();

    // Puts the page file into the queue and hands it to the workers; false when it cannot be
    // put on disk (the page is then not queued).
    bool Add(const QString& pageFile, const QString& target, bool multipage, int ticket);
    // The queue holds as many pages, or as many bytes, as it may.
    bool Full() const;
    bool Empty() const { return m_pages.empty(); }
    int Size() const { return static_cast<int>(m_pages.size()); }
    // Pages queued for the target.
    int PagesFor(const QString& target) const;
    // The oldest page has its words (or its failure).
    bool NextReady() const;
    // Takes the oldest page once it is ready; false when the queue is empty or the page is not
    // ready yet. The caller writes the page, then calls Release.
    bool TakeReady(Taken& out);
    // A taken page is about to go into its multipage target: the journal records the target's
    // size, so that a start after a kill amid the write can tell whether the page went in.
    void NoteWriting(const Page& page);
    // A taken page has gone into its target (or failed there, and was told): the journal says so
    // and its queued file goes.
    void Release(const Page& page);
    // A taken page that could not go into its target stays in the queue folder, listed in the
    // journal, for the next start.
    void Keep(const Page& page);
    // The queue's folder ("" before the first page).
    QString FolderPath() const { return m_folder; }

    // The journal: its name in the queue folder, and the words of its lines.
    static constexpr const char* kJournal = "queue.txt";
    // The start of a queue folder's name.
    static constexpr const char* kFolderPrefix = "textq-";
    // Pages being read end without text; pages not yet read are not read.
    void Stop();
    bool Stopped() const { return m_pool && m_pool->Stopped(); }
    // Frees the engines of the workers that have nothing to read (the scan's end, once the queue is
    // empty), so that other OCR pools of the process can start theirs.
    void ReleaseIdleWorkers() {
        if (m_pool)
            m_pool->ReleaseIdleWorkers();
    }
    const COcrSettings& Settings() const { return m_settings; }

    // The most pages and bytes the queue held at once.
    int PeakPages() const { return m_peakPages; }
    qint64 PeakBytes() const { return m_peakBytes; }

    // The bound of the queue: pages, and bytes of page files.
    static constexpr int kMaxPages = 64;
    static constexpr qint64 kMaxBytes = qint64(2) << 30;
    // Test seam: the page bound (0 restores kMaxPages).
    static void SetMaxPagesForTest(int pages);
    // Test seam: runs on the worker before each page is loaded for reading, with a question that
    // tells whether the queue has been stopped (a test holds the workers there to stand for OCR
    // far slower than the scanner).
    using ReadGate = std::function<void(const std::function<bool()>& stopped)>;
    static void SetReadGateForTest(ReadGate gate);

private:
    QString Folder();
    bool Journal(const QByteArray& line);

    COcrSettings m_settings;
    QString m_workFolder;
    QString m_folder;
    int m_folderLock = -1; // holds the folder's lock while the queue lives
    int m_journal = -1;
    int m_kept = 0; // taken pages left on disk (Keep)
    Leftovers m_leftovers;
    std::unique_ptr<COcrPool> m_pool;
    std::deque<Page> m_pages;
    qint64 m_bytes = 0;
    int m_sequence = 0;
    int m_peakPages = 0;
    qint64 m_peakBytes = 0;
};
