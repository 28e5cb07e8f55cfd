// SPDX-License-Identifier: Apache-2.0
#include "ConnectionRegistry.h"

#include <QHash>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QSqlError>
#include <QThread>

// Shared with the handlers that drop a thread's connection when the thread
// ends, so it outlives the registry when a thread ends during the
// registry's destruction.
struct ConnectionRegistry::State
{
    // A thread's connection name and the generation it was opened in.
    struct Entry
    {
        QString name;
        quint64 generation = 0;
    };

    // Passed to each new connection as QSQLITE_BUSY_TIMEOUT.
    int busyTimeoutMs = 0;
    QMutex mutex;
    QString path;
    bool opened = false;
    // Raised by open() and retire(); connection() drops an entry whose generation differs from
    // this and opens a new one.
    quint64 generation = 0;
    // Only ever grows, so a connection reopened on the same thread in the same generation still
    // gets a name no earlier connection had.
    quint64 serial = 0;
    QHash<QThread*, Entry> entries;
    // At most one finished handler per thread, however often its connection is reopened.
    QHash<QThread*, QMetaObject::Connection> watchers;

    // Drops the connection of `thread`, called on that thread (or, for a
    // thread that is not running any operation, by dropAll()).
    void dropLocked(QThread* thread)
    {
        const auto it = entries.find(thread);
        if (it == entries.end())
            return;
        // Copied before the erase, which invalidates the iterator.
        const QString name = it->name;
        entries.erase(it);
        QSqlDatabase::removeDatabase(name);
    }
};

ConnectionRegistry::ConnectionRegistry(int busyTimeoutMs)
    : m_state(std::make_shared<State>())
{
    m_state->busyTimeoutMs = busyTimeoutMs;
}

ConnectionRegistry::~ConnectionRegistry()
{
    dropAll();
}

void ConnectionRegistry::open(const QString& path)
{
    QMutexLocker locker(&m_state->mutex);
    ++m_state->generation;
    m_state->path = path;
    m_state->opened = true;
}

void ConnectionRegistry::close()
{
    QMutexLocker locker(&m_state->mutex);
    // Entries stay; they are not handed out until the next open(), which starts a new generation
    // and so has them replaced on each thread's next use.
    m_state->opened = false;
}

bool ConnectionRegistry::isOpen() const
{
    QMutexLocker locker(&m_state->mutex);
    return m_state->opened;
}

QString ConnectionRegistry::path() const
{
    QMutexLocker locker(&m_state->mutex);
    return m_state->path;
}

void ConnectionRegistry::retire()
{
    QMutexLocker locker(&m_state->mutex);
    ++m_state->generation;
}

QSqlDatabase ConnectionRegistry::connection(Failure* failure, QString* openError)
{
    *failure = Failure::None;
    openError->clear();
    QThread* const thread = QThread::currentThread();
    QMutexLocker locker(&m_state->mutex);
    if (!m_state->opened) {
        *failure = Failure::NotOpen;
        return QSqlDatabase();
    }

    const auto it = m_state->entries.constFind(thread);
    if (it != m_state->entries.constEnd()) {
        // A connection is reused only if it belongs to the current generation and is still open;
        // otherwise it is dropped below and a new one opened.
        if (it->generation == m_state->generation) {
            QSqlDatabase db = QSqlDatabase::database(it->name, false);
            if (db.isValid() && db.isOpen())
                return db;
        }
        // Left from an earlier generation, or closed: this thread drops it.
        m_state->dropLocked(thread);
    }

    // Made from the state's address in hex, the generation and the serial, so two registries never
    // share a name: in generation 2, the fifth connection opened ends in "-2-5".
    const QString name = QStringLiteral("daveri-storage-%1-%2-%3")
                             .arg(quintptr(m_state.get()), 0, 16)
                             .arg(m_state->generation)
                             .arg(++m_state->serial);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_state->path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_state->busyTimeoutMs));
        if (!db.open()) {
            *failure = Failure::CannotOpen;
            *openError = db.lastError().text();
            // The local handle is emptied before removeDatabase(), because Qt warns that a
            // connection is still in use while any copy of it lives.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
            return QSqlDatabase();
        }
    }
    // Added only after a successful open, so a failed open leaves no entry behind.
    m_state->entries.insert(thread, State::Entry{name, m_state->generation});

    // A pool thread that ends takes its connection with it; the handler runs
    // on the ending thread, the connection's own.
    if (!m_state->watchers.contains(thread)) {
        // The handler holds only a weak reference, so it never keeps the state alive, and it does
        // nothing once the state is gone.
        std::weak_ptr<State> weak = m_state;
        m_state->watchers.insert(
            thread, QObject::connect(thread, &QThread::finished, thread, [weak, thread]() {
                const std::shared_ptr<State> state = weak.lock();
                if (!state)
                    return;
                QMutexLocker locker(&state->mutex);
                state->watchers.remove(thread);
                state->dropLocked(thread);
            }, Qt::DirectConnection));
    }
    return QSqlDatabase::database(name, false);
}

void ConnectionRegistry::dropCurrentThread()
{
    QMutexLocker locker(&m_state->mutex);
    m_state->dropLocked(QThread::currentThread());
}

void ConnectionRegistry::dropAll()
{
    QMutexLocker locker(&m_state->mutex);
    for (const QMetaObject::Connection& watcher : qAsConst(m_state->watchers))
        QObject::disconnect(watcher);
    m_state->watchers.clear();
    // The keys are copied first, because dropLocked() erases from entries during the loop.
    const QList<QThread*> threads = m_state->entries.keys();
    for (QThread* thread : threads)
        m_state->dropLocked(thread);
}
