// SPDX-License-Identifier: Apache-2.0
#include "CameraCommands.h"

#include "CameraManager.h"
#include "EventData.h"
#include "PageEventSink.h"
#include "PageEvents.h"

#include <QCamera>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcCameraCommands, "bridge.camera")

namespace {

// The camera can be started or stopped only when its device is there and
// free; otherwise `reason` says what is missing.
QCamera* usableCamera(QString& reason)
{
    QCamera* camera = CameraManager::instance()->camera();
    if (!camera) {
        reason = QStringLiteral("The camera is not initialised: send initializePlugin(\"Camera\") first");
        return nullptr;
    }
    switch (camera->availability()) {
    case QMultimedia::Available:
        return camera;
    case QMultimedia::Busy:
        reason = QStringLiteral("The camera is busy");
        break;
    case QMultimedia::ResourceError:
        reason = QStringLiteral("The camera cannot be used: %1").arg(
            camera->errorString().isEmpty() ? QStringLiteral("no camera device") : camera->errorString());
        break;
    default:
        reason = QStringLiteral("No camera is available");
        break;
    }
    return nullptr;
}

// Why a camera that was asked to start or stop failed.
QString cameraError(QCamera* camera)
{
    return camera->errorString().isEmpty() ? QStringLiteral("The camera reported an error") : camera->errorString();
}

// QCamera::error(QCamera::Error) is the camera's failure signal; Qt 5.15
// deprecates it in favour of errorOccurred but still emits it.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
constexpr auto cameraErrorSignal = QOverload<QCamera::Error>::of(&QCamera::error);
QT_WARNING_POP

} // namespace

CameraCommands::CameraCommands(PageEventSink& events, QObject* parent)
    : QObject(parent), m_events(events)
{
}

void CameraCommands::answer(const QString& name, const QString& uuid)
{
    m_events.emitEvent(name, EventData::withUuid(uuid));
}

void CameraCommands::fail(const QString& name, const QString& uuid, const QString& reason)
{
    QVariantMap data = EventData::withUuid(uuid);
    data.insert(QStringLiteral("errorString"), reason);
    m_events.emitEvent(name, data);
}

void CameraCommands::initializePlugin(const QString& uuid)
{
    CameraManager* manager = CameraManager::instance();
    if (manager->camera()) {
        QVariantMap data = EventData::withUuid(uuid);
        data.insert(QStringLiteral("code"), ShellCode::PluginAlreadyInitialised);
        data.insert(QStringLiteral("errorString"), QStringLiteral("The Camera plugin is already initialised"));
        m_events.emitEvent(PageEvent::initializePluginFail, data);
        return;
    }

    // A repeat initialisation (possible while no camera is registered) must
    // not double every later scan and close event.
    connect(manager, &CameraManager::barcodeScanned, this, &CameraCommands::_barcodeScanned,
            Qt::UniqueConnection);
    connect(manager, &CameraManager::cameraClose, this, &CameraCommands::_cameraClose, Qt::UniqueConnection);

    // The main window creates the view within this emission and the view
    // reports initializationDone before the emission returns, so the answer
    // is sent inside this call. The handler is removed afterwards: a later
    // view must not answer this command again, and a view that never reported
    // (it could not be created) is a failure the page is told about.
    bool answered = false;
    const QMetaObject::Connection done =
        connect(manager, &CameraManager::initializationDone, this, [this, uuid, &answered] {
            if (answered)
                return;
            answered = true;
            answer(PageEvent::initializePluginDone, uuid);
        });
    emit manager->startInitialization();
    disconnect(done);

    if (!answered) {
        qCWarning(lcCameraCommands) << "No camera view reported ready; the Camera plugin is not initialised";
        fail(PageEvent::initializePluginFail, uuid,
             QStringLiteral("No camera view reported ready; the Camera plugin is not initialised"));
    }
}

void CameraCommands::startCamera(QString uuid)
{
    QString reason;
    QCamera* camera = usableCamera(reason);
    if (!camera) {
        fail(PageEvent::startCameraFail, uuid, reason);
        return;
    }
    if (camera->state() == QCamera::ActiveState) {
        answer(PageEvent::startCameraDone, uuid);
        return;
    }

    // Only the newest start or stop is answered: the handlers of an earlier
    // one go now. These handlers stay until the next start or stop, so a
    // later error is reported again under this uuid.
    disconnect(camera, nullptr, this, nullptr);
    connect(camera, cameraErrorSignal, this, [this, uuid, camera](QCamera::Error) {
        fail(PageEvent::startCameraFail, uuid, cameraError(camera));
    });
    connect(camera, &QCamera::stateChanged, this, [this, uuid](QCamera::State state) {
        if (state == QCamera::ActiveState)
            answer(PageEvent::startCameraDone, uuid);
    });
    camera->start();
}

void CameraCommands::stopCamera(QString uuid)
{
    QString reason;
    QCamera* camera = usableCamera(reason);
    if (!camera) {
        fail(PageEvent::stopCameraFail, uuid, reason);
        return;
    }
    if (camera->state() != QCamera::ActiveState) {
        answer(PageEvent::stopCameraDone, uuid);
        return;
    }

    disconnect(camera, nullptr, this, nullptr);
    connect(camera, cameraErrorSignal, this, [this, uuid, camera](QCamera::Error) {
        fail(PageEvent::stopCameraFail, uuid, cameraError(camera));
    });
    connect(camera, &QCamera::stateChanged, this, [this, uuid](QCamera::State state) {
        if (state != QCamera::ActiveState)
            answer(PageEvent::stopCameraDone, uuid);
    });
    camera->stop();
}

void CameraCommands::setCameraText(QString uuid, QString text)
{
    // Works with or without a view: the manager keeps the text and the view,
    // once it exists, follows textChanged.
    CameraManager::instance()->setText(text);
    answer(PageEvent::setCameraTextDone, uuid);
}

void CameraCommands::_barcodeScanned(QString tag)
{
    QVariantMap data;
    data.insert(QStringLiteral("tag"), tag);
    m_events.emitEvent(PageEvent::barcodeScanned, data);
}

void CameraCommands::_cameraClose()
{
    m_events.emitEvent(PageEvent::cameraClose, QVariantMap());
}
