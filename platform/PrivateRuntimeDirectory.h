// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QFile>
#include <QString>

// The one directory per user where the files only this user may touch live:
// the single-instance guard's lock file and socket, temporary copies of
// course files and of archive media, and downloads while they arrive.
//
// $XDG_RUNTIME_DIR when it is set to an absolute path that is a directory of
// this user's own, not a link and closed to everyone else; otherwise
// "daveri-<uid>" in the temporary folder, created with mode 0700. Either is
// checked with lstat before use. A fallback directory that fails the check
// (made by another user, a link, open to others) is refused, never replaced
// by a shared place: the caller reports the problem and stops.
//
// Every check runs on each call: a tmp cleaner that removed the fallback
// directory only makes the next call create it again. Safe on any thread.
class PrivateRuntimeDirectory
{
public:
    struct Resolution
    {
        QString path;    // the directory (also when it was refused)
        QString problem; // empty when the directory can be used
        QString note;    // why $XDG_RUNTIME_DIR was passed over, if it was set
        bool usable() const { return problem.isEmpty(); }
    };

    // The directory for this process's environment and user.
    static Resolution current();
    // The usable directory, or an empty string when it cannot be trusted.
    static QString path();

    // Resolution from explicit inputs (tests).
    static Resolution resolve(const QString& runtimeDir, const QString& tempFolder, uint uid);

    // Empty when `path` is a directory (not a link) owned by `uid`, usable by
    // its owner and closed to group and others; else what is wrong, naming
    // the path.
    static QString problemWith(const QString& path, uint uid);

    // Creates a new file in `directory` under a fresh name starting with
    // `prefix`: exclusively and without following a link, mode 0600, and opens
    // `file` on its descriptor with `mode` (which must include writing).
    // Returns the new file's path (QFile keeps no name for a descriptor), or
    // an empty string with `error` saying why.
    static QString createExclusiveFile(const QString& directory, const QString& prefix, QFile& file,
                                       QIODevice::OpenMode mode, QString* error = nullptr);

    // Moves `from` to `to` in one step; a link at `to` is replaced, never
    // followed.
    static bool renameIntoPlace(const QString& from, const QString& to, QString* error = nullptr);
};
