// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QStringList>

class QWindow;

// Chromium's developer tools for course makers, two ways:
// - the inspector, in a window of the shell itself next to the course: the
//   switch --devtools or the key "inspector" of group [devtools] in
//   vazovazo.config set to true. No network port is opened.
// - the web engine's remote debugging port, on the loopback interface, for
//   outside tools: the switch --devtools-port=<port> or the key "port" of
//   group [devtools] (the switch wins). Every local user can connect to that
//   port and act as the course while it is open, so every start that opens it
//   warns on standard error and in the log, and the window title says so
//   while the program runs. An inherited QTWEBENGINE_REMOTE_DEBUGGING never
//   turns it on. A program running as root opens no port (whoever connects
//   would act with root's powers through the bridge) unless the switch
//   --allow-devtools-port-as-root accepts that risk on the command line;
//   without it the program starts without the port.
namespace DevTools {

// Whether the inspector window is asked for: the switch, or a configured
// value of true, yes, on or 1 (any letter case).
bool inspectorRequested(const QStringList& arguments, const QString& configuredInspector);

// The port asked for, or 0. A value that is not a port between 1 and 65535
// is refused with a warning.
int requestedPort(const QStringList& arguments, const QString& configuredPort);

// The port that may be opened: `port`, or 0 when the process runs as root
// (`effectiveUid` 0) and `arguments` lack --allow-devtools-port-as-root; a
// refusal is reported on standard error and in the log.
int permittedPort(int port, const QStringList& arguments, uint effectiveUid);

// What the window title gets while the port is open.
QString titleNotice(int port);

// Keeps titleNotice(port) at the end of the window's title, whatever sets
// the title later; does nothing for port 0.
void markWindowTitle(QWindow* window, int port);

// Sets the engine's remote debugging address for the port (127.0.0.1:<port>)
// and warns on standard error and in the log that any local user can
// connect, or clears it for 0. Must run before the web engine starts.
void configure(int port);

} // namespace DevTools
