// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "Storage.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class PageEventSink;

// The key-value store and SQL commands. The synchronous commands answer
// before they return; saveDBItems, loadDBItems and getDBKeys are started by
// the store (on the global thread pool, or queued on this thread inside a
// page transaction), which answers through its own invokeJSCall signal.
class StorageCommands : public QObject
{
    Q_OBJECT
public:
    StorageCommands(PageEventSink& events, QObject* parent);

    Storage* storage() { return &m_storage; }

    void saveDBItem(QString uuid, QString key, QString value);
    void saveDBItems(QString uuid, QVariantMap items);
    void loadDBItem(QString uuid, QString key);
    void loadDBItems(QString uuid, QStringList keys);
    void removeDBItems(QString uuid, QStringList keys);
    void getDBKeys(QString uuid, QString pattern);
    void dbSql(QString uuid, QString query, QVariantList data);
    void dbSqlBatch(QString uuid, QString query, QVariantList data);
    void dbTransaction(QString uuid);
    void dbCommit(QString uuid);
    void dbRollback(QString uuid);

private:
    PageEventSink& m_events;
    Storage m_storage;
};
