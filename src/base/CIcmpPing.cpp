/*
 * Finds out whether a server can be reached by sending it one ICMP echo and waiting for the
 * answer. The constructor probes for an ICMP datagram socket and looks for the external program
 * only when that probe gives nothing. Ping then resolves the name, prefers the socket, and turns
 * to the program when no socket can be opened. The echo counter and the two override settings are
 * shared by the whole process.
 */
#include "base/CIcmpPing.h"

#include "platform/ChildProcess.h"
#include "platform/MessageBox.h"

#include <QStandardPaths>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kTimeoutMs = 1500;
constexpr int kTimeToLive = 255;

std::atomic<int> g_echoCount{0};
// Read in the constructor only, so it must be set before the object is built; an object made
// earlier keeps its route.
bool g_forceProgram = false;
QString g_programName = QStringLiteral("ping");

int OpenEchoSocket() {
    return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
}

// The name as a dotted IPv4 address, else resolved as a host name (first IPv4 address).
bool ResolveIPv4(const QString& name, quint32& address) {
    const QByteArray text = name.toUtf8();
    in_addr a{};
    // A result of 1 means a complete dotted address, which needs no resolver. Either way the
    // address stays in network byte order, as sockaddr_in and inet_ntop expect it.
    if (::inet_pton(AF_INET, text.constData(), &a) == 1) {
        address = a.s_addr;
        return true;
    }
    addrinfo hints{};
    // Limits the results to IPv4, which the cast to sockaddr_in below relies on.
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    if (::getaddrinfo(text.constData(), nullptr, &hints, &list) != 0 || !list)
        return false;
    address = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(list);
    return true;
}

} // namespace

CIcmpPing::CIcmpPing() {
    if (!g_forceProgram) {
        // This descriptor is only a probe and is closed at once; EchoBySocket opens its own for
        // each echo.
        const int fd = OpenEchoSocket();
        if (fd >= 0) {
            ::close(fd);
            m_socketUsable = true;
        }
    }
    if (!m_socketUsable) {
        m_program = QStandardPaths::findExecutable(g_programName);
        if (m_program.isEmpty()) {
            // The search above follows PATH; these directories are tried for a process whose PATH
            // lacks them.
            for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
                m_program = QStandardPaths::findExecutable(g_programName, {QLatin1String(dir)});
                if (!m_program.isEmpty())
                    break;
            }
        }
    }
    if (!m_socketUsable && m_program.isEmpty()) {
        AppMessageBox(QStringLiteral("Could not open an ICMP socket, and no ping program was found"), MB_OK,
                      QStringLiteral("Error:"));
        return;
    }
    m_ready = 1;
}

CIcmpPing::~CIcmpPing() = default;

bool CIcmpPing::IsPathReachable(const QString& path) {
    if (path.isEmpty())
        return false;
    const bool share = path.startsWith(QLatin1String("//")) || path.startsWith(QLatin1String("\\\\"));
    if (!share)
        return true;
    // For "//srv/share" the rest is "srv/share", the loop stops at index 3 and "srv" is pinged.
    // Without a further slash the whole rest is the name, and a bare "//" gives an empty name,
    // which Ping answers with false.
    const QString rest = path.mid(2);
    qsizetype end = rest.size();
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest.at(i) == u'/' || rest.at(i) == u'\\') {
            end = i;
            break;
        }
    }
    return Ping(rest.left(end));
}

bool CIcmpPing::Ping(const QString& name) {
    if (!m_ready || name.isEmpty())
        return false;
    quint32 address = 0;
    if (!ResolveIPv4(name, address))
        return false;
    if (m_socketUsable) {
        bool refused = false;
        const bool ok = EchoBySocket(address, refused);
        // A time-out or a failed send is a final answer. Only a socket that could not be opened
        // leads on to the program, so a silent host is not tried twice.
        if (!refused)
            return ok;
    }
    in_addr a{};
    a.s_addr = address;
    char dotted[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &a, dotted, sizeof dotted))
        return false;
    // Still empty when the constructor found the socket usable, so the program is looked up at the
    // first need and then kept.
    if (m_program.isEmpty())
        m_program = QStandardPaths::findExecutable(g_programName);
    return !m_program.isEmpty() && EchoByProgram(QString::fromLatin1(dotted));
}

bool CIcmpPing::EchoBySocket(quint32 address, bool& socketRefused) {
    socketRefused = false;
    const int fd = OpenEchoSocket();
    if (fd < 0) {
        socketRefused = true;
        return false;
    }
    const int ttl = kTimeToLive;
    ::setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    // The kernel fills in the identifier and the checksum of a datagram echo.
    icmphdr request{};
    request.type = ICMP_ECHO;
    request.un.echo.sequence = htons(1);
    ++g_echoCount;
    if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
        ::close(fd);
        return false;
    }
    // Fixed once, so that interrupted waits and unrelated datagrams do not lengthen the total: one
    // that arrives after 400 ms leaves about 1100 ms for the next poll.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    bool answered = false;
    while (!answered) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        unsigned char reply[192];
        const ssize_t got = ::recv(fd, reply, sizeof reply, 0);
        if (got >= 0) {
            // A datagram that is not our reply leaves this false, and the loop goes on with the
            // time that remains.
            answered = IsEchoReply(reply, got);
        } else if (errno != EINTR && errno != EAGAIN) {
            break;
        }
    }
    ::close(fd);
    return answered;
}

bool CIcmpPing::IsEchoReply(const unsigned char* reply, qsizetype size) {
    if (!reply || size < static_cast<qsizetype>(sizeof(icmphdr)))
        return false;
    icmphdr header;
    // Copied rather than cast, because a plain byte buffer need not be aligned for icmphdr. The
    // size test above keeps the copy inside the received bytes.
    std::memcpy(&header, reply, sizeof header);
    return header.type == ICMP_ECHOREPLY && ntohs(header.un.echo.sequence) == 1;
}

bool CIcmpPing::EchoByProgram(const QString& dotted) {
    ++g_echoCount;
    const QStringList args = {QStringLiteral("-n"), QStringLiteral("-q"),  QStringLiteral("-c"),
                              QStringLiteral("1"),  QStringLiteral("-t"),  QString::number(kTimeToLive),
                              QStringLiteral("-W"), QStringLiteral("1.5"), dotted};
    QByteArray output; // the program's report is not needed, only its exit code
    // The limit passed is 1500 + 3000 = 4500 ms, well above the 1.5 seconds given to ping, which
    // leaves it time to end by itself and report through its exit code.
    return RunChildProcess(m_program, args, &output, kTimeoutMs + 3000) == 0;
}

int CIcmpPing::EchoCountForTest() {
    return g_echoCount.load();
}

void CIcmpPing::UseProgramForTest(bool force, const QString& program) {
    g_forceProgram = force;
    g_programName = program;
}
