// SPDX-License-Identifier: Apache-2.0
// The entry-level zip commands, run on the global thread pool as the
// dispatcher runs them, on real zip files.
#include "FileSizeLimit.h"
#include "PathsManager.h"
#include "PageEventRecorder.h"
#include "Zip.h"
#include "ZipFixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>
#include <sys/stat.h>
#include <zlib.h>

using namespace ZipFixtures;

// Runs the Zip service's commands (add, read, list, extract, compress) end to end on the global
// thread pool, against real archives in a fresh temporary folder. Each test calls run(), which
// clears the shared PageEventRecorder, starts one command and returns the name and data of its
// single answer. When no answer arrives, or more than one, run() returns an empty pair, so the
// caller's check of the event name fails. init() comes before each test: it replaces the temporary
// folder and points "contentsPath" at its "contents" subfolder, where relative targets resolve.
// Fixtures and the local helpers build, forge or damage archives before a command runs.
class ZipTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void addCreateThenAdd();
    void addModes_data();
    void addModes();
    void addItemCodes();
    void addReplacesEntriesOfTheSameName();
    void addAnswersWithCompleteArchive();
    void readFiles();
    void readFailures();
    void compressDirectory();
    void listContents();
    void listFailures_data();
    void listFailures();
    void extractFiles();
    void extractItemCodes();
    void extractFilesPermissions_data();
    void extractFilesPermissions();
    void extractFilesReplacesLinks();
    void readFilesBoundedByTheChannel();
    void writersThatCannotFinish_data();
    void writersThatCannotFinish();

private:
    // Runs one command on the pool and returns its single answer.
    template <typename Fn, typename... Args>
    QPair<QString, QVariantMap> run(Fn fn, Args... args);
    // Returns the "data" list of a zipListContents answer. When the answer has no such key, as on
    // a Fail answer or an empty pair after a timeout, the list is empty.
    QVariantList list(const QString& archive);

    // One Zip instance serves every test. Commands run against it on pool threads, and run() waits
    // for each answer before the next command starts.
    Zip m_zip;
    // Replaced in each init(), so every test function starts in an empty folder. The previous
    // folder goes away when the scoped pointer drops its QTemporaryDir.
    QScopedPointer<QTemporaryDir> m_dir;
    // Holds the answers m_zip emits. run() clears it before each command and counts what arrives.
    PageEventRecorder m_recorder;
    // Absolute path of name inside the current test's temporary folder. It is only meaningful
    // after init() has created that folder.
    QString path(const QString& name) const { return m_dir->filePath(name); }
};

// Runs once for the whole class, so this one connection serves every test function on the shared
// m_zip.
void ZipTest::initTestCase()
{
    // Answers come from pool threads; queue them to this thread as the
    // dispatcher's connection does.
    m_recorder.listen(&m_zip, &Zip::invokeJSCall);
}

void ZipTest::init()
{
    // A new temporary folder for each test function; reset() destroys the old one.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // Relative archive paths and extract targets resolve under this folder. It is not created
    // here, so tests that need it to exist call mkpath themselves.
    PathsManager::instance()->set(QStringLiteral("contentsPath"), path(QStringLiteral("contents")));
    // Drops any answer left from the previous test, so counts start at zero.
    m_recorder.clear();
}

template <typename Fn, typename... Args>
QPair<QString, QVariantMap> ZipTest::run(Fn fn, Args... args)
{
    // Cleared again here because a single test often runs several commands in a row, through
    // list() among others.
    m_recorder.clear();
    // The future is dropped. The answer reaches this thread only through the recorder, queued from
    // the pool thread.
    QtConcurrent::run(&m_zip, fn, args...);
    // Waits up to 30000 ms for the first answer. On timeout the empty pair makes the caller's
    // comparison of the event name fail.
    if (!m_recorder.waitForCount(1, 30000))
        return {};
    // One answer per command, no more: a second would follow at once.
    if (m_recorder.waitForCount(2, 20))
        return {};
    // After both waits exactly one event is recorded, so first() is this command's answer.
    const PageEvent& answer = m_recorder.events().first();
    return {answer.name, answer.data};
}

QVariantList ZipTest::list(const QString& archive)
{
    // "l" is just the uuid the listing command echoes back.
    const auto answer = run(&Zip::zipListContents, QStringLiteral("l"), archive);
    return answer.second.value(QStringLiteral("data")).toList();
}

// Builds a QVariantMap from name/value pairs with Latin-1 keys. A repeated name keeps its last
// value, because insert() replaces.
static QVariantMap item(std::initializer_list<std::pair<const char*, QVariant>> fields)
{
    QVariantMap map;
    for (const auto& f : fields)
        map.insert(QString::fromLatin1(f.first), f.second);
    return map;
}

// A map holding only "code". Comparing an answer item against it also checks that no "path" or
// "data" field came with the code.
static QVariantMap code(int value)
{
    return item({{"code", value}});
}

// An archive without entries, as the zip library writes it.
static QByteArray emptyArchive()
{
    // QuaZip writes into an in-memory buffer, so no file is needed.
    QBuffer buffer;
    QuaZip zip(&buffer);
    // On failure the result is empty, and listFailures takes an empty row as "no file at all".
    if (!zip.open(QuaZip::mdCreate))
        return {};
    // Closing writes the end of central directory record. With no entry added, the buffer holds
    // that record.
    zip.close();
    return buffer.data();
}

// An end of central directory record alone, counting entries that are not
// there when entries is not 0.
static QByteArray endRecord(quint8 entries, const QByteArray& comment)
{
    // The signature plus 18 zero bytes make the 22-byte fixed part of the record. The disk numbers
    // and the central directory's size and offset all stay zero.
    QByteArray record = "PK\x05\x06" + QByteArray(18, '\0');
    // Only the low byte of each little-endian 16-bit count is set, which is enough since entries
    // is at most 255.
    record[8] = char(entries);  // entries on this disk
    record[10] = char(entries); // entries in all
    // The comment length also gets only its low byte. With "abc" it is 3, and the whole record is
    // 25 bytes.
    record[20] = char(comment.size());
    return record + comment;
}

// Makes every header of the archive claim size bytes for the entry's
// unpacked content, leaving its data as it is.
static bool claimSize(const QString& archive, quint32 size)
{
    // readFile and writeFile come from ZipFixtures. The whole archive is patched in memory and
    // written back.
    QByteArray bytes = readFile(archive);
    // Only the first local header and the first central directory header are found and patched,
    // which covers the one-entry archive this is used on.
    const int local = bytes.indexOf("PK\x03\x04");
    const int central = bytes.indexOf("PK\x01\x02");
    if (local < 0 || central < 0)
        return false;
    // In the ZIP format the uncompressed size sits 22 bytes into a local header and 24 bytes into
    // a central directory header.
    for (int at : {local + 22, central + 24}) {
        // Writes the size least significant byte first, as ZIP's little-endian fields need:
        // 0x12345678 becomes 78 56 34 12.
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((size >> (8 * i)) & 0xff);
    }
    // Returns false when either header signature is missing or the write fails.
    return writeFile(archive, bytes);
}

void ZipTest::addCreateThenAdd()
{
    const QString archive = path(QStringLiteral("a.zip"));
    // The explicit length keeps the bytes after the leading zero byte, which a plain C string
    // would cut off.
    QVERIFY(writeFile(path(QStringLiteral("source.bin")), QByteArray("\x00\x01\x02 from file", 14)));
    // A plain file at the archive path shows that "create" writes a new archive over whatever is
    // there instead of failing.
    QVERIFY(writeFile(archive, "an old file in the way"));

    // Item "1" has no "type", and its string data is stored as UTF-8 bytes, as the read at the end
    // shows. Item "2" of type "path" stores the bytes of the named file.
    QVariantMap files{{QStringLiteral("1"), item({{"path", QStringLiteral("text.txt")}, {"data", QStringLiteral("h\u00e9llo")}})},
                      {QStringLiteral("2"), item({{"type", QStringLiteral("path")},
                                                  {"path", QStringLiteral("dir/copy.bin")},
                                                  {"data", path(QStringLiteral("source.bin"))}})}};
    // The answer carries "uuid" and one entry per item key, each holding that item's code.
    auto answer = run(&Zip::zipAddFiles, QStringLiteral("u1"), archive, QStringLiteral("create"), files);
    QCOMPARE(answer.first, QStringLiteral("zipAddFilesDone"));
    QCOMPARE(answer.second, (QVariantMap{{QStringLiteral("uuid"), QStringLiteral("u1")},
                                         {QStringLiteral("1"), code(0)},
                                         {QStringLiteral("2"), code(0)}}));

    // "ADD" in capitals is taken as add mode. A "raw" item here carries a QByteArray as its data.
    answer = run(&Zip::zipAddFiles, QStringLiteral("u2"), archive, QStringLiteral("ADD"),
                 QVariantMap{{QStringLiteral("x"), item({{"type", QStringLiteral("raw")},
                                                         {"path", QStringLiteral("added.txt")},
                                                         {"data", QByteArray("added")}})}});
    QCOMPARE(answer.first, QStringLiteral("zipAddFilesDone"));
    QCOMPARE(answer.second.value(QStringLiteral("x")), QVariant(code(0)));

    // Entries list in the order they were written: the first call's items in key order, then the
    // added one.
    const QVariantList entries = list(archive);
    QStringList names;
    for (const QVariant& e : entries)
        names << e.toMap().value(QStringLiteral("zipPath")).toString();
    QCOMPARE(names, (QStringList{QStringLiteral("text.txt"), QStringLiteral("dir/copy.bin"), QStringLiteral("added.txt")}));

    // zipReadFiles maps each request key to an entry name and answers that entry's content under
    // the same key.
    answer = run(&Zip::zipReadFiles, QStringLiteral("r"), archive,
                 QVariantMap{{QStringLiteral("a"), QStringLiteral("text.txt")},
                             {QStringLiteral("b"), QStringLiteral("dir/copy.bin")}});
    QCOMPARE(answer.second.value(QStringLiteral("a")).toMap().value(QStringLiteral("data")).toByteArray(),
             QStringLiteral("h\u00e9llo").toUtf8());
    QCOMPARE(answer.second.value(QStringLiteral("b")).toMap().value(QStringLiteral("data")).toByteArray(),
             QByteArray("\x00\x01\x02 from file", 14));
}

void ZipTest::addModes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("archiveExists");
    QTest::addColumn<QString>("event");
    // The table's extra value 1 is only this test's marker for "some nonzero library code". The
    // command never answers it as such.
    QTest::addColumn<int>("code"); // in the Fail event; 1 means "some library code"

    // Modes match without regard to case, as "Create" here and "ADD" in addCreateThenAdd show.
    QTest::newRow("Create on nothing") << QStringLiteral("Create") << false << QStringLiteral("zipAddFilesDone") << 0;
    QTest::newRow("add to existing") << QStringLiteral("add") << true << QStringLiteral("zipAddFilesDone") << 0;
    // The zip library's add mode starts a new archive where there is none.
    QTest::newRow("add to missing") << QStringLiteral("add") << false << QStringLiteral("zipAddFilesDone") << 0;
    // The archive path then holds a text file. The library fails to open it with some nonzero
    // code.
    QTest::newRow("add to non-zip") << QStringLiteral("add") << true << QStringLiteral("zipAddFilesFail") << 1;
    // Any mode other than create or add, including an empty one, is refused with -102, and the
    // archive stays untouched.
    QTest::newRow("unknown mode") << QStringLiteral("append") << true << QStringLiteral("zipAddFilesFail") << -102;
    QTest::newRow("empty mode") << QString() << true << QStringLiteral("zipAddFilesFail") << -102;
}

void ZipTest::addModes()
{
    QFETCH(QString, mode);
    QFETCH(bool, archiveExists);
    QFETCH(QString, event);
    QFETCH(int, code);

    const QString archive = path(QStringLiteral("a.zip"));
    // Code 1 selects the non-zip set-up. The other rows differ only in whether an archive with one
    // entry exists.
    const bool textFile = code == 1;
    if (textFile)
        QVERIFY(writeFile(archive, "not a zip archive"));
    else if (archiveExists)
        QVERIFY(makeZip(archive, QList<QPair<QString, QByteArray>>{{QStringLiteral("old.txt"), "old"}}));
    const auto answer = run(&Zip::zipAddFiles, QStringLiteral("u"), archive, mode,
                            QVariantMap{{QStringLiteral("k"), item({{"path", QStringLiteral("n.txt")}, {"data", QStringLiteral("n")}})}});
    QCOMPARE(answer.first, event);
    QCOMPARE(answer.second.value(QStringLiteral("uuid")).toString(), QStringLiteral("u"));
    // A Fail answer carries the uuid and one "code" for the whole command, not one code per item.
    if (event.endsWith(QLatin1String("Fail"))) {
        if (code == 1)
            QVERIFY(answer.second.value(QStringLiteral("code")).toInt() != 0);
        else
            QCOMPARE(answer.second.value(QStringLiteral("code")).toInt(), code);
        // A refused command leaves the archive as it was.
        QCOMPARE(QFileInfo::exists(archive), archiveExists);
        // A text file must keep its exact bytes, and an archive must still list its single old
        // entry.
        if (textFile)
            QCOMPARE(readFile(archive), QByteArray("not a zip archive"));
        else if (archiveExists)
            QCOMPARE(list(archive).size(), 1);
    } else {
        // On success the new entry sits beside the old one, or is the only entry when the archive
        // was missing or created.
        QCOMPARE(list(archive).size(), archiveExists ? 2 : 1);
    }
}

// "add" with a name the archive holds replaces that entry: one entry per
// name, with the new content; every other entry is copied as it was stored
// (stored, deflated, enciphered, folders). The archive is a new file renamed
// over the old one, with the old one's permissions and nothing left beside it.
void ZipTest::addReplacesEntriesOfTheSameName()
{
    using ZipFixtures::Entry;
    // The archive gets its own folder, so the final check can see every file the command left
    // there.
    const QString archive = path(QStringLiteral("keep/a.zip"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("keep"))));
    // The entries cover a stored one, a folder entry, one enciphered with password "pw" and plain
    // ones. Copying has to carry each of them over unchanged.
    QVERIFY(ZipFixtures::makeZip(archive, QList<Entry>{{QStringLiteral("a.txt"), "old a", {}, -1},
                                                      {QStringLiteral("stored.txt"), "stored as is", {}, 0},
                                                      {QStringLiteral("dir/"), {}, {}, -1},
                                                      {QStringLiteral("secret.txt"), "enciphered", "pw", -1},
                                                      {QStringLiteral("b.txt"), "old b", {}, -1}}));
    // Sets owner read/write and group read (0640). The check after the command shows the new file
    // took these over.
    QVERIFY(QFile::setPermissions(archive, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    // The inode before the command. A different inode afterwards shows that a new file took the
    // old one's place.
    struct stat before {};
    QCOMPARE(::stat(QFile::encodeName(archive).constData(), &before), 0);

    // Keys in order: "1" and "2" name the same entry (the later wins); "3"
    // cannot be read and keeps the entry of its name.
    const QVariantMap files{
        {QStringLiteral("1"), item({{"path", QStringLiteral("a.txt")}, {"data", QStringLiteral("first new a")}})},
        {QStringLiteral("2"), item({{"path", QStringLiteral("a.txt")}, {"data", QStringLiteral("new a")}})},
        {QStringLiteral("3"), item({{"type", QStringLiteral("path")}, {"path", QStringLiteral("b.txt")},
                                    {"data", path(QStringLiteral("no-such-source"))}})},
        {QStringLiteral("4"), item({{"path", QStringLiteral("c.txt")}, {"data", QStringLiteral("new c")}})}};
    // Items are handled in key order "1" to "4", because QVariantMap keeps its keys sorted.
    const auto answer = run(&Zip::zipAddFiles, QStringLiteral("u"), archive, QStringLiteral("add"), files);
    QCOMPARE(answer.first, QStringLiteral("zipAddFilesDone"));
    QCOMPARE(answer.second.value(QStringLiteral("1")), QVariant(code(0)));
    QCOMPARE(answer.second.value(QStringLiteral("2")), QVariant(code(0)));
    // Item 3's source file does not exist, so that item gets a nonzero code. The command as a
    // whole still answers Done.
    QVERIFY(answer.second.value(QStringLiteral("3")).toMap().value(QStringLiteral("code")).toInt() != 0);
    QCOMPARE(answer.second.value(QStringLiteral("4")), QVariant(code(0)));

    QStringList names;
    for (const QVariant& e : list(archive))
        names << e.toMap().value(QStringLiteral("zipPath")).toString();
    // Untouched entries keep their order. The replaced a.txt now follows them, then the new c.txt.
    // b.txt stays because item 3 failed.
    QCOMPARE(names, (QStringList{QStringLiteral("stored.txt"), QStringLiteral("dir/"), QStringLiteral("secret.txt"),
                                 QStringLiteral("b.txt"), QStringLiteral("a.txt"), QStringLiteral("c.txt")}));
    const auto read = run(&Zip::zipReadFiles, QStringLiteral("r"), archive,
                          QVariantMap{{QStringLiteral("a"), QStringLiteral("a.txt")},
                                      {QStringLiteral("b"), QStringLiteral("b.txt")},
                                      {QStringLiteral("s"), QStringLiteral("stored.txt")}});
    // Pulls the "data" field of one key's item out of the read answer.
    const auto content = [&read](const char* key) {
        return read.second.value(QLatin1String(key)).toMap().value(QStringLiteral("data")).toByteArray();
    };
    QCOMPARE(content("a"), QByteArray("new a"));
    // b.txt still holds its old content, because the failed item replaced nothing.
    QCOMPARE(content("b"), QByteArray("old b"));
    QCOMPARE(content("s"), QByteArray("stored as is"));

    // The enciphered entry still opens with its password and checks out.
    QuaZip zip(archive);
    // Opened with QuaZip directly so the password can be given.
    QVERIFY(zip.open(QuaZip::mdUnzip));
    QVERIFY(zip.setCurrentFile(QStringLiteral("secret.txt")));
    QuaZipFile secret(&zip);
    QVERIFY(secret.open(QIODevice::ReadOnly, "pw"));
    QCOMPARE(secret.readAll(), QByteArray("enciphered"));
    // The library compares the CRC when a fully read entry is closed. UNZ_OK afterwards means the
    // copied bytes still match their checksum.
    secret.close();
    QCOMPARE(secret.getZipError(), UNZ_OK);
    zip.close();

    struct stat after {};
    QCOMPARE(::stat(QFile::encodeName(archive).constData(), &after), 0);
    // A different inode means the archive was replaced by a new file, not rewritten in place.
    QVERIFY(after.st_ino != before.st_ino);
    // Only the permission bits are compared, and they must still be the 0640 set earlier.
    QCOMPARE(after.st_mode & 0777, before.st_mode & 0777);
    // Hidden entries are listed too, so a leftover temporary file of any name would show up here.
    QCOMPARE(QDir(path(QStringLiteral("keep"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("a.zip")});
}

void ZipTest::addItemCodes()
{
    const QString archive = path(QStringLiteral("a.zip"));
    // QVariantMap sorts the keys, so the letter prefixes fix the order in which items are handled.
    const QVariantMap files{
        {QStringLiteral("a-good"), item({{"path", QStringLiteral("good.txt")}, {"data", QStringLiteral("g")}})},
        {QStringLiteral("b-RAW"), item({{"type", QStringLiteral("RAW")}, {"path", QStringLiteral("r.txt")}, {"data", QStringLiteral("r")}})},
        {QStringLiteral("c-no-path"), item({{"data", QStringLiteral("x")}})},
        {QStringLiteral("d-no-data"), item({{"path", QStringLiteral("d.txt")}})},
        {QStringLiteral("e-bad-type"), item({{"type", QStringLiteral("url")}, {"path", QStringLiteral("e.txt")}, {"data", QStringLiteral("e")}})},
        {QStringLiteral("f-missing-file"), item({{"type", QStringLiteral("path")}, {"path", QStringLiteral("f.txt")},
                                                 {"data", path(QStringLiteral("no/such/file"))}})},
        {QStringLiteral("g-not-a-map"), QStringLiteral("just text")},
        {QStringLiteral("h-good"), item({{"path", QStringLiteral("good2.txt")}, {"data", 42}})},
        {QStringLiteral("i-too-large"), item({{"type", QStringLiteral("path")}, {"path", QStringLiteral("i.bin")},
                                              {"data", path(QStringLiteral("sparse.bin"))}})}};
    // More than a buffer takes, without using the disk space.
    QFile sparse(path(QStringLiteral("sparse.bin")));
    // resize() grows the file to one byte past Zip::MaxContentBytes without writing data. The item
    // gets -104, the same code as a missing source file.
    QVERIFY(sparse.open(QIODevice::WriteOnly) && sparse.resize(Zip::MaxContentBytes + 1));
    sparse.close();
    const auto answer = run(&Zip::zipAddFiles, QStringLiteral("u"), archive, QStringLiteral("create"), files);
    QCOMPARE(answer.first, QStringLiteral("zipAddFilesDone"));
    // Malformed items get -102: a wrong or capitalised type ("RAW" fails where "raw" works), a
    // missing path or data, or not a map at all. Sources that cannot be taken in get -104. The
    // number 42 is accepted as data. The command still answers Done.
    QCOMPARE(answer.second, (QVariantMap{{QStringLiteral("uuid"), QStringLiteral("u")},
                                         {QStringLiteral("a-good"), code(0)},
                                         {QStringLiteral("b-RAW"), code(-102)},
                                         {QStringLiteral("c-no-path"), code(-102)},
                                         {QStringLiteral("d-no-data"), code(-102)},
                                         {QStringLiteral("e-bad-type"), code(-102)},
                                         {QStringLiteral("f-missing-file"), code(-104)},
                                         {QStringLiteral("g-not-a-map"), code(-102)},
                                         {QStringLiteral("h-good"), code(0)},
                                         {QStringLiteral("i-too-large"), code(-104)}}));
    // Failed items leave no entry behind; the good ones are all there.
    QCOMPARE(list(archive).size(), 2);
}

void ZipTest::addAnswersWithCompleteArchive()
{
    // The page reads the archive as soon as the answer arrives: it must be
    // complete (central directory written) by then.
    const QString archive = path(QStringLiteral("a.zip"));
    // Fifty items of 5000 bytes each.
    QVariantMap files;
    // Keys are padded to three digits, so map order matches number order.
    for (int i = 0; i < 50; ++i)
        files.insert(QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0')),
                     item({{"path", QStringLiteral("f%1.txt").arg(i)}, {"data", QByteArray(5000, 'z')}}));
    // -1 means the handler never ran. -2 means it ran but could not open the archive.
    int entriesSeen = -1;
    // Connected with this test object as receiver, which lives on this thread. The lambda runs
    // here when the pool thread's signal is delivered and opens the archive at that moment.
    QMetaObject::Connection c = connect(&m_zip, &Zip::invokeJSCall, this, [&](const QString& name, const QVariantMap&) {
        if (name == QLatin1String("zipAddFilesDone")) {
            QuaZip zip(archive);
            entriesSeen = zip.open(QuaZip::mdUnzip) ? zip.getEntriesCount() : -2;
        }
    });
    const auto answer = run(&Zip::zipAddFiles, QStringLiteral("u"), archive, QStringLiteral("create"), files);
    // Disconnected so that later tests on the shared m_zip do not run this handler.
    disconnect(c);
    QCOMPARE(answer.first, QStringLiteral("zipAddFilesDone"));
    QCOMPARE(entriesSeen, 50);
}

void ZipTest::readFiles()
{
    const QString archive = path(QStringLiteral("a.zip"));
    // One entry is empty, so empty content can be told apart from a missing entry.
    QVERIFY(makeZip(archive, QList<QPair<QString, QByteArray>>{{QStringLiteral("one.txt"), "one"},
                                                              {QStringLiteral("Two.txt"), "two"},
                                                              {QStringLiteral("empty.txt"), ""}}));
    const auto answer = run(&Zip::zipReadFiles, QStringLiteral("u"), archive,
                            QVariantMap{{QStringLiteral("a"), QStringLiteral("one.txt")},
                                        {QStringLiteral("b"), QStringLiteral("missing.txt")},
                                        {QStringLiteral("c"), QStringLiteral("Two.txt")},
                                        {QStringLiteral("d"), QStringLiteral("empty.txt")}});
    QCOMPARE(answer.first, QStringLiteral("zipReadFilesDone"));
    auto entry = [&](const char* key) { return answer.second.value(QString::fromLatin1(key)).toMap(); };
    QCOMPARE(answer.second.value(QStringLiteral("uuid")).toString(), QStringLiteral("u"));
    QCOMPARE(entry("a").value(QStringLiteral("code")).toInt(), 0);
    QCOMPARE(entry("a").value(QStringLiteral("data")).toByteArray(), QByteArray("one"));
    // A missing entry gets -1000 with empty data, while the command still answers Done.
    QCOMPARE(entry("b").value(QStringLiteral("code")).toInt(), -1000);
    QCOMPARE(entry("b").value(QStringLiteral("data")).toByteArray(), QByteArray());
    QCOMPARE(entry("c").value(QStringLiteral("data")).toByteArray(), QByteArray("two"));
    // An empty entry gets code 0 with empty data, so only the code tells a failure from empty
    // content.
    QCOMPARE(entry("d").value(QStringLiteral("code")).toInt(), 0);
    QCOMPARE(entry("d").value(QStringLiteral("data")).toByteArray(), QByteArray());
}

void ZipTest::readFailures()
{
    // An archive that cannot be opened fails the command with the
    // library's code.
    QVERIFY(writeFile(path(QStringLiteral("text.zip")), "not a zip"));
    auto answer = run(&Zip::zipReadFiles, QStringLiteral("u"), path(QStringLiteral("text.zip")),
                      QVariantMap{{QStringLiteral("a"), QStringLiteral("x")}});
    QCOMPARE(answer.first, QStringLiteral("zipReadFilesFail"));
    QCOMPARE(answer.second.value(QStringLiteral("uuid")).toString(), QStringLiteral("u"));
    // The code comes from the library, so only that it is nonzero is checked.
    QVERIFY(answer.second.value(QStringLiteral("code")).toInt() != 0);

    // A damaged entry gives its checksum error and no data.
    const QByteArray payload = QByteArray("PAYLOAD-0123456789-").repeated(20);
    QVERIFY(makeZip(path(QStringLiteral("bad.zip")),
                    QList<Entry>{{QStringLiteral("bad.txt"), payload, {}, 0}, {QStringLiteral("ok.txt"), "ok", {}, -1}}));
    // The search string spans the joint of two repeats, so it matches only inside bad.txt's data.
    QVERIFY(damage(path(QStringLiteral("bad.zip")), QByteArray("PAYLOAD-0123456789-PAYLOAD")));
    answer = run(&Zip::zipReadFiles, QStringLiteral("u"), path(QStringLiteral("bad.zip")),
                 QVariantMap{{QStringLiteral("a"), QStringLiteral("bad.txt")}, {QStringLiteral("b"), QStringLiteral("ok.txt")}});
    QCOMPARE(answer.first, QStringLiteral("zipReadFilesDone"));
    // UNZ_CRCERROR is minizip's checksum-mismatch code. The damaged entry gets it with empty data,
    // while ok.txt in the same command still reads.
    QCOMPARE(answer.second.value(QStringLiteral("a")).toMap().value(QStringLiteral("code")).toInt(), UNZ_CRCERROR);
    QCOMPARE(answer.second.value(QStringLiteral("a")).toMap().value(QStringLiteral("data")).toByteArray(), QByteArray());
    QCOMPARE(answer.second.value(QStringLiteral("b")).toMap().value(QStringLiteral("data")).toByteArray(), QByteArray("ok"));

    // An entry claiming more than a buffer takes is refused before it is
    // read, by zipReadFiles and zipExtractFiles alike.
    const QString huge = path(QStringLiteral("huge.zip"));
    QVERIFY(makeZip(huge, QList<Entry>{{QStringLiteral("huge.txt"), "small", {}, 0}}));
    // Only the size fields change. The entry still holds the five bytes "small".
    QVERIFY(claimSize(huge, quint32(Zip::MaxContentBytes + 1)));
    answer = run(&Zip::zipReadFiles, QStringLiteral("u"), huge, QVariantMap{{QStringLiteral("a"), QStringLiteral("huge.txt")}});
    QCOMPARE(answer.first, QStringLiteral("zipReadFilesDone"));
    // zipReadFiles refuses it already as too large for one answer.
    QCOMPARE(answer.second.value(QStringLiteral("a")), QVariant(item({{"code", -1001}, {"data", QByteArray()}})));
    answer = run(&Zip::zipExtractFiles, QStringLiteral("u"), huge,
                 QVariantMap{{QStringLiteral("a"), item({{"source", QStringLiteral("huge.txt")},
                                                         {"target", QStringLiteral("huge.txt")}})}});
    // zipExtractFiles answers under the name zipListContentsDone. Its item gets -1000 here, where
    // zipReadFiles gave -1001.
    QCOMPARE(answer.first, QStringLiteral("zipListContentsDone"));
    QCOMPARE(answer.second.value(QStringLiteral("a")), QVariant(code(-1000)));
    // The refused entry leaves no file behind. Nothing in this test creates the contents folder.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("contents/huge.txt"))));
}

void ZipTest::compressDirectory()
{
    // A source tree with a subfolder, so the archive has to carry a folder entry.
    QVERIFY(QDir().mkpath(path(QStringLiteral("src/sub"))));
    QVERIFY(QDir().mkpath(path(QStringLiteral("contents"))));
    QVERIFY(writeFile(path(QStringLiteral("src/a.txt")), "a"));
    QVERIFY(writeFile(path(QStringLiteral("src/sub/b.txt")), "b"));

    // A relative archive path lands in the contents directory.
    auto answer = run(&Zip::zipCompressDirectory, QStringLiteral("u"), QStringLiteral("packed.zip"),
                      path(QStringLiteral("src")));
    QCOMPARE(answer.first, QStringLiteral("zipCompressDirectoryDone"));
    // A Done answer carries only the uuid.
    QCOMPARE(answer.second, (QVariantMap{{QStringLiteral("uuid"), QStringLiteral("u")}}));
    QStringList names;
    for (const QVariant& e : list(path(QStringLiteral("contents/packed.zip"))))
        names << e.toMap().value(QStringLiteral("zipPath")).toString();
    // Sorted, because the order in which the directory is walked is not checked.
    names.sort();
    // Entry names are relative to src, and the subfolder gets its own "sub/" entry.
    QCOMPARE(names, (QStringList{QStringLiteral("a.txt"), QStringLiteral("sub/"), QStringLiteral("sub/b.txt")}));

    // An absolute one is used as it is.
    answer = run(&Zip::zipCompressDirectory, QStringLiteral("u"), path(QStringLiteral("abs.zip")),
                 path(QStringLiteral("src")));
    QCOMPARE(answer.first, QStringLiteral("zipCompressDirectoryDone"));
    QVERIFY(QFileInfo::exists(path(QStringLiteral("abs.zip"))));

    // A missing source folder fails with an errorString naming the folder, and no code.
    answer = run(&Zip::zipCompressDirectory, QStringLiteral("u"), QStringLiteral("none.zip"),
                 path(QStringLiteral("no/such/dir")));
    QCOMPARE(answer.first, QStringLiteral("zipCompressDirectoryFail"));
    QCOMPARE(answer.second, (QVariantMap{{QStringLiteral("uuid"), QStringLiteral("u")},
                                         {QStringLiteral("errorString"),
                                          QStringLiteral("The folder '%1' does not exist").arg(path(QStringLiteral("no/such/dir")))}}));
}

void ZipTest::listContents()
{
    const QString archive = path(QStringLiteral("a.zip"));
    {
        // Built with QuaZip directly, to get a folder entry and a file comment into the archive.
        QuaZip zip(archive);
        QVERIFY(zip.open(QuaZip::mdCreate));
        QuaZipNewInfo dirInfo(QStringLiteral("folder/"));
        QuaZipFile dir(&zip);
        QVERIFY(dir.open(QIODevice::WriteOnly, dirInfo));
        dir.close();
        QuaZipNewInfo fileInfo(QStringLiteral("folder/data.txt"));
        fileInfo.comment = QStringLiteral("a comment");
        QuaZipFile file(&zip);
        QVERIFY(file.open(QIODevice::WriteOnly, fileInfo));
        // Ten thousand identical bytes, which compress well, so compressedSize must come out below
        // uncompressedSize.
        file.write(QByteArray(10000, 'q'));
        file.close();
        zip.close();
    }
    const auto answer = run(&Zip::zipListContents, QStringLiteral("u"), archive);
    QCOMPARE(answer.first, QStringLiteral("zipListContentsDone"));
    QCOMPARE(answer.second.value(QStringLiteral("uuid")).toString(), QStringLiteral("u"));
    const QVariantList entries = answer.second.value(QStringLiteral("data")).toList();
    QCOMPARE(entries.size(), 2);
    const QVariantMap dir = entries.at(0).toMap();
    const QVariantMap file = entries.at(1).toMap();
    QCOMPARE(dir.value(QStringLiteral("zipPath")).toString(), QStringLiteral("folder/"));
    QCOMPARE(dir.value(QStringLiteral("isDir")).toBool(), true);
    QCOMPARE(file.value(QStringLiteral("zipPath")).toString(), QStringLiteral("folder/data.txt"));
    QCOMPARE(file.value(QStringLiteral("isDir")).toBool(), false);
    QCOMPARE(file.value(QStringLiteral("comment")).toString(), QStringLiteral("a comment"));
    QCOMPARE(file.value(QStringLiteral("uncompressedSize")).toUInt(), 10000u);
    QVERIFY(file.value(QStringLiteral("compressedSize")).toUInt() < 10000u);
    // The listed crc must equal zlib's crc32 of the same 10000 bytes.
    QCOMPARE(file.value(QStringLiteral("crc")).toUInt(), uint(crc32(0, reinterpret_cast<const Bytef*>(QByteArray(10000, 'q').constData()), 10000)));
    // The crc must be an unsigned int variant, so a CRC with the top bit set is not read back as
    // negative.
    QCOMPARE(file.value(QStringLiteral("crc")).userType(), int(QMetaType::UInt));
    // QVariantMap::keys() is sorted, so this checks the exact set of six fields and nothing more.
    QCOMPARE(file.keys(), (QStringList{QStringLiteral("comment"), QStringLiteral("compressedSize"), QStringLiteral("crc"),
                                       QStringLiteral("isDir"), QStringLiteral("uncompressedSize"), QStringLiteral("zipPath")}));
}

void ZipTest::listFailures_data()
{
    QTest::addColumn<QByteArray>("archiveBytes"); // empty: no file
    QTest::addColumn<QString>("event");

    QTest::newRow("missing") << QByteArray() << QStringLiteral("zipListContentsFail");
    QTest::newRow("not a zip") << QByteArray("plain text") << QStringLiteral("zipListContentsFail");
    // An archive without entries is listed as empty, whether the zip
    // library can open it (after a prefix) or not (at the file's start).
    QTest::newRow("empty archive") << emptyArchive() << QStringLiteral("zipListContentsDone");
    // 22 bytes of record plus the three comment bytes, with no prefix before them.
    QTest::newRow("empty archive with comment") << endRecord(0, "abc") << QStringLiteral("zipListContentsDone");
    QTest::newRow("empty archive after a prefix") << "STUB" + emptyArchive() << QStringLiteral("zipListContentsDone");
    // An end record that counts one entry, with no central directory before it, must fail the
    // listing.
    QTest::newRow("end record counting entries") << endRecord(1, {}) << QStringLiteral("zipListContentsFail");
}

void ZipTest::listFailures()
{
    QFETCH(QByteArray, archiveBytes);
    QFETCH(QString, event);
    const QString archive = path(QStringLiteral("a.zip"));
    // An empty row writes nothing, so the "missing" case has no file at the path.
    if (!archiveBytes.isEmpty())
        QVERIFY(writeFile(archive, archiveBytes));
    const auto answer = run(&Zip::zipListContents, QStringLiteral("u"), archive);
    QCOMPARE(answer.first, event);
    QCOMPARE(answer.second.value(QStringLiteral("uuid")).toString(), QStringLiteral("u"));
    if (event.endsWith(QLatin1String("Fail")))
        QVERIFY(answer.second.value(QStringLiteral("code")).toInt() != 0);
    else
        QCOMPARE(answer.second.value(QStringLiteral("data")), QVariant(QVariantList()));
}

void ZipTest::extractFiles()
{
    const QString archive = path(QStringLiteral("a.zip"));
    QVERIFY(makeZip(archive, QList<QPair<QString, QByteArray>>{{QStringLiteral("in/one.txt"), "one"},
                                                              {QStringLiteral("two.txt"), "two"}}));
    // contents must exist for old.txt. The command itself creates deep/er.
    QVERIFY(QDir().mkpath(path(QStringLiteral("contents"))));
    QVERIFY(writeFile(path(QStringLiteral("contents/old.txt")), "a much longer old content"));
    const auto answer = run(&Zip::zipExtractFiles, QStringLiteral("u"), archive,
                            QVariantMap{{QStringLiteral("a"), item({{"source", QStringLiteral("in/one.txt")},
                                                                    {"target", QStringLiteral("deep/er/one.txt")}})},
                                        {QStringLiteral("b"), item({{"source", QStringLiteral("two.txt")},
                                                                    {"target", QStringLiteral("old.txt")}})}});
    QCOMPARE(answer.first, QStringLiteral("zipListContentsDone"));
    // Answers give the absolute path of each written file.
    const QString onePath = QDir(path(QStringLiteral("contents/deep/er"))).absoluteFilePath(QStringLiteral("one.txt"));
    const QString oldPath = QDir(path(QStringLiteral("contents"))).absoluteFilePath(QStringLiteral("old.txt"));
    QCOMPARE(answer.second, (QVariantMap{{QStringLiteral("uuid"), QStringLiteral("u")},
                                         {QStringLiteral("a"), item({{"code", 0}, {"path", onePath}})},
                                         {QStringLiteral("b"), item({{"code", 0}, {"path", oldPath}})}}));
    QCOMPARE(readFile(onePath), QByteArray("one"));
    // old.txt was longer than "two". An exact match shows the file was truncated first.
    QCOMPARE(readFile(oldPath), QByteArray("two")); // truncated, not overlaid
    // The written flags go through the process umask (022 here).
    QCOMPARE(int(QFileInfo(onePath).permissions() & 0x0777), 0x0755);
}

void ZipTest::extractFilesPermissions_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("permissions"); // Qt's user/group/other flags
    // Qt's flags mirror the octal digits: 0777 with umask 022 gives 0755, which is 0x0755 here.
    // Umask 077 leaves 0700.
    QTest::newRow("umask 022") << 022 << 0x0755;
    QTest::newRow("umask 077") << 077 << 0x0700;
    // With umask 0 the expected flags are 0x0775: group write gets through, but write for others
    // does not.
    QTest::newRow("umask 0: still not world-writable") << 0 << 0x0775;
}

void ZipTest::extractFilesPermissions()
{
    QFETCH(int, mask);
    QFETCH(int, permissions);
    const QString archive = path(QStringLiteral("a.zip"));
    QVERIFY(makeZip(archive, QList<QPair<QString, QByteArray>>{{QStringLiteral("one.txt"), "one"}}));
    // umask is process-wide, so setting it here also covers the pool thread that writes the file.
    // The old mask comes back right after the command.
    const mode_t previous = umask(mode_t(mask));
    const auto answer = run(&Zip::zipExtractFiles, QStringLiteral("u"), archive,
                            QVariantMap{{QStringLiteral("a"), item({{"source", QStringLiteral("one.txt")},
                                                                    {"target", QStringLiteral("one.txt")}})}});
    umask(previous);
    QCOMPARE(answer.second.value(QStringLiteral("a")).toMap().value(QStringLiteral("code")).toInt(), 0);
    // The 0x0777 mask keeps Qt's user, group and other flags and drops the owner flags.
    QCOMPARE(int(QFileInfo(path(QStringLiteral("contents/one.txt"))).permissions() & 0x0777), permissions);
}

void ZipTest::extractFilesReplacesLinks()
{
    // A link planted at a target must not carry the write (or the
    // permissions) to the file it points to: it is replaced by a new file.
    const QString archive = path(QStringLiteral("a.zip"));
    QVERIFY(makeZip(archive, QList<QPair<QString, QByteArray>>{{QStringLiteral("one.txt"), "one"}}));
    const QString outside = path(QStringLiteral("outside.txt"));
    QVERIFY(writeFile(outside, "keep me"));
    // Owner read/write only (0600), so a permission change passed through the link would show.
    QVERIFY(QFile::setPermissions(outside, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QVERIFY(QDir().mkpath(path(QStringLiteral("contents"))));
    // contents/one.txt becomes a symbolic link to the outside file.
    QVERIFY(QFile::link(outside, path(QStringLiteral("contents/one.txt"))));
    const auto answer = run(&Zip::zipExtractFiles, QStringLiteral("u"), archive,
                            QVariantMap{{QStringLiteral("a"), item({{"source", QStringLiteral("one.txt")},
                                                                    {"target", QStringLiteral("one.txt")}})}});
    QCOMPARE(answer.second.value(QStringLiteral("a")).toMap().value(QStringLiteral("code")).toInt(), 0);
    QCOMPARE(readFile(outside), QByteArray("keep me"));
    // The link's target keeps its mode.
    QCOMPARE(QFileInfo(outside).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
    const QFileInfo written(path(QStringLiteral("contents/one.txt")));
    // The target path now holds a regular file with the entry's content.
    QVERIFY(!written.isSymLink());
    QCOMPARE(readFile(written.filePath()), QByteArray("one"));
}

void ZipTest::readFilesBoundedByTheChannel()
{
    // The web channel carries a string of at most about 64 MiB characters:
    // entries that do not fit into one answer get their own code, never
    // code 0 without the data. The bound counts all entries of the answer.
    const QString archive = path(QStringLiteral("big.zip"));
    // 63 * 1048576 = 66060288 bytes. over.txt is one byte longer.
    const QByteArray fits(63 * 1048576, 'a'); // the bound: 63 MiB
    QVERIFY(makeZip(archive, QList<Entry>{{QStringLiteral("fits.txt"), fits, {}, -1},
                                          {QStringLiteral("over.txt"), fits + 'b', {}, -1},
                                          {QStringLiteral("small.txt"), "small", {}, -1}}));
    // "a" comes before "b" in map order. over.txt alone exceeds the bound, and small.txt still
    // fits after it.
    auto answer = run(&Zip::zipReadFiles, QStringLiteral("u"), archive,
                      QVariantMap{{QStringLiteral("a"), QStringLiteral("over.txt")},
                                  {QStringLiteral("b"), QStringLiteral("small.txt")}});
    QCOMPARE(answer.second.value(QStringLiteral("a")), QVariant(item({{"code", -1001}, {"data", QByteArray()}})));
    QCOMPARE(answer.second.value(QStringLiteral("b")), QVariant(item({{"code", 0}, {"data", QByteArray("small")}})));
    // This time fits.txt uses up the whole bound, so the five bytes of small.txt that follow
    // exceed it and get -1001.
    answer = run(&Zip::zipReadFiles, QStringLiteral("u"), archive,
                 QVariantMap{{QStringLiteral("a"), QStringLiteral("fits.txt")},
                             {QStringLiteral("b"), QStringLiteral("small.txt")}});
    QCOMPARE(answer.second.value(QStringLiteral("a")).toMap().value(QStringLiteral("code")).toInt(), 0);
    // Only the length of fits.txt's data is compared, not its 66060288 bytes one by one.
    QCOMPARE(answer.second.value(QStringLiteral("a")).toMap().value(QStringLiteral("data")).toByteArray().size(), fits.size());
    QCOMPARE(answer.second.value(QStringLiteral("b")), QVariant(item({{"code", -1001}, {"data", QByteArray()}})));
}

void ZipTest::extractItemCodes()
{
    const QString archive = path(QStringLiteral("a.zip"));
    QVERIFY(makeZip(archive, QList<QPair<QString, QByteArray>>{{QStringLiteral("one.txt"), "one"}}));
    // A folder sits at one target name, to show that an existing folder is not replaced.
    QVERIFY(QDir().mkpath(path(QStringLiteral("contents/a-directory"))));
    const auto answer = run(&Zip::zipExtractFiles, QStringLiteral("u"), archive,
                            QVariantMap{{QStringLiteral("1"), item({{"source", QStringLiteral("one.txt")}})},
                                        {QStringLiteral("2"), item({{"target", QStringLiteral("x.txt")}})},
                                        {QStringLiteral("3"), item({{"source", QStringLiteral("nope.txt")},
                                                                    {"target", QStringLiteral("nope.txt")}})},
                                        {QStringLiteral("4"), item({{"source", QStringLiteral("one.txt")},
                                                                    {"target", QStringLiteral("a-directory")}})},
                                        {QStringLiteral("5"), item({{"source", QStringLiteral("one.txt")},
                                                                    {"target", QStringLiteral("fine.txt")}})}});
    QCOMPARE(answer.first, QStringLiteral("zipListContentsDone"));
    // An item without a target, and one without a source, each get -102.
    QCOMPARE(answer.second.value(QStringLiteral("1")), QVariant(code(-102)));
    QCOMPARE(answer.second.value(QStringLiteral("2")), QVariant(code(-102)));
    // A name that is not in the archive gets -1000 and leaves no file behind.
    QCOMPARE(answer.second.value(QStringLiteral("3")), QVariant(code(-1000)));
    // A target that is an existing folder also gets -1000.
    QCOMPARE(answer.second.value(QStringLiteral("4")), QVariant(code(-1000)));
    QCOMPARE(answer.second.value(QStringLiteral("5")).toMap().value(QStringLiteral("code")).toInt(), 0);
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("contents/nope.txt"))));

    // An archive that cannot be opened fails the whole command under zipListContentsFail, with the
    // uuid and a nonzero code.
    const auto failed = run(&Zip::zipExtractFiles, QStringLiteral("v"), path(QStringLiteral("missing.zip")),
                            QVariantMap{{QStringLiteral("1"), item({{"source", QStringLiteral("one.txt")},
                                                                    {"target", QStringLiteral("y.txt")}})}});
    QCOMPARE(failed.first, QStringLiteral("zipListContentsFail"));
    QCOMPARE(failed.second.value(QStringLiteral("uuid")).toString(), QStringLiteral("v"));
    QVERIFY(failed.second.value(QStringLiteral("code")).toInt() != 0);
}

void ZipTest::writersThatCannotFinish_data()
{
    QTest::addColumn<QString>("command");
    // The command column picks the Zip method in runCommand. For zipAddFiles, "create" and "add"
    // are also passed on as the mode.
    QTest::addColumn<QString>("target");  // below the test's folder
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("zipAddFiles create over an archive") << "create" << "contents/old.zip" << true;
    QTest::newRow("zipAddFiles create a new archive") << "create" << "contents/new.zip" << false;
    QTest::newRow("zipAddFiles add to an archive") << "add" << "contents/old.zip" << true;
    QTest::newRow("zipCompressDirectory over an archive") << "compress" << "contents/old.zip" << true;
    QTest::newRow("zipCompressDirectory to a new archive") << "compress" << "contents/new.zip" << false;
    // Extract writes big.bin out of source.zip over the existing picked.bin.
    QTest::newRow("zipExtractFiles over a file") << "extract" << "contents/picked.bin" << true;
}

// A writer that cannot finish (no file may grow past 256 KiB, as on a full
// disk) answers its failure, leaves what was at the target whole (or
// nothing where nothing was) and no partial file beside it; once files can
// grow again the same command succeeds.
void ZipTest::writersThatCannotFinish()
{
    QFETCH(QString, command);
    QFETCH(QString, target);
    QFETCH(bool, targetExists);

    // A 1 MiB buffer, four times the 256 KiB limit set below.
    const QByteArray big = incompressibleBytes(1 << 20);
    QVERIFY(QDir().mkpath(path(QStringLiteral("contents"))));
    QVERIFY(QDir().mkpath(path(QStringLiteral("src"))));
    // The same bytes serve as the source file for add and compress, and as the entry in source.zip
    // for extract.
    QVERIFY(writeFile(path(QStringLiteral("src/big.bin")), big));
    QVERIFY(makeZip(path(QStringLiteral("source.zip")), QList<QPair<QString, QByteArray>>{{QStringLiteral("big.bin"), big}}));
    QVERIFY(makeZip(path(QStringLiteral("contents/old.zip")),
                    QList<QPair<QString, QByteArray>>{{QStringLiteral("old.txt"), QByteArray("old content")}}));
    QVERIFY(writeFile(path(QStringLiteral("contents/picked.bin")), "old bytes"));
    const QString targetPath = path(target);
    if (!targetExists)
        QVERIFY(!QFileInfo::exists(targetPath));
    // The target's bytes before the command, compared after the failed run.
    const QByteArray before = readFile(targetPath);

    // One item of type "path" whose source is the 1 MiB file.
    const QVariantMap files{{QStringLiteral("a"), item({{"type", QStringLiteral("path")}, {"path", QStringLiteral("big.bin")},
                                                      {"data", path(QStringLiteral("src/big.bin"))}})}};
    const auto runCommand = [&]() {
        if (command == QLatin1String("create") || command == QLatin1String("add"))
            return run(&Zip::zipAddFiles, QStringLiteral("u"), targetPath, command, files);
        if (command == QLatin1String("compress"))
            return run(&Zip::zipCompressDirectory, QStringLiteral("u"), targetPath, path(QStringLiteral("src")));
        return run(&Zip::zipExtractFiles, QStringLiteral("u"), path(QStringLiteral("source.zip")),
                   QVariantMap{{QStringLiteral("p"), item({{"source", QStringLiteral("big.bin")},
                                                           {"target", QStringLiteral("picked.bin")}})}});
    };
    // Compress answers zipCompressDirectoryFail, and add/create answer zipAddFilesFail. Extract
    // answers zipListContentsDone and reports the failure in its item's code.
    const QString failure = command == QLatin1String("compress") ? QStringLiteral("zipCompressDirectoryFail")
        : command == QLatin1String("extract")                    ? QStringLiteral("zipListContentsDone")
                                                                 : QStringLiteral("zipAddFilesFail");
    // Lists the temporary files named "*.partial-*" in contents, hidden ones included. A failed
    // write must leave none of them.
    const auto leftovers = [this]() {
        return QDir(path(QStringLiteral("contents"))).entryList({QStringLiteral("*.partial-*")}, QDir::Files | QDir::Hidden);
    };

    QPair<QString, QVariantMap> answer;
    {
        // The limit object lives only inside this block, so the second run below happens without
        // it.
        FileSizeLimit limit(256 * 1024);
        // If no limit can be set, the write would not fail and the test would prove nothing, so it
        // stops here.
        QVERIFY(limit.isSet());
        answer = runCommand();
    }
    QCOMPARE(answer.first, failure);
    if (command == QLatin1String("extract"))
        QCOMPARE(answer.second.value(QStringLiteral("p")), QVariant(code(-1000)));
    else if (command == QLatin1String("compress"))
        QVERIFY2(answer.second.value(QStringLiteral("errorString")).toString().contains(QLatin1String("cannot be written")),
                 qPrintable(answer.second.value(QStringLiteral("errorString")).toString()));
    else
        QVERIFY(answer.second.value(QStringLiteral("code")).toInt() != 0);
    // The target must exist exactly when it did before, with the same bytes, or still be absent.
    QCOMPARE(QFileInfo::exists(targetPath), targetExists);
    QCOMPARE(readFile(targetPath), before);
    QCOMPARE(leftovers(), QStringList());

    // The same command again, now without the size limit.
    answer = runCommand();
    QVERIFY2(answer.first.endsWith(QLatin1String("Done")), qPrintable(answer.first));
    if (command == QLatin1String("extract")) {
        QCOMPARE(readFile(targetPath), big);
    } else {
        QuaZip zip(targetPath);
        QVERIFY(zip.open(QuaZip::mdUnzip));
        QByteArray content;
        // Zip::readEntry fills content and returns 0 on success.
        QCOMPARE(Zip::readEntry(zip, QStringLiteral("big.bin"), content), 0);
        QCOMPARE(content, big);
        // add keeps old.txt beside big.bin, while create and compress leave big.bin as the only
        // entry.
        QCOMPARE(zip.getEntriesCount(), command == QLatin1String("add") ? 2 : 1);
    }
    QCOMPARE(leftovers(), QStringList());
}

// Runs with a QCoreApplication and no GUI. The .moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(ZipTest)
#include "ZipTest.moc"
