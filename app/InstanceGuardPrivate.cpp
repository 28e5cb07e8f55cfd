// SPDX-License-Identifier: Apache-2.0
#include "InstanceGuardPrivate.h"

#include "ClientInstance.h"
#include "InstanceGuard.h"
#include "InstanceMessage.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLockFile>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcStaleLock, "app.guard")

InstanceGuardPrivate::InstanceGuardPrivate(InstanceGuard* owner)
    : QObject(owner)
    , q(owner)
{
    qRegisterMetaType<QLocalSocket::LocalSocketError>("QLocalSocket::LocalSocketError");
}

InstanceGuardPrivate::~InstanceGuardPrivate() = default;

void InstanceGuardPrivate::recreateLockFile()
{
    lockName = InstanceGuard::lockFileNameFor(instanceID);
    serverName = InstanceGuard::serverNameFor(instanceID);
    lockFile = std::make_unique<QLockFile>(lockName);
    // Only a lock whose owner has gone is stale; a long-running master keeps
    // its lock however old it is.
    lockFile->setStaleLockTime(0);
}

int InstanceGuardPrivate::launchAsMaster(bool autoCloseOnQuit)
{
    const int result = launchFunction();
    if (autoCloseOnQuit) {
        if (result == 0)
            connect(qApp, &QCoreApplication::aboutToQuit, q, &InstanceGuard::closeInstance, Qt::UniqueConnection);
        else
            q->closeInstance();
    }
    return result;
}

void InstanceGuardPrivate::startInstance()
{
    if (!master) {
        clearForeignOrBrokenLock();
        master = takeLock();
    }
    if (master)
        listen();
}

bool InstanceGuardPrivate::takeLock()
{
    if (!lockFile->tryLock(0))
        return false;
    // The lock file is made with the process's umask; it is the learner's
    // alone, whatever that umask is.
    ::chmod(QFile::encodeName(lockName).constData(), 0600);
    return true;
}

void InstanceGuardPrivate::clearForeignOrBrokenLock()
{
    QString why;
    if (InstanceGuard::judgeLock(lockName, nullptr, &why) != InstanceGuard::LockVerdict::Stale)
        return;
    // QLockFile creates the file before it writes the owner into it: an
    // empty file may be the lock another start is taking at this moment.
    QThread::msleep(kLockWriteGraceMs);
    if (InstanceGuard::judgeLock(lockName, nullptr, &why) != InstanceGuard::LockVerdict::Stale)
        return;
    // Logged under a category of its own: the guard's category carries only
    // the messages its protocol defines.
    if (QFile::remove(lockName))
        qCInfo(lcStaleLock).noquote() << "Took over the stale lock file" << lockName << "because" << why;
    else
        qCWarning(lcStaleLock).noquote() << "Cannot remove the stale lock file" << lockName << "(" << why << ")";
}

void InstanceGuardPrivate::listen()
{
    server = new QLocalServer(this);
    server->setSocketOptions(global ? QLocalServer::WorldAccessOption : QLocalServer::UserAccessOption);
    bool listening = server->listen(serverName);
    if (!listening && server->serverError() == QAbstractSocket::AddressInUseError) {
        // We hold the lock, so the name is left over from a master that died
        // without closing its server. Nobody else can write to the private
        // directory it lives in.
        if (QLocalServer::removeServer(serverName))
            listening = server->listen(serverName);
    }
    if (listening) {
        connect(server, &QLocalServer::newConnection, this, &InstanceGuardPrivate::newConnection);
        return;
    }
    // Still the master (the lock is ours), but later instances cannot reach us.
    qCWarning(lcInstanceGuard).noquote() << "Failed to listen for other instances with error:" << server->errorString();
    delete server;
    server = nullptr;
}

void InstanceGuardPrivate::recover(int exitCode)
{
    if (clientTimer) {
        clientTimer->stop();
        clientTimer->deleteLater();
        clientTimer = nullptr;
    }
    if (!recoverAction()) {
        QCoreApplication::exit(exitCode);
        return;
    }
    // This process took over as master inside the running event loop. A
    // launch function that fails leaves nothing to run for, so the process
    // ends with its result instead of idling without a window.
    const int result = launchAsMaster(autoClose);
    if (result != 0)
        QCoreApplication::exit(result);
}

bool InstanceGuardPrivate::recoverAction()
{
    if (clientSocket) {
        clientSocket->disconnect(this);
        clientSocket->abort();
        clientSocket->deleteLater();
        clientSocket = nullptr;
    }
    if (!autoRecovery)
        return false;

    qCInfo(lcInstanceGuard) << "Trying to create a new master instance...";
    if (!QFile::exists(lockName) || removeStaleLock()) {
        startInstance();
        if (master) {
            qCInfo(lcInstanceGuard) << "Recovery Successful - This instance is now the master.";
            return true;
        }
    }
    qCWarning(lcInstanceGuard) << "Failed to create new master instance. The application cannot recover!";
    return false;
}

bool InstanceGuardPrivate::removeStaleLock()
{
    // Removal fails while the owner still holds the lock, so a living master
    // is never robbed of it. A master that has just died drops its
    // connections a moment before the kernel releases its lock, and the
    // dropped connection is what brought us here: allow that moment.
    QDeadlineTimer deadline(kStaleLockGraceMs);
    while (!lockFile->removeStaleLockFile()) {
        if (!QFile::exists(lockName))
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

void InstanceGuardPrivate::sendArgs()
{
    clientSocket = new QLocalSocket(this);
    // Queued, also for errors: a connection can fail inside connectToServer,
    // before the event loop that must receive the exit code is running.
    connect(clientSocket, &QLocalSocket::connected, this, &InstanceGuardPrivate::clientConnected,
            Qt::QueuedConnection);
    connect(clientSocket, &QLocalSocket::readyRead, this, &InstanceGuardPrivate::sendResultReady,
            Qt::QueuedConnection);
    connect(clientSocket, &QLocalSocket::errorOccurred, this, &InstanceGuardPrivate::clientError,
            Qt::QueuedConnection);
    clientSocket->connectToServer(serverName, QIODevice::ReadWrite);

    clientTimer = new QTimer(this);
    clientTimer->setSingleShot(true);
    clientTimer->setInterval(kClientTimeoutMs);
    connect(clientTimer, &QTimer::timeout, this, [this] {
        qCWarning(lcInstanceGuard) << "Master did not respond in time";
        recover(QLocalSocket::SocketTimeoutError);
    });
    clientTimer->start();
}

void InstanceGuardPrivate::clientConnected()
{
    if (!clientSocket || clientSocket->state() != QLocalSocket::ConnectedState)
        return;
    // The arguments may hold a course link with its tokens: they go only to
    // a master of this user.
    uint peerUid = 0;
    if (!peerIsThisUser(&peerUid)) {
        takeOverFromForeignServer(peerUid);
        return;
    }
    if (clientTimer)
        clientTimer->start();
    performSend(QCoreApplication::arguments());
}

bool InstanceGuardPrivate::peerIsThisUser(uint* peerUid) const
{
    struct ucred credentials = {};
    socklen_t size = sizeof credentials;
    const int fd = int(clientSocket->socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0
        || size != sizeof credentials) {
        *peerUid = uint(-1);
        return false;
    }
    *peerUid = uint(credentials.uid);
    return credentials.uid == ::getuid();
}

void InstanceGuardPrivate::takeOverFromForeignServer(uint peerUid)
{
    qCWarning(lcInstanceGuard).noquote()
        << QStringLiteral("The instance server %1 runs as user %2, not as this user: nothing was sent to it")
               .arg(serverName)
               .arg(peerUid == uint(-1) ? QStringLiteral("unknown") : QString::number(peerUid));
    if (clientTimer) {
        clientTimer->stop();
        clientTimer->deleteLater();
        clientTimer = nullptr;
    }
    clientSocket->disconnect(this);
    clientSocket->abort();
    clientSocket->deleteLater();
    clientSocket = nullptr;

    // As if there were no master: the foreign name goes, this start listens
    // under it and runs. The lock is taken when it can be; a lock held by a
    // process of ours that serves nobody does not keep the window closed.
    QLocalServer::removeServer(serverName);
    clearForeignOrBrokenLock();
    if (!takeLock())
        qCWarning(lcInstanceGuard).noquote() << "Running without the lock file" << lockName;
    master = true;
    listen();
    const int result = launchAsMaster(autoClose);
    if (result != 0)
        QCoreApplication::exit(result);
}

void InstanceGuardPrivate::performSend(const QStringList& arguments)
{
    clientSocket->write(InstanceMessageDecoder::encode(arguments));
}

void InstanceGuardPrivate::sendResultReady()
{
    if (!clientSocket)
        return;
    if (clientSocket->bytesAvailable() < 3) {
        if (clientTimer)
            clientTimer->start();
        return;
    }
    if (clientSocket->read(3) == "ACK") {
        if (clientTimer)
            clientTimer->stop();
        clientSocket->disconnect();
        clientSocket->close();
        QCoreApplication::quit();
        return;
    }
    qCWarning(lcInstanceGuard) << "Master didn't ackknowledge the sent arguments";
    recover(-1);
}

void InstanceGuardPrivate::clientError(QLocalSocket::LocalSocketError error)
{
    if (!clientSocket)
        return;
    qCWarning(lcInstanceGuard).noquote() << "Failed to transfer arguments to master with error:"
                                         << clientSocket->errorString();
    // A refused connection is error number 0, which as an exit code would
    // read as success; it ends with the generic connection error instead.
    const int code = error == QLocalSocket::ConnectionRefusedError ? int(QLocalSocket::ConnectionError) : int(error);
    recover(code);
}

void InstanceGuardPrivate::newConnection()
{
    while (server && server->hasPendingConnections()) {
        if (QLocalSocket* socket = server->nextPendingConnection())
            new ClientInstance(socket, this);
    }
}

void InstanceGuardPrivate::newArgsReceived(const QStringList& args)
{
    if (activationFunction)
        activationFunction();
    // Receivers run from the event loop, after "ACK" has been written.
    QMetaObject::invokeMethod(q, [guard = q, args] { emit guard->instanceMessage(args); }, Qt::QueuedConnection);
}
