// SPDX-License-Identifier: Apache-2.0
// The application object: log file and line format, "--open-uri" handling
// through file-open events, and the fatal end of an escaped archive error.

#include "ArchiveException.h"
#include "PathsManager.h"
#include "QMLEvent.h"
#include "ShellApplication.h"

#include <QFile>
#include <QFileOpenEvent>
#include <QProcess>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// Reads the whole log at the path PathsManager gives for "logsPath". The tests note its size
// before acting and compare only what was appended after that point.
QByteArray readLog()
{
    QFile file(PathsManager::instance()->get(QStringLiteral("logsPath")));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Throws from inside event delivery, as a scheme handler would on a damaged
// archive entry.
class Thrower : public QObject
{
protected:
    // QEvent::User throws an ArchiveException with code 7 and message "bad entry". Every other
    // event goes on to QObject::event. Only the "--throw-archive" child in main posts such an
    // event.
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw ArchiveException(7, QStringLiteral("bad entry"));
        return QObject::event(e);
    }
};

} // namespace

// All slots run inside the single ShellApplication built in main, so they share one log file. A
// test that reads the log checks only the bytes written since its own starting size.
class ShellApplicationTest : public QObject
{
    Q_OBJECT

private:
    // The static_cast holds because main constructs a ShellApplication before calling
    // QTest::qExec.
    ShellApplication* app() { return static_cast<ShellApplication*>(qApp); }

private slots:
    void logFileIsOpenAndAppended()
    {
        QVERIFY(app()->logFile());
        QVERIFY(app()->logFile()->isOpen());
        QCOMPARE(app()->logFile()->openMode(),
                 QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered);
        QCOMPARE(app()->logFile()->fileName(), PathsManager::instance()->get(QStringLiteral("logsPath")));
    }

    // The message type is stored as an int column. Each expected line is "[type] category:
    // message" followed by "\r\n", with the message written as UTF-8 bytes.
    void lineFormat_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("category");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("debug") << int(QtDebugMsg) << QByteArray("default") << QStringLiteral("hello")
                               << QByteArray("[debug] default: hello\r\n");
        QTest::newRow("info") << int(QtInfoMsg) << QByteArray("js") << QStringLiteral("page says")
                              << QByteArray("[info] js: page says\r\n");
        QTest::newRow("warning") << int(QtWarningMsg) << QByteArray("InstanceGuard") << QStringLiteral("w")
                                 << QByteArray("[warning] InstanceGuard: w\r\n");
        QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray("default") << QStringLiteral("c")
                                  << QByteArray("[critical] default: c\r\n");
        QTest::newRow("UTF-8") << int(QtWarningMsg) << QByteArray("default")
                               << QString::fromUtf8("Grüße 日本")
                               << QByteArray("[warning] default: Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac\r\n");
    }

    void lineFormat()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, category);
        QFETCH(QString, message);
        QFETCH(QByteArray, expected);
        // The log's size before the call, so mid(before) yields exactly the one line this row
        // writes.
        const int before = readLog().size();
        // Only the category is set; file, line and function stay empty.
        QMessageLogContext context(nullptr, 0, nullptr, category.constData());
        ShellApplication::logMessage(QtMsgType(type), context, message);
        QCOMPARE(readLog().mid(before), expected);
    }

    // Lines written from many threads at once never interleave.
    void concurrentLines()
    {
        const int before = readLog().size();
        QList<QThread*> threads;
        for (int t = 0; t < 6; ++t) {
            // Each thread captures its index t by value, so every line names the thread that wrote
            // it.
            threads << QThread::create([t] {
                QMessageLogContext context(nullptr, 0, nullptr, "default");
                for (int i = 0; i < 300; ++i)
                    ShellApplication::logMessage(QtWarningMsg, context,
                                                 QStringLiteral("thread %1 line %2 ").arg(t).arg(i)
                                                     + QString(40, QLatin1Char('x')));
            });
        }
        for (QThread* thread : threads)
            thread->start();
        // Each thread is waited for before it is deleted, because destroying a QThread that is
        // still running is an error.
        for (QThread* thread : threads) {
            thread->wait();
            delete thread;
        }
        const QList<QByteArray> lines = readLog().mid(before).split('\n');
        // Six threads times 300 lines gives 1800 lines. Splitting at '\n' leaves one empty piece
        // after the last line end, so 1801. A line merged or split by interleaving would change
        // this count or fail the regular expression.
        QCOMPARE(lines.size(), 6 * 300 + 1);
        const QRegularExpression shape(QStringLiteral("^\\[warning\\] default: thread \\d line \\d+ x{40}\\r$"));
        for (int i = 0; i < lines.size() - 1; ++i)
            QVERIFY2(shape.match(QString::fromUtf8(lines.at(i))).hasMatch(), lines.at(i).constData());
    }


    // A log that cannot grow (here: a file size limit, as a full disk would
    // refuse) drops its lines and the program goes on; once the file grows
    // again the first line says how many were lost, on a line of its own
    // after the line that was cut short.
    void logThatCannotGrow()
    {
        QMessageLogContext context(nullptr, 0, nullptr, "default");
        const auto log = [&context](const QString& message) {
            ShellApplication::logMessage(QtWarningMsg, context, message);
        };
        log(QStringLiteral("before"));
        const int before = readLog().size();
        // SIGXFSZ is ignored so that writing past the size limit makes the write fail instead of
        // ending the process, which is that signal's default action.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit limited = saved;
        // The limit is ten bytes above the current size. "[warning] " is exactly ten bytes, so
        // only that much of the first line fits, and the next two lines are refused whole.
        limited.rlim_cur = rlim_t(before + 10);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        log(QStringLiteral("cut short after ten bytes"));
        log(QStringLiteral("lost whole"));
        log(QStringLiteral("lost too"));
        // The limit and the signal handler are restored before "after" is logged, so that write
        // succeeds and triggers the report of lost lines.
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &saved), 0);
        std::signal(SIGXFSZ, previous);
        log(QStringLiteral("after"));
        log(QStringLiteral("and on"));

        // Trace: the cut line is closed with its line end, and the report counts 3 lines (the cut
        // one plus the two refused). Then "after" and "and on" follow normally.
        QCOMPARE(readLog().mid(before), QByteArray("[warning] \r\n"
                                                   "[warning] default: 3 lines of this log were lost: the file could not grow\r\n"
                                                   "[warning] default: after\r\n"
                                                   "[warning] default: and on\r\n"));
    }

    // The rows expect matches only at the start and in lower case. "--open-uri=" with nothing
    // after it is dropped. An argument that starts with "--open-uri" but has no equals sign
    // arrives whole as a local-file URL.
    void openUriArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QList<QUrl>>("expected");
        QTest::newRow("two in order")
            << QStringList{QStringLiteral("/opt/daveri"), QStringLiteral("--open-uri=lesson://a"),
                           QStringLiteral("--open-uri=lesson://b")}
            << QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("lesson://a")),
                           QUrl::fromLocalFile(QStringLiteral("lesson://b"))};
        QTest::newRow("without equals sign")
            << QStringList{QStringLiteral("--open-uri")}
            << QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("--open-uri"))};
        QTest::newRow("empty value ignored") << QStringList{QStringLiteral("--open-uri=")} << QList<QUrl>{};
        QTest::newRow("letter case counts") << QStringList{QStringLiteral("--OPEN-URI=x")} << QList<QUrl>{};
        QTest::newRow("other arguments skipped")
            << QStringList{QStringLiteral("x--open-uri=a"), QStringLiteral("--disable-web-security"),
                           QStringLiteral("--open-urix")}
            << QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("--open-urix"))};
    }

    void openUriArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QList<QUrl>, expected);
        // The spy counts applicationEvent emissions. None appear until processEvents runs, because
        // processOpenUriArguments posts its events.
        QSignalSpy spy(app(), &ShellApplication::applicationEvent);
        app()->processOpenUriArguments(arguments);
        QCOMPARE(spy.count(), 0); // posted, not sent
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            // Each emission carries one QMLEvent. Its data is cast to QMLFileOpenEvent only after
            // className confirms that type.
            const QMLEvent event = spy.at(i).at(0).value<QMLEvent>();
            QCOMPARE(event.className(), QStringLiteral("QMLFileOpenEvent"));
            const auto* data = static_cast<const QMLFileOpenEvent*>(event.data());
            QCOMPARE(data->url(), expected.at(i));
            QCOMPARE(event.type(), QMLFileOpenEvent::eventType());
            // The file-open event type is a custom type, so it must lie at or above QEvent::User.
            QVERIFY(event.type() >= QEvent::User);
        }
    }

    // A link of one of the build's schemes as a whole argument counts as
    // "--open-uri=<link>", on a first start and in a forwarded list alike.
    void bareLinks_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("bare link, exactly as given")
            << QStringList{QStringLiteral("/usr/bin/birds-101"), QStringLiteral("birds://lesson/1?step=2#top")}
            << QStringList{QStringLiteral("birds://lesson/1?step=2#top")};
        QTest::newRow("scheme in any letter case, with dot")
            << QStringList{QStringLiteral("p"), QStringLiteral("BIRDS:x"), QStringLiteral("geo.x://a%20b")}
            << QStringList{QStringLiteral("BIRDS:x"), QStringLiteral("geo.x://a%20b")};
        QTest::newRow("mixed with --open-uri, in order")
            << QStringList{QStringLiteral("p"), QStringLiteral("--open-uri=birds://a"), QStringLiteral("birds://b"),
                           QStringLiteral("--disable-web-security")}
            << QStringList{QStringLiteral("birds://a"), QStringLiteral("birds://b")};
        QTest::newRow("other schemes, paths and switches stay out")
            << QStringList{QStringLiteral("p"), QStringLiteral("https://example.org/"), QStringLiteral("birdsx://a"),
                           QStringLiteral("/home/a/birds://x"), QStringLiteral("--course=birds://x"),
                           QStringLiteral("birds")}
            << QStringList{};
        QTest::newRow("never the program itself")
            << QStringList{QStringLiteral("birds://a")} << QStringList{};
        QTest::newRow("no schemes in the build")
            << QStringList{QStringLiteral("p"), QStringLiteral("birds://a")} << QStringList{};
    }

    void bareLinks()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expected);
        // The scheme list is not a data column, so the one row that needs an empty list is picked
        // out by its tag.
        const bool noSchemes = QByteArray(QTest::currentDataTag()) == "no schemes in the build";
        const QStringList schemes =
            noSchemes ? QStringList{} : QStringList{QStringLiteral("birds"), QStringLiteral("geo.x")};
        QCOMPARE(ShellApplication::openUriTexts(arguments, schemes), expected);
    }

    // The window is never shown by the test. Its becoming visible after a file-open event with a
    // URL shows that the application brings its windows forward. An event with an empty URL emits
    // nothing.
    void fileOpenBringsWindowToFront()
    {
        QWindow window;
        QVERIFY(!window.isVisible());
        QSignalSpy spy(app(), &ShellApplication::applicationEvent);
        QFileOpenEvent event(QUrl(QStringLiteral("lesson://x")));
        QVERIFY(QCoreApplication::sendEvent(app(), &event));
        QCOMPARE(spy.count(), 1);
        QVERIFY(window.isVisible());

        QFileOpenEvent empty{QUrl()};
        QCoreApplication::sendEvent(app(), &empty);
        QCOMPARE(spy.count(), 1);
    }

    // Copies of a QMLEvent share one data pointer. The type is registered with the meta-type
    // system under the name "QMLEvent", and two file-open events report the same type.
    void eventRecordsShareData()
    {
        QMLEvent first(new QMLFileOpenEvent(QUrl(QStringLiteral("a:b"))));
        QMLEvent copy = first;
        QCOMPARE(copy.data(), first.data());
        QCOMPARE(QMetaType::type("QMLEvent"), qMetaTypeId<QMLEvent>());
        QMLEvent other(new QMLFileOpenEvent(QUrl(QStringLiteral("c:d"))));
        QCOMPARE(other.type(), first.type());
    }

    // An archive error that escapes event delivery ends the process with the
    // fatal line, in the log and on standard error.
    void escapedArchiveErrorIsFatal()
    {
        // The program runs itself with "--throw-archive", so the fatal end stops only the child
        // process. Either a crash or a non-zero exit code is accepted.
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--throw-archive")});
        QVERIFY(child.waitForFinished(30000));
        QVERIFY(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0);
        QVERIFY2(child.readAllStandardError().contains("Archive error, code: 7, message: bad entry.\n"),
                 "fatal line missing on standard error");
        // The child logs to the same file as this process. There the fatal line carries the
        // "[fatal] default:" prefix and ends in "\r\n", whereas on standard error it ends in "\n".
        QVERIFY(readLog().contains("[fatal] default: Archive error, code: 7, message: bad entry.\r\n"));
    }
};

int main(int argc, char** argv)
{
    // The parent and the "--throw-archive" child set the same organization and application names
    // before building the application object.
    QCoreApplication::setOrganizationName(QStringLiteral("Ravozadar"));
    QCoreApplication::setApplicationName(QStringLiteral("Daveri"));
    ShellApplication app(argc, argv);
    if (QCoreApplication::arguments().contains(QStringLiteral("--throw-archive"))) {
        // The posted User event reaches the Thrower only once exec runs, so the ArchiveException
        // escapes from event delivery inside the event loop.
        Thrower thrower;
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        return app.exec();
    }
    ShellApplicationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ShellApplicationTest.moc"
