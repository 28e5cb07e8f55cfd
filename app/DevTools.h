// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QStringList>

// Chromium's developer tools for course makers, two ways:
// - the inspector, in a window of the shell itself next to the course: the
//   switch --devtools or the key "inspector" of group [devtools] in
//   vazovazo.config set to true. No network port is opened.
// - the web engine's remote debugging port, on the loopback interface, for
//   outside tools: the switch --devtools-port=<port> or the key "port" of
//   group [devtools] (the switch wins). Every local user can connect to that
//   port and act as the course while it is open, so every start that opens it
//   logs a warning saying so. An inherited QTWEBENGINE_REMOTE_DEBUGGING never
//   turns it on.
namespace DevTools {

// Whether the inspector window is asked for: the switch, or a configured
// value of true, yes, on or 1 (any letter case).
bool inspectorRequested(const QStringList& arguments, const QString& configuredInspector);

// The port asked for, or 0. A value that is not a port between 1 and 65535
// is refused with a warning.
int requestedPort(const QStringList& arguments, const QString& configuredPort);

// Sets the engine's remote debugging address for the port (127.0.0.1:<port>)
// and warns that any local user can connect, or clears it for 0. Must run
// before the web engine starts.
void configure(int port);

} // namespace DevTools
