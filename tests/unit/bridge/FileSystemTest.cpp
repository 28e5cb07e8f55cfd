// SPDX-License-Identifier: Apache-2.0
// File system commands of the dispatcher, on real files and a real zip
// content archive: info, delete, copy codes, the temporary-copy registry.

#include "ArchiveAccessManager.h"
#include "DirectoryArchiveManager.h"
#include "FileSizeLimit.h"
#include "ItemCopier.h"
#include "ArchiveWriter.h"
#include "JSInterface.h"
#include "PageEventRecorder.h"
#include "PathsManager.h"
#include "PrivateRuntimeDirectory.h"
#include "SettingsManager.h"
#include "ZidOziArchiveManager.h"
#include "ZipArchiveAccessManager.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

namespace {

// Creates any missing parent directories first, so callers can name deep paths such as
// contents/a/b/c.txt directly. A failed open is recorded as a test failure, but QVERIFY only
// returns from this helper, so the calling test keeps running.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Builds one copy request. A null argument leaves its key out of the map entirely, while an empty
// but non-null string is inserted. This is how the data rows tell "no to" apart from "empty to".
QVariantMap itemMap(const QString& from, const QString& to, const QString& location, const QString& type)
{
    QVariantMap item;
    if (!from.isNull())
        item.insert(QStringLiteral("from"), from);
    if (!to.isNull())
        item.insert(QStringLiteral("to"), to);
    if (!location.isNull())
        item.insert(QStringLiteral("location"), location);
    if (!type.isNull())
        item.insert(QStringLiteral("type"), type);
    return item;
}

} // namespace

// Each test runs against a freshly emptied contents folder and a new dispatcher over the zip
// reader built once in initTestCase. Tests that need another reader replace m_dispatcher. If that
// reader must survive the test body, they keep it in m_otherArchive so that cleanup drops the
// dispatcher first.
class FileSystemTest : public QObject
{
    Q_OBJECT

private:
    // Holds the zip, the settings file, the copy sources and the contents folder; the whole tree
    // goes when the test object is destroyed.
    QTemporaryDir m_dir;
    // Contents root, registered with PathsManager as contentsPath; copies with location "local"
    // land below it.
    QString m_contents;
    QScopedPointer<SettingsManager> m_settings;
    // Reader over the shared data.bin, created once and reused by every dispatcher that init
    // builds.
    QScopedPointer<ArchiveAccessManager> m_archive;
    // A test's own content reader; it outlives the dispatcher reading it.
    QScopedPointer<ArchiveAccessManager> m_otherArchive;
    // Rebuilt in init so the temporary-copy registry never carries over from one test to the next.
    // temporaryCopies shows that destroying it deletes the temporary copies still registered.
    QScopedPointer<JSInterface> m_dispatcher;

    // Runs a command and returns the one event it emitted before returning.
    QVariantMap answer(const std::function<void()>& command, const QString& expectedName)
    {
        PageEventRecorder recorder;
        // The recorder watches invokeJSCall, the signal through which the dispatcher answers the
        // page.
        recorder.listen(m_dispatcher.data(), &JSInterface::invokeJSCall);
        const QList<PageEvent> events = recorder.within(command);
        // A wrong event count or name comes back as a map with a single "wrong event" key holding
        // the count. The caller's QCOMPARE then shows what arrived instead of comparing against an
        // empty map.
        if (events.size() != 1 || events.first().name != expectedName)
            return QVariantMap{{QStringLiteral("wrong event"), events.size()}};
        return events.first().data;
    }

    // Sends the items under the fixed uuid c1 and returns the finish event's data, which is keyed
    // by the caller's item names.
    QVariantMap copy(const QVariantMap& items)
    {
        return answer([&] { m_dispatcher->fsItemsCopy(QStringLiteral("c1"), items); },
                      QStringLiteral("fsItemsCopyFinish"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_contents = m_dir.filePath(QStringLiteral("contents"));
        // Set globally before any dispatcher exists, so every command in this file resolves
        // relative paths against m_contents.
        PathsManager::instance()->set(QStringLiteral("contentsPath"), m_contents);

        // A real zip content archive with plain entries.
        const QString archivePath = m_dir.filePath(QStringLiteral("data.bin"));
        // The archive is written with QuaZip's default settings. Its 300000-byte entry is larger
        // than the 128 * 1024 = 131072-byte limit that copyThatCannotFinish imposes.
        QuaZip zip(archivePath);
        QVERIFY(zip.open(QuaZip::mdCreate));
        const QList<QPair<QString, QByteArray>> entries{
            {QStringLiteral("wrapper/wrapper/index.html"), QByteArray("<html></html>")},
            {QStringLiteral("wrapper/wrapper/media/sound.mp3"), QByteArray(300000, 'm')}};
        for (const auto& entry : entries) {
            QuaZipFile file(&zip);
            QVERIFY(file.open(QIODevice::WriteOnly, QuaZipNewInfo(entry.first)));
            file.write(entry.second);
            file.close();
        }
        zip.close();

        // The config marks the wrapper as not encrypted before the reader is created from it.
        writeFile(m_dir.filePath(QStringLiteral("vazovazo.config")), "[wrapper]\nencrypted=false\n");
        m_settings.reset(new SettingsManager(m_dir.filePath(QStringLiteral("vazovazo.config"))));
        m_archive.reset(createArchiveManager(archivePath, m_settings.data()));
        // A null reader stops the whole test case here, since every later test dispatches through
        // it.
        QVERIFY(m_archive);
    }

    void init()
    {
        // Wiping and recreating the folder gives each test an empty contents root, which
        // invalidCopyItems relies on when it lists the folder.
        QDir(m_contents).removeRecursively();
        QDir().mkpath(m_contents);
        m_dispatcher.reset(new JSInterface(m_archive.data(), nullptr));
    }

    void cleanup()
    {
        // The dispatcher goes before m_otherArchive because it still reads from that reader; the
        // reverse order would leave it holding a destroyed reader.
        m_dispatcher.reset();
        m_otherArchive.reset();
    }

    void info()
    {
        writeFile(m_contents + QStringLiteral("/media/a.mp3"), QByteArray(1234, 'a'));
        // Keys are names chosen by the caller; values are paths relative to the contents root, and
        // the empty path stands for the root itself.
        QVariantMap paths{{QStringLiteral("file"), QStringLiteral("/media/a.mp3")},
                          {QStringLiteral("dir"), QStringLiteral("/media")},
                          {QStringLiteral("missing"), QStringLiteral("/media/none.mp3")},
                          {QStringLiteral("root"), QString(QLatin1String(""))}};
        const QVariantMap result = answer([&] { m_dispatcher->fsItemsInfo(QStringLiteral("u1"), paths); },
                                          QStringLiteral("fsItemsInfoFinish"));
        QCOMPARE(result.value(QStringLiteral("uuid")).toString(), QStringLiteral("u1"));
        // Four items plus the uuid entry give 5.
        QCOMPARE(result.size(), 5);
        // The size is compared only for files, but its type must be LongLong for every item,
        // including the directory and the missing path.
        auto check = [&](const char* key, qint64 size, bool isDir, bool exists) {
            const QVariantMap item = result.value(QString::fromLatin1(key)).toMap();
            QCOMPARE(item.value(QStringLiteral("file_path")), paths.value(QString::fromLatin1(key)));
            QCOMPARE(item.value(QStringLiteral("isDir")).toBool(), isDir);
            QCOMPARE(item.value(QStringLiteral("exists")).toBool(), exists);
            if (!isDir)
                QCOMPARE(item.value(QStringLiteral("size")).toLongLong(), size);
            QCOMPARE(item.value(QStringLiteral("size")).type(), QVariant::LongLong);
        };
        check("file", 1234, false, true);
        check("dir", 0, true, true);
        check("missing", 0, false, false);
        check("root", 0, true, true);

        // An item key "uuid" replaces the uuid entry; an empty map answers uuid alone.
        const QVariantMap clash = answer(
            [&] { m_dispatcher->fsItemsInfo(QStringLiteral("u2"), {{QStringLiteral("uuid"), QStringLiteral("/x")}}); },
            QStringLiteral("fsItemsInfoFinish"));
        // The item named "uuid" overwrites the uuid entry, so that entry holds a map, and /x does
        // not exist.
        QCOMPARE(clash.value(QStringLiteral("uuid")).toMap().value(QStringLiteral("exists")).toBool(), false);
        const QVariantMap empty = answer([&] { m_dispatcher->fsItemsInfo(QStringLiteral("u3"), {}); },
                                         QStringLiteral("fsItemsInfoFinish"));
        // With no items the answer still arrives, carrying only the uuid.
        QCOMPARE(empty, (QVariantMap{{QStringLiteral("uuid"), QStringLiteral("u3")}}));
    }

    void remove()
    {
        writeFile(m_contents + QStringLiteral("/a/b/c.txt"), "c");
        writeFile(m_contents + QStringLiteral("/f.txt"), "f");
        QVariantMap paths{{QStringLiteral("dir"), QStringLiteral("/a")},
                          {QStringLiteral("file"), QStringLiteral("/f.txt")},
                          {QStringLiteral("missing"), QStringLiteral("/nothing")}};
        const QVariantMap result = answer([&] { m_dispatcher->fsItemsDelete(QStringLiteral("d"), paths); },
                                          QStringLiteral("fsItemsDeleteFinish"));
        // The directory /a is removed together with its nested b/c.txt, and is reported with all
        // four keys.
        QCOMPARE(result.value(QStringLiteral("dir")).toMap(),
                 (QVariantMap{{QStringLiteral("file_path"), QStringLiteral("/a")},
                              {QStringLiteral("existed"), true},
                              {QStringLiteral("isDir"), true},
                              {QStringLiteral("isDeleted"), true}}));
        QCOMPARE(result.value(QStringLiteral("file")).toMap().value(QStringLiteral("isDir")).toBool(), false);
        QCOMPARE(result.value(QStringLiteral("file")).toMap().value(QStringLiteral("isDeleted")).toBool(), true);
        // A path that did not exist gets only file_path and existed=false, with no isDir or
        // isDeleted keys.
        QCOMPARE(result.value(QStringLiteral("missing")).toMap(),
                 (QVariantMap{{QStringLiteral("file_path"), QStringLiteral("/nothing")},
                              {QStringLiteral("existed"), false}}));
        QVERIFY(!QFileInfo::exists(m_contents + QStringLiteral("/a")));
        QVERIFY(!QFileInfo::exists(m_contents + QStringLiteral("/f.txt")));
    }

    // Every row below must answer code 606 and create nothing. The last two rows are well formed
    // but name a source that cannot be found.
    void invalidCopyItems_data()
    {
        QTest::addColumn<QVariant>("item");
        const QString from = QStringLiteral("/wrapper/wrapper/index.html");
        // A null QString, which makes itemMap omit the key.
        const QString n; // absent key
        QTest::newRow("no from") << QVariant(itemMap(n, QStringLiteral("x"), n, n));
        QTest::newRow("no to") << QVariant(itemMap(from, n, n, n));
        // Non-null but empty, so the key is present with an empty value.
        QTest::newRow("empty to") << QVariant(itemMap(from, QString(QLatin1String("")), n, n));
        QTest::newRow("bad location") << QVariant(itemMap(from, QStringLiteral("x"), QStringLiteral("remote"), n));
        QTest::newRow("bad type") << QVariant(itemMap(from, QStringLiteral("x"), n, QStringLiteral("forever")));
        // The item is a bare string rather than a map.
        QTest::newRow("plain string") << QVariant(QStringLiteral("/wrapper/wrapper/index.html"));
        // An absolute disk path that does not exist.
        QTest::newRow("missing source") << QVariant(itemMap(QStringLiteral("/no/such/file"), QStringLiteral("x"),
                                                            QStringLiteral("local"), n));
        // An archive-style path under the wrapper root that the zip does not contain.
        QTest::newRow("missing archive entry")
            << QVariant(itemMap(QStringLiteral("/wrapper/wrapper/none.js"), QStringLiteral("y"), QStringLiteral("local"), n));
    }

    void invalidCopyItems()
    {
        QFETCH(QVariant, item);
        const QVariantMap result = copy({{QStringLiteral("i"), item}});
        // A failed item answers exactly {code: 606}, with no path, name or size keys.
        QCOMPARE(result.value(QStringLiteral("i")).toMap(), (QVariantMap{{QStringLiteral("code"), 606}}));
        // Nothing was created for a failed item.
        QCOMPARE(QDir(m_contents).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    // Location and type are matched without regard to letter case; a location other than local
    // sends the copy to the private runtime directory.
    void copyFromArchiveAndDisk_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("type");
        QTest::newRow("local normal") << QStringLiteral("local") << QStringLiteral("normal");
        QTest::newRow("letter case ignored") << QStringLiteral("Local") << QStringLiteral("NORMAL");
        QTest::newRow("temporary location") << QStringLiteral("TEMPORARY") << QStringLiteral("normal");
    }

    void copyFromArchiveAndDisk()
    {
        QFETCH(QString, location);
        QFETCH(QString, type);
        writeFile(m_dir.filePath(QStringLiteral("plain.txt")), "plain bytes");
        // The data tag with spaces turned into hyphens keeps rows apart: "local normal" gives
        // copies/local-normal.
        const QString target = QStringLiteral("copies/") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        QVariantMap items{
            {QStringLiteral("entry"), itemMap(QStringLiteral("/wrapper/wrapper/media/sound.mp3"), target + QStringLiteral("/s.mp3"), location, type)},
            {QStringLiteral("disk"), itemMap(m_dir.filePath(QStringLiteral("plain.txt")), target + QStringLiteral("/p.txt"), location, type)}};
        const QVariantMap result = copy(items);
        // Mirrors the location rule: only "local" in any letter case resolves to m_contents.
        const QString base = location.compare(QLatin1String("local"), Qt::CaseInsensitive) == 0
            ? m_contents : PrivateRuntimeDirectory::path();
        const QVariantMap entry = result.value(QStringLiteral("entry")).toMap();
        QCOMPARE(entry.value(QStringLiteral("code")).toInt(), 0);
        // For the first row this is m_contents/copies/local-normal/s.mp3; filedir below is the
        // same path without the file name.
        QCOMPARE(entry.value(QStringLiteral("filepath")).toString(), base + QLatin1Char('/') + target + QStringLiteral("/s.mp3"));
        QCOMPARE(entry.value(QStringLiteral("filename")).toString(), QStringLiteral("s.mp3"));
        QCOMPARE(entry.value(QStringLiteral("filedir")).toString(), base + QLatin1Char('/') + target);
        QCOMPARE(entry.value(QStringLiteral("size")).toLongLong(), qint64(300000));
        QFile copied(entry.value(QStringLiteral("filepath")).toString());
        QVERIFY(copied.open(QIODevice::ReadOnly));
        QCOMPARE(copied.readAll(), QByteArray(300000, 'm'));
        const QVariantMap disk = result.value(QStringLiteral("disk")).toMap();
        // "plain bytes" is 11 bytes long.
        QCOMPARE(disk.value(QStringLiteral("size")).toLongLong(), qint64(11));
        // init wipes only the contents folder, so copies in the runtime directory are removed
        // here.
        if (base != m_contents)
            QDir(base + QLatin1Char('/') + target).removeRecursively();
    }

    // Temporary copies go into the private runtime directory as new files of
    // mode 0600. Whatever already sits at the name (a file, a link to a file
    // of this user's elsewhere) is replaced, never written through; a name
    // that leads out of the directory is refused.
    void temporaryTargetIsNeverWrittenThrough_data()
    {
        // An empty string plants nothing; "file" plants a regular file, and "link" plants a
        // symbolic link to victim.txt.
        QTest::addColumn<QString>("planted"); // "", "file" or "link"
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("code");
        QTest::newRow("fresh name") << QString() << QStringLiteral("fresh.mp3") << 0;
        QTest::newRow("file already there, open to all") << QStringLiteral("file") << QStringLiteral("planted.mp3") << 0;
        QTest::newRow("link at the name") << QStringLiteral("link") << QStringLiteral("linked.mp3") << 0;
        // A name that climbs out of the directory is refused with 606.
        QTest::newRow("parent directory") << QString() << QStringLiteral("../escaped.mp3") << 606;
        // A leading slash does not make the name absolute. cleanPath folds directory + "/" +
        // "/inside.mp3" into directory/inside.mp3.
        QTest::newRow("absolute name stays inside") << QString() << QStringLiteral("/inside.mp3") << 0;
    }

    void temporaryTargetIsNeverWrittenThrough()
    {
        QFETCH(QString, planted);
        QFETCH(QString, to);
        QFETCH(int, code);
        const QString directory = PrivateRuntimeDirectory::path();
        QVERIFY(!directory.isEmpty());
        // Computed the same way as the row comments describe. For "../escaped.mp3", cleanPath
        // resolves the parent step, so the target becomes a sibling of the directory.
        const QString target = QDir::cleanPath(directory + QLatin1Char('/') + to);
        const QString victim = m_dir.filePath(QStringLiteral("victim.txt"));
        writeFile(victim, "victim's own");
        if (planted == QLatin1String("file")) {
            writeFile(target, "planted");
            // Grants every permission bit QFileDevice defines, so the planted file is readable and
            // writable by all.
            QFile::setPermissions(target, QFileDevice::Permissions(0x7777));
        } else if (planted == QLatin1String("link")) {
            // The link sits at the copy's name; writing through it would change victim.txt.
            QVERIFY(QFile::link(victim, target));
        }

        const QVariantMap result = copy({{QStringLiteral("i"),
            itemMap(QStringLiteral("/wrapper/wrapper/media/sound.mp3"), to, QStringLiteral("temporary"), QStringLiteral("normal"))}});
        const QVariantMap item = result.value(QStringLiteral("i")).toMap();
        QCOMPARE(item.value(QStringLiteral("code")).toInt(), code);
        QFile victimFile(victim);
        QVERIFY(victimFile.open(QIODevice::ReadOnly));
        // Checked in every row, so neither a followed link nor the refused escape may touch the
        // file outside the directory.
        QCOMPARE(victimFile.readAll(), QByteArray("victim's own"));
        if (code != 0) {
            // The refused copy must leave nothing at the resolved escape path either.
            QVERIFY(!QFileInfo::exists(target));
            return;
        }
        QCOMPARE(item.value(QStringLiteral("filepath")).toString(), target);
        struct stat info;
        // lstat does not follow links, so S_ISREG here proves a planted link was replaced by a
        // regular file rather than written through.
        QCOMPARE(::lstat(QFile::encodeName(target).constData(), &info), 0);
        QVERIFY(S_ISREG(info.st_mode));
        // 0600 holds even where the planted file carried every permission bit, so the old file's
        // mode was not kept.
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        QFile copied(target);
        QVERIFY(copied.open(QIODevice::ReadOnly));
        QCOMPARE(copied.readAll(), QByteArray(300000, 'm'));
        // No partial file is left beside it.
        QCOMPARE(QDir(directory).entryList({QLatin1Char('.') + QFileInfo(target).fileName() + QStringLiteral(".*")},
                                           QDir::Files | QDir::Hidden), QStringList());
        // The runtime directory outlives the test, so the copy is removed by hand.
        QFile::remove(target);
    }


    // A copy that cannot be finished (no file may grow past 128 KiB, as on a
    // full disk) answers 605, leaves the file that was at the destination
    // whole and nothing beside it; once files can grow again the same copy
    // succeeds. From the archive and from disk, to both locations.
    void copyThatCannotFinish_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("location");
        QTest::newRow("archive entry to contents") << QStringLiteral("/wrapper/wrapper/media/sound.mp3") << QStringLiteral("local");
        QTest::newRow("disk file to contents") << QStringLiteral("disk") << QStringLiteral("local");
        QTest::newRow("archive entry to temporary") << QStringLiteral("/wrapper/wrapper/media/sound.mp3") << QStringLiteral("temporary");
    }

    void copyThatCannotFinish()
    {
        QFETCH(QString, from);
        QFETCH(QString, location);
        // The disk source is filled by incompressibleBytes; the archive source matches the 300000
        // 'm' bytes of the zip entry.
        const QByteArray source = from == QLatin1String("disk") ? incompressibleBytes(300000) : QByteArray(300000, 'm');
        if (from == QLatin1String("disk")) {
            // The "disk" marker is replaced with a real file of the same 300000 bytes.
            from = m_dir.filePath(QStringLiteral("big.bin"));
            writeFile(from, source);
        }
        const QString base = location == QLatin1String("local") ? m_contents : PrivateRuntimeDirectory::path();
        QVERIFY(!base.isEmpty());
        const QString destination = base + QStringLiteral("/kept/old.bin");
        // The old contents are much shorter than the new ones, so a partial overwrite would show.
        writeFile(destination, "the old copy");
        const QVariantMap items{{QStringLiteral("i"), itemMap(from, QStringLiteral("kept/old.bin"), location, QStringLiteral("normal"))}};
        // Lists hidden files too and sorts by name, so any leftover partial file would appear next
        // to old.bin.
        const auto folder = [&destination]() {
            return QDir(QFileInfo(destination).absolutePath()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        };

        QVariantMap result;
        {
            // Scoped to the braces, so the second copy below runs without the limit; 300000 bytes
            // cannot fit under 131072.
            FileSizeLimit limit(128 * 1024);
            QVERIFY(limit.isSet());
            result = copy(items);
        }
        // The failed copy answers exactly {code: 605} and no path keys.
        QCOMPARE(result.value(QStringLiteral("i")).toMap(), (QVariantMap{{QStringLiteral("code"), 605}}));
        QFile kept(destination);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("the old copy"));
        kept.close();
        QCOMPARE(folder(), QStringList{QStringLiteral("old.bin")});

        // The same request, now without the limit, succeeds and replaces the old file. It again
        // leaves only old.bin in the folder.
        result = copy(items);
        QCOMPARE(result.value(QStringLiteral("i")).toMap().value(QStringLiteral("code")).toInt(), 0);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), source);
        QCOMPARE(folder(), QStringList{QStringLiteral("old.bin")});
        // Removes the kept folder, needed when base is the runtime directory that init does not
        // wipe.
        QDir(QFileInfo(destination).absolutePath()).removeRecursively();
    }

    void unwritableDestination()
    {
        // The destination names an existing directory: it cannot be opened.
        QDir().mkpath(m_contents + QStringLiteral("/taken"));
        // The request passes validation: type is null and therefore omitted. The destination then
        // cannot be opened because it names a directory, so the code is 605, not 606.
        const QVariantMap result = copy({{QStringLiteral("i"),
            itemMap(QStringLiteral("/wrapper/wrapper/index.html"), QStringLiteral("taken"), QStringLiteral("local"), QString())}});
        QCOMPARE(result.value(QStringLiteral("i")).toMap(), (QVariantMap{{QStringLiteral("code"), 605}}));
    }

    // Copying a file onto itself fails the item and keeps the file.
    void copyOntoItself()
    {
        writeFile(m_contents + QStringLiteral("/self.txt"), "keep me");
        // The source is the absolute disk path of the very file the local destination self.txt
        // names.
        const QVariantMap result = copy({{QStringLiteral("i"),
            itemMap(m_contents + QStringLiteral("/self.txt"), QStringLiteral("self.txt"), QStringLiteral("local"), QString())}});
        // Answers 606, and the file keeps its contents "keep me".
        QCOMPARE(result.value(QStringLiteral("i")).toMap(), (QVariantMap{{QStringLiteral("code"), 606}}));
        QFile file(m_contents + QStringLiteral("/self.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me"));
    }

    // Temporary copies: a new copy of the same source replaces (and deletes)
    // the previous one; normal copies leave the registry alone; the rest go
    // with the dispatcher.
    void temporaryCopies()
    {
        const QString from = QStringLiteral("/wrapper/wrapper/index.html");
        // Always copies the same source to a local destination; only the name and the type vary.
        // Returns the filepath the answer reports.
        auto copyAs = [&](const QString& to, const QString& type) {
            const QVariantMap r = copy({{QStringLiteral("i"), itemMap(from, to, QStringLiteral("local"), type)}});
            return r.value(QStringLiteral("i")).toMap().value(QStringLiteral("filepath")).toString();
        };
        const QString first = copyAs(QStringLiteral("t1.html"), QStringLiteral("temporary"));
        QVERIFY(QFileInfo::exists(first));
        // "Temporary" in different letter case still counts as temporary. This second copy of the
        // same source deletes the first.
        const QString second = copyAs(QStringLiteral("t2.html"), QStringLiteral("Temporary"));
        QVERIFY(!QFileInfo::exists(first));
        QVERIFY(QFileInfo::exists(second));
        // A normal copy leaves the registered temporary copy in place.
        const QString normal = copyAs(QStringLiteral("n.html"), QStringLiteral("normal"));
        QVERIFY(QFileInfo::exists(second));

        QVariantMap result;
        // Calls the copier directly with location and type both "temporary". It returns the code
        // and fills result, and the copy joins the same registry.
        QCOMPARE(m_dispatcher->itemCopier()->copyItem(QStringLiteral("media"), QStringLiteral("/wrapper/wrapper/media/sound.mp3"),
                                        QStringLiteral("m.mp3"), QStringLiteral("temporary"),
                                        QStringLiteral("temporary"), result), 0);
        const QString media = result.value(QStringLiteral("filepath")).toString();
        // The temporary location puts the file directly in the private runtime directory under the
        // given name.
        QCOMPARE(media, PrivateRuntimeDirectory::path() + QStringLiteral("/m.mp3"));
        QVERIFY(QFileInfo::exists(media));

        // Destroying the dispatcher deletes the registered temporary copies, second and media, but
        // not the normal copy.
        m_dispatcher.reset();
        QVERIFY(!QFileInfo::exists(second));
        QVERIFY(!QFileInfo::exists(media));
        QVERIFY(QFileInfo::exists(normal));
    }

    // An archive entry whose data are damaged in the middle (its headers
    // intact) fails its item with 610 and leaves no file behind, whichever
    // reader, compression or copy type; the media copy of the scheme
    // handler goes the same way.
    void damagedArchiveEntry_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("deflated");
        QTest::addColumn<bool>("compressible");
        QTest::addColumn<QString>("type");
        // Two formats with four rows each give 8 rows; only the "temporary" rows change the copy
        // type.
        for (const char* format : {"zip", "zidozi"}) {
            QTest::addRow("%s stored", format) << QString::fromLatin1(format) << false << false << QStringLiteral("normal");
            QTest::addRow("%s deflated", format) << QString::fromLatin1(format) << true << false << QStringLiteral("normal");
            QTest::addRow("%s deflated compressible", format)
                << QString::fromLatin1(format) << true << true << QStringLiteral("normal");
            QTest::addRow("%s stored temporary", format)
                << QString::fromLatin1(format) << false << false << QStringLiteral("temporary");
        }
    }
    void damagedArchiveEntry()
    {
        QFETCH(QString, format);
        QFETCH(bool, deflated);
        QFETCH(bool, compressible);
        QFETCH(QString, type);
        const QString name = QStringLiteral("wrapper/wrapper/media/big.mp3");
        // 2048000 bytes, so the entry dominates whatever file holds it.
        QByteArray content(2048000, Qt::Uninitialized);
        quint32 state = 12345;
        for (int i = 0; i < content.size(); ++i) {
            // A linear recurrence. Its top byte fills the non-compressible content, while
            // compressible content steps through 'a', 'b', 'c' every 4096 bytes: bytes 0 to 4095
            // are 'a', and from 4096 they are 'b'.
            state = state * 1103515245u + 12345u;
            content[i] = compressible ? char('a' + (i / 4096) % 3) : char(state >> 24);
        }
        // For example, damaged-zip-stored, so each row writes its own archive.
        const QString archivePath = m_dir.filePath(QStringLiteral("damaged-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        if (format == QLatin1String("zip")) {
            QuaZip zip(archivePath);
            QVERIFY(zip.open(QuaZip::mdCreate));
            QuaZipFile file(&zip);
            // Method and level 0 store the data uncompressed; otherwise zlib's deflate runs at its
            // default level.
            QVERIFY(file.open(QIODevice::WriteOnly, QuaZipNewInfo(name), nullptr, 0, deflated ? Z_DEFLATED : 0,
                              deflated ? Z_DEFAULT_COMPRESSION : 0));
            file.write(content);
            file.close();
            zip.close();
        } else {
            zidozi::ArchiveWriter writer(archivePath);
            QVERIFY(writer.open());
            QVERIFY(writer.addData(name, content, deflated ? zidozi::Entry::Deflated : zidozi::Entry::Stored));
            QVERIFY(writer.finish());
        }
        // 64 bytes flipped in the middle of the entry's data: the archive
        // holds little besides it.
        QFile file(archivePath);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        for (int i = 0; i < 64; ++i)
            bytes[bytes.size() / 2 + i] = char(bytes[bytes.size() / 2 + i] ^ 0x5a);
        QVERIFY(file.seek(0));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
        file.close();

        // The reader lives in this scope, so m_dispatcher is reset at the end, before the reader
        // is destroyed.
        QScopedPointer<ArchiveAccessManager> archive;
        if (format == QLatin1String("zip"))
            archive.reset(new ZipArchiveAccessManager(archivePath, m_settings.data()));
        else
            archive.reset(new ZidOziArchiveManager(archivePath));
        m_dispatcher.reset(new JSInterface(archive.data(), nullptr));

        // The failed copy must log this warning; QTest fails the test if an expected message never
        // arrives.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Copy of '/wrapper/wrapper/media/big.mp3'.* failed")));
        const QVariantMap result = copy({{QStringLiteral("i"),
            itemMap(QLatin1Char('/') + name, QStringLiteral("big.mp3"), QStringLiteral("local"), type)}});
        // The damaged entry answers exactly {code: 610}, and nothing is left at the destination.
        QCOMPARE(result.value(QStringLiteral("i")).toMap(), (QVariantMap{{QStringLiteral("code"), 610}}));
        QVERIFY(!QFileInfo::exists(m_contents + QStringLiteral("/big.mp3")));

        // The scheme handler's media copy of the same entry fails too.
        QVariantMap media;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Copy of '/wrapper/wrapper/media/big.mp3'.* failed")));
        const QString copyName = QStringLiteral("damaged-media-copy.mp3");
        // The same entry through the copier's direct call with the temporary location must also
        // answer 610 and leave no file in the runtime directory.
        QCOMPARE(m_dispatcher->itemCopier()->copyItem(QLatin1Char('/') + name, QLatin1Char('/') + name, copyName,
                                        QStringLiteral("temporary"), QStringLiteral("temporary"), media), 610);
        QVERIFY(!QFileInfo::exists(PrivateRuntimeDirectory::path() + QLatin1Char('/') + copyName));
        // Released here while the local reader is still alive.
        m_dispatcher.reset();
    }

    // The scheme handler's media copies read the entry a request names from
    // the content, wherever it sits there: at the root (a SCORM package) as
    // well as below the wrapper root, from every reader. A path the content
    // does not hold fails, even where a file lies on disk at that path or
    // beside the course folder.
    void mediaCopyReadsTheContentEntry_data()
    {
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QString>("from"); // "<disk>": the absolute path of a file on disk
        QTest::addColumn<int>("code");
        // Three readers times six paths give 18 rows. Only the three content entries succeed.
        for (const char* reader : {"zip", "zidozi", "folder"}) {
            const QString r = QString::fromLatin1(reader);
            QTest::addRow("%s, package root", reader) << r << QStringLiteral("/narration.mp3") << 0;
            QTest::addRow("%s, folder at the root", reader) << r << QStringLiteral("/story content/clip 1.mp4") << 0;
            QTest::addRow("%s, wrapper root", reader) << r << QStringLiteral("/wrapper/wrapper/media/sound.mp3") << 0;
            QTest::addRow("%s, only on disk", reader) << r << QStringLiteral("<disk>") << 606;
            // For the folder reader this path climbs from the course folder to beside.mp3 in base.
            QTest::addRow("%s, beside the course", reader) << r << QStringLiteral("/../beside.mp3") << 606;
            // A null path, which also answers 606.
            QTest::addRow("%s, empty", reader) << r << QString() << 606;
        }
    }

    void mediaCopyReadsTheContentEntry()
    {
        QFETCH(QString, reader);
        QFETCH(QString, from);
        QFETCH(int, code);
        // Keys are paths inside the content. One sits at the root and one sits in a folder whose
        // name contains a space.
        const QMap<QString, QByteArray> entries{
            {QStringLiteral("narration.mp3"), QByteArray(70000, 'n')},
            {QStringLiteral("story content/clip 1.mp4"), QByteArray(90000, 'v')},
            {QStringLiteral("wrapper/wrapper/media/sound.mp3"), QByteArray(30000, 's')}};
        // One base per reader, so the rows of different readers never share files.
        const QString base = m_dir.filePath(QStringLiteral("media-") + reader);
        const QString folder = base + QStringLiteral("/course");
        QDir().mkpath(folder);
        // Both files lie outside the course folder. A reader that fell back to the disk or
        // resolved "/.." would find them, and the test would catch it.
        writeFile(base + QStringLiteral("/disk-only.mp3"), "not in the content");
        writeFile(base + QStringLiteral("/beside.mp3"), "beside the course");
        if (from == QLatin1String("<disk>"))
            from = base + QStringLiteral("/disk-only.mp3");
        // A reference to the member, so the reader survives until cleanup resets the dispatcher
        // first.
        QScopedPointer<ArchiveAccessManager>& archive = m_otherArchive;
        if (reader == QLatin1String("zip")) {
            const QString path = base + QStringLiteral("/data.bin");
            QuaZip zip(path);
            QVERIFY(zip.open(QuaZip::mdCreate));
            for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
                QuaZipFile file(&zip);
                QVERIFY(file.open(QIODevice::WriteOnly, QuaZipNewInfo(it.key())));
                file.write(it.value());
                file.close();
            }
            zip.close();
            archive.reset(new ZipArchiveAccessManager(path, m_settings.data()));
        } else if (reader == QLatin1String("zidozi")) {
            const QString path = base + QStringLiteral("/data.bin");
            zidozi::ArchiveWriter writer(path);
            QVERIFY(writer.open());
            for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
                QVERIFY(writer.addData(it.key(), it.value(), zidozi::Entry::Deflated));
            QVERIFY(writer.finish());
            archive.reset(new ZidOziArchiveManager(path));
        } else {
            // The folder reader gets the same entries as plain files under course.
            for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
                writeFile(folder + QLatin1Char('/') + it.key(), it.value());
            archive.reset(new DirectoryArchiveManager(folder));
        }
        m_dispatcher.reset(new JSInterface(archive.data(), nullptr));

        // Hashing the data tag gives each row its own copy name in the shared runtime directory.
        const QString name = QStringLiteral("media-copy-") + QString::number(qHash(QString::fromLatin1(QTest::currentDataTag())));
        QVariantMap result;
        QSharedPointer<QFile> file;
        // Besides the code, the copier hands back a shared QFile for the copy; the file's
        // existence is tied to that pointer.
        QCOMPARE(m_dispatcher->itemCopier()->makeTemporaryCopy(from, name, result, file), code);
        const QString expectedPath = PrivateRuntimeDirectory::path() + QLatin1Char('/') + name;
        if (code != 0) {
            // A refused path leaves result empty and creates nothing.
            QVERIFY(result.isEmpty());
            QVERIFY(!QFileInfo::exists(expectedPath));
            return;
        }
        // Dropping the leading slash turns the request path into the entry key: "/narration.mp3"
        // becomes "narration.mp3".
        const QByteArray content = entries.value(from.mid(1));
        QCOMPARE(result.value(QStringLiteral("filepath")).toString(), expectedPath);
        QCOMPARE(result.value(QStringLiteral("size")).toLongLong(), qint64(content.size()));
        QFile copied(expectedPath);
        QVERIFY(copied.open(QIODevice::ReadOnly));
        QCOMPARE(copied.readAll(), content);
        // A copy nobody keeps goes with its last holder.
        file.reset();
        // Once the only holder is released, the copy is gone.
        QVERIFY(!QFileInfo::exists(expectedPath));
    }

    void contentsRootPath()
    {
        // Answers with a single fsContentsRootPathFinish event carrying uuid r.
        const QVariantMap result = answer([&] { m_dispatcher->fsContentsRootPath(QStringLiteral("r")); },
                                          QStringLiteral("fsContentsRootPathFinish"));
        PathsManager* paths = PathsManager::instance();
        // Exactly five keys. The home and download paths come from PathsManager, the contents root
        // is the one set in initTestCase, and the wrapper access path is the fixed
        // "/wrapper/wrapper/".
        QCOMPARE(result, (QVariantMap{{QStringLiteral("uuid"), QStringLiteral("r")},
                                      {QStringLiteral("home_path"), paths->get(QStringLiteral("homePath"))},
                                      {QStringLiteral("download_path"), paths->get(QStringLiteral("downloadPath"))},
                                      {QStringLiteral("contents_root_path"), m_contents},
                                      {QStringLiteral("wrapper_access_path"), QStringLiteral("/wrapper/wrapper/")}}));
    }
};

// Runs the tests without a GUI application; the moc include below is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(FileSystemTest)
#include "FileSystemTest.moc"
