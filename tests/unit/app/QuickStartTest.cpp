// SPDX-License-Identifier: Apache-2.0
// The quick start against a master played by the test: the test program
// starts copies of itself (QUICKSTART_ROLE in the environment) that run
// either the quick start ("quick") or the single-instance guard of the full
// program as a later instance ("guard"), and compares what the two send,
// log and exit with. A quick start that leaves the start to the full program
// prints FULL and exits with 99.

#include "InstanceGuard.h"
#include "InstanceIdentity.h"
#include "InstanceMessage.h"
#include "QuickStart.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <cstdio>

namespace {

const char kFull[] = "FULL";
constexpr int kFullExitCode = 99;
const QString kOrganization = QStringLiteral("Ravozadar");

int runRole(const QByteArray& role, int argc, char** argv)
{
    const QString application = qEnvironmentVariable("QUICKSTART_APP");
    if (role == "quick") {
        int exitCode = 0;
        if (QuickStart::run(argc, argv, {kOrganization, application, QString(), QString()}, &exitCode))
            return exitCode;
        std::puts(kFull);
        return kFullExitCode;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(kOrganization);
    QCoreApplication::setApplicationName(application);
    qSetMessagePattern(QStringLiteral("[%{type}] %{category}: %{message}"));
    InstanceGuard guard;
    guard.setLaunchFunction([] {
        std::puts("MASTER");
        return 1;
    });
    return guard.singleExec(true);
}

// A master of this user: holds the lock of the default id and answers each
// complete message as told.
class FakeMaster : public QObject
{
public:
    enum class Answer { Ack, Nak, Close, Silent };

    FakeMaster(Answer answer, bool lock, bool listen)
        : m_answer(answer)
        , m_lock(InstanceIdentity::lockFileNameFor(InstanceIdentity::defaultInstanceID(false)))
    {
        if (lock)
            m_lock.tryLock(0);
        if (listen) {
            m_server.listen(InstanceIdentity::serverNameFor(InstanceIdentity::defaultInstanceID(false)));
            connect(&m_server, &QLocalServer::newConnection, this, &FakeMaster::accept);
        }
    }

    QList<QStringList> messages;
    int connections = 0;

private:
    void accept()
    {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            ++connections;
            auto* decoder = new InstanceMessageDecoder;
            connect(socket, &QObject::destroyed, [decoder] { delete decoder; });
            connect(socket, &QLocalSocket::readyRead, this, [this, socket, decoder] {
                if (decoder->status() != InstanceMessageDecoder::Status::NeedMore
                    || decoder->feed(socket->readAll()) != InstanceMessageDecoder::Status::Complete)
                    return;
                messages.append(decoder->arguments());
                if (m_answer == Answer::Ack)
                    socket->write("ACK");
                else if (m_answer == Answer::Nak)
                    socket->write("NAK");
                else if (m_answer == Answer::Close)
                    socket->close();
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    Answer m_answer;
    QLockFile m_lock;
    QLocalServer m_server;
};

struct Run
{
    int exitCode = -1000;
    QByteArray out;
    QByteArray err;
};

// Runs a copy in `role` to its end while the event loop serves the master.
Run runCopy(const QByteArray& role, const QString& application, const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUICKSTART_ROLE"), QString::fromLatin1(role));
    environment.insert(QStringLiteral("QUICKSTART_APP"), application);
    process.setProcessEnvironment(environment);
    QSignalSpy finished(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
    process.start(QCoreApplication::applicationFilePath(), arguments);
    Run run;
    if (!finished.wait(20000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1000;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// The lines of the guard's category in `text`, without line ends.
QList<QByteArray> guardLines(const QByteArray& text)
{
    QList<QByteArray> lines;
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.contains("InstanceGuard"))
            lines.append(line);
    }
    return lines;
}

QByteArray readLog()
{
    QFile log(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/appLogs.txt"));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(FakeMaster::Answer)

class QuickStartTest : public QObject
{
    Q_OBJECT

    int m_counter = 0;

    // A fresh application name, and so a fresh id and log, per test.
    QString freshApplication()
    {
        const QString name = QStringLiteral("Qs%1").arg(++m_counter);
        QCoreApplication::setOrganizationName(kOrganization);
        QCoreApplication::setApplicationName(name);
        return name;
    }

private slots:
    // Whatever the master answers, the quick start sends the same bytes as
    // the guard, logs the same warning and ends with the same exit code.
    void answersAsTheGuard_data()
    {
        QTest::addColumn<FakeMaster::Answer>("answer");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("warning");
        QTest::newRow("ACK") << FakeMaster::Answer::Ack << 0 << QByteArray();
        QTest::newRow("another answer") << FakeMaster::Answer::Nak << 255
                                        << QByteArray("[warning] InstanceGuard: Master didn't ackknowledge the sent arguments");
        QTest::newRow("closed without an answer")
            << FakeMaster::Answer::Close << 1
            << QByteArray("[warning] InstanceGuard: Failed to transfer arguments to master with error: QLocalSocket: Remote closed");
        QTest::newRow("no answer") << FakeMaster::Answer::Silent << 5
                                   << QByteArray("[warning] InstanceGuard: Master did not respond in time");
    }

    void answersAsTheGuard()
    {
        QFETCH(FakeMaster::Answer, answer);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, warning);
        const QString application = freshApplication();
        FakeMaster master(answer, true, true);
        const QStringList arguments{QStringLiteral("--disable-web-security"), QStringLiteral("--open-uri=daveri://a/b?c=1"),
                                    QStringLiteral("κόσμε")};

        const Run guard = runCopy("guard", application, arguments);
        QCOMPARE(guard.exitCode, exitCode);
        QVERIFY2(!guard.out.contains("MASTER"), guard.out.constData());
        const Run quick = runCopy("quick", application, arguments);
        QCOMPARE(quick.exitCode, exitCode);
        QVERIFY2(!quick.out.contains(kFull), quick.out.constData());

        QCOMPARE(master.messages.size(), 2);
        QCOMPARE(master.messages.at(1), master.messages.at(0));
        QCOMPARE(master.messages.at(1), QStringList{QCoreApplication::applicationFilePath()} + arguments);

        const QList<QByteArray> expected = warning.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{warning};
        QCOMPARE(guardLines(guard.err), expected);
        QCOMPARE(guardLines(readLog()), expected);
    }

    // Starts the quick start cannot finish as the full program would are
    // left to it untouched: nothing is sent, nothing logged.
    void leftToTheFullProgram_data()
    {
        QTest::addColumn<bool>("lock");
        QTest::addColumn<bool>("listen");
        QTest::addColumn<QStringList>("arguments");
        const QString web = QStringLiteral("--disable-web-security");
        QTest::newRow("no lock: this start is the master") << false << true << QStringList{web};
        QTest::newRow("a lock but no server") << true << false << QStringList{web};
        QTest::newRow("an option of the program") << true << true << QStringList{web, QStringLiteral("--course=/x")};
        QTest::newRow("an option of the toolkit")
            << true << true << QStringList{web, QStringLiteral("-platform"), QStringLiteral("minimal")};
        QTest::newRow("a progress report") << true << true << QStringList{QStringLiteral("--progress=json")};
    }

    void leftToTheFullProgram()
    {
        QFETCH(bool, lock);
        QFETCH(bool, listen);
        QFETCH(QStringList, arguments);
        const QString application = freshApplication();
        FakeMaster master(FakeMaster::Answer::Ack, lock, listen);
        const Run quick = runCopy("quick", application, arguments);
        QCOMPARE(quick.exitCode, kFullExitCode);
        QCOMPARE(master.connections, 0);
        QCOMPARE(readLog(), QByteArray());
    }

    // A start without the web security switch starts a copy of the program
    // with the switch added and is done; the copy forwards to the master.
    void relaunchAddsTheSwitch()
    {
        const QString application = freshApplication();
        FakeMaster master(FakeMaster::Answer::Ack, true, true);
        const Run quick = runCopy("quick", application, {QStringLiteral("--open-uri=x")});
        QCOMPARE(quick.exitCode, 0);
        QTRY_COMPARE(master.messages.size(), 1);
        QCOMPARE(master.messages.first(), (QStringList{QCoreApplication::applicationFilePath(), QStringLiteral("--open-uri=x"),
                                                       QStringLiteral("--disable-web-security")}));
    }
};

int main(int argc, char** argv)
{
    const QByteArray role = qgetenv("QUICKSTART_ROLE");
    if (!role.isEmpty())
        return runRole(role, argc, argv);
    QCoreApplication app(argc, argv);
    QuickStartTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "QuickStartTest.moc"
