#include "StorageCommands.h"

#include "EventData.h"
#include "PageEventSink.h"

StorageCommands::StorageCommands(PageEventSink& events, QObject* parent)
    : QObject(parent), m_events(events)
{
}

void StorageCommands::saveDBItem(QString uuid, QString key, QString value)
{
    const bool ok = m_storage.saveDBItem(key, value);
    m_events.emitEvent(ok ? QStringLiteral("saveDBItemDone") : QStringLiteral("saveDBItemError"), EventData::withUuid(uuid));
}

void StorageCommands::saveDBItems(QString uuid, QVariantMap items)
{
    m_storage.startSaveDBItems(uuid, items);
}

void StorageCommands::loadDBItem(QString uuid, QString key)
{
    QVariantMap data = EventData::withUuid(uuid);
    const QString value = m_storage.loadDBItem(key);
    if (!value.isNull())
        data.insert(QStringLiteral("data"), value);
    m_events.emitEvent(QStringLiteral("loadDBItemDone"), data);
}

void StorageCommands::loadDBItems(QString uuid, QStringList keys)
{
    m_storage.startLoadDBItems(uuid, keys);
}

void StorageCommands::removeDBItems(QString uuid, QStringList keys)
{
    const bool ok = m_storage.removeDBItems(keys);
    m_events.emitEvent(ok ? QStringLiteral("removeDBItemsFinish") : QStringLiteral("removeDBItemsError"),
              EventData::withUuid(uuid));
}

void StorageCommands::getDBKeys(QString uuid, QString pattern)
{
    m_storage.startGetDBKeys(uuid, pattern);
}

void StorageCommands::dbSql(QString uuid, QString query, QVariantList data)
{
    QVariantList rows;
    QVariantMap answer = EventData::withUuid(uuid);
    if (m_storage.dbSql(query, data, rows)) {
        answer.insert(QStringLiteral("data"), rows);
        m_events.emitEvent(QStringLiteral("dbSqlDone"), answer);
    } else {
        m_events.emitEvent(QStringLiteral("dbSqlFail"), answer);
    }
}

void StorageCommands::dbSqlBatch(QString uuid, QString query, QVariantList data)
{
    QVariantList results;
    QVariantMap answer = EventData::withUuid(uuid);
    if (m_storage.dbSqlBatch(query, data, results)) {
        answer.insert(QStringLiteral("data"), results);
        m_events.emitEvent(QStringLiteral("dbSqlBatchDone"), answer);
    } else {
        m_events.emitEvent(QStringLiteral("dbSqlBatchFail"), answer);
    }
}

void StorageCommands::dbTransaction(QString uuid)
{
    m_events.emitEvent(m_storage.dbTransaction() ? QStringLiteral("dbTransactionFinish")
                                        : QStringLiteral("dbTransactionError"),
              EventData::withUuid(uuid));
}

void StorageCommands::dbCommit(QString uuid)
{
    m_events.emitEvent(m_storage.dbCommit() ? QStringLiteral("dbCommitFinish") : QStringLiteral("dbCommitError"),
              EventData::withUuid(uuid));
}

void StorageCommands::dbRollback(QString uuid)
{
    m_events.emitEvent(m_storage.dbRollback() ? QStringLiteral("dbRollbackFinish") : QStringLiteral("dbRollbackError"),
              EventData::withUuid(uuid));
}
