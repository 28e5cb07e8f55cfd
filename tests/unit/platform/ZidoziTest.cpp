// SPDX-License-Identifier: Apache-2.0
#include "Archive.h"
#include "ArchiveWriter.h"
#include "ConcurrentRounds.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <memory>
#include <zlib.h>

using zidozi::Archive;
using zidozi::ArchiveWriter;
using zidozi::Entry;

namespace {

// Same seed, same bytes, so the noise entry is identical on every run; random content barely
// shrinks when deflated.
QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(generator.bounded(256));
    return data;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    // Truncate so that a shorter damaged copy fully replaces an earlier file at the same path.
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(data);
}

// Writes a little-endian integer into data at offset.
template <typename T>
void putLe(QByteArray& data, int offset, T value)
{
    // Converts into a local buffer, then overwrites exactly sizeof(T) bytes at offset, so the
    // array's size never changes.
    char bytes[sizeof(T)];
    qToLittleEndian<T>(value, bytes);
    data.replace(offset, int(sizeof(T)), bytes, int(sizeof(T)));
}

template <typename T>
QByteArray le(T value)
{
    // Same encoding as putLe, returned as its own array so that patchRecord can splice it in.
    char bytes[sizeof(T)];
    qToLittleEndian<T>(value, bytes);
    return QByteArray(bytes, int(sizeof(T)));
}

quint32 crcOf(const QByteArray& data)
{
    // zlib CRC-32 of the whole array, started from 0; used to check entry CRCs and to re-seal a
    // patched header and index.
    return quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

// Reads a device to its end in chunks; -1 in *result when a read failed.
QByteArray drain(QIODevice* device, qint64* result, int chunk = 8192)
{
    QByteArray data;
    QByteArray buffer(chunk, Qt::Uninitialized);
    qint64 got = 0;
    // The loop stops on 0 (end) or -1 (failure), and that last return lands in *result, so 0 means
    // a clean end and -1 an error, with the bytes read so far still returned.
    while ((got = device->read(buffer.data(), chunk)) > 0)
        data.append(buffer.constData(), int(got));
    *result = got;
    return data;
}

} // namespace

// Writes one archive per compression method from a fixed file set once, then checks loading,
// lookup, reading, seeking, damage and concurrent use against that set.
class ZidoziTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Names to contents; QMap keeps the keys sorted, which is the index order roundTrip expects.
    QMap<QString, QByteArray> m_files;
    QString m_stored;   // every entry stored
    QString m_deflated; // every entry deflated

    QString path(const QString& name) const { return m_dir.filePath(name); }

    bool write(const QString& archive, Entry::Method method)
    {
        ArchiveWriter writer(archive);
        if (!writer.open())
            return false;
        // Added out of order: the writer sorts the index.
        for (auto it = m_files.cend(); it != m_files.cbegin();) {
            --it;
            if (!writer.addData(it.key(), it.value(), method))
                return false;
        }
        // The archive only counts as written once finish succeeds; a failed add returns false
        // before finish is reached.
        return writer.finish();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_files.insert(QStringLiteral("a"), "A");
        m_files.insert(QStringLiteral("empty"), QByteArray());
        m_files.insert(QStringLiteral("wrapper/wrapper/index.html"), "<html>index</html>");
        m_files.insert(QStringLiteral("wrapper/wrapper/index.html.bak"), "older");
        // 700 KiB plus 3, that is 716803 random bytes; the odd size never fills a whole number of
        // read chunks.
        m_files.insert(QStringLiteral("wrapper/media/noise.bin"), randomBytes(700 * 1024 + 3, 1));
        // A 22-byte line repeated 150000 times gives 3300000 bytes that deflate to very little.
        m_files.insert(QStringLiteral("wrapper/text/long.txt"), QByteArray("a line of course text\n").repeated(150000));
        // A non-ASCII name and content check that both survive as UTF-8.
        m_files.insert(QStringLiteral(u"wrapper/ünï/名前.txt"), QStringLiteral(u"Grüße").toUtf8());
        m_stored = path(QStringLiteral("stored.zidozi"));
        m_deflated = path(QStringLiteral("deflated.zidozi"));
        QVERIFY(write(m_stored, Entry::Stored));
        QVERIFY(write(m_deflated, Entry::Deflated));
        // Holds because long.txt nearly vanishes when deflated, while the stored archive keeps all
        // of its 3.3 MB.
        QVERIFY(QFileInfo(m_deflated).size() < QFileInfo(m_stored).size() / 2);
    }

    void roundTrip_data()
    {
        QTest::addColumn<bool>("deflated");
        QTest::newRow("stored") << false;
        QTest::newRow("deflated") << true;
    }
    void roundTrip()
    {
        QFETCH(bool, deflated);
        std::unique_ptr<Archive> archive(Archive::makeAndLoad(deflated ? m_deflated : m_stored));
        // makeAndLoad returns an object even when loading fails, so isLoaded is checked, with
        // errorString shown on failure.
        QVERIFY2(archive->isLoaded(), qPrintable(archive->errorString()));
        QCOMPARE(archive->entryCount(), m_files.size());
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
            const Entry entry = archive->find(it.key());
            QVERIFY2(entry.isValid(), qPrintable(it.key()));
            QCOMPARE(entry.size(), quint64(it.value().size()));
            QCOMPARE(entry.crc(), crcOf(it.value()));
            std::unique_ptr<QIODevice> device(archive->makeReadOnlyDevice(entry));
            QVERIFY(device && device->isOpen() && device->isReadable());
            // A fresh device starts at 0 and reports the uncompressed size; reading it in
            // 1000-byte chunks must end with a 0 return, not -1, and leave it at its end.
            QCOMPARE(device->pos(), qint64(0));
            QCOMPARE(device->size(), qint64(it.value().size()));
            qint64 result = 0;
            QCOMPARE(drain(device.get(), &result, 1000), it.value());
            QCOMPARE(result, qint64(0));
            QVERIFY(device->atEnd());
        }
        // Listing order is the index order, sorted by name.
        QStringList names;
        // entryAt walks the index by position; the names must come out in the same order as the
        // QMap keys.
        for (int i = 0; i < archive->entryCount(); ++i)
            names.append(QString::fromUtf8(archive->entryAt(i).name()));
        QCOMPARE(names, m_files.keys());
    }

    void lookupMisses_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("absent") << QStringLiteral("nope");
        QTest::newRow("empty") << QString();
        // Near misses around real names check that lookup needs an exact, case-sensitive match of
        // the whole name; "0" and "zzz" sort before and after every name.
        QTest::newRow("prefix of a name") << QStringLiteral("wrapper/wrapper/index");
        QTest::newRow("longer than a name") << QStringLiteral("wrapper/wrapper/index.html.bak.old");
        QTest::newRow("directory") << QStringLiteral("wrapper/wrapper");
        QTest::newRow("leading slash") << QStringLiteral("/a");
        QTest::newRow("letter case") << QStringLiteral("A");
        QTest::newRow("before all") << QStringLiteral("0");
        QTest::newRow("after all") << QStringLiteral("zzz");
    }
    void lookupMisses()
    {
        QFETCH(QString, name);
        std::unique_ptr<Archive> archive(Archive::makeAndLoad(m_deflated));
        const Entry entry = archive->find(name);
        QVERIFY(!entry.isValid());
        // An invalid entry gives no device at all, not an empty one.
        QVERIFY(archive->makeReadOnlyDevice(entry) == nullptr);
    }

    void deviceOutlivesEntryAndArchive()
    {
        std::unique_ptr<Archive> archive(Archive::makeAndLoad(m_deflated));
        const QString name = QStringLiteral("wrapper/text/long.txt");
        QIODevice* raw = nullptr;
        {
            const Entry entry = archive->find(name);
            // The entry goes out of scope and the archive is destroyed before the read, so the
            // device must hold everything it needs on its own.
            raw = archive->makeReadOnlyDevice(entry);
        }
        std::unique_ptr<QIODevice> device(raw);
        archive.reset();
        QCOMPARE(device->readAll(), m_files.value(name));
    }

    void devicesAreIndependent()
    {
        std::unique_ptr<Archive> archive(Archive::makeAndLoad(m_deflated));
        const Entry entry = archive->find(QStringLiteral("wrapper/media/noise.bin"));
        std::unique_ptr<QIODevice> first(archive->makeReadOnlyDevice(entry));
        std::unique_ptr<QIODevice> second(archive->makeReadOnlyDevice(entry));
        QByteArray a, b;
        // Different chunk sizes keep the two positions far apart; a read at the end returns
        // nothing, so the loop runs until both devices are done.
        while (!first->atEnd() || !second->atEnd()) {
            a += first->read(3000);
            b += second->read(50000);
        }
        QCOMPARE(a, m_files.value(QStringLiteral("wrapper/media/noise.bin")));
        QCOMPARE(b, a);
    }

    void seeking_data()
    {
        QTest::addColumn<bool>("deflated");
        QTest::newRow("stored") << false;
        QTest::newRow("deflated") << true;
    }
    void seeking()
    {
        QFETCH(bool, deflated);
        std::unique_ptr<Archive> archive(Archive::makeAndLoad(deflated ? m_deflated : m_stored));
        const QByteArray content = m_files.value(QStringLiteral("wrapper/media/noise.bin"));
        std::unique_ptr<QIODevice> device(archive->makeReadOnlyDevice(archive->find(QStringLiteral("wrapper/media/noise.bin"))));
        // Jumps far into the 716803-byte entry, then back to 10, then exactly to the end; one byte
        // past the end must be refused.
        QVERIFY(device->seek(500000));
        QCOMPARE(device->read(100), content.mid(500000, 100));
        QVERIFY(device->seek(10)); // backwards
        QCOMPARE(device->read(100), content.mid(10, 100));
        QVERIFY(device->seek(content.size()));
        QVERIFY(device->atEnd());
        QVERIFY(!device->seek(content.size() + 1));
        QVERIFY(device->seek(0));
        QCOMPARE(device->readAll(), content);
    }

    void devicesIsReadOnly()
    {
        std::unique_ptr<Archive> archive(Archive::makeAndLoad(m_stored));
        std::unique_ptr<QIODevice> device(archive->makeReadOnlyDevice(archive->find(QStringLiteral("a"))));
        QVERIFY(!device->isWritable());
        // QIODevice warns when a read-only device is written; the warning is declared as expected
        // so that it does not fail the test.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("ReadOnly device")));
        QCOMPARE(device->write("x"), qint64(-1));
    }

    void damagedArchiveDoesNotLoad_data()
    {
        // How to damage the stored archive, and the error that must follow.
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("error");
        QTest::newRow("missing file") << "missing" << int(Archive::OpenError);
        QTest::newRow("empty file") << "empty" << int(Archive::FormatError);
        QTest::newRow("foreign bytes") << "foreign" << int(Archive::FormatError);
        QTest::newRow("magic only") << "magic-only" << int(Archive::CorruptError);
        QTest::newRow("truncated in the header") << "cut:20" << int(Archive::CorruptError);
        QTest::newRow("truncated after the header") << "cut:40" << int(Archive::CorruptError);
        QTest::newRow("truncated in the data") << "cut:5000" << int(Archive::CorruptError);
        QTest::newRow("last byte missing") << "cut:-1" << int(Archive::CorruptError);
        QTest::newRow("byte appended") << "append" << int(Archive::CorruptError);
        QTest::newRow("header bit flipped") << "flip:20" << int(Archive::CorruptError);
        QTest::newRow("index bit flipped") << "flip:-30" << int(Archive::CorruptError);
        QTest::newRow("newer version") << "version" << int(Archive::VersionError);
        QTest::newRow("consistent but huge size") << "huge-size" << int(Archive::CorruptError);
        QTest::newRow("consistent but unsorted") << "unsorted" << int(Archive::CorruptError);
        QTest::newRow("consistent but data past index") << "data-offset" << int(Archive::CorruptError);
        QTest::newRow("consistent but name outside pool") << "name-offset" << int(Archive::CorruptError);
    }
    void damagedArchiveDoesNotLoad()
    {
        QFETCH(QString, damage);
        QFETCH(int, error);
        QByteArray data = readFile(m_deflated);
        const QString target = path(QStringLiteral("damaged.zidozi"));
        // Removed first, so the "missing" row finds no file left behind by an earlier row.
        QFile::remove(target);

        // Changes a field of the first index record and fixes both CRCs,
        // so that only the field's meaning is wrong.
        auto patchRecord = [&data](int offset, const QByteArray& bytes) {
            // The header fields used here: the index offset as a 64-bit value at byte 16, the
            // index CRC at 32, and at 36 a CRC of bytes 0 to 35; the index runs from its offset to
            // the end of the file.
            const quint64 indexOffset = qFromLittleEndian<quint64>(data.constData() + 16);
            data.replace(int(indexOffset) + offset, bytes.size(), bytes);
            const QByteArray index = data.mid(int(indexOffset));
            // The index CRC goes in before the header CRC is computed, because the header CRC
            // covers byte 32.
            putLe<quint32>(data, 32, crcOf(index));
            putLe<quint32>(data, 36, crcOf(data.left(36)));
        };

        // Nothing is written and the file was removed above, so loading must fail to open.
        if (damage == QLatin1String("missing")) {
        } else if (damage == QLatin1String("empty")) {
            writeFile(target, QByteArray());
        } else if (damage == QLatin1String("foreign")) {
            // The file starts with another format's bytes, so the magic check fails and the result
            // is a format error, not corruption.
            writeFile(target, "PK\x03\x04 this looks like something else entirely");
        } else if (damage == QLatin1String("magic-only")) {
            // Only the first 8 bytes: the magic is right, so the error is corruption, not format.
            writeFile(target, data.left(8));
        } else if (damage.startsWith(QLatin1String("cut:"))) {
            const int n = damage.mid(4).toInt();
            // A negative count cuts from the end, so cut:-1 keeps everything except the last byte.
            writeFile(target, n < 0 ? data.left(data.size() + n) : data.left(n));
        } else if (damage == QLatin1String("append")) {
            writeFile(target, data + 'x');
        } else if (damage.startsWith(QLatin1String("flip:"))) {
            int at = damage.mid(5).toInt();
            if (at < 0)
                at += data.size();
            // Flips one bit; flip:-30 counts from the end and lands inside the index, whose CRC
            // then no longer matches.
            data[at] = char(data[at] ^ 0x04);
            writeFile(target, data);
        } else if (damage == QLatin1String("version")) {
            // Writes version 2 at byte 8 and re-seals the header CRC, so only the version is
            // wrong.
            putLe<quint16>(data, 8, 2);
            putLe<quint32>(data, 36, crcOf(data.left(36)));
            writeFile(target, data);
        } else if (damage == QLatin1String("huge-size")) {
            // 2^40 bytes, far more than the file holds, while both CRCs still match.
            patchRecord(24, le<quint64>(Q_UINT64_C(1) << 40)); // content size of "a"
            writeFile(target, data);
        } else if (damage == QLatin1String("unsorted")) {
            // Give the first record the name of the second ("empty" > "a").
            const quint64 indexOffset = qFromLittleEndian<quint64>(data.constData() + 16);
            // Records are 40 bytes apart; the second record's first 8 bytes are copied over the
            // first's, so "empty" comes first and the sorted order breaks.
            const QByteArray second = data.mid(int(indexOffset) + 40, 8);
            patchRecord(0, second);
            writeFile(target, data);
        } else if (damage == QLatin1String("data-offset")) {
            // Points the first record's data at the file size, which lies past the index.
            patchRecord(8, le<quint64>(quint64(data.size())));
            writeFile(target, data);
        } else if (damage == QLatin1String("name-offset")) {
            // A name offset far outside the name pool; 0x7fffffff stays positive as a 32-bit
            // value.
            patchRecord(0, le<quint32>(0x7fffffff));
            writeFile(target, data);
        } else {
            QFAIL("unknown damage");
        }

        std::unique_ptr<Archive> archive(Archive::makeAndLoad(target));
        QVERIFY(!archive->isLoaded());
        // Whatever the damage, a failed load must leave no entries, answer no lookup and still
        // give a message.
        QCOMPARE(int(archive->error()), error);
        QVERIFY(!archive->errorString().isEmpty());
        QCOMPARE(archive->entryCount(), 0);
        QVERIFY(!archive->find(QStringLiteral("a")).isValid());
    }

    void damagedContentFailsOnRead_data()
    {
        QTest::addColumn<bool>("deflated");
        QTest::addColumn<QString>("entryName");
        QTest::newRow("stored, random") << false << QStringLiteral("wrapper/media/noise.bin");
        QTest::newRow("deflated, random") << true << QStringLiteral("wrapper/media/noise.bin");
        QTest::newRow("deflated, text") << true << QStringLiteral("wrapper/text/long.txt");
    }
    void damagedContentFailsOnRead()
    {
        // The index is intact, so the archive loads; a byte of the entry's
        // data is changed, so reading it must end in an error, not in
        // wrong bytes passed off as content.
        QFETCH(bool, deflated);
        QFETCH(QString, entryName);
        QByteArray data = readFile(deflated ? m_deflated : m_stored);
        std::unique_ptr<Archive> archive(Archive::makeAndLoad(deflated ? m_deflated : m_stored));
        const Entry entry = archive->find(entryName);
        QVERIFY(entry.isValid());
        // The entries' data follow the header in the order they were added.
        quint64 offset = 40;
        // Index positions run from last to first to follow the writing order, and the stored sizes
        // of earlier-written entries are summed up to the wanted one; for noise.bin at index 2 of
        // 7, indices 6, 5, 4 and 3 are summed.
        for (int i = 0; i < archive->entryCount(); ++i) {
            // Entries were added in reverse name order.
            const Entry e = archive->entryAt(archive->entryCount() - 1 - i);
            if (e.name() == entry.name())
                break;
            offset += e.storedSize();
        }
        // Flips the lowest bit of the byte halfway through the entry's stored data; the index is
        // untouched, so the copy still loads.
        const int at = int(offset + entry.storedSize() / 2);
        data[at] = char(data[at] ^ 0x01);
        const QString target = path(QStringLiteral("damaged-content.zidozi"));
        writeFile(target, data);

        std::unique_ptr<Archive> damaged(Archive::makeAndLoad(target));
        QVERIFY(damaged->isLoaded());
        std::unique_ptr<QIODevice> device(damaged->makeReadOnlyDevice(damaged->find(entryName)));
        qint64 result = 0;
        const QByteArray read = drain(device.get(), &result);
        // The -1 from the last read marks the failure, and the bytes delivered before it must not
        // pass for the real content.
        QCOMPARE(result, qint64(-1));
        QVERIFY(read != m_files.value(entryName));
        QVERIFY(!device->errorString().isEmpty());
        // Further reads keep failing, and a failed check is not taken for
        // a passed one by the next device of the entry.
        char c;
        // A read after the failure must fail again rather than resume.
        QCOMPARE(device->read(&c, 1), qint64(-1));
        // A new device of the same entry must run its own check and fail as well.
        std::unique_ptr<QIODevice> again(damaged->makeReadOnlyDevice(damaged->find(entryName)));
        drain(again.get(), &result);
        QCOMPARE(result, qint64(-1));
    }

    void writerRefusesBadInput_data()
    {
        QTest::addColumn<QStringList>("names");
        // Each row must make the writer fail, either at the repeated or empty name or at finish.
        QTest::newRow("duplicate") << QStringList{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("x")};
        QTest::newRow("empty name") << QStringList{QStringLiteral("x"), QString()};
    }
    void writerRefusesBadInput()
    {
        QFETCH(QStringList, names);
        const QString target = path(QStringLiteral("refused.zidozi"));
        bool ok = true;
        {
            ArchiveWriter writer(target);
            QVERIFY(writer.open());
            for (const QString& name : names)
                ok = ok && writer.addData(name, "data", Entry::Stored);
            ok = ok && writer.finish();
            QVERIFY(!ok);
            QVERIFY(!writer.errorString().isEmpty());
        }
        // A refused archive leaves no file at the target path once the writer is gone.
        QVERIFY(!QFile::exists(target));
    }

    void emptyArchive()
    {
        const QString target = path(QStringLiteral("empty.zidozi"));
        ArchiveWriter writer(target);
        QVERIFY(writer.open());
        // finish with no add at all still gives a loadable archive with an empty index.
        QVERIFY(writer.finish());
        std::unique_ptr<Archive> archive(Archive::makeAndLoad(target));
        QVERIFY(archive->isLoaded());
        QCOMPARE(archive->entryCount(), 0);
        QVERIFY(!archive->find(QStringLiteral("a")).isValid());
    }

    void concurrentFindAndRead()
    {
        // Shared by every caller at once through a const pointer, so find and makeReadOnlyDevice
        // must work concurrently on a const Archive.
        std::unique_ptr<const Archive> archive(Archive::makeAndLoad(m_deflated));
        const QStringList names = m_files.keys();
        const ConcurrentRounds run = ConcurrentRounds::run(8, 40, [&](int t, int i) {
            // The name taken is (t + 3i) mod 7, so t = 2, i = 5 gives 17 mod 7 = 3, noise.bin;
            // different callers hit different entries at the same time.
            const QString& name = names.at((t + i * 3) % names.size());
            const Entry entry = archive->find(name);
            // A name with "~" appended is absent, so a hit would mean find matched a prefix.
            if (!entry.isValid() || archive->find(name + QLatin1Char('~')).isValid())
                return false;
            std::unique_ptr<QIODevice> device(archive->makeReadOnlyDevice(entry));
            qint64 result = 0;
            // Each caller reads with its own chunk size, 4096 + t, and must get the full content
            // with a clean end.
            return device && drain(device.get(), &result, 4096 + t) == m_files.value(name) && result == 0;
        });
        QVERIFY(run.finished);
        QCOMPARE(run.failures, 0);
    }
};

QTEST_GUILESS_MAIN(ZidoziTest)
#include "ZidoziTest.moc"
