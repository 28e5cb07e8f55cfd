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
// opened once (O_DIRECTORY | O_NOFOLLOW, relative to its opened parent) and
// checked on that descriptor with fstat; its parent must belong to root or
// to this user and, when others may write to it, be sticky, so that nobody
// else can swap the directory for another. A directory that fails the check
// is refused, never replaced by a shared place: the caller reports the
// problem and stops.
//
// The descriptor stays open for the life of the process, and the files the
// program makes there (the lock, the socket, copies, downloads) are made
// relative to it, through anchoredPath() ("/proc/self/fd/<n>"): a path
// resolved again later could lead elsewhere, the descriptor cannot.
//
// current() checks again on each call: a tmp cleaner that removed the
// fallback directory only makes the next call create it again, and a
// directory whose path no longer leads to the opened one is refused. Safe on
// any thread.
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
    // The usable directory as "/proc/self/fd/<n>", the descriptor it was
    // opened and checked on; empty when it cannot be trusted. Names made
    // from it reach that directory even if its path has been changed since.
    static QString anchoredPath();
    // `path` with a leading private runtime directory (as path() names it)
    // replaced by the descriptor it was opened on; any other path unchanged.
    static QString anchor(const QString& path);

    // Resolution from explicit inputs (tests). Opens and checks the same way
    // as current(), but keeps no descriptor.
    static Resolution resolve(const QString& runtimeDir, const QString& tempFolder, uint uid);

    // Empty when `path` is a directory (not a link) owned by `uid`, usable by
    // its owner and closed to group and others; else what is wrong, naming
    // the path.
    static QString problemWith(const QString& path, uint uid);
    // Empty when a private directory of `uid` may live in the folder `parent`
    // of owner `ownerUid` and mode `mode`: it belongs to root or to `uid`, and
    // if group or others may write to it, it is sticky (only the owner of an
    // entry may then rename or remove it). Else what is wrong, naming it.
    static QString problemWithParent(const QString& parent, uint ownerUid, uint mode, uint uid);

    // Creates a new file in `directory` under a fresh name starting with
    // `prefix`: exclusively and without following a link, mode 0600, and opens
    // `file` on its descriptor with `mode` (which must include writing).
    // Inside the private runtime directory the file is made relative to its
    // descriptor (anchor()). Returns the new file's path as `directory` names
    // it (QFile keeps no name for a descriptor), or an empty string with
    // `error` saying why.
    static QString createExclusiveFile(const QString& directory, const QString& prefix, QFile& file,
                                       QIODevice::OpenMode mode, QString* error = nullptr);

    // Moves `from` to `to` in one step; a link at `to` is replaced, never
    // followed. Both are anchored as createExclusiveFile's are.
    static bool renameIntoPlace(const QString& from, const QString& to, QString* error = nullptr);
};
