#include "platform/LocalInstanceServer.h"

#include "platform/NamedLock.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QVariant>
#include <QtEndian>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The peer of a connection must run as the same user.
bool PeerIsSameUser(QLocalSocket* socket) {
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    const int fd = static_cast<int>(socket->socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::geteuid();
}

int Remaining(const QElapsedTimer& timer, int timeoutMs) {
    return std::max(0, timeoutMs - static_cast<int>(timer.elapsed()));
}
} // namespace

QString LocalInstanceServerName(const QString& serviceName) {
    return serviceName + u'-' + QString::number(::geteuid());
}

QString LocalInstanceSocketPath(const QString& serviceName) {
    return CNamedLock::RuntimeFolder() + u'/' + LocalInstanceServerName(serviceName);
}

CLocalInstanceServer::CLocalInstanceServer(const QString& serviceName, QObject* parent)
    : QObject(parent), m_name(LocalInstanceServerName(serviceName)),
      m_path(LocalInstanceSocketPath(serviceName)), m_server(new QLocalServer(this)) {
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &CLocalInstanceServer::OnNewConnection);
}

CLocalInstanceServer::~CLocalInstanceServer() = default;

bool CLocalInstanceServer::Listen() {
    if (m_server->isListening())
        return true;
    // With access options Qt binds in a private place and renames the socket over the name, which
    // would silently take the name from a live instance: ask first whether someone answers.
    QLocalSocket probe;
    probe.connectToServer(m_path);
    if (probe.waitForConnected(1000)) {
        probe.abort();
        return false;
    }
    // Nobody answers: a socket file left there is a dead instance's leftover.
    QLocalServer::removeServer(m_path);
    return m_server->listen(m_path);
}

bool CLocalInstanceServer::IsListening() const {
    return m_server->isListening();
}

void CLocalInstanceServer::OnNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!PeerIsSameUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        if (socket->bytesAvailable() > 0)
            OnReadyRead(socket);
    }
}

void CLocalInstanceServer::OnReadyRead(QLocalSocket* socket) {
    if (socket->property("velmoraDone").toBool())
        return;
    if (socket->bytesAvailable() < 4)
        return;
    uchar head[4];
    socket->peek(reinterpret_cast<char*>(head), 4);
    const quint32 length = qFromBigEndian<quint32>(head);
    if (length > kMaxPayload) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < 4 + static_cast<qint64>(length))
        return;
    socket->read(4);
    const QByteArray payload = socket->read(length);
    socket->setProperty("velmoraDone", true);
    QList<QByteArray> arguments;
    if (!DecodeArguments(payload, &arguments)) {
        socket->abort();
        return;
    }
    socket->write("\x01", 1);
    socket->flush();
    // The connection is done with: it closes once the answer is out and goes away by itself.
    // The arguments are passed on from the event loop, never from inside the socket's handler:
    // what takes them may show a box whose event loop deletes this socket while Qt's read
    // handling further up the stack still uses it.
    socket->disconnectFromServer();
    QMetaObject::invokeMethod(
        this, [this, arguments] { emit argumentsReceived(arguments); }, Qt::QueuedConnection);
}

QByteArray CLocalInstanceServer::EncodeArguments(const QList<QByteArray>& arguments) {
    QByteArray payload;
    for (const QByteArray& a : arguments) {
        uchar head[4];
        qToBigEndian<quint32>(static_cast<quint32>(a.size()), head);
        payload.append(reinterpret_cast<const char*>(head), 4);
        payload.append(a);
    }
    return payload;
}

bool CLocalInstanceServer::DecodeArguments(const QByteArray& payload, QList<QByteArray>* arguments) {
    arguments->clear();
    qsizetype at = 0;
    while (at < payload.size()) {
        if (payload.size() - at < 4)
            return false;
        const quint32 n = qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(payload.constData() + at));
        at += 4;
        if (n > static_cast<quint64>(payload.size() - at))
            return false;
        arguments->append(payload.mid(at, n));
        at += n;
    }
    return true;
}

bool CLocalInstanceClient::Send(const QString& serviceName, const QList<QByteArray>& arguments,
                                int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    QLocalSocket socket;
    socket.connectToServer(LocalInstanceSocketPath(serviceName));
    if (!socket.waitForConnected(Remaining(timer, timeoutMs)) || !PeerIsSameUser(&socket))
        return false;
    const QByteArray payload = CLocalInstanceServer::EncodeArguments(arguments);
    if (static_cast<quint64>(payload.size()) > CLocalInstanceServer::kMaxPayload)
        return false;
    uchar head[4];
    qToBigEndian<quint32>(static_cast<quint32>(payload.size()), head);
    socket.write(reinterpret_cast<const char*>(head), 4);
    socket.write(payload);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(Remaining(timer, timeoutMs)))
            return false;
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(Remaining(timer, timeoutMs)))
            return false;
    char ack = 0;
    return socket.read(&ack, 1) == 1 && ack == 1;
}
