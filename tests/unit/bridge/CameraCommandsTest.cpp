// SPDX-License-Identifier: Apache-2.0
// The camera commands as the dispatcher runs them, with the process-wide
// camera manager and, in place of the main window, a handler that answers
// startInitialization as the window does: it registers a camera and a
// decoder and reports initializationDone within the emission. The cameras
// are real QCamera objects; this machine has no camera device, so they are
// never available and the start and stop handlers cannot run here.
#include "CameraManager.h"
#include "JSInterface.h"

#include <QCamera>
#include <QtTest>

#include <QZXing.h>

#include <functional>

class CameraCommandsTest : public QObject
{
    Q_OBJECT

private:
    struct Event
    {
        QString name;
        QVariantMap data;
    };

    QScopedPointer<JSInterface> m_dispatcher;
    QList<Event> m_events;
    // The stand-in main window and the objects its "views" own.
    QScopedPointer<QObject> m_window;
    QZXing* m_decoder = nullptr;  // the newest view's decoder
    int m_viewsCreated = 0;

    CameraManager* manager() { return CameraManager::instance(); }

    QList<Event> within(const std::function<void()>& command)
    {
        m_events.clear();
        command();
        return m_events;
    }

    QVariantMap uuidOnly(const QString& uuid) { return QVariantMap{{QStringLiteral("uuid"), uuid}}; }
    QVariantMap withReason(const QString& uuid, const QString& reason)
    {
        return QVariantMap{{QStringLiteral("uuid"), uuid}, {QStringLiteral("errorString"), reason}};
    }

    // Creates "views" like the main window does; `withCamera` false stands
    // for a view whose camera has no usable media object.
    void openWindow(bool withCamera)
    {
        m_window.reset(new QObject());
        connect(manager(), &CameraManager::startInitialization, m_window.data(), [this, withCamera] {
            ++m_viewsCreated;
            m_decoder = new QZXing(m_window.data());
            auto* cameraItem = new QObject(m_window.data());
            if (withCamera)
                cameraItem->setProperty("mediaObject", QVariant::fromValue<QObject*>(new QCamera(cameraItem)));
            manager()->initialize(cameraItem, m_decoder);
            emit manager()->initializationDone();
        });
    }

private slots:
    void init()
    {
        m_dispatcher.reset(new JSInterface(nullptr, nullptr));
        connect(m_dispatcher.data(), &JSInterface::invokeJSCall, this,
                [this](const QString& name, const QVariantMap& data) { m_events.append(Event{name, data}); });
        m_events.clear();
        m_viewsCreated = 0;
    }

    void cleanup()
    {
        m_dispatcher.reset();
        // Destroying the window destroys its cameras: the manager forgets them.
        m_window.reset();
        QCOMPARE(manager()->camera(), nullptr);
    }

    void commandsBeforeInitialisation()
    {
        QList<Event> events = within([this] { m_dispatcher->startCamera(QStringLiteral("a")); });
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).name, QStringLiteral("startCameraFail"));
        QCOMPARE(events.at(0).data, withReason(QStringLiteral("a"), QStringLiteral("The camera is not initialised: send initializePlugin(\"Camera\") first")));

        events = within([this] { m_dispatcher->stopCamera(QStringLiteral("b")); });
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).name, QStringLiteral("stopCameraFail"));
        QCOMPARE(events.at(0).data, withReason(QStringLiteral("b"), QStringLiteral("The camera is not initialised: send initializePlugin(\"Camera\") first")));

        // The caption is kept and announced even without a view.
        QSignalSpy changed(manager(), &CameraManager::textChanged);
        events = within([this] { m_dispatcher->setCameraText(QStringLiteral("c"), QStringLiteral("Hold still")); });
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).name, QStringLiteral("setCameraTextDone"));
        QCOMPARE(events.at(0).data, uuidOnly(QStringLiteral("c")));
        QCOMPARE(manager()->text(), QStringLiteral("Hold still"));
        QCOMPARE(changed.count(), 1);
    }

    void initialisationAnswersWithinTheCallThenRefusesARepeat()
    {
        openWindow(true);
        QList<Event> events = within([this] {
            m_dispatcher->initializePlugin(QStringLiteral("i"), QStringLiteral("Camera"), QVariantMap());
        });
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).name, QStringLiteral("initializePluginDone"));
        QCOMPARE(events.at(0).data, uuidOnly(QStringLiteral("i")));
        QVERIFY(manager()->camera());

        events = within([this] {
            m_dispatcher->initializePlugin(QStringLiteral("j"), QStringLiteral("Camera"), QVariantMap());
        });
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).name, QStringLiteral("initializePluginFail"));
        QVariantMap refused = uuidOnly(QStringLiteral("j"));
        refused.insert(QStringLiteral("code"), 608);
        refused.insert(QStringLiteral("errorString"), QStringLiteral("The Camera plugin is already initialised"));
        QCOMPARE(events.at(0).data, refused);
        QCOMPARE(m_viewsCreated, 1);

        // A registered camera without a device is not available: both
        // commands fail at once.
        QVERIFY(manager()->camera()->availability() != QMultimedia::Available);
        events = within([this] { m_dispatcher->startCamera(QStringLiteral("s")); });
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).name, QStringLiteral("startCameraFail"));
        QVERIFY(!events.at(0).data.value(QStringLiteral("errorString")).toString().isEmpty());
        events = within([this] { m_dispatcher->stopCamera(QStringLiteral("t")); });
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).name, QStringLiteral("stopCameraFail"));
        QVERIFY(!events.at(0).data.value(QStringLiteral("errorString")).toString().isEmpty());
    }

    // Scans and the back button reach the page once each, also after the
    // page initialised twice while no camera could be registered; a later
    // view does not answer an earlier initialisation again.
    void notificationsOncePerCause()
    {
        openWindow(false);
        QList<Event> events = within([this] {
            m_dispatcher->initializePlugin(QStringLiteral("i1"), QStringLiteral("Camera"), QVariantMap());
        });
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).name, QStringLiteral("initializePluginDone"));
        events = within([this] {
            m_dispatcher->initializePlugin(QStringLiteral("i2"), QStringLiteral("Camera"), QVariantMap());
        });
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).name, QStringLiteral("initializePluginDone"));
        QCOMPARE(events.at(0).data, uuidOnly(QStringLiteral("i2")));
        QCOMPARE(m_viewsCreated, 2);

        events = within([this] { emit m_decoder->tagFound(QStringLiteral("CODE-128")); });
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).name, QStringLiteral("barcodeScanned"));
        QCOMPARE(events.at(0).data, (QVariantMap{{QStringLiteral("tag"), QStringLiteral("CODE-128")}}));

        events = within([this] { emit manager()->cameraClose(); });
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).name, QStringLiteral("cameraClose"));
        QCOMPARE(events.at(0).data, QVariantMap());
    }

    // Without a window nothing creates the view: the page is told at once
    // instead of waiting for an answer that never comes.
    void initialisationWithoutAViewFails()
    {
        QTest::ignoreMessage(QtWarningMsg, "No camera view reported ready; the Camera plugin is not initialised");
        const QList<Event> events = within([this] {
            m_dispatcher->initializePlugin(QStringLiteral("n"), QStringLiteral("Camera"), QVariantMap());
        });
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).name, QStringLiteral("initializePluginFail"));
        QCOMPARE(events.at(0).data,
                 withReason(QStringLiteral("n"),
                            QStringLiteral("No camera view reported ready; the Camera plugin is not initialised")));
    }
};

QTEST_GUILESS_MAIN(CameraCommandsTest)
#include "CameraCommandsTest.moc"
