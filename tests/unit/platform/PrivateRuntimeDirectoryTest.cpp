// SPDX-License-Identifier: Apache-2.0
// Which directory the private files of a user go to, and when it is
// refused. Cases that need a directory of another user run as root (chown to
// 65534); elsewhere they are skipped.

#include "PrivateRuntimeDirectory.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The uid given to folders that must belong to another user. chown to it needs root.
constexpr uint kOtherUid = 65534;

QString s(const char* text)
{
    return QString::fromLatin1(text);
}

// Uses lstat, so a symbolic link reports its own mode. Only permission and special bits are kept,
// and -1 marks a path that could not be read.
mode_t modeOf(const QString& path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return mode_t(-1);
    return info.st_mode & 07777;
}

// mkdir with 0700 and then chmod sets the exact mode whatever the umask is. chown runs only for
// another owner, so non-root runs can still make their own folders. The call fails if the path
// already exists.
bool makeDirectory(const QString& path, mode_t mode, uint owner)
{
    const QByteArray name = QFile::encodeName(path);
    return ::mkdir(name.constData(), 0700) == 0 && ::chmod(name.constData(), mode) == 0
        && (owner == uint(::getuid()) || ::chown(name.constData(), owner, owner) == 0);
}

} // namespace

// Each row of resolution sets up a runtime folder and a fallback folder under its own base. It
// then checks which path PrivateRuntimeDirectory::resolve picks and what problem or note it
// reports.
class PrivateRuntimeDirectoryTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_runtime;  // a candidate for XDG_RUNTIME_DIR
    QString m_tmp;      // the temporary folder
    QString m_fallback; // <tmp>/daveri-<uid>
    // Read once when the test object is built. The fallback name and every ownership check use
    // this value.
    uint m_uid = uint(::getuid());

private slots:
    // Runs before each row and each test, and the data tag names a fresh base folder. m_runtime is
    // only named here; rows create it when they need it. The chmod results are not checked.
    void init()
    {
        QVERIFY(m_root.isValid());
        const QString base = m_root.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        QVERIFY(QDir().mkpath(base));
        ::chmod(QFile::encodeName(base).constData(), 0755); // others may enter, as /tmp and /run/user
        m_runtime = base + QStringLiteral("/runtime");
        m_tmp = base + QStringLiteral("/tmp");
        QVERIFY(QDir().mkpath(m_tmp));
        ::chmod(QFile::encodeName(m_tmp).constData(), 01777);
        m_fallback = m_tmp + QStringLiteral("/daveri-") + QString::number(m_uid);
    }

    void resolution_data()
    {
        // "own <mode>" and "other <mode>" create the folder. "relative" and "link" make the
        // variable wrong in those ways, and "unset" leaves it empty.
        QTest::addColumn<QString>("runtime"); // how $XDG_RUNTIME_DIR is set up
        // "own <mode>" and "other <mode>" create a folder. "link to other", "file" and "no tmp"
        // set up the other cases, and an empty value leaves the name free.
        QTest::addColumn<QString>("fallback"); // what already sits at <tmp>/daveri-<uid>
        QTest::addColumn<bool>("needsRoot");
        QTest::addColumn<QString>("usedPath"); // "runtime" or "fallback"
        // A problem means the result is refused. A note only explains why the runtime folder was
        // not used, while the fallback may still be usable.
        QTest::addColumn<QString>("problem"); // pattern; empty: usable
        QTest::addColumn<QString>("note"); // pattern; empty: none
        QTest::addColumn<QString>("parents"); // "<base|tmp> [other] <mode>": the parents' owner and mode

        // A null QString marks a column with nothing to set up or expect.
        const QString none;
        QTest::newRow("runtime dir of our own, 0700") << s("own 0700") << none << false << s("runtime") << none << none << none;
        QTest::newRow("unset: fallback made 0700") << s("unset") << none << false << s("fallback") << none << none << none;
        QTest::newRow("fallback of our own reused") << s("unset") << s("own 0700") << false << s("fallback") << none << none << none;
        // Rows with a note and no problem fall back because the runtime folder is refused, and the
        // fallback itself is fine.
        QTest::newRow("runtime dir open to others") << s("own 0755") << none << false << s("fallback") << none
                                                    << s("XDG_RUNTIME_DIR is not used: '.*/runtime' is open to other users \\(mode 0755\\)") << none;
        QTest::newRow("runtime dir relative") << s("relative") << none << false << s("fallback") << none
                                              << s("is not an absolute path") << none;
        QTest::newRow("runtime dir a link to a dir of our own") << s("link") << none << false << s("fallback") << none
                                                                << s("'.*/runtime' is a symbolic link") << none;
        QTest::newRow("runtime dir of another user") << s("other 0700") << none << true << s("fallback") << none
                                                     << s("belongs to user 65534, not to this user") << none;
        // With a problem, the reported path is still the fallback's; only usable() turns false.
        QTest::newRow("fallback made by another user") << s("unset") << s("other 0700") << true << s("fallback")
                                                       << s("'.*/daveri-\\d+' belongs to user 65534, not to this user \\(\\d+\\)") << none << none;
        QTest::newRow("fallback a link to another user's dir") << s("unset") << s("link to other") << true << s("fallback")
                                                               << s("'.*/daveri-\\d+' is a symbolic link") << none << none;
        QTest::newRow("fallback of our own, open to all") << s("unset") << s("own 0777") << false << s("fallback")
                                                          << s("is open to other users \\(mode 0777\\)") << none << none;
        QTest::newRow("fallback a plain file") << s("unset") << s("file") << false << s("fallback") << s("is not a directory") << none << none;
        // Removing tmp makes creating the fallback fail with ENOENT, and the pattern matches that
        // system text.
        QTest::newRow("temporary folder missing") << s("unset") << s("no tmp") << false << s("fallback")
                                                  << s("cannot be created: No such file or directory") << none << none;

        // Where the directory lives: nobody but root and this user may
        // rename or remove it there.
        QTest::newRow("fallback in a folder open to all, not sticky")
            << s("unset") << none << false << s("fallback")
            << s("'.*/tmp' may be written by other users and is not sticky \\(mode 0777\\)") << none << s("tmp 0777");
        // Mode 0770 also counts as writable by others, since the group may write.
        QTest::newRow("fallback in a group-writable folder, not sticky")
            << s("unset") << none << false << s("fallback")
            << s("'.*/tmp' may be written by other users and is not sticky \\(mode 0770\\)") << none << s("tmp 0770");
        QTest::newRow("fallback of our own in a folder open to all, not sticky")
            << s("unset") << s("own 0700") << false << s("fallback")
            << s("'.*/tmp' may be written by other users and is not sticky") << none << s("tmp 0777");
        // A sticky bit is not enough when the folder belongs to someone who is neither this user
        // nor root.
        QTest::newRow("fallback in a sticky folder of another user")
            << s("unset") << none << true << s("fallback")
            << s("'.*/tmp' belongs to user 65534, neither to this user \\(\\d+\\) nor to root") << none
            << s("tmp other 01777");
        // Here the fallback already exists and is ours, so the parent's owner alone causes the
        // refusal.
        QTest::newRow("fallback in a closed folder of another user")
            << s("unset") << s("own 0700") << true << s("fallback") << s("'.*/tmp' belongs to user 65534") << none
            << s("tmp other 0755");
        // Checks on the runtime folder's parent only send resolve to the fallback with a note; tmp
        // itself is still fine.
        QTest::newRow("runtime dir in a folder of another user")
            << s("own 0700") << none << true << s("fallback") << none
            << s("XDG_RUNTIME_DIR is not used: '.*' belongs to user 65534, neither to this user") << s("base other 0755");
        QTest::newRow("runtime dir in a folder open to all, not sticky")
            << s("own 0700") << none << false << s("fallback") << none
            << s("XDG_RUNTIME_DIR is not used: '.*' may be written by other users and is not sticky") << s("base 0777");
        // A sticky parent that is open to everyone is accepted for the runtime folder.
        QTest::newRow("runtime dir in a sticky folder open to all")
            << s("own 0700") << none << false << s("runtime") << none << none << s("base 01777");
    }

    void resolution()
    {
        QFETCH(QString, runtime);
        QFETCH(QString, fallback);
        QFETCH(bool, needsRoot);
        QFETCH(QString, usedPath);
        QFETCH(QString, problem);
        QFETCH(QString, note);
        QFETCH(QString, parents);
        if (needsRoot && ::getuid() != 0)
            QSKIP("needs root to make a directory of another user (uid 65534)");

        // Stays empty for "unset". The value is passed straight to resolve, and the environment is
        // not touched.
        QString runtimeVariable;
        if (runtime.startsWith(QLatin1String("own ")) || runtime.startsWith(QLatin1String("other "))) {
            // "own 0755".section(' ', 1) is "0755", which is read as octal 493. "own" picks this
            // uid and "other" picks kOtherUid.
            QVERIFY(makeDirectory(m_runtime, mode_t(runtime.section(QLatin1Char(' '), 1).toUInt(nullptr, 8)),
                                  runtime.startsWith(QLatin1String("own")) ? m_uid : kOtherUid));
            runtimeVariable = m_runtime;
        } else if (runtime == QLatin1String("relative")) {
            runtimeVariable = QStringLiteral("run/user");
        } else if (runtime == QLatin1String("link")) {
            // The link points to a real folder of our own with mode 0700, so only the link itself
            // can be the reason for refusal.
            QVERIFY(makeDirectory(m_runtime + QStringLiteral("-real"), 0700, m_uid));
            QVERIFY(QFile::link(m_runtime + QStringLiteral("-real"), m_runtime));
            runtimeVariable = m_runtime;
        }

        // Named outside the branches so the checks at the end can look at it.
        const QString theirs = m_tmp + QStringLiteral("/theirs");
        if (fallback.startsWith(QLatin1String("own ")) || fallback.startsWith(QLatin1String("other "))) {
            QVERIFY(makeDirectory(m_fallback, mode_t(fallback.section(QLatin1Char(' '), 1).toUInt(nullptr, 8)),
                                  fallback.startsWith(QLatin1String("own")) ? m_uid : kOtherUid));
        } else if (fallback == QLatin1String("link to other")) {
            QVERIFY(makeDirectory(theirs, 0700, kOtherUid));
            QVERIFY(QFile::link(theirs, m_fallback));
        } else if (fallback == QLatin1String("file")) {
            // Opening for writing creates an empty plain file at the fallback name.
            QFile file(m_fallback);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (fallback == QLatin1String("no tmp")) {
            QVERIFY(QDir(m_tmp).removeRecursively());
        }

        // Applied after the folders inside were made, so the new mode or owner cannot get in the
        // way of making them.
        if (!parents.isEmpty()) {
            const QStringList words = parents.split(QLatin1Char(' '));
            // "tmp" picks m_tmp and "base" picks the folder holding m_runtime. The last word is
            // the octal mode, and "other" anywhere hands the folder to kOtherUid.
            const QString folder = words.first() == QLatin1String("tmp") ? m_tmp : QFileInfo(m_runtime).path();
            const QByteArray name = QFile::encodeName(folder);
            QVERIFY(::chmod(name.constData(), mode_t(words.last().toUInt(nullptr, 8))) == 0);
            if (words.contains(QStringLiteral("other")))
                QVERIFY(::chown(name.constData(), kOtherUid, kOtherUid) == 0);
        }

        const PrivateRuntimeDirectory::Resolution resolution =
            PrivateRuntimeDirectory::resolve(runtimeVariable, m_tmp, m_uid);
        // Compared whether or not the result is usable, since refused rows still report the path
        // they refused.
        QCOMPARE(resolution.path, usedPath == QLatin1String("runtime") ? m_runtime : m_fallback);
        if (problem.isEmpty()) {
            QVERIFY2(resolution.usable(), qPrintable(resolution.problem));
            // A usable directory must have exactly mode 0700, read with lstat.
            QCOMPARE(modeOf(resolution.path), mode_t(usedPath == QLatin1String("runtime") ? 0700 : 0700));
        } else {
            QVERIFY(!resolution.usable());
            // Patterns are regular expressions, hence the escaped parentheses and the .* that
            // stands for the temporary path.
            QVERIFY2(QRegularExpression(problem).match(resolution.problem).hasMatch(), qPrintable(resolution.problem));
        }
        if (note.isEmpty())
            QCOMPARE(resolution.note, QString());
        else
            QVERIFY2(QRegularExpression(note).match(resolution.note).hasMatch(), qPrintable(resolution.note));
        // Nothing of another user's was changed, and nothing made there.
        if (fallback == QLatin1String("link to other")) {
            // The other user's folder keeps 0700 and stays empty, so nothing was made through the
            // link.
            QCOMPARE(modeOf(theirs), mode_t(0700));
            QCOMPARE(QDir(theirs).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        }
    }

    // The directory is swapped for a link to someone else's folder after it
    // was opened (what a writer of its parent could do between the check and
    // the use): everything still lands in the directory that was checked,
    // nothing in the other folder, and the swapped path is refused from then
    // on.
    void swappedDirectoryGetsNothing()
    {
        // base holds m_runtime, and the moved folder and the other folder are made beside it.
        const QString base = QFileInfo(m_runtime).path();
        QVERIFY(makeDirectory(m_runtime, 0700, m_uid));
        // The old value is kept so it can be restored. A null array means the variable was unset
        // rather than set to an empty value.
        const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime));
        // Both calls read the XDG_RUNTIME_DIR set just above. The anchored path goes through
        // /proc/self/fd and names the folder by an open descriptor, so it keeps naming the same
        // folder after a rename.
        const QString directory = PrivateRuntimeDirectory::path();
        const QString anchored = PrivateRuntimeDirectory::anchoredPath();
        QCOMPARE(directory, m_runtime);
        QVERIFY(anchored.startsWith(QStringLiteral("/proc/self/fd/")));

        const QString moved = base + QStringLiteral("/runtime-moved");
        const QString theirs = base + QStringLiteral("/theirs");
        // The checked folder is renamed away, and its old name becomes a link to a folder open to
        // everyone. That folder is made by us, so no root is needed.
        QVERIFY(QDir().rename(m_runtime, moved));
        QVERIFY(makeDirectory(theirs, 0777, m_uid));
        QVERIFY(QFile::link(theirs, m_runtime));

        // A copy made under the name the caller was given, then renamed to
        // its final name; a lock made under the anchored name.
        QFile copy;
        // Given the old name, which now leads through the link. The file must still be made in the
        // moved folder.
        const QString made = PrivateRuntimeDirectory::createExclusiveFile(directory, QStringLiteral("copy"), copy,
                                                                          QIODevice::WriteOnly);
        QVERIFY(!made.isEmpty());
        copy.close();
        QVERIFY(PrivateRuntimeDirectory::renameIntoPlace(made, directory + QStringLiteral("/copy.txt")));
        // A lock opened through the anchored path lands in the folder that was opened, wherever
        // that folder now sits.
        QFile lock(anchored + QStringLiteral("/guard.lock"));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.close();

        // Taken while XDG_RUNTIME_DIR still names the swapped path, so the link is seen. The
        // variable is restored before any check can return early.
        const PrivateRuntimeDirectory::Resolution now = PrivateRuntimeDirectory::current();
        if (oldRuntime.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", oldRuntime);

        // entryList sorts by name. The moved folder holds only the renamed copy and the lock, with
        // no leftover temporary name, while theirs holds nothing.
        QCOMPARE(QDir(theirs).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QCOMPARE(QDir(moved).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({QStringLiteral("copy.txt"), QStringLiteral("guard.lock")}));
        QVERIFY2(now.note.contains(QStringLiteral("is a symbolic link")), qPrintable(now.note));
        // The linked name is no longer handed out as the directory.
        QVERIFY(now.path != m_runtime);
    }

    // Files are created new, 0600 whatever the umask, never at a name that
    // exists; renaming into place replaces a link instead of writing through.
    void exclusiveFiles()
    {
        QVERIFY(makeDirectory(m_fallback, 0700, m_uid));
        // With umask 0, a 0600 result shows that createExclusiveFile sets the mode itself.
        const mode_t oldMask = ::umask(0);
        QFile first;
        QFile second;
        const QString firstPath =
            PrivateRuntimeDirectory::createExclusiveFile(m_fallback, QStringLiteral("copy"), first, QIODevice::WriteOnly);
        // Asking twice with the same base name must give two distinct files, so an existing name
        // is never reused.
        const QString secondPath =
            PrivateRuntimeDirectory::createExclusiveFile(m_fallback, QStringLiteral("copy"), second, QIODevice::ReadWrite);
        ::umask(oldMask);
        QVERIFY(!firstPath.isEmpty() && !secondPath.isEmpty());
        QVERIFY(firstPath != secondPath);
        // The created name is the base name followed by a dot and a generated ending.
        QVERIFY(firstPath.startsWith(m_fallback + QStringLiteral("/copy.")));
        QCOMPARE(modeOf(firstPath), mode_t(0600));
        // The QFile is handed back already open in the mode that was asked for.
        QCOMPARE(first.write("data"), qint64(4));
        first.close();

        // victim lies outside the fallback folder, and target is made a link to it.
        QFile victim(m_tmp + QStringLiteral("/victim"));
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("untouched");
        victim.close();
        const QString target = m_fallback + QStringLiteral("/target");
        QVERIFY(QFile::link(victim.fileName(), target));
        // Renaming replaces the link itself, so target becomes a plain file and victim keeps its
        // bytes.
        QVERIFY(PrivateRuntimeDirectory::renameIntoPlace(firstPath, target));
        QVERIFY(!QFileInfo(target).isSymLink());
        QVERIFY(victim.open(QIODevice::ReadOnly));
        QCOMPARE(victim.readAll(), QByteArray("untouched"));

        QString error;
        QFile none;
        // In an absent folder the result is empty, and the optional error string gets the system's
        // ENOENT text.
        QVERIFY(PrivateRuntimeDirectory::createExclusiveFile(m_tmp + QStringLiteral("/absent"), QStringLiteral("x"),
                                                            none, QIODevice::WriteOnly, &error).isEmpty());
        QVERIFY2(error.contains(QLatin1String("No such file or directory")), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(PrivateRuntimeDirectoryTest)

#include "PrivateRuntimeDirectoryTest.moc"
