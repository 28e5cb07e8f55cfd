// SPDX-License-Identifier: Apache-2.0
#include "DevTools.h"

#include <QLoggingCategory>
#include <QtGlobal>

namespace {

Q_LOGGING_CATEGORY(lcDevTools, "app.devtools")

const QString kSwitch = QStringLiteral("--devtools-port=");
const QString kInspectorSwitch = QStringLiteral("--devtools");
const char kEngineVariable[] = "QTWEBENGINE_REMOTE_DEBUGGING";

int parsePort(const QString& text, const char* where)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    if (!ok || port < 1 || port > 65535) {
        qCWarning(lcDevTools, "Ignoring the developer tools port '%s' of %s: not a port number",
                  qUtf8Printable(text), where);
        return 0;
    }
    return port;
}

} // namespace

namespace DevTools {

bool inspectorRequested(const QStringList& arguments, const QString& configuredInspector)
{
    if (arguments.contains(kInspectorSwitch))
        return true;
    const QString value = configuredInspector.trimmed().toLower();
    return value == QLatin1String("true") || value == QLatin1String("yes") || value == QLatin1String("on")
        || value == QLatin1String("1");
}

int requestedPort(const QStringList& arguments, const QString& configuredPort)
{
    for (const QString& argument : arguments) {
        if (argument.startsWith(kSwitch))
            return parsePort(argument.mid(kSwitch.size()), "the command line");
    }
    if (!configuredPort.trimmed().isEmpty() && configuredPort.trimmed() != QLatin1String("0"))
        return parsePort(configuredPort, "vazovazo.config");
    return 0;
}

void configure(int port)
{
    if (port <= 0) {
        qunsetenv(kEngineVariable);
        return;
    }
    qputenv(kEngineVariable, QByteArrayLiteral("127.0.0.1:") + QByteArray::number(port));
    qCInfo(lcDevTools, "Developer tools: open http://127.0.0.1:%d in a Chromium-based browser", port);
    qCWarning(lcDevTools,
              "The developer tools port 127.0.0.1:%d is open: any local user can connect to it and read and "
              "act as the course while the program runs. Use --devtools for the inspector window without a port.",
              port);
}

} // namespace DevTools
