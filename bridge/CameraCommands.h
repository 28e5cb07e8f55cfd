// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <QString>

class PageEventSink;

// The camera commands: the Camera plugin initialisation, which has the main
// window create the camera view, startCamera and stopCamera, which show and
// hide the view by starting and stopping its camera, and setCameraText, the
// caption of the view's tool bar. Scanned codes and the view's back button
// reach the page as "barcodeScanned" and "cameraClose".
//
// All camera access goes through the process-wide CameraManager. The family
// keeps no state of its own: a start or stop is tied to its command by two
// connections from the camera to this object that carry the command's uuid,
// and this object is their only context, so "the connections from the camera
// to this object" are exactly those. Lives on the interface thread.
class CameraCommands : public QObject
{
    Q_OBJECT
public:
    CameraCommands(PageEventSink& events, QObject* parent);

    // initializePlugin("Camera"): answers "initializePluginDone" once the
    // view has registered its camera, which happens inside this call, or
    // "initializePluginFail" (608 when a camera is registered already).
    void initializePlugin(const QString& uuid);

    void startCamera(QString uuid);
    void stopCamera(QString uuid);
    void setCameraText(QString uuid, QString text);

private slots:
    void _barcodeScanned(QString tag);
    void _cameraClose();

private:
    void answer(const QString& name, const QString& uuid);
    // A failure event with its reason as "errorString".
    void fail(const QString& name, const QString& uuid, const QString& reason);

    PageEventSink& m_events;
};
