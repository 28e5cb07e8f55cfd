// SPDX-License-Identifier: Apache-2.0
// The session part of the single-instance identity, from fixture files in
// place of /proc/self/sessionid.

#include "SessionIdentity.h"

#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

class SessionIdentityTest : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void fromFile_data()
    {
        // Fallback that every row without a usable session expects: "u" followed by the user id in
        // hexadecimal, so uid 1000 would give "u3e8".
        const QString user = QStringLiteral("u") + QString::number(::getuid(), 16);
        QTest::addColumn<QByteArray>("content"); // "missing": no file at all
        QTest::addColumn<QString>("expected");
        QTest::newRow("session 1") << QByteArray("1") << QStringLiteral("1");
        // The decimal 255 is read past its trailing line feed and comes back in hexadecimal as
        // "ff".
        QTest::newRow("session in hexadecimal, line feed") << QByteArray("255\n") << QStringLiteral("ff");
        QTest::newRow("largest real session") << QByteArray("4294967294") << QStringLiteral("fffffffe");
        // 4294967295, one above the largest real session, counts as no session and falls back to
        // the user identity.
        QTest::newRow("no session reported") << QByteArray("4294967295") << user;
        QTest::newRow("missing file") << QByteArray("missing") << user;
        QTest::newRow("empty file") << QByteArray() << user;
        QTest::newRow("not a number") << QByteArray("abc") << user;
        QTest::newRow("negative") << QByteArray("-1") << user;
    }

    void fromFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        // Each row writes its own file, named after its data tag, so no row reads another's
        // content; the "missing" row leaves the path absent.
        const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
        if (content != "missing") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        QCOMPARE(SessionIdentity::fromFile(path), expected);
    }

    void currentIsStable()
    {
        // current() must agree with reading the real kernel file, whatever that holds, and must
        // not be empty, because the user fallback covers an unset session.
        QCOMPARE(SessionIdentity::current(), SessionIdentity::fromFile(QStringLiteral("/proc/self/sessionid")));
        QVERIFY(!SessionIdentity::current().isEmpty());
    }
};

QTEST_GUILESS_MAIN(SessionIdentityTest)
#include "SessionIdentityTest.moc"
