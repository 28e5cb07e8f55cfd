// SPDX-License-Identifier: Apache-2.0
#include "ConnectionRegistry.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <functional>

namespace {

// Runs `work` on a thread of its own and waits until that thread has ended.
void onOtherThread(const std::function<void()>& work)
{
    // The scoped pointer deletes the thread on every return path, including an early return from a
    // failed QVERIFY. Such a failure returns from this helper only, but it is still recorded
    // against the test function.
    QScopedPointer<QThread> thread(QThread::create(work));
    thread->start();
    // Waiting up to 10 s fails the test instead of hanging it if the work never ends.
    QVERIFY(thread->wait(10000));
}

bool exists(const QString& connectionName)
{
    // QSqlDatabase connection names are shared by the whole process, so this sees the connections
    // of every thread.
    return QSqlDatabase::connectionNames().contains(connectionName);
}

} // namespace

class ConnectionRegistryTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void noConnectionWhileNotOpen();
    void oneConnectionPerThread();
    void newGenerationReplacesConnection_data();
    void newGenerationReplacesConnection();
    void endingThreadTakesItsConnection();
    void fileThatCannotBeOpened();
    void dropAllClosesEveryThreadsConnection();

private:
    QSqlDatabase connection(ConnectionRegistry& registry);

    // It is created in init and deleted in cleanup, so each test function and each data row gets a
    // fresh, empty folder; deleting it also removes the store file.
    QTemporaryDir* m_dir = nullptr;
    QString m_path;
};

void ConnectionRegistryTest::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    // "store" does not exist yet; SQLite creates it when the first connection opens.
    m_path = m_dir->filePath(QStringLiteral("store"));
}

void ConnectionRegistryTest::cleanup()
{
    delete m_dir;
    m_dir = nullptr;
}

// Returns whatever the registry gives, an invalid database on failure, and logs the failure code
// and its text so a failing check shows why.
QSqlDatabase ConnectionRegistryTest::connection(ConnectionRegistry& registry)
{
    ConnectionRegistry::Failure failure;
    QString error;
    const QSqlDatabase db = registry.connection(&failure, &error);
    if (failure != ConnectionRegistry::Failure::None)
        qWarning() << "no connection:" << int(failure) << error;
    return db;
}

void ConnectionRegistryTest::noConnectionWhileNotOpen()
{
    // The constructor argument becomes the connections' busy timeout: 1234 in
    // oneConnectionPerThread gives "QSQLITE_BUSY_TIMEOUT=1234".
    ConnectionRegistry registry(100);
    ConnectionRegistry::Failure failure;
    QString error;
    QVERIFY(!registry.isOpen());
    QVERIFY(!registry.connection(&failure, &error).isValid());
    QCOMPARE(failure, ConnectionRegistry::Failure::NotOpen);

    registry.open(m_path);
    QVERIFY(registry.connection(&failure, &error).isValid());
    registry.close();
    QVERIFY(!registry.isOpen());
    QVERIFY(!registry.connection(&failure, &error).isValid());
    QCOMPARE(failure, ConnectionRegistry::Failure::NotOpen);
    // NotOpen is reported with an empty error text.
    QVERIFY(error.isEmpty());
}

void ConnectionRegistryTest::oneConnectionPerThread()
{
    ConnectionRegistry registry(1234);
    registry.open(m_path);
    const QSqlDatabase mine = connection(registry);
    QVERIFY(mine.isOpen());
    QCOMPARE(mine.databaseName(), m_path);
    QCOMPARE(mine.connectOptions(), QStringLiteral("QSQLITE_BUSY_TIMEOUT=1234"));
    // A second request from the same thread returns the same name, so connections are kept one per
    // thread.
    QCOMPARE(connection(registry).connectionName(), mine.connectionName());

    QString other;
    // Capturing by reference is fine because onOtherThread waits until the thread has ended.
    onOtherThread([&]() { other = connection(registry).connectionName(); });
    QVERIFY(!other.isEmpty());
    QVERIFY(other != mine.connectionName());
    // The connection of this thread is still the one it had.
    QCOMPARE(connection(registry).connectionName(), mine.connectionName());
}

void ConnectionRegistryTest::newGenerationReplacesConnection_data()
{
    QTest::addColumn<bool>("reopen");
    QTest::newRow("open() on another file") << true;
    QTest::newRow("retire() after the file moved") << false;
}

void ConnectionRegistryTest::newGenerationReplacesConnection()
{
    QFETCH(bool, reopen);
    ConnectionRegistry registry(100);
    registry.open(m_path);
    const QString before = connection(registry).connectionName();
    // The second argument, false, looks up the existing connection without opening it. The table
    // write makes the store file hold data before the generation changes.
    QSqlQuery(QSqlDatabase::database(before, false)).exec(QStringLiteral("create table t(n)"));

    const QString second = m_dir->filePath(QStringLiteral("second"));
    if (reopen)
        registry.open(second);
    else
        registry.retire();
    // Neither open() nor retire() removes the old connection; it goes only when this thread next
    // asks for one.
    QVERIFY(exists(before));
    const QSqlDatabase after = connection(registry);
    QVERIFY(after.isOpen());
    QVERIFY(after.connectionName() != before);
    QVERIFY(!exists(before));
    // open() moves the registry to the new file, while retire() keeps the path and only forces a
    // new connection.
    QCOMPARE(after.databaseName(), reopen ? second : m_path);
    QCOMPARE(registry.path(), reopen ? second : m_path);
}

void ConnectionRegistryTest::endingThreadTakesItsConnection()
{
    ConnectionRegistry registry(100);
    registry.open(m_path);
    QString name;
    onOtherThread([&]() { name = connection(registry).connectionName(); });
    QVERIFY(!name.isEmpty());
    // By the time onOtherThread returns, the connection the ended thread made is no longer
    // registered.
    QVERIFY(!exists(name));
}

void ConnectionRegistryTest::fileThatCannotBeOpened()
{
    ConnectionRegistry registry(100);
    // "missing/folder" is never created, so SQLite cannot create the file. The failure shows at
    // connection(), not at open().
    registry.open(m_dir->filePath(QStringLiteral("missing/folder/store")));
    const QStringList before = QSqlDatabase::connectionNames();
    ConnectionRegistry::Failure failure;
    QString error;
    QVERIFY(!registry.connection(&failure, &error).isValid());
    QCOMPARE(failure, ConnectionRegistry::Failure::CannotOpen);
    QVERIFY(!error.isEmpty());
    // A failed open leaves no connection name registered.
    QCOMPARE(QSqlDatabase::connectionNames(), before);
}

void ConnectionRegistryTest::dropAllClosesEveryThreadsConnection()
{
    ConnectionRegistry registry(100);
    registry.open(m_path);
    const QString mine = connection(registry).connectionName();

    // A thread that is still running but idle, as a pool thread between
    // operations.
    QThread idle;
    QObject worker;
    // The worker lives on the idle thread, so a call queued to it runs there.
    worker.moveToThread(&idle);
    idle.start();
    QString theirs;
    // The blocking connection returns only after the lambda has run on the idle thread, so theirs
    // is set when the check below runs.
    QMetaObject::invokeMethod(&worker, [&]() { theirs = connection(registry).connectionName(); },
                              Qt::BlockingQueuedConnection);
    QVERIFY(exists(mine) && exists(theirs));

    // Called from the test thread while the idle thread is still running, it must remove that
    // thread's connection as well.
    registry.dropAll();
    QVERIFY(!exists(mine));
    QVERIFY(!exists(theirs));
    // The thread is stopped and joined before it goes out of scope, because destroying a running
    // QThread aborts the program.
    idle.quit();
    QVERIFY(idle.wait(10000));
}

QTEST_GUILESS_MAIN(ConnectionRegistryTest)
#include "ConnectionRegistryTest.moc"
