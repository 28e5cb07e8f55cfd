// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

// The part of a start that runs before the full program (the web engine,
// the documents and everything they use) is loaded, and is all that two
// roles of a start need:
//
// - the relauncher: without "--disable-web-security" among the arguments it
//   starts a copy of the program with the same arguments and the switch
//   added, in a session of its own, and is done (exit code 0);
// - a later instance: when the single-instance lock names a running process
//   of this user and the server under the instance id answers as this user,
//   it sends the argument list, waits for "ACK" as the guard does (5000 ms,
//   restarted on every partial answer) and is done with the guard's exit
//   code, its warnings appended to the log file.
//
// Whenever it cannot be sure it would behave exactly as the full program (an
// argument it does not know, a private runtime directory that needs a word
// in the log, no master to reach, a server of another user), it has done
// nothing the full program would notice and says so: the full program then
// runs with the same arguments and decides everything itself.
//
// Qt Core only; no application object is created.
class QuickStart
{
public:
    struct Build
    {
        QString organizationName;
        QString applicationName;
        // Space-separated URL schemes and the installed desktop entry, as the
        // application object registers them in every role.
        QString urlSchemes;
        QString desktopEntry;
    };

    // True when this start is done; *exitCode is then its exit code.
    static bool run(int argc, char** argv, const Build& build, int* exitCode);

    // Whether every argument after the program is one a quick start knows:
    // the web security switch (any letter case), "--open-uri...", or text
    // that does not begin with '-' (a link, as a desktop passes it). Any
    // other option may be the toolkit's or the program's own.
    static bool knowsArguments(const QStringList& arguments);
};
