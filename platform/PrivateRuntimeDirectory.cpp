// SPDX-License-Identifier: Apache-2.0
#include "PrivateRuntimeDirectory.h"

#include <QDir>
#include <QMutex>
#include <QRandomGenerator>
#include <QVector>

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

// What is wrong with the opened directory `info` names, if anything.
QString problemWithStatus(const QString& path, const struct stat& info, uint uid)
{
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

// Opens `path` as a private directory of `uid`, creating it (mode 0700) when
// `create` is set and it does not exist: its parent is opened first and
// checked, the directory is made and opened relative to the parent's
// descriptor without following a link, and checked on its own descriptor.
// Returns the descriptor, or -1 with `problem` set.
int openPrivate(const QString& path, bool create, uint uid, QString* problem)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    const QByteArray name = QFile::encodeName(path.mid(slash + 1));

    // The parent may be reached through links (a temporary folder that is
    // one); once open, it is the folder that was checked.
    const int parentFd = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
        *problem = quoted(path) + (create ? QStringLiteral(" cannot be created: ") : QStringLiteral(" cannot be examined: "))
            + systemError(errno);
        return -1;
    }
    struct stat parentInfo;
    if (::fstat(parentFd, &parentInfo) != 0) {
        *problem = quoted(parent) + QStringLiteral(" cannot be examined: ") + systemError(errno);
        ::close(parentFd);
        return -1;
    }
    *problem = PrivateRuntimeDirectory::problemWithParent(parent, uint(parentInfo.st_uid), uint(parentInfo.st_mode), uid);
    if (!problem->isEmpty()) {
        ::close(parentFd);
        return -1;
    }

    bool made = false;
    if (create) {
        if (::mkdirat(parentFd, name.constData(), 0700) == 0) {
            made = true;
        } else if (errno != EEXIST) {
            *problem = quoted(path) + QStringLiteral(" cannot be created: ") + systemError(errno);
            ::close(parentFd);
            return -1;
        }
    }
    const int fd = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int openError = errno;
    struct stat info;
    if (fd < 0) {
        // Says what sits there instead of a directory.
        if (::fstatat(parentFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode))
            *problem = problemWithStatus(path, info, uid);
        else
            *problem = quoted(path) + QStringLiteral(" cannot be examined: ") + systemError(openError);
        ::close(parentFd);
        return -1;
    }
    ::close(parentFd);
    if (::fstat(fd, &info) != 0) {
        *problem = quoted(path) + QStringLiteral(" cannot be examined: ") + systemError(errno);
        ::close(fd);
        return -1;
    }
    if (made && uint(info.st_uid) == uid) {
        // The umask may have taken bits the owner needs; the directory is
        // the one just made, whatever happened to the name since.
        ::fchmod(fd, 0700);
        info.st_mode = (info.st_mode & ~07777) | 0700;
    }
    *problem = problemWithStatus(path, info, uid);
    if (!problem->isEmpty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Resolves the directory for the inputs; `fd` receives the descriptor of a
// usable one (else -1).
PrivateRuntimeDirectory::Resolution resolveOpen(const QString& runtimeDir, const QString& tempFolder, uint uid,
                                                int* fd)
{
    PrivateRuntimeDirectory::Resolution resolution;
    *fd = -1;
    if (!runtimeDir.isEmpty()) {
        const QString candidate = QDir::cleanPath(runtimeDir);
        QString problem;
        if (QDir::isAbsolutePath(candidate)) {
            *fd = openPrivate(candidate, false, uid, &problem);
        } else {
            problem = quoted(runtimeDir) + QStringLiteral(" is not an absolute path");
        }
        if (*fd >= 0) {
            resolution.path = candidate;
            return resolution;
        }
        resolution.note = QStringLiteral("XDG_RUNTIME_DIR is not used: ") + problem;
    }
    resolution.path = QDir(tempFolder).absolutePath() + QStringLiteral("/daveri-") + QString::number(uid);
    *fd = openPrivate(resolution.path, true, uid, &resolution.problem);
    return resolution;
}

// A directory opened by current(): its descriptor is never closed, because
// names made from its anchored path may still be in use (the lock file of a
// running guard); a descriptor number reused for another directory would
// lead them there.
struct Anchor
{
    QString key;
    PrivateRuntimeDirectory::Resolution resolution;
    int fd = -1;
};

QMutex& anchorMutex()
{
    static QMutex mutex;
    return mutex;
}

QVector<Anchor>& anchors()
{
    static QVector<Anchor> list;
    return list;
}

// Whether the anchor's directory still exists, is still private, and its
// path still leads to it.
bool stillValid(const Anchor& anchor, uint uid)
{
    struct stat opened;
    struct stat named;
    if (::fstat(anchor.fd, &opened) != 0 || opened.st_nlink == 0
        || !problemWithStatus(anchor.resolution.path, opened, uid).isEmpty())
        return false;
    return ::lstat(QFile::encodeName(anchor.resolution.path).constData(), &named) == 0 && named.st_dev == opened.st_dev
        && named.st_ino == opened.st_ino;
}

QString anchoredName(int fd)
{
    return QStringLiteral("/proc/self/fd/%1").arg(fd);
}

// current() together with the descriptor of a usable directory (else -1).
PrivateRuntimeDirectory::Resolution currentWithDescriptor(int* fd)
{
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString tempFolder = QDir::tempPath();
    const uint uid = uint(::getuid());
    const QString key = runtimeDir + QLatin1Char('\n') + tempFolder;

    QMutexLocker lock(&anchorMutex());
    QVector<Anchor>& list = anchors();
    for (int i = list.size() - 1; i >= 0; --i) {
        if (list.at(i).key != key)
            continue;
        if (stillValid(list.at(i), uid)) {
            *fd = list.at(i).fd;
            return list.at(i).resolution;
        }
        break;
    }
    Anchor anchor;
    anchor.key = key;
    anchor.resolution = resolveOpen(runtimeDir, tempFolder, uid, &anchor.fd);
    *fd = anchor.fd;
    if (anchor.fd >= 0)
        list.append(anchor);
    return anchor.resolution;
}

} // namespace

PrivateRuntimeDirectory::Resolution PrivateRuntimeDirectory::current()
{
    int fd = -1;
    return currentWithDescriptor(&fd);
}

QString PrivateRuntimeDirectory::path()
{
    const Resolution resolution = current();
    return resolution.usable() ? resolution.path : QString();
}

QString PrivateRuntimeDirectory::anchoredPath()
{
    int fd = -1;
    const Resolution resolution = currentWithDescriptor(&fd);
    return resolution.usable() && fd >= 0 ? anchoredName(fd) : QString();
}

QString PrivateRuntimeDirectory::anchor(const QString& path)
{
    // Refreshes the list first: a directory made again after a cleaner
    // removed it is the one new names belong in.
    current();
    QMutexLocker lock(&anchorMutex());
    const QVector<Anchor>& list = anchors();
    // The newest directory of that path: the one the caller was given. A
    // directory whose path was swapped since keeps its descriptor, so what
    // was meant for it never lands where the path leads now.
    for (int i = list.size() - 1; i >= 0; --i) {
        const QString& directory = list.at(i).resolution.path;
        if (path == directory)
            return anchoredName(list.at(i).fd);
        if (path.startsWith(directory) && path.at(directory.size()) == QLatin1Char('/'))
            return anchoredName(list.at(i).fd) + path.mid(directory.size());
    }
    return path;
}

PrivateRuntimeDirectory::Resolution PrivateRuntimeDirectory::resolve(const QString& runtimeDir,
                                                                     const QString& tempFolder, uint uid)
{
    int fd = -1;
    const Resolution resolution = resolveOpen(runtimeDir, tempFolder, uid, &fd);
    if (fd >= 0)
        ::close(fd);
    return resolution;
}

QString PrivateRuntimeDirectory::problemWith(const QString& path, uint uid)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return quoted(path) + QStringLiteral(" cannot be examined: ") + systemError(errno);
    return problemWithStatus(path, info, uid);
}

QString PrivateRuntimeDirectory::problemWithParent(const QString& parent, uint ownerUid, uint mode, uint uid)
{
    if (ownerUid != 0 && ownerUid != uid)
        return quoted(parent) + QStringLiteral(" belongs to user %1, neither to this user (%2) nor to root")
                                    .arg(ownerUid)
                                    .arg(uid);
    if ((mode & 022) && !(mode & S_ISVTX))
        return quoted(parent) + QStringLiteral(" may be written by other users and is not sticky (mode %1)")
                                    .arg(octalMode(mode_t(mode)));
    return QString();
}

QString PrivateRuntimeDirectory::createExclusiveFile(const QString& directory, const QString& prefix, QFile& file,
                                                     QIODevice::OpenMode mode, QString* error)
{
    const int access = (mode & QIODevice::ReadOnly) ? O_RDWR : O_WRONLY;
    const QString anchored = anchor(directory);
    int lastError = EEXIST;
    for (int attempt = 0; attempt < 16 && lastError == EEXIST; ++attempt) {
        const QString leaf = QLatin1Char('/') + prefix + QLatin1Char('.')
            + QString::number(QRandomGenerator::global()->generate64(), 36);
        const QByteArray encoded = QFile::encodeName(anchored + leaf);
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
        return directory + leaf;
    }
    if (error)
        *error = QStringLiteral("cannot create a file in ") + quoted(directory) + QStringLiteral(": ")
            + systemError(lastError);
    return QString();
}

bool PrivateRuntimeDirectory::renameIntoPlace(const QString& from, const QString& to, QString* error)
{
    if (std::rename(QFile::encodeName(anchor(from)).constData(), QFile::encodeName(anchor(to)).constData()) == 0)
        return true;
    if (error)
        *error = QStringLiteral("cannot move ") + quoted(from) + QStringLiteral(" to ") + quoted(to)
            + QStringLiteral(": ") + systemError(errno);
    return false;
}
