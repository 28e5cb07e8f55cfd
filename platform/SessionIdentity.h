// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

// The part of a per-session identity that tells one user session from
// another. On Linux that is the kernel's login session (the audit session in
// /proc/self/sessionid). Where the kernel reports none (the file is missing or
// holds 4294967295, as inside many containers and services), the real user id
// takes its place, so that two users of one machine never share an identity:
// /tmp, where such identities usually name lock files and sockets, is shared
// by every user.
class SessionIdentity
{
public:
    // The session as lower-case hexadecimal, or "u" followed by the real user
    // id in lower-case hexadecimal when no session is reported. The prefix
    // keeps a user id from ever equalling another user's session number.
    static QString current();

    // The same, reading the session from `sessionFile` instead of the
    // process's own file (tests point it at fixtures).
    static QString fromFile(const QString& sessionFile);

    // The value the kernel writes when a process belongs to no login session.
    static constexpr quint32 kNoSession = 4294967295u;
};
