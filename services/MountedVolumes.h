// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QList>
#include <QString>

// The mounted volumes as the page sees them, in mount-table order: the same
// volumes, fields and values as QStorageInfo::mountedVolumes(), from one read
// of the mount table, one listing of the disk labels and one statvfs per
// mount. (QStorageInfo reads the whole table again for every volume, which
// makes the listing grow with the square of the mounts.)
struct MountedVolume
{
    QString name;        // the file system's label, or empty
    QString rootPath;    // the mount point
    QString displayName; // the label, or the mount point
    bool isValid = false;
    bool isReady = false;
    bool isReadOnly = false;
};

namespace MountedVolumes {

// Real file systems: pseudo ones (below /dev, /proc, /sys, /var/run and
// /var/lock, rootfs, rpc_pipefs, and those without a device path, tmpfs
// excepted) and empty ones other than the root are left out.
QList<MountedVolume> list();

} // namespace MountedVolumes
