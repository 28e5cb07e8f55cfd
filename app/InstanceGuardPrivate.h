// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QLocalSocket>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class InstanceGuard;
class QLocalServer;
class QLockFile;
class QTimer;

Q_DECLARE_LOGGING_CATEGORY(lcInstanceGuard)

// The state and the protocol of InstanceGuard. A child of the public object;
// every slot runs on the main thread.
class InstanceGuardPrivate : public QObject
{
    Q_OBJECT
public:
    explicit InstanceGuardPrivate(InstanceGuard* owner);
    ~InstanceGuardPrivate() override;

    // Replaces the lock file by one for the current instance id.
    void recreateLockFile();
    // Runs the launch function and arranges auto-close as singleExec and
    // recovery both need it.
    int launchAsMaster(bool autoCloseOnQuit);
    // Takes the lock file (mode 0600) if nobody holds it.
    bool takeLock();
    // Removes the lock file of a master that no longer runs.
    bool removeStaleLock();
    // Removes a lock file that cannot belong to a running instance of this
    // user: empty, unreadable, or naming a process that has ended or that
    // belongs to another user. Leaves every other lock file to QLockFile.
    void clearForeignOrBrokenLock();
    // Creates the server and listens under the server name.
    void listen();
    // Whether the peer of the connected client socket runs as this user.
    bool peerIsThisUser(uint* peerUid) const;
    // The server answering under our name is not this user's: nothing is
    // sent to it, and this start goes on as the master.
    void takeOverFromForeignServer(uint peerUid);

    InstanceGuard* q;
    QString instanceID;
    QString lockName;
    // The local server's name: its full path in the private runtime
    // directory. Empty, like lockName, while that directory cannot be trusted.
    QString serverName;
    QLocalServer* server = nullptr;
    std::unique_ptr<QLockFile> lockFile;
    bool master = false;
    bool autoRecovery = false;
    bool global = false;
    bool autoClose = false;
    bool running = false;
    std::function<int()> launchFunction = [] { return 0; };
    std::function<void()> activationFunction;
    QLocalSocket* clientSocket = nullptr;
    QTimer* clientTimer = nullptr;

    static constexpr int kClientTimeoutMs = 5000;
    static constexpr int kStaleLockGraceMs = 500;
    static constexpr int kLockWriteGraceMs = 100;

public slots:
    void startInstance();
    void recover(int exitCode);
    bool recoverAction();
    void sendArgs();
    void clientConnected();
    void performSend(const QStringList& arguments);
    void sendResultReady();
    void clientError(QLocalSocket::LocalSocketError error);
    void newConnection();
    void newArgsReceived(const QStringList& args);
};
