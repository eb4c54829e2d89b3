/*
 * Runs SANE in a child process and forwards the calls to it, so that a backend that hangs or
 * crashes can be killed without taking the program along. Requests and answers go in turn over a
 * control socket under m_callMutex; image data takes another way, as record heads on a pipe that
 * point into slots of shared memory, with a byte sent back on a second socket for a slot that is
 * free again. A frame begins with Start, goes on through Read or ReadInPlace until a record
 * carries a status other than good, and is drained before the next one. When the exchange with the
 * host breaks down the host is killed and m_gone set, which nothing here clears: later calls then
 * fail with an I/O error.
 */
#include "praxsdrv/CSaneHostClient.h"

#include "praxsdrv/CSaneStopDeadline.h"
#include "praxsdrv/CSaneWire.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

// The descriptor d points into the members beside it, so an Option must not be moved or copied
// once LoadDescriptors has set those pointers. The has flags keep a null name, title or
// description apart from an empty one.
struct CSaneHostClient::Option {
    SANE_Option_Descriptor d{};
    std::string name, title, desc;
    bool hasName = false, hasTitle = false, hasDesc = false;
    std::vector<std::string> strings;
    std::vector<SANE_String_Const> stringPointers;
    std::vector<SANE_Word> words;
    SANE_Range range{};
};

// One loading of the option table. A reload appends a new one to m_generations and leaves the
// older ones there, so a descriptor pointer handed out before the reload still points at valid, if
// outdated, contents.
struct CSaneHostClient::Descriptors {
    std::vector<Option> options;
};

namespace {
// Empty on purpose: its address gives dladdr a spot inside the module this code was linked into.
void LocateThisLibrary() {}
} // namespace

// Hosts started by the whole process, over all clients; a failed posix_spawn is not counted.
std::atomic<int> CSaneHostClient::s_started{0};

CSaneHostClient::CSaneHostClient() = default;

// The host is ended first, because KillAndReap still shuts down m_control; closing the descriptor
// before that would aim the shutdown at a closed or reused number.
CSaneHostClient::~CSaneHostClient() {
    KillAndReap();
    if (m_control >= 0)
        close(m_control);
    if (m_data >= 0)
        close(m_data);
    if (m_freed >= 0)
        close(m_freed);
    if (m_frames)
        munmap(m_frames, CSaneWire::kFramesBytes);
    if (m_pidfd >= 0)
        close(m_pidfd);
}

// The host program is looked for beside the module that holds this code, not in the working
// directory: a module loaded as /opt/app/libx.so gives /opt/app/tools/praxsane-host. The folder
// falls back to "." when dladdr finds nothing or the module's name has no slash.
std::string CSaneHostClient::HostProgramPath() {
    Dl_info info{};
    std::string folder = ".";
    if (dladdr(reinterpret_cast<void*>(&LocateThisLibrary), &info) && info.dli_fname) {
        folder = info.dli_fname;
        const size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
    }
    return folder + "/tools/praxsane-host";
}

// A client has at most one host in its life: m_pid is not reset when the host ends, so a second
// call starts nothing and just tells whether that host is still usable. A null `environment`
// passes on this process's own.
bool CSaneHostClient::Spawn(const std::vector<std::string>* environment) {
    if (m_pid > 0)
        return !m_gone;
    int sv[2], pd[2], fr[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return false;
    if (pipe2(pd, O_CLOEXEC) != 0) {
        close(sv[0]);
        close(sv[1]);
        return false;
    }
    // The frame memory, and the socket its slots are handed back on (a socket: a host that has
    // gone raises no SIGPIPE here).
    const int frames = memfd_create("praxsane-frames", MFD_CLOEXEC);
    // Starting from MAP_FAILED lets one test below cover a failed memfd_create, ftruncate or mmap.
    // The ftruncate is needed because a new memfd is empty, and touching a mapping beyond the
    // file's end raises SIGBUS.
    void* mapped = MAP_FAILED;
    if (frames >= 0 && ftruncate(frames, off_t(CSaneWire::kFramesBytes)) == 0)
        mapped = mmap(nullptr, CSaneWire::kFramesBytes, PROT_READ | PROT_WRITE, MAP_SHARED, frames, 0);
    if (mapped == MAP_FAILED || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fr) != 0) {
        if (mapped != MAP_FAILED)
            munmap(mapped, CSaneWire::kFramesBytes);
        if (frames >= 0)
            close(frames);
        // The pair fr is not in this list: whichever condition led here, it was not created.
        for (int fd : {sv[0], sv[1], pd[0], pd[1]})
            close(fd);
        m_gone = true;
        return false;
    }
    // The host's ends are moved above the numbers they get in the host, so that the copies onto
    // 3 to 6 never meet them.
    const int childControl = fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
    const int childData = fcntl(pd[1], F_DUPFD_CLOEXEC, 10);
    const int childFrames = fcntl(frames, F_DUPFD_CLOEXEC, 10);
    const int childFreed = fcntl(fr[1], F_DUPFD_CLOEXEC, 10);
    close(sv[1]);
    close(pd[1]);
    close(frames);
    close(fr[1]);
    const std::string path = HostProgramPath();
    const std::string parent = std::to_string(getpid());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A copy made by dup2 does not inherit close-on-exec, so these four numbers stay open in the
    // host while the high-numbered originals close at exec.
    posix_spawn_file_actions_adddup2(&actions, childControl, CSaneWire::kControlFd);
    posix_spawn_file_actions_adddup2(&actions, childData, CSaneWire::kDataFd);
    posix_spawn_file_actions_adddup2(&actions, childFrames, CSaneWire::kFramesFd);
    posix_spawn_file_actions_adddup2(&actions, childFreed, CSaneWire::kFreedFd);
    // The host starts with no signal blocked and every signal's default action, whatever the
    // calling thread has set: its parent-death signal must get through.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // argv and envp borrow the memory of path, parent and *environment, which therefore have to
    // live until posix_spawn has returned.
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(parent.c_str()), nullptr};
    std::vector<char*> envp;
    if (environment) {
        for (const std::string& v : *environment)
            envp.push_back(const_cast<char*>(v.c_str()));
        envp.push_back(nullptr);
    }
    pid_t pid = 0;
    // posix_spawn returns the error number itself and need not set errno, hence strerror(err)
    // below.
    const int err =
        posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environment ? envp.data() : environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // This process must not keep the host's ends. With a write end of the data pipe still open
    // here, a read on it would go on waiting after the host's death instead of finding the end.
    for (int fd : {childControl, childData, childFrames, childFreed})
        close(fd);
    if (err != 0) {
        std::fprintf(stderr, "praxsdrv: cannot start %s: %s\n", path.c_str(), std::strerror(err));
        close(sv[0]);
        close(pd[0]);
        close(fr[0]);
        munmap(mapped, CSaneWire::kFramesBytes);
        m_gone = true;
        return false;
    }
    ++s_started;
    // The process fields are set under m_processMutex because ProcessId and KillAndReap read them
    // under it, possibly from other threads.
    std::lock_guard<std::mutex> lock(m_processMutex);
    m_pid = pid;
    m_control = sv[0];
    m_data = pd[0];
    m_dataPos = m_dataEnd = 0;
    m_freed = fr[0];
    m_frames = static_cast<uint8_t*>(mapped);
    // The host's end is waited for on this descriptor (it becomes readable when the host ends).
    m_pidfd = int(syscall(SYS_pidfd_open, pid, 0)); // close-on-exec by itself
    return true;
}

// The caller holds m_processMutex. True means the host has ended and been collected, with m_reaped
// set so that its process id, which the kernel may now give to another process, is not signalled
// again; false means it was still running after `ms`.
bool CSaneHostClient::WaitForEndLocked(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (m_pidfd >= 0) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{m_pidfd, POLLIN, 0};
            // The time left is worked out afresh after an interrupted poll, and held at 0 or more:
            // a negative timeout would make poll wait without limit.
            const int r = poll(&p, 1, int(std::max<int64_t>(left.count(), 0)));
            if (r > 0)
                break;
            if (r == 0 || errno != EINTR)
                return false;
        }
        // It has ended: the wait only collects it.
        while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_reaped = true;
        return true;
    }
    // Without a process descriptor (a kernel before 5.3, or one that refuses the call): looked at
    // in short steps.
    for (;;) {
        const pid_t r = waitpid(m_pid, nullptr, WNOHANG);
        // ECHILD means there is no such child left to collect, for instance because the program
        // ignores SIGCHLD; that counts as ended, else the loop would run to its deadline for
        // nothing.
        if (r == m_pid || (r < 0 && errno == ECHILD)) {
            m_reaped = true;
            return true;
        }
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// May be called repeatedly and from any thread that does not hold m_processMutex. m_gone is set
// before the lock is taken, so that new calls are refused while this one still waits; m_reaped
// keeps a second kill from hitting a reused process id.
void CSaneHostClient::KillAndReap() {
    m_gone = true;
    std::lock_guard<std::mutex> lock(m_processMutex);
    if (m_pid <= 0 || m_reaped)
        return;
    kill(m_pid, SIGKILL);
    while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_reaped = true;
    // A call that waits for an answer ends now; the data pipe ends with the host.
    shutdown(m_control, SHUT_RDWR);
}

// Does not take m_callMutex, so it gets through while another thread sits in Call: the shutdown in
// KillAndReap wakes that thread's poll.
bool CSaneHostClient::Abandon() {
    KillAndReap();
    return true;
}

// 0 when no host was started or the host has been collected.
int CSaneHostClient::ProcessId() {
    std::lock_guard<std::mutex> lock(m_processMutex);
    return m_pid > 0 && !m_reaped ? int(m_pid) : 0;
}

// Waits in slices of at most kStopPollMs, so that a stop deadline set while the wait is under way
// is still noticed. A negative remainder means no deadline; with 3 ms left the poll lasts at most
// 3 ms, and at 0 the wait is given up.
bool CSaneHostClient::AwaitAnswer() {
    for (;;) {
        const int64_t stopLeft = m_followsStop ? CSaneStopDeadline::RemainingMs() : -1;
        if (stopLeft == 0) {
            // The caller kills the host: whoever finds it gone learns why.
            m_givenUpAtStop = true;
            return false;
        }
        pollfd p{m_control, POLLIN, 0};
        const int r = poll(&p, 1, int(stopLeft < 0 ? kStopPollMs : std::min<int64_t>(stopLeft, kStopPollMs)));
        if (r > 0)
            return true; // the answer, or the host's end (which Receive then finds)
        if (r < 0 && errno != EINTR)
            return false;
    }
}

// One request and its answer, with m_callMutex held over both so that answers cannot be mixed up
// between threads. A failed exchange kills the host, because an answer arriving late would
// otherwise be taken for that of the next request.
bool CSaneHostClient::Call(const CSaneWire& request, CSaneWire* answer) {
    std::lock_guard<std::mutex> lock(m_callMutex);
    if (m_gone)
        return false;
    if (!request.Send(m_control) || !AwaitAnswer() || !answer->Receive(m_control)) {
        KillAndReap();
        return false;
    }
    return true;
}

SANE_Status CSaneHostClient::Init(SANE_Int* version) {
    *version = 0;
    if (!Spawn())
        return SANE_STATUS_IO_ERROR;
    return InitStarted(version);
}

SANE_Status CSaneHostClient::InitWith(const std::vector<std::string>& environment, SANE_Int* version) {
    *version = 0;
    if (!Spawn(&environment))
        return SANE_STATUS_IO_ERROR;
    return InitStarted(version);
}

SANE_Status CSaneHostClient::InitStarted(SANE_Int* version) {
    CSaneWire request, answer;
    request.PutInt(CSaneWire::kInit);
    int32_t status = 0, v = 0;
    if (!Call(request, &answer) || !answer.GetInt(&status) || !answer.GetInt(&v))
        return SANE_STATUS_IO_ERROR;
    *version = v;
    return SANE_Status(status);
}

// Sends the request without waiting for its answer, so the host can start up while the caller goes
// on. FinishInit has to run before any other call: the unread answer would otherwise be taken as
// the answer to that call.
bool CSaneHostClient::BeginInit(const std::vector<std::string>& environment) {
    if (!Spawn(&environment))
        return false;
    CSaneWire request;
    request.PutInt(CSaneWire::kInit);
    std::lock_guard<std::mutex> lock(m_callMutex);
    if (!request.Send(m_control)) {
        KillAndReap();
        return false;
    }
    m_initAsked = true;
    return true;
}

SANE_Status CSaneHostClient::FinishInit(SANE_Int* version, int timeoutMs) {
    *version = 0;
    std::lock_guard<std::mutex> lock(m_callMutex);
    if (m_gone || m_pid <= 0)
        return SANE_STATUS_IO_ERROR;
    CSaneWire request, answer;
    request.PutInt(CSaneWire::kInit);
    int32_t status = 0, v = 0;
    // The answer still owed from BeginInit is received first and its contents dropped; status and
    // version come from the second kInit. The timeout is passed to both receives, so with 3000 the
    // whole may take about 6000 ms.
    bool ok = !m_initAsked || answer.Receive(m_control, timeoutMs);
    m_initAsked = false;
    ok = ok && request.Send(m_control) && answer.Receive(m_control, timeoutMs) && answer.GetInt(&status) &&
         answer.GetInt(&v);
    if (!ok) {
        KillAndReap();
        return SANE_STATUS_IO_ERROR;
    }
    *version = v;
    return SANE_Status(status);
}

// An answer that runs short gives an I/O error but leaves the entries read so far in *devices, so
// the status decides whether the list counts. The host is kept in that case, since the message
// itself was received whole and the socket is still in step.
SANE_Status CSaneHostClient::GetDevices(std::vector<praxssane::DeviceEntry>* devices, bool localOnly) {
    devices->clear();
    CSaneWire request, answer;
    request.PutInt(CSaneWire::kGetDevices);
    request.PutInt(localOnly ? 1 : 0);
    int32_t status = 0, n = 0;
    if (!Call(request, &answer) || !answer.GetInt(&status) || !answer.GetInt(&n))
        return SANE_STATUS_IO_ERROR;
    for (int32_t i = 0; i < n; ++i) {
        praxssane::DeviceEntry e;
        if (!answer.GetString(&e.name) || !answer.GetString(&e.vendor) || !answer.GetString(&e.model) ||
            !answer.GetString(&e.type))
            return SANE_STATUS_IO_ERROR;
        devices->push_back(e);
    }
    return SANE_Status(status);
}

SANE_Status CSaneHostClient::Open(const std::string& name) {
    CSaneWire request, answer;
    request.PutInt(CSaneWire::kOpen);
    request.PutString(name.c_str());
    int32_t status = 0;
    if (!Call(request, &answer) || !answer.GetInt(&status))
        return SANE_STATUS_IO_ERROR;
    m_open = status == SANE_STATUS_GOOD;
    // The option table belongs to the open device, so one loaded before is not used for this one.
    m_descriptorsValid = false;
    return SANE_Status(status);
}

// Ends the whole host, not just the device, so this client cannot open another device afterwards.
// The host gets kCloseGraceMs to go by itself before it is killed.
void CSaneHostClient::Close() {
    m_open = false;
    if (m_pid <= 0)
        return;
    // The host closes the device, lets SANE go and ends. A call still waiting on a host that does
    // not answer keeps the control socket: the host is then killed at once.
    if (!m_gone && m_callMutex.try_lock()) {
        CSaneWire request;
        request.PutInt(CSaneWire::kExit);
        request.Send(m_control);
        shutdown(m_control, SHUT_WR);
        m_callMutex.unlock();
        // This lock has to be released before KillAndReap below, which takes the same
        // non-recursive mutex. If the host went in time, KillAndReap finds m_reaped set and sends
        // no signal.
        std::lock_guard<std::mutex> lock(m_processMutex);
        if (!m_reaped)
            WaitForEndLocked(kCloseGraceMs);
    }
    KillAndReap();
}

// Builds the new table aside, in two passes: first the values are read, then the pointers between
// them are set. It joins m_generations only when complete, so a failure partway leaves the earlier
// generations as they were.
bool CSaneHostClient::LoadDescriptors() {
    CSaneWire request, answer;
    request.PutInt(CSaneWire::kDescriptors);
    int32_t n = 0;
    // This count and those of the constraints are checked for being negative before they become
    // size_t, where -1 would turn into the largest size there is.
    if (!Call(request, &answer) || !answer.GetInt(&n) || n < 0)
        return false;
    auto generation = std::make_unique<Descriptors>();
    generation->options.resize(size_t(n));
    for (Option& o : generation->options) {
        int32_t type = 0, unit = 0, size = 0, cap = 0, constraint = 0;
        if (!answer.GetString(&o.name, &o.hasName) || !answer.GetString(&o.title, &o.hasTitle) ||
            !answer.GetString(&o.desc, &o.hasDesc) || !answer.GetInt(&type) || !answer.GetInt(&unit) ||
            !answer.GetInt(&size) || !answer.GetInt(&cap) || !answer.GetInt(&constraint))
            return false;
        o.d.type = SANE_Value_Type(type);
        o.d.unit = SANE_Unit(unit);
        o.d.size = size;
        o.d.cap = cap;
        o.d.constraint_type = SANE_Constraint_Type(constraint);
        int32_t count = 0;
        switch (o.d.constraint_type) {
        case SANE_CONSTRAINT_STRING_LIST:
            if (!answer.GetInt(&count) || count < 0)
                return false;
            o.strings.resize(size_t(count));
            for (std::string& s : o.strings)
                if (!answer.GetString(&s))
                    return false;
            break;
        case SANE_CONSTRAINT_WORD_LIST:
            if (!answer.GetInt(&count) || count < 0)
                return false;
            // SANE word lists carry their own length in the first word: three values 75, 150 and
            // 300 are stored as 3, 75, 150, 300, hence the extra element.
            o.words.resize(size_t(count) + 1);
            o.words[0] = count;
            for (int32_t i = 1; i <= count; ++i)
                if (!answer.GetInt(&o.words[size_t(i)]))
                    return false;
            break;
        case SANE_CONSTRAINT_RANGE:
            if (!answer.GetInt(&o.range.min) || !answer.GetInt(&o.range.max) ||
                !answer.GetInt(&o.range.quant))
                return false;
            break;
        default:
            break;
        }
    }
    // The pointers are set once the options no longer move.
    for (Option& o : generation->options) {
        o.d.name = o.hasName ? o.name.c_str() : nullptr;
        o.d.title = o.hasTitle ? o.title.c_str() : nullptr;
        o.d.desc = o.hasDesc ? o.desc.c_str() : nullptr;
        switch (o.d.constraint_type) {
        case SANE_CONSTRAINT_STRING_LIST:
            for (const std::string& s : o.strings)
                o.stringPointers.push_back(s.c_str());
            // SANE string lists end with a null pointer. data() is taken after this last
            // push_back, as a growing vector may move its elements.
            o.stringPointers.push_back(nullptr);
            o.d.constraint.string_list = o.stringPointers.data();
            break;
        case SANE_CONSTRAINT_WORD_LIST:
            o.d.constraint.word_list = o.words.data();
            break;
        case SANE_CONSTRAINT_RANGE:
            o.d.constraint.range = &o.range;
            break;
        default:
            break;
        }
    }
    m_generations.push_back(std::move(generation));
    m_descriptorsValid = true;
    return true;
}

// Loads the table on first use after an open or after an option change that made it stale. The
// pointer belongs to this client; null stands for no open device, an index out of range or a
// failed load.
const SANE_Option_Descriptor* CSaneHostClient::OptionDescriptor(int index) {
    if (!m_open || index < 0)
        return nullptr;
    if (!m_descriptorsValid && !LoadDescriptors())
        return nullptr;
    const std::vector<Option>& options = m_generations.back()->options;
    return size_t(index) < options.size() ? &options[size_t(index)].d : nullptr;
}

// `value` must have room for the size the option's descriptor states, as that many bytes may be
// read from it or written to it.
SANE_Status CSaneHostClient::ControlOption(int index, SANE_Action action, void* value, SANE_Int* info) {
    if (info)
        *info = 0;
    const SANE_Option_Descriptor* d = OptionDescriptor(index);
    // A missing descriptor is the caller's mistake (a wrong index, no open device) unless the host
    // is gone, which is reported as an I/O error.
    if (!d)
        return m_gone ? SANE_STATUS_IO_ERROR : SANE_STATUS_INVAL;
    const bool noValue =
        action == SANE_ACTION_SET_AUTO || d->type == SANE_TYPE_BUTTON || d->type == SANE_TYPE_GROUP || !value;
    const size_t size = noValue ? 0 : size_t(std::max<SANE_Int>(d->size, 0));
    CSaneWire request, answer;
    request.PutInt(CSaneWire::kControl);
    request.PutInt(index);
    request.PutInt(action);
    // The caller's bytes are sent just for a set. For a get, its buffer may be uninitialised, so
    // zeros of the same length go instead: a 4-byte option sends four zero bytes and gets its
    // value back in the answer.
    if (action == SANE_ACTION_SET_VALUE || size == 0) {
        request.PutBytes(value, size);
    } else {
        const std::vector<uint8_t> empty(size, 0);
        request.PutBytes(empty.data(), size);
    }
    int32_t status = 0, gotInfo = 0;
    std::vector<uint8_t> bytes;
    if (!Call(request, &answer) || !answer.GetInt(&status) || !answer.GetInt(&gotInfo) ||
        !answer.GetBytes(&bytes))
        return SANE_STATUS_IO_ERROR;
    // The backend may change the value it was given (rounding), and hands out the value asked for.
    if (size > 0)
        std::memcpy(value, bytes.data(), std::min(size, bytes.size()));
    // Setting one option can change the others' ranges or availability. The table is marked stale
    // here and fetched again by the next OptionDescriptor that needs it.
    if (gotInfo & SANE_INFO_RELOAD_OPTIONS)
        m_descriptorsValid = false;
    if (info)
        *info = gotInfo;
    return SANE_Status(status);
}

namespace {
// The order of these six words is part of the protocol, shared by the kParameters answer and the
// kStarted record; the host has to write them in the same order.
void TakeParameters(const int32_t* w, SANE_Parameters* p) {
    p->format = SANE_Frame(w[0]);
    p->last_frame = w[1];
    p->bytes_per_line = w[2];
    p->pixels_per_line = w[3];
    p->lines = w[4];
    p->depth = w[5];
}
} // namespace

// While a frame is being read its parameters come from the copy that Start received, without
// asking the host. The copy is dropped when the frame ends or fails, and the host is asked from
// then on.
SANE_Status CSaneHostClient::GetParameters(SANE_Parameters* params) {
    if (m_haveStartParams) {
        *params = m_startParams;
        return m_startParamStatus;
    }
    CSaneWire request, answer;
    request.PutInt(CSaneWire::kParameters);
    int32_t status = 0, w[6] = {};
    if (!Call(request, &answer) || !answer.GetInt(&status))
        return SANE_STATUS_IO_ERROR;
    for (int32_t& v : w)
        if (!answer.GetInt(&v))
            return SANE_STATUS_IO_ERROR;
    TakeParameters(w, params);
    return SANE_Status(status);
}

// Reads ahead into m_dataBuffer, so that several small records cost one system call. A request may
// span two fills: for 28 bytes with 20 buffered, it copies 20, reads again and takes the other 8.
// False means the pipe ended or failed before all `n` bytes had come.
bool CSaneHostClient::ReadData(void* data, size_t n) {
    auto* p = static_cast<uint8_t*>(data);
    while (n > 0) {
        if (m_dataPos == m_dataEnd) {
            if (m_dataBuffer.empty())
                m_dataBuffer.resize(kDataBufferBytes);
            const ssize_t r = read(m_data, m_dataBuffer.data(), m_dataBuffer.size());
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            m_dataPos = 0;
            m_dataEnd = size_t(r);
        }
        const size_t take = std::min(n, m_dataEnd - m_dataPos);
        std::memcpy(p, m_dataBuffer.data() + m_dataPos, take);
        m_dataPos += take;
        p += take;
        n -= take;
    }
    return true;
}

// The head crosses the pipe as the raw bytes of the struct, so library and host must agree on its
// layout.
bool CSaneHostClient::ReadRecord(CSaneWire::RecordHead* head) {
    // After the host has died the pipe still hands out what it wrote before, then ends.
    if (!ReadData(head, sizeof *head) || head->length < 0) {
        KillAndReap();
        return false;
    }
    return true;
}

void CSaneHostClient::GiveSlotBack(bool frameEnded) {
    // A slot goes back once, after its last record, or with the record that ends its frame.
    if (!m_holdsSlot || !(m_slotEnds || frameEnded))
        return;
    // Cleared before the send, so that a slot is not handed back twice; a second return would let
    // the host overwrite one still being read.
    m_holdsSlot = false;
    // The byte does not name the slot. That works because this client holds one slot at a time and
    // so returns them in the order it received them.
    const char freed = 1;
    // (A host that has gone no longer waits for it.)
    while (send(m_freed, &freed, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

// Moves on to the next record of the frame. The slot of the previous one may go back first, which
// ends the life of a pointer that ReadInPlace handed out.
SANE_Status CSaneHostClient::NextRecord() {
    GiveSlotBack();
    CSaneWire::RecordHead head{};
    if (!ReadRecord(&head) || head.kind != CSaneWire::kData) {
        KillAndReap();
        m_streamOpen = false;
        m_haveStartParams = false;
        return SANE_STATUS_IO_ERROR;
    }
    // A status other than good ends the frame, normally SANE_STATUS_EOF. It is kept in m_streamEnd
    // so that further reads repeat it, and tested before the slot fields, which are not used for
    // such a record.
    if (head.status != SANE_STATUS_GOOD) {
        GiveSlotBack(true);
        m_streamOpen = false;
        m_haveStartParams = false;
        m_streamEnd = SANE_Status(head.status);
        return m_streamEnd;
    }
    // The length is compared with the slot size first, and the offset then with what remains. This
    // way the sum of offset and length, which could overflow, is not formed, and the record lies
    // wholly within its slot.
    if (head.slot < 0 || head.slot >= CSaneWire::kSlots || head.offset < 0 ||
        head.length > CSaneWire::kSlotBytes || head.offset > CSaneWire::kSlotBytes - head.length) {
        KillAndReap(); // not a record this library's host writes
        m_streamOpen = false;
        m_haveStartParams = false;
        return SANE_STATUS_IO_ERROR;
    }
    m_holdsSlot = true;
    m_slotEnds = head.slotEnds != 0;
    m_recordAt = m_frames + size_t(head.slot) * CSaneWire::kSlotBytes + size_t(head.offset);
    m_recordLeft = head.length;
    return SANE_STATUS_GOOD;
}

// Reads the rest of the frame without copying it and blocks until the host ends the frame or dies.
// Slots are handed back on the way, so a host waiting for a free one can get to its end record.
void CSaneHostClient::DrainFrame() {
    const uint8_t* data = nullptr;
    int n = 0;
    while (m_streamOpen)
        ReadInPlace(&data, &n, nullptr, 0);
    GiveSlotBack(true);
}

SANE_Status CSaneHostClient::Start() {
    m_haveStartParams = false;
    // Records left from the previous frame stand before the new kStarted record in the pipe and
    // would be taken for it.
    DrainFrame();
    if (m_gone)
        return SANE_STATUS_IO_ERROR;
    CSaneWire request, answer;
    request.PutInt(CSaneWire::kStart);
    request.PutInt(m_packThreshold);
    int32_t status = 0;
    if (!Call(request, &answer) || !answer.GetInt(&status))
        return SANE_STATUS_IO_ERROR;
    if (status != SANE_STATUS_GOOD)
        return SANE_Status(status);
    // The outcome of sane_start, and the frame's parameters, come first on the data pipe.
    CSaneWire::RecordHead head{};
    // The status of the parameters and then the parameters themselves, 7 words of 4 bytes, so the
    // record's length must be 28.
    int32_t words[7] = {};
    if (!ReadRecord(&head) || head.kind != CSaneWire::kStarted || head.length != int32_t(sizeof words) ||
        !ReadData(words, sizeof words)) {
        KillAndReap();
        return SANE_STATUS_IO_ERROR;
    }
    status = head.status;
    m_startParamStatus = SANE_Status(words[0]);
    TakeParameters(words + 1, &m_startParams);
    // The parameters are kept even when fetching them failed, so that GetParameters can report
    // that status. Data is expected only when both the start and the parameters succeeded.
    m_haveStartParams = status == SANE_STATUS_GOOD;
    m_streamOpen = status == SANE_STATUS_GOOD && m_startParamStatus == SANE_STATUS_GOOD;
    m_recordLeft = 0;
    m_streamEnd = SANE_STATUS_EOF;
    return SANE_Status(status);
}

// Copies out at most one record's data, possibly in parts: a record of 100 bytes read with
// maxLength 60 gives 60, then 40. A good status with length 0 is possible, for an empty record or
// a maxLength of 0 or less, and does not mean the end.
SANE_Status CSaneHostClient::Read(uint8_t* data, int maxLength, int* length) {
    *length = 0;
    if (!m_streamOpen)
        return m_gone ? SANE_STATUS_IO_ERROR : m_streamEnd;
    if (m_recordLeft == 0) {
        const SANE_Status s = NextRecord();
        if (s != SANE_STATUS_GOOD)
            return s;
    }
    const int take = int(std::min<int64_t>(m_recordLeft, std::max(maxLength, 0)));
    if (take > 0)
        std::memcpy(data, m_recordAt, size_t(take));
    m_recordAt += take;
    m_recordLeft -= take;
    *length = take;
    // The bytes have been copied, so a slot with no further records can go back now instead of at
    // the next read.
    if (m_recordLeft == 0)
        GiveSlotBack();
    return SANE_STATUS_GOOD;
}

// Lends the caller the shared memory itself, which is why the buffer parameters stay unused. After
// a partial Read it hands out what is left of that record.
SANE_Status CSaneHostClient::ReadInPlace(const uint8_t** data, int* length, uint8_t*, int) {
    *data = nullptr;
    *length = 0;
    if (!m_streamOpen) {
        GiveSlotBack(true);
        return m_gone ? SANE_STATUS_IO_ERROR : m_streamEnd;
    }
    if (m_recordLeft == 0) {
        const SANE_Status s = NextRecord();
        if (s != SANE_STATUS_GOOD)
            return s;
    }
    // The bytes stay in their slot until the next call.
    *data = m_recordAt;
    *length = int(m_recordLeft);
    // The record counts as used up, but its slot is kept until the next call, since the host may
    // refill a returned slot at once.
    m_recordAt += m_recordLeft;
    m_recordLeft = 0;
    return SANE_STATUS_GOOD;
}

// Goes over the control socket, and reading frame data does not take m_callMutex, so a cancel gets
// through while another thread waits in Read. Records already in the pipe stay there: the reader
// goes on to the end record, or Start drains them.
void CSaneHostClient::Cancel() {
    CSaneWire request, answer;
    request.PutInt(CSaneWire::kCancel);
    Call(request, &answer);
}

std::string CSaneHostClient::StatusText(SANE_Status status) {
    CSaneWire request, answer;
    request.PutInt(CSaneWire::kStatusText);
    request.PutInt(status);
    int32_t good = 0;
    std::string text;
    // The leading integer is read just to get to the text behind it.
    if (!Call(request, &answer) || !answer.GetInt(&good) || !answer.GetString(&text))
        return "the SANE host process has ended";
    return text;
}
