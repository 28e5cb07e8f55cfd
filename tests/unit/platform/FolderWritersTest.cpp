// SPDX-License-Identifier: Apache-2.0
// Which folders on the way from a course folder to the root others can
// change. Only the folders below the test's own temporary folder are looked
// at: what lies above it is the machine's. Cases that need a folder of
// another user run as root (chown to 65534); elsewhere they are skipped.

#include "FolderWriters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns a Latin-1 literal into a QString, which keeps the data rows below short.
QString s(const char* text)
{
    return QString::fromLatin1(text);
}

} // namespace

// Each data row builds its own parent/course pair under the shared m_root. It then asks
// FolderWriters::othersWhoCanChange about the course and keeps only the lines about those two
// folders.
class FolderWritersTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;

private slots:
    void writers_data()
    {
        // The text after the last space is read as octal, so "other 0777" gives mode 0777. The
        // "other " prefix also makes the test hand the parent to uid 65534.
        QTest::addColumn<QString>("parentMode"); // "<octal>" or "other <octal>"
        QTest::addColumn<QString>("courseMode");
        QTest::addColumn<bool>("throughLink"); // the course is named through a link to it
        // Each entry is matched as a prefix of the line at the same index, so whatever follows in
        // the line is not checked. An empty list means no line about either folder.
        QTest::addColumn<QStringList>("expected"); // "course"/"parent" stand for the folders

        QTest::newRow("closed to others") << s("0755") << s("0755") << false << QStringList{};
        QTest::newRow("course open to every user")
            << s("0755") << s("0777") << false << QStringList{s("'course' can be written by every user (mode 0777)")};
        QTest::newRow("parent open to every user")
            << s("0777") << s("0700") << false << QStringList{s("'parent' can be written by every user (mode 0777)")};
        // With the sticky bit set, 01777 and 01770 are expected to give no line, even though
        // others may write.
        QTest::newRow("sticky and open to every user") << s("01777") << s("01777") << false << QStringList{};
        QTest::newRow("course writable by its group")
            << s("0755") << s("0775") << false << QStringList{s("'course' can be written by group")};
        QTest::newRow("sticky and writable by its group") << s("01770") << s("0700") << false << QStringList{};
        QTest::newRow("parent of another user")
            << s("other 0755") << s("0755") << false << QStringList{s("'parent' belongs to user")};
        QTest::newRow("parent of another user, open to every user")
            << s("other 0777") << s("0755") << false
            << QStringList{s("'parent' belongs to user"), s("'parent' can be written by every user (mode 0777)")};
        // Every line that starts with the base folder is kept. This row therefore also requires
        // that no line names base/link itself, only the real parent of the course.
        QTest::newRow("link to a course in a folder open to every user")
            << s("0777") << s("0755") << true << QStringList{s("'parent' can be written by every user (mode 0777)")};
    }

    void writers()
    {
        QFETCH(QString, parentMode);
        QFETCH(QString, courseMode);
        QFETCH(bool, throughLink);
        QFETCH(QStringList, expected);
        const bool other = parentMode.startsWith(QLatin1String("other "));
        if (other && ::getuid() != 0)
            QSKIP("needs root to give a folder to another user (uid 65534)");

        QVERIFY(m_root.isValid());
        // The row's data tag, with spaces turned to dashes, names its own folder. For example,
        // "closed to others" gives <m_root>/closed-to-others, so rows never share folders.
        const QString base = m_root.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        const QString parent = base + QStringLiteral("/parent");
        const QString course = parent + QStringLiteral("/course");
        QVERIFY(QDir().mkpath(course));
        // The course is changed before its parent, so the parent's new mode cannot stop the course
        // from being reached.
        QVERIFY(::chmod(QFile::encodeName(course).constData(), courseMode.toUInt(nullptr, 8)) == 0);
        QVERIFY(::chmod(QFile::encodeName(parent).constData(), parentMode.section(QLatin1Char(' '), -1).toUInt(nullptr, 8)) == 0);
        if (other)
            QVERIFY(::chown(QFile::encodeName(parent).constData(), 65534, 65534) == 0);
        QString named = course;
        if (throughLink) {
            named = base + QStringLiteral("/link");
            QVERIFY(QFile::link(course, named));
        }

        QStringList mine;
        // The current uid is the owner the function compares against. A chowned parent belongs to
        // 65534 instead.
        for (const QString& line : FolderWriters::othersWhoCanChange(named, uint(::getuid()))) {
            // Lines about m_root and the folders above it depend on the machine and are dropped.
            // Each full quoted path is replaced, closing quote included, so the parent's path,
            // which is a prefix of the course's, never rewrites part of a course line.
            if (line.startsWith(QLatin1Char('\'') + base))
                mine.append(QString(line).replace(QLatin1Char('\'') + course + QLatin1Char('\''), QStringLiteral("'course'"))
                                .replace(QLatin1Char('\'') + parent + QLatin1Char('\''), QStringLiteral("'parent'")));
        }
        // Comparing sizes first makes extra or missing lines fail. The failure message lists every
        // kept line.
        QCOMPARE(mine.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QVERIFY2(mine.at(i).startsWith(expected.at(i)), qPrintable(mine.join(QLatin1Char('\n'))));
    }

    // No filtering is done here: the single line for an absent path must match exactly, and
    // nothing may be said about its ancestors.
    void missingFolder()
    {
        const QString missing = m_root.filePath(QStringLiteral("none"));
        QCOMPARE(FolderWriters::othersWhoCanChange(missing, uint(::getuid())),
                 QStringList{QLatin1Char('\'') + missing + QStringLiteral("' does not exist")});
    }
};

QTEST_GUILESS_MAIN(FolderWritersTest)

#include "FolderWritersTest.moc"
