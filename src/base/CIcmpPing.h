#pragma once

#include <QString>
#include <QtGlobal>

// Network reachability of a server by one ICMP echo (time to live 255, 1500 ms time-out).
// The echo goes through an unprivileged ICMP datagram socket; where the kernel refuses those,
// the system "ping" is run once with the resolved numeric address as its argument.
class CIcmpPing {
public:
    // Finds a way to send an echo; when there is none, tells the user and stays not ready.
    CIcmpPing();
    ~CIcmpPing();
    CIcmpPing(const CIcmpPing&) = delete;
    CIcmpPing& operator=(const CIcmpPing&) = delete;

    bool IsReady() const { return m_ready != 0; }

    // False for an empty path; true without any traffic for a local path; for a share path
    // ("//server/share/..." or "\\server\share\...") the result of Ping on its server.
    bool IsPathReachable(const QString& path);
    // One echo to a host name or dotted IPv4 address; true when a reply came in time.
    bool Ping(const QString& name);
    // True when a datagram read from the echo socket (ICMP header first, as the kernel hands it
    // over) is the echo reply to our request.
    static bool IsEchoReply(const unsigned char* reply, qsizetype size);

    // Test seams: the number of echoes sent by this process, and a forced fallback to the
    // "ping" program (also used when the program name is changed to one that does not exist).
    static int EchoCountForTest();
    static void UseProgramForTest(bool force, const QString& program = QStringLiteral("ping"));

private:
    bool EchoBySocket(quint32 address, bool& socketRefused);
    bool EchoByProgram(const QString& dotted);

    int m_ready = 0;
    bool m_socketUsable = false;
    QString m_program;
};
