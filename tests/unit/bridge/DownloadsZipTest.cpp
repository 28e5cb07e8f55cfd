// SPDX-License-Identifier: Apache-2.0
// The dispatcher's download and zip commands: the page events they produce,
// against a real loopback HTTP server and real zip files.
#include "IFileDownloader.h"
#include "JSInterface.h"
#include "PageEventRecorder.h"
#include "PathsManager.h"
#include "TestHttpServer.h"
#include "ZipExtractionThread.h"
#include "ZipFixtures.h"

#include <QDir>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>
#include <limits>

using namespace ZipFixtures;

namespace {

using Event = QPair<QString, QVariantMap>;

// Builds a QVariantMap from literal key/value pairs, turning each key from Latin-1 into a QString;
// if a key appears twice, the later value wins because QMap::insert replaces it.
QVariantMap fields(std::initializer_list<std::pair<const char*, QVariant>> list)
{
    QVariantMap map;
    for (const auto& f : list)
        map.insert(QString::fromLatin1(f.first), f.second);
    return map;
}

} // namespace

// Each test slot drives the dispatcher's download or zip commands. It then compares the page
// events it emitted, in order, against expected (name, data) pairs, and checks the files left
// under the contents folder.
class DownloadsZipTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void smallDownloadPlacedUnderContents();
    void progressThrottle_data();
    void progressThrottle();
    void progressThrottleNearIntLimit_data();
    void progressThrottleNearIntLimit();
    void downloadErrorStatus();
    void abortByThePage();
    void abortWhileIdle();
    void secondDownloadRefused();
    void targetCannotBeReplaced();
    void replacesInOneStep();

    void unzipProgressAndFinish_data();
    void unzipProgressAndFinish();
    void unzipRefusedWhileRunning();
    void unzipAbortedByThePage();
    void unzipErrors_data();
    void unzipErrors();
    void entryCommandsAnswerLater();
    void destructionWhileWorking();

private:
    QList<Event> eventsNamed(const QString& prefix) const;
    bool waitFor(const QString& name, int timeout = 30000);

    // One loopback server serves every test and is started once in initTestCase; the tests pick
    // its route and body size through the URL path and query.
    TestHttpServer m_server;
    // Lives for the whole run because TMPDIR points at it; destructionWhileWorking looks for
    // leftover temporary files in this folder.
    QScopedPointer<QTemporaryDir> m_tmp;
    // Replaced in init, so each test starts with its own empty folder. Resetting the pointer
    // deletes the previous test's folder.
    QScopedPointer<QTemporaryDir> m_dir;
    QString m_contents;
    // Built anew in init, so no download or extraction state carries over from one test to the
    // next.
    QScopedPointer<JSInterface> m_dispatcher;
    // Records every invokeJSCall the dispatcher makes, so the tests can assert on the exact order
    // of page events.
    QScopedPointer<PageEventRecorder> m_recorder;
    // The recorded events as (name, data) pairs, in order.
    QList<Event> events() const;
};

void DownloadsZipTest::initTestCase()
{
    // A QVERIFY failure in initTestCase stops the whole run, since no test can reach the server
    // without it.
    QVERIFY(m_server.start());
    // Downloads' temporary files go to a folder of this test's own, where
    // leftovers can be seen.
    m_tmp.reset(new QTemporaryDir);
    QVERIFY(m_tmp->isValid());
    // Set before init builds any dispatcher, so every temporary download file goes into m_tmp.
    qputenv("TMPDIR", QFile::encodeName(m_tmp->path()));
}

void DownloadsZipTest::init()
{
    // The old folder, with whatever the previous test wrote, is removed when the pointer takes the
    // new one.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // Contents do not exist yet: the first placed file creates them.
    m_contents = m_dir->filePath(QStringLiteral("contents"));
    // Page paths such as "/books" or "/zips/a.zip" are resolved under this folder, as the file
    // checks below show. It must be set before the dispatcher is created.
    PathsManager::instance()->set(QStringLiteral("contentsPath"), m_contents);
    m_dispatcher.reset(new JSInterface(nullptr, nullptr));
    m_recorder.reset(new PageEventRecorder);
    // From here on, each invokeJSCall becomes one recorded event; events emitted before this call
    // are not seen.
    m_recorder->listen(m_dispatcher.data(), &JSInterface::invokeJSCall);
}

void DownloadsZipTest::cleanup()
{
    // Destroying the dispatcher here stops any download or extraction that a failed test left
    // running. After destructionWhileWorking has already reset it, this does nothing.
    m_dispatcher.reset();
}

// Copies the recorded events into plain pairs so that QCOMPARE can match them against literal
// lists and print differences.
QList<Event> DownloadsZipTest::events() const
{
    QList<Event> list;
    for (const PageEvent& e : m_recorder->events())
        list.append({e.name, e.data});
    return list;
}

// Same as events(), limited to the events the recorder returns for the given prefix, for example
// every "fileDownloadProgress".
QList<Event> DownloadsZipTest::eventsNamed(const QString& prefix) const
{
    QList<Event> list;
    for (const PageEvent& e : m_recorder->named(prefix))
        list.append({e.name, e.data});
    return list;
}

// Returns false if no event with that name arrives within the timeout (30 s by default), so
// callers wrap it in QVERIFY.
bool DownloadsZipTest::waitFor(const QString& name, int timeout)
{
    return m_recorder->waitForName(name, timeout);
}

void DownloadsZipTest::smallDownloadPlacedUnderContents()
{
    m_dispatcher->downloadFile(QStringLiteral("d1"), m_server.url(QStringLiteral("/file?size=1000")).toString(),
                               QStringLiteral("/books"), QStringLiteral("a.pdf"));
    // downloadFile returns before any event is recorded, so even fileDownloadStart comes later
    // from the event loop.
    QVERIFY(events().isEmpty()); // nothing until data arrive
    QVERIFY(waitFor(QStringLiteral("fileDownloadFinish")));

    // The page gets file_path and file_name back exactly as it sent them; downloaded_path is the
    // two joined ("/books" + "a.pdf" gives "/books/a.pdf"), never an absolute path.
    const QVariantMap context = fields({{"uuid", QStringLiteral("d1")}, {"file_name", QStringLiteral("a.pdf")},
                                        {"file_path", QStringLiteral("/books")}});
    QVariantMap start = context;
    start.insert(QStringLiteral("total"), 1000);
    start.insert(QStringLiteral("progress"), 0);
    QVariantMap progress = context;
    progress.insert(QStringLiteral("total"), 1000);
    progress.insert(QStringLiteral("progress"), 1000);
    QVariantMap finish = context;
    finish.insert(QStringLiteral("downloaded_path"), QStringLiteral("/books/a.pdf"));
    // A 1000-byte body yields one progress event at the full total, between a start event with
    // progress 0 and the finish event.
    QCOMPARE(events(), (QList<Event>{{QStringLiteral("fileDownloadStart"), start},
                                     {QStringLiteral("fileDownloadProgress"), progress},
                                     {QStringLiteral("fileDownloadFinish"), finish}}));
    // The "books" folder did not exist before this download, so the dispatcher creates it under
    // contents when it places the file.
    QCOMPARE(readFile(m_contents + QStringLiteral("/books/a.pdf")), TestHttpServer::body(1000));
}

void DownloadsZipTest::progressThrottle_data()
{
    // The three routes send the body with a Content-Length, without one, and chunked. The expected
    // total is 0 whenever the length is not known in advance.
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("total");

    QTest::newRow("with length") << QStringLiteral("/file") << 3000000 << 3000000;
    QTest::newRow("no length") << QStringLiteral("/nolength") << 3000000 << 0;
    QTest::newRow("chunked") << QStringLiteral("/chunked") << 1600000 << 0;
}

void DownloadsZipTest::progressThrottle()
{
    QFETCH(QString, path);
    QFETCH(int, size);
    QFETCH(int, total);

    m_dispatcher->downloadFile(QStringLiteral("d"), m_server.url(path + QStringLiteral("?size=%1").arg(size)).toString(),
                               QString(), QStringLiteral("big.bin"));
    QVERIFY(waitFor(QStringLiteral("fileDownloadFinish")));

    const QList<Event> progress = eventsNamed(QStringLiteral("fileDownloadProgress"));
    QVERIFY(!progress.isEmpty());
    int last = 0;
    // Each report must advance at least 512000 bytes past the previous one, starting from 0. With
    // 3000000 bytes this allows at most 5 such steps, plus a final one that lands exactly on the
    // total.
    for (int i = 0; i < progress.size(); ++i) {
        const int bytes = progress.at(i).second.value(QStringLiteral("progress")).toInt();
        QCOMPARE(progress.at(i).second.value(QStringLiteral("total")).toInt(), total);
        const bool reachesTotal = total > 0 && bytes == total;
        if (!reachesTotal)
            QVERIFY2(bytes - last >= 512000, qPrintable(QStringLiteral("step %1 -> %2").arg(last).arg(bytes)));
        last = bytes;
    }
    // With a known total, the last report must equal it. Otherwise the tail may go unreported, but
    // the gap must stay below 512000 + 4 × 65536 = 774144 bytes.
    if (total > 0)
        QCOMPARE(last, total);
    else
        QVERIFY(last <= size && size - last < 512000 + 65536 * 4);
    // An empty file_path places the file directly under contents, so downloaded_path is
    // "/big.bin".
    QCOMPARE(eventsNamed(QStringLiteral("fileDownloadFinish")).first().second.value(QStringLiteral("downloaded_path")).toString(),
             QStringLiteral("/big.bin"));
    QCOMPARE(QFileInfo(m_contents + QStringLiteral("/big.bin")).size(), qint64(size));
}

void DownloadsZipTest::progressThrottleNearIntLimit_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<QList<int>>("reported"); // by the downloader, in order
    QTest::addColumn<QList<int>>("sent");     // to the page

    // Row one: max-1000000 is sent because it is at least 512000 past 0, max is sent 1000000
    // later, and the repeated max values are dropped because they advance nothing. Row two:
    // 2000000000 is sent, and the negative report that follows it is not.
    const int max = std::numeric_limits<int>::max();
    // Counts of files above 2 GiB stay at the int maximum: reported once.
    QTest::newRow("held at the maximum") << max << QList<int>{max - 1000000, max, max, max} << QList<int>{max - 1000000, max};
    // A count that went round to a negative value is no step forward.
    QTest::newRow("wrapped count") << 0 << QList<int>{2000000000, -2000000000} << QList<int>{2000000000};
}

void DownloadsZipTest::progressThrottleNearIntLimit()
{
    QFETCH(int, total);
    QFETCH(QList<int>, reported);
    QFETCH(QList<int>, sent);
    // Emitting the downloader's signal directly feeds the throttle these exact counts with no
    // network transfer. The events are read right after, with no waiting, so the test expects
    // progress to be forwarded at once.
    for (int progress : reported)
        emit m_dispatcher->downloader()->onProgress(total, progress);
    QList<int> seen;
    for (const Event& e : eventsNamed(QStringLiteral("fileDownloadProgress"))) {
        QCOMPARE(e.second.value(QStringLiteral("total")).toInt(), total);
        seen.append(e.second.value(QStringLiteral("progress")).toInt());
    }
    QCOMPARE(seen, sent);
}

void DownloadsZipTest::downloadErrorStatus()
{
    // The server answers 404 on this route; the page must receive code 203 with the same context
    // fields.
    m_dispatcher->downloadFile(QStringLiteral("d"), m_server.url(QStringLiteral("/status/404")).toString(),
                               QStringLiteral("/x"), QStringLiteral("y"));
    QVERIFY(waitFor(QStringLiteral("fileDownloadError")));
    QCOMPARE(events().last(), Event(QStringLiteral("fileDownloadError"),
                                    fields({{"uuid", QStringLiteral("d")}, {"file_name", QStringLiteral("y")},
                                            {"file_path", QStringLiteral("/x")}, {"code", 203}})));
    // A failed download produces no finish event and leaves no file at its target.
    QVERIFY(eventsNamed(QStringLiteral("fileDownloadFinish")).isEmpty());
    QVERIFY(!QFileInfo::exists(m_contents + QStringLiteral("/x/y")));
}

void DownloadsZipTest::abortByThePage()
{
    // The slow route sends its 1000000 bytes with delays, so the download is still running when
    // the abort arrives.
    m_dispatcher->downloadFile(QStringLiteral("d"), m_server.url(QStringLiteral("/slow?size=1000000&delay=50")).toString(),
                               QStringLiteral("/s"), QStringLiteral("slow.bin"));
    QVERIFY(waitFor(QStringLiteral("fileDownloadStart")));
    // Clearing here leaves only the events caused by the abort for the comparison below.
    m_recorder->clear();
    // The abort carries its own uuid. Both the abort event (uuid "ab", with the running download's
    // names) and the download's error event (uuid "d", code 5) must be recorded before this call
    // returns, since nothing waits in between.
    m_dispatcher->abortDownloadFile(QStringLiteral("ab"));
    const QVariantMap names = fields({{"file_name", QStringLiteral("slow.bin")}, {"file_path", QStringLiteral("/s")}});
    QVariantMap abort = names;
    abort.insert(QStringLiteral("uuid"), QStringLiteral("ab"));
    QVariantMap error = names;
    error.insert(QStringLiteral("uuid"), QStringLiteral("d"));
    error.insert(QStringLiteral("code"), 5);
    QCOMPARE(events(), (QList<Event>{{QStringLiteral("fileDownloadAbort"), abort},
                                     {QStringLiteral("fileDownloadError"), error}}));
    // Data received before the abort must not appear at the target.
    QVERIFY(!QFileInfo::exists(m_contents + QStringLiteral("/s/slow.bin")));
}

void DownloadsZipTest::abortWhileIdle()
{
    // With no download ever started, abort still answers the page, with empty name and path.
    m_dispatcher->abortDownloadFile(QStringLiteral("a1"));
    QCOMPARE(events(), (QList<Event>{{QStringLiteral("fileDownloadAbort"),
                                      fields({{"uuid", QStringLiteral("a1")}, {"file_name", QString()},
                                              {"file_path", QString()}})}}));

    m_dispatcher->downloadFile(QStringLiteral("d"), m_server.url(QStringLiteral("/file?size=10")).toString(),
                               QStringLiteral("/p"), QStringLiteral("n.txt"));
    QVERIFY(waitFor(QStringLiteral("fileDownloadFinish")));
    m_recorder->clear();
    // After a finished download, abort answers with that download's name and path but leaves the
    // finished file in place, as the last check shows.
    m_dispatcher->abortDownloadFile(QStringLiteral("a2"));
    QCOMPARE(events(), (QList<Event>{{QStringLiteral("fileDownloadAbort"),
                                      fields({{"uuid", QStringLiteral("a2")}, {"file_name", QStringLiteral("n.txt")},
                                              {"file_path", QStringLiteral("/p")}})}}));
    QCOMPARE(readFile(m_contents + QStringLiteral("/p/n.txt")), TestHttpServer::body(10));
}

void DownloadsZipTest::secondDownloadRefused()
{
    // A file already sits at the first download's target, so the test can check that the refused
    // second command does not disturb the first.
    QVERIFY(QDir().mkpath(m_contents));
    QVERIFY(writeFile(m_contents + QStringLiteral("/first.bin"), "an older file at the target"));
    m_dispatcher->downloadFile(QStringLiteral("first"), m_server.url(QStringLiteral("/slow?size=40000&delay=20")).toString(),
                               QString(), QStringLiteral("first.bin"));
    QVERIFY(waitFor(QStringLiteral("fileDownloadStart")));
    // The refusal is immediate: code 601 is already the last event when this call returns, while
    // the first download is still running.
    m_dispatcher->downloadFile(QStringLiteral("second"), m_server.url(QStringLiteral("/file?size=10")).toString(),
                               QStringLiteral("/other"), QStringLiteral("second.bin"));
    QCOMPARE(events().last(), Event(QStringLiteral("fileDownloadError"),
                                    fields({{"uuid", QStringLiteral("second")}, {"file_name", QStringLiteral("second.bin")},
                                            {"file_path", QStringLiteral("/other")}, {"code", 601}})));
    QVERIFY(waitFor(QStringLiteral("fileDownloadFinish")));
    const Event finish = eventsNamed(QStringLiteral("fileDownloadFinish")).first();
    QCOMPARE(finish.second.value(QStringLiteral("uuid")).toString(), QStringLiteral("first"));
    // The running download went on untouched and replaced the old file.
    QCOMPARE(readFile(m_contents + QStringLiteral("/first.bin")), TestHttpServer::body(40000));
    // The refused command creates no folder for its own target.
    QVERIFY(!QFileInfo::exists(m_contents + QStringLiteral("/other")));
}

void DownloadsZipTest::targetCannotBeReplaced()
{
    // A non-empty directory where the file should go cannot be removed.
    QVERIFY(QDir().mkpath(m_contents + QStringLiteral("/t/taken.bin/inside")));
    // The download itself succeeds; only placing it fails, and the page is told so with code 602.
    m_dispatcher->downloadFile(QStringLiteral("d"), m_server.url(QStringLiteral("/file?size=10")).toString(),
                               QStringLiteral("/t"), QStringLiteral("taken.bin"));
    QVERIFY(waitFor(QStringLiteral("fileDownloadError")));
    QCOMPARE(events().last(), Event(QStringLiteral("fileDownloadError"),
                                    fields({{"uuid", QStringLiteral("d")}, {"file_name", QStringLiteral("taken.bin")},
                                            {"file_path", QStringLiteral("/t")}, {"code", 602}})));
    // The blocking directory and its content stay as they were.
    QVERIFY(QFileInfo(m_contents + QStringLiteral("/t/taken.bin/inside")).isDir());
    // No command can reach the file it arrived in any more: it is gone.
    QCOMPARE(QDir(m_contents + QStringLiteral("/t")).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// The new file arrives beside the old one and replaces it with one rename:
// until then the old file is whole (a hard link to it keeps its bytes), and
// a link at the target is replaced, never written through.
void DownloadsZipTest::replacesInOneStep()
{
    const QString folder = m_contents + QStringLiteral("/r");
    QVERIFY(QDir().mkpath(folder));
    // a.bin and the hard link "keep" share one inode. If the download wrote into a.bin in place,
    // "keep" would change too; the check below expects it not to.
    QFile old(folder + QStringLiteral("/a.bin"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old content");
    old.close();
    QVERIFY(::link(QFile::encodeName(old.fileName()).constData(),
                   QFile::encodeName(folder + QStringLiteral("/keep")).constData()) == 0);
    // b.bin is a symbolic link to elsewhere.bin, so writing through b.bin would overwrite that
    // file.
    const QString elsewhere = m_contents + QStringLiteral("/elsewhere.bin");
    QFile victim(elsewhere);
    QVERIFY(victim.open(QIODevice::WriteOnly));
    victim.write("not to be touched");
    victim.close();
    QVERIFY(QFile::link(elsewhere, folder + QStringLiteral("/b.bin")));

    // The same uuid is reused for both downloads; this works because each one finishes before the
    // next starts.
    for (const QString& name : {QStringLiteral("a.bin"), QStringLiteral("b.bin")}) {
        m_recorder->clear();
        m_dispatcher->downloadFile(QStringLiteral("d"), m_server.url(QStringLiteral("/file?size=300000")).toString(),
                                   QStringLiteral("/r"), name);
        QVERIFY(waitFor(QStringLiteral("fileDownloadFinish")));
        QCOMPARE(readFile(folder + QLatin1Char('/') + name), TestHttpServer::body(300000));
        // After the rename, the target is a regular file, not the old link.
        QVERIFY(!QFileInfo(folder + QLatin1Char('/') + name).isSymLink());
    }
    QCOMPARE(readFile(folder + QStringLiteral("/keep")), QByteArray("old content"));
    QCOMPARE(readFile(elsewhere), QByteArray("not to be touched"));
    // Only the three expected names remain, so no temporary file was left beside the targets.
    // entryList sorts by name by default.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
             (QStringList{QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("keep")}));
}

void DownloadsZipTest::unzipProgressAndFinish_data()
{
    // Progress is counted in entries, not bytes. The list includes the first report at 0 and the
    // last at the total.
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("entries");
    QTest::addColumn<QList<int>>("progress");
    QTest::addColumn<QString>("extractedPath");

    // 120 entries give 0 at start, 1 after the first entry, then 51 and 101 every 50 entries, then
    // 120 at the end. An empty archive reports 0 twice.
    QTest::newRow("120 entries") << QStringLiteral("/zips/a.zip") << QStringLiteral("/units/u1") << 120
                                 << QList<int>{0, 1, 51, 101, 120} << QStringLiteral("/units/u1");
    // "/" and the target relative to the contents directory, which is ".".
    QTest::newRow("into the contents directory") << QStringLiteral("/a.zip") << QString() << 2 << QList<int>{0, 1, 2}
                                                 << QStringLiteral("/.");
    QTest::newRow("empty archive") << QStringLiteral("/zips/a.zip") << QStringLiteral("/units/u1") << 0
                                   << QList<int>{0, 0} << QStringLiteral("/units/u1");
}

void DownloadsZipTest::unzipProgressAndFinish()
{
    QFETCH(QString, archive);
    QFETCH(QString, target);
    QFETCH(int, entries);
    QFETCH(QList<int>, progress);
    QFETCH(QString, extractedPath);

    // "zips" is made even for the row whose archive sits directly under contents; it does no harm
    // there.
    QVERIFY(QDir().mkpath(m_contents + QStringLiteral("/zips")));
    QList<Entry> list;
    for (int i = 0; i < entries; ++i)
        list.append({QStringLiteral("f%1.txt").arg(i), QByteArray::number(i), {}, -1});
    QVERIFY(makeZip(m_contents + archive, list));

    // Both paths are page paths relative to contents, and they come back unchanged in every event.
    m_dispatcher->archiveUnzip(QStringLiteral("u"), archive, target);
    QVERIFY(waitFor(QStringLiteral("archiveUnzipFinish")));

    const QVariantMap context = fields({{"uuid", QStringLiteral("u")}, {"file_path", archive}, {"target_path", target}});
    QList<Event> expected;
    for (int step : progress) {
        QVariantMap data = context;
        data.insert(QStringLiteral("total"), entries);
        data.insert(QStringLiteral("progress"), step);
        expected.append({QStringLiteral("archiveUnzipProgress"), data});
    }
    QVariantMap finish = context;
    finish.insert(QStringLiteral("extracted_path"), extractedPath);
    expected.append({QStringLiteral("archiveUnzipFinish"), finish});
    QCOMPARE(events(), expected);
    if (entries > 0)
        QCOMPARE(readFile(m_contents + target + QStringLiteral("/f%1.txt").arg(entries - 1)), QByteArray::number(entries - 1));
}

void DownloadsZipTest::unzipRefusedWhileRunning()
{
    QVERIFY(QDir().mkpath(m_contents));
    QVERIFY(makeZip(m_contents + QStringLiteral("/a.zip"), QList<QPair<QString, QByteArray>>{{QStringLiteral("x"), "x"}}));
    // Hold the worker after its first entry so the extraction is surely
    // running when the second command arrives.
    QSemaphore proceed;
    // Qt::DirectConnection runs the lambda on the worker thread that emits zipProgress, so
    // acquire() blocks the extraction itself until the main thread releases it. The held flag
    // blocks only once, so a later report of 1 goes through.
    connect(m_dispatcher->extractionThread(), &ZipExtractionThread::zipProgress, m_dispatcher->extractionThread(),
            [&proceed, held = false](int, int progress) mutable {
                if (progress == 1 && !held) {
                    held = true;
                    proceed.acquire();
                }
            },
            Qt::DirectConnection);
    m_dispatcher->archiveUnzip(QStringLiteral("u1"), QStringLiteral("/a.zip"), QStringLiteral("/one"));
    // /b.zip does not exist, yet the answer is code 603 rather than the missing-archive code 1.
    // The busy check comes first and answers at once.
    m_dispatcher->archiveUnzip(QStringLiteral("u2"), QStringLiteral("/b.zip"), QStringLiteral("/two"));
    QCOMPARE(events().last(), Event(QStringLiteral("archiveUnzipError"),
                                    fields({{"uuid", QStringLiteral("u2")}, {"file_path", QStringLiteral("/b.zip")},
                                            {"target_path", QStringLiteral("/two")}, {"code", 603}})));
    // Releasing the worker lets the first extraction finish normally.
    proceed.release();
    QVERIFY(waitFor(QStringLiteral("archiveUnzipFinish")));
    QCOMPARE(eventsNamed(QStringLiteral("archiveUnzipFinish")).first().second.value(QStringLiteral("uuid")).toString(),
             QStringLiteral("u1"));
    QCOMPARE(eventsNamed(QStringLiteral("archiveUnzipError")).size(), 1);
}

void DownloadsZipTest::unzipAbortedByThePage()
{
    QVERIFY(QDir().mkpath(m_contents));
    QList<QPair<QString, QByteArray>> entries;
    for (int i = 0; i < 10; ++i)
        entries.append({QStringLiteral("f%1.txt").arg(i), "x"});
    QVERIFY(makeZip(m_contents + QStringLiteral("/a.zip"), entries));
    QSemaphore proceed;
    // Same hold as in unzipRefusedWhileRunning: the worker waits after its first entry, so the
    // abort below lands in the middle of the extraction.
    connect(m_dispatcher->extractionThread(), &ZipExtractionThread::zipProgress, m_dispatcher->extractionThread(),
            [&proceed, held = false](int, int progress) mutable {
                if (progress == 1 && !held) {
                    held = true;
                    proceed.acquire();
                }
            },
            Qt::DirectConnection);
    m_dispatcher->archiveUnzip(QStringLiteral("u"), QStringLiteral("/a.zip"), QStringLiteral("/out"));
    // The abort uses its own uuid, "stop", while the extraction it stops keeps "u".
    m_dispatcher->abortArchiveUnzip(QStringLiteral("stop"));
    proceed.release();
    QVERIFY(waitFor(QStringLiteral("archiveUnzipError")));
    // A short wait lets any late events arrive, so the tail check would catch anything recorded
    // after the error.
    QTest::qWait(50);

    const QVariantMap names = fields({{"file_path", QStringLiteral("/a.zip")}, {"target_path", QStringLiteral("/out")}});
    QVariantMap abort = names;
    abort.insert(QStringLiteral("uuid"), QStringLiteral("stop"));
    QVariantMap error = names;
    error.insert(QStringLiteral("uuid"), QStringLiteral("u"));
    error.insert(QStringLiteral("code"), 5);
    // Earlier progress events come first. The last two must be the abort, then the extraction's
    // error with code 5.
    const QList<Event> tail = events().mid(events().size() - 2);
    QCOMPARE(tail, (QList<Event>{{QStringLiteral("archiveUnzipAbort"), abort},
                                 {QStringLiteral("archiveUnzipError"), error}}));
    QVERIFY(eventsNamed(QStringLiteral("archiveUnzipFinish")).isEmpty());
}

void DownloadsZipTest::unzipErrors_data()
{
    QTest::addColumn<QString>("archive"); // made under contents when not "/none.zip"
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("code");

    // A missing archive gives code 1. A target of "/.." gives code 4 and must not remove anything.
    QTest::newRow("missing archive") << QStringLiteral("/none.zip") << QStringLiteral("/out") << 1;
    // Clearing a target above the contents directory would remove it.
    QTest::newRow("target above contents") << QStringLiteral("/a.zip") << QStringLiteral("/..") << 4;
}

void DownloadsZipTest::unzipErrors()
{
    QFETCH(QString, archive);
    QFETCH(QString, target);
    QFETCH(int, code);
    // The "keep" folder shows that a failing command, especially one aimed above contents, removed
    // nothing inside contents.
    QVERIFY(QDir().mkpath(m_contents + QStringLiteral("/keep")));
    if (archive != QLatin1String("/none.zip"))
        QVERIFY(makeZip(m_contents + archive, QList<QPair<QString, QByteArray>>{{QStringLiteral("x"), "x"}}));

    m_dispatcher->archiveUnzip(QStringLiteral("u"), archive, target);
    QVERIFY(waitFor(QStringLiteral("archiveUnzipError")));
    // The error is the only event: no progress is reported before it.
    QCOMPARE(events(), (QList<Event>{{QStringLiteral("archiveUnzipError"),
                                      fields({{"uuid", QStringLiteral("u")}, {"file_path", archive},
                                              {"target_path", target}, {"code", code}})}}));
    QVERIFY(QFileInfo(m_contents + QStringLiteral("/keep")).isDir());
}

void DownloadsZipTest::entryCommandsAnswerLater()
{
    QVERIFY(QDir().mkpath(m_contents));
    const QString archive = m_contents + QStringLiteral("/a.zip");
    QVERIFY(makeZip(archive, QList<QPair<QString, QByteArray>>{{QStringLiteral("e.txt"), "entry"}}));

    // These commands take the archive as a full path, not a page path relative to contents like
    // archiveUnzip.
    m_dispatcher->zipListContents(QStringLiteral("l"), archive);
    m_dispatcher->zipExtractFiles(QStringLiteral("x"), archive,
                                  QVariantMap{{QStringLiteral("k"), fields({{"source", QStringLiteral("e.txt")},
                                                                            {"target", QStringLiteral("out/e.txt")}})}});
    QVERIFY(events().isEmpty()); // the pool answers after the call returned
    // QTRY_COMPARE spins the event loop until both answers arrive or its default timeout runs out.
    QTRY_COMPARE(events().size(), 2);
    // The two answers come back in no fixed order, so they are matched by uuid.
    QMap<QString, Event> byUuid;
    for (const Event& e : events())
        byUuid.insert(e.second.value(QStringLiteral("uuid")).toString(), e);
    QCOMPARE(byUuid.value(QStringLiteral("l")).first, QStringLiteral("zipListContentsDone"));
    QCOMPARE(byUuid.value(QStringLiteral("l")).second.value(QStringLiteral("data")).toList().size(), 1);
    // The extraction also answers under the name zipListContentsDone. Its result is keyed by the
    // caller's "k", and its path is the relative target resolved against contents.
    QCOMPARE(byUuid.value(QStringLiteral("x")).first, QStringLiteral("zipListContentsDone"));
    QCOMPARE(byUuid.value(QStringLiteral("x")).second.value(QStringLiteral("k")).toMap().value(QStringLiteral("path")).toString(),
             QDir(m_contents).absoluteFilePath(QStringLiteral("out/e.txt")));
}

void DownloadsZipTest::destructionWhileWorking()
{
    // Commands still queued on the pool, an extraction and a download in
    // flight: destroying the dispatcher waits for or stops them all.
    QVERIFY(QDir().mkpath(m_contents));
    QList<QPair<QString, QByteArray>> entries;
    // 2000 entries of 1000 bytes each keep the extraction busy while the dispatcher is destroyed.
    for (int i = 0; i < 2000; ++i)
        entries.append({QStringLiteral("d/f%1.txt").arg(i), QByteArray(1000, 'x')});
    QVERIFY(makeZip(m_contents + QStringLiteral("/big.zip"), entries));
    m_dispatcher->archiveUnzip(QStringLiteral("u"), QStringLiteral("/big.zip"), QStringLiteral("/out"));
    m_dispatcher->downloadFile(QStringLiteral("d"), m_server.url(QStringLiteral("/slow?size=100000&delay=50")).toString(),
                               QString(), QStringLiteral("s.bin"));
    // Forty zip-creation commands, each with 100000 bytes of data, stay queued behind one another
    // when the reset comes.
    for (int i = 0; i < 40; ++i)
        m_dispatcher->zipAddFiles(QStringLiteral("z%1").arg(i), m_contents + QStringLiteral("/z%1.zip").arg(i),
                                  QStringLiteral("create"),
                                  QVariantMap{{QStringLiteral("k"), fields({{"path", QStringLiteral("p")},
                                                                            {"data", QByteArray(100000, 'p')}})}});
    // The dispatcher is destroyed with an extraction, a download and queued pool work all still in
    // progress.
    m_dispatcher.reset();
    QTest::qWait(100); // nothing arrives from destroyed objects
    // Any file in the TMPDIR folder whose name is in braces with four hyphens counts as a
    // leftover, and none may remain.
    const QStringList leftovers = QDir::temp().entryList({QStringLiteral("{*-*-*-*-*}")}, QDir::Files);
    QCOMPARE(leftovers, QStringList());
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(DownloadsZipTest)
#include "DownloadsZipTest.moc"
