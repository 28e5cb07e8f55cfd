// SPDX-License-Identifier: Apache-2.0
#include "PrivateFileModes.h"
#include "QuickStart.h"

#include <QString>

#include <cstdio>
#include <string>

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#ifndef DAVERI_APPLICATION_NAME
#define DAVERI_APPLICATION_NAME "Daveri"
#endif
#ifndef DAVERI_URL_SCHEMES
#define DAVERI_URL_SCHEMES ""
#endif
#ifndef DAVERI_DESKTOP_ENTRY
#define DAVERI_DESKTOP_ENTRY ""
#endif

namespace {

const char kShellModule[] = "daveri-shell.so";

// The shell module beside the program's real file; a copy of a build-tree
// program elsewhere finds it on its run path (the build folder) instead.
void* loadShell()
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length > 0 && size_t(length) < sizeof buffer) {
        std::string path(buffer, size_t(length));
        path.erase(path.find_last_of('/') + 1);
        path += kShellModule;
        if (::access(path.c_str(), F_OK) == 0)
            return ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    }
    return ::dlopen(kShellModule, RTLD_LAZY | RTLD_LOCAL);
}

} // namespace

// A start that only relaunches or forwards its arguments to a running
// master is done before the web engine and the documents are loaded, which
// would otherwise cost most of its time; every other start loads the shell
// module and runs it with the same arguments.
int main(int argc, char** argv)
{
    // Before anything writes a file: everything the program and the
    // processes it starts create (stores and their journals, the log,
    // copies) is the learner's alone.
    PrivateFileModes::restrictNewFiles();
    const QuickStart::Build build{QStringLiteral("Ravozadar"), QString::fromUtf8(DAVERI_APPLICATION_NAME),
                                  QStringLiteral(DAVERI_URL_SCHEMES), QStringLiteral(DAVERI_DESKTOP_ENTRY)};
    int exitCode = 0;
    if (QuickStart::run(argc, argv, build, &exitCode))
        return exitCode;

    void* shell = loadShell();
    using Entry = int (*)(int, char**);
    Entry entry = shell ? reinterpret_cast<Entry>(::dlsym(shell, "daveri_shell_entry")) : nullptr;
    if (!entry) {
        std::fprintf(stderr, "%s: cannot load %s: %s\n", argv[0], kShellModule, ::dlerror());
        return 1;
    }
    return entry(argc, argv);
}
