// SPDX-License-Identifier: Apache-2.0
// Files replaced in one rename: what is at the final path before the commit,
// after it, and after a failure.
#include "ReplacementFile.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

mode_t modeOf(const QString& path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

} // namespace

class ReplacementFileTest : public QObject
{
    Q_OBJECT

private:
    QScopedPointer<QTemporaryDir> m_dir;
    QString path(const QString& name) const { return m_dir->filePath(name); }
    QStringList files() const { return QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name); }

private slots:
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
    }

    // Until the commit the old file is there whole and the new one lies
    // beside it under a hidden name; the commit swaps them in one step.
    void commitReplacesInOneStep()
    {
        writeFile(path(QStringLiteral("a.txt")), "old");
        ReplacementFile file(path(QStringLiteral("a.txt")));
        QVERIFY(file.open());
        QCOMPARE(file.file().write("new content"), qint64(11));
        QCOMPARE(readAll(path(QStringLiteral("a.txt"))), QByteArray("old"));
        const QString temporary = QFileInfo(file.temporaryPath()).fileName();
        QVERIFY2(ReplacementFile::isTemporaryName(temporary), qPrintable(temporary));
        QVERIFY(temporary.startsWith(QLatin1String(".a.txt.partial-")));
        QCOMPARE(files(), (QStringList{temporary, QStringLiteral("a.txt")}));
        QVERIFY(file.commit());
        QCOMPARE(readAll(path(QStringLiteral("a.txt"))), QByteArray("new content"));
        QCOMPARE(files(), QStringList{QStringLiteral("a.txt")});
    }

    // Never committed: the temporary file goes, the old file stays.
    void droppedWithoutCommit()
    {
        writeFile(path(QStringLiteral("a.txt")), "old");
        {
            ReplacementFile file(path(QStringLiteral("a.txt")));
            QVERIFY(file.open());
            file.file().write("half");
        }
        QCOMPARE(files(), QStringList{QStringLiteral("a.txt")});
        QCOMPARE(readAll(path(QStringLiteral("a.txt"))), QByteArray("old"));
    }

    // A commit that cannot rename (a folder holds the name) fails, removes
    // the temporary file and leaves the folder alone.
    void failedCommit()
    {
        QVERIFY(QDir().mkpath(path(QStringLiteral("taken/inner"))));
        ReplacementFile file(path(QStringLiteral("taken")));
        QVERIFY(file.open());
        file.file().write("data");
        QVERIFY(!file.commit());
        QVERIFY2(file.errorString().contains(QLatin1String("cannot rename")), qPrintable(file.errorString()));
        QCOMPARE(files(), QStringList());
        QVERIFY(QFileInfo(path(QStringLiteral("taken/inner"))).isDir());
    }

    // The replaced file's permissions carry over; a new file gets those of
    // any new file.
    void permissions()
    {
        writeFile(path(QStringLiteral("private.txt")), "old");
        QVERIFY(::chmod(QFile::encodeName(path(QStringLiteral("private.txt"))).constData(), 0640) == 0);
        ReplacementFile replacing(path(QStringLiteral("private.txt")));
        QVERIFY(replacing.open());
        QVERIFY(replacing.commit());
        QCOMPARE(modeOf(path(QStringLiteral("private.txt"))) & 07777, mode_t(0640));

        const mode_t mask = ::umask(022);
        ::umask(mask);
        ReplacementFile fresh(path(QStringLiteral("new.txt")));
        QVERIFY(fresh.open());
        QVERIFY(fresh.commit());
        QCOMPARE(modeOf(path(QStringLiteral("new.txt"))) & 07777, mode_t(0666 & ~mask));
    }

    // A link at the final path is replaced by the file; what it pointed to
    // is not written.
    void linkIsReplacedNotFollowed()
    {
        writeFile(path(QStringLiteral("victim.txt")), "victim's own");
        QVERIFY(QFile::link(path(QStringLiteral("victim.txt")), path(QStringLiteral("link.txt"))));
        ReplacementFile file(path(QStringLiteral("link.txt")));
        QVERIFY(file.open());
        file.file().write("written");
        QVERIFY(file.commit());
        QVERIFY(S_ISREG(modeOf(path(QStringLiteral("link.txt")))));
        QCOMPARE(readAll(path(QStringLiteral("link.txt"))), QByteArray("written"));
        QCOMPARE(readAll(path(QStringLiteral("victim.txt"))), QByteArray("victim's own"));
    }

    void temporaryNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("temporary");
        QTest::newRow("decorated") << QStringLiteral(".a.txt.partial-0a1b2c3d") << true;
        QTest::newRow("long name, bare") << QStringLiteral(".partial-zzzzzzzz") << true;
        QTest::newRow("the file itself") << QStringLiteral("a.txt") << false;
        QTest::newRow("not hidden") << QStringLiteral("a.txt.partial-0a1b2c3d") << false;
        QTest::newRow("short suffix") << QStringLiteral(".a.partial-abc") << false;
        QTest::newRow("upper case suffix") << QStringLiteral(".a.partial-ABCDEFGH") << false;
        QTest::newRow("a download's") << QStringLiteral(".download.x1y2") << false;
    }

    void temporaryNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, temporary);
        QCOMPARE(ReplacementFile::isTemporaryName(name), temporary);
    }

    // Temporary files of this name that an earlier run left (changed before
    // this process started) go; one this process may be writing stays, and
    // so do other names.
    void leftoversOfEarlierRuns()
    {
        const auto plant = [this](const QString& name, const QDateTime& time) {
            QFile file(path(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("partial");
        QVERIFY(file.flush());
            QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
        };
        const QDateTime yesterday = QDateTime::currentDateTime().addDays(-1);
        plant(QStringLiteral("a.bin"), yesterday);
        plant(QStringLiteral(".a.bin.partial-old00001"), yesterday);
        plant(QStringLiteral(".a.bin.partial-new00001"), QDateTime::currentDateTime());
        plant(QStringLiteral(".b.bin.partial-old00002"), yesterday);
        plant(QStringLiteral(".a.bin.notes"), yesterday);
        ReplacementFile::removeLeftovers(path(QStringLiteral("a.bin")));
        QCOMPARE(files(), (QStringList{QStringLiteral(".a.bin.notes"), QStringLiteral(".a.bin.partial-new00001"),
                                       QStringLiteral(".b.bin.partial-old00002"), QStringLiteral("a.bin")}));
    }

    // A name too long to decorate still gets a temporary file of its own.
    void longName()
    {
        const QString name = QString(240, QLatin1Char('n'));
        ReplacementFile file(path(name));
        QVERIFY2(file.open(), qPrintable(file.errorString()));
        QVERIFY(ReplacementFile::isTemporaryName(QFileInfo(file.temporaryPath()).fileName()));
        QVERIFY(file.commit());
        QCOMPARE(files(), QStringList{name});
    }
};

QTEST_GUILESS_MAIN(ReplacementFileTest)
#include "ReplacementFileTest.moc"
