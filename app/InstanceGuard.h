// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "InstanceIdentity.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class InstanceGuardPrivate;
class QWindow;

// Lets one instance of the program run per user session. The first process
// to start becomes the master: it holds a lock file and listens on a local
// server, both named after the instance id in the user's private runtime
// directory (PrivateRuntimeDirectory). A
// later process finds the lock taken, sends its argument list to the master,
// waits for the master's "ACK" and exits; it never runs the launch function.
//
// Wire format, later instance to master: a signed 32-bit little-endian length,
// then that many bytes of the argument list (program path first) as UTF-8,
// in the escaped form InstanceMessageDecoder describes (an argument holding
// a line feed stays one argument). The master answers with the three bytes
// "ACK".
//
// Exit codes of a later instance that cannot become master: 0 acknowledged,
// 5 no answer within 5000 ms, the QLocalSocket::LocalSocketError number on a
// socket error, -1 for an answer other than "ACK".
//
// A later process sends nothing to a server that runs as another user (the
// peer's credentials on the socket say so): it goes on as the master. A lock
// file that is empty, unreadable or names a process that has ended or
// belongs to another user is stale and taken over.
//
// Everything runs on the main thread; logging uses the category
// "InstanceGuard".
class InstanceGuard : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString instanceID READ instanceID WRITE setInstanceID RESET resetInstanceID NOTIFY instanceIDChanged)
    Q_PROPERTY(bool autoRecovery READ autoRecovery WRITE setAutoRecovery NOTIFY autoRecoveryChanged)
    Q_PROPERTY(bool global READ isGlobal WRITE setGlobal)

public:
    explicit InstanceGuard(QObject* parent = nullptr);
    ~InstanceGuard() override;

    QString instanceID() const;
    bool autoRecovery() const;
    bool isGlobal() const;
    // Path of the lock file for the current id.
    QString lockFileName() const;

    Q_INVOKABLE bool isMaster() const;

    // The function the master runs before its event loop (0 means success).
    // Refused while singleExec runs.
    bool setLaunchFunction(const std::function<int()>& function);

    // When another instance's arguments arrive, the window (if it still
    // exists) is shown, raised, alerted and asked for activation.
    void setActivationWindow(QWindow* window);

    // The guard's names and lock verdict (InstanceIdentity says more).
    static QString defaultInstanceID(bool global);
    static QString lockFileNameFor(const QString& instanceID);
    static QString serverNameFor(const QString& instanceID);
    using LockVerdict = InstanceIdentity::LockVerdict;
    static LockVerdict judgeLock(const QString& lockFileName, qint64* ownerPid = nullptr, QString* why = nullptr);
    static bool lockHeldByRunningProcess(const QString& lockFileName);

public slots:
    int singleExec(bool autoClose = true);
    void closeInstance();
    bool setInstanceID(const QString& instanceID);
    bool resetInstanceID();
    void setAutoRecovery(bool autoRecovery);
    bool setGlobal(bool global, bool recreateId = true);

signals:
    void instanceMessage(QStringList arguments);
    void instanceIDChanged(QString instanceID);
    void autoRecoveryChanged(bool autoRecovery);

private:
    friend class InstanceGuardPrivate;
    InstanceGuardPrivate* d;
};
