#include "ClientInstance.h"

#include "InstanceGuardPrivate.h"

#include <QStringList>
#include <QTimer>
#include <QtEndian>

ClientInstance::ClientInstance(QLocalSocket* socket, InstanceGuardPrivate* guard)
    : QObject(guard)
    , m_guard(guard)
    , m_socket(socket)
{
    connect(socket, &QLocalSocket::readyRead, this, &ClientInstance::newData);
    connect(socket, &QLocalSocket::errorOccurred, this, &ClientInstance::socketError);
    connect(socket, &QLocalSocket::disconnected, this, &QObject::deleteLater);
}

ClientInstance::~ClientInstance()
{
    if (!m_socket)
        return;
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
    if (m_done || !m_socket)
        return;

    if (m_expectedSize == -1) {
        if (m_socket->bytesAvailable() < 4)
            return;
        char header[4];
        if (m_socket->read(header, sizeof header) != qint64(sizeof header)) {
            dropInvalid();
            return;
        }
        const qint32 size = qFromLittleEndian<qint32>(header);
        // The length comes from outside: it is checked before any memory is
        // set aside for it.
        if (size < 0 || size > InstanceGuardPrivate::kMaxMessageSize) {
            dropInvalid();
            return;
        }
        m_expectedSize = size;
        m_buffer.reserve(size);
    }

    m_buffer.append(m_socket->read(m_expectedSize - m_buffer.size()));
    if (m_buffer.size() < m_expectedSize)
        return;

    m_done = true;
    const QStringList arguments = QString::fromUtf8(m_buffer).split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    m_buffer.clear();
    m_socket->write("ACK", 3);
    QPointer<QLocalSocket> socket = m_socket;
    QTimer::singleShot(5000, Qt::CoarseTimer, socket, [socket] {
        if (socket)
            socket->disconnectFromServer();
    });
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
