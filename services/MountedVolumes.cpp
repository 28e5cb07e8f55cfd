// SPDX-License-Identifier: Apache-2.0
#include "MountedVolumes.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QVector>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mntent.h>
#include <paths.h>
#include <stdio.h>
#include <sys/statvfs.h>

namespace MountedVolumes {

namespace {

struct Entry
{
    QString dir;
    QByteArray type;
    QByteArray device;
};

// Whether dirName is parent or the same as the folder `parent`.
bool isParentOf(const QString& parent, const QString& dirName)
{
    return dirName.startsWith(parent)
        && (dirName.size() == parent.size() || parent.endsWith(QLatin1Char('/'))
            || dirName.at(parent.size()) == QLatin1Char('/'));
}

bool isPseudo(const Entry& entry)
{
    for (const char* place : {"/dev", "/proc", "/sys", "/var/run", "/var/lock"}) {
        if (isParentOf(QLatin1String(place), entry.dir))
            return true;
    }
    if (entry.type == "tmpfs")
        return false;
    if (entry.type == "rootfs" || entry.type == "rpc_pipefs")
        return true;
    return !entry.device.startsWith('/');
}

QVector<Entry> readMountTable()
{
    QVector<Entry> entries;
    FILE* table = ::setmntent(_PATH_MOUNTED, "r");
    if (!table)
        return entries;
    mntent mount;
    QByteArray buffer(4096, Qt::Uninitialized);
    while (::getmntent_r(table, &mount, buffer.data(), buffer.size())) {
        entries.append({QFile::decodeName(mount.mnt_dir), QByteArray(mount.mnt_type),
                        QByteArray(mount.mnt_fsname)});
    }
    ::endmntent(table);
    return entries;
}

// "\x20"-style escapes of the label links' names.
QString decodeLabel(const QByteArray& encoded)
{
    QByteArray decoded;
    decoded.reserve(encoded.size());
    for (int i = 0; i < encoded.size(); ++i) {
        if (encoded.at(i) == '\\' && i + 3 < encoded.size() && encoded.at(i + 1) == 'x') {
            bool ok = false;
            const int code = encoded.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                decoded.append(char(code));
                i += 3;
                continue;
            }
        }
        decoded.append(encoded.at(i));
    }
    return QString::fromUtf8(decoded);
}

// Device path -> label, from the links in /dev/disk/by-label; the first
// link found for a device wins.
QHash<QString, QString> readLabels()
{
    QHash<QString, QString> labels;
    const QDir dir(QStringLiteral("/dev/disk/by-label"));
    const QFileInfoList links = dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& link : links) {
        if (!link.isSymLink())
            continue;
        const QString target = link.symLinkTarget();
        if (!labels.contains(target))
            labels.insert(target, decodeLabel(QFile::encodeName(link.fileName())));
    }
    return labels;
}

// The path with links and "." and ".." resolved, or empty when it does not
// exist (what QFileInfo::canonicalFilePath gives, without its bookkeeping).
QString canonicalPath(const QString& path)
{
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved))
        return QString();
    return QFile::decodeName(resolved);
}

} // namespace

QList<MountedVolume> list()
{
    const QVector<Entry> entries = readMountTable();
    QList<MountedVolume> volumes;
    if (entries.isEmpty())
        return volumes;
    // The first entry of each mount point: where a path lies is decided by
    // the longest mount point above it, the first in table order among equals.
    QHash<QString, int> firstByDir;
    firstByDir.reserve(entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        if (!firstByDir.contains(entries.at(i).dir))
            firstByDir.insert(entries.at(i).dir, i);
    }
    const auto containing = [&](const QString& canonical) -> int {
        QString path = canonical;
        for (;;) {
            const auto it = firstByDir.constFind(path);
            if (it != firstByDir.constEnd())
                return it.value();
            if (path == QLatin1String("/"))
                return -1;
            const int slash = path.lastIndexOf(QLatin1Char('/'));
            path = slash <= 0 ? QStringLiteral("/") : path.left(slash);
        }
    };
    // The kernel writes each mount point as the path that reaches it, with no
    // links or dot components, so the path is its own real path, unless a
    // later mount covers it or one of its parents (the path then leads into
    // the later file system, elsewhere or nowhere) or the point was deleted.
    // Only those are resolved, which saves a system call per path component.
    QHash<QString, int> lastByDir;
    lastByDir.reserve(entries.size());
    for (int i = 0; i < entries.size(); ++i)
        lastByDir.insert(entries.at(i).dir, i);
    const auto realPath = [&](int index) -> QString {
        const QString& dir = entries.at(index).dir;
        if (!dir.startsWith(QLatin1Char('/')) || dir.endsWith(QLatin1String(" (deleted)")))
            return canonicalPath(dir);
        QString path = dir;
        for (;;) {
            const auto it = lastByDir.constFind(path);
            if (it != lastByDir.constEnd() && it.value() > index)
                return canonicalPath(dir);
            if (path == QLatin1String("/"))
                return dir;
            const int slash = path.lastIndexOf(QLatin1Char('/'));
            path = slash <= 0 ? QStringLiteral("/") : path.left(slash);
        }
    };
    QHash<QString, QString> labels;
    bool labelsRead = false;
    const int rootIndex = containing(QStringLiteral("/"));

    for (int index = 0; index < entries.size(); ++index) {
        const Entry& entry = entries.at(index);
        if (isPseudo(entry))
            continue;
        MountedVolume volume;
        const QString canonical = realPath(index);
        const int at = canonical.isEmpty() ? -1 : containing(canonical);
        // Unknown (-1) when the mount point leads nowhere or cannot be asked
        // about: such a volume is listed, empty and invalid, as the toolkit
        // lists it.
        qint64 bytesTotal = -1;
        QByteArray device;
        if (at >= 0) {
            const Entry& mount = entries.at(at);
            volume.rootPath = mount.dir;
            device = mount.device;
            struct statvfs info;
            int result;
            do {
                result = ::statvfs(QFile::encodeName(volume.rootPath).constData(), &info);
            } while (result == -1 && errno == EINTR);
            if (result == 0) {
                volume.isValid = true;
                volume.isReady = true;
                volume.isReadOnly = (info.f_flag & ST_RDONLY) != 0;
                bytesTotal = qint64(info.f_blocks * info.f_frsize);
            }
            if (!labelsRead) {
                labels = readLabels();
                labelsRead = true;
            }
            volume.name = labels.value(QFile::decodeName(device));
        }
        // An empty volume is listed only when it is the root itself.
        if (bytesTotal == 0) {
            // The volume carries the device its own table entry names.
            const bool isRoot = rootIndex >= 0 && entries.at(rootIndex).dir == QLatin1String("/")
                && volume.rootPath == QLatin1String("/") && entry.device == entries.at(rootIndex).device;
            if (!isRoot)
                continue;
        }
        volume.displayName = volume.name.isEmpty() ? volume.rootPath : volume.name;
        volumes.append(volume);
    }
    return volumes;
}

} // namespace MountedVolumes
