#include "CameraCommands.h"

#include "CameraManager.h"
#include "EventData.h"
#include "PageEventSink.h"

#include <QCamera>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcCameraCommands, "bridge.camera")

namespace {

// The camera can be started or stopped only when its device is there and free.
QCamera* usableCamera()
{
    QCamera* camera = CameraManager::instance()->camera();
    if (!camera || camera->availability() != QMultimedia::Available)
        return nullptr;
    return camera;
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

void CameraCommands::initializePlugin(const QString& uuid)
{
    CameraManager* manager = CameraManager::instance();
    if (manager->camera()) {
        QVariantMap data = EventData::withUuid(uuid);
        data.insert(QStringLiteral("code"), 608);
        m_events.emitEvent(QStringLiteral("initializePluginFail"), data);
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
            answer(QStringLiteral("initializePluginDone"), uuid);
        });
    emit manager->startInitialization();
    disconnect(done);

    if (!answered) {
        qCWarning(lcCameraCommands) << "No camera view reported ready; the Camera plugin is not initialised";
        answer(QStringLiteral("initializePluginFail"), uuid);
    }
}

void CameraCommands::startCamera(QString uuid)
{
    QCamera* camera = usableCamera();
    if (!camera) {
        answer(QStringLiteral("startCameraFail"), uuid);
        return;
    }
    if (camera->state() == QCamera::ActiveState) {
        answer(QStringLiteral("startCameraDone"), uuid);
        return;
    }

    // Only the newest start or stop is answered: the handlers of an earlier
    // one go now. These handlers stay until the next start or stop, so a
    // later error is reported again under this uuid.
    disconnect(camera, nullptr, this, nullptr);
    connect(camera, cameraErrorSignal, this, [this, uuid](QCamera::Error) {
        answer(QStringLiteral("startCameraFail"), uuid);
    });
    connect(camera, &QCamera::stateChanged, this, [this, uuid](QCamera::State state) {
        if (state == QCamera::ActiveState)
            answer(QStringLiteral("startCameraDone"), uuid);
    });
    camera->start();
}

void CameraCommands::stopCamera(QString uuid)
{
    QCamera* camera = usableCamera();
    if (!camera) {
        answer(QStringLiteral("stopCameraFail"), uuid);
        return;
    }
    if (camera->state() != QCamera::ActiveState) {
        answer(QStringLiteral("stopCameraDone"), uuid);
        return;
    }

    disconnect(camera, nullptr, this, nullptr);
    connect(camera, cameraErrorSignal, this, [this, uuid](QCamera::Error) {
        answer(QStringLiteral("stopCameraFail"), uuid);
    });
    connect(camera, &QCamera::stateChanged, this, [this, uuid](QCamera::State state) {
        if (state != QCamera::ActiveState)
            answer(QStringLiteral("stopCameraDone"), uuid);
    });
    camera->stop();
}

void CameraCommands::setCameraText(QString uuid, QString text)
{
    // Works with or without a view: the manager keeps the text and the view,
    // once it exists, follows textChanged.
    CameraManager::instance()->setText(text);
    answer(QStringLiteral("setCameraTextDone"), uuid);
}

void CameraCommands::_barcodeScanned(QString tag)
{
    QVariantMap data;
    data.insert(QStringLiteral("tag"), tag);
    m_events.emitEvent(QStringLiteral("barcodeScanned"), data);
}

void CameraCommands::_cameraClose()
{
    m_events.emitEvent(QStringLiteral("cameraClose"), QVariantMap());
}
