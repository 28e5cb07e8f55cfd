// SPDX-License-Identifier: Apache-2.0
// Named paths and the configuration reader: defaults, conversions, groups
// and the content archive path.

#include "PathsManager.h"
#include "SettingsManager.h"
#include "StateManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// The warnings of the configuration reader while a test runs.
QStringList g_settingsWarnings;
// Holds the handler replaced while warnings are collected. Other messages still reach it, and
// fileThatIsNoConfiguration puts it back afterwards.
QtMessageHandler g_previousHandler = nullptr;

// Keeps only warnings of the core.settings category. Every other message, including warnings of
// other categories, goes on to the previous handler when there is one.
void collectSettingsWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && qstrcmp(context.category, "core.settings") == 0)
        g_settingsWarnings.append(message);
    else if (g_previousHandler)
        g_previousHandler(type, context, message);
}

} // namespace

// Checks PathsManager's named paths and SettingsManager's reading of configuration files written
// under m_dir, including overrides, groups, rejected files and concurrent reads. It also checks
// that the process-wide manager instances are unique.
class SettingsTest : public QObject
{
    Q_OBJECT

private:
    // Every call truncates and rewrites the same vazovazo.config in m_dir, so each test sees only
    // its own text. It returns the file's path.
    QString writeConfig(const QByteArray& text)
    {
        const QString path = m_dir.filePath(QStringLiteral("vazovazo.config"));
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text);
        return path;
    }

    // Shared by all slots; initTestCase verifies that it was created.
    QTemporaryDir m_dir;

private slots:
    // The organization and application names must be set before any path is asked for, because
    // QStandardPaths builds the application data locations from them. namedPaths checks the
    // result.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Ravozadar"));
        QCoreApplication::setApplicationName(QStringLiteral("Daveri"));
        QVERIFY(m_dir.isValid());
    }

    // The wrapper paths are fixed strings. The contents, storage, log and config paths are built
    // from QStandardPaths locations or the program's folder, so they are compared against those
    // values rather than literals.
    void namedPaths()
    {
        PathsManager paths;
        const QString programDir = QCoreApplication::applicationDirPath();
        const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // AppDataLocation ends with the organization and application names set in initTestCase.
        QVERIFY(appData.endsWith(QLatin1String("/Ravozadar/Daveri")));
        QCOMPARE(paths.get(QStringLiteral("homePath")), QDir::homePath());
        QCOMPARE(paths.get(QStringLiteral("wrapperRootPath")), QStringLiteral("/wrapper/wrapper/"));
        QCOMPARE(paths.get(QStringLiteral("wrapperAccessPath")), QStringLiteral("/wrapper/wrapper/"));
        QCOMPARE(paths.get(QStringLiteral("wrapperIndexPath")), QStringLiteral("/wrapper/wrapper/index.html"));
        QCOMPARE(paths.get(QStringLiteral("wrapperStartupPath")),
                 QStringLiteral("file:///wrapper/wrapper/index.html?backend=desktop&platform=win"));
        QCOMPARE(paths.get(QStringLiteral("contentsPath")), appData + QStringLiteral("/contents"));
        QCOMPARE(paths.get(QStringLiteral("localStorageRootPath")), appData);
        QCOMPARE(paths.get(QStringLiteral("wrapperArchivePath")), programDir + QStringLiteral("/data.bin"));
        QCOMPARE(paths.get(QStringLiteral("configPath")), programDir + QStringLiteral("/vazovazo.config"));
        QCOMPARE(paths.get(QStringLiteral("logsPath")),
                 QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
                     + QStringLiteral("/appLogs.txt"));
        // downloadPath is only required to be non-empty, since the download folder differs from
        // system to system.
        QVERIFY(!paths.get(QStringLiteral("downloadPath")).isEmpty());
        // Added only at start-up.
        QVERIFY(paths.get(QStringLiteral("localStoragePath")).isNull());
    }

    // get returns a null string for an unknown key unless a default is given. set both replaces
    // existing keys and adds new ones.
    void setAndGet()
    {
        PathsManager paths;
        QVERIFY(paths.get(QStringLiteral("nobody")).isNull());
        QCOMPARE(paths.get(QStringLiteral("nobody"), QStringLiteral("x")), QStringLiteral("x"));
        paths.set(QStringLiteral("contentsPath"), QStringLiteral("/new/place"));
        QCOMPARE(paths.get(QStringLiteral("contentsPath")), QStringLiteral("/new/place"));
        // A key set to an empty but non-null string wins over the default. The result is empty and
        // not null, so get tells a key set to empty from an unset one.
        paths.set(QStringLiteral("empty"), QString(QLatin1String("")));
        QCOMPARE(paths.get(QStringLiteral("empty"), QStringLiteral("default")), QString());
        QVERIFY(!paths.get(QStringLiteral("empty"), QStringLiteral("default")).isNull());
    }

    // Every key the shell reads, with its default, for a missing file, an
    // empty file and a malformed one.
    void defaults_data()
    {
        // defaults() treats a null array as no file at all and an empty array as an empty file,
        // telling them apart with isNull.
        QTest::addColumn<QByteArray>("config");
        QTest::newRow("missing file") << QByteArray();
        QTest::newRow("empty file") << QByteArray("");
        // The explicit length of 22 keeps the embedded zero byte, which would otherwise end the
        // literal early.
        QTest::newRow("malformed") << QByteArray("\x00\xff[[[visual\n=StageX\n\xfe\xfe]]]=\n[", 22);
        // A StageX in another group must not be read as the one in [visual].
        QTest::newRow("other groups only") << QByteArray("[other]\nStageX=5\n");
    }

    void defaults()
    {
        QFETCH(QByteArray, config);
        const QString path = config.isNull() ? m_dir.filePath(QStringLiteral("absent.config")) : writeConfig(config);
        SettingsManager settings(path);
        // Turns the Latin-1 literals into QStrings, so each check below reads as group, key and
        // default.
        auto get = [&](const char* group, const char* key, const QVariant& def) {
            return settings.get(QString::fromLatin1(group), QString::fromLatin1(key), def);
        };
        QCOMPARE(get("storage", "path", QStringLiteral("storage")).toString(), QStringLiteral("storage"));
        QCOMPARE(get("visual", "ProductName", QString()).toString(), QString());
        QCOMPARE(get("visual", "StageX", 1024).toInt(), 1024);
        QCOMPARE(get("visual", "StageY", 768).toInt(), 768);
        QCOMPARE(get("wrapper", "archiveManager", QStringLiteral("zip")).toString(), QStringLiteral("zip"));
        QCOMPARE(get("wrapper", "encrypted", true).toBool(), true);
        QCOMPARE(get("wrapper", "interceptor", QStringLiteral("RequestInterceptor")).toString(),
                 QStringLiteral("RequestInterceptor"));
        // Without a default, an absent key yields an invalid QVariant, not zero or an empty
        // string.
        QVERIFY(!settings.get(QStringLiteral("visual"), QStringLiteral("StageX")).isValid());
        // With no archivePath in the file, the archive path falls back to data.bin beside the
        // program.
        QCOMPARE(settings.contentArchivePath(),
                 QCoreApplication::applicationDirPath() + QStringLiteral("/data.bin"));
    }

    // Each row writes one key=value line. The read value is compared through the expected value's
    // type, so "wide" read as a number gives 0 and "false" gives a false boolean.
    void conversions_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("defValue");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("number from text") << QByteArray("StageX=1280") << QStringLiteral("StageX")
                                          << QVariant(1024) << QVariant(1280);
        QTest::newRow("boolean false") << QByteArray("encrypted=false") << QStringLiteral("encrypted")
                                       << QVariant(true) << QVariant(false);
        QTest::newRow("boolean true") << QByteArray("encrypted=true") << QStringLiteral("encrypted")
                                      << QVariant(false) << QVariant(true);
        QTest::newRow("not a number") << QByteArray("StageX=wide") << QStringLiteral("StageX")
                                      << QVariant(1024) << QVariant(0);
        // The value bytes are UTF-8, and the expected string is built from the same bytes, so the
        // reader must decode the file as UTF-8.
        QTest::newRow("UTF-8 text") << QByteArray("ProductName=Kurs \xc3\xa4\xe6\x97\xa5") << QStringLiteral("ProductName")
                                    << QVariant(QString()) << QVariant(QString::fromUtf8("Kurs \xc3\xa4\xe6\x97\xa5"));
    }

    void conversions()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, key);
        QFETCH(QVariant, defValue);
        QFETCH(QVariant, expected);
        // Every row's line is placed under group [g].
        SettingsManager settings(writeConfig("[g]\n" + line + "\n"));
        const QVariant value = settings.get(QStringLiteral("g"), key, defValue);
        // The branch follows the expected value's type, so a value read from the file as text is
        // converted with toBool or toInt before comparing.
        if (expected.type() == QVariant::Bool)
            QCOMPARE(value.toBool(), expected.toBool());
        else if (expected.type() == QVariant::Int)
            QCOMPARE(value.toInt(), expected.toInt());
        else
            QCOMPARE(value.toString(), expected.toString());
    }

    // A relative archivePath is resolved against the program's folder and cleaned, so "../x/c.zip"
    // loses its dots. An absolute one is kept as written.
    void archivePath_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("expected");
        const QString programDir = QCoreApplication::applicationDirPath();
        QTest::newRow("relative") << QByteArray("[wrapper]\narchivePath=content/data.zip\n")
                                  << programDir + QStringLiteral("/content/data.zip");
        QTest::newRow("absolute") << QByteArray("[wrapper]\narchivePath=/srv/course/pack.zip\n")
                                  << QStringLiteral("/srv/course/pack.zip");
        QTest::newRow("relative with dots") << QByteArray("[wrapper]\narchivePath=../x/c.zip\n")
                                            << QDir::cleanPath(programDir + QStringLiteral("/../x/c.zip"));
        // A [wrapper] group that has no archivePath still gets the default data.bin beside the
        // program.
        QTest::newRow("absent") << QByteArray("[wrapper]\nencrypted=false\n")
                                << programDir + QStringLiteral("/data.bin");
    }

    void archivePath()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, expected);
        SettingsManager settings(writeConfig(config));
        QCOMPARE(settings.contentArchivePath(), expected);
    }

    // getGroup returns every key of one group as a string value. Keys written with / or with a
    // backslash both come back with /, and keys of other groups are left out.
    void groups()
    {
        SettingsManager settings(writeConfig("[g]\na=1\nsub/b=2\ndeeper\\c=three\n[other]\nd=4\n"));
        QVariantMap expected;
        expected.insert(QStringLiteral("a"), QStringLiteral("1"));
        expected.insert(QStringLiteral("sub/b"), QStringLiteral("2"));
        expected.insert(QStringLiteral("deeper/c"), QStringLiteral("three"));
        const QVariantMap group = settings.getGroup(QStringLiteral("g"));
        QCOMPARE(group, expected);
        for (const QVariant& value : group)
            QCOMPARE(value.type(), QVariant::String);
        // An unknown group gives an empty map, not an error.
        QVERIFY(settings.getGroup(QStringLiteral("absent")).isEmpty());
        // Reading a group leaves no group entered behind it.
        QCOMPARE(settings.get(QStringLiteral("other"), QStringLiteral("d")).toInt(), 4);
    }

    // A course given on the command line overrides the file's values, and
    // the archive path follows it; other keys still come from the file.
    void overrides()
    {
        // The file sets a relative archivePath and encrypted=false; the overrides below replace
        // both.
        SettingsManager settings(writeConfig("[wrapper]\narchivePath=data.zip\nencrypted=false\n[visual]\nStageX=800\n"));
        // Overrides are set after construction, yet get, contentArchivePath and getGroup all see
        // them.
        settings.setOverride(QStringLiteral("wrapper"), QStringLiteral("archivePath"), QStringLiteral("/courses/a.zip"));
        settings.setOverride(QStringLiteral("wrapper"), QStringLiteral("encrypted"), true);
        QCOMPARE(settings.contentArchivePath(), QStringLiteral("/courses/a.zip"));
        // The override wins over the file's false and over the default passed here.
        QCOMPARE(settings.get(QStringLiteral("wrapper"), QStringLiteral("encrypted"), false).toBool(), true);
        // Keys without an override keep the file's value.
        QCOMPARE(settings.get(QStringLiteral("visual"), QStringLiteral("StageX")).toInt(), 800);
        const QVariantMap group = settings.getGroup(QStringLiteral("wrapper"));
        QCOMPARE(group.value(QStringLiteral("archivePath")).toString(), QStringLiteral("/courses/a.zip"));
        // getGroup reports the boolean override as the text "true", like values read from the
        // file.
        QCOMPARE(group.value(QStringLiteral("encrypted")).toString(), QStringLiteral("true"));
    }

    // Readers on several threads at once, as archive readers do while the
    // interface thread reads other groups.
    void concurrentReads()
    {
        // The two groups hold different values, so a reader that got the other group's value would
        // count as wrong.
        SettingsManager settings(writeConfig("[a]\nk=1\n[b]\nk=2\n"));
        QAtomicInt wrong;
        QList<QThread*> threads;
        // Odd threads read group a and expect 1, while even ones read group b and expect 2, so
        // reads of both groups run at the same time.
        for (int t = 0; t < 4; ++t) {
            threads << QThread::create([&settings, &wrong, t] {
                const QString group = (t % 2) ? QStringLiteral("a") : QStringLiteral("b");
                const int expected = (t % 2) ? 1 : 2;
                for (int i = 0; i < 2000; ++i) {
                    // Any value other than the expected one counts. The default 0 would also show
                    // a key that was not found.
                    if (settings.get(group, QStringLiteral("k"), 0).toInt() != expected)
                        wrong.ref();
                }
            });
            threads.last()->start();
        }
        // Every thread is joined before it is deleted. The lambdas hold settings and wrong by
        // reference, so all of them must finish first.
        for (QThread* thread : threads) {
            thread->wait();
            delete thread;
        }
        QCOMPARE(wrong.loadAcquire(), 0);
    }


    // A file that is no configuration is never read as one, nor does it
    // hold the start: every setting takes its default and the log says why.
    // A text file with a malformed line keeps its other settings.
    void fileThatIsNoConfiguration_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("stageX");
        QTest::addColumn<QString>("warning"); // a pattern; empty: none

        // valid is 18 bytes long: 9 for "[visual]\n" and 9 for "StageX=5\n". Binary data appended
        // to it therefore starts at offset 18, as the next row's warning expects.
        const QByteArray valid("[visual]\nStageX=5\n");
        // %1 takes each row's reason. '.*' matches the temporary folder, which differs between
        // runs.
        const QString ignored = QStringLiteral("^The configuration '.*/vazovazo.config' %1: every setting takes its default$");
        QTest::newRow("valid") << "file" << valid << 5 << QString();
        // Valid settings followed by binary bytes still make the whole file ignored, so StageX
        // falls back to 1024 although the file holds 5.
        QTest::newRow("binary data after settings")
            << "file" << valid + QByteArray("\x00\x01\x02\xff", 4) << 1024
            << ignored.arg(QStringLiteral("holds binary data \\(byte 0 at offset 18\\), not text"));
        // A fixed formula fills the 4096 bytes, so the row is the same on every run. The pattern
        // accepts any byte and offset.
        QByteArray random(4096, Qt::Uninitialized);
        for (int i = 0; i < random.size(); ++i)
            random[i] = char((i * 7919 + 13) % 256);
        QTest::newRow("random bytes") << "file" << random << 1024
                                      << ignored.arg(QStringLiteral("holds binary data \\(byte \\d+ at offset \\d+\\), not text"));
        // 2 << 20 is 2097152 bytes of semicolons, well above 1 MiB, so the size check rejects the
        // file even though its first line is valid.
        QTest::newRow("larger than 1 MiB") << "file" << valid + QByteArray(2 << 20, ';') << 1024
                                           << ignored.arg(QStringLiteral("is too large for a configuration \\(\\d+ bytes\\)"));
        // These two kinds get no content; the test creates a FIFO or a folder at the path instead.
        QTest::newRow("a pipe") << "pipe" << QByteArray() << 1024 << ignored.arg(QStringLiteral("is not a file"));
        QTest::newRow("a folder") << "folder" << QByteArray() << 1024 << ignored.arg(QStringLiteral("is not a file"));
        QTest::newRow("malformed line") << "file" << valid + "this is no setting\n[open" << 5
                                        << QStringLiteral("^The configuration '.*' has a line that is neither \\[group\\], "
                                                          "key=value nor a comment \\(line 3\\); the other lines are used$");
        // The \xfc byte does not form valid UTF-8 here. The file is still used with a warning, so
        // StageX keeps 5.
        QTest::newRow("not UTF-8") << "file" << valid + "ProductName=M\xfcller\n" << 5
                                   << QStringLiteral("^The configuration '.*' is not UTF-8 text; its settings may be read wrongly$");
        // The @Variant text gives the default 1024 and produces no core.settings warning.
        QTest::newRow("value of no known type")
            << "file" << QByteArray("[visual]\nStageX=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x10)\n") << 1024 << QString();
    }

    void fileThatIsNoConfiguration()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(int, stageX);
        QFETCH(QString, warning);

        // Each row gets a fresh folder, so a pipe or folder made at the path cannot affect other
        // rows or m_dir.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vazovazo.config"));
        if (kind == QLatin1String("pipe")) {
            // A reader that opened this named pipe would block until a writer appeared. The row
            // expects it to be refused as not a file.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(content), qint64(content.size()));
        }

        // The handler is installed only around construction and the reads, so only warnings from
        // those are collected.
        g_settingsWarnings.clear();
        g_previousHandler = qInstallMessageHandler(collectSettingsWarnings);
        int read = 0;
        {
            // The inner scope destroys the manager before the handler is restored, so warnings
            // raised during destruction are still caught.
            SettingsManager settings(path);
            read = settings.get(QStringLiteral("visual"), QStringLiteral("StageX"), 1024).toInt();
            QCOMPARE(settings.get(QStringLiteral("visual"), QStringLiteral("StageY"), 768).toInt(), 768);
        }
        qInstallMessageHandler(g_previousHandler);

        QCOMPARE(read, stageX);
        if (warning.isEmpty()) {
            QCOMPARE(g_settingsWarnings, QStringList());
        } else {
            // A problem file must produce exactly one warning, matching the row's pattern.
            QCOMPARE(g_settingsWarnings.size(), 1);
            QVERIFY2(QRegularExpression(warning).match(g_settingsWarnings.first()).hasMatch(),
                     qPrintable(g_settingsWarnings.first()));
        }
    }

    // Eight threads call StateManager::instance at once and must all get the same non-null
    // pointer. The other managers' instances must stay the same across calls.
    void processWideInstances()
    {
        // Creation from several threads at once yields one object.
        QList<QThread*> threads;
        QVector<StateManager*> seen(8, nullptr);
        for (int t = 0; t < seen.size(); ++t) {
            // All threads are created before any is started, so the instance calls begin as close
            // together as possible.
            threads << QThread::create([&seen, t] { seen[t] = StateManager::instance(); });
        }
        for (QThread* thread : threads)
            thread->start();
        for (QThread* thread : threads) {
            thread->wait();
            delete thread;
        }
        // A null first pointer would make the equality loop below pass vacuously, so it is checked
        // first.
        QVERIFY(seen.first());
        for (StateManager* s : seen)
            QCOMPARE(s, seen.first());

        QCOMPARE(PathsManager::instance(), PathsManager::instance());
        QCOMPARE(SettingsManager::instance(), SettingsManager::instance());
        QCOMPARE(StateManager::instance(), seen.first());
        // isMobile must report false in this test run.
        QVERIFY(!StateManager::instance()->isMobile());
        // The paths instance has no QObject parent, so no object tree owns it or deletes it.
        QVERIFY(!PathsManager::instance()->parent());
    }
};

// Runs the slots under a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(SettingsTest)
#include "SettingsTest.moc"
