#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// The single-instance handover: the running instance listens on a local socket named after the
// service and the user ("<service>-<uid>"), and a second start sends it its raw command line.
// The socket lives in the per-user runtime folder (CNamedLock::RuntimeFolder), where no other
// user can plant one.
//
// Wire format, one message per connection: a 4-byte big-endian length, then that many bytes of
// UTF-8 text. The server answers with one byte, 1, once the text was handed on. Both ends check
// that the peer runs as the same user.
QString LocalInstanceServerName(const QString& serviceName);
// The full path of the socket.
QString LocalInstanceSocketPath(const QString& serviceName);

class CLocalInstanceServer : public QObject {
    Q_OBJECT
public:
    explicit CLocalInstanceServer(const QString& serviceName, QObject* parent = nullptr);
    ~CLocalInstanceServer() override;

    // Starts listening. Fails when another instance already answers on the name; a socket file
    // left by a dead instance is removed first. Two instances starting at the same moment are kept
    // apart by the caller's start-up named lock (CNamedLock), not here.
    bool Listen();
    bool IsListening() const;
    QString ServerName() const { return m_name; }
    QString SocketPath() const { return m_path; }

    // The largest command line accepted (longer ones are refused and the peer is dropped).
    static constexpr quint32 kMaxPayload = 1u << 20;

signals:
    // A command line arrived from another instance (on the thread that owns the server).
    void commandLineReceived(const QString& commandLine);

private:
    void OnNewConnection();
    void OnReadyRead(QLocalSocket* socket);

    QString m_name;
    QString m_path;
    QLocalServer* m_server;
};

class CLocalInstanceClient {
public:
    // Sends a command line to the running instance of the service and waits for its answer.
    // Returns true when the instance confirmed it within the timeout.
    static bool Send(const QString& serviceName, const QString& commandLine, int timeoutMs = 5000);
};
