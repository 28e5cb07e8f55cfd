// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

// Names and the lock verdict of the single-instance guard, for the guard
// and for the program's quick start, which forwards a later start's
// arguments before the full program is loaded. Qt Core only.
class InstanceIdentity
{
public:
    // The default id for the application's current names: "instanceguard-",
    // up to 8 characters of the lower-case application name (letters,
    // digits, '_'), "-", the CRC-16/X-25 of "<organization>_<application>" in
    // hexadecimal, and unless global "-" and the session (SessionIdentity).
    static QString defaultInstanceID(bool global);

    // The lock file of an id: "<id>.lock" in the private runtime directory,
    // named through its descriptor ("/proc/self/fd/<n>/<id>.lock");
    // empty while that directory cannot be trusted.
    static QString lockFileNameFor(const QString& instanceID);
    // The local server of an id: its full path "<id>" in the private runtime
    // directory, named through its descriptor as the lock is; empty while
    // that directory cannot be trusted.
    static QString serverNameFor(const QString& instanceID);

    enum class LockVerdict { Absent, Live, Stale };
    // What the lock file says about its owner, without touching the file.
    // Stale: empty, unreadable, or naming a process that is not running or
    // runs as another user (`why` says which). Live: any other lock (QLockFile
    // still judges those, e.g. a process of another program).
    static LockVerdict judgeLock(const QString& lockFileName, qint64* ownerPid = nullptr, QString* why = nullptr);

    // Whether the lock file names another process of this user that is still
    // running, without touching the file. Lets a start that will only forward
    // its arguments skip set-up that only a master needs; the lock itself
    // still decides.
    static bool lockHeldByRunningProcess(const QString& lockFileName);
};
