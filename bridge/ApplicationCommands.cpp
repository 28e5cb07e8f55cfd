// SPDX-License-Identifier: Apache-2.0
#include "ApplicationCommands.h"

#include "EventData.h"
#include "PageEventSink.h"
#include "PageEvents.h"
#include "Storage.h"

#include "CTask.h"
#include "PathsManager.h"
#include "TaskRegistry.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>

namespace {

// The version record that "initializeDone" and the Application plugin's
// answer carry.
QVariantMap versionRecord()
{
    // The record is parsed from a fixed JSON text on every call, so each caller gets a fresh map
    // of its own whose one key is "semver".
    return QJsonDocument::fromJson(QByteArrayLiteral("{ \"semver\": \"1.3.0\" }")).toVariant().toMap();
}

// The file the store opens unless the page names another one.
QString defaultStorePath()
{
    // Built from the localStoragePath that startShell sets from the storage root and the "storage"
    // setting: a root of /r with the default folder "storage" gives /r/storage/temp.
    return PathsManager::instance()->get(QStringLiteral("localStoragePath"), QString())
           + QStringLiteral("/temp");
}

} // namespace

// Events and storage are held by reference, so both must outlive this object; the Application
// plugin is created here and owned through a shared pointer.
ApplicationCommands::ApplicationCommands(PageEventSink& events, Storage& storage, QObject* parent)
    : QObject(parent), m_events(events), m_storage(storage), m_application(new CApplication())
{
}

ApplicationCommands::~ApplicationCommands()
{
    // Waits for the plugin's running work.
    m_application.reset();
}

// Pushed to the page unasked, so it carries no uuid; the code is the numeric Qt::ApplicationState,
// for example 4 for ApplicationActive.
void ApplicationCommands::stateChanged(Qt::ApplicationState state)
{
    QVariantMap data;
    data.insert(QStringLiteral("state_code"), int(state));
    m_events.emitEvent(PageEvent::applicationStateChanged, data);
}

void ApplicationCommands::initialize(QString uuid)
{
    // The store is opened on the default path on each initialize; success answers initializeDone
    // with the version record, and failure answers initializeError with the store's last error
    // text.
    const bool opened = m_storage.open(defaultStorePath());
    QVariantMap data = EventData::withUuid(uuid);
    if (opened) {
        data.insert(QStringLiteral("version"), versionRecord());
        m_events.emitEvent(PageEvent::initializeDone, data);
    } else {
        data.insert(QStringLiteral("errorString"), Storage::lastError());
        m_events.emitEvent(PageEvent::initializeError, data);
    }
}

void ApplicationCommands::finalize(QString uuid)
{
    // Nothing is closed here: finalize only acknowledges the call with its uuid.
    m_events.emitEvent(PageEvent::finalizeDone, EventData::withUuid(uuid));
}

void ApplicationCommands::applicationInfo(QString uuid)
{
    QVariantMap data = EventData::withUuid(uuid);
    data.insert(QStringLiteral("dir_path"), QCoreApplication::applicationDirPath());
    data.insert(QStringLiteral("file_path"), QCoreApplication::applicationFilePath());
    data.insert(QStringLiteral("name"), QCoreApplication::applicationName());
    data.insert(QStringLiteral("display_name"), QGuiApplication::applicationDisplayName());
    m_events.emitEvent(PageEvent::applicationInfoDone, data);
}

void ApplicationCommands::getApplicationState(QString uuid)
{
    QVariantMap data = EventData::withUuid(uuid);
    // Unlike stateChanged, this answers a request, so the same state code goes back with the
    // caller's uuid.
    data.insert(QStringLiteral("state_code"), int(QGuiApplication::applicationState()));
    m_events.emitEvent(PageEvent::getApplicationStateFinish, data);
}

namespace {

// Builds the answer of a file dialog: the chosen file, or code 609 when the
// user closed the dialog without choosing one (a null name).
bool fileDialogAnswer(const QString& filePath, QVariantMap& data)
{
    // QFileDialog gives a null string when the dialog is cancelled, so a null name, not only an
    // empty one, is taken as no choice.
    if (filePath.isNull()) {
        data.insert(QStringLiteral("code"), ShellCode::DialogCancelled);
        return false;
    }
    const QFileInfo info(filePath);
    data.insert(QStringLiteral("filepath"), filePath);
    data.insert(QStringLiteral("filename"), info.fileName());
    data.insert(QStringLiteral("filedir"), info.absolutePath());
    // A save dialog may name a file that does not exist yet; its size is then reported as 0
    // instead of being read.
    data.insert(QStringLiteral("size"), info.exists() ? info.size() : qint64(0));
    return true;
}

} // namespace

// The dialogs run their own event loop: other page calls are served while
// they are open.
void ApplicationCommands::getOpenFileName(QString uuid, QString title, QString dir, QString filter)
{
    // The web view is hidden while the dialog is up and shown again afterwards, whether or not a
    // file was chosen.
    emit setWebViewVisibility(false);
    const QString chosen = QFileDialog::getOpenFileName(nullptr, title, dir, filter);
    emit setWebViewVisibility(true);
    QVariantMap data = EventData::withUuid(uuid);
    const bool chose = fileDialogAnswer(chosen, data);
    m_events.emitEvent(chose ? PageEvent::getOpenFileNameFinish : PageEvent::getOpenFileNameError, data);
}

void ApplicationCommands::getSaveFileName(QString uuid, QString title, QString dir, QString filter)
{
    emit setWebViewVisibility(false);
    const QString chosen = QFileDialog::getSaveFileName(nullptr, title, dir, filter);
    emit setWebViewVisibility(true);
    QVariantMap data = EventData::withUuid(uuid);
    const bool chose = fileDialogAnswer(chosen, data);
    m_events.emitEvent(chose ? PageEvent::getSaveFileNameFinish : PageEvent::getSaveFileNameError, data);
}

void ApplicationCommands::initializeStoragePlugin(const QString& uuid, const QVariantMap& params)
{
    // Only a missing "path" key falls back to the default store; a key that is present is used as
    // given, even if its text is empty.
    const QString path = params.contains(QStringLiteral("path"))
                             ? params.value(QStringLiteral("path")).toString()
                             : defaultStorePath();
    QVariantMap data = EventData::withUuid(uuid);
    if (m_storage.open(path)) {
        m_events.emitEvent(PageEvent::initializePluginDone, data);
    } else {
        data.insert(QStringLiteral("errorString"), Storage::lastError());
        m_events.emitEvent(PageEvent::initializePluginFail, data);
    }
}

void ApplicationCommands::initializeApplicationPlugin(const QString& uuid)
{
    QVariantMap data = EventData::withUuid(uuid);
    // The version is put in now and the map is captured by value, so the later answer carries it
    // unchanged.
    data.insert(QStringLiteral("version"), versionRecord());
    // The answer comes when the task resolves, after the plugin has sent
    // the application events it held back.
    const QSharedPointer<Task::ITask> task = m_application->initialize();
    // Connected before the task is started, so a task that resolves during startTask still sends
    // its answer to the page.
    Task::connectResolved(task.data(), this, [this, data](QSharedPointer<IResponse>) {
        m_events.emitEvent(PageEvent::initializePluginDone, data);
    });
    startTask(task, m_application->tasks(), m_application.data());
}
