// SPDX-License-Identifier: Apache-2.0
#include "PageEventRecorder.h"
#include "Storage.h"
#include "ValueCipher.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Reads the store's file through a connection of its own, as any other
// program would see it.
class OutsideView
{
public:
    // Each instance opens its own named SQLite connection to the path, so its queries run apart
    // from the store's connections and see only what was committed.
    explicit OutsideView(const QString& path)
        : m_name(QStringLiteral("outside-%1").arg(++s_serial))
    {
        // Connections are registered by name; the serial makes each name distinct, so two views
        // alive at once, as in reopenSwitchesFile, never share a connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        // Waits up to 10000 ms for a lock held by another connection instead of failing at once as
        // busy.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        // m_ok records whether the open succeeded; only callers that need it read it through
        // isOk().
        m_ok = db.open();
    }
    // Removes the named connection; every QSqlQuery made by rows() lives only inside that call, so
    // none is left using it.
    ~OutsideView() { QSqlDatabase::removeDatabase(m_name); }

    bool isOk() const { return m_ok; }

    // Rows of a query, each as a list of its column values.
    QList<QVariantList> rows(const QString& text) const
    {
        QList<QVariantList> result;
        // database(m_name, false) fetches the connection without opening it again; on a failed
        // open the exec fails and an empty list comes back with a warning.
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        if (!query.exec(text)) {
            qWarning() << "outside query failed:" << text << query.lastError().text();
            return result;
        }
        while (query.next()) {
            QVariantList row;
            // record().count() is the column count of the result, so each row list holds every
            // selected column in select order.
            for (int i = 0; i < query.record().count(); ++i)
                row.append(query.value(i));
            result.append(row);
        }
        return result;
    }

    // The stored (shifted key -> cipher text) pairs.
    QMap<QString, QString> storedValues() const
    {
        QMap<QString, QString> result;
        // Keys come back shifted, as they sit in the file; QMap sorts them, and the comparisons of
        // keys() lists rely on that order.
        for (const QVariantList& row : rows(QStringLiteral("select key, value from stored_values")))
            result.insert(row.at(0).toString(), row.at(1).toString());
        return result;
    }

private:
    // Counter for connection names ("outside-1", "outside-2", ...); it is only ever incremented.
    static int s_serial;
    QString m_name;
    bool m_ok = false;
};
int OutsideView::s_serial = 0;

// Collects the store's answers on the test's thread, as the dispatcher does:
// the store emits on pool threads and the connection queues the answers.
struct Answers : PageEventRecorder
{
    explicit Answers(Storage* storage) { listen(storage, &Storage::invokeJSCall); }
    // Blocks until the answer carrying this uuid has arrived, then returns it with its name and
    // data.
    PageEvent waitFor(const QString& uuid) { return waitForUuid(uuid); }
};

// Builds count items named prefix plus index; itemsOf("k", 2) gives {"k0": "value of k0", "k1":
// "value of k1"}. Keys sort as strings, so "k10" comes before "k2".
QVariantMap itemsOf(const QString& prefix, int count)
{
    QVariantMap items;
    for (int i = 0; i < count; ++i)
        items.insert(prefix + QString::number(i), QStringLiteral("value of %1%2").arg(prefix).arg(i));
    return items;
}


// While it lives, file permissions hold for the calling thread also when the
// tests run as root: the capabilities that override them leave its effective
// set, and come back afterwards. (Capabilities belong to a thread; the store
// opens its file on the calling thread.)
class PermissionsApply
{
public:
    PermissionsApply()
    {
        // With the version-3 header, capget fills two data structs that together hold 64
        // capability bits; if it fails nothing is lowered and the destructor does nothing.
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        // Only the effective set is reduced; the permitted set stays, which is what lets the
        // destructor raise the saved effective set again.
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        // Both capabilities have numbers below 32, so their bits live in the first struct.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        // m_changed is true only when capset succeeded, so the destructor restores only what was
        // really lowered.
        m_changed = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~PermissionsApply()
    {
        if (m_changed)
            ::syscall(SYS_capset, &m_header, m_saved);
    }

private:
    // A pid of 0 addresses the calling thread.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2] = {};
    bool m_changed = false;
};

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Truncate, so an existing file is replaced rather than partly overwritten.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// A store of `count` items, as the shell writes it.
void makeStore(const QString& path, int count)
{
    // The store closes when storage goes out of scope, so the file is complete on disk before the
    // caller truncates or restricts it.
    Storage storage;
    QVERIFY(storage.open(path));
    QVariantList rows;
    // A second table beside the store's own, so the file holds pages that do not belong to
    // stored_values.
    QVERIFY(storage.dbSql(QStringLiteral("create table t(n integer, text)"), {}, rows));
    // Each value is 100 'v' characters; 2000 of them, as in the "half" case, make a file of many
    // pages, so cutting it in half removes real data.
    for (int i = 0; i < count; ++i)
        QVERIFY(storage.saveDBItem(QStringLiteral("k%1").arg(i), QString(100, QLatin1Char('v'))));
}
} // namespace

// Every slot runs on a fresh temporary folder and a store opened by init(); data-driven slots take
// their rows from the matching _data slot.
class StorageTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keyShift_data();
    void keyShift();
    void missingAndEmptyValues();
    void fileHoldsShiftedKeysAndCipherText();
    void largeBatchStoresTheSameCipherTexts();
    void saveItemsAsWorker();
    void loadItemsReturnsOnlyFoundKeys();
    void getKeysPatterns_data();
    void getKeysPatterns();
    void unusualKeys_data();
    void unusualKeys();
    void longKeyLists();
    void sqlStatements();
    void batchFailureKeepsEarlierRuns();
    void transactions();
    void commandsBeforeOpenFail();
    void workerWriteWaitsForAnotherWriter();
    void workerCommandsJoinPageTransaction_data();
    void workerCommandsJoinPageTransaction();
    void privateDatabaseKeepsWorkersOnInterfaceThread_data();
    void privateDatabaseKeepsWorkersOnInterfaceThread();
    void reopenSwitchesFile();
    void concurrentCommands();
    void killedDuringLargeSave();
    void fileFoundAtOpen_data();
    void fileFoundAtOpen();

private:
    // Path of the store opened in init(): the file "temp" inside m_dir.
    QString m_path;
    // Owned; deleting it removes the folder together with every file in it.
    QTemporaryDir* m_dir = nullptr;
    // Owned; killedDuringLargeSave deletes it early and leaves it null for cleanup().
    Storage* m_storage = nullptr;
};

void StorageTest::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    // The file does not exist yet; open() creates it.
    m_path = m_dir->filePath(QStringLiteral("temp"));
    m_storage = new Storage;
    QVERIFY(m_storage->open(m_path));
}

void StorageTest::cleanup()
{
    // The store goes first so its file is closed before the folder holding it is removed.
    delete m_storage;
    m_storage = nullptr;
    delete m_dir;
    m_dir = nullptr;
}

// Each code unit of a key moves up by three, modulo 65536: 'a' (0x61) to 'd' (0x64), '$' (0x24) to
// a quote (0x27), 0xFFFE to 0x0001 (0x10001 wrapped), 'é' (0xE9) to 0xEC.
void StorageTest::keyShift_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");

    QTest::newRow("letter") << QStringLiteral("a") << QStringLiteral("d");
    QTest::newRow("dollar becomes quote") << QStringLiteral("$") << QStringLiteral("'");
    QTest::newRow("quote") << QStringLiteral("'") << QStringLiteral("*");
    QTest::newRow("empty") << QStringLiteral("") << QStringLiteral("");
    QTest::newRow("wraps at 65536") << QString(QChar(0xFFFE)) << QString(QChar(0x0001));
    QTest::newRow("non-Latin") << QString::fromUtf8("é") << QString(QChar(0x00EC));
}

void StorageTest::keyShift()
{
    QFETCH(QString, key);
    QFETCH(QString, stored);
    // Checks both directions, so unshiftKey undoes shiftKey for every row, the wrap-around
    // included.
    QCOMPARE(Storage::shiftKey(key), stored);
    QCOMPARE(Storage::unshiftKey(stored), key);
}

void StorageTest::missingAndEmptyValues()
{
    // An absent key gives a null string; the checks that follow keep that apart from a stored
    // empty value.
    QVERIFY(m_storage->loadDBItem(QStringLiteral("never")).isNull());

    QVERIFY(m_storage->saveDBItem(QStringLiteral("blank"), QStringLiteral("")));
    const QString blank = m_storage->loadDBItem(QStringLiteral("blank"));
    QVERIFY(!blank.isNull());
    QVERIFY(blank.isEmpty());

    // A value that is not cipher text reads as an empty string, not as absent.
    {
        OutsideView outside(m_path);
        // Written straight into the table, past the store, so the value was never enciphered; the
        // scope closes this connection before the store reads again.
        outside.rows(QStringLiteral("insert into stored_values values ('iruhljq', 'not cipher text')"));
    }
    const QString foreign = m_storage->loadDBItem(QStringLiteral("foreign"));
    QVERIFY(!foreign.isNull());
    QVERIFY(foreign.isEmpty());
}

void StorageTest::fileHoldsShiftedKeysAndCipherText()
{
    const QString accented = QString::fromUtf8("Grüße, 東京");
    QVERIFY(m_storage->saveDBItem(QStringLiteral("a"), QStringLiteral("first")));
    // Saving "a" again replaces its row: the file must hold one row per key, not two.
    QVERIFY(m_storage->saveDBItem(QStringLiteral("a"), QStringLiteral("x")));
    QVERIFY(m_storage->saveDBItem(QStringLiteral("b"), accented));

    OutsideView outside(m_path);
    const QMap<QString, QString> stored = outside.storedValues();
    // 'a' and 'b', each shifted by three.
    QCOMPARE(stored.keys(), (QStringList{QStringLiteral("d"), QStringLiteral("e")}));
    const QString cipherText = stored.value(QStringLiteral("d"));
    QVERIFY(cipherText != QLatin1String("x"));
    // The stored text decodes as strict Base64 to a non-empty result.
    QVERIFY(!QByteArray::fromBase64(cipherText.toLatin1(), QByteArray::AbortOnBase64DecodingErrors)
                 .isEmpty());
    const ValueCipher cipher(ValueCipher::storeKey());
    // Deciphering from outside with the store's key recovers the last value saved under "a".
    QCOMPARE(cipher.decryptText(cipherText), QStringLiteral("x"));
    QCOMPARE(m_storage->loadDBItem(QStringLiteral("a")), QStringLiteral("x"));
    QCOMPARE(m_storage->loadDBItem(QStringLiteral("b")), accented);
}

void StorageTest::largeBatchStoresTheSameCipherTexts()
{
    // Large batches are enciphered on several threads; what is stored must
    // be exactly what the cipher gives for each value, under its own key.
    const QVariantMap items = itemsOf(QStringLiteral("k"), 500);
    Answers answers(m_storage);
    m_storage->startSaveDBItems(QStringLiteral("big"), items);
    QCOMPARE(answers.waitFor(QStringLiteral("big")).name, QStringLiteral("saveDBItemsDone"));

    const ValueCipher cipher(ValueCipher::storeKey());
    const QMap<QString, QString> stored = OutsideView(m_path).storedValues();
    QCOMPARE(stored.size(), items.size());
    for (auto it = items.constBegin(); it != items.constEnd(); ++it)
        QCOMPARE(stored.value(Storage::shiftKey(it.key())), cipher.encryptText(it.value().toString()));

    // Loading them back deciphers on several threads too: every key gets its
    // own value.
    m_storage->startLoadDBItems(QStringLiteral("load"), items.keys());
    const PageEvent loaded = answers.waitFor(QStringLiteral("load"));
    QCOMPARE(loaded.name, QStringLiteral("loadDBItemsDone"));
    // Every item comes back, each with its own value.
    QCOMPARE(loaded.data.value(QStringLiteral("data")).toMap(), items);
}

void StorageTest::saveItemsAsWorker()
{
    Answers answers(m_storage);
    QThread* emittingThread = nullptr;
    // A direct connection runs the lambda on whichever thread emits, so it records the thread; the
    // Answers connection meanwhile queues the same signal to this thread.
    connect(m_storage, &Storage::invokeJSCall, this,
            [&emittingThread]() { emittingThread = QThread::currentThread(); }, Qt::DirectConnection);

    QVariantMap items;
    items.insert(QStringLiteral("number"), 3.5);
    items.insert(QStringLiteral("text"), QStringLiteral("hello"));
    items.insert(QStringLiteral("whole"), 7);
    // startSaveDBItems returns at once; the saving happens elsewhere.
    m_storage->startSaveDBItems(QStringLiteral("u1"), items);

    const PageEvent answer = answers.waitFor(QStringLiteral("u1"));
    QCOMPARE(answer.name, QStringLiteral("saveDBItemsDone"));
    // A save answer carries only its uuid.
    QCOMPARE(answer.data, (QVariantMap{{QStringLiteral("uuid"), QStringLiteral("u1")}}));
    QVERIFY(emittingThread != nullptr);
    // The answer was emitted by a thread other than the test's.
    QVERIFY(emittingThread != QThread::currentThread());

    // Values that are not text are stored in their text form: 3.5 as "3.5" and 7 as "7".
    QCOMPARE(m_storage->loadDBItem(QStringLiteral("number")), QStringLiteral("3.5"));
    QCOMPARE(m_storage->loadDBItem(QStringLiteral("text")), QStringLiteral("hello"));
    QCOMPARE(m_storage->loadDBItem(QStringLiteral("whole")), QStringLiteral("7"));
}

void StorageTest::loadItemsReturnsOnlyFoundKeys()
{
    Answers answers(m_storage);
    QVERIFY(m_storage->saveDBItem(QStringLiteral("one"), QStringLiteral("1")));
    QVERIFY(m_storage->saveDBItem(QStringLiteral("two"), QStringLiteral("")));

    m_storage->startLoadDBItems(QStringLiteral("load"),
                                {QStringLiteral("one"), QStringLiteral("missing"), QStringLiteral("two")});
    PageEvent answer = answers.waitFor(QStringLiteral("load"));
    QCOMPARE(answer.name, QStringLiteral("loadDBItemsDone"));
    // "missing" is left out of the answer, while "two" is kept with its empty value.
    const QVariantMap expected{{QStringLiteral("one"), QStringLiteral("1")},
                               {QStringLiteral("two"), QStringLiteral("")}};
    QCOMPARE(answer.data.value(QStringLiteral("data")).toMap(), expected);

    // An empty key list still answers Done, with the "data" entry present and empty.
    m_storage->startLoadDBItems(QStringLiteral("none"), {});
    answer = answers.waitFor(QStringLiteral("none"));
    QCOMPARE(answer.name, QStringLiteral("loadDBItemsDone"));
    QVERIFY(answer.data.contains(QStringLiteral("data")));
    QVERIFY(answer.data.value(QStringLiteral("data")).toMap().isEmpty());
}

// The expected keys fit a substring match of the shifted pattern against the shifted keys: '%'
// (0x25) becomes '(' and '_' (0x5F) becomes 'b', so they match only themselves, while '"' (0x22)
// becomes '%' and '\\' (0x5C) becomes '_', and so act as wildcards.
void StorageTest::getKeysPatterns_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("expected");

    // Keys in the store: see getKeysPatterns().
    QTest::newRow("substring") << QStringLiteral("ab") << QStringList{QStringLiteral("ab"), QStringLiteral("xaby")};
    QTest::newRow("empty pattern, every key")
        << QStringLiteral("")
        << QStringList{QStringLiteral("50%"), QStringLiteral("a_c"), QStringLiteral("ab"), QStringLiteral("a-c"),
                       QStringLiteral("xaby")};
    QTest::newRow("percent is literal") << QStringLiteral("%") << QStringList{QStringLiteral("50%")};
    QTest::newRow("underscore is literal") << QStringLiteral("a_") << QStringList{QStringLiteral("a_c")};
    // "a\"c" shifts to "d%f": 'a', any run of characters, then 'c'.
    QTest::newRow("double quote acts as percent")
        << QStringLiteral("a\"c") << QStringList{QStringLiteral("a-c"), QStringLiteral("a_c")};
    // "a\\c" shifts to "d_f": exactly one character between 'a' and 'c'.
    QTest::newRow("backslash acts as underscore")
        << QStringLiteral("a\\c") << QStringList{QStringLiteral("a-c"), QStringLiteral("a_c")};
    QTest::newRow("no match") << QStringLiteral("zz") << QStringList{};
}

void StorageTest::getKeysPatterns()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, expected);

    // The same five keys are saved for each row, since init() gives every row an empty store.
    for (const char* key : {"ab", "xaby", "50%", "a_c", "a-c"})
        QVERIFY(m_storage->saveDBItem(QLatin1String(key), QStringLiteral("v")));

    Answers answers(m_storage);
    m_storage->startGetDBKeys(QStringLiteral("keys"), pattern);
    const PageEvent answer = answers.waitFor(QStringLiteral("keys"));
    // Key listing answers "getDBKeysFinish", not "...Done" like the other commands.
    QCOMPARE(answer.name, QStringLiteral("getDBKeysFinish"));
    QStringList keys = answer.data.value(QStringLiteral("data")).toStringList();
    // Both sides are sorted: the order of the answer is not what is checked.
    keys.sort();
    expected.sort();
    QCOMPARE(keys, expected);
}

// Keys holding characters that matter in SQL text or in the shift ('$' becomes a quote), and the
// empty key.
void StorageTest::unusualKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("dollar") << QStringLiteral("price$");
    QTest::newRow("single quote") << QStringLiteral("O'Brien");
    QTest::newRow("empty") << QStringLiteral("");
    QTest::newRow("injection attempt") << QStringLiteral("a$) or 1=1 --");
}

void StorageTest::unusualKeys()
{
    QFETCH(QString, key);
    Answers answers(m_storage);
    // Every save, load and remove on the unusual key must leave this bystander row as it is.
    QVERIFY(m_storage->saveDBItem(QStringLiteral("bystander"), QStringLiteral("stays")));
    QVERIFY(m_storage->saveDBItem(key, QStringLiteral("v")));
    QCOMPARE(m_storage->loadDBItem(key), QStringLiteral("v"));

    m_storage->startLoadDBItems(QStringLiteral("load"), {key, QStringLiteral("bystander")});
    const PageEvent loaded = answers.waitFor(QStringLiteral("load"));
    const QVariantMap expected{{key, QStringLiteral("v")}, {QStringLiteral("bystander"), QStringLiteral("stays")}};
    QCOMPARE(loaded.data.value(QStringLiteral("data")).toMap(), expected);

    // Removing the key deletes just its row.
    QVERIFY(m_storage->removeDBItems({key}));
    QVERIFY(m_storage->loadDBItem(key).isNull());
    QCOMPARE(m_storage->loadDBItem(QStringLiteral("bystander")), QStringLiteral("stays"));
}

void StorageTest::longKeyLists()
{
    // More keys than one statement may bind: split statements, same result.
    const QVariantMap items = itemsOf(QStringLiteral("k"), 2500);
    Answers answers(m_storage);
    m_storage->startSaveDBItems(QStringLiteral("save"), items);
    QCOMPARE(answers.waitFor(QStringLiteral("save")).name, QStringLiteral("saveDBItemsDone"));

    QStringList keys = items.keys();
    keys.append(QStringLiteral("missing"));
    m_storage->startLoadDBItems(QStringLiteral("load"), keys);
    // "missing" is absent from the answer, so the answer equals items.
    QCOMPARE(answers.waitFor(QStringLiteral("load")).data.value(QStringLiteral("data")).toMap(), items);

    // Drops "missing"; keys is now the 2500 item keys in sorted order.
    keys.removeLast();
    // The first 2000 sorted keys are removed, leaving 500 rows.
    const QStringList removed = keys.mid(0, 2000);
    QVERIFY(m_storage->removeDBItems(removed));
    OutsideView outside(m_path);
    QCOMPARE(outside.rows(QStringLiteral("select count(*) from stored_values")).value(0).value(0).toInt(), 500);
    // removed.last() is index 1999 and is gone; keys.last() is index 2499, beyond the removed
    // range, so it keeps its value.
    QVERIFY(m_storage->loadDBItem(removed.last()).isNull());
    QCOMPARE(m_storage->loadDBItem(keys.last()), items.value(keys.last()).toString());
}

void StorageTest::sqlStatements()
{
    QVariantList rows;
    QVERIFY(m_storage->dbSql(QStringLiteral("select 1 as one"), {}, rows));
    // Each result row is a map from column name to value.
    QCOMPARE(rows, (QVariantList{QVariantMap{{QStringLiteral("one"), 1}}}));

    rows.clear();
    QVERIFY(m_storage->dbSql(QStringLiteral("create table notes(id integer primary key, body text)"), {}, rows));
    // Statements with no result rows leave rows empty.
    QVERIFY(rows.isEmpty());
    // Values bind to the '?' marks in order; the quote in "it's" needs no escaping.
    QVERIFY(m_storage->dbSql(QStringLiteral("insert into notes values (?, ?)"), {1, QStringLiteral("it's")}, rows));
    QVERIFY(m_storage->dbSql(QStringLiteral("insert into notes values (?, ?)"), {2, QVariant()}, rows));
    QVERIFY(m_storage->dbSql(QStringLiteral("select id, body from notes where id >= ? order by id"), {1}, rows));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).toMap(), (QVariantMap{{QStringLiteral("id"), 1}, {QStringLiteral("body"), QStringLiteral("it's")}}));
    // An invalid QVariant is stored as SQL NULL and read back as a null value.
    QVERIFY(rows.at(1).toMap().value(QStringLiteral("body")).isNull());

    rows.clear();
    // Neither a syntax error nor an unknown table gives true, and neither adds rows.
    QVERIFY(!m_storage->dbSql(QStringLiteral("selec nothing"), {}, rows));
    QVERIFY(!m_storage->dbSql(QStringLiteral("select * from missing_table"), {}, rows));
    QVERIFY(rows.isEmpty());

    QVariantList results;
    // The statement runs once per parameter list; results gets one list of row maps per run, in
    // order, and id 3 finds nothing, giving an empty list.
    QVERIFY(m_storage->dbSqlBatch(QStringLiteral("select body from notes where id = ?"),
                                  {QVariantList{1}, QVariantList{3}}, results));
    QCOMPARE(results, (QVariantList{QVariantList{QVariantMap{{QStringLiteral("body"), QStringLiteral("it's")}}},
                                    QVariantList{}}));
}

void StorageTest::batchFailureKeepsEarlierRuns()
{
    QVariantList rows;
    QVERIFY(m_storage->dbSql(QStringLiteral("create table t(id integer primary key)"), {}, rows));
    QVariantList results;
    // The second run repeats primary key 1 and fails, so the whole call returns false.
    QVERIFY(!m_storage->dbSqlBatch(QStringLiteral("insert into t values (?)"),
                                   {QVariantList{1}, QVariantList{1}, QVariantList{2}}, results));

    OutsideView outside(m_path);
    // The first run's row stays and the third run never happens: 1 is the only id.
    QCOMPARE(outside.rows(QStringLiteral("select id from t")), (QList<QVariantList>{QVariantList{1}}));
}

void StorageTest::transactions()
{
    QVariantList rows;
    QVERIFY(m_storage->dbSql(QStringLiteral("create table t(id integer)"), {}, rows));

    QVERIFY(m_storage->dbTransaction());
    QVERIFY(m_storage->dbSql(QStringLiteral("insert into t values (1)"), {}, rows));
    // The store's own items join the open transaction as well.
    QVERIFY(m_storage->saveDBItem(QStringLiteral("k"), QStringLiteral("in transaction")));
    // After the rollback no transaction is open, so a second rollback and a commit both fail.
    QVERIFY(m_storage->dbRollback());
    QVERIFY(!m_storage->dbRollback());
    QVERIFY(!m_storage->dbCommit());

    {
        OutsideView outside(m_path);
        // The rollback undid both the table row and the saved item.
        QVERIFY(outside.rows(QStringLiteral("select id from t")).isEmpty());
        QVERIFY(outside.storedValues().isEmpty());
    }

    QVERIFY(m_storage->dbTransaction());
    QVERIFY(m_storage->dbSql(QStringLiteral("insert into t values (2)"), {}, rows));
    QVERIFY(m_storage->saveDBItem(QStringLiteral("k"), QStringLiteral("committed")));
    QVERIFY(m_storage->dbCommit());

    OutsideView outside(m_path);
    // Only the committed row 2 is there.
    QCOMPARE(outside.rows(QStringLiteral("select id from t")), (QList<QVariantList>{QVariantList{2}}));
    QCOMPARE(m_storage->loadDBItem(QStringLiteral("k")), QStringLiteral("committed"));
}

void StorageTest::commandsBeforeOpenFail()
{
    // A store that was never opened.
    Storage closed;
    QVERIFY(!closed.isOpen());
    QVERIFY(!closed.dbTransaction());
    QVERIFY(!closed.dbCommit());
    QVERIFY(!closed.dbRollback());
    QVERIFY(!closed.saveDBItem(QStringLiteral("a"), QStringLiteral("b")));
    // A closed store loads null, the same as for an absent key.
    QVERIFY(closed.loadDBItem(QStringLiteral("a")).isNull());
    QVERIFY(!closed.removeDBItems({QStringLiteral("a")}));
    QVariantList rows;
    QVERIFY(!closed.dbSql(QStringLiteral("select 1"), {}, rows));
    QVERIFY(!closed.dbSqlBatch(QStringLiteral("select 1"), {QVariantList{}}, rows));

    // Worker commands on a closed store still answer their uuid rather than staying silent.
    Answers answers(&closed);
    closed.startSaveDBItems(QStringLiteral("s"), {{QStringLiteral("a"), 1}});
    closed.startLoadDBItems(QStringLiteral("l"), {QStringLiteral("a")});
    closed.startGetDBKeys(QStringLiteral("g"), QString());
    // Saving and key listing fail, while loading reports Done with an empty map; the key error has
    // no "data" entry.
    QCOMPARE(answers.waitFor(QStringLiteral("s")).name, QStringLiteral("saveDBItemsError"));
    const PageEvent loaded = answers.waitFor(QStringLiteral("l"));
    QCOMPARE(loaded.name, QStringLiteral("loadDBItemsDone"));
    QVERIFY(loaded.data.value(QStringLiteral("data")).toMap().isEmpty());
    const PageEvent keys = answers.waitFor(QStringLiteral("g"));
    QCOMPARE(keys.name, QStringLiteral("getDBKeysError"));
    QVERIFY(!keys.data.contains(QStringLiteral("data")));

    // A failed open leaves the store closed, also when it was open before.
    QVERIFY(!m_storage->open(m_dir->filePath(QStringLiteral("no/such/dir/temp"))));
    QVERIFY(!m_storage->isOpen());
    QVERIFY(!m_storage->dbTransaction());
    QVERIFY(!m_storage->saveDBItem(QStringLiteral("a"), QStringLiteral("b")));
}

void StorageTest::workerWriteWaitsForAnotherWriter()
{
    Answers answers(m_storage);
    const QString other = QStringLiteral("other-writer");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), other);
        db.setDatabaseName(m_path);
        QVERIFY(db.open());
        // db and query go out of scope at the block's end, but the named connection stays
        // registered and open, so its transaction and lock outlive the block.
        QSqlQuery query(db);
        // BEGIN IMMEDIATE takes the write lock at once, so the store's worker cannot write until
        // COMMIT.
        QVERIFY(query.exec(QStringLiteral("BEGIN IMMEDIATE")));
        QVERIFY(query.exec(QStringLiteral("insert into stored_values values ('vrphrqh', 'x')")));
    }

    const QFuture<void> worker = m_storage->startSaveDBItems(QStringLiteral("worker"), itemsOf(QStringLiteral("w"), 10));
    // While the other connection holds the write lock the worker waits; it
    // must not give up with an error in the time it is observed.
    QTRY_VERIFY(worker.isRunning() || worker.isFinished());
    // No answer arrives while the lock is held: the worker neither finishes nor reports an error.
    QVERIFY(!answers.waitForCount(1, 300));

    // COMMIT releases the lock; removeDatabase then drops the connection.
    QVERIFY(QSqlQuery(QSqlDatabase::database(other, false)).exec(QStringLiteral("COMMIT")));
    QSqlDatabase::removeDatabase(other);
    // The save finishes once the lock is gone.
    QCOMPARE(answers.waitFor(QStringLiteral("worker")).name, QStringLiteral("saveDBItemsDone"));
    // The other connection's committed row is visible to the store.
    QVERIFY(!m_storage->loadDBItem(QStringLiteral("someone")).isNull());
    // w9, the last of w0..w9, holds its itemsOf value.
    QCOMPARE(m_storage->loadDBItem(QStringLiteral("w9")), QStringLiteral("value of w9"));
}

// Rows cover both ways to open and end the page's transaction: the store's own calls, or plain
// begin, commit and rollback statements.
void StorageTest::workerCommandsJoinPageTransaction_data()
{
    QTest::addColumn<bool>("byStatement");  // begun and ended with dbSql
    QTest::addColumn<bool>("commit");

    QTest::newRow("commit") << false << true;
    QTest::newRow("rollback") << false << false;
    QTest::newRow("statements, commit") << true << true;
    QTest::newRow("statements, rollback") << true << false;
}

void StorageTest::workerCommandsJoinPageTransaction()
{
    QFETCH(bool, byStatement);
    QFETCH(bool, commit);

    Answers answers(m_storage);
    QList<QThread*> emittingThreads;
    connect(m_storage, &Storage::invokeJSCall, this,
            [&emittingThreads]() { emittingThreads.append(QThread::currentThread()); }, Qt::DirectConnection);
    QVariantList rows;
    // Refuses one key, so that a batch holding it fails after its first row.
    QVERIFY(m_storage->dbSql(QStringLiteral("create trigger refuse before insert on stored_values "
                                            "when new.key = '%1' begin select raise(abort, 'refused'); end")
                                 .arg(Storage::shiftKey(QStringLiteral("refused"))),
                             {}, rows));
    // Saved before the transaction begins, so it stays whatever the transaction's end.
    QVERIFY(m_storage->saveDBItem(QStringLiteral("before"), QStringLiteral("b")));

    if (byStatement)
        QVERIFY(m_storage->dbSql(QStringLiteral("begin"), {}, rows));
    else
        QVERIFY(m_storage->dbTransaction());
    QVERIFY(m_storage->saveDBItem(QStringLiteral("page"), QStringLiteral("p")));

    const QVariantMap items = itemsOf(QStringLiteral("w"), 3);
    // While the page's transaction is open, worker commands do not run within the call.
    QFuture<void> save = m_storage->startSaveDBItems(QStringLiteral("save"), items);
    // QVariantMap orders its keys, so "a-first" is inserted before "refused" and is the row the
    // failed batch must not leave behind.
    m_storage->startSaveDBItems(QStringLiteral("failing"),
                                {{QStringLiteral("a-first"), 1}, {QStringLiteral("refused"), 2}});
    // Asks for "a-first" too; its absence from the answer shows the failed batch left nothing.
    m_storage->startLoadDBItems(QStringLiteral("load"), {QStringLiteral("page"), QStringLiteral("w2"),
                                                         QStringLiteral("a-first"), QStringLiteral("before")});
    m_storage->startGetDBKeys(QStringLiteral("keys"), QString());
    // Queued: nothing has answered within the calls.
    QVERIFY(answers.events().isEmpty());
    // The save has not run yet.
    QVERIFY(!save.isFinished());

    // Waiting lets the queued work run here on the test thread.
    QCOMPARE(answers.waitFor(QStringLiteral("save")).name, QStringLiteral("saveDBItemsDone"));
    QVERIFY(save.isFinished());
    QCOMPARE(answers.waitFor(QStringLiteral("failing")).name, QStringLiteral("saveDBItemsError"));
    const PageEvent loaded = answers.waitFor(QStringLiteral("load"));
    QCOMPARE(loaded.name, QStringLiteral("loadDBItemsDone"));
    QCOMPARE(loaded.data.value(QStringLiteral("data")).toMap(),
             (QVariantMap{{QStringLiteral("page"), QStringLiteral("p")},
                          {QStringLiteral("w2"), QStringLiteral("value of w2")},
                          {QStringLiteral("before"), QStringLiteral("b")}}));
    const PageEvent keys = answers.waitFor(QStringLiteral("keys"));
    QCOMPARE(keys.name, QStringLiteral("getDBKeysFinish"));
    QStringList keyList = keys.data.value(QStringLiteral("data")).toStringList();
    keyList.sort();
    QCOMPARE(keyList, (QStringList{QStringLiteral("before"), QStringLiteral("page"), QStringLiteral("w0"),
                                   QStringLiteral("w1"), QStringLiteral("w2")}));
    // Delivers any answers still queued before counting.
    QCoreApplication::processEvents();
    QCOMPARE(answers.events().size(), 4);
    QCOMPARE(emittingThreads.size(), 4);
    // All four commands were answered on the test's own thread.
    QCOMPARE(emittingThreads.count(QThread::currentThread()), 4);

    // Still inside the page's transaction: nothing is visible outside yet.
    {
        OutsideView outside(m_path);
        // Only "before", committed earlier; the rows of the page and workers are still inside the
        // open transaction.
        QCOMPARE(outside.storedValues().keys(), QStringList{Storage::shiftKey(QStringLiteral("before"))});
    }
    if (byStatement)
        QVERIFY(m_storage->dbSql(commit ? QStringLiteral("commit") : QStringLiteral("rollback"), {}, rows));
    else
        QVERIFY(commit ? m_storage->dbCommit() : m_storage->dbRollback());

    // After a commit every row saved in the transaction is stored; after a rollback only "before"
    // is.
    QStringList expected{QStringLiteral("before")};
    if (commit)
        expected << QStringLiteral("page") << items.keys();
    {
        OutsideView outside(m_path);
        QStringList stored;
        for (const QString& key : outside.storedValues().keys())
            stored.append(Storage::unshiftKey(key));
        stored.sort();
        QCOMPARE(stored, expected);
    }

    // Outside a transaction the worker commands are back on the pool.
    emittingThreads.clear();
    m_storage->startLoadDBItems(QStringLiteral("after"), {QStringLiteral("w0")});
    // w0 was stored only if the transaction was committed.
    QCOMPARE(answers.waitFor(QStringLiteral("after")).data.value(QStringLiteral("data")).toMap().size(),
             commit ? 1 : 0);
    QCOMPARE(emittingThreads.size(), 1);
    // This answer came from a thread other than the test's.
    QVERIFY(emittingThreads.at(0) != QThread::currentThread());
}

// An empty path and ":memory:" are SQLite's private temporary and in-memory databases; each new
// connection to either opens a different, empty database.
void StorageTest::privateDatabaseKeepsWorkersOnInterfaceThread_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("empty path") << QString();
    QTest::newRow("in memory") << QStringLiteral(":memory:");
}

void StorageTest::privateDatabaseKeepsWorkersOnInterfaceThread()
{
    QFETCH(QString, path);
    // Reopens the test's store on this path.
    QVERIFY(m_storage->open(path));
    Answers answers(m_storage);
    QList<QThread*> emittingThreads;
    connect(m_storage, &Storage::invokeJSCall, this,
            [&emittingThreads]() { emittingThreads.append(QThread::currentThread()); }, Qt::DirectConnection);

    QVERIFY(m_storage->saveDBItem(QStringLiteral("ui"), QStringLiteral("u")));
    m_storage->startSaveDBItems(QStringLiteral("save"), {{QStringLiteral("worker"), QStringLiteral("w")}});
    m_storage->startLoadDBItems(QStringLiteral("load"), {QStringLiteral("ui"), QStringLiteral("worker")});
    m_storage->startGetDBKeys(QStringLiteral("keys"), QString());
    // Nothing has answered within the three calls.
    QVERIFY(answers.events().isEmpty());

    QCOMPARE(answers.waitFor(QStringLiteral("save")).name, QStringLiteral("saveDBItemsDone"));
    QCOMPARE(answers.waitFor(QStringLiteral("load")).data.value(QStringLiteral("data")).toMap(),
             (QVariantMap{{QStringLiteral("ui"), QStringLiteral("u")}, {QStringLiteral("worker"), QStringLiteral("w")}}));
    QStringList keys = answers.waitFor(QStringLiteral("keys")).data.value(QStringLiteral("data")).toStringList();
    keys.sort();
    QCOMPARE(keys, (QStringList{QStringLiteral("ui"), QStringLiteral("worker")}));
    // The worker's save is visible to the interface thread's load, so both reached the same
    // database.
    QCOMPARE(m_storage->loadDBItem(QStringLiteral("worker")), QStringLiteral("w"));
    QCoreApplication::processEvents();
    QCOMPARE(emittingThreads.size(), 3);
    // All three answers were emitted on the test thread.
    QCOMPARE(emittingThreads.count(QThread::currentThread()), 3);
}

void StorageTest::reopenSwitchesFile()
{
    Answers answers(m_storage);
    // Let pool threads hold connections to the first file.
    m_storage->startSaveDBItems(QStringLiteral("first"), {{QStringLiteral("a"), QStringLiteral("1")}});
    // Done only once the first file holds "a".
    QCOMPARE(answers.waitFor(QStringLiteral("first")).name, QStringLiteral("saveDBItemsDone"));

    const QString second = m_dir->filePath(QStringLiteral("second"));
    // After the switch, path() reports the second file.
    QVERIFY(m_storage->open(second));
    QCOMPARE(m_storage->path(), second);
    // Four saves, so several pool threads, any of which may have held a connection to the first
    // file, now have to write to the second.
    for (int i = 0; i < 4; ++i)
        m_storage->startSaveDBItems(QStringLiteral("s%1").arg(i), {{QStringLiteral("b%1").arg(i), i}});
    for (int i = 0; i < 4; ++i)
        QCOMPARE(answers.waitFor(QStringLiteral("s%1").arg(i)).name, QStringLiteral("saveDBItemsDone"));
    // "a" lives in the first file only.
    QVERIFY(m_storage->loadDBItem(QStringLiteral("a")).isNull());

    OutsideView first(m_path);
    // The first file kept just "a" (stored as "d") and got none of the later saves.
    QCOMPARE(first.storedValues().keys(), QStringList{QStringLiteral("d")});
    OutsideView other(second);
    // All four later saves landed in the second file.
    QCOMPARE(other.storedValues().size(), 4);
}

void StorageTest::concurrentCommands()
{
    Answers answers(m_storage);
    QVariantList rows;
    // A table for the interface thread's statements, counted at the end.
    QVERIFY(m_storage->dbSql(QStringLiteral("create table log(n integer)"), {}, rows));

    // Worker commands and interface-thread commands at the same time.
    constexpr int Rounds = 40;
    QStringList uuids;
    for (int r = 0; r < Rounds; ++r) {
        const QString prefix = QStringLiteral("r%1-").arg(r);
        uuids << prefix + QStringLiteral("save") << prefix + QStringLiteral("load") << prefix + QStringLiteral("keys");
        // 50 items a round, keyed "r<r>-0" to "r<r>-49".
        m_storage->startSaveDBItems(prefix + QStringLiteral("save"), itemsOf(prefix, 50));
        m_storage->startLoadDBItems(prefix + QStringLiteral("load"), {prefix + QStringLiteral("0")});
        m_storage->startGetDBKeys(prefix + QStringLiteral("keys"), prefix);

        QVERIFY(m_storage->saveDBItem(QStringLiteral("ui-%1").arg(r), QString::number(r)));
        QCOMPARE(m_storage->loadDBItem(QStringLiteral("ui-%1").arg(r)), QString::number(r));
        QVERIFY(m_storage->dbSql(QStringLiteral("insert into log values (?)"), {r}, rows));
        // Odd rounds remove their interface key, so 20 of the 40 "ui-" keys remain.
        if (r % 2 == 1)
            QVERIFY(m_storage->removeDBItems({QStringLiteral("ui-%1").arg(r)}));
        // Lets queued answers arrive during the loop instead of piling up to the end.
        QCoreApplication::processEvents();
    }
    for (const QString& uuid : qAsConst(uuids)) {
        const PageEvent answer = answers.waitFor(uuid);
        // Any name ending in Done or Finish passes; anything else fails with the uuid and name in
        // the message.
        QVERIFY2(answer.name.endsWith(QLatin1String("Done")) || answer.name.endsWith(QLatin1String("Finish")),
                 qPrintable(uuid + QLatin1Char(' ') + answer.name));
    }
    QCoreApplication::processEvents();
    // Exactly one answer per command, none delivered twice.
    QCOMPARE(answers.events().size(), uuids.size());

    OutsideView outside(m_path);
    QCOMPARE(outside.rows(QStringLiteral("select count(*) from log")).value(0).value(0).toInt(), Rounds);
    const QMap<QString, QString> stored = outside.storedValues();
    // 40 rounds of 50 worker items make 2000, plus the 20 even-round "ui-" keys: 2020.
    QCOMPARE(stored.size(), Rounds * 50 + Rounds / 2);
    const ValueCipher cipher(ValueCipher::storeKey());
    for (int r = 0; r < Rounds; ++r) {
        const QString prefix = QStringLiteral("r%1-").arg(r);
        const QString key = prefix + QStringLiteral("49");
        // The last item of each round deciphers to its own value.
        QCOMPARE(cipher.decryptText(stored.value(Storage::shiftKey(key))), QStringLiteral("value of ") + key);
    }
}

void StorageTest::killedDuringLargeSave()
{
    const QString helper = QStringLiteral(DAVERI_STORAGE_CRASH_HELPER);
    // Closes the test's store, so no connection in this process has the file open while the helper
    // writes and dies.
    delete m_storage;
    m_storage = nullptr;

    // The seed run must exit 0 with 500 items saved in one batch.
    QCOMPARE(QProcess::execute(helper, {m_path, QStringLiteral("seed"), QStringLiteral("500")}), 0);

    QProcess flood;
    // Batches of 30000 items, each value over 200 characters, so a batch lasts long enough to be
    // caught mid-write.
    flood.start(helper, {m_path, QStringLiteral("flood"), QStringLiteral("30000")});
    QVERIFY(flood.waitForStarted());
    // Kill it while its third batch is being written: its transaction has a
    // journal on disk from the first written page until the commit.
    const QString journal = m_path + QStringLiteral("-journal");
    bool sawThirdBatch = false;
    // Reads the helper's output line by line until "begin 2"; if the helper stops first, the loop
    // ends and the check below fails.
    while (!sawThirdBatch && flood.state() == QProcess::Running) {
        flood.waitForReadyRead(10000);
        while (flood.canReadLine())
            sawThirdBatch = sawThirdBatch || flood.readLine().trimmed() == "begin 2";
    }
    QVERIFY(sawThirdBatch);
    // Waits up to 20000 ms for the journal, polling every 200 microseconds.
    QDeadlineTimer deadline(20000);
    while (!QFile::exists(journal) && !deadline.hasExpired())
        QThread::usleep(200);
    ::kill(pid_t(flood.processId()), SIGKILL);
    QVERIFY(flood.waitForFinished());
    QCOMPARE(flood.exitStatus(), QProcess::CrashExit);
    // Whether the journal is there right after the kill tells whether a transaction was cut off.
    const bool interruptedWrite = QFile::exists(journal);
    if (!interruptedWrite)
        qWarning("the helper was killed between two transactions");

    Storage reopened;
    // Opening must succeed on the file the kill left behind.
    QVERIFY(reopened.open(m_path));
    QVariantList rows;
    QVERIFY(reopened.dbSql(QStringLiteral("PRAGMA integrity_check"), {}, rows));
    // integrity_check answers a single row "ok" for a consistent database.
    QCOMPARE(rows, (QVariantList{QVariantMap{{QStringLiteral("integrity_check"), QStringLiteral("ok")}}}));
    QCOMPARE(reopened.loadDBItem(QStringLiteral("seed-0")), QStringLiteral("value-0"));
    QCOMPARE(reopened.loadDBItem(QStringLiteral("seed-499")), QStringLiteral("value-499"));

    // Each batch is there whole or not at all; the two finished ones are whole.
    OutsideView outside(m_path);
    const QMap<QString, QString> stored = outside.storedValues();
    int seeds = 0;
    QMap<int, int> perBatch;
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it) {
        // Keys read "seed-<i>" or "batch-<n>-<i>"; field 1 of "batch-7-12" split on '-' is "7".
        const QString key = Storage::unshiftKey(it.key());
        if (key.startsWith(QLatin1String("seed-")))
            ++seeds;
        else
            ++perBatch[key.section(QLatin1Char('-'), 1, 1).toInt()];
    }
    QCOMPARE(seeds, 500);
    // Batches 0 and 1 printed "done" before "begin 2", so both must be whole.
    QVERIFY(perBatch.value(0) == 30000 && perBatch.value(1) == 30000);
    for (auto it = perBatch.constBegin(); it != perBatch.constEnd(); ++it)
        QVERIFY2(it.value() == 30000, qPrintable(QStringLiteral("batch %1 has %2 items").arg(it.key()).arg(it.value())));
    if (interruptedWrite)
        QVERIFY(!perBatch.contains(2));
}

void StorageTest::fileFoundAtOpen_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<bool>("isOpen");
    QTest::addColumn<QString>("reason"); // a pattern; empty: no reason
    QTest::addColumn<bool>("movedAside");

    // %1 takes the SQLite error text; the moved file's name ends in 8 and then 6 digits.
    const QString damaged = QStringLiteral("^The store '.*/temp' was damaged \\(%1\\): it was moved to "
                                           "'.*/temp\\.damaged-\\d{8}-\\d{6}', and a new, empty store is open "
                                           "in its place$");
    const QString notADatabase = damaged.arg(QStringLiteral("file is not a database"));
    const QString malformed = damaged.arg(QStringLiteral("database disk image is malformed"));
    // A missing or empty file opens normally, with no reason.
    QTest::newRow("missing") << "missing" << true << true << QString() << false;
    QTest::newRow("empty file") << "empty" << true << true << QString() << false;
    // Damaged contents: open() returns false, yet a new store is open and the old file is moved
    // aside.
    QTest::newRow("random bytes") << "garbage" << false << true << notADatabase << true;
    QTest::newRow("text") << "text" << false << true << notADatabase << true;
    QTest::newRow("truncated to half") << "half" << false << true << malformed << true;
    QTest::newRow("truncated in its header") << "header" << false << true << malformed << true;
    QTest::newRow("write-ahead log beside a damaged first page") << "wal" << false << true << notADatabase << true;
    // A folder or a pipe at the path is neither opened nor moved.
    QTest::newRow("a folder") << "folder" << false << false << QStringLiteral("^The store '.*/temp' is not a file$")
                              << false;
    QTest::newRow("a pipe") << "pipe" << false << false << QStringLiteral("^The store '.*/temp' is not a file$")
                            << false;
    const QString unopenable =
        QStringLiteral("^The store '.*/temp' cannot be opened for reading and writing: Permission denied$");
    // Permission cases leave the store closed.
    QTest::newRow("unreadable") << "unreadable" << false << false << unopenable << false;
    QTest::newRow("read-only file") << "read-only" << false << false << unopenable << false;
    QTest::newRow("read-only folder")
        << "read-only folder" << false << false
        << QStringLiteral("^The folder of the store '.*/temp' cannot be written \\(Permission denied\\): "
                          "nothing could be saved$")
        << false;
    QTest::newRow("missing folder") << "missing folder" << false << false
                                    << QStringLiteral("^The folder of the store '.*/temp' cannot be used: "
                                                      "No such file or directory$")
                                    << false;
}

// What open() makes of the file it finds: a damaged database is moved aside
// whole (never written over) and a new store takes its place; a file that
// cannot serve as the store is left as it is, with the reason.
void StorageTest::fileFoundAtOpen()
{
    QFETCH(QString, kind);
    QFETCH(bool, opens);
    QFETCH(bool, isOpen);
    QFETCH(QString, reason);
    QFETCH(bool, movedAside);

    // "missing folder" uses a folder that is never created; every other kind gets "store".
    const QString folder = m_dir->filePath(kind == QLatin1String("missing folder") ? QStringLiteral("gone")
                                                                                   : QStringLiteral("store"));
    QVERIFY(kind == QLatin1String("missing folder") || QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/temp");
    if (kind == QLatin1String("empty")) {
        writeFile(path, QByteArray());
    } else if (kind == QLatin1String("garbage")) {
        // 64 KiB of random bytes.
        QByteArray bytes(64 * 1024, Qt::Uninitialized);
        for (char& byte : bytes)
            byte = char(QRandomGenerator::global()->generate());
        writeFile(path, bytes);
    } else if (kind == QLatin1String("text")) {
        // The line is 22 bytes; 200 copies give 4400 bytes of text.
        writeFile(path, QByteArray("not a database at all\n").repeated(200));
    } else if (kind == QLatin1String("half") || kind == QLatin1String("header")) {
        makeStore(path, 2000);
        QFile file(path);
        // "half" keeps the first half of the bytes; "header" keeps 50 bytes, less than SQLite's
        // 100-byte file header.
        QVERIFY(file.resize(kind == QLatin1String("half") ? file.size() / 2 : 50));
    } else if (kind == QLatin1String("wal")) {
        // A store in write-ahead mode whose log holds committed rows (the
        // first page is not in it), copied while its writer has it open;
        // then the first page of the copy is damaged.
        const QString original = m_dir->filePath(QStringLiteral("original"));
        {
            // The writer stays open while both files are copied, since closing it could first move
            // the log into the file.
            OutsideView writer(original);
            QVERIFY(writer.isOk());
            writer.rows(QStringLiteral("PRAGMA journal_mode=WAL"));
            // With automatic checkpoints off, committed rows stay in the -wal file.
            writer.rows(QStringLiteral("PRAGMA wal_autocheckpoint=0"));
            writer.rows(QStringLiteral("create table t(a)"));
            // Moves the table's creation into the main file and empties the log, so the 20 inserts
            // that follow live only in the log.
            writer.rows(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            for (int i = 0; i < 20; ++i)
                writer.rows(QStringLiteral("insert into t values ('committed')"));
            // Copied while the writer is still open, so both the file and its log are captured as
            // they stand.
            QVERIFY(QFile::copy(original, path));
            QVERIFY(QFile::copy(original + QStringLiteral("-wal"), path + QStringLiteral("-wal")));
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Overwrites the first 16 bytes, SQLite's header string, so the copy no longer reads as a
        // database.
        file.write(QByteArray(16, 'x'));
        file.close();
        // The copied log is non-empty: it still holds the 20 rows.
        QVERIFY(QFileInfo(path + QStringLiteral("-wal")).size() > 0);
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("pipe")) {
        // mkfifo makes a named pipe, which is not a regular file.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("unreadable") || kind == QLatin1String("read-only")) {
        makeStore(path, 10);
        // 0444 lets anyone read and no one write; 0 removes every kind of access.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), kind == QLatin1String("read-only") ? 0444 : 0), 0);
    } else if (kind == QLatin1String("read-only folder")) {
        makeStore(path, 10);
        // 0555 leaves the file writable but not its folder, so nothing new can be created beside
        // it.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    }
    // A snapshot of the bytes and folder entries, to show later that a refused open changed
    // nothing; QDir::System makes the pipe count.
    const QByteArray before = QFileInfo(path).isFile() ? fileBytes(path) : QByteArray();
    const QStringList filesBefore = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);

    Storage storage;
    bool opened = false;
    {
        // Capabilities are lowered only around open(), so the test's own file work before and
        // after keeps them.
        PermissionsApply permissions;
        opened = storage.open(path);
    }
    // lastError() is static, so it is read right after this open.
    const QString error = Storage::lastError();
    // Back to what the test's clean-up can remove.
    if (QDir(folder).exists())
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    if (QFileInfo(path).isFile())
        ::chmod(QFile::encodeName(path).constData(), 0644);

    QCOMPARE(opened, opens);
    QCOMPARE(storage.isOpen(), isOpen);
    if (reason.isEmpty())
        QVERIFY2(error.isEmpty(), qPrintable(error));
    else
        QVERIFY2(QRegularExpression(reason).match(error).hasMatch(), qPrintable(error));

    const QStringList aside =
        QDir(folder).entryList({QStringLiteral("temp.damaged-*")}, QDir::Files | QDir::System, QDir::Name);
    if (!movedAside) {
        // No file was moved aside.
        QVERIFY2(aside.isEmpty(), qPrintable(aside.join(QLatin1Char(' '))));
        if (!opens) {
            // Nothing was touched: the same files, the same bytes.
            QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), filesBefore);
            if (QFileInfo(path).isFile())
                QCOMPARE(fileBytes(path), before);
            // A store that did not open refuses writes.
            QVERIFY(!storage.saveDBItem(QStringLiteral("a"), QStringLiteral("b")));
            return;
        }
    } else {
        // aside is sorted by name; with one damaged file, its first entry is that file.
        const QString moved = folder + QLatin1Char('/') + aside.first();
        // The reason names the moved file, closed by its quote.
        QVERIFY(error.contains(moved + QLatin1Char('\'')));
        if (kind != QLatin1String("wal")) {
            // The damaged file, whole, under the name the reason gives.
            QCOMPARE(aside.size(), 1);
            // The file moved aside holds every byte the damaged store had.
            QCOMPARE(fileBytes(moved), before);
        } else {
            // The rows committed to the write-ahead log are kept aside too
            // (SQLite may have moved them into the file when it let go of
            // it, or the log went along): a copy with its first bytes put
            // right holds them all.
            const QString repaired = m_dir->filePath(QStringLiteral("repaired"));
            QVERIFY(QFile::copy(moved, repaired));
            // The log is copied only if it went along with the moved file.
            if (QFile::exists(moved + QStringLiteral("-wal")))
                QVERIFY(QFile::copy(moved + QStringLiteral("-wal"), repaired + QStringLiteral("-wal")));
            QFile header(repaired);
            QVERIFY(header.open(QIODevice::ReadWrite));
            // QByteArray("SQLite format 3", 16) includes the terminating NUL, putting back all 16
            // bytes of the header string.
            header.write(QByteArray("SQLite format 3", 16));
            header.close();
            OutsideView view(repaired);
            // All 20 rows committed to the log can be read from the repaired copy.
            QCOMPARE(view.rows(QStringLiteral("select count(*) from t")).value(0).value(0).toInt(), 20);
        }
    }

    // The store in place works, and is still there for the next open.
    QVERIFY(storage.saveDBItem(QStringLiteral("after"), QStringLiteral("works")));
    // The store in place reads back what it just saved.
    QCOMPARE(storage.loadDBItem(QStringLiteral("after")), QStringLiteral("works"));
    Storage again;
    // A second open of the same path must find a working store, with no reason set.
    QVERIFY2(again.open(path), qPrintable(Storage::lastError()));
    // The item saved by the first store is still there.
    QCOMPARE(again.loadDBItem(QStringLiteral("after")), QStringLiteral("works"));
    // The second open moved nothing more aside.
    QCOMPARE(QDir(folder).entryList({QStringLiteral("temp.damaged-*")}, QDir::Files, QDir::Name), aside);
    QVariantList rows;
    QVERIFY(again.dbSql(QStringLiteral("PRAGMA integrity_check"), {}, rows));
    // The store in place is a consistent database.
    QCOMPARE(rows, (QVariantList{QVariantMap{{QStringLiteral("integrity_check"), QStringLiteral("ok")}}}));
}

// Runs the slots under a QCoreApplication, whose event loop delivers the queued answers.
QTEST_GUILESS_MAIN(StorageTest)
#include "StorageTest.moc"
