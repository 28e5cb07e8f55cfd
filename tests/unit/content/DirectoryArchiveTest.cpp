// SPDX-License-Identifier: Apache-2.0
// The reader a course folder run in place gets: entries are the folder's
// files, and no entry path reaches a file outside the folder.

#include "ArchiveException.h"
#include "DirectoryArchiveManager.h"

#include <QDir>
#include <QFile>
#include <QScopedPointer>
#include <QTemporaryDir>
#include <QtTest>

class DirectoryArchiveTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_root;

    void write(const QString& path, const QByteArray& content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_root = m_dir.filePath(QStringLiteral("course"));
        write(m_root + QStringLiteral("/wrapper/wrapper/index.html"), "<p>start</p>");
        write(m_root + QStringLiteral("/wrapper/wrapper/a b/é.txt"), "inner");
        // Beside the course folder: never reachable through it.
        write(m_dir.filePath(QStringLiteral("secret.txt")), "secret");
        write(m_dir.filePath(QStringLiteral("course-other/x.txt")), "neighbour");
    }

    void entries_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("content"); // null: missing

        QTest::newRow("start page") << "wrapper/wrapper/index.html" << QByteArray("<p>start</p>");
        QTest::newRow("blank and non-ASCII") << QString::fromUtf8("wrapper/wrapper/a b/é.txt") << QByteArray("inner");
        QTest::newRow("dots inside") << "wrapper/./wrapper/../wrapper/index.html" << QByteArray("<p>start</p>");
        QTest::newRow("missing") << "wrapper/wrapper/none.html" << QByteArray();
        QTest::newRow("a folder") << "wrapper/wrapper" << QByteArray();
        QTest::newRow("empty") << "" << QByteArray();
        QTest::newRow("parent") << "../secret.txt" << QByteArray();
        QTest::newRow("parent after a folder") << "wrapper/../../secret.txt" << QByteArray();
        QTest::newRow("neighbour with the same prefix") << "../course-other/x.txt" << QByteArray();
        QTest::newRow("absolute") << m_dir.filePath(QStringLiteral("secret.txt")) << QByteArray();
        QTest::newRow("root itself") << "." << QByteArray();
    }

    void entries()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, content);
        DirectoryArchiveManager reader(m_root);
        QCOMPARE(reader.fileExists(path), !content.isNull());
        if (content.isNull()) {
            QVERIFY_EXCEPTION_THROWN(reader.readFile(path), ArchiveException);
            QVERIFY_EXCEPTION_THROWN(delete reader.openFile(path), ArchiveException);
            return;
        }
        QCOMPARE(reader.readFile(path), content);
        QScopedPointer<QIODevice> device(reader.openFile(path));
        QVERIFY(device);
        QCOMPARE(device->readAll(), content);
    }

    void notAFolder()
    {
        QVERIFY_EXCEPTION_THROWN(DirectoryArchiveManager(m_dir.filePath(QStringLiteral("secret.txt"))),
                                 ArchiveException);
        QVERIFY_EXCEPTION_THROWN(DirectoryArchiveManager(m_dir.filePath(QStringLiteral("none"))), ArchiveException);
    }
};

QTEST_GUILESS_MAIN(DirectoryArchiveTest)
#include "DirectoryArchiveTest.moc"
