// SPDX-License-Identifier: Apache-2.0
#include "CameraManager.h"

#include <QCamera>
#include <QGlobalStatic>
#include <QLoggingCategory>
#include <QVariant>

Q_LOGGING_CATEGORY(lcCamera, "services.camera")

// Created on first use, thread-safely; destroyed at process exit.
Q_GLOBAL_STATIC(CameraManager, s_instance)

CameraManager* CameraManager::instance()
{
    return s_instance();
}

QCamera* CameraManager::camera() const
{
    return m_camera.data();
}

void CameraManager::setText(const QString& text)
{
    m_text = text;
    emit textChanged(text);
}

void CameraManager::initialize(QObject* qmlCamera, QObject* qzxingFilter)
{
    QObject* mediaObject = qmlCamera ? qmlCamera->property("mediaObject").value<QObject*>() : nullptr;
    m_camera = qobject_cast<QCamera*>(mediaObject);
    if (!m_camera)
        qCWarning(lcCamera) << "The camera view registered no usable camera";

    // String-based on purpose: the decoder is known only by its signal. An
    // object without tagFound(QString) leaves the connection unmade, and the
    // signal system says so in the log.
    connect(qzxingFilter, SIGNAL(tagFound(QString)), this, SIGNAL(barcodeScanned(QString)));
}
