// SPDX-License-Identifier: Apache-2.0
#include "Startup.h"

// The one symbol the shell module exports: the program's executable loads
// the module and calls it when a start needs the full program.
extern "C" __attribute__((visibility("default"))) int daveri_shell_entry(int argc, char** argv)
{
    return shellEntry(argc, argv);
}
