#include "InstanceGuard.h"

#include "InstanceGuardPrivate.h"
#include "SessionIdentity.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocalServer>
#include <QLockFile>
#include <QPointer>
#include <QRegularExpression>
#include <QWindow>

#include <cerrno>
#include <csignal>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcInstanceGuard, "InstanceGuard")

InstanceGuard::InstanceGuard(QObject* parent)
    : QObject(parent)
    , d(new InstanceGuardPrivate(this))
{
    resetInstanceID();
}

// The private part is a child and goes with the object; its lock file is
// released with it.
InstanceGuard::~InstanceGuard() = default;

QString InstanceGuard::defaultInstanceID(bool global)
{
    static const QRegularExpression invalid(QStringLiteral("[^a-zA-Z0-9_]"));
    QString name = QCoreApplication::applicationName().toLower();
    name.remove(invalid);
    const QByteArray names =
        (QCoreApplication::organizationName() + QLatin1Char('_') + QCoreApplication::applicationName()).toUtf8();
    const quint16 checksum = qChecksum(names.constData(), static_cast<uint>(names.size()), Qt::ChecksumIso3309);

    QString id = QStringLiteral("instanceguard-") + name.left(8) + QLatin1Char('-') + QString::number(checksum, 16);
    if (!global)
        id += QLatin1Char('-') + SessionIdentity::current();
    return id;
}

QString InstanceGuard::lockFileNameFor(const QString& instanceID)
{
    return QDir(QDir::tempPath()).absolutePath() + QLatin1Char('/') + instanceID + QStringLiteral(".lock");
}

bool InstanceGuard::lockHeldByRunningProcess(const QString& lockFileName)
{
    QLockFile lock(lockFileName);
    qint64 pid = 0;
    QString host;
    QString application;
    if (!lock.getLockInfo(&pid, &host, &application) || pid <= 0 || pid == ::getpid())
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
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
    d->launchFunction = function ? function : [] { return 0; };
    return true;
}

void InstanceGuard::setActivationWindow(QWindow* window)
{
    QPointer<QWindow> weak(window);
    d->activationFunction = [weak] {
        if (!weak)
            return;
        weak->show();
        weak->raise();
        weak->alert(0);
        weak->requestActivate();
    };
}

int InstanceGuard::singleExec(bool autoClose)
{
    d->running = true;
    d->startInstance();

    int result = 0;
    if (d->master) {
        result = d->launchAsMaster(autoClose);
        if (result == 0)
            result = QCoreApplication::exec();
    } else {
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
    if (d->server) {
        d->server->close();
        delete d->server;
        d->server = nullptr;
    }
    d->lockFile->unlock();
    d->master = false;
}

bool InstanceGuard::setInstanceID(const QString& instanceID)
{
    if (d->running || d->master)
        return false;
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
    return recreateId ? resetInstanceID() : true;
}
