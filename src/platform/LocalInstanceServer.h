#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// The single-instance handover: the running instance listens on a local socket named after the
// service and the user ("<service>-<uid>"), and a second start sends it its raw command line.
// The socket lives in the per-user runtime folder (CNamedLock::RuntimeFolder), where no other
// user can plant one.
//
// What goes over is the later start's argument list as raw byte strings (file names exactly as
// the file system holds them, whatever their encoding), never a quoted line to be split again.
//
// Wire format, one message per connection: a 4-byte big-endian payload length, then the payload:
// each argument as a 4-byte big-endian length followed by its bytes. The server answers with one
// byte, 1, once the arguments were handed on. Both ends check that the peer runs as the same user.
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

    // The largest payload accepted (longer ones are refused and the peer is dropped).
    static constexpr quint32 kMaxPayload = 1u << 20;

    // The payload of an argument list, and the list back from a payload (false when malformed).
    static QByteArray EncodeArguments(const QList<QByteArray>& arguments);
    static bool DecodeArguments(const QByteArray& payload, QList<QByteArray>* arguments);

signals:
    // The arguments of a later start arrived (on the thread that owns the server). Emitted from
    // the event loop once the message was read whole, answered and its connection closed, so a
    // receiver may run a box or any other event loop.
    void argumentsReceived(const QList<QByteArray>& arguments);

private:
    void OnNewConnection();
    void OnReadyRead(QLocalSocket* socket);

    QString m_name;
    QString m_path;
    QLocalServer* m_server;
};

class CLocalInstanceClient {
public:
    // Sends the arguments to the running instance of the service and waits for its answer.
    // Returns true when the instance confirmed them within the timeout.
    static bool Send(const QString& serviceName, const QList<QByteArray>& arguments, int timeoutMs = 5000);
};
