// SPDX-License-Identifier: Apache-2.0
#include "Startup.h"

#include "CameraManager.h"
#include "CourseSource.h"
#include "DesktopBridge.h"
#include "DevTools.h"
#include "FolderWriters.h"
#include "InstanceGuard.h"
#include "PathsManager.h"
#include "PrivateRuntimeDirectory.h"
#include "ProgressCommand.h"
#include "RequestInterceptor.h"
#include "SettingsManager.h"
#include "ShellApplication.h"
#include "StartupFailure.h"
#include "StartupTiming.h"
#include "StateManager.h"
#include "TerminationSignals.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QNetworkProxyFactory>
#include <QTimer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QUrl>
#include <QtWebEngine/qtwebengineglobal.h>
#include <QtQml/qqml.h>

#include <QWindow>

#include <QZXing.h>
#include <QZXingFilter.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#ifndef DAVERI_APPLICATION_NAME
#define DAVERI_APPLICATION_NAME "Daveri"
#endif

namespace {

// The engine slot: filled by the start-up function, emptied on aboutToQuit.
QQmlApplicationEngine* g_engine = nullptr;

// The single-instance guard of a running instance, while it exists.
InstanceGuard* g_guard = nullptr;

const QString kWebSecuritySwitch = QStringLiteral("--disable-web-security");

// The command line exactly as the process got it, before the application
// object takes the toolkit's own options out of argv. Relaunches pass these
// bytes on: a round trip through QString would change arguments that are not
// valid in the locale's encoding.
std::vector<std::string> g_rawArguments;

// How long a SCORM player is given to store the learner's place when the
// session ends; logout waits for little more than that.
constexpr int kPlayerLeaveMs = 3000;

// Asks every open SCORM player to leave; true when one was asked.
bool askPlayersToLeave()
{
    if (!g_engine)
        return false;
    bool asked = false;
    for (QObject* root : g_engine->rootObjects()) {
        for (DesktopBridge* bridge : root->findChildren<DesktopBridge*>())
            asked = bridge->askPlayerToLeave() || asked;
    }
    return asked;
}

} // namespace

void registerElementTypes()
{
    qmlRegisterType<QZXing>("QZXing", 2, 3, "QZXing");
    qmlRegisterType<QZXingFilter>("QZXing", 2, 3, "QZXingFilter");
    DesktopBridge::registerType();
}

namespace {

// Set when this start expected to only relaunch or forward its arguments,
// and so runs on the minimal platform.
bool g_forwardOnly = false;
QtMessageHandler g_defaultHandler = nullptr;

// On the minimal platform the web engine library's start-up routine asks for
// an OpenGL context it cannot get; that says nothing about this start.
void quietWithoutOpenGL(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message == QLatin1String("This plugin does not support createPlatformOpenGLContext!"))
        return;
    if (g_defaultHandler)
        g_defaultHandler(type, context, message);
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

void keepWebSecuritySwitchInChromiumFlags()
{
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
        return;
    const QString flags = QString::fromLocal8Bit(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"));
    if (hasWebSecuritySwitch(flags.split(QLatin1Char(' '), Qt::SkipEmptyParts)))
        return;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags.trimmed() + QLatin1Char(' ') + kWebSecuritySwitch).trimmed().toLocal8Bit());
}

// The course's first navigation commits on its own scheme, for which the
// engine starts a new renderer once the response is there (about 80 ms of a
// start here), throwing away the one it started for the empty view. Held to
// one renderer where nothing requires more (the limit is a soft one), it
// commits in the renderer already running. A limit the user gives stands.
const QByteArray kRendererLimitSwitch("--renderer-process-limit");
std::vector<char*> g_engineArguments;
char g_rendererLimit[] = "--renderer-process-limit=1";

void limitRenderers(int& argc, char**& argv)
{
    if (qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS")) {
        // The engine then takes its switches from there alone.
        const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        if (!flags.contains(kRendererLimitSwitch))
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags.trimmed() + ' ' + g_rendererLimit).trimmed());
        return;
    }
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]).startsWith(kRendererLimitSwitch))
            return;
    }
    g_engineArguments.assign(argv, argv + argc);
    g_engineArguments.push_back(g_rendererLimit);
    g_engineArguments.push_back(nullptr);
    argc += 1;
    argv = g_engineArguments.data();
}

} // namespace

// A course other users can change runs what they put there, with the
// bridge's powers: the learner is told, on standard error and in the log.
static void warnIfOthersCanChange(const QString& folder)
{
    const QStringList writers = FolderWriters::othersWhoCanChange(folder, uint(::geteuid()));
    if (writers.isEmpty())
        return;
    const QByteArray text = QStringLiteral("The course folder '%1' can be changed by other users: %2. A page they "
                                           "change or add there runs with the shell's powers over your files.")
                                .arg(folder, writers.join(QStringLiteral("; ")))
                                .toLocal8Bit();
    std::fprintf(stderr, "%s\n", text.constData());
    qWarning("%s", text.constData());
}

int applyCourseArgument(const QStringList& arguments)
{
    bool given = false;
    const QString value = CourseSource::argumentValue(arguments, &given);
    if (!given)
        return 0;
    const CourseSource::Inspection course = CourseSource::inspect(value);
    SettingsManager* settings = SettingsManager::instance();
    const QString wrapper = QStringLiteral("wrapper");
    if (course.kind != CourseSource::Kind::Invalid)
        warnIfOthersCanChange(course.kind == CourseSource::Kind::Directory ? course.path
                                                                            : QFileInfo(course.path).absolutePath());
    switch (course.kind) {
    case CourseSource::Kind::Invalid:
        return reportStartupFailure(QStringLiteral("Daveri cannot run the course '%1': %2.")
                                        .arg(course.path.isEmpty() ? value : course.path, course.problem));
    case CourseSource::Kind::Directory:
        if (QFileInfo(course.path + QStringLiteral("/imsmanifest.xml")).isFile()) {
            // A SCORM package is played on the course's own scheme, which
            // the folder reader then serves, as an archive would be.
            settings->setOverride(wrapper, QStringLiteral("interceptor"), QStringLiteral("RequestInterceptor"));
            settings->setOverride(wrapper, QStringLiteral("archiveManager"), QStringLiteral("directory"));
            settings->setOverride(wrapper, QStringLiteral("archivePath"), course.path);
            qInfo("Running the SCORM package '%s' from its folder", qUtf8Printable(course.path));
            return 0;
        }
        // Directory mode serves from the folder of the archive path; the
        // entries media and copies name are read from the folder too.
        PathsManager::instance()->set(QStringLiteral("wrapperArchivePath"), course.path + QStringLiteral("/data.bin"));
        settings->setOverride(wrapper, QStringLiteral("interceptor"), QStringLiteral("ForwardRequestInterceptor"));
        settings->setOverride(wrapper, QStringLiteral("archiveManager"), QStringLiteral("directory"));
        settings->setOverride(wrapper, QStringLiteral("archivePath"), course.path);
        break;
    case CourseSource::Kind::Zip:
    case CourseSource::Kind::Zidozi:
        settings->setOverride(wrapper, QStringLiteral("interceptor"), QStringLiteral("RequestInterceptor"));
        settings->setOverride(wrapper, QStringLiteral("archiveManager"),
                              course.kind == CourseSource::Kind::Zidozi ? QStringLiteral("zidozi")
                                                                         : QStringLiteral("zip"));
        settings->setOverride(wrapper, QStringLiteral("archivePath"), course.path);
        settings->setOverride(wrapper, QStringLiteral("encrypted"), course.encrypted);
        break;
    }
    qInfo("Running the course '%s' in %s mode", qUtf8Printable(course.path),
          course.kind == CourseSource::Kind::Directory ? "directory" : "archive");
    return 0;
}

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
    if (g_forwardOnly) {
        // This start found a master to forward to, which quit before the
        // guard took over; it has no display to build a window on. Release
        // the lock and hand over to a full start with the same arguments.
        if (g_guard)
            g_guard->closeInstance();
        startDetachedCopy(g_rawArguments);
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return 0;
    }

    StartupTiming::mark("shell start");
    g_engine = new QQmlApplicationEngine();
    StartupTiming::mark("declarative engine made");

    StateManager* state = StateManager::instance();
    PathsManager* paths = PathsManager::instance();
    CameraManager* camera = CameraManager::instance();
    SettingsManager* settings = SettingsManager::instance();
    StartupTiming::mark("managers made");

    // Before anything starts the web engine, which reads it once.
    const int devToolsPort = DevTools::permittedPort(
        DevTools::requestedPort(QCoreApplication::arguments(),
                                settings->get(QStringLiteral("devtools"), QStringLiteral("port"), QString()).toString()),
        QCoreApplication::arguments(), uint(::geteuid()));
    DevTools::configure(devToolsPort);
    const bool inspector = DevTools::inspectorRequested(
        QCoreApplication::arguments(),
        settings->get(QStringLiteral("devtools"), QStringLiteral("inspector"), QString()).toString());

    QQmlContext* context = g_engine->rootContext();
    context->setContextProperty(QStringLiteral("shellApp"), qApp);
    context->setContextProperty(QStringLiteral("pathsManager"), paths);
    context->setContextProperty(QStringLiteral("stateManager"), state);
    context->setContextProperty(QStringLiteral("cameraManager"), camera);
    context->setContextProperty(QStringLiteral("settingsManager"), settings);
    context->setContextProperty(QStringLiteral("devToolsInspector"), inspector);

    const QString storageFolder =
        settings->get(QStringLiteral("storage"), QStringLiteral("path"), QStringLiteral("storage")).toString();
    paths->set(QStringLiteral("localStoragePath"),
               paths->get(QStringLiteral("localStorageRootPath"), QString()) + QLatin1Char('/') + storageFolder);
    QDir().mkpath(paths->get(QStringLiteral("localStoragePath")));
    QDir().mkpath(paths->get(QStringLiteral("contentsPath")));

    StartupTiming::mark("folders made");
    registerElementTypes();
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    StartupTiming::mark("types registered");
    g_engine->load(QUrl(QStringLiteral("qrc:/Main.qml")));
    StartupTiming::mark("main document loaded");

    if (auto* app = qobject_cast<ShellApplication*>(qApp))
        app->processOpenUriArguments(QCoreApplication::arguments());

    // Arguments forwarded by a later instance bring this window to the front:
    // the main document's window, not the inspector's.
    QWindow* window = nullptr;
    if (!g_engine->rootObjects().isEmpty())
        window = qobject_cast<QWindow*>(g_engine->rootObjects().first());
    if (!window && !QGuiApplication::topLevelWindows().isEmpty())
        window = QGuiApplication::topLevelWindows().first();
    if (g_guard && window)
        g_guard->setActivationWindow(window);
    DevTools::markWindowTitle(window, devToolsPort);
    StartupTiming::mark("shell started");
    return 0;
}

int shellEntry(int argc, char** argv)
{
    // The application name is the course build's (the demo's is "Daveri"):
    // it names the data folder, the log and the single-instance id, so two
    // installed courses never share a store or each other's links.
    QCoreApplication::setOrganizationName(QStringLiteral("Ravozadar"));
    QCoreApplication::setApplicationName(QString::fromUtf8(DAVERI_APPLICATION_NAME));
    StartupTiming::mark("entry");
    // A progress report needs neither the web engine nor a display.
    const QString progressFormat = ProgressCommand::requestedFormat(argc, argv);
    if (!progressFormat.isEmpty())
        return ProgressCommand::run(argc, argv, progressFormat);
    g_rawArguments.assign(argv, argv + argc);
    // Custom schemes must be known to the web engine before it starts.
    declareContentScheme();

    // The guard's lock and socket and the copies of course files live in
    // the user's private runtime directory. One that cannot be trusted ends
    // the start; a shared place never takes its role.
    const PrivateRuntimeDirectory::Resolution runtime = PrivateRuntimeDirectory::current();
    if (!runtime.usable()) {
        ShellApplication app(argc, argv);
        return reportStartupFailure(QStringLiteral("Daveri cannot use its private runtime directory: %1. "
                                                   "Remove it, or set XDG_RUNTIME_DIR to a directory of your "
                                                   "own with mode 0700.")
                                        .arg(runtime.problem));
    }
    const bool platformWasSet = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (mayBecomeMaster(argc, argv)) {
        // Chromium takes its switches from QTWEBENGINE_CHROMIUM_FLAGS
        // instead of the program's arguments when that is set, which would
        // silently drop the web security switch this process runs with.
        keepWebSecuritySwitchInChromiumFlags();
        limitRenderers(argc, argv);
        // The web engine shares OpenGL contexts with Qt Quick; this must be
        // set before the application object exists.
        QtWebEngine::initialize();
        StartupTiming::mark("web engine initialised");
    } else {
        // A relauncher, or a start that finds a master to forward to, shows
        // nothing. The minimal platform spares it the display connection and
        // the OpenGL set-up that loading the web engine library otherwise
        // makes on every start, which cost more than all the rest of its work.
        g_forwardOnly = true;
        qputenv("QT_QPA_PLATFORM", "minimal");
        g_defaultHandler = qInstallMessageHandler(&quietWithoutOpenGL);
    }

    auto app = std::make_unique<ShellApplication>(argc, argv);
    StartupTiming::mark("application object made");
    if (g_forwardOnly) {
        // Processes this one starts choose their platform as it would have.
        if (platformWasSet)
            qputenv("QT_QPA_PLATFORM", platform);
        else
            qunsetenv("QT_QPA_PLATFORM");
    }
    // Ending the session (SIGTERM) or the terminal (SIGINT, SIGHUP) quits
    // in order: the guard's lock and socket go, and the next start finds
    // no stale lock to wait on.
    auto* termination = new TerminationSignals(app.get());
    // A SCORM player open at that moment still has the learner's place in
    // memory (location, session time, suspend data the SCO has not
    // committed): it is asked to suspend and store it, and closes the
    // program itself; the quit follows after kPlayerLeaveMs regardless.
    QObject::connect(termination, &TerminationSignals::terminationRequested, app.get(), [](int signalNumber) {
        if (askPlayersToLeave()) {
            qInfo("Quitting on signal %d once the SCORM player has stored the learner's place (at most %d ms)",
                  signalNumber, kPlayerLeaveMs);
            QTimer::singleShot(kPlayerLeaveMs, QCoreApplication::instance(), [] { QCoreApplication::quit(); });
            return;
        }
        qInfo("Quitting on signal %d", signalNumber);
        QCoreApplication::quit();
    });
    QObject::connect(app.get(), &QCoreApplication::aboutToQuit, [] {
        QQmlApplicationEngine* engine = g_engine;
        g_engine = nullptr;
        delete engine;
    });

    if (!runtime.note.isEmpty())
        qWarning("%s", qUtf8Printable(runtime.note));

    if (!hasWebSecuritySwitch(QCoreApplication::arguments())) {
        // The same command line, argv[0] once, with the switch added.
        std::vector<std::string> arguments = g_rawArguments;
        arguments.push_back(kWebSecuritySwitch.toStdString());
        const bool started = startDetachedCopy(arguments);
        QCoreApplication::exit(0);
        app.reset();
        return started ? 0 : 1;
    }

    if (const int failed = applyCourseArgument(QCoreApplication::arguments())) {
        app.reset();
        return failed;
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
