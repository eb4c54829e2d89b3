#pragma once

#include "ocr/OcrPageText.h"
#include "ocr/OcrSettings.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CPageBitmap;

// Reads pages with OCR on a pool of worker threads, each with its own Tesseract instance, and
// hands their words back in the order the pages were submitted. The workers, as many as the
// pool's size at most, start as pages come and only as far as the process's OCR memory budget
// holds their engines and pages like the pool's latest (COcrMemoryBudget); a page is read only
// while its share fits. Each worker's Tesseract runs in a host process of its own (COcrEngine). A page's
// bitmap is loaded by the worker that reads it (only the pages being read are in memory), and is released as
// soon as its words are out.
//
// The caller's thread never runs Tesseract: it submits pages and takes results. While it waits
// for one, the installed wait pump (SetOcrWaitPump) runs every 100 ms, so a window can keep
// answering.
class COcrPool {
public:
    // Loads the page to read into the bitmap: ImgOk, or a failure (the page then has no text).
    using PageLoader = std::function<int(CPageBitmap& bitmap)>;
    struct Result {
        OcrPageText text;
        int result = 0; // OcrResult; OcrFailed also for a page that could not be loaded
    };

    // workers 0: settings.workers, and when that is 0 DefaultWorkers().
    explicit COcrPool(const COcrSettings& settings, int workers = 0);
    ~COcrPool(); // stops what is still being read and ends the workers
    COcrPool(const COcrPool&) = delete;
    COcrPool& operator=(const COcrPool&) = delete;

    // Workers (and the host processes they start, which inherit it) run at this nice value or
    // lower priority; set before the first Submit. 0, the default, keeps the caller's.
    void SetWorkerNice(int nice) { m_workerNice = nice; }

    void Submit(PageLoader load);
    // Pages submitted and not yet taken.
    int Pending() const;
    // The oldest page not yet taken has its result.
    bool NextReady() const;
    // Waits for the oldest page not yet taken and hands its result over; false when none is left.
    bool TakeNext(Result& out);
    // Running pages end as OcrStopped, waiting ones are not read (OcrStopped too).
    void Stop();
    bool Stopped() const { return m_stop.load(); }
    // The most workers that ran at once so far.
    int Workers() const;
    // The workers running now (an idle one ends, see below).
    int RunningWorkers() const;

    // A worker that has had no page to read for IdleTime() ends: its engine is freed and its
    // share of the memory budget goes back, so that other pools can start workers; pages that
    // come later start workers again. The owner of a pool that lives on after a job (the scan's)
    // ends the idle workers at once when its queue is empty at the job's end; this returns once
    // their shares are back.
    void ReleaseIdleWorkers();
    static int IdleTimeMs();
    // Test seam: the idle time (0 restores the default).
    static void SetIdleTimeForTest(int ms);

    // One per processor core the process may use but one, at least one; VELMORA_OCR_WORKERS
    // (from 1) sets it instead.
    static int DefaultWorkers();
    // The processor cores the process may run on (its CPU affinity).
    static int UsableCores();

private:
    struct Job {
        PageLoader load;
        Result result;
        bool started = false;
        bool done = false;
    };
    struct Worker {
        std::thread thread;
        bool idle = true;   // holds no page
        bool quit = false;  // asked to end (ReleaseIdleWorkers)
        bool ended = false; // its engine and share are gone: the thread is about to return
    };
    // engineShare: what the memory budget holds for this worker's engine (0 while not measured).
    void Work(Worker& self, int64_t engineShare);
    // Reads pages until the worker ends (idle, asked to, or the pool closing).
    void ReadPages(Worker& self, int64_t& engineShare);
    // Starts workers for the pages not yet read, as far as the pool's size and the memory
    // budget allow, and joins the workers that have ended (called with m_mutex held).
    void Grow();

    COcrSettings m_settings;
    QString m_key; // the data folder and languages: what an engine of this pool loads
    int m_workerCount = 1;
    int m_workerNice = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_jobReady;
    std::condition_variable m_jobDone;
    std::deque<std::shared_ptr<Job>> m_jobs; // submitted, oldest first, until taken
    std::atomic<bool> m_stop{false};
    bool m_closing = false;
    std::vector<std::unique_ptr<Worker>> m_workers; // running, and ended ones not yet joined
    int m_running = 0;                              // workers that have not decided to end
    int64_t m_pageCost = 0;                         // what the latest page loaded costs (0: none yet)
    int m_mostRunning = 0;
};

// Called every 100 ms while a thread waits for a page's words (the application installs one that
// lets its windows answer on the window thread). Empty: nothing runs.
void SetOcrWaitPump(std::function<void()> pump);

// Test and benchmark seams: how many pages the workers of every pool have given Tesseract to read
// so far, and how many workers the pools have started.
int OcrPagesRead();
int OcrWorkersStarted();
