// SPDX-License-Identifier: Apache-2.0
// The origin rules: what counts as the course in each serving mode, who may
// load the learner's files, the content and the shell's resources, and which
// frames may load. Without a web engine.

#include "OriginRules.h"

#include <QtTest>

using OriginRules::CourseOrigin;
using OriginRules::Mode;
using OriginRules::Verdict;
using Type = QWebEngineUrlRequestInfo::ResourceType;

Q_DECLARE_METATYPE(OriginRules::Mode)
Q_DECLARE_METATYPE(OriginRules::Verdict)
Q_DECLARE_METATYPE(QWebEngineUrlRequestInfo::ResourceType)

namespace {

CourseOrigin course(Mode mode)
{
    CourseOrigin origin;
    origin.mode = mode;
    origin.contentDirectory = QStringLiteral("/opt/course");
    origin.frameOrigins = QStringList{QStringLiteral("https://player.example.org"),
                                      QStringLiteral("http://127.0.0.1:8080")};
    return origin;
}

QUrl url(const char* text)
{
    return QUrl(QString::fromUtf8(text));
}

} // namespace

class OriginRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void courseUrls_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QUrl>("address");
        QTest::addColumn<bool>("isCourse");
        const Mode archive = Mode::Archive, directory = Mode::Directory;
        QTest::newRow("archive: dazuzo page") << archive << url("dazuzo:/wrapper/wrapper/index.html?backend=desktop") << true;
        QTest::newRow("archive: start address") << archive << url("file:///wrapper/wrapper/index.html?backend=desktop") << true;
        QTest::newRow("archive: qrc") << archive << url("qrc:/page.html") << true;
        QTest::newRow("archive: other file") << archive << url("file:///home/learner/notes.html") << false;
        QTest::newRow("archive: content directory is not the course") << archive << url("file:///opt/course/wrapper/wrapper/index.html") << false;
        QTest::newRow("archive: http") << archive << url("http://127.0.0.1:8080/page.html") << false;
        QTest::newRow("archive: about:blank") << archive << url("about:blank") << false;
        QTest::newRow("directory: content page") << directory << url("file:///opt/course/wrapper/wrapper/index.html?q=1") << true;
        QTest::newRow("directory: start address") << directory << url("file:///wrapper/wrapper/index.html") << true;
        QTest::newRow("directory: qrc") << directory << url("qrc:///x.html") << true;
        QTest::newRow("directory: dazuzo is not served") << directory << url("dazuzo:/wrapper/wrapper/index.html") << false;
        QTest::newRow("directory: sibling directory") << directory << url("file:///opt/course-other/index.html") << false;
        QTest::newRow("directory: the directory itself") << directory << url("file:///opt/course") << false;
        QTest::newRow("directory: dot-dot out") << directory << url("file:///opt/course/../../etc/passwd") << false;
        QTest::newRow("directory: dot-dot out of the wrapper root") << directory << url("file:///wrapper/wrapper/../../etc/passwd") << false;
        QTest::newRow("directory: file with a host") << directory << url("file://server/opt/course/index.html") << false;
        QTest::newRow("directory: https") << directory << url("https://player.example.org/") << false;
    }

    void courseUrls()
    {
        QFETCH(Mode, mode);
        QFETCH(QUrl, address);
        QFETCH(bool, isCourse);
        QCOMPARE(OriginRules::isCourseUrl(course(mode), address), isCourse);
    }

    void requests_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QUrl>("address");
        QTest::addColumn<QUrl>("initiator");
        QTest::addColumn<Type>("type");
        QTest::addColumn<Verdict>("verdict");
        const Mode archive = Mode::Archive, directory = Mode::Directory;
        const QUrl none, nullOrigin = url("null"), dazuzo = url("dazuzo:"), file = url("file:///"),
                         qrc = url("qrc:"), other = url("http://127.0.0.1:9999/"), listed = url("https://player.example.org/");
        const QUrl hostname = url("file:///etc/hostname"), entry = url("dazuzo:/wrapper/wrapper/data.txt"),
                   channel = url("qrc:///qtwebchannel/qwebchannel.js");
        const Type xhr = Type::ResourceTypeXhr, script = Type::ResourceTypeScript, image = Type::ResourceTypeImage,
                   mainFrame = Type::ResourceTypeMainFrame, subFrame = Type::ResourceTypeSubFrame,
                   media = Type::ResourceTypeMedia, favicon = Type::ResourceTypeFavicon;

        // The course's own requests, of every kind, to any address.
        QTest::newRow("course reads a file") << archive << hostname << dazuzo << xhr << Verdict::Allow;
        QTest::newRow("course reads an entry") << archive << entry << dazuzo << xhr << Verdict::Allow;
        QTest::newRow("course loads the channel script") << archive << channel << dazuzo << script << Verdict::Allow;
        QTest::newRow("course media through a temporary copy") << archive << url("file:///tmp/0a1b-x.mp3") << dazuzo << media << Verdict::Allow;
        QTest::newRow("course remote script") << archive << url("https://cdn.example.com/lib.js") << dazuzo << script << Verdict::Allow;
        QTest::newRow("course remote image") << archive << url("http://127.0.0.1:9999/a.png") << dazuzo << image << Verdict::Allow;
        QTest::newRow("course cross-origin XHR") << archive << url("http://127.0.0.1:9999/api") << dazuzo << xhr << Verdict::Allow;
        QTest::newRow("directory course reads a file") << directory << hostname << file << xhr << Verdict::Allow;
        QTest::newRow("directory course loads the channel script") << directory << channel << file << script << Verdict::Allow;
        QTest::newRow("qrc document reads a file") << archive << hostname << qrc << xhr << Verdict::Allow;
        QTest::newRow("course frames its own page") << archive << entry << dazuzo << subFrame << Verdict::Allow;
        QTest::newRow("course frames a local file") << archive << url("file:///home/learner/lesson/index.html") << dazuzo << subFrame << Verdict::Allow;

        // The start page and the page icon are the engine's own requests.
        QTest::newRow("start address") << archive << url("file:///wrapper/wrapper/index.html?backend=desktop") << none << mainFrame << Verdict::Allow;
        QTest::newRow("start page on dazuzo") << archive << url("dazuzo:/wrapper/wrapper/index.html?backend=desktop") << none << mainFrame << Verdict::Allow;
        QTest::newRow("directory start page") << directory << url("file:///opt/course/wrapper/wrapper/index.html") << none << mainFrame << Verdict::Allow;
        QTest::newRow("page icon") << archive << url("dazuzo:/wrapper/wrapper/favicon.ico") << none << favicon << Verdict::Allow;

        // Privileged addresses for anyone else: another origin, listed or
        // not, or a document without an origin (sandboxed, data:).
        QTest::newRow("other origin reads a file") << archive << hostname << other << xhr << Verdict::RefusePrivileged;
        QTest::newRow("listed frame reads a file") << archive << hostname << listed << xhr << Verdict::RefusePrivileged;
        QTest::newRow("listed frame reads an entry") << archive << entry << listed << xhr << Verdict::RefusePrivileged;
        QTest::newRow("listed frame loads the channel script") << archive << channel << listed << script << Verdict::RefusePrivileged;
        QTest::newRow("directory: other origin reads a file") << directory << hostname << other << xhr << Verdict::RefusePrivileged;
        QTest::newRow("directory: other origin reads the content") << directory << url("file:///opt/course/wrapper/wrapper/index.html") << other << xhr << Verdict::RefusePrivileged;
        QTest::newRow("origin-less document reads a file") << archive << hostname << none << xhr << Verdict::RefusePrivileged;
        QTest::newRow("null origin reads an entry") << archive << entry << nullOrigin << xhr << Verdict::RefusePrivileged;
        QTest::newRow("origin-less document frames a file") << directory << hostname << none << subFrame << Verdict::RefusePrivileged;
        QTest::newRow("other origin frames a file") << archive << hostname << other << subFrame << Verdict::RefusePrivileged;
        QTest::newRow("other origin takes the main frame to a file") << archive << hostname << other << mainFrame << Verdict::RefusePrivileged;

        // Frames of other sites: only listed origins, whoever embeds them.
        QTest::newRow("unlisted frame") << archive << url("http://127.0.0.1:9999/frame.html") << dazuzo << subFrame << Verdict::RefuseFrame;
        QTest::newRow("unlisted port") << archive << url("http://127.0.0.1:8081/frame.html") << dazuzo << subFrame << Verdict::RefuseFrame;
        QTest::newRow("listed frame") << archive << url("https://player.example.org/embed?v=1") << dazuzo << subFrame << Verdict::Allow;
        QTest::newRow("listed frame, default port written out") << archive << url("https://player.example.org:443/embed") << dazuzo << subFrame << Verdict::Allow;
        QTest::newRow("listed frame with port") << directory << url("http://127.0.0.1:8080/frame.html") << file << subFrame << Verdict::Allow;
        QTest::newRow("listed scheme matters") << archive << url("http://player.example.org/embed") << dazuzo << subFrame << Verdict::RefuseFrame;
        QTest::newRow("unlisted frame inside a listed one") << archive << url("https://ads.example.net/") << listed << subFrame << Verdict::RefuseFrame;
        QTest::newRow("data frame") << archive << url("data:text/html,<p>x</p>") << dazuzo << subFrame << Verdict::Allow;
        QTest::newRow("about:blank frame") << archive << url("about:blank") << dazuzo << subFrame << Verdict::Allow;

        // The main frame stays on the course.
        QTest::newRow("main frame to another site") << archive << url("http://127.0.0.1:9999/page.html") << dazuzo << mainFrame << Verdict::RefuseMainFrame;
        QTest::newRow("main frame to a listed site") << archive << url("https://player.example.org/") << dazuzo << mainFrame << Verdict::RefuseMainFrame;
        QTest::newRow("main frame to a file outside the course") << archive << hostname << dazuzo << mainFrame << Verdict::RefuseMainFrame;
        QTest::newRow("main frame to another course page") << archive << entry << dazuzo << mainFrame << Verdict::Allow;
        QTest::newRow("directory main frame to a course page") << directory << url("file:///opt/course/wrapper/wrapper/b.html") << file << mainFrame << Verdict::Allow;
    }

    void requests()
    {
        QFETCH(Mode, mode);
        QFETCH(QUrl, address);
        QFETCH(QUrl, initiator);
        QFETCH(Type, type);
        QFETCH(Verdict, verdict);
        QCOMPARE(OriginRules::checkRequest(course(mode), address, initiator, type), verdict);
    }

    void initiators_data()
    {
        QTest::addColumn<QUrl>("initiator");
        QTest::addColumn<int>("kind");
        QTest::newRow("dazuzo") << url("dazuzo:") << int(OriginRules::Initiator::Course);
        QTest::newRow("file") << url("file:///") << int(OriginRules::Initiator::Course);
        QTest::newRow("qrc") << url("qrc:") << int(OriginRules::Initiator::Course);
        QTest::newRow("http") << url("http://127.0.0.1:9999/") << int(OriginRules::Initiator::Other);
        QTest::newRow("https") << url("https://player.example.org/") << int(OriginRules::Initiator::Other);
        QTest::newRow("empty") << QUrl() << int(OriginRules::Initiator::None);
        QTest::newRow("null") << url("null") << int(OriginRules::Initiator::None);
    }

    void initiators()
    {
        QFETCH(QUrl, initiator);
        QFETCH(int, kind);
        QCOMPARE(int(OriginRules::initiatorOf(initiator)), kind);
    }

    void frameOriginsSetting_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("origins");
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("two, spaces") << QStringLiteral("https://player.example.org https://www.example.com")
                                     << QStringList{QStringLiteral("https://player.example.org"), QStringLiteral("https://www.example.com")};
        QTest::newRow("paths, case, default port and duplicates dropped")
            << QStringLiteral("  HTTPS://Player.Example.org:443/embed/\thttps://player.example.org ")
            << QStringList{QStringLiteral("https://player.example.org")};
        QTest::newRow("port kept, commas") << QStringLiteral("http://127.0.0.1:8080,http://localhost")
                                           << QStringList{QStringLiteral("http://127.0.0.1:8080"), QStringLiteral("http://localhost")};
        QTest::newRow("not origins dropped") << QStringLiteral("player.example.org file:///etc https://ok.example")
                                             << QStringList{QStringLiteral("https://ok.example")};
    }

    void frameOriginsSetting()
    {
        QFETCH(QString, value);
        QFETCH(QStringList, origins);
        if (value.contains(QLatin1String("player.example.org file"))) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Ignoring 'player.example.org' in frameOrigins")));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Ignoring 'file:///etc' in frameOrigins")));
        }
        QCOMPARE(OriginRules::parseFrameOrigins(value), origins);
    }
};

QTEST_GUILESS_MAIN(OriginRulesTest)
#include "OriginRulesTest.moc"
