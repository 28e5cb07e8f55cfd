#pragma once

#include <QString>
#include <QStringList>

// Chromium's developer tools for course makers: the web engine's remote
// debugging port, on the loopback interface only. Off unless asked for with
// the switch --devtools-port=<port> or the key "port" of group [devtools] in
// vazovazo.config (the switch wins); an inherited QTWEBENGINE_REMOTE_DEBUGGING
// never turns it on.
namespace DevTools {

// The port asked for, or 0. A value that is not a port between 1 and 65535
// is refused with a warning.
int requestedPort(const QStringList& arguments, const QString& configuredPort);

// Sets the engine's remote debugging address for the port (127.0.0.1:<port>),
// or clears it for 0. Must run before the web engine starts.
void configure(int port);

} // namespace DevTools
