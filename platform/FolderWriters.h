// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QStringList>

// Who besides this user can change what a folder holds: a folder that other
// users can write to, or that belongs to another user, lets them swap the
// files in it, and a folder above it the folders in it. A course run from
// such a place runs whatever they put there, with the shell's powers.
namespace FolderWriters {

// One line per folder from `path` (its real location, links resolved) up to
// the root that others can change: writable by its group or by every user
// without the sticky bit, or owned by a user other than `uid` and root.
// Each line names the folder and who can write it, e.g.
// "'/srv/courses' can be written by every user (mode 0777)". Empty when
// nobody else can; a path that does not exist gives one line saying so.
QStringList othersWhoCanChange(const QString& path, uint uid);

} // namespace FolderWriters
