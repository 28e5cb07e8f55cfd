// SPDX-License-Identifier: Apache-2.0
#include "DevTools.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QWindow>
#include <QtGlobal>

#include <cstdio>

namespace {

Q_LOGGING_CATEGORY(lcDevTools, "app.devtools")

const QString kSwitch = QStringLiteral("--devtools-port=");
const QString kInspectorSwitch = QStringLiteral("--devtools");
const QString kRootSwitch = QStringLiteral("--allow-devtools-port-as-root");
const char kEngineVariable[] = "QTWEBENGINE_REMOTE_DEBUGGING";

// Returns 1 to 65535, or 0 after a warning that names `where`. Surrounding spaces are accepted: "
// 9222 " gives 9222, while "70000" or "abc" gives 0.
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
    // Only an exact argument matches, so "--devtools-port=9222" does not ask for the inspector.
    if (arguments.contains(kInspectorSwitch))
        return true;
    const QString value = configuredInspector.trimmed().toLower();
    return value == QLatin1String("true") || value == QLatin1String("yes") || value == QLatin1String("on")
        || value == QLatin1String("1");
}

int requestedPort(const QStringList& arguments, const QString& configuredPort)
{
    // The first --devtools-port= argument decides, even when it is refused: "--devtools-port=x"
    // yields 0 without looking at the configured value.
    for (const QString& argument : arguments) {
        if (argument.startsWith(kSwitch))
            return parsePort(argument.mid(kSwitch.size()), "the command line");
    }
    // An empty or "0" configured value means no port, with no warning.
    if (!configuredPort.trimmed().isEmpty() && configuredPort.trimmed() != QLatin1String("0"))
        return parsePort(configuredPort, "vazovazo.config");
    return 0;
}

int permittedPort(int port, const QStringList& arguments, uint effectiveUid)
{
    // Without a port, or when not running as root, the port passes through unchanged.
    if (port <= 0 || effectiveUid != 0)
        return port;
    // Only the command line can grant the root exception. No configured value does.
    if (arguments.contains(kRootSwitch)) {
        const QByteArray text = QStringLiteral("The developer tools port is opened for a program running as root, as "
                                               "%1 asks: any local user who connects acts with root's powers.")
                                    .arg(kRootSwitch)
                                    .toLocal8Bit();
        std::fprintf(stderr, "%s\n", text.constData());
        qCWarning(lcDevTools, "%s", text.constData());
        return port;
    }
    const QByteArray text =
        QStringLiteral("The developer tools port %1 stays closed: the program runs as root, and any local user who "
                       "connected would act with root's powers. Run it as a normal user, use --devtools for the "
                       "inspector window, or add %2 to accept that risk.")
            .arg(port)
            .arg(kRootSwitch)
            .toLocal8Bit();
    std::fprintf(stderr, "%s\n", text.constData());
    qCWarning(lcDevTools, "%s", text.constData());
    return 0;
}

QString titleNotice(int port)
{
    return QStringLiteral(" [developer tools port 127.0.0.1:%1 open to every local user]").arg(port);
}

void markWindowTitle(QWindow* window, int port)
{
    if (!window || port <= 0)
        return;
    const QString notice = titleNotice(port);
    // The connection keeps the lambda; the window as context ends the connection with it, and the
    // weak pointer guards the call.
    QPointer<QWindow> weak(window);
    const auto mark = [weak, notice] {
        // The endsWith check stops the repeat when setTitle here emits windowTitleChanged again.
        // Without it, each change would append the notice once more, endlessly.
        if (weak && !weak->title().endsWith(notice))
            weak->setTitle(weak->title() + notice);
    };
    // The title is set again by the course (a SCORM player names its item):
    // the notice goes back on each time.
    QObject::connect(window, &QWindow::windowTitleChanged, window, mark);
    // Marks the title the window has now.
    mark();
}

void configure(int port)
{
    if (port <= 0) {
        // Clears any inherited value, so the environment alone never opens the port.
        qunsetenv(kEngineVariable);
        return;
    }
    qputenv(kEngineVariable, QByteArrayLiteral("127.0.0.1:") + QByteArray::number(port));
    qCInfo(lcDevTools, "Developer tools: open http://127.0.0.1:%d in a Chromium-based browser", port);
    const QByteArray warning =
        QStringLiteral("The developer tools port 127.0.0.1:%1 is open: any local user can connect to it and read and "
                       "act as the course while the program runs. Use --devtools for the inspector window without a "
                       "port.")
            .arg(port)
            .toLocal8Bit();
    std::fprintf(stderr, "%s\n", warning.constData());
    qCWarning(lcDevTools, "%s", warning.constData());
}

} // namespace DevTools
