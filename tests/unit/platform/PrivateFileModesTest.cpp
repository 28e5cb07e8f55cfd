// SPDX-License-Identifier: Apache-2.0
// Closing an existing data folder to other users: what changes, what is
// never followed, and what is left alone.

#include "PrivateFileModes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// lstat reports a link's own mode, not its target's. Masking with 07777 keeps the permission,
// setuid, setgid and sticky bits and drops the file type. A path that cannot be read gives
// mode_t(-1), which matches no expected mode.
mode_t modeOf(const QString& path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return mode_t(-1);
    return info.st_mode & 07777;
}

// One byte is written so the file is not empty. chmod sets the exact bits last, so the umask does
// not shape the result. Because of the && chain, each step runs only if the one before succeeded.
bool makeFile(const QString& path, mode_t mode)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1 && file.setPermissions(QFileDevice::ReadOwner)
        && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// mkpath makes any missing parents with the umask's default mode. Only the last folder in the path
// gets the given mode.
bool makeFolder(const QString& path, mode_t mode)
{
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace

class PrivateFileModesTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    // The data folder that closeTree repairs. m_outside holds what its links point to and must
    // come through unchanged.
    QString m_data;
    QString m_outside;

private slots:
    // Runs before each test. Both trees are removed and rebuilt, so every test starts from the
    // same modes even after an earlier test narrowed them.
    void init()
    {
        QVERIFY(m_root.isValid());
        m_data = m_root.filePath(QStringLiteral("data"));
        m_outside = m_root.filePath(QStringLiteral("outside"));
        QDir(m_data).removeRecursively();
        QDir(m_outside).removeRecursively();
        // An installation of an earlier version, made under umask 022.
        QVERIFY(makeFolder(m_data + QStringLiteral("/storage"), 0755));
        QVERIFY(makeFolder(m_data + QStringLiteral("/contents/deep/er"), 0775));
        // mkpath gave data and contents default modes, so both are set explicitly here.
        // contents/deep keeps whatever mode mkpath gave it.
        QVERIFY(::chmod(QFile::encodeName(m_data).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(m_data + QStringLiteral("/contents")).constData(), 0777) == 0);
        // Made read-only by the learner: narrowed, never made writable.
        QVERIFY(makeFolder(m_data + QStringLiteral("/kept"), 0555));
        QVERIFY(makeFile(m_data + QStringLiteral("/appLogs.txt"), 0644));
        QVERIFY(makeFile(m_data + QStringLiteral("/storage/temp"), 0644));
        QVERIFY(makeFile(m_data + QStringLiteral("/storage/temp-wal"), 0666));
        QVERIFY(makeFile(m_data + QStringLiteral("/contents/deep/er/tool.sh"), 0755));
        QVERIFY(makeFile(m_data + QStringLiteral("/contents/private.txt"), 0600));
        // What links point to is not the data folder's.
        QVERIFY(makeFolder(m_outside, 0755));
        QVERIFY(makeFile(m_outside + QStringLiteral("/file.txt"), 0644));
        QVERIFY(QFile::link(m_outside + QStringLiteral("/file.txt"), m_data + QStringLiteral("/link-to-file")));
        // One link to a file at the top and one to a folder two levels down, so the walk meets
        // both kinds.
        QVERIFY(QFile::link(m_outside, m_data + QStringLiteral("/contents/link-to-folder")));
    }

    void narrowsEverythingAndFollowsNoLink()
    {
        const PrivateFileModes::Repair repair = PrivateFileModes::closeTree(m_data);
        QVERIFY2(repair.problems.isEmpty(), qPrintable(repair.problems.join(QLatin1Char('\n'))));
        // Eleven entries are listed below. private.txt is already 0600, which leaves 10 changed;
        // the links are not counted.
        QCOMPARE(repair.changed, 10); // private.txt was already 0600

        // Group and other bits are cleared and owner bits are kept. For example, 0775 becomes 0700
        // and 0644 becomes 0600. tool.sh goes from 0755 to 0700 and keeps its execute bit, and
        // kept goes from 0555 to 0500, not 0700.
        const QList<QPair<QString, mode_t>> expected = {
            {QString(), 0700},
            {QStringLiteral("/storage"), 0700},
            {QStringLiteral("/contents"), 0700},
            {QStringLiteral("/contents/deep"), 0700},
            {QStringLiteral("/contents/deep/er"), 0700},
            {QStringLiteral("/kept"), 0500},
            {QStringLiteral("/appLogs.txt"), 0600},
            {QStringLiteral("/storage/temp"), 0600},
            {QStringLiteral("/storage/temp-wal"), 0600},
            {QStringLiteral("/contents/deep/er/tool.sh"), 0700},
            {QStringLiteral("/contents/private.txt"), 0600},
        };
        for (const auto& entry : expected)
            QCOMPARE(modeOf(m_data + entry.first), entry.second);
        // The targets of both links keep their modes, and the link itself is still a link, so no
        // link was followed or replaced.
        QCOMPARE(modeOf(m_outside), mode_t(0755));
        QCOMPARE(modeOf(m_outside + QStringLiteral("/file.txt")), mode_t(0644));
        QVERIFY(QFileInfo(m_data + QStringLiteral("/link-to-file")).isSymLink());

        // A second pass finds nothing to do.
        QCOMPARE(PrivateFileModes::closeTree(m_data).changed, 0);
    }

    void rootThatIsALinkIsNotFollowed()
    {
        const QString link = m_root.filePath(QStringLiteral("linked-data"));
        // m_root outlives each test and init does not remove this name, so an earlier link is
        // cleared first. QFile::link fails when the name already exists.
        QFile::remove(link);
        QVERIFY(QFile::link(m_outside, link));
        const PrivateFileModes::Repair repair = PrivateFileModes::closeTree(link);
        QCOMPARE(repair.changed, 0);
        QCOMPARE(repair.problems.size(), 1);
        // A root that is a link is reported as a problem instead of being walked, and the folder
        // it points to keeps 0755.
        QVERIFY(repair.problems.first().startsWith(QLatin1Char('\'') + link + QStringLiteral("' cannot be opened")));
        QCOMPARE(modeOf(m_outside), mode_t(0755));
    }

    void missingRootIsNothingToRepair()
    {
        // An absent root counts as nothing to do: no change and no problem.
        const PrivateFileModes::Repair repair = PrivateFileModes::closeTree(m_root.filePath(QStringLiteral("none")));
        QCOMPARE(repair.changed, 0);
        QVERIFY(repair.problems.isEmpty());
    }

    void entriesOfAnotherOwnerAreLeftAlone()
    {
        if (::getuid() != 0)
            QSKIP("giving a file to another user (chown to 65534) needs root");
        const QString theirs = m_data + QStringLiteral("/storage/theirs");
        QVERIFY(makeFile(theirs, 0644));
        QVERIFY(::chown(QFile::encodeName(theirs).constData(), 65534, 65534) == 0);
        const PrivateFileModes::Repair repair = PrivateFileModes::closeTree(m_data);
        // The other user's file stays at 0644 and no problem is reported for it. Its sibling temp
        // is still closed, so the walk goes on past that file.
        QVERIFY(repair.problems.isEmpty());
        QCOMPARE(modeOf(theirs), mode_t(0644));
        QCOMPARE(modeOf(m_data + QStringLiteral("/storage/temp")), mode_t(0600));
    }

    void newFilesAreClosedWhateverTheUmaskWas()
    {
        // With umask 0, QFile would create files as 0666 and mkdir would make folders 0777 unless
        // restrictNewFiles narrows them.
        const mode_t before = ::umask(0);
        PrivateFileModes::restrictNewFiles();
        const QString file = m_data + QStringLiteral("/new.txt");
        const QString folder = m_data + QStringLiteral("/new-folder");
        QFile created(file);
        // The result is only recorded here. Checks wait until the old umask is back, because a
        // failing QVERIFY returns at once and would leave umask 0 for the tests that follow.
        const bool made = created.open(QIODevice::WriteOnly) && QDir().mkdir(folder);
        ::umask(before);
        QVERIFY(made);
        QCOMPARE(modeOf(file), mode_t(0600));
        QCOMPARE(modeOf(folder), mode_t(0700));
    }
};

QTEST_GUILESS_MAIN(PrivateFileModesTest)

#include "PrivateFileModesTest.moc"
