// SPDX-License-Identifier: Apache-2.0
#include "PrivateRuntimeDirectory.h"

#include <QDir>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString quoted(const QString& path)
{
    return QLatin1Char('\'') + path + QLatin1Char('\'');
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString octalMode(mode_t mode)
{
    return QStringLiteral("0%1").arg(uint(mode & 07777), 3, 8, QLatin1Char('0'));
}

} // namespace

PrivateRuntimeDirectory::Resolution PrivateRuntimeDirectory::current()
{
    return resolve(qEnvironmentVariable("XDG_RUNTIME_DIR"), QDir::tempPath(), uint(::getuid()));
}

QString PrivateRuntimeDirectory::path()
{
    const Resolution resolution = current();
    return resolution.usable() ? resolution.path : QString();
}

PrivateRuntimeDirectory::Resolution PrivateRuntimeDirectory::resolve(const QString& runtimeDir,
                                                                     const QString& tempFolder, uint uid)
{
    Resolution resolution;
    if (!runtimeDir.isEmpty()) {
        const QString candidate = QDir::cleanPath(runtimeDir);
        const QString problem = QDir::isAbsolutePath(candidate)
            ? problemWith(candidate, uid)
            : quoted(runtimeDir) + QStringLiteral(" is not an absolute path");
        if (problem.isEmpty()) {
            resolution.path = candidate;
            return resolution;
        }
        resolution.note = QStringLiteral("XDG_RUNTIME_DIR is not used: ") + problem;
    }

    resolution.path = QDir(tempFolder).absolutePath() + QStringLiteral("/daveri-") + QString::number(uid);
    const QByteArray encoded = QFile::encodeName(resolution.path);
    if (::mkdir(encoded.constData(), 0700) == 0) {
        // The umask may have taken bits the owner needs; nobody else can
        // have touched the new directory since (the temporary folder is
        // sticky, and the directory is closed to others).
        ::chmod(encoded.constData(), 0700);
    } else if (errno != EEXIST) {
        resolution.problem = quoted(resolution.path) + QStringLiteral(" cannot be created: ") + systemError(errno);
        return resolution;
    }
    resolution.problem = problemWith(resolution.path, uid);
    return resolution;
}

QString PrivateRuntimeDirectory::problemWith(const QString& path, uint uid)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return quoted(path) + QStringLiteral(" cannot be examined: ") + systemError(errno);
    if (S_ISLNK(info.st_mode))
        return quoted(path) + QStringLiteral(" is a symbolic link");
    if (!S_ISDIR(info.st_mode))
        return quoted(path) + QStringLiteral(" is not a directory");
    if (uint(info.st_uid) != uid)
        return quoted(path) + QStringLiteral(" belongs to user %1, not to this user (%2)").arg(uint(info.st_uid)).arg(uid);
    if (info.st_mode & 077)
        return quoted(path) + QStringLiteral(" is open to other users (mode %1)").arg(octalMode(info.st_mode));
    if ((info.st_mode & 0700) != 0700)
        return quoted(path) + QStringLiteral(" is not usable by its owner (mode %1)").arg(octalMode(info.st_mode));
    return QString();
}

QString PrivateRuntimeDirectory::createExclusiveFile(const QString& directory, const QString& prefix, QFile& file,
                                                     QIODevice::OpenMode mode, QString* error)
{
    const int access = (mode & QIODevice::ReadOnly) ? O_RDWR : O_WRONLY;
    int lastError = EEXIST;
    for (int attempt = 0; attempt < 16 && lastError == EEXIST; ++attempt) {
        const QString name = directory + QLatin1Char('/') + prefix + QLatin1Char('.')
            + QString::number(QRandomGenerator::global()->generate64(), 36);
        const QByteArray encoded = QFile::encodeName(name);
        // O_EXCL with O_CREAT fails on any existing name, a link included;
        // O_NOFOLLOW says the same for readers of this code.
        const int fd = ::open(encoded.constData(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        // Exactly 0600, whatever the umask took away.
        ::fchmod(fd, 0600);
        if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            ::unlink(encoded.constData());
            if (error)
                *error = file.errorString();
            return QString();
        }
        return name;
    }
    if (error)
        *error = QStringLiteral("cannot create a file in ") + quoted(directory) + QStringLiteral(": ")
            + systemError(lastError);
    return QString();
}

bool PrivateRuntimeDirectory::renameIntoPlace(const QString& from, const QString& to, QString* error)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (error)
        *error = QStringLiteral("cannot move ") + quoted(from) + QStringLiteral(" to ") + quoted(to)
            + QStringLiteral(": ") + systemError(errno);
    return false;
}
