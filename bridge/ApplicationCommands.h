// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "CApplication.h"
#include "QMLEvent.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVariantMap>

class PageEventSink;
class Storage;

// The application commands: start and end of the page's work with the
// shell, application information and state, the native file dialogs, and
// the Application plugin with its held-back application events. All run on
// the interface thread inside the page's call.
class ApplicationCommands : public QObject
{
    Q_OBJECT
public:
    ApplicationCommands(PageEventSink& events, Storage& storage, QObject* parent);
    ~ApplicationCommands() override;

    CApplication* applicationPlugin() const { return m_application.data(); }

    void stateChanged(Qt::ApplicationState state);
    void initialize(QString uuid);
    void finalize(QString uuid);
    void applicationInfo(QString uuid);
    void getApplicationState(QString uuid);
    void getOpenFileName(QString uuid, QString title, QString dir, QString filter);
    void getSaveFileName(QString uuid, QString title, QString dir, QString filter);

    // Plugin initialisations this family answers.
    void initializeStoragePlugin(const QString& uuid, const QVariantMap& params);
    void initializeApplicationPlugin(const QString& uuid);

signals:
    // False right before a native file dialog opens, true right after.
    void setWebViewVisibility(bool visible);

private:
    PageEventSink& m_events;
    Storage& m_storage;
    QSharedPointer<CApplication> m_application;
};
