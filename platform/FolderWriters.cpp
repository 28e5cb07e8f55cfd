// SPDX-License-Identifier: Apache-2.0
#include "FolderWriters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

namespace {

QString octalMode(mode_t mode)
{
    return QStringLiteral("0%1").arg(uint(mode & 07777), 3, 8, QLatin1Char('0'));
}

QString userName(uid_t uid)
{
    const passwd* entry = ::getpwuid(uid);
    return entry ? QStringLiteral("user %1 (%2)").arg(QString::fromLocal8Bit(entry->pw_name)).arg(uint(uid))
                 : QStringLiteral("user %1").arg(uint(uid));
}

QString groupName(gid_t gid)
{
    const group* entry = ::getgrgid(gid);
    return entry ? QStringLiteral("group %1 (%2)").arg(QString::fromLocal8Bit(entry->gr_name)).arg(uint(gid))
                 : QStringLiteral("group %1").arg(uint(gid));
}

} // namespace

namespace FolderWriters {

QStringList othersWhoCanChange(const QString& path, uint uid)
{
    QStringList found;
    // The folders actually used: a link on the way leads elsewhere, and it
    // is that place whose writers count.
    QString folder = QFileInfo(path).canonicalFilePath();
    if (folder.isEmpty())
        return {QLatin1Char('\'') + path + QStringLiteral("' does not exist")};
    for (;;) {
        struct stat info;
        const QString quoted = QLatin1Char('\'') + folder + QLatin1Char('\'');
        if (::stat(QFile::encodeName(folder).constData(), &info) != 0) {
            found.append(quoted + QStringLiteral(" cannot be examined: ")
                         + QString::fromLocal8Bit(std::strerror(errno)));
        } else {
            const bool sticky = info.st_mode & S_ISVTX;
            if (uint(info.st_uid) != uid && info.st_uid != 0)
                found.append(quoted + QStringLiteral(" belongs to ") + userName(info.st_uid));
            if ((info.st_mode & S_IWOTH) && !sticky)
                found.append(quoted + QStringLiteral(" can be written by every user (mode %1)")
                                          .arg(octalMode(info.st_mode)));
            else if ((info.st_mode & S_IWGRP) && !sticky)
                found.append(quoted + QStringLiteral(" can be written by ") + groupName(info.st_gid)
                             + QStringLiteral(" (mode %1)").arg(octalMode(info.st_mode)));
        }
        if (folder == QLatin1String("/"))
            break;
        const int slash = folder.lastIndexOf(QLatin1Char('/'));
        folder = slash <= 0 ? QStringLiteral("/") : folder.left(slash);
    }
    return found;
}

} // namespace FolderWriters
