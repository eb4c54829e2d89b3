/*
 * Asks a network scanner for its feeder state with one HTTP request on a plain socket. AdfState
 * splits the device name with ParseName, connects, sends the request, collects the answer and
 * hands it to AdfStateOf, which cuts out the element's text. One deadline, fixed before
 * connecting, is passed to each socket wait, so a slow step leaves less time for the next.
 * Failures on the way come back as an empty string.
 */
#include "praxsdrv/CEsclStatus.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int LeftMs(Clock::time_point until) {
    // Never negative, since poll takes a negative timeout as waiting for ever; past the deadline
    // the 0 still lets poll report what is ready now.
    return int(std::max<int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count(), 0));
}

bool Wait(int fd, short events, Clock::time_point until) {
    pollfd p{fd, events, 0};
    for (;;) {
        // The time left is worked out again after a signal, so interruptions cannot stretch the
        // deadline.
        const int r = poll(&p, 1, LeftMs(until));
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0;
    }
}

// Connects within the time left; the socket, or -1.
int Connect(const std::string& host, const std::string& port, Clock::time_point until) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        int error = 0;
        socklen_t length = sizeof error;
        // The socket is non-blocking, so connect usually answers EINPROGRESS. It turns writable on
        // failure as well as on success, and only SO_ERROR tells which.
        const bool connected = connect(fd, a->ai_addr, a->ai_addrlen) == 0 ||
                               (errno == EINPROGRESS && Wait(fd, POLLOUT, until) &&
                                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0);
        if (!connected) {
            close(fd);
            // Back to -1, so that the loop tries the next address and a failure of the last one is
            // returned as such.
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

} // namespace

bool CEsclStatus::ParseName(const std::string& saneName, std::string* host, std::string* port,
                            std::string* root) {
    const std::string scheme = "escl:http://";
    if (saneName.compare(0, scheme.size(), scheme) != 0)
        return false;
    const std::string rest = saneName.substr(scheme.size());
    const size_t slash = rest.find('/');
    // For "host:8080/dir/" the authority is "host:8080" and the root "/dir"; the trailing slash
    // goes because the request path adds its own.
    const std::string authority = rest.substr(0, slash);
    *root = slash == std::string::npos ? std::string() : rest.substr(slash);
    while (!root->empty() && root->back() == '/')
        root->pop_back();
    if (!authority.empty() && authority.front() == '[') { // an IPv6 literal
        const size_t close = authority.find(']');
        if (close == std::string::npos)
            return false;
        *host = authority.substr(1, close - 1);
        *port = close + 2 <= authority.size() ? authority.substr(close + 2) : std::string();
    } else {
        const size_t colon = authority.rfind(':');
        *host = authority.substr(0, colon);
        *port = colon == std::string::npos ? std::string() : authority.substr(colon + 1);
    }
    if (port->empty())
        *port = "80";
    return !host->empty();
}

std::string CEsclStatus::AdfStateOf(const std::string& statusXml) {
    // Searched without the "<", so a namespace prefix before the name does not matter; the 9 below
    // is the length of this text.
    const size_t tag = statusXml.find("AdfState>");
    if (tag == std::string::npos)
        return std::string();
    const size_t from = tag + 9;
    const size_t to = statusXml.find('<', from);
    if (to == std::string::npos)
        return std::string();
    return statusXml.substr(from, to - from);
}

std::string CEsclStatus::AdfState(const std::string& saneName, int timeoutMs) {
    std::string host, port, root;
    if (!ParseName(saneName, &host, &port, &root))
        return std::string();
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const int fd = Connect(host, port, until);
    if (fd < 0)
        return std::string();
    const std::string request = "GET " + root + "/eSCL/ScannerStatus HTTP/1.1\r\nHost: " + host + ":" + port +
                                "\r\nConnection: close\r\n\r\n";
    std::string answer;
    size_t sent = 0;
    while (sent < request.size() && Wait(fd, POLLOUT, until)) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0 && errno != EINTR && errno != EAGAIN)
            break;
        sent += size_t(std::max<ssize_t>(n, 0));
    }
    char buffer[4096];
    // Skipped unless the whole request went out. Reading ends when the scanner closes the
    // connection, at the deadline, or once 65536 bytes are held.
    while (sent == request.size() && answer.size() < 65536 && Wait(fd, POLLIN, until)) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        answer.append(buffer, size_t(n));
    }
    close(fd);
    return answer.compare(0, 12, "HTTP/1.1 200") == 0 || answer.compare(0, 12, "HTTP/1.0 200") == 0
               ? AdfStateOf(answer)
               : std::string();
}
