/*
 * Turns SIGTERM and SIGHUP into a Qt signal. The handler sets a flag and writes the signal's
 * number to one end of a socket pair; a notifier on the other end wakes the event loop, where
 * OnReadable emits terminationRequested outside the handler. Flag and sockets are process-wide, so
 * one object at a time installs the handlers. Another one made meanwhile has no notifier and its
 * destructor leaves everything in place.
 */
#include "platform/TerminationSignals.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPair[2] = {-1, -1};
std::atomic<bool> g_signalsInstalled{false};
std::atomic<bool> g_requested{false}; // lock-free: set inside the handler
// A lock inside the atomic could deadlock if the signal interrupted the thread that held it.
static_assert(std::atomic<bool>::is_always_lock_free);
constexpr int kEndSignals[] = {SIGTERM, SIGHUP};

extern "C" void OnTerminationSignal(int signalNumber) {
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    g_requested.store(true);
    const char byte = static_cast<char>(signalNumber);
    // A full socket already holds a request: the event loop has not read it yet.
    [[maybe_unused]] const ssize_t n = ::write(g_signalPair[0], &byte, 1);
    errno = saved;
}

} // namespace

bool CTerminationSignals::Requested() {
    return g_requested.load();
}

void CTerminationSignals::MarkRequested() {
    g_requested.store(true);
}

void CTerminationSignals::ClearRequestedForTest() {
    g_requested.store(false);
}

CTerminationSignals::CTerminationSignals(QObject* parent) : QObject(parent) {
    if (g_signalsInstalled.exchange(true))
        return;
    // Non-blocking, so the handler cannot stall on a full socket.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPair) != 0) {
        g_signalsInstalled = false;
        return;
    }
    m_notifier = new QSocketNotifier(g_signalPair[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CTerminationSignals::OnReadable);
    // Handlers go in last, when the sockets they write to exist.
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kEndSignals)
        ::sigaction(s, &action, nullptr);
}

CTerminationSignals::~CTerminationSignals() {
    if (!m_notifier)
        return;
    // Default handling comes back before the sockets close, so a later signal does not write to a
    // closed descriptor; it ends the process instead.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int s : kEndSignals)
        ::sigaction(s, &action, nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(g_signalPair[0]);
    ::close(g_signalPair[1]);
    g_signalPair[0] = g_signalPair[1] = -1;
    g_signalsInstalled = false;
}

void CTerminationSignals::OnReadable() {
    // Takes up to 16 waiting numbers at once; any left over make the notifier fire again.
    char bytes[16];
    const ssize_t n = ::read(g_signalPair[1], bytes, sizeof bytes);
    // Several signals before the loop came round are one request: the first one's number.
    if (n > 0)
        emit terminationRequested(static_cast<unsigned char>(bytes[0]));
}
