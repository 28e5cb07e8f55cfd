// SPDX-License-Identifier: Apache-2.0
// Whole-archive extraction with real zip files.
#include "FileSizeLimit.h"
#include "ZipExtractionThread.h"
#include "ZipFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace ZipFixtures;

using Progress = QList<QPair<int, int>>;

namespace {

// Collects what one extraction reports, in order.
struct Report
{
    // The spies connect when the Report is built, so it has to exist before start() and records
    // only signals sent after that; a second Report on the same thread starts with empty lists.
    explicit Report(ZipExtractionThread* thread)
        : progress(thread, &ZipExtractionThread::zipProgress)
        , error(thread, &ZipExtractionThread::zipError)
        , finish(thread, &ZipExtractionThread::zipFinish)
        , abort(thread, &ZipExtractionThread::onAbort)
    {
    }

    // Turns each recorded zipProgress emission into a pair of its first two arguments: the entry
    // total first, then the count reached. For example, a 120-entry archive yields pairs such as
    // (120, 0) and (120, 51).
    Progress progressList() const
    {
        Progress list;
        for (const QList<QVariant>& args : progress)
            list.append({args.at(0).toInt(), args.at(1).toInt()});
        return list;
    }

    // Returns -1 when zipError never fired, so a test can compare against -1 to mean "no error".
    // Otherwise it returns the first error's ExtractionError as an int; any later errors are
    // ignored.
    int errorCode() const
    {
        return error.isEmpty() ? -1 : int(error.first().first().value<ZipExtractionThread::ExtractionError>());
    }

    // One spy per signal; onAbort gets its own spy because an abort is also reported through
    // zipError.
    QSignalSpy progress;
    QSignalSpy error;
    QSignalSpy finish;
    QSignalSpy abort;
};

// Returns false if the worker has not ended within 60 seconds, so a hung extraction fails the test
// instead of blocking it forever.
bool waitDone(ZipExtractionThread& thread)
{
    // The signals are queued to this thread; run the loop until the thread
    // ended and everything it sent is delivered.
    if (!thread.wait(60000))
        return false;
    // Queued signals reach the spies only while this thread's event loop runs; without these calls
    // the spies would still be empty after wait().
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return true;
}

// Builds count entries named "dir<i%7>/file<i>.txt", each holding size copies of one letter. For
// example, i = 8 gives "dir1/file8.txt" with 100 bytes of 'i'. Names stay unique through i, and
// there are at most seven distinct folders.
QList<QPair<QString, QByteArray>> numberedEntries(int count, int size = 100)
{
    QList<QPair<QString, QByteArray>> entries;
    for (int i = 0; i < count; ++i)
        entries.append({QStringLiteral("dir%1/file%2.txt").arg(i % 7).arg(i), QByteArray(size, char('a' + i % 26))});
    return entries;
}

} // namespace

// QtTest runs each private slot as a test function and calls init() before every one, so each test
// begins with a new, empty temporary directory.
class ZipExtractionThreadTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void progressScheduleAndContent();
    void refusesSecondStartWhileRunning();
    void abortStopsBeforeNextEntry();
    void abortBeforeStartIsCleared();
    void archiveOutcomes_data();
    void archiveOutcomes();
    void backslashNames_data();
    void backslashNames();
    void existingSubdirectoriesRemoved();
    void linkedSubdirectoryIsNotFollowed();
    void entryLeavingTarget_data();
    void entryLeavingTarget();
    void targetAboveKeptDirectory_data();
    void targetAboveKeptDirectory();
    void unreadableEntryStops_data();
    void unreadableEntryStops();
    void entryThatCannotBeWritten();

private:
    // Replaced on every init(); resetting deletes the previous QTemporaryDir, which by default
    // removes its directory along with everything the last test wrote into it.
    QScopedPointer<QTemporaryDir> m_dir;
    // Resolves a relative name inside the current temporary directory. All archives, targets and
    // links in these tests sit below it.
    QString path(const QString& name) const { return m_dir->filePath(name); }
};

void ZipExtractionThreadTest::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

// The archive holds 118 numbered entries plus "empty/" and "top.txt", 120 in total. Progress is
// expected at the start (0), after the first entry (1), then every 50 entries (51, 101) and at the
// end (120). The target "out/units/u1" does not exist beforehand, so its missing parents must be
// created.
void ZipExtractionThreadTest::progressScheduleAndContent()
{
    auto entries = numberedEntries(118);
    entries.prepend({QStringLiteral("empty/"), QByteArray()});
    entries.append({QStringLiteral("top.txt"), QByteArray("top")});
    QVERIFY(makeZip(path(QStringLiteral("a.zip")), entries));

    ZipExtractionThread thread;
    Report report(&thread);
    QVERIFY(thread.start(path(QStringLiteral("a.zip")), path(QStringLiteral("out/units/u1"))));
    QVERIFY(waitDone(thread));

    QCOMPARE(report.progressList(), (Progress{{120, 0}, {120, 1}, {120, 51}, {120, 101}, {120, 120}}));
    QCOMPARE(report.error.size(), 0);
    QCOMPARE(report.finish.size(), 1);
    // zipFinish carries the target as an absolute path, not the path as it was passed in.
    QCOMPARE(report.finish.first().first().toString(), QDir(path(QStringLiteral("out/units/u1"))).absolutePath());
    QVERIFY(QFileInfo(path(QStringLiteral("out/units/u1/empty"))).isDir());
    for (const auto& e : qAsConst(entries)) {
        // Directory entries have no content to compare; only their folder is checked, above.
        if (!e.first.endsWith(QLatin1Char('/')))
            QCOMPARE(readFile(path(QStringLiteral("out/units/u1/") + e.first)), e.second);
    }
}

// 3000 entries of 2000 bytes each keep the first extraction running while the second start() is
// tried. The refused call must change neither the archive path nor anything on disk.
void ZipExtractionThreadTest::refusesSecondStartWhileRunning()
{
    QVERIFY(makeZip(path(QStringLiteral("big.zip")), numberedEntries(3000, 2000)));
    QVERIFY(makeZip(path(QStringLiteral("other.zip")), numberedEntries(3)));

    ZipExtractionThread thread;
    Report report(&thread);
    QVERIFY(thread.start(path(QStringLiteral("big.zip")), path(QStringLiteral("out"))));
    QVERIFY(!thread.start(path(QStringLiteral("other.zip")), path(QStringLiteral("elsewhere"))));
    QCOMPARE(thread.archivePath(), path(QStringLiteral("big.zip")));
    QVERIFY(waitDone(thread));

    QCOMPARE(report.finish.size(), 1);
    // Only the big archive is reported, and it ends at its full count.
    QCOMPARE(report.progressList().last(), qMakePair(3000, 3000));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("elsewhere"))));
}

// Progress reaches 1 after the first entry. The abort flag is set inside the worker at that
// moment, and the worker has to notice it before extracting the second entry.
void ZipExtractionThreadTest::abortStopsBeforeNextEntry()
{
    QVERIFY(makeZip(path(QStringLiteral("a.zip")), numberedEntries(120)));
    ZipExtractionThread thread;
    Report report(&thread);
    // Asked from the worker itself right after the first entry, so the
    // point where it stops is known.
    connect(&thread, &ZipExtractionThread::zipProgress, &thread,
            [&thread](int, int progress) {
                if (progress == 1)
                    thread.abort();
            },
            Qt::DirectConnection);
    QVERIFY(thread.start(path(QStringLiteral("a.zip")), path(QStringLiteral("out"))));
    QVERIFY(waitDone(thread));

    // An abort produces onAbort once and a zipError with code Aborted, but no zipFinish; file0 is
    // on disk, file1 is not.
    QCOMPARE(report.progressList(), (Progress{{120, 0}, {120, 1}}));
    QCOMPARE(report.abort.size(), 1);
    QCOMPARE(report.errorCode(), int(ZipExtractionThread::Aborted));
    QCOMPARE(report.finish.size(), 0);
    QVERIFY(QFileInfo::exists(path(QStringLiteral("out/dir0/file0.txt"))));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("out/dir1/file1.txt"))));
}

// An abort asked for while nothing runs must not carry over. start() has to clear the flag, or the
// first entry would end the run.
void ZipExtractionThreadTest::abortBeforeStartIsCleared()
{
    QVERIFY(makeZip(path(QStringLiteral("a.zip")), numberedEntries(3)));
    ZipExtractionThread thread;
    Report report(&thread);
    thread.abort(); // nothing runs: only the flag is set
    QVERIFY(thread.start(path(QStringLiteral("a.zip")), path(QStringLiteral("out"))));
    QVERIFY(waitDone(thread));
    QCOMPARE(report.abort.size(), 0);
    QCOMPARE(report.finish.size(), 1);

    // The thread object is reused for the next extraction.
    QVERIFY(thread.start(path(QStringLiteral("a.zip")), path(QStringLiteral("out2"))));
    QVERIFY(waitDone(thread));
    // Both runs share one Report, so its finish count adds up across them.
    QCOMPARE(report.finish.size(), 2);
}

// Each row names how a.zip is prepared, whether the target's parent is blocked, the expected error
// code (0 for success) and the exact progress list.
void ZipExtractionThreadTest::archiveOutcomes_data()
{
    QTest::addColumn<QString>("archive"); // missing, text, truncated, (prefixed) empty, one entry
    QTest::addColumn<bool>("targetBlocked"); // a file stands where the target's parent should be
    QTest::addColumn<int>("code");           // 0: finishes
    QTest::addColumn<Progress>("progress");

    // "missing" matches no branch in archiveOutcomes, so a.zip is never written.
    QTest::newRow("missing") << QStringLiteral("missing") << false << int(ZipExtractionThread::ArchiveNotFound) << Progress{};
    QTest::newRow("not a zip") << QStringLiteral("text") << false << int(ZipExtractionThread::ArchiveNotOpened) << Progress{};
    QTest::newRow("truncated") << QStringLiteral("truncated") << false << int(ZipExtractionThread::ArchiveNotOpened)
                               << Progress{};
    // An archive without entries is no damage: start and end are reported.
    QTest::newRow("empty archive") << QStringLiteral("empty") << false << 0 << Progress{{0, 0}, {0, 0}};
    QTest::newRow("empty archive after a prefix") << QStringLiteral("prefixed empty") << false << 0
                                                  << Progress{{0, 0}, {0, 0}};
    // The archive is looked for first; a target that cannot be made fails
    // with the first entry that cannot be written.
    QTest::newRow("missing, target cannot be made") << QStringLiteral("missing") << true
                                                    << int(ZipExtractionThread::ArchiveNotFound) << Progress{};
    // Progress reaches (1, 0) because the archive opened; writing its single entry then fails, so
    // (1, 1) never comes.
    QTest::newRow("target cannot be made") << QStringLiteral("one entry") << true
                                           << int(ZipExtractionThread::WriteFailed) << Progress{{1, 0}};
}

void ZipExtractionThreadTest::archiveOutcomes()
{
    QFETCH(QString, archive);
    QFETCH(bool, targetBlocked);
    QFETCH(int, code);
    QFETCH(Progress, progress);
    const QString zip = path(QStringLiteral("a.zip"));
    // The row name selects how a.zip is made; any name outside these branches leaves it absent.
    if (archive == QLatin1String("text"))
        QVERIFY(writeFile(zip, "this is plain text, not a zip archive"));
    else if (archive == QLatin1String("truncated"))
        QVERIFY(writeFile(zip, QByteArray("PK\x03\x04\x14\x00\x00\x00", 8)));
    else if (archive.endsWith(QLatin1String("empty"))) {
        QVERIFY(makeZip(zip, QList<Entry>{}));
        if (archive.startsWith(QLatin1String("prefixed")))
            QVERIFY(writeFile(zip, "STUB" + readFile(zip)));
    }
    else if (archive == QLatin1String("one entry"))
        QVERIFY(makeZip(zip, QList<QPair<QString, QByteArray>>{{QStringLiteral("x.txt"), "x"}}));
    // A plain file named "out" means the folder "out/deep" can never be created.
    if (targetBlocked)
        QVERIFY(writeFile(path(QStringLiteral("out")), "a file, not a folder"));

    ZipExtractionThread thread;
    Report report(&thread);
    QVERIFY(thread.start(zip, path(QStringLiteral("out/deep"))));
    QVERIFY(waitDone(thread));
    QCOMPARE(report.progressList(), progress);
    if (code == 0) {
        QCOMPARE(report.error.size(), 0);
        QCOMPARE(report.finish.size(), 1);
        QCOMPARE(report.finish.first().first().toString(), QDir(path(QStringLiteral("out/deep"))).absolutePath());
    } else {
        QCOMPARE(report.error.size(), 1);
        QCOMPARE(report.errorCode(), code);
        QCOMPARE(report.finish.size(), 0);
    }
    // Made before the archive is looked at, where it can be made.
    QCOMPARE(QFileInfo(path(QStringLiteral("out/deep"))).isDir(), !targetBlocked);
}

// Backslashes in entry names act as folder separators. A name counts as a directory entry only
// when it ends in "/".
void ZipExtractionThreadTest::backslashNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code"); // 0: finishes
    QTest::addColumn<QString>("file"); // written with the entry's content, below out
    QTest::addColumn<QString>("dir");  // made, below out

    QTest::newRow("file") << QStringLiteral("win\\sub\\file.txt") << 0 << QStringLiteral("win/sub/file.txt") << QString();
    QTest::newRow("directory entry") << QStringLiteral("win\\sub/") << 0 << QString() << QStringLiteral("win/sub");
    // Only a name ending in "/" is a directory entry; this one is a file
    // whose path names a folder, and no file can be written there.
    QTest::newRow("file named like a folder") << QStringLiteral("win\\sub\\") << int(ZipExtractionThread::WriteFailed)
                                              << QString() << QString();
}

void ZipExtractionThreadTest::backslashNames()
{
    QFETCH(QString, name);
    QFETCH(int, code);
    QFETCH(QString, file);
    QFETCH(QString, dir);
    // Directory entries get no data; file entries get "windows".
    const QByteArray content = name.endsWith(QLatin1Char('/')) ? QByteArray() : QByteArray("windows");
    QVERIFY(makeZip(path(QStringLiteral("a.zip")), QList<QPair<QString, QByteArray>>{{name, content}}));
    ZipExtractionThread thread;
    Report report(&thread);
    QVERIFY(thread.start(path(QStringLiteral("a.zip")), path(QStringLiteral("out"))));
    QVERIFY(waitDone(thread));
    // In the success rows no zipError may appear at all, which errorCode reports as -1.
    QCOMPARE(report.errorCode(), code == 0 ? -1 : code);
    QCOMPARE(report.finish.size(), code == 0 ? 1 : 0);
    if (!file.isEmpty())
        QCOMPARE(readFile(path(QStringLiteral("out/") + file)), content);
    if (!dir.isEmpty())
        QVERIFY(QFileInfo(path(QStringLiteral("out/") + dir)).isDir());
    // In no row may the backslash name end up as a file called "sub", whether the run succeeds or
    // fails.
    QVERIFY(!QFileInfo(path(QStringLiteral("out/win/sub"))).isFile());
}

// Before extracting, subdirectories of the target are removed (old) unless their names start with
// a dot (.hidden). Loose files stay unless an entry of the same name replaces them.
void ZipExtractionThreadTest::existingSubdirectoriesRemoved()
{
    QVERIFY(QDir().mkpath(path(QStringLiteral("out/old/deeper"))));
    QVERIFY(QDir().mkpath(path(QStringLiteral("out/.hidden"))));
    QVERIFY(writeFile(path(QStringLiteral("out/old/deeper/x.txt")), "old"));
    QVERIFY(writeFile(path(QStringLiteral("out/.hidden/keep.txt")), "hidden"));
    QVERIFY(writeFile(path(QStringLiteral("out/stays.txt")), "stays"));
    QVERIFY(writeFile(path(QStringLiteral("out/replaced.txt")), "before"));
    QVERIFY(makeZip(path(QStringLiteral("a.zip")),
                    QList<QPair<QString, QByteArray>>{{QStringLiteral("replaced.txt"), "after"},
                                                      {QStringLiteral("new/n.txt"), "new"}}));

    ZipExtractionThread thread;
    Report report(&thread);
    QVERIFY(thread.start(path(QStringLiteral("a.zip")), path(QStringLiteral("out"))));
    QVERIFY(waitDone(thread));
    QCOMPARE(report.finish.size(), 1);
    // The whole "old" tree goes, including deeper/x.txt, even though no entry names it.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("out/old"))));
    QCOMPARE(readFile(path(QStringLiteral("out/.hidden/keep.txt"))), QByteArray("hidden"));
    QCOMPARE(readFile(path(QStringLiteral("out/stays.txt"))), QByteArray("stays"));
    QCOMPARE(readFile(path(QStringLiteral("out/replaced.txt"))), QByteArray("after"));
    QCOMPARE(readFile(path(QStringLiteral("out/new/n.txt"))), QByteArray("new"));
}

// out/link points to a directory and out/top.txt points to a file, both outside the target. The
// archive writes through both names.
void ZipExtractionThreadTest::linkedSubdirectoryIsNotFollowed()
{
    // A link in the target to a directory elsewhere: clearing the target
    // removes the link, not what it points to, and writing never goes
    // through it.
    QVERIFY(QDir().mkpath(path(QStringLiteral("elsewhere"))));
    QVERIFY(writeFile(path(QStringLiteral("elsewhere/precious.txt")), "precious"));
    QVERIFY(writeFile(path(QStringLiteral("elsewhere/file.txt")), "untouched"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("out"))));
    QVERIFY(QFile::link(path(QStringLiteral("elsewhere")), path(QStringLiteral("out/link"))));
    QVERIFY(QFile::link(path(QStringLiteral("elsewhere/file.txt")), path(QStringLiteral("out/top.txt"))));
    QVERIFY(makeZip(path(QStringLiteral("a.zip")),
                    QList<QPair<QString, QByteArray>>{{QStringLiteral("link/file.txt"), "from zip"},
                                                      {QStringLiteral("top.txt"), "top from zip"}}));

    ZipExtractionThread thread;
    Report report(&thread);
    QVERIFY(thread.start(path(QStringLiteral("a.zip")), path(QStringLiteral("out"))));
    QVERIFY(waitDone(thread));
    QCOMPARE(report.finish.size(), 1);
    QCOMPARE(readFile(path(QStringLiteral("elsewhere/precious.txt"))), QByteArray("precious"));
    QCOMPARE(readFile(path(QStringLiteral("elsewhere/file.txt"))), QByteArray("untouched"));
    // The link is gone, and a real folder of that name now holds the entry.
    QVERIFY(!QFileInfo(path(QStringLiteral("out/link"))).isSymLink());
    QCOMPARE(readFile(path(QStringLiteral("out/link/file.txt"))), QByteArray("from zip"));
    // top.txt is replaced as a plain file, while the file the link pointed to keeps "untouched".
    QCOMPARE(readFile(path(QStringLiteral("out/top.txt"))), QByteArray("top from zip"));
}

// An empty placedAt means the entry must be refused with WriteFailed. Otherwise it names where,
// below t/out, the entry must land.
void ZipExtractionThreadTest::entryLeavingTarget_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("placedAt"); // below t/out; empty: refused

    QTest::newRow("parent") << QStringLiteral("../evil.txt") << QString();
    QTest::newRow("deep climb") << QStringLiteral("a/../../evil.txt") << QString();
    QTest::newRow("backslash climb") << QStringLiteral("..\\evil.txt") << QString();
    QTest::newRow("absolute climb") << QStringLiteral("/../evil.txt") << QString();
    QTest::newRow("climbing directory") << QStringLiteral("../evildir/") << QString();
    // "a/../evil.txt" climbs only back to the target itself, so it resolves to evil.txt inside it.
    QTest::newRow("down and up again") << QStringLiteral("a/../evil.txt") << QStringLiteral("evil.txt");
    // Appended to the target, a leading "/" or a drive letter names a
    // folder inside it.
    QTest::newRow("absolute") << QStringLiteral("/tmp/evil.txt") << QStringLiteral("tmp/evil.txt");
    // The name is kept as is under t/out, so "C:" becomes an ordinary folder name there.
    QTest::newRow("drive letter") << QStringLiteral("C:/evil.txt") << QStringLiteral("C:/evil.txt");
}

// The probed entry sits between two plain ones. That shows whether entries before it are kept and
// whether the run stops at it.
void ZipExtractionThreadTest::entryLeavingTarget()
{
    QFETCH(QString, name);
    QFETCH(QString, placedAt);

    QVERIFY(makeZip(path(QStringLiteral("a.zip")),
                    QList<QPair<QString, QByteArray>>{{QStringLiteral("first.txt"), "first"},
                                                      {name, name.endsWith(QLatin1Char('/')) ? "" : "evil"},
                                                      {QStringLiteral("last.txt"), "last"}}));
    ZipExtractionThread thread;
    Report report(&thread);
    // Extracting into t/out makes t the directory a climb of one level would reach. The check
    // below therefore catches anything landing beside out.
    QVERIFY(thread.start(path(QStringLiteral("a.zip")), path(QStringLiteral("t/out"))));
    QVERIFY(waitDone(thread));

    // Nothing of the archive ever appears outside t/out.
    QCOMPARE(QDir(path(QStringLiteral("t"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("out")});
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/evil.txt")));
    QCOMPARE(readFile(path(QStringLiteral("t/out/first.txt"))), QByteArray("first"));
    if (!placedAt.isEmpty()) {
        QCOMPARE(report.finish.size(), 1);
        QCOMPARE(readFile(path(QStringLiteral("t/out/") + placedAt)), QByteArray("evil"));
        QCOMPARE(readFile(path(QStringLiteral("t/out/last.txt"))), QByteArray("last"));
    } else {
        QCOMPARE(report.errorCode(), int(ZipExtractionThread::WriteFailed));
        QCOMPARE(report.finish.size(), 0);
        // A refused entry ends the run: last.txt is never written, and the target holds only
        // first.txt, with no trace of the refused name.
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("t/out/last.txt"))));
        QCOMPARE(QDir(path(QStringLiteral("t/out"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("first.txt")});
    }
}

// The third start() argument names contents as a directory to keep. A target that contains it,
// directly or through a link, must be refused.
void ZipExtractionThreadTest::targetAboveKeptDirectory_data()
{
    QTest::addColumn<QString>("target"); // below the test folder, which holds contents/ and other/
    QTest::addColumn<bool>("refused");

    QTest::newRow("parent") << QStringLiteral("contents/..") << true;
    QTest::newRow("link to the parent") << QStringLiteral("up") << true;
    QTest::newRow("contents itself") << QStringLiteral("contents") << false;
    QTest::newRow("below contents") << QStringLiteral("contents/sub") << false;
    // "contents.." shares only a name prefix with contents and lies beside it, not above it.
    QTest::newRow("sibling with dots") << QStringLiteral("contents..") << false;
}

void ZipExtractionThreadTest::targetAboveKeptDirectory()
{
    QFETCH(QString, target);
    QFETCH(bool, refused);
    QVERIFY(QDir().mkpath(path(QStringLiteral("contents/keep"))));
    QVERIFY(QDir().mkpath(path(QStringLiteral("other"))));
    QVERIFY(writeFile(path(QStringLiteral("contents/keep/k.txt")), "k"));
    QVERIFY(writeFile(path(QStringLiteral("other/o.txt")), "o"));
    // "up" is a link back to the test folder itself, so "up" reaches the same place as
    // "contents/..".
    QVERIFY(QFile::link(m_dir->path(), path(QStringLiteral("up"))));
    QVERIFY(makeZip(path(QStringLiteral("a.zip")), QList<QPair<QString, QByteArray>>{{QStringLiteral("x.txt"), "x"}}));

    ZipExtractionThread thread;
    Report report(&thread);
    QVERIFY(thread.start(path(QStringLiteral("a.zip")), path(target), path(QStringLiteral("contents"))));
    QVERIFY(waitDone(thread));
    if (refused) {
        QCOMPARE(report.errorCode(), int(ZipExtractionThread::WriteFailed));
        // A refused target fails before any progress is reported.
        QCOMPARE(report.progress.size(), 0);
        QCOMPARE(report.finish.size(), 0);
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("x.txt"))));
    } else {
        QCOMPARE(report.finish.size(), 1);
        QCOMPARE(readFile(path(target + QStringLiteral("/x.txt"))), QByteArray("x"));
    }
    QCOMPARE(readFile(path(QStringLiteral("other/o.txt"))), QByteArray("o"));
    // Clearing the contents folder itself as the target stays allowed.
    QCOMPARE(QFileInfo::exists(path(QStringLiteral("contents/keep/k.txt"))), target != QLatin1String("contents"));
}

// Two ways an entry's data cannot be read: a password-protected entry, and stored data that has
// been altered.
void ZipExtractionThreadTest::unreadableEntryStops_data()
{
    QTest::addColumn<bool>("encrypted");
    QTest::newRow("encrypted") << true;
    QTest::newRow("damaged data") << false;
}

void ZipExtractionThreadTest::unreadableEntryStops()
{
    QFETCH(bool, encrypted);
    // 19 bytes repeated 50 times gives 950 bytes. The pattern damage() looks for occurs within
    // these repetitions.
    const QByteArray payload = QByteArray("PAYLOAD-0123456789-").repeated(50);
    QList<Entry> entries{{QStringLiteral("ok.txt"), "fine", {}, -1},
                         {QStringLiteral("bad.txt"), payload, encrypted ? QByteArray("secret") : QByteArray(), 0},
                         {QStringLiteral("after.txt"), "after", {}, -1}};
    QVERIFY(makeZip(path(QStringLiteral("a.zip")), entries));
    if (!encrypted)
        QVERIFY(damage(path(QStringLiteral("a.zip")), QByteArray("PAYLOAD-0123456789-PAYLOAD")));

    ZipExtractionThread thread;
    Report report(&thread);
    QVERIFY(thread.start(path(QStringLiteral("a.zip")), path(QStringLiteral("out"))));
    QVERIFY(waitDone(thread));

    QCOMPARE(report.errorCode(), int(ZipExtractionThread::ReadFailed));
    QCOMPARE(report.finish.size(), 0);
    QCOMPARE(readFile(path(QStringLiteral("out/ok.txt"))), QByteArray("fine"));
    // No empty or partial file stands in for the unreadable entry.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("out/bad.txt"))));
    // Reading stops at bad.txt with ReadFailed; ok.txt, which came before it, is complete, and
    // after.txt is never reached.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("out/after.txt"))));
}

// An entry that cannot be written (no file may grow past 256 KiB, as on a
// full disk) ends the extraction with WriteFailed: the file of its name that
// was there stays whole, no partial file is left beside it, and entries
// before it are complete. Partial files a killed extraction left in the
// target are removed by the next one, other hidden files are not.
void ZipExtractionThreadTest::entryThatCannotBeWritten()
{
    // 1 MiB of incompressible data is four times the 256 KiB limit, so writing big.bin fails
    // partway.
    const QByteArray big = incompressibleBytes(1 << 20);
    const QString archive = m_dir->filePath(QStringLiteral("a.zip"));
    QVERIFY(makeZip(archive, QList<QPair<QString, QByteArray>>{{QStringLiteral("small.txt"), QByteArray("small")},
                                                               {QStringLiteral("big.bin"), big}}));
    const QString target = m_dir->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(target));
    // An existing big.bin must keep these bytes when its replacement cannot be written.
    QVERIFY(writeFile(target + QStringLiteral("/big.bin"), "old bytes"));
    // Lists the dot-named files in the target, sorted by name, so leftover partial files can be
    // checked.
    const auto hiddenFiles = [&target]() {
        return QDir(target).entryList(QDir::Files | QDir::Hidden, QDir::Name).filter(QRegularExpression(QStringLiteral("^\\.")));
    };

    ZipExtractionThread thread;
    {
        // The Report and the size limit live only inside this block. The second run below then
        // records only its own signals and can write the full 1 MiB.
        Report report(&thread);
        FileSizeLimit limit(256 * 1024);
        QVERIFY(limit.isSet());
        QVERIFY(thread.start(archive, target));
        QVERIFY(waitDone(thread));
        QCOMPARE(report.errorCode(), int(ZipExtractionThread::WriteFailed));
        QVERIFY(report.finish.isEmpty());
    }
    QCOMPARE(readFile(target + QStringLiteral("/big.bin")), QByteArray("old bytes"));
    QCOMPARE(readFile(target + QStringLiteral("/small.txt")), QByteArray("small"));
    // The failed write leaves no hidden partial file behind.
    QCOMPARE(hiddenFiles(), QStringList());

    // Left by a kill before this process started; one of this process's
    // writers may still be writing the other.
    QVERIFY(writeFile(target + QStringLiteral("/.big.bin.partial-abcd1234"), "left by a kill"));
    QFile leftover(target + QStringLiteral("/.big.bin.partial-abcd1234"));
    QVERIFY(leftover.open(QIODevice::ReadWrite));
    // Only its modification time, set a day back, separates this leftover from the partial file
    // written just below.
    QVERIFY(leftover.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
    leftover.close();
    QVERIFY(writeFile(target + QStringLiteral("/.small.txt.partial-efgh5678"), "being written now"));
    QVERIFY(writeFile(target + QStringLiteral("/.keep"), "the page's own"));
    Report report(&thread);
    QVERIFY(thread.start(archive, target));
    QVERIFY(waitDone(thread));
    QCOMPARE(report.finish.size(), 1);
    QCOMPARE(readFile(target + QStringLiteral("/big.bin")), big);
    // The day-old partial file is removed, while the fresh one and .keep stay; sorting by name
    // puts ".keep" first.
    QCOMPARE(hiddenFiles(), (QStringList{QStringLiteral(".keep"), QStringLiteral(".small.txt.partial-efgh5678")}));
}

// Creates a QCoreApplication with no GUI and runs every test slot. The moc include is needed
// because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(ZipExtractionThreadTest)
#include "ZipExtractionThreadTest.moc"
