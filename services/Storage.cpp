// SPDX-License-Identifier: Apache-2.0
#include "Storage.h"

#include "EventData.h"
#include "PageEvents.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QtConcurrent>

#include <functional>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcStorage, "services.storage")

namespace {

const QString CreateTable =
    QStringLiteral("create table if not exists stored_values(key text primary key, value text)");
const QString ReplaceItem = QStringLiteral("replace into stored_values (key, value) values (?, ?)");
const QString SelectItem = QStringLiteral("select value from stored_values where key = ?");
const QString SelectItems = QStringLiteral("select key, value from stored_values where key IN (%1)");
const QString DeleteItems = QStringLiteral("delete from stored_values where key IN (%1)");
const QString SelectKeys = QStringLiteral("select key from stored_values where key LIKE :pattern");

// Keys are bound as parameters, one placeholder each. SQLite builds may cap
// the number of parameters of one statement at 999, and preparing a statement
// costs time growing with the square of its placeholders, so longer key
// lists are split into statements of this many keys inside one transaction.
constexpr int MaxKeysPerStatement = 250;

QString placeholders(int count)
{
    QString text;
    text.reserve(count * 3);
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += QLatin1String(", ");
        text += QLatin1Char('?');
    }
    return text;
}

// Runs `statement` (its %1 replaced by a list of placeholders) once per
// chunk of keys, with the chunk's stored keys bound, and hands every result
// row to onRow. Chunks of the same size share one prepared statement.
bool runForKeys(QSqlQuery& query, const QString& statement, const QStringList& keys,
                const std::function<void(const QSqlQuery&)>& onRow)
{
    query.setForwardOnly(true);
    int preparedFor = -1;
    for (int first = 0; first < keys.size(); first += MaxKeysPerStatement) {
        const int count = qMin(MaxKeysPerStatement, keys.size() - first);
        if (count != preparedFor) {
            if (!query.prepare(statement.arg(placeholders(count))))
                return false;
            preparedFor = count;
        }
        for (int i = 0; i < count; ++i)
            query.bindValue(i, Storage::shiftKey(keys.at(first + i)));
        if (!query.exec())
            return false;
        while (query.next())
            onRow(query);
    }
    return true;
}

// The reason of the calling thread's last failed operation; every operation
// clears it first. Per thread, because the pool's operations and the
// interface thread's run at once, and each answer reads its own right after
// its operation on the same thread.
thread_local QString t_lastError;

bool failWith(const QString& reason)
{
    t_lastError = reason;
    return false;
}

QString failureReason()
{
    return t_lastError.trimmed().isEmpty() ? QStringLiteral("The store could not run the command") : t_lastError;
}

QString nonNull(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

// Whether `db` is inside a transaction. SQLite refuses BEGIN within one; a
// BEGIN it accepts is deferred, takes no lock, and is ended at once.
bool inTransaction(const QSqlDatabase& db)
{
    QSqlQuery probe(db);
    if (!probe.exec(QStringLiteral("BEGIN")))
        return true;
    probe.exec(QStringLiteral("COMMIT"));
    return false;
}

// A path SQLite opens as a database private to its connection.
bool isPrivateDatabase(const QString& path)
{
    return path.isEmpty() || path == QLatin1String(":memory:");
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool pathExists(const QString& path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// Why the file at `path` cannot serve as the store, or an empty string.
// Asked before SQLite opens it: SQLite would wait for ever reading a pipe,
// open a file it cannot write read-only (every save would then fail), and
// say no more than "unable to open database file" for the rest.
QString fileProblem(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    const QByteArray nativeFolder = QFile::encodeName(folder);
    struct stat status;
    if (::stat(nativeFolder.constData(), &status) != 0)
        return QStringLiteral("The folder of the store '%1' cannot be used: %2").arg(path, systemError(errno));
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("The folder of the store '%1' is not a folder").arg(path);
    // The journal of every write is made beside the file. Asked with the
    // effective identity and capabilities, which the writes will have.
    if (::faccessat(AT_FDCWD, nativeFolder.constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return QStringLiteral("The folder of the store '%1' cannot be written (%2): nothing could be saved")
            .arg(path, systemError(errno));

    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &status) != 0) {
        if (errno == ENOENT)
            return QString(); // a new store is made
        return QStringLiteral("The store '%1' cannot be used: %2").arg(path, systemError(errno));
    }
    if (!S_ISREG(status.st_mode))
        return QStringLiteral("The store '%1' is not a file").arg(path);
    const int fd = ::open(native.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("The store '%1' cannot be opened for reading and writing: %2")
            .arg(path, systemError(errno));
    ::close(fd);
    return QString();
}

// The files SQLite keeps beside a database.
const char* const CompanionSuffixes[] = {"-wal", "-shm", "-journal"};

// Moves a damaged store aside, to its name followed by ".damaged-" and the
// local time, so that nothing of it is lost and a new store can take its
// place. SQLite deals with the files beside it first: it plays a hot
// journal back, deletes a broken one, and moves a write-ahead log's
// committed pages into the file when its last connection lets go. Whatever
// it left goes along (first): beside the new store SQLite would delete a
// log, or play a journal back into it. Returns the new name, or an empty
// string with `error` set and nothing moved.
QString moveAside(const QString& path, QString* error)
{
    const QString base = path + QStringLiteral(".damaged-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const auto taken = [](const QString& name) {
        if (pathExists(name))
            return true;
        for (const char* suffix : CompanionSuffixes) {
            if (pathExists(name + QLatin1String(suffix)))
                return true;
        }
        return false;
    };
    QString target = base;
    for (int n = 2; taken(target); ++n)
        target = base + QLatin1Char('-') + QString::number(n);

    const auto move = [error](const QString& from, const QString& to) {
        if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
            return true;
        *error = QStringLiteral("cannot rename '%1': %2").arg(from, systemError(errno));
        return false;
    };
    QStringList moved;
    bool ok = true;
    for (const char* suffix : CompanionSuffixes) {
        const QString companion = path + QLatin1String(suffix);
        if (!pathExists(companion))
            continue;
        ok = move(companion, target + QLatin1String(suffix));
        if (!ok)
            break;
        moved.append(QLatin1String(suffix));
    }
    if (ok && move(path, target))
        return target;
    // What went ahead comes back: the damaged store stays as it was.
    for (const QString& suffix : qAsConst(moved))
        ::rename(QFile::encodeName(target + suffix).constData(), QFile::encodeName(path + suffix).constData());
    return QString();
}

// The description of the damage when a statement failed because the file
// is not a database or a damaged one; an empty string for other failures
// (a lock, a full disk, a read error), which say nothing about the file.
QString damageOf(const QSqlError& error)
{
    constexpr int Corrupt = 11; // SQLITE_CORRUPT
    constexpr int NotADatabase = 26; // SQLITE_NOTADB
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    if (!ok || (code != Corrupt && code != NotADatabase))
        return QString();
    const QString text = error.databaseText().trimmed();
    return text.isEmpty() ? QStringLiteral("not a database") : text;
}

} // namespace

Storage::Storage(QObject* parent)
    : QObject(parent)
    , m_cipher(ValueCipher::storeKey())
    , m_connections(BusyTimeoutMs)
{
}

Storage::~Storage()
{
    // The interface thread's connection goes first: closing it ends an open
    // page transaction, so a worker waiting for that lock can finish.
    closeConnectionOfCurrentThread();

    m_work.waitForAll();

    // No operation runs any more; the connections of idle pool threads are
    // closed from here.
    m_connections.dropAll();
    m_connections.close();
}

bool Storage::open(const QString& path)
{
    m_connections.open(path);
    closeConnectionOfCurrentThread();
    const auto refuse = [this](const QString& reason) {
        m_connections.close();
        return reason.isEmpty() ? false : failWith(reason);
    };

    if (!isPrivateDatabase(path)) {
        const QString problem = fileProblem(path);
        if (!problem.isEmpty()) {
            qCWarning(lcStorage).noquote() << problem;
            return refuse(problem);
        }
    }
    QString damage;
    if (createTable(&damage))
        return true;
    if (damage.isEmpty() || isPrivateDatabase(path))
        return refuse(QString());

    // Never written over: the damaged file is kept beside the new store.
    closeConnectionOfCurrentThread();
    QString error;
    const QString movedTo = moveAside(path, &error);
    if (movedTo.isEmpty()) {
        const QString reason = QStringLiteral("The store '%1' is damaged (%2) and cannot be moved aside (%3); "
                                              "it was left as it is")
                                   .arg(path, damage, error);
        qCWarning(lcStorage).noquote() << reason;
        return refuse(reason);
    }
    const QString note = QStringLiteral("The store '%1' was damaged (%2): it was moved to '%3', and a new, "
                                        "empty store is open in its place")
                             .arg(path, damage, movedTo);
    qCWarning(lcStorage).noquote() << note;
    // Connections other threads still hold lead to the moved file.
    m_connections.retire();
    QString again;
    if (!createTable(&again))
        return refuse(again.isEmpty() ? QString() : QStringLiteral("The new store '%1' is damaged too: %2").arg(path, again));
    // Open on the new file, and yet a failure for the caller: what the old
    // file held is not there.
    return failWith(note);
}

bool Storage::createTable(QString* damage)
{
    QSqlDatabase db = connection();
    if (!db.isValid() || !db.isOpen())
        return false;
    QSqlQuery query(db);
    if (query.exec(CreateTable))
        return true;
    *damage = damageOf(query.lastError());
    if (damage->isEmpty()) {
        qCWarning(lcStorage) << "Cannot create the table of the store:" << query.lastError().text();
        failWith(QStringLiteral("Cannot create the table of the store: ") + query.lastError().text());
    }
    return false;
}

bool Storage::isOpen() const
{
    return m_connections.isOpen();
}

QString Storage::path() const
{
    return m_connections.path();
}

QString Storage::lastError()
{
    return t_lastError;
}

QSqlDatabase Storage::connection()
{
    t_lastError.clear();
    ConnectionRegistry::Failure failure;
    QString error;
    const QSqlDatabase db = m_connections.connection(&failure, &error);
    if (failure == ConnectionRegistry::Failure::NotOpen) {
        failWith(QStringLiteral("The store is not open: send initialize or initializePlugin(\"Storage\") first"));
    } else if (failure == ConnectionRegistry::Failure::CannotOpen) {
        const QString path = m_connections.path();
        qCWarning(lcStorage) << "Cannot open" << path << error;
        failWith(QStringLiteral("Cannot open the store '%1': %2").arg(path, error));
    }
    return db;
}

void Storage::closeConnectionOfCurrentThread()
{
    m_connections.dropCurrentThread();
}

QString Storage::shiftKey(const QString& key)
{
    QString stored = key;
    for (QChar& c : stored)
        c = QChar(ushort(c.unicode() + 3));
    return stored;
}

QString Storage::unshiftKey(const QString& stored)
{
    QString key = stored;
    for (QChar& c : key)
        c = QChar(ushort(c.unicode() - 3));
    return key;
}

bool Storage::saveDBItem(const QString& key, const QString& value)
{
    QSqlDatabase db = connection();
    if (!db.isValid())
        return false;
    QSqlQuery query(db);
    if (!query.prepare(ReplaceItem))
        return failWith(query.lastError().text());
    query.addBindValue(shiftKey(key));
    query.addBindValue(m_cipher.encryptText(value));
    return query.exec() || failWith(query.lastError().text());
}

QString Storage::loadDBItem(const QString& key)
{
    QSqlDatabase db = connection();
    if (!db.isValid())
        return QString();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(SelectItem))
        return QString();
    query.addBindValue(shiftKey(key));
    if (!query.exec() || !query.next())
        return QString();
    return nonNull(m_cipher.decryptText(query.value(0).toString()));
}

QStringList Storage::cipherAll(const QStringList& texts, CipherStep step) const
{
    const int count = texts.size();
    // Texts are handed out in blocks from one counter, so a thread that is
    // held up does not hold the others up, and each result goes straight to
    // its place: no merging step. Small batches are not worth the hand-over
    // to other threads.
    constexpr int BlockSize = 256;
    constexpr int ParallelFrom = 2 * BlockSize;
    QVector<QString> results(count);
    QString* const out = results.data();
    const ValueCipher& cipher = m_cipher;
    QAtomicInt nextBlock(0);
    const auto work = [&texts, out, count, &cipher, step, &nextBlock]() {
        for (;;) {
            const int first = nextBlock.fetchAndAddRelaxed(1) * BlockSize;
            if (first >= count)
                return;
            const int last = qMin(count, first + BlockSize);
            for (int i = first; i < last; ++i)
                out[i] = (cipher.*step)(texts.at(i));
        }
    };
    QVector<QFuture<void>> helpers;
    if (count >= ParallelFrom) {
        const int threads = qMin(QThread::idealThreadCount(), (count + BlockSize - 1) / BlockSize);
        for (int i = 1; i < threads; ++i)
            helpers.append(QtConcurrent::run(work));
    }
    work();
    // A helper the pool has not started yet (its threads all busy) is run
    // here by the wait, and finds no block left.
    for (QFuture<void>& helper : helpers)
        helper.waitForFinished();

    QStringList converted;
    converted.reserve(count);
    for (QString& text : results)
        converted.append(std::move(text));
    return converted;
}

void Storage::saveDBItems(const QString& uuid, const QVariantMap& items)
{
    bool ok = false;
    QSqlDatabase db = connection();
    if (db.isValid()) {
        QVariantList keys;
        QStringList plain;
        keys.reserve(items.size());
        plain.reserve(items.size());
        for (auto it = items.constBegin(); it != items.constEnd(); ++it) {
            keys.append(shiftKey(it.key()));
            plain.append(it.value().toString());
        }
        // Enciphering (compression at its strongest level) is most of a
        // save and independent per value, so the values are enciphered in
        // parallel before the transaction begins; the batch stays one
        // transaction and the stored bytes are the same. A pool thread that
        // waits here lends its place in the pool to the mapping.
        QVariantList values;
        values.reserve(plain.size());
        for (const QString& text : cipherAll(plain, &ValueCipher::encryptText))
            values.append(text);

        // Outside a transaction the whole batch is one transaction of its
        // own: after a crash either all of it is stored or none, and what was
        // stored before is untouched. It takes the write lock up front, so it
        // waits (busy timeout) for another writer rather than failing
        // half-way through. Inside a transaction the page holds on this
        // connection it is a savepoint instead: a failing batch is undone
        // whole, and the page's commit or rollback decides about the rest.
        QSqlQuery begin(db);
        bool nested = false;
        bool begun = begin.exec(QStringLiteral("BEGIN IMMEDIATE"));
        if (!begun && inTransaction(db)) {
            nested = true;
            begun = begin.exec(QStringLiteral("SAVEPOINT save_items"));
        }
        if (begun) {
            QSqlQuery query(db);
            ok = query.prepare(ReplaceItem);
            if (ok) {
                query.addBindValue(keys);
                query.addBindValue(values);
                ok = query.execBatch(QSqlQuery::ValuesAsRows);
            }
            const QString error = query.lastError().text();
            query.finish();
            QSqlQuery end(db);
            if (nested) {
                if (!ok)
                    end.exec(QStringLiteral("ROLLBACK TO save_items"));
                ok = end.exec(QStringLiteral("RELEASE save_items")) && ok;
            } else {
                if (ok)
                    ok = end.exec(QStringLiteral("COMMIT"));
                if (!ok)
                    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            }
            if (!ok) {
                qCDebug(lcStorage) << "saveDBItems failed:" << error << end.lastError().text();
                failWith(error.trimmed().isEmpty() ? end.lastError().text() : error);
            }
        } else {
            qCDebug(lcStorage) << "saveDBItems cannot begin:" << begin.lastError().text();
            failWith(begin.lastError().text());
        }
    }
    QVariantMap data = EventData::withUuid(uuid);
    if (!ok)
        data.insert(QStringLiteral("errorString"), failureReason());
    emit invokeJSCall(ok ? PageEvent::saveDBItemsDone : PageEvent::saveDBItemsError, data);
}

void Storage::loadDBItems(const QString& uuid, const QStringList& keys)
{
    QVariantMap found;
    QSqlDatabase db = connection();
    if (db.isValid() && !keys.isEmpty()) {
        // Several statements read one snapshot. A savepoint nests inside a
        // transaction the page may have open on this connection.
        const bool chunked = keys.size() > MaxKeysPerStatement;
        QSqlQuery query(db);
        if (chunked)
            query.exec(QStringLiteral("SAVEPOINT load_items"));
        QStringList storedKeys;
        QStringList cipherTexts;
        const bool ok = runForKeys(query, SelectItems, keys, [&](const QSqlQuery& row) {
            storedKeys.append(row.value(0).toString());
            cipherTexts.append(row.value(1).toString());
        });
        query.finish();
        if (chunked)
            QSqlQuery(db).exec(QStringLiteral("RELEASE load_items"));
        if (ok) {
            // Deciphering is independent per value: done in parallel once
            // the statements are finished, in the order the rows came.
            const QStringList plain = cipherAll(cipherTexts, &ValueCipher::decryptText);
            // The rows of each statement come in the order of the stored
            // keys, which for most keys is the order of the keys: each is
            // added at the end without a search down the map (the map checks
            // the hint and searches only when a key is out of order).
            for (int i = 0; i < storedKeys.size(); ++i)
                found.insert(found.constEnd(), unshiftKey(storedKeys.at(i)), nonNull(plain.at(i)));
        }
    }
    QVariantMap data = EventData::withUuid(uuid);
    data.insert(QStringLiteral("data"), found);
    emit invokeJSCall(PageEvent::loadDBItemsDone, data);
}

bool Storage::removeDBItems(const QStringList& keys)
{
    QSqlDatabase db = connection();
    if (!db.isValid())
        return false;
    if (keys.isEmpty())
        return true;

    // A savepoint keeps a split removal atomic and nests inside a transaction
    // the page may have open on this connection.
    const bool chunked = keys.size() > MaxKeysPerStatement;
    QSqlQuery query(db);
    if (chunked && !query.exec(QStringLiteral("SAVEPOINT remove_items")))
        return failWith(query.lastError().text());
    bool ok = runForKeys(query, DeleteItems, keys, [](const QSqlQuery&) {});
    const QString error = query.lastError().text();
    query.finish();
    if (chunked) {
        QSqlQuery end(db);
        if (!ok)
            end.exec(QStringLiteral("ROLLBACK TO remove_items"));
        ok = end.exec(QStringLiteral("RELEASE remove_items")) && ok;
        if (!ok && error.trimmed().isEmpty())
            return failWith(end.lastError().text());
    }
    return ok || failWith(error);
}

void Storage::getDBKeys(const QString& uuid, const QString& pattern)
{
    bool ok = false;
    QStringList keys;
    QSqlDatabase db = connection();
    if (db.isValid()) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (query.prepare(SelectKeys)) {
            query.bindValue(QStringLiteral(":pattern"),
                            QString(QLatin1Char('%') + shiftKey(pattern) + QLatin1Char('%')));
            ok = query.exec();
            while (ok && query.next())
                keys.append(unshiftKey(query.value(0).toString()));
        }
        if (!ok)
            failWith(query.lastError().text());
    }
    QVariantMap data = EventData::withUuid(uuid);
    if (ok)
        data.insert(QStringLiteral("data"), keys);
    else
        data.insert(QStringLiteral("errorString"), failureReason());
    emit invokeJSCall(ok ? PageEvent::getDBKeysFinish : PageEvent::getDBKeysError, data);
}

bool Storage::runStatement(QSqlDatabase& db, const QString& text, const QVariantList& params,
                           QVariantList& rows)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    bool ok = query.prepare(text);
    if (ok) {
        for (const QVariant& param : params)
            query.addBindValue(param);
        ok = query.exec();
    }
    if (!ok) {
        qDebug().noquote() << query.lastError().text();
        return failWith(query.lastError().text());
    }
    while (query.next()) {
        const QSqlRecord record = query.record();
        QVariantMap row;
        for (int i = 0; i < record.count(); ++i)
            row.insert(record.fieldName(i), record.value(i));
        rows.append(row);
    }
    return true;
}

bool Storage::dbSql(const QString& query, const QVariantList& params, QVariantList& rows)
{
    QSqlDatabase db = connection();
    if (!db.isValid())
        return false;
    return runStatement(db, query, params, rows);
}

bool Storage::dbSqlBatch(const QString& query, const QVariantList& paramLists, QVariantList& results)
{
    QSqlDatabase db = connection();
    if (!db.isValid())
        return false;
    for (const QVariant& params : paramLists) {
        QVariantList rows;
        if (!runStatement(db, query, params.toList(), rows))
            return false;
        results.append(QVariant(rows));
    }
    return true;
}

bool Storage::dbTransaction()
{
    QSqlDatabase db = connection();
    return db.isValid() && (db.transaction() || failWith(db.lastError().text()));
}

bool Storage::dbCommit()
{
    QSqlDatabase db = connection();
    return db.isValid() && (db.commit() || failWith(db.lastError().text()));
}

bool Storage::dbRollback()
{
    QSqlDatabase db = connection();
    return db.isValid() && (db.rollback() || failWith(db.lastError().text()));
}

// Where a worker operation runs. Normally on the global thread pool, with the
// pool thread's own connection. On the store's own (interface) thread's
// connection instead, queued there so that it still answers after the call
// that started it has returned:
// - when the path names no shared file (empty, ":memory:"): every connection
//   has a database of its own, and only the interface thread's holds the
//   page's data;
// - while the interface thread's connection is inside a transaction the
//   page began: the operation then belongs to that transaction, sees its
//   uncommitted rows, and its writes are committed or rolled back with it.
// A call from another thread cannot look at the interface thread's
// connection; unless the database is private it goes to the pool.
bool Storage::runsOnInterfaceThread()
{
    if (!m_connections.isOpen())
        return false;
    if (isPrivateDatabase(m_connections.path()))
        return true;
    if (QThread::currentThread() != thread())
        return false;
    const QSqlDatabase db = connection();
    return db.isValid() && inTransaction(db);
}

QFuture<void> Storage::start(const std::function<void()>& work)
{
    if (!runsOnInterfaceThread())
        return m_work.run(work);
    return BackgroundWork::queue(this, work);
}

QFuture<void> Storage::startSaveDBItems(const QString& uuid, const QVariantMap& items)
{
    return start([this, uuid, items]() { saveDBItems(uuid, items); });
}

QFuture<void> Storage::startLoadDBItems(const QString& uuid, const QStringList& keys)
{
    return start([this, uuid, keys]() { loadDBItems(uuid, keys); });
}

QFuture<void> Storage::startGetDBKeys(const QString& uuid, const QString& pattern)
{
    return start([this, uuid, pattern]() { getDBKeys(uuid, pattern); });
}
