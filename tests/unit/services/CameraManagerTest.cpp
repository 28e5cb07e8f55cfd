// SPDX-License-Identifier: Apache-2.0
// The camera manager: the caption, the camera registration through a
// declarative camera's media object, and the decoder's tags.
#include "CameraManager.h"

#include <QCamera>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <QZXing.h>

namespace {

// Stands in for the declarative Camera: what the manager reads of it is its
// "mediaObject" property.
QObject* declarativeCamera(QObject* mediaObject, QObject* parent)
{
    auto* item = new QObject(parent);
    // With a null media object the property is never set, so reading "mediaObject" gives an
    // invalid QVariant; that is the "no media object" row.
    if (mediaObject)
        item->setProperty("mediaObject", QVariant::fromValue(mediaObject));
    return item;
}

} // namespace

class CameraManagerTest : public QObject
{
    Q_OBJECT
private slots:
    // The same caption is set twice and two textChanged emissions are required, so the manager
    // must emit even when the value has not changed. Reading the caption through property("text")
    // checks it through the meta-object, the way QML reads it.
    void setTextEmitsEvenWhenUnchanged()
    {
        CameraManager manager;
        QSignalSpy changed(&manager, &CameraManager::textChanged);
        manager.setText(QStringLiteral("Scan the card"));
        manager.setText(QStringLiteral("Scan the card"));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.at(1).at(0).toString(), QStringLiteral("Scan the card"));
        QCOMPARE(manager.text(), QStringLiteral("Scan the card"));
        QCOMPARE(manager.property("text").toString(), QStringLiteral("Scan the card"));
    }

    // Only the "camera" row passes a QCamera and expects it registered. A plain QObject, an item
    // without the property and a null item all expect no camera and the warning.
    void initializeRegistersOnlyCameras_data()
    {
        QTest::addColumn<QString>("mediaObject");
        QTest::addColumn<bool>("registered");
        QTest::newRow("a camera") << QStringLiteral("camera") << true;
        QTest::newRow("another object") << QStringLiteral("object") << false;
        QTest::newRow("no media object") << QStringLiteral("none") << false;
        QTest::newRow("no camera argument") << QStringLiteral("null") << false;
    }

    void initializeRegistersOnlyCameras()
    {
        QFETCH(QString, mediaObject);
        QFETCH(bool, registered);
        QObject owner;
        CameraManager manager;
        QZXing decoder;

        // An earlier camera is replaced, whatever the new argument is.
        auto* earlier = new QCamera(&owner);
        // Registering a real camera first makes each failing row show that camera() then reads
        // null, not the earlier camera.
        manager.initialize(declarativeCamera(earlier, &owner), &decoder);
        QCOMPARE(manager.camera(), earlier);

        QObject* media = nullptr;
        if (mediaObject == QLatin1String("camera"))
            media = new QCamera(&owner);
        else if (mediaObject == QLatin1String("object"))
            media = new QObject(&owner);
        QObject* argument = mediaObject == QLatin1String("null") ? nullptr : declarativeCamera(media, &owner);
        // ignoreMessage must come before the call that logs. QtTest fails the function if the
        // expected message never appears, so the failing rows also prove the warning is logged.
        if (!registered)
            QTest::ignoreMessage(QtWarningMsg, "The camera view registered no usable camera");
        manager.initialize(argument, &decoder);
        // For the "camera" row, qobject_cast gives back the same QCamera pointer; every other row
        // expects null.
        QCOMPARE(manager.camera(), registered ? qobject_cast<QCamera*>(media) : nullptr);
    }

    // This camera has no parent, so only the delete below destroys it. Right after it, camera()
    // must read null rather than keep the old address.
    void cameraIsForgottenWhenDestroyed()
    {
        CameraManager manager;
        QZXing decoder;
        QObject owner;
        auto* camera = new QCamera();
        manager.initialize(declarativeCamera(camera, &owner), &decoder);
        QCOMPARE(manager.camera(), camera);
        delete camera;
        QCOMPARE(manager.camera(), nullptr);
    }

    void decoderWithoutTagFoundIsNotConnected()
    {
        CameraManager manager;
        QObject owner;
        QObject notADecoder;
        // The pattern matches the warning Qt's connect logs for a signal the sender does not have.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("QObject::connect: No such signal .*tagFound\\(QString\\)")));
        manager.initialize(declarativeCamera(new QCamera(&owner), &owner), &notADecoder);
        // The camera is registered all the same.
        QVERIFY(manager.camera());
    }

    // The decoding library reports from its own threads; the manager's
    // signal always comes on the manager's thread, once per tag, unchanged.
    void tagsFromAWorkerArriveOnTheManagersThread()
    {
        CameraManager manager;
        QZXing decoder;
        QObject owner;
        // Only the decoder link is tested here, so no camera is passed.
        manager.initialize(declarativeCamera(nullptr, &owner), &decoder);

        QList<QPair<QString, QThread*>> received;
        // With a direct connection the lambda runs on whichever thread emits barcodeScanned, so
        // the thread recorded is the one the manager emitted on.
        connect(&manager, &CameraManager::barcodeScanned, this,
                [&received](const QString& tag) { received.append({tag, QThread::currentThread()}); },
                Qt::DirectConnection);

        const QString tag = QStringLiteral("DAVERI-0042 \u00e9");
        // Emitting the decoder's signal from a worker thread acts as the library reporting from
        // its own thread. The tag is captured by value, so the worker holds its own copy.
        QThread* worker = QThread::create([&decoder, tag] { emit decoder.tagFound(tag); });
        worker->start();
        QVERIFY(worker->wait(5000));
        delete worker;
        // The worker has already ended, so the tag can only arrive as a queued event. QTRY_COMPARE
        // runs the event loop until it is delivered, failing after its timeout.
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).first, tag);
        QCOMPARE(received.at(0).second, QThread::currentThread());

        // Emitted on the test's thread, the tag must be delivered before emit returns, because the
        // count is checked without waiting.
        emit decoder.tagFound(QStringLiteral("same thread"));
        QCOMPARE(received.size(), 2);
        QCOMPARE(received.at(1).first, QStringLiteral("same thread"));
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication, which gives the event loop that queued delivery
// needs.
QTEST_GUILESS_MAIN(CameraManagerTest)
#include "CameraManagerTest.moc"
