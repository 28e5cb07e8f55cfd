// SPDX-License-Identifier: Apache-2.0
#include "InstanceIdentity.h"

#include "PrivateRuntimeDirectory.h"
#include "SessionIdentity.h"

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QRegularExpression>
#include <QSysInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

// The name part keeps at most 8 characters after anything outside letters, digits and '_' is
// removed from the lower-cased application name. For example, "My-App 2" becomes "my-app 2", then
// "myapp2", and all six characters are kept.
QString InstanceIdentity::defaultInstanceID(bool global)
{
    static const QRegularExpression invalid(QStringLiteral("[^a-zA-Z0-9_]"));
    QString name = QCoreApplication::applicationName().toLower();
    name.remove(invalid);
    const QByteArray names =
        (QCoreApplication::organizationName() + QLatin1Char('_') + QCoreApplication::applicationName()).toUtf8();
    // The checksum covers the unfiltered, original-case organization and application names. Two
    // applications whose names filter and truncate to the same text therefore still get different
    // ids.
    const quint16 checksum = qChecksum(names.constData(), static_cast<uint>(names.size()), Qt::ChecksumIso3309);

    QString id = QStringLiteral("instanceguard-") + name.left(8) + QLatin1Char('-') + QString::number(checksum, 16);
    // A non-global id adds the session, so each session has its own lock file and server name,
    // while a global id is shared across sessions.
    if (!global)
        id += QLatin1Char('-') + SessionIdentity::current();
    return id;
}

// Both names reach the private runtime directory through the descriptor it
// was opened and checked on, not through its path.
QString InstanceIdentity::lockFileNameFor(const QString& instanceID)
{
    // Callers get an empty name, never a relative one, when the directory is unavailable, and must
    // treat that as "no lock to use".
    const QString directory = PrivateRuntimeDirectory::anchoredPath();
    return directory.isEmpty() ? QString() : directory + QLatin1Char('/') + instanceID + QStringLiteral(".lock");
}

QString InstanceIdentity::serverNameFor(const QString& instanceID)
{
    const QString directory = PrivateRuntimeDirectory::anchoredPath();
    return directory.isEmpty() ? QString() : directory + QLatin1Char('/') + instanceID;
}

namespace {

// The real user id of a running process, from /proc/<pid>/status; false when
// no such process runs.
bool processUser(qint64 pid, uint* uid)
{
    // Failing to open the status file means the process is gone or cannot be inspected; both count
    // as not running.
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
    // A status file without a Uid line gives false, which judgeLock reports as a process that is
    // not running.
    return false;
}

} // namespace

InstanceIdentity::LockVerdict InstanceIdentity::judgeLock(const QString& lockFileName, qint64* ownerPid, QString* why)
{
    struct stat info;
    // lstat examines a symlink itself rather than its target. Only ENOENT means Absent; any other
    // failure, such as a permission error, falls through to reading the lock.
    if (::lstat(QFile::encodeName(lockFileName).constData(), &info) != 0 && errno == ENOENT)
        return LockVerdict::Absent;
    // The QLockFile is only asked for its recorded owner; nothing here locks, unlocks or removes
    // the file.
    QLockFile lock(lockFileName);
    qint64 pid = 0;
    QString host;
    QString application;
    // A pid of zero or below cannot name a real owner, so it is judged like an unreadable lock.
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
    // The lock of this very process is Live; lockHeldByRunningProcess then excludes it separately.
    if (pid == ::getpid())
        return LockVerdict::Live;
    uint uid = 0;
    if (!processUser(pid, &uid)) {
        if (why)
            *why = QStringLiteral("process %1 is not running").arg(pid);
        return LockVerdict::Stale;
    }
    // A pid that now belongs to another user's process, for example a reused pid, cannot be the
    // owner, so the lock is Stale.
    if (uid != uint(::getuid())) {
        if (why)
            *why = QStringLiteral("process %1 belongs to user %2").arg(pid).arg(uid);
        return LockVerdict::Stale;
    }
    return LockVerdict::Live;
}

bool InstanceIdentity::lockHeldByRunningProcess(const QString& lockFileName)
{
    qint64 pid = 0;
    // Live is not enough on its own: a lock owned by this process does not mean another instance
    // is running.
    return judgeLock(lockFileName, &pid) == LockVerdict::Live && pid != ::getpid();
}
