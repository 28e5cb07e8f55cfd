// SPDX-License-Identifier: Apache-2.0
#include "StorageCommands.h"

#include "EventData.h"
#include "PageEventSink.h"
#include "PageEvents.h"

namespace {

// A failure answer: the uuid and why the store refused (the text the log
// gets too).
QVariantMap failure(const QString& uuid)
{
    QVariantMap data = EventData::withUuid(uuid);
    // The reason is read from the store right after the failed call, so it describes that call.
    const QString reason = Storage::lastError();
    // An empty or whitespace-only reason is replaced, so the page always gets a readable
    // errorString.
    data.insert(QStringLiteral("errorString"),
                reason.trimmed().isEmpty() ? QStringLiteral("The store could not run the command") : reason);
    return data;
}

} // namespace

StorageCommands::StorageCommands(PageEventSink& events, QObject* parent)
    : QObject(parent), m_events(events)
{
}

void StorageCommands::saveDBItem(QString uuid, QString key, QString value)
{
    // The save is synchronous: either the done event or the error event is emitted before this
    // returns.
    if (m_storage.saveDBItem(key, value))
        m_events.emitEvent(PageEvent::saveDBItemDone, EventData::withUuid(uuid));
    else
        m_events.emitEvent(PageEvent::saveDBItemError, failure(uuid));
}

void StorageCommands::saveDBItems(QString uuid, QVariantMap items)
{
    // No event is emitted here; the uuid goes to the storage together with the items.
    m_storage.startSaveDBItems(uuid, items);
}

void StorageCommands::loadDBItem(QString uuid, QString key)
{
    QVariantMap data = EventData::withUuid(uuid);
    const QString value = m_storage.loadDBItem(key);
    // A null value leaves "data" out of the answer, while an empty but non-null value is sent as
    // "". The done event is emitted either way, even for a missing key.
    if (!value.isNull())
        data.insert(QStringLiteral("data"), value);
    m_events.emitEvent(PageEvent::loadDBItemDone, data);
}

void StorageCommands::loadDBItems(QString uuid, QStringList keys)
{
    // Like saveDBItems, this only starts the work and passes the uuid on.
    m_storage.startLoadDBItems(uuid, keys);
}

void StorageCommands::removeDBItems(QString uuid, QStringList keys)
{
    // Removing keys answers with "Finish" and "Error" events, not "Done" ones.
    if (m_storage.removeDBItems(keys))
        m_events.emitEvent(PageEvent::removeDBItemsFinish, EventData::withUuid(uuid));
    else
        m_events.emitEvent(PageEvent::removeDBItemsError, failure(uuid));
}

void StorageCommands::getDBKeys(QString uuid, QString pattern)
{
    m_storage.startGetDBKeys(uuid, pattern);
}

void StorageCommands::dbSql(QString uuid, QString query, QVariantList data)
{
    QVariantList rows;
    QVariantMap answer = EventData::withUuid(uuid);
    // The rows are sent only on success; a failed query gets the store's reason and no partial
    // data.
    if (m_storage.dbSql(query, data, rows)) {
        answer.insert(QStringLiteral("data"), rows);
        m_events.emitEvent(PageEvent::dbSqlDone, answer);
    } else {
        m_events.emitEvent(PageEvent::dbSqlFail, failure(uuid));
    }
}

void StorageCommands::dbSqlBatch(QString uuid, QString query, QVariantList data)
{
    QVariantList results;
    QVariantMap answer = EventData::withUuid(uuid);
    // The batch's results are sent only when the whole batch succeeds.
    if (m_storage.dbSqlBatch(query, data, results)) {
        answer.insert(QStringLiteral("data"), results);
        m_events.emitEvent(PageEvent::dbSqlBatchDone, answer);
    } else {
        m_events.emitEvent(PageEvent::dbSqlBatchFail, failure(uuid));
    }
}

void StorageCommands::dbTransaction(QString uuid)
{
    // The transaction, commit and rollback calls follow the same rule: a finish event with the
    // uuid, or an error event with the reason.
    if (m_storage.dbTransaction())
        m_events.emitEvent(PageEvent::dbTransactionFinish, EventData::withUuid(uuid));
    else
        m_events.emitEvent(PageEvent::dbTransactionError, failure(uuid));
}

void StorageCommands::dbCommit(QString uuid)
{
    if (m_storage.dbCommit())
        m_events.emitEvent(PageEvent::dbCommitFinish, EventData::withUuid(uuid));
    else
        m_events.emitEvent(PageEvent::dbCommitError, failure(uuid));
}

void StorageCommands::dbRollback(QString uuid)
{
    if (m_storage.dbRollback())
        m_events.emitEvent(PageEvent::dbRollbackFinish, EventData::withUuid(uuid));
    else
        m_events.emitEvent(PageEvent::dbRollbackError, failure(uuid));
}
