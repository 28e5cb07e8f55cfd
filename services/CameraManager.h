// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QCamera;

// Where the camera commands and the camera view meet. One instance per
// process, published to the documents as "cameraManager".
//
// The view registers its camera and its decoder with initialize(); the
// commands read the camera back with camera() to start and stop it, and
// listen to barcodeScanned and cameraClose. Lives on the interface thread;
// a decoder that reports from a worker thread reaches barcodeScanned through
// a queued connection.
class CameraManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
public:
    CameraManager() = default;

    static CameraManager* instance();

    // The view's camera, or null when none was registered or it has been
    // destroyed (the view owns it).
    QCamera* camera() const;

    QString text() const { return m_text; }
    // Stores the caption and always emits textChanged, also when it is
    // unchanged, so that the view shows it again.
    void setText(const QString& text);

signals:
    void barcodeScanned(QString tag);
    void cameraClose();
    void textChanged(QString text);
    void startInitialization();
    void initializationDone();

public slots:
    // Registers the camera behind a declarative Camera (its "mediaObject")
    // and forwards the decoder's tagFound(QString) as barcodeScanned. The
    // decoder is the filter's decoder object, not the filter. Earlier
    // connections stay; the camera is not started.
    void initialize(QObject* qmlCamera, QObject* qzxingFilter);

private:
    QPointer<QCamera> m_camera;
    QString m_text;
};
