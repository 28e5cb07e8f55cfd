#include "InstanceGuard.h"

#include "InstanceGuardPrivate.h"
#include "PrivateRuntimeDirectory.h"
#include "SessionIdentity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLockFile>
#include <QPointer>
#include <QRegularExpression>
#include <QSysInfo>
#include <QWindow>

#include <cerrno>
#include <sys/stat.h>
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
    const QString directory = PrivateRuntimeDirectory::path();
    return directory.isEmpty() ? QString() : directory + QLatin1Char('/') + instanceID + QStringLiteral(".lock");
}

QString InstanceGuard::serverNameFor(const QString& instanceID)
{
    const QString directory = PrivateRuntimeDirectory::path();
    return directory.isEmpty() ? QString() : directory + QLatin1Char('/') + instanceID;
}

namespace {

// The real user id of a running process, from /proc/<pid>/status; false when
// no such process runs.
bool processUser(qint64 pid, uint* uid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // Read to the end at once: the file is generated and small.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("Uid:")) {
            bool ok = false;
            *uid = line.mid(4).simplified().split(' ').value(0).toUInt(&ok);
            return ok;
        }
    }
    return false;
}

} // namespace

InstanceGuard::LockVerdict InstanceGuard::judgeLock(const QString& lockFileName, qint64* ownerPid, QString* why)
{
    struct stat info;
    if (::lstat(QFile::encodeName(lockFileName).constData(), &info) != 0 && errno == ENOENT)
        return LockVerdict::Absent;
    QLockFile lock(lockFileName);
    qint64 pid = 0;
    QString host;
    QString application;
    if (!lock.getLockInfo(&pid, &host, &application) || pid <= 0) {
        if (why)
            *why = QStringLiteral("it is empty or unreadable");
        return LockVerdict::Stale;
    }
    if (ownerPid)
        *ownerPid = pid;
    // A lock written on another machine (a shared home) is left to QLockFile.
    if (!host.isEmpty() && host != QSysInfo::machineHostName())
        return LockVerdict::Live;
    if (pid == ::getpid())
        return LockVerdict::Live;
    uint uid = 0;
    if (!processUser(pid, &uid)) {
        if (why)
            *why = QStringLiteral("process %1 is not running").arg(pid);
        return LockVerdict::Stale;
    }
    if (uid != uint(::getuid())) {
        if (why)
            *why = QStringLiteral("process %1 belongs to user %2").arg(pid).arg(uid);
        return LockVerdict::Stale;
    }
    return LockVerdict::Live;
}

bool InstanceGuard::lockHeldByRunningProcess(const QString& lockFileName)
{
    qint64 pid = 0;
    return judgeLock(lockFileName, &pid) == LockVerdict::Live && pid != ::getpid();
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
    if (d->lockName.isEmpty()) {
        // Never a shared place instead: without its private directory the
        // guard cannot run safely, and neither can the program.
        qCCritical(lcInstanceGuard).noquote()
            << "No private runtime directory:" << PrivateRuntimeDirectory::current().problem;
        return 1;
    }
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
