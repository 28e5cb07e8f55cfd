// SPDX-License-Identifier: Apache-2.0
// The dispatcher's store and application commands: which event each answers
// with, whether it answers within the call, and what the event carries.
#include "JSInterface.h"
#include "PageEventRecorder.h"
#include "PathsManager.h"
#include "Storage.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <functional>

class StorageCommandsTest : public QObject
{
    Q_OBJECT

private:
    // This directory lives as long as the test object, not one test function, so the default store
    // file "temp" inside it carries data from one test and data row to the next.
    QTemporaryDir m_dir;
    QScopedPointer<JSInterface> m_dispatcher;
    QScopedPointer<PageEventRecorder> m_recorder;

    // within returns the events the recorder collected while the command ran, i.e. the synchronous
    // answers. later waits for the event carrying that uuid, for commands that answer after the
    // call.
    QList<PageEvent> within(const std::function<void()>& command) { return m_recorder->within(command); }
    PageEvent later(const QString& uuid) { return m_recorder->waitForUuid(uuid); }

    QVariantMap uuidOnly(const QString& uuid) { return QVariantMap{{QStringLiteral("uuid"), uuid}}; }

    // A failure answer: the uuid and a reason that holds `reasonPart`.
    void verifyFailure(const PageEvent& event, const QString& name, const QString& uuid, const QString& reasonPart)
    {
        QCOMPARE(event.name, name);
        // QVariantMap keeps its keys sorted, so the expected list is in alphabetical order.
        QCOMPARE(event.data.keys(), (QStringList{QStringLiteral("errorString"), QStringLiteral("uuid")}));
        QCOMPARE(event.data.value(QStringLiteral("uuid")).toString(), uuid);
        const QString reason = event.data.value(QStringLiteral("errorString")).toString();
        // QVERIFY2 prints the full reason if the check fails.
        QVERIFY2(reason.contains(reasonPart), qPrintable(reason));
    }

private slots:
    // QtTest runs this before every test function and data row. The storage path is set before the
    // dispatcher is built, so every fresh dispatcher uses m_dir.
    void init()
    {
        QVERIFY(m_dir.isValid());
        PathsManager::instance()->set(QStringLiteral("localStoragePath"), m_dir.path());
        m_dispatcher.reset(new JSInterface(nullptr, nullptr));
        m_recorder.reset(new PageEventRecorder);
        // Events are recorded from the dispatcher's invokeJSCall signal.
        m_recorder->listen(m_dispatcher.data(), &JSInterface::invokeJSCall);
    }

    // Dropping both after each test means no dispatcher or recorded event leaks into the next
    // test.
    void cleanup()
    {
        m_dispatcher.reset();
        m_recorder.reset();
    }

    void initializeOpensTheDefaultStore()
    {
        // initialize answers during the call with the uuid and a version map, and creates the
        // store file "temp" in the storage path.
        QList<PageEvent> events = within([this] { m_dispatcher->initialize(QStringLiteral("i")); });
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).name, QStringLiteral("initializeDone"));
        QVariantMap expected = uuidOnly(QStringLiteral("i"));
        expected.insert(QStringLiteral("version"), QVariantMap{{QStringLiteral("semver"), QStringLiteral("1.3.0")}});
        QCOMPARE(events.at(0).data, expected);
        QVERIFY(QFileInfo(m_dir.filePath(QStringLiteral("temp"))).isFile());

        // When the folder does not exist, the answer is still synchronous, and the reason names
        // "<folder>/temp" together with the system's error text.
        PathsManager::instance()->set(QStringLiteral("localStoragePath"), m_dir.filePath(QStringLiteral("missing/dir")));
        events = within([this] { m_dispatcher->initialize(QStringLiteral("j")); });
        QCOMPARE(events.size(), 1);
        verifyFailure(events.at(0), QStringLiteral("initializeError"), QStringLiteral("j"),
                      QStringLiteral("The folder of the store '%1/temp' cannot be used: No such file or directory")
                          .arg(m_dir.filePath(QStringLiteral("missing/dir"))));
    }

    // A store that is not a database: initialize fails and says where the
    // file went; the new store it opened in its place takes saves at once,
    // and the next initialize finds it.
    void initializeOnADamagedStore()
    {
        // A separate directory keeps the damaged file away from the shared store in m_dir.
        QTemporaryDir dir;
        PathsManager::instance()->set(QStringLiteral("localStoragePath"), dir.path());
        QFile damaged(dir.filePath(QStringLiteral("temp")));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(QByteArray("this is no database\n").repeated(100));
        damaged.close();

        QList<PageEvent> events = within([this] { m_dispatcher->initialize(QStringLiteral("i")); });
        QCOMPARE(events.size(), 1);
        verifyFailure(events.at(0), QStringLiteral("initializeError"), QStringLiteral("i"),
                      QStringLiteral("The store '%1' was damaged (file is not a database): it was moved to '%1.damaged-")
                          .arg(dir.filePath(QStringLiteral("temp"))));
        // Exactly one file matches "temp.damaged-*"; its suffix is not checked.
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("temp.damaged-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(QFileInfo(dir.filePath(aside.first())).size(), qint64(2000));

        // The save succeeds right after the failed initialize, so a new store is already open. The
        // next initialize then succeeds and reads back "v".
        events = within([this] { m_dispatcher->saveDBItem(QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("v")); });
        QCOMPARE(events.at(0).name, QStringLiteral("saveDBItemDone"));
        events = within([this] { m_dispatcher->initialize(QStringLiteral("j")); });
        QCOMPARE(events.at(0).name, QStringLiteral("initializeDone"));
        events = within([this] { m_dispatcher->loadDBItem(QStringLiteral("l"), QStringLiteral("k")); });
        QCOMPARE(events.at(0).data.value(QStringLiteral("data")).toString(), QStringLiteral("v"));
    }

    void initializePluginAnswers_data()
    {
        QTest::addColumn<QString>("plugin");
        QTest::addColumn<QString>("event");
        // A code of 0 means the answer carries only the uuid, with no code and no errorString.
        QTest::addColumn<int>("code");  // 0: no code

        // Plugin names are matched with exact letter case, so "storage" fails with 607 just like
        // an unknown or empty name. The failure's errorString quotes the name as given.
        QTest::newRow("wrong letter case") << QStringLiteral("storage") << QStringLiteral("initializePluginFail") << 607;
        QTest::newRow("unknown name") << QStringLiteral("Printer") << QStringLiteral("initializePluginFail") << 607;
        QTest::newRow("empty name") << QString() << QStringLiteral("initializePluginFail") << 607;
        for (const char* ready : {"FileDownloader", "FileSystem", "Hardware", "Zip", "Archive"})
            QTest::newRow(ready) << QString(QLatin1String(ready)) << QStringLiteral("initializePluginDone") << 0;
        QTest::newRow("AudioRecorder") << QStringLiteral("AudioRecorder") << QStringLiteral("initializePluginDone") << 0;
        QTest::newRow("Network") << QStringLiteral("Network") << QStringLiteral("initializePluginDone") << 0;
    }

    void initializePluginAnswers()
    {
        QFETCH(QString, plugin);
        QFETCH(QString, event);
        QFETCH(int, code);
        const QList<PageEvent> events =
            within([&] { m_dispatcher->initializePlugin(QStringLiteral("p"), plugin, QVariantMap()); });
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).name, event);
        QVariantMap expected = uuidOnly(QStringLiteral("p"));
        // Only failure rows add code and errorString, so a Done answer must hold nothing but the
        // uuid.
        if (code) {
            expected.insert(QStringLiteral("code"), code);
            expected.insert(QStringLiteral("errorString"), QStringLiteral("Unknown plugin name '%1'").arg(plugin));
        }
        QCOMPARE(events.at(0).data, expected);
    }

    void storagePluginOpensTheGivenPath()
    {
        const QString path = m_dir.filePath(QStringLiteral("chosen.db"));
        QList<PageEvent> events = within([&] {
            m_dispatcher->initializePlugin(QStringLiteral("s"), QStringLiteral("Storage"),
                                           QVariantMap{{QStringLiteral("path"), path}});
        });
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).name, QStringLiteral("initializePluginDone"));
        QCOMPARE(events.at(0).data, uuidOnly(QStringLiteral("s")));
        // The store's path is the one given in the plugin options.
        QCOMPARE(m_dispatcher->storage()->path(), path);

        events = within([&] {
            m_dispatcher->initializePlugin(QStringLiteral("t"), QStringLiteral("Storage"),
                                           QVariantMap{{QStringLiteral("path"), m_dir.filePath(QStringLiteral("no/dir/x"))}});
        });
        // A path inside a missing folder fails, and the reason contains that path.
        verifyFailure(events.at(0), QStringLiteral("initializePluginFail"), QStringLiteral("t"),
                      m_dir.filePath(QStringLiteral("no/dir/x")));

        // Without a path option, the Storage plugin falls back to "temp" in the configured storage
        // folder.
        events = within([&] {
            m_dispatcher->initializePlugin(QStringLiteral("u"), QStringLiteral("Storage"), QVariantMap());
        });
        QCOMPARE(events.at(0).name, QStringLiteral("initializePluginDone"));
        QCOMPARE(m_dispatcher->storage()->path(), m_dir.filePath(QStringLiteral("temp")));
    }

    void synchronousCommandsAnswerWithinTheCall()
    {
        m_dispatcher->initialize(QStringLiteral("i"));
        // A missing key answers Done with only the uuid and no data key at all.
        QList<PageEvent> events = within([this] { m_dispatcher->loadDBItem(QStringLiteral("l"), QStringLiteral("never")); });
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).name, QStringLiteral("loadDBItemDone"));
        QCOMPARE(events.at(0).data, uuidOnly(QStringLiteral("l")));

        // An empty value does get stored: the load below has a data key that holds an empty
        // string, which is how a present-but-empty item differs from a missing one.
        within([this] { m_dispatcher->saveDBItem(QStringLiteral("s"), QStringLiteral("k"), QString()); });
        events = within([this] { m_dispatcher->loadDBItem(QStringLiteral("l2"), QStringLiteral("k")); });
        QVERIFY(events.at(0).data.contains(QStringLiteral("data")));
        QCOMPARE(events.at(0).data.value(QStringLiteral("data")).toString(), QString());

        events = within([this] {
            // The parameter "x" is bound to the "?", and each result row becomes a map keyed by
            // column name.
            m_dispatcher->dbSql(QStringLiteral("q"), QStringLiteral("select ? as a"), {QStringLiteral("x")});
        });
        QCOMPARE(events.at(0).name, QStringLiteral("dbSqlDone"));
        QCOMPARE(events.at(0).data.value(QStringLiteral("data")).toList(),
                 (QVariantList{QVariantMap{{QStringLiteral("a"), QStringLiteral("x")}}}));
        events = within([this] { m_dispatcher->dbSqlBatch(QStringLiteral("b"), QStringLiteral("nonsense"), {QVariantList{}}); });
        verifyFailure(events.at(0), QStringLiteral("dbSqlBatchFail"), QStringLiteral("b"), QStringLiteral("syntax error"));
        events = within([this] {
            m_dispatcher->dbSql(QStringLiteral("m"), QStringLiteral("select * from missing"), {});
        });
        verifyFailure(events.at(0), QStringLiteral("dbSqlFail"), QStringLiteral("m"),
                      QStringLiteral("no such table: missing"));
        // removeDBItems answers with "Finish", not "Done".
        events = within([this] { m_dispatcher->removeDBItems(QStringLiteral("r"), {QStringLiteral("k")}); });
        QCOMPARE(events.at(0).name, QStringLiteral("removeDBItemsFinish"));
        // A commit with no open transaction answers Error with a non-empty reason.
        events = within([this] { m_dispatcher->dbCommit(QStringLiteral("c")); });
        QCOMPARE(events.at(0).name, QStringLiteral("dbCommitError"));
        QVERIFY(!events.at(0).data.value(QStringLiteral("errorString")).toString().isEmpty());
    }

    // Every store command sent before the store is open fails with the
    // reason, the synchronous ones within the call, the worker ones later.
    void commandsBeforeInitialisation_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("event");
        // The failure suffix varies by command: the item and transaction commands use "Error" and
        // the SQL commands use "Fail".
        QTest::newRow("saveDBItem") << "saveDBItem" << "saveDBItemError";
        QTest::newRow("removeDBItems") << "removeDBItems" << "removeDBItemsError";
        QTest::newRow("dbSql") << "dbSql" << "dbSqlFail";
        QTest::newRow("dbSqlBatch") << "dbSqlBatch" << "dbSqlBatchFail";
        QTest::newRow("dbTransaction") << "dbTransaction" << "dbTransactionError";
        QTest::newRow("dbCommit") << "dbCommit" << "dbCommitError";
        QTest::newRow("dbRollback") << "dbRollback" << "dbRollbackError";
        QTest::newRow("saveDBItems") << "saveDBItems" << "saveDBItemsError";
        QTest::newRow("getDBKeys") << "getDBKeys" << "getDBKeysError";
    }

    void commandsBeforeInitialisation()
    {
        QFETCH(QString, command);
        QFETCH(QString, event);
        const QString uuid = QStringLiteral("x");
        // Each lambda sends its command with the shared uuid "x". They capture by reference, which
        // is fine because each lambda runs inside this function.
        const QHash<QString, std::function<void()>> send{
            {QStringLiteral("saveDBItem"), [&] { m_dispatcher->saveDBItem(uuid, QStringLiteral("k"), QStringLiteral("v")); }},
            {QStringLiteral("removeDBItems"), [&] { m_dispatcher->removeDBItems(uuid, {QStringLiteral("k")}); }},
            {QStringLiteral("dbSql"), [&] { m_dispatcher->dbSql(uuid, QStringLiteral("select 1"), {}); }},
            {QStringLiteral("dbSqlBatch"), [&] { m_dispatcher->dbSqlBatch(uuid, QStringLiteral("select 1"), {QVariantList{}}); }},
            {QStringLiteral("dbTransaction"), [&] { m_dispatcher->dbTransaction(uuid); }},
            {QStringLiteral("dbCommit"), [&] { m_dispatcher->dbCommit(uuid); }},
            {QStringLiteral("dbRollback"), [&] { m_dispatcher->dbRollback(uuid); }},
            {QStringLiteral("saveDBItems"), [&] { m_dispatcher->saveDBItems(uuid, {{QStringLiteral("k"), 1}}); }},
            {QStringLiteral("getDBKeys"), [&] { m_dispatcher->getDBKeys(uuid, QString()); }},
        };
        const QList<PageEvent> events = within(send.value(command));
        // When nothing arrives during the call, the command answers later, so the test waits for
        // the answer by uuid. Either way the reason must tell the page to send initialize.
        const PageEvent answer = events.isEmpty() ? later(uuid) : events.at(0);
        verifyFailure(answer, event, uuid, QStringLiteral("The store is not open: send initialize"));
    }

    void workerCommandsAnswerLaterOnTheInterfaceThread()
    {
        m_dispatcher->initialize(QStringLiteral("i"));
        // saveDBItems answers nothing during the call. Its Done answer arrives later and is
        // flagged as delivered on the interface thread.
        QVERIFY(within([this] {
                    m_dispatcher->saveDBItems(QStringLiteral("w"), {{QStringLiteral("k"), 3.5}});
                }).isEmpty());
        PageEvent e = later(QStringLiteral("w"));
        QCOMPARE(e.name, QStringLiteral("saveDBItemsDone"));
        QVERIFY(e.onInterfaceThread);

        QVERIFY(within([this] { m_dispatcher->loadDBItems(QStringLiteral("l"), {QStringLiteral("k")}); }).isEmpty());
        e = later(QStringLiteral("l"));
        // The number 3.5 is read back as the string "3.5".
        QCOMPARE(e.data.value(QStringLiteral("data")).toMap(),
                 (QVariantMap{{QStringLiteral("k"), QStringLiteral("3.5")}}));

        QVERIFY(within([this] { m_dispatcher->getDBKeys(QStringLiteral("g"), QString()); }).isEmpty());
        e = later(QStringLiteral("g"));
        // getDBKeys answers with "Finish" and lists the stored keys. Only "k" is expected here.
        QCOMPARE(e.name, QStringLiteral("getDBKeysFinish"));
        QCOMPARE(e.data.value(QStringLiteral("data")).toStringList(), QStringList{QStringLiteral("k")});
    }

    void workerCommandsJoinThePageTransaction_data()
    {
        QTest::addColumn<bool>("commit");
        QTest::newRow("commit") << true;
        QTest::newRow("rollback") << false;
    }

    void workerCommandsJoinThePageTransaction()
    {
        QFETCH(bool, commit);
        m_dispatcher->initialize(QStringLiteral("i"));
        // The store's file outlives one row: keys of their own for each.
        const QString page = QStringLiteral("page-") + QLatin1String(QTest::currentDataTag());
        const QString worker = QStringLiteral("worker-") + QLatin1String(QTest::currentDataTag());
        // The page transaction opens during the call and answers with "Finish".
        QCOMPARE(within([&] { m_dispatcher->dbTransaction(QStringLiteral("t")); }).at(0).name,
                 QStringLiteral("dbTransactionFinish"));
        // This save belongs to the still-open page transaction.
        within([&] { m_dispatcher->saveDBItem(QStringLiteral("s"), page, QStringLiteral("p")); });

        // None of the three later commands answers during the call. The load below still sees the
        // page's uncommitted item next to the worker's, and the key listing sees the worker's key.
        QVERIFY(within([&] {
                    m_dispatcher->saveDBItems(QStringLiteral("w"), {{worker, 1}});
                    m_dispatcher->loadDBItems(QStringLiteral("l"), {page, worker});
                    m_dispatcher->getDBKeys(QStringLiteral("g"), worker);
                }).isEmpty());
        PageEvent e = later(QStringLiteral("w"));
        QCOMPARE(e.name, QStringLiteral("saveDBItemsDone"));
        QCOMPARE(e.data, uuidOnly(QStringLiteral("w")));
        QVERIFY(e.onInterfaceThread);
        e = later(QStringLiteral("l"));
        QCOMPARE(e.name, QStringLiteral("loadDBItemsDone"));
        // The integer 1 saved by saveDBItems is read back as the string "1".
        QCOMPARE(e.data.value(QStringLiteral("data")).toMap(),
                 (QVariantMap{{page, QStringLiteral("p")}, {worker, QStringLiteral("1")}}));
        e = later(QStringLiteral("g"));
        QCOMPARE(e.name, QStringLiteral("getDBKeysFinish"));
        QCOMPARE(e.data.value(QStringLiteral("data")).toStringList(), QStringList{worker});
        // Processing pending events first lets any late duplicate answer arrive; the count must
        // still be exactly three.
        QCoreApplication::processEvents();
        QCOMPARE(m_recorder->events().size(), 3);

        QList<PageEvent> events = within([&] {
            if (commit)
                m_dispatcher->dbCommit(QStringLiteral("end"));
            else
                m_dispatcher->dbRollback(QStringLiteral("end"));
        });
        // The end of the page transaction answers during the call: "dbCommitFinish" or
        // "dbRollbackFinish".
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).name, commit ? QStringLiteral("dbCommitFinish") : QStringLiteral("dbRollbackFinish"));

        m_recorder->clear();
        m_dispatcher->loadDBItems(QStringLiteral("after"), {page, worker});
        // After a commit both keys persist, giving 2 items. After a rollback neither does, giving
        // 0, so the worker's save was undone together with the page's.
        QCOMPARE(later(QStringLiteral("after")).data.value(QStringLiteral("data")).toMap().size(), commit ? 2 : 0);
    }

    void workerCommandsSeeAPrivateStore()
    {
        // ":memory:" is SQLite's name for a database held only in memory.
        QCOMPARE(within([this] {
                     m_dispatcher->initializePlugin(QStringLiteral("p"), QStringLiteral("Storage"),
                                                    QVariantMap{{QStringLiteral("path"), QStringLiteral(":memory:")}});
                 }).at(0).name,
                 QStringLiteral("initializePluginDone"));
        // This item is saved through the synchronous page command.
        within([this] { m_dispatcher->saveDBItem(QStringLiteral("s"), QStringLiteral("ui"), QStringLiteral("u")); });
        QVERIFY(within([this] {
                    m_dispatcher->saveDBItems(QStringLiteral("w"), {{QStringLiteral("worker"), QStringLiteral("w")}});
                    m_dispatcher->loadDBItems(QStringLiteral("l"), {QStringLiteral("ui"), QStringLiteral("worker")});
                }).isEmpty());
        QCOMPARE(later(QStringLiteral("w")).name, QStringLiteral("saveDBItemsDone"));
        const PageEvent e = later(QStringLiteral("l"));
        QVERIFY(e.onInterfaceThread);
        // The worker's load returns both the page's item "ui" and its own "worker" from the
        // in-memory store.
        QCOMPARE(e.data.value(QStringLiteral("data")).toMap(),
                 (QVariantMap{{QStringLiteral("ui"), QStringLiteral("u")}, {QStringLiteral("worker"), QStringLiteral("w")}}));
    }
};

QTEST_MAIN(StorageCommandsTest)
#include "StorageCommandsTest.moc"
