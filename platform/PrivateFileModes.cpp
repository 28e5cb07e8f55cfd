// SPDX-License-Identifier: Apache-2.0
#include "PrivateFileModes.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString describe(const QString& path, const char* what, int error)
{
    return QLatin1Char('\'') + path + QStringLiteral("' ") + QLatin1String(what) + QStringLiteral(": ")
        + QString::fromLocal8Bit(std::strerror(error));
}

// Narrows the folder open as `fd` and everything below it. `fd` is closed.
// Every entry is reached relative to its folder's descriptor, so a folder
// swapped for a link while the walk runs leads nowhere else.
void closeFolder(int fd, const QString& path, uid_t owner, PrivateFileModes::Repair& repair, int depth)
{
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        repair.problems.append(describe(path, "cannot be examined", errno));
        ::close(fd);
        return;
    }
    if (info.st_uid != owner) {
        ::close(fd);
        return;
    }
    // Only narrowed: a folder the learner made read-only stays so.
    const mode_t wanted = info.st_mode & 0700;
    if ((info.st_mode & 07777) != wanted) {
        if (::fchmod(fd, wanted) == 0)
            ++repair.changed;
        else
            repair.problems.append(describe(path, "cannot be changed", errno));
    }
    // A tree deeper than this was not made by the program.
    if (depth > 64) {
        ::close(fd);
        return;
    }
    DIR* folder = ::fdopendir(fd);
    if (!folder) {
        repair.problems.append(describe(path, "cannot be read", errno));
        ::close(fd);
        return;
    }
    while (dirent* entry = ::readdir(folder)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const QString childPath = path + QLatin1Char('/') + QFile::decodeName(name);
        struct stat child;
        if (::fstatat(::dirfd(folder), name, &child, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                repair.problems.append(describe(childPath, "cannot be examined", errno));
            continue;
        }
        if (S_ISLNK(child.st_mode) || child.st_uid != owner)
            continue;
        if (S_ISDIR(child.st_mode)) {
            const int childFd = ::openat(::dirfd(folder), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (childFd < 0) {
                if (errno != ENOENT)
                    repair.problems.append(describe(childPath, "cannot be opened", errno));
                continue;
            }
            closeFolder(childFd, childPath, owner, repair, depth + 1);
            continue;
        }
        const mode_t wanted = child.st_mode & 0700;
        if ((child.st_mode & 07777) == wanted)
            continue;
        // Never follows a link: one put in the entry's place since it was
        // examined is refused, not changed.
        if (::fchmodat(::dirfd(folder), name, wanted, AT_SYMLINK_NOFOLLOW) == 0)
            ++repair.changed;
        else if (errno != ENOENT && errno != EOPNOTSUPP)
            repair.problems.append(describe(childPath, "cannot be changed", errno));
    }
    ::closedir(folder);
}

} // namespace

namespace PrivateFileModes {

void restrictNewFiles()
{
    ::umask(077);
}

Repair closeTree(const QString& root)
{
    Repair repair;
    const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            repair.problems.append(describe(root, "cannot be opened as a folder (a link is not followed)", errno));
        return repair;
    }
    closeFolder(fd, root, ::geteuid(), repair, 0);
    return repair;
}

} // namespace PrivateFileModes
