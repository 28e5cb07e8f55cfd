// SPDX-License-Identifier: Apache-2.0
#include "InstanceGuard.h"

#include "InstanceGuardPrivate.h"
#include "InstanceIdentity.h"
#include "PrivateRuntimeDirectory.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLockFile>
#include <QPointer>
#include <QWindow>


// Defines the category declared in InstanceGuardPrivate.h, which ClientInstance also logs under.
Q_LOGGING_CATEGORY(lcInstanceGuard, "InstanceGuard")

InstanceGuard::InstanceGuard(QObject* parent)
    : QObject(parent)
    , d(new InstanceGuardPrivate(this))
{
    // Gives the new guard the default id for global false, and with it its lock file and server
    // name.
    resetInstanceID();
}

// The private part is a child and goes with the object; its lock file is
// released with it.
InstanceGuard::~InstanceGuard() = default;

QString InstanceGuard::defaultInstanceID(bool global)
{
    return InstanceIdentity::defaultInstanceID(global);
}

QString InstanceGuard::lockFileNameFor(const QString& instanceID)
{
    return InstanceIdentity::lockFileNameFor(instanceID);
}

QString InstanceGuard::serverNameFor(const QString& instanceID)
{
    return InstanceIdentity::serverNameFor(instanceID);
}

InstanceGuard::LockVerdict InstanceGuard::judgeLock(const QString& lockFileName, qint64* ownerPid, QString* why)
{
    return InstanceIdentity::judgeLock(lockFileName, ownerPid, why);
}

bool InstanceGuard::lockHeldByRunningProcess(const QString& lockFileName)
{
    return InstanceIdentity::lockHeldByRunningProcess(lockFileName);
}

QString InstanceGuard::instanceID() const
{
    return d->instanceID;
}

bool InstanceGuard::autoRecovery() const
{
    return d->autoRecovery;
}

bool InstanceGuard::isGlobal() const
{
    return d->global;
}

QString InstanceGuard::lockFileName() const
{
    return d->lockName;
}

bool InstanceGuard::isMaster() const
{
    return d->master;
}

bool InstanceGuard::setLaunchFunction(const std::function<int()>& function)
{
    if (d->running)
        return false;
    // An empty function becomes one returning 0, so launchAsMaster can always call it.
    d->launchFunction = function ? function : [] { return 0; };
    return true;
}

void InstanceGuard::setActivationWindow(QWindow* window)
{
    // A window deleted later is skipped instead of being touched.
    QPointer<QWindow> weak(window);
    d->activationFunction = [weak] {
        if (!weak)
            return;
        weak->show();
        weak->raise();
        // A duration of 0 keeps the alert until the window is activated.
        weak->alert(0);
        weak->requestActivate();
    };
}

int InstanceGuard::singleExec(bool autoClose)
{
    if (d->lockName.isEmpty()) {
        // Never a shared place instead: without its private directory the
        // guard cannot run safely, and neither can the program.
        qCCritical(lcInstanceGuard).noquote()
            << "No private runtime directory:" << PrivateRuntimeDirectory::current().problem;
        return 1;
    }
    // While set, the id, the global flag and the launch function cannot be changed.
    d->running = true;
    d->startInstance();

    int result = 0;
    if (d->master) {
        result = d->launchAsMaster(autoClose);
        // The event loop runs only after a successful launch; a failed launch returns its code at
        // once.
        if (result == 0)
            result = QCoreApplication::exec();
    } else {
        // Stored for recover(): a later instance that takes over as master during the loop
        // launches with it.
        d->autoClose = autoClose;
        d->sendArgs();
        result = QCoreApplication::exec();
        d->autoClose = false;
    }

    d->running = false;
    return result;
}

void InstanceGuard::closeInstance()
{
    if (!d->master)
        return;
    // The server is deleted now rather than with its parent, so later instances stop reaching this
    // process.
    if (d->server) {
        d->server->close();
        delete d->server;
        d->server = nullptr;
    }
    d->lockFile->unlock();
    // With the lock released and master false, a new start can become master, and the id may be
    // changed again.
    d->master = false;
}

bool InstanceGuard::setInstanceID(const QString& instanceID)
{
    if (d->running || d->master)
        return false;
    // The same id keeps the current lock file and emits nothing.
    if (instanceID != d->instanceID) {
        d->instanceID = instanceID;
        d->recreateLockFile();
        emit instanceIDChanged(instanceID);
    }
    return true;
}

bool InstanceGuard::resetInstanceID()
{
    if (d->running || d->master)
        return false;
    // Unlike setInstanceID, this emits no instanceIDChanged, even when the id changes.
    d->instanceID = defaultInstanceID(d->global);
    d->recreateLockFile();
    return true;
}

void InstanceGuard::setAutoRecovery(bool autoRecovery)
{
    if (autoRecovery == d->autoRecovery)
        return;
    d->autoRecovery = autoRecovery;
    emit autoRecoveryChanged(autoRecovery);
}

bool InstanceGuard::setGlobal(bool global, bool recreateId)
{
    if (d->running || d->master)
        return false;
    d->global = global;
    // The global flag chooses the default id. With recreateId false, the current id and lock file
    // stay.
    return recreateId ? resetInstanceID() : true;
}
