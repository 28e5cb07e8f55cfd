#include "Startup.h"

#include "DesktopBridge.h"
#include "InstanceGuard.h"
#include "PathsManager.h"
#include "RequestInterceptor.h"
#include "SettingsManager.h"
#include "ShellApplication.h"
#include "StateManager.h"

#include <QDir>
#include <QGuiApplication>
#include <QNetworkProxyFactory>
#include <QOpenGLContext>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QUrl>
#include <QtWebEngine/qtwebengineglobal.h>
#include <QtQml/qqml.h>

#include <QZXing.h>
#include <QZXingFilter.h>

#include <memory>

namespace {

// The engine slot: filled by the start-up function, emptied on aboutToQuit.
QQmlApplicationEngine* g_engine = nullptr;

// The single-instance guard of a running instance, while it exists.
InstanceGuard* g_guard = nullptr;

const QString kWebSecuritySwitch = QStringLiteral("--disable-web-security");

void registerElementTypes()
{
    qmlRegisterType<QZXing>("QZXing", 2, 3, "QZXing");
    qmlRegisterType<QZXingFilter>("QZXing", 2, 3, "QZXingFilter");
    DesktopBridge::registerType();
}

// Whether this start may run the engine: the switch is present and no
// running process holds the single-instance lock. A guess only; the guard
// decides, and startShell makes up for a wrong guess.
bool mayBecomeMaster(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (!hasWebSecuritySwitch(arguments))
        return false;
    return !InstanceGuard::lockHeldByRunningProcess(
        InstanceGuard::lockFileNameFor(InstanceGuard::defaultInstanceID(false)));
}

} // namespace

bool hasWebSecuritySwitch(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        if (argument.compare(kWebSecuritySwitch, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

int startShell()
{
    // A master whose start guessed it would only forward its arguments (the
    // previous master quit in between) sets up the shared context now.
    if (!QOpenGLContext::globalShareContext())
        QtWebEngine::initialize();

    g_engine = new QQmlApplicationEngine();

    StateManager* state = StateManager::instance();
    PathsManager* paths = PathsManager::instance();
    SettingsManager* settings = SettingsManager::instance();

    QQmlContext* context = g_engine->rootContext();
    context->setContextProperty(QStringLiteral("shellApp"), qApp);
    context->setContextProperty(QStringLiteral("pathsManager"), paths);
    context->setContextProperty(QStringLiteral("stateManager"), state);
    context->setContextProperty(QStringLiteral("settingsManager"), settings);

    const QString storageFolder =
        settings->get(QStringLiteral("storage"), QStringLiteral("path"), QStringLiteral("storage")).toString();
    paths->set(QStringLiteral("localStoragePath"),
               paths->get(QStringLiteral("localStorageRootPath"), QString()) + QLatin1Char('/') + storageFolder);
    QDir().mkpath(paths->get(QStringLiteral("localStoragePath")));
    QDir().mkpath(paths->get(QStringLiteral("contentsPath")));

    registerElementTypes();
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    g_engine->load(QUrl(QStringLiteral("qrc:/Main.qml")));

    if (auto* app = qobject_cast<ShellApplication*>(qApp))
        app->processOpenUriArguments(QCoreApplication::arguments());

    // Arguments forwarded by a later instance bring this window to the front.
    const QWindowList windows = QGuiApplication::topLevelWindows();
    if (g_guard && !windows.isEmpty())
        g_guard->setActivationWindow(windows.first());
    return 0;
}

int shellEntry(int argc, char** argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Ravozadar"));
    QCoreApplication::setApplicationName(QStringLiteral("Daveri"));
    // Custom schemes must be known to the web engine before it starts.
    declareContentScheme();
    // The web engine shares OpenGL contexts with Qt Quick; this must be set
    // before the application object exists. Only a master builds the engine:
    // a relauncher, and a start that finds a running master to forward to,
    // skip the shared context, which costs more than the rest of their start.
    if (mayBecomeMaster(argc, argv))
        QtWebEngine::initialize();

    auto app = std::make_unique<ShellApplication>(argc, argv);
    QObject::connect(app.get(), &QCoreApplication::aboutToQuit, [] {
        QQmlApplicationEngine* engine = g_engine;
        g_engine = nullptr;
        delete engine;
    });

    QStringList arguments = QCoreApplication::arguments();
    if (!hasWebSecuritySwitch(arguments)) {
        arguments.append(kWebSecuritySwitch);
        QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments, QDir::currentPath());
        QCoreApplication::exit(0);
        app.reset();
        return 0;
    }

    // One instance per user session: the first runs the start-up function
    // and the event loop; a later one only forwards its arguments to it and
    // exits, without building the engine or a window.
    auto guard = std::make_unique<InstanceGuard>();
    g_guard = guard.get();
    guard->setLaunchFunction(startShell);
    ShellApplication* shell = app.get();
    QObject::connect(
        guard.get(), &InstanceGuard::instanceMessage, guard.get(),
        [shell](const QStringList& received) { shell->processOpenUriArguments(received); }, Qt::DirectConnection);
    const int result = guard->singleExec(true);
    g_guard = nullptr;
    guard.reset();
    app.reset();
    return result;
}
