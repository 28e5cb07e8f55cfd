// SPDX-License-Identifier: Apache-2.0
#include "ClientInstance.h"

#include "InstanceGuardPrivate.h"

#include <QStringList>
#include <QTimer>

// The guard's private part is the parent, so a client still alive when the guard goes is deleted
// with it. The destructor disposes of the socket itself.
ClientInstance::ClientInstance(QLocalSocket* socket, InstanceGuardPrivate* guard)
    : QObject(guard)
    , m_guard(guard)
    , m_socket(socket)
{
    connect(socket, &QLocalSocket::readyRead, this, &ClientInstance::newData);
    connect(socket, &QLocalSocket::errorOccurred, this, &ClientInstance::socketError);
    // When the peer disconnects, this object is scheduled for deletion. Its destructor then aborts
    // the socket and schedules it for deletion as well.
    connect(socket, &QLocalSocket::disconnected, this, &QObject::deleteLater);
}

ClientInstance::~ClientInstance()
{
    if (!m_socket)
        return;
    // Our connections are cut first, so abort() cannot call back into an object being destroyed.
    m_socket->disconnect(this);
    if (m_socket->state() != QLocalSocket::UnconnectedState)
        m_socket->abort();
    m_socket->deleteLater();
}

void ClientInstance::dropInvalid()
{
    qCWarning(lcInstanceGuard) << "Client lost. Client send invalid data";
    m_done = true;
    deleteLater();
}

void ClientInstance::newData()
{
    // m_done makes every later chunk be ignored, whether it arrives after the complete message or
    // after a failure. The QPointer is null once the socket has been deleted elsewhere.
    if (m_done || !m_socket)
        return;

    // Nothing but the one message is ever sent: whatever arrives is its.
    m_decoder.feed(m_socket->readAll());
    if (m_decoder.status() == InstanceMessageDecoder::Status::Invalid) {
        dropInvalid();
        return;
    }
    if (m_decoder.status() == InstanceMessageDecoder::Status::NeedMore)
        return;

    m_done = true;
    const QStringList arguments = m_decoder.arguments();
    m_socket->write("ACK", 3);
    QPointer<QLocalSocket> socket = m_socket;
    // The socket stays open up to 5000 ms so the later instance can read "ACK" and close first.
    // The socket is the timer's context, so the callback never runs on a deleted socket.
    QTimer::singleShot(5000, Qt::CoarseTimer, socket, [socket] {
        if (socket)
            socket->disconnectFromServer();
    });
    // The arguments are handed over only after "ACK" has been queued on the socket.
    m_guard->newArgsReceived(arguments);
}

void ClientInstance::socketError(QLocalSocket::LocalSocketError error)
{
    // A later instance closes its side once it has read "ACK".
    if (error == QLocalSocket::PeerClosedError)
        return;
    qCWarning(lcInstanceGuard).noquote() << "Failed to receive arguments from client with error:"
                                         << (m_socket ? m_socket->errorString() : QString());
    m_done = true;
    deleteLater();
}
