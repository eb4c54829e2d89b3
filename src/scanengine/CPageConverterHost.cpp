#include "scanengine/CPageConverterHost.h"

#include "platform/ProcessorTime.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

struct CPageConverterHost::Job {
    std::string request; // the line the converter is given
    std::string program; // the converter that takes it
    int timeoutMs = 0;
    int64_t queuedAt = 0;
    int64_t lastLifeAt = 0; // the last sign of work of the converter at work on it
    int code = -1;
    bool done = false;
    bool abandoned = false;
};

// One converter process and the thread that feeds it.
struct CPageConverterHost::Converter {
    std::thread thread;
    pid_t pid = 0;
    std::string program;    // of the running process
    int channel = -1;       // its standard input and output
    int wake[2] = {-1, -1}; // written to when its page is given up, or the host ends
    std::shared_ptr<Job> current;
    std::atomic<int> runningPid{0};

    ~Converter() {
        for (int fd : wake)
            if (fd >= 0)
                close(fd);
    }
    void Wake() {
        const char b = 1;
        [[maybe_unused]] const ssize_t n = write(wake[1], &b, 1);
    }
    void DrainWake() {
        char b[64];
        while (read(wake[0], b, sizeof b) > 0) {
        }
    }
};

struct CPageConverterHost::State {
    Settings defaults;
    int most = 1; // converters at once
    int idleEndMs = kIdleEndMs;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Job>> queue;
    std::vector<std::unique_ptr<Converter>> converters;
    int waiting = 0; // converters waiting for a page
    bool quit = false;
    bool joined = false;
    std::atomic<int> starts{0};
    int64_t lastLifeAt = 0; // the last sign of work of any converter

    // The converter at work on `job` has shown a sign of work; the mutex held.
    void NoteLifeLocked(Job& job);
    void NoteLife(Job& job) {
        std::lock_guard<std::mutex> lock(mutex);
        NoteLifeLocked(job);
    }

    void Run(Converter& c);
    // Waits for a page or the host's end: false when the converter has had no page for the idle
    // limit instead. The mutex held.
    bool AwaitPage(std::unique_lock<std::mutex>& lock, const Converter& c);
    int ConvertOne(Converter& c, Job& job);
    struct Answer {
        bool answered;
        int code;
    };
    // Waits for the converter's answer to the request just sent; *taken once it has acknowledged
    // the request.
    Answer AwaitAnswer(Converter& c, Job& job, bool* taken);
    bool Spawn(Converter& c, const std::string& program);
    // One more converter (and its thread); the mutex held.
    void AddConverterLocked();
    // One more converter when the oldest waiting page has waited kMoreAfterMs for a busy one.
    void AddConverterIfPagesWait();
    // A converter between pages that has ended, or said something unasked, is done with.
    static bool IdleConverterUsable(const Converter& c);
    static bool Send(const Converter& c, const std::string& line);
    static void Kill(Converter& c);
    static void EndConverter(Converter& c);
    bool Abandoned(const Job& job) {
        std::lock_guard<std::mutex> lock(mutex);
        return job.abandoned || quit;
    }
};

namespace {

constexpr int kEndGraceMs = 1000;
// How long a page waits for a busy converter before one more is started for it: far longer than
// a page takes, so that a scan at the device's pace runs a single converter.
constexpr int64_t kMoreAfterMs = 1000;

std::string Escaped(const QString& argument) {
    std::string out;
    for (const char c : QFile::encodeName(argument).toStdString()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One small file of /proc read whole into `text` (at most size - 1 bytes, terminated): false when
// it cannot be read.
bool ReadProcFile(const char* path, char* text, size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t got = 0;
    while (got + 1 < size) {
        const ssize_t n = read(fd, text + got, size - 1 - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(fd);
    text[got] = 0;
    return got > 0;
}

// The processor time a converter has used so far, its running descendants' included (a converter
// may hand its work to a child), in milliseconds; -1 when it cannot be read. A converter that works
// uses processor time; one stopped, or waiting for something that does not come, uses none.
long long ProcessorMs(pid_t pid, int depth = 0) {
    long long sum = ProcessorMsOf(pid, true);
    if (sum < 0 || depth >= 4)
        return sum;
    char path[80];
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/children", int(pid), int(pid));
    char children[512];
    if (!ReadProcFile(path, children, sizeof children))
        return sum;
    int counted = 0;
    for (char* p = children; *p && counted < 16; ++counted) {
        char* end = nullptr;
        const long child = std::strtol(p, &end, 10);
        if (end == p)
            break;
        sum += std::max(ProcessorMs(pid_t(child), depth + 1), 0LL);
        p = end;
    }
    return sum;
}

} // namespace

std::shared_ptr<CPageConverterHost::State> CPageConverterHost::MakeState(const Settings& defaults) {
    auto state = std::make_shared<State>();
    state->defaults = defaults;
    state->most = std::max(defaults.converters, 1);
    return state;
}

CPageConverterHost::CPageConverterHost(const QString& program, int timeoutMs, int converters)
    : m_state(MakeState({program, timeoutMs, converters})) {}

CPageConverterHost::~CPageConverterHost() {
    End();
}

void CPageConverterHost::End() {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->joined)
            return;
        m_state->quit = true;
        for (const std::unique_ptr<Converter>& c : m_state->converters)
            c->Wake();
    }
    m_state->changed.notify_all();
    // (No converter is added once the host ends.)
    for (const std::unique_ptr<Converter>& c : m_state->converters)
        c->thread.join();
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->joined = true;
}

void CPageConverterHost::SetIdleEndMs(int ms) {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->idleEndMs = std::max(ms, 0);
    }
    m_state->changed.notify_all();
}

std::unique_ptr<CPageConverterHost::Page> CPageConverterHost::Convert(const QStringList& arguments) {
    return Convert(arguments, m_state->defaults);
}

std::unique_ptr<CPageConverterHost::Page> CPageConverterHost::Convert(const QStringList& arguments,
                                                                      const Settings& settings) {
    auto job = std::make_shared<Job>();
    for (int i = 0; i < arguments.size(); ++i)
        job->request += (i ? "\t" : "") + Escaped(arguments[i]);
    job->request += '\n';
    job->program = QFile::encodeName(settings.program).toStdString();
    job->timeoutMs = std::max(settings.timeoutMs, 0);
    job->queuedAt = NowMs();
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        State& s = *m_state;
        if (s.quit) {
            job->done = true;
        } else {
            // The latest scan's count holds from its first page on.
            s.most = std::max(settings.converters, 1);
            s.queue.push_back(job);
            if (s.converters.empty())
                s.AddConverterLocked();
        }
    }
    m_state->changed.notify_all();
    return std::unique_ptr<Page>(new Page(m_state, std::move(job)));
}

int CPageConverterHost::ProcessId() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    for (const std::unique_ptr<Converter>& c : m_state->converters)
        if (c->runningPid.load() > 0)
            return c->runningPid.load();
    return 0;
}

int CPageConverterHost::Starts() const {
    return m_state->starts.load();
}

CPageConverterHost::Page::Page(std::shared_ptr<State> state, std::shared_ptr<Job> job)
    : m_state(std::move(state)), m_job(std::move(job)) {}

CPageConverterHost::Page::~Page() {
    GiveUp();
}

void CPageConverterHost::Page::GiveUp() {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    if (m_job->done)
        return;
    m_job->abandoned = true;
    auto& q = m_state->queue;
    const auto queued = std::find(q.begin(), q.end(), m_job);
    if (queued != q.end()) {
        q.erase(queued);
        m_job->done = true;
        return;
    }
    // A converter at work on it is killed before the page's files are let go of: nothing writes
    // into them afterwards.
    for (const std::unique_ptr<Converter>& c : m_state->converters)
        if (c->current == m_job)
            c->Wake();
    m_state->changed.wait(lock, [&] { return m_job->done; });
}

bool CPageConverterHost::Page::WaitMs(int ms) {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    return m_state->changed.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)),
                                     [&] { return m_job->done; });
}

int64_t CPageConverterHost::Page::QuietMs() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_job->done)
        return 0;
    const bool atWork = std::any_of(m_state->converters.begin(), m_state->converters.end(),
                                    [&](const std::unique_ptr<Converter>& c) { return c->current == m_job; });
    // A page still queued waits for the converters before it: it is as quiet as they are.
    const int64_t since = atWork ? m_job->lastLifeAt : std::max(m_job->queuedAt, m_state->lastLifeAt);
    return std::max<int64_t>(NowMs() - since, 0);
}

bool CPageConverterHost::Page::Ended() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_job->done;
}

int CPageConverterHost::Page::Finish() {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->changed.wait(lock, [&] { return m_job->done; });
    return m_job->code;
}

void CPageConverterHost::State::Run(Converter& c) {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(mutex);
            ++waiting;
            const bool paged = AwaitPage(lock, c);
            --waiting;
            if (!paged) {
                lock.unlock();
                EndConverter(c);
                continue;
            }
            if (quit) {
                for (const std::shared_ptr<Job>& j : queue)
                    j->done = true;
                queue.clear();
                break;
            }
            job = queue.front();
            queue.pop_front();
            c.current = job;
            NoteLifeLocked(*job);
        }
        const int code = ConvertOne(c, *job);
        {
            std::lock_guard<std::mutex> lock(mutex);
            job->code = code;
            job->done = true;
            c.current.reset();
        }
        changed.notify_all();
    }
    changed.notify_all();
    EndConverter(c);
}

void CPageConverterHost::State::NoteLifeLocked(Job& job) {
    job.lastLifeAt = lastLifeAt = NowMs();
}

bool CPageConverterHost::State::AwaitPage(std::unique_lock<std::mutex>& lock, const Converter& c) {
    // (Only this converter's thread changes its process.)
    const auto since = std::chrono::steady_clock::now();
    while (!quit && queue.empty()) {
        if (c.pid <= 0) {
            changed.wait(lock);
            continue;
        }
        const auto until = since + std::chrono::milliseconds(idleEndMs);
        if (std::chrono::steady_clock::now() >= until)
            return false;
        changed.wait_until(lock, until);
    }
    return true;
}

void CPageConverterHost::State::AddConverterLocked() {
    auto c = std::make_unique<Converter>();
    if (pipe2(c->wake, O_CLOEXEC | O_NONBLOCK) != 0)
        c->wake[0] = c->wake[1] = -1;
    Converter* raw = c.get();
    c->thread = std::thread([this, raw] { Run(*raw); });
    converters.push_back(std::move(c));
}

void CPageConverterHost::State::AddConverterIfPagesWait() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!quit && !queue.empty() && waiting == 0 && int(converters.size()) < most &&
        NowMs() - queue.front()->queuedAt >= kMoreAfterMs)
        AddConverterLocked();
}

bool CPageConverterHost::State::Spawn(Converter& c, const std::string& program) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return false;
    // The converter's end is moved above 0 and 1, so that the copies onto them never meet it.
    const int child = fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
    close(sv[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child, 0);
    posix_spawn_file_actions_adddup2(&actions, child, 1);
    // A process group of its own, with no signal blocked and every signal's default action,
    // whatever the calling thread has set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    char serve[] = "--serve";
    std::string path = program;
    char* argv[] = {path.data(), serve, nullptr};
    pid_t started = 0;
    const int err = posix_spawn(&started, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(child);
    if (err != 0) {
        std::fprintf(stderr, "velmora: cannot start %s: %s\n", program.c_str(), std::strerror(err));
        close(sv[0]);
        return false;
    }
    c.pid = started;
    c.program = program;
    c.channel = sv[0];
    c.runningPid = int(started);
    ++starts;
    return true;
}

bool CPageConverterHost::State::IdleConverterUsable(const Converter& c) {
    pollfd p{c.channel, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
}

bool CPageConverterHost::State::Send(const Converter& c, const std::string& line) {
    size_t at = 0;
    while (at < line.size()) {
        const ssize_t n = send(c.channel, line.data() + at, line.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += size_t(n);
    }
    return true;
}

void CPageConverterHost::State::Kill(Converter& c) {
    if (c.pid <= 0)
        return;
    ::kill(-c.pid, SIGKILL);
    ::kill(c.pid, SIGKILL);
    while (waitpid(c.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    c.pid = 0;
    c.runningPid = 0;
    close(c.channel);
    c.channel = -1;
}

void CPageConverterHost::State::EndConverter(Converter& c) {
    if (c.pid <= 0)
        return;
    // At the end of its input the converter ends by itself.
    shutdown(c.channel, SHUT_WR);
    const int64_t until = NowMs() + kEndGraceMs;
    for (;;) {
        const pid_t r = waitpid(c.pid, nullptr, WNOHANG);
        if (r == c.pid || (r < 0 && errno == ECHILD)) {
            c.pid = 0;
            c.runningPid = 0;
            close(c.channel);
            c.channel = -1;
            return;
        }
        if (NowMs() >= until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Kill(c);
}

int CPageConverterHost::State::ConvertOne(Converter& c, Job& job) {
    if (c.pid > 0 && !IdleConverterUsable(c))
        Kill(c);
    if (c.pid > 0 && c.program != job.program)
        EndConverter(c);
    // A converter that has ended between pages, before it took this one (it acknowledges a
    // request with "+" as soon as it has read it), is started again for it, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (c.pid <= 0 && !Spawn(c, job.program))
            return -1;
        bool taken = false;
        const Answer a = Send(c, job.request) ? AwaitAnswer(c, job, &taken) : Answer{false, -1};
        if (a.answered)
            return a.code;
        Kill(c);
        if (taken || Abandoned(job))
            return -1;
    }
    return -1;
}

CPageConverterHost::State::Answer CPageConverterHost::State::AwaitAnswer(Converter& c, Job& job,
                                                                         bool* taken) {
    const int64_t deadline = NowMs() + job.timeoutMs;
    std::string answer;
    long long used = ProcessorMs(c.pid);
    for (;;) {
        if (Abandoned(job))
            return {false, -1};
        // Processor time used since the last look is a sign of work.
        const long long now = ProcessorMs(c.pid);
        if (now != used) {
            used = now;
            NoteLife(job);
        }
        const int64_t left = deadline - NowMs();
        if (left <= 0) {
            *taken = true; // past the page's time limit
            return {false, -1};
        }
        AddConverterIfPagesWait();
        pollfd p[2] = {{c.channel, POLLIN, 0}, {c.wake[0], POLLIN, 0}};
        const int r = poll(p, 2, int(std::min<int64_t>(left, 250)));
        if (r < 0 && errno != EINTR)
            return {false, -1};
        if (r <= 0)
            continue;
        if (p[1].revents)
            c.DrainWake();
        if (!p[0].revents)
            continue;
        char buffer[64];
        const ssize_t n = recv(c.channel, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {false, -1}; // the converter has ended
        NoteLife(job);
        answer.append(buffer, size_t(n));
        if (!answer.empty() && answer[0] == '+')
            *taken = true;
        const size_t end = answer.find('\n');
        if (end == std::string::npos)
            continue;
        char* stop = nullptr;
        const long code = std::strtol(answer.c_str() + 1, &stop, 10);
        if (answer[0] != '+' || end + 1 != answer.size() || stop != answer.c_str() + end || end == 1) {
            *taken = true; // not an answer: the converter is not to be trusted with more pages
            return {false, -1};
        }
        return {true, int(code)};
    }
}
