#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

// The page converter of the scans: a converter process ("<program> --serve") started for the
// first page and fed page after page, instead of a process started for every page. A host kept
// for the program's run serves one scan after another with the converter already running. Pages
// are taken in the order they are given, each on a thread of the host's own, so that a conversion
// goes on while the scan thread reads the next sheets. A page that has waited a second for a busy
// converter starts one more (a converter that slow has a page that takes long, or a machine
// that is busy), up to the most the host may run at once. A converter lives until the host ends,
// or until it has had no page for the idle limit (its memory goes back to the system between
// scans far apart); the next page starts it again.
// A converter runs apart from the program as a run of its own does (no shell, its error output
// ours, a process group of its own): one that crashes, or passes a page's time limit, is killed
// with what it started; that page's conversion fails (-1) and its next page starts it again. One
// whose program has gone ends at the end of its input.
//
// Made and destroyed (or ended) on one thread that is none of the host's and may wait: the end
// joins the host's threads and waits for its converters to end. Convert and the pages' calls
// may come from any thread.
class CPageConverterHost {
public:
    class Page;

    // What a page is converted with: the converter program, the most its conversion may take
    // (counted from when a converter is given it), the most converters that run at once.
    struct Settings {
        QString program;
        int timeoutMs = 0;
        int converters = 1;
    };
    // How long a converter without a page runs on.
    static constexpr int kIdleEndMs = 5 * 60 * 1000;

    // A host whose pages bring their own settings.
    CPageConverterHost() = default;
    // The settings of the pages given without settings of their own.
    CPageConverterHost(const QString& program, int timeoutMs, int converters = 1);
    // Ends the host (End).
    ~CPageConverterHost();
    CPageConverterHost(const CPageConverterHost&) = delete;
    CPageConverterHost& operator=(const CPageConverterHost&) = delete;

    // Queues one conversion: `arguments` as a single run of the converter takes them (source,
    // target, compression word, quality), with the host's settings or the page's own (those of
    // the scan that gives it). A converter of another program than the page's is ended first.
    std::unique_ptr<Page> Convert(const QStringList& arguments);
    std::unique_ptr<Page> Convert(const QStringList& arguments, const Settings& settings);
    // Pages not yet converted are given up (they fail, -1): a converter amid one is killed, one
    // between pages asked to end (and killed when it does not within a second); each is waited
    // for. Later pages fail at once.
    void End();
    // Shortens the idle limit (tests).
    void SetIdleEndMs(int ms);

    // A converter process that runs now (the first started that still runs), 0 when none does;
    // and how many have been started.
    int ProcessId() const;
    int Starts() const;

private:
    struct State;
    struct Job;
    struct Converter;
    std::shared_ptr<State> m_state = MakeState({});
    static std::shared_ptr<State> MakeState(const Settings& defaults);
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
    // Waits at most `ms` for the conversion to end: whether it has.
    bool WaitMs(int ms);
    // How long the conversion has shown no sign of work: since the converter at work on it last
    // used processor time, said something or was given the page; for a page still queued, since
    // any converter of the host last did (or since it was queued). 0 once it has ended.
    int64_t QuietMs() const;
    // Gives the page up now, as destroying it does; it has ended (-1) when this returns, its
    // converter killed and reaped. A conversion that has ended keeps its answer.
    void GiveUp();
    // Waits until it has ended: the converter's exit code, or -1 when the converter could not be
    // started, crashed, or passed the time limit.
    int Finish();

private:
    friend class CPageConverterHost;
    Page(std::shared_ptr<State> state, std::shared_ptr<Job> job);
    std::shared_ptr<State> m_state;
    std::shared_ptr<Job> m_job;
};
