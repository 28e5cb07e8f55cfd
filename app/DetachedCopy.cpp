// SPDX-License-Identifier: Apache-2.0
#include "Startup.h"

#include <QCoreApplication>
#include <QFile>

#include <cstring>

#include <limits.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

bool startDetachedCopy(const std::vector<std::string>& arguments)
{
    // The running program's own file, by its link in /proc: the same file
    // whatever the current directory and PATH say.
    std::string program;
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length > 0 && size_t(length) < sizeof buffer)
        program.assign(buffer, size_t(length));
    else
        program = QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (size_t i = 1; i < arguments.size(); ++i)
        argv.push_back(const_cast<char*>(arguments[i].c_str()));
    argv.push_back(nullptr);

    // A session of its own, as a program started from the desktop has: the
    // copy outlives this process and its terminal's job control.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int result = ::posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        qCritical("Cannot start '%s' again: %s", program.c_str(), std::strerror(result));
        return false;
    }
    return true;
}
