#pragma once

#include <QString>
#include <QStringList>
#include <memory>

// The page converter of one scan: a converter process ("<program> --serve") started for the
// first page and fed page after page, instead of a process started for every page. Pages are
// taken in the order they are given, each on a thread of the host's own, so that a conversion goes
// on while the scan thread reads the next sheets. A page that has waited a second for a busy
// converter starts one more (a converter that slow has a page that takes long, or a machine
// that is busy), up to the most the host may run at once; every converter lives until the host
// ends.
// A converter runs apart from the program as a run of its own does (no shell, its error output
// ours, a process group of its own): one that crashes, or passes a page's time limit, is killed
// with what it started; that page's conversion fails (-1) and its next page starts it again.
//
// Made and destroyed on one thread; Convert and the pages' calls may come from any thread.
class CPageConverterHost {
public:
    class Page;

    // timeoutMs: the most one page's conversion may take, counted from when a converter is given
    // it; converters: the most that run at once.
    CPageConverterHost(const QString& program, int timeoutMs, int converters = 1);
    // Pages not yet converted are given up; the converter is asked to end and killed when it does
    // not within a second.
    ~CPageConverterHost();
    CPageConverterHost(const CPageConverterHost&) = delete;
    CPageConverterHost& operator=(const CPageConverterHost&) = delete;

    // Queues one conversion: `arguments` as a single run of the converter takes them (source,
    // target, compression word, quality).
    std::unique_ptr<Page> Convert(const QStringList& arguments);

    // A converter process that runs now (the first started that still runs), 0 when none does;
    // and how many have been started.
    int ProcessId() const;
    int Starts() const;

private:
    struct State;
    struct Job;
    struct Converter;
    std::shared_ptr<State> m_state;
};

// One page's conversion. Destroying it gives the page up: a page not yet begun is dropped, and
// a converter at work on it is killed (the next page starts a new one).
class CPageConverterHost::Page {
public:
    ~Page();
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    // True once the conversion has ended (never blocks).
    bool Ended() const;
    // Waits until it has ended: the converter's exit code, or -1 when the converter could not be
    // started, crashed, or passed the time limit.
    int Finish();

private:
    friend class CPageConverterHost;
    Page(std::shared_ptr<State> state, std::shared_ptr<Job> job);
    std::shared_ptr<State> m_state;
    std::shared_ptr<Job> m_job;
};
