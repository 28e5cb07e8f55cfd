// SPDX-License-Identifier: Apache-2.0
// The URL rules of content serving and the directory-mode media copies,
// without a web engine.

#include "ArchiveException.h"
#include "ContentUrlRules.h"
#include "ForwardRequestInterceptor.h"
#include "PrivateRuntimeDirectory.h"
#include "RequestInterceptor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// Checks the ContentUrlRules functions on plain strings and URLs, and ForwardRequestInterceptor's
// media copies on real files written under m_dir. Apart from sharing m_dir, the slots do not
// depend on each other.
class ServingRulesTest : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so files written by several slots stay side by side in it
    // until the object is destroyed.
    QTemporaryDir m_dir;

    // Returns the full path under m_dir, which callers then pass on as the file's location.
    QString writeFile(const QString& name, const QByteArray& content)
    {
        const QString path = m_dir.filePath(name);
        // Names such as base/wrapper/wrapper/clip.mp4 are nested. mkpath creates every missing
        // folder and succeeds when they already exist.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return path;
    }

private slots:
    // The scheme name is reached two ways, through the interceptor's enum and through the URL
    // rules. Both must give the same bytes.
    void schemeName()
    {
        QCOMPARE(RequestInterceptor::schemeName(RequestInterceptor::DazUzo), QByteArray("dazuzo"));
        QCOMPARE(ContentUrlRules::schemeName(), QByteArray("dazuzo"));
    }

    // Only GET and HEAD on the file or dazuzo scheme are expected to be intercepted. The
    // lower-case get row shows that the method match is case-sensitive, and https and qrc requests
    // pass through.
    void interceptedRequests_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("intercepted");
        QTest::newRow("GET file") << QByteArray("GET") << QStringLiteral("file") << true;
        QTest::newRow("HEAD dazuzo") << QByteArray("HEAD") << QStringLiteral("dazuzo") << true;
        QTest::newRow("POST file") << QByteArray("POST") << QStringLiteral("file") << false;
        QTest::newRow("PUT dazuzo") << QByteArray("PUT") << QStringLiteral("dazuzo") << false;
        QTest::newRow("lower-case get") << QByteArray("get") << QStringLiteral("file") << false;
        QTest::newRow("GET https") << QByteArray("GET") << QStringLiteral("https") << false;
        QTest::newRow("GET qrc") << QByteArray("GET") << QStringLiteral("qrc") << false;
    }

    void interceptedRequests()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, scheme);
        QFETCH(bool, intercepted);
        QCOMPARE(ContentUrlRules::isInterceptedRequest(method, scheme), intercepted);
    }

    // An entry is the request path without its leading slash and, when present, without a
    // drive-letter segment, so /C:/data/x.png gives data/x.png. The root gives an empty entry.
    // Paths arrive already decoded, so a space stays a space.
    void entryPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("entry");
        QTest::newRow("start page") << QStringLiteral("/wrapper/wrapper/index.html")
                                    << QStringLiteral("wrapper/wrapper/index.html");
        QTest::newRow("drive letter") << QStringLiteral("/C:/data/x.png") << QStringLiteral("data/x.png");
        QTest::newRow("root") << QStringLiteral("/") << QString();
        QTest::newRow("spaces decoded") << QStringLiteral("/wrapper/wrapper/a b.js")
                                        << QStringLiteral("wrapper/wrapper/a b.js");
    }

    void entryPaths()
    {
        QFETCH(QString, path);
        QFETCH(QString, entry);
        QCOMPARE(ContentUrlRules::entryPathFromRequestPath(path), entry);
    }

    // The scheme handler and the copier name entries by their own rules;
    // each must name the same entry the interceptor found.
    void handlerAndCopierEntryPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("schemeEntry");
        QTest::addColumn<QString>("copyEntry");
        QTest::newRow("start page") << QStringLiteral("/wrapper/wrapper/index.html")
                                    << QStringLiteral("wrapper/wrapper/index.html")
                                    << QStringLiteral("wrapper/wrapper/index.html");
        // Spaces and non-ASCII letters must pass through all three functions unchanged.
        QTest::newRow("spaces and unicode") << QStringLiteral("/wrapper/m\u00fcsic/a b.mp3")
                                            << QStringLiteral("wrapper/m\u00fcsic/a b.mp3")
                                            << QStringLiteral("wrapper/m\u00fcsic/a b.mp3");
        // A SCORM package's files sit at the content's root.
        QTest::newRow("package root") << QStringLiteral("/story content/narration.mp3")
                                      << QStringLiteral("story content/narration.mp3")
                                      << QStringLiteral("story content/narration.mp3");
        QTest::newRow("root only") << QStringLiteral("/") << QString() << QString();
        // A null path, and not only "/", must give an empty entry in every function.
        QTest::newRow("empty") << QString() << QString() << QString();
    }

    void handlerAndCopierEntryPaths()
    {
        QFETCH(QString, path);
        QFETCH(QString, schemeEntry);
        QFETCH(QString, copyEntry);
        QCOMPARE(ContentUrlRules::entryPathFromSchemePath(path), schemeEntry);
        QCOMPARE(ContentUrlRules::entryPathFromCopySource(path), copyEntry);
        // Also checking the interceptor's function on the same input ties all three to one answer
        // per row.
        QCOMPARE(ContentUrlRules::entryPathFromRequestPath(path), schemeEntry);
    }

    void archiveRedirects_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("redirect");
        QTest::newRow("start page")
            << QStringLiteral("file:///wrapper/wrapper/index.html?backend=desktop&platform=win")
            << QStringLiteral("dazuzo:/wrapper/wrapper/index.html?backend=desktop&platform=win");
        QTest::newRow("fragment dropped") << QStringLiteral("file:///wrapper/wrapper/a.html?x=1#part")
                                          << QStringLiteral("dazuzo:/wrapper/wrapper/a.html?x=1");
        QTest::newRow("empty query kept") << QStringLiteral("file:///wrapper/wrapper/a.js")
                                          << QStringLiteral("dazuzo:/wrapper/wrapper/a.js?");
        // Entry names with the URL's own delimiters stay one entry.
        QTest::newRow("question mark and hash in the name")
            << QStringLiteral("file:///wrapper/wrapper/why%3F%23.html?x=%231")
            << QStringLiteral("dazuzo:/wrapper/wrapper/why%3F%23.html?x=%231");
        // %25 is an encoded percent sign, so the decoded entry is a%41.png. The redirect must keep
        // it encoded; otherwise a second decoding would turn %41 into A.
        QTest::newRow("percent sign before hex digits in the name")
            << QStringLiteral("file:///wrapper/wrapper/a%2541.png")
            << QStringLiteral("dazuzo:/wrapper/wrapper/a%2541.png?");
    }

    void archiveRedirects()
    {
        QFETCH(QString, request);
        QFETCH(QString, redirect);
        // The path is then fully decoded, so %3F and %23 become ? and # inside the entry name.
        const QUrl url(request);
        const QString entry = ContentUrlRules::entryPathFromRequestPath(url.path(QUrl::FullyDecoded));
        const QUrl redirected = ContentUrlRules::archiveRedirect(entry, url);
        QCOMPARE(redirected.toString(), redirect);
        // Decoding the redirect's path must give back the same entry, so names holding ?, # or %
        // survive the round trip.
        QCOMPARE(ContentUrlRules::entryPathFromSchemePath(redirected.path(QUrl::FullyDecoded)), entry);
    }

    // Forwarding keeps the file scheme and puts the entry under the base folder. It keeps the
    // query and, unlike the archive redirect, the fragment. A drive letter is dropped as it is for
    // entries.
    void forwardedUrls_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("forwarded");
        QTest::newRow("start page with query")
            << QStringLiteral("file:///wrapper/wrapper/index.html?backend=desktop&platform=win")
            << QStringLiteral("file:///base/dir/wrapper/wrapper/index.html?backend=desktop&platform=win");
        QTest::newRow("drive letter dropped") << QStringLiteral("file:///C:/x/y.js")
                                              << QStringLiteral("file:///base/dir/x/y.js");
        QTest::newRow("fragment kept") << QStringLiteral("file:///a/b.html#top")
                                       << QStringLiteral("file:///base/dir/a/b.html#top");
    }

    void forwardedUrls()
    {
        QFETCH(QString, request);
        QFETCH(QString, forwarded);
        const QUrl url(request);
        // The local path comes from toLocalFile. The whole URL is passed as well, and its query
        // and fragment show up in the expected results.
        QCOMPARE(ContentUrlRules::forwardedUrl(QStringLiteral("/base/dir"), url.toLocalFile(), url).toString(),
                 forwarded);
    }

    // Video/mp4 passing shows that the type check ignores case; text/html does not count as media.
    void mediaTypes()
    {
        QVERIFY(ContentUrlRules::isMediaMimeType(QStringLiteral("audio/mpeg")));
        QVERIFY(ContentUrlRules::isMediaMimeType(QStringLiteral("Video/mp4")));
        QVERIFY(!ContentUrlRules::isMediaMimeType(QStringLiteral("text/html")));
        // Pins the marker to these exact eight bytes, so any change to it fails here.
        QCOMPARE(ContentUrlRules::mediaMarker().toHex(), QByteArray("308dff1742688b4d"));
    }

    // Marked media become a copy without the marker, made once per path;
    // unmarked files and the copies themselves are never copied.
    void markedMediaCopies()
    {
        // The trailing "end" shows that the whole body, and not only a prefix of it, reaches the
        // copy.
        const QByteArray body = QByteArray(2000000, 'v') + "end";
        const QString marked = writeFile(QStringLiteral("base/wrapper/wrapper/clip.mp4"),
                                         ContentUrlRules::mediaMarker() + body);
        const QString plain = writeFile(QStringLiteral("base/wrapper/wrapper/plain.mp4"), "no marker here");
        // The interceptor is rooted at the base folder that both files sit under.
        ForwardRequestInterceptor interceptor(m_dir.filePath(QStringLiteral("base")));

        // The first call for a marked file makes the copy and hands it back as a shared temporary
        // file.
        const QSharedPointer<QTemporaryFile> copy = interceptor.temporaryCopyFor(marked);
        QVERIFY(copy);
        // The copy must lie inside the private runtime directory. The added slash keeps a sibling
        // folder whose name merely begins with the same path from passing.
        QVERIFY(copy->fileName().startsWith(PrivateRuntimeDirectory::path() + QLatin1Char('/')));
        struct stat info;
        // lstat rather than stat, so a symbolic link at that name would report its own mode and
        // not its target's.
        QCOMPARE(::lstat(QFile::encodeName(copy->fileName()).constData(), &info), 0);
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits. The copy must
        // be readable and writable by its owner only.
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        // The copy's name ends with a dash and the source's file name.
        QVERIFY(copy->fileName().endsWith(QLatin1String("-clip.mp4")));
        QFile copied(copy->fileName());
        QVERIFY(copied.open(QIODevice::ReadOnly));
        // The copy holds the body alone: the marker's bytes are removed.
        QCOMPARE(copied.readAll(), body);

        // A second call for the same path returns the same shared pointer, so the copy is made
        // only once.
        QCOMPARE(interceptor.temporaryCopyFor(marked), copy);
        // Asking for a copy of the copy returns null, as does asking for an unmarked file.
        QVERIFY(!interceptor.temporaryCopyFor(copy->fileName()));
        QVERIFY(!interceptor.temporaryCopyFor(plain));

        // The copy still exists while the test holds its shared pointer.
        const QString name = copy->fileName();
        QVERIFY(QFileInfo::exists(name));
    }

    // Copying a missing file throws ArchiveException with code -101 and a message that quotes the
    // path.
    void unreadableMediaThrows()
    {
        try {
            ForwardRequestInterceptor::makeTemporaryCopy(m_dir.filePath(QStringLiteral("absent.mp4")));
            // Reached only when makeTemporaryCopy returns normally.
            QFAIL("no exception");
        } catch (const ArchiveException& e) {
            QCOMPARE(e.code(), -101);
            QCOMPARE(e.message(), QStringLiteral("File '") + m_dir.filePath(QStringLiteral("absent.mp4"))
                                      + QStringLiteral("' cannot be read"));
        }
    }
};

// Runs the slots under a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(ServingRulesTest)
#include "ServingRulesTest.moc"
