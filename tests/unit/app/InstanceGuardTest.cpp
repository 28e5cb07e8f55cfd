// SPDX-License-Identifier: Apache-2.0
// The single-instance guard with real processes: the test program starts
// copies of itself with the argument "--guard-instance" as masters and later
// instances, and talks to masters over raw local sockets.
//
// A copy in that role runs one InstanceGuard, configured from the
// environment (GUARD_ID, GUARD_AUTO_RECOVERY, GUARD_LAUNCH_SLEEP_MS,
// GUARD_LAUNCH_RESULT, GUARD_QUIT_AFTER), and reports on stdout:
//   MASTER                 the launch function runs
//   CONNECTED              a later instance is connected to the master
//   MESSAGE <visible> <json array>   arguments arrived (window state after activation)
// Its log lines go to stderr as "[type] category: message".

#include "InstanceGuard.h"
#include "PrivateRuntimeDirectory.h"
#include "SessionIdentity.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <QtEndian>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>

namespace {

// Runs InstanceGuard end to end with real processes. main either turns the process into a guarded
// instance, when its first argument is the role flag, or runs the QtTest suite. Tests start copies
// of the program through Instance, which gathers their stdout and stderr; they wait for report
// lines, parse MESSAGE lines back into argument lists, and check exit codes and log text. Some
// tests skip the guard's client and write length-prefixed frames straight to a master's socket, or
// use setpriv to act as uid 65534. main points TMPDIR and XDG_RUNTIME_DIR at a temporary folder
// first, and every test uses a fresh id.
const char kRole[] = "--guard-instance";

// Flushes after each line because the parent reads stdout through a pipe, where stdio buffers
// fully; without fflush a MASTER line could sit in the buffer while Instance::waitFor times out.
void report(const QByteArray& line)
{
    fputs(line.constData(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

int runInstance(int argc, char** argv)
{
    // The message pattern set below makes stderr lines read "[warning] InstanceGuard: ...", which
    // is the exact text the tests search for.
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Ravozadar"));
    QCoreApplication::setApplicationName(QStringLiteral("Daveri"));
    qSetMessagePattern(QStringLiteral("[%{type}] %{category}: %{message}"));

    InstanceGuard guard;
    const QString id = qEnvironmentVariable("GUARD_ID");
    // An empty or unset GUARD_ID keeps the guard's default id; Instance always sets it, so tests
    // name the id themselves.
    if (!id.isEmpty())
        guard.setInstanceID(id);
    // Any nonzero integer turns recovery on; an unset or non-numeric variable reads as 0, which
    // leaves it off.
    guard.setAutoRecovery(qEnvironmentVariableIntValue("GUARD_AUTO_RECOVERY") != 0);
    const int sleepMs = qEnvironmentVariableIntValue("GUARD_LAUNCH_SLEEP_MS");
    const int launchResult = qEnvironmentVariableIntValue("GUARD_LAUNCH_RESULT");
    // Unset variables read as 0: no sleep, launch result 0, and no quitting, because ++messages is
    // at least 1 and so never equals 0.
    const int quitAfter = qEnvironmentVariableIntValue("GUARD_QUIT_AFTER");

    QWindow window;
    // Only a master runs this. MASTER is reported before the sleep so the parent learns the role
    // at once, while the sleep keeps this process out of its event loop so connecting instances
    // get no answer. That is the busy master used by slowMaster and the recovery tests. The
    // returned value comes back from singleExec, as autoCloseReleasesLock shows.
    guard.setLaunchFunction([&] {
        report("MASTER");
        if (sleepMs > 0)
            QThread::msleep(static_cast<unsigned long>(sleepMs)); // a master busy before its event loop
        guard.setActivationWindow(&window);
        return launchResult;
    });
    int messages = 0;
    // The guard is the context object, so the lambda is dropped with the guard. Compact JSON
    // escapes line feeds inside arguments, which keeps each message on one stdout line;
    // Instance::messages splits on '\n' and relies on this.
    QObject::connect(&guard, &InstanceGuard::instanceMessage, &guard, [&](const QStringList& arguments) {
        const QByteArray json = QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
        report("MESSAGE " + QByteArray(window.isVisible() ? "visible " : "hidden ") + json);
        // With GUARD_QUIT_AFTER=1 the master leaves its event loop right after its first message;
        // masterQuitsThenNextStartIsMaster uses this.
        if (++messages == quitAfter)
            QCoreApplication::quit();
    });
    // Runs inside the event loop of a later instance, once its connection is up.
    QTimer::singleShot(0, &guard, [&guard] {
        // Takes the first QLocalSocket child of the guard; when there is none, nothing is
        // reported.
        auto* socket = guard.findChild<QLocalSocket*>();
        if (!socket)
            return;
        // If the connection is already up when the timer fires, CONNECTED is reported now;
        // otherwise it is reported on the connected signal.
        if (socket->state() == QLocalSocket::ConnectedState)
            report("CONNECTED");
        else
            QObject::connect(socket, &QLocalSocket::connected, [] { report("CONNECTED"); });
    });
    // With true the guard gives up its lock when the run ends (see autoCloseReleasesLock). The
    // return value becomes the process exit code that Instance::exitCode reads.
    return guard.singleExec(true);
}

// One copy of the test program in the instance role.
class Instance
{
public:
    // Starts from the system environment so the TMPDIR and XDG_RUNTIME_DIR set in main reach the
    // child, then adds the id and the offscreen platform, so QGuiApplication and QWindow work
    // without a display. Entries in env are inserted last and can override both. Output is
    // collected through signals, which are delivered only while this process handles events; that
    // is why waitFor and exitCode poll with QTest::qWait.
    Instance(const QString& id, const QStringList& arguments = {}, const QMap<QString, QString>& env = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GUARD_ID"), id);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (auto it = env.begin(); it != env.end(); ++it)
            environment.insert(it.key(), it.value());
        m_process.setProcessEnvironment(environment);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                         [this] { m_out += m_process.readAllStandardOutput(); });
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
                         [this] { m_err += m_process.readAllStandardError(); });
        // The role flag comes first so the child's main dispatches to runInstance. A forwarded
        // list therefore starts with the program path and this flag, which is why expectForwarded
        // compares from index 2.
        m_process.start(QCoreApplication::applicationFilePath(), QStringList{QLatin1String(kRole)} + arguments);
    }

    // Kills a child still running at the end of its test, so no guard outlives the test while
    // holding a lock or a socket.
    ~Instance()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Polls the collected stdout every 10 ms. It stops when the text appears, when the process has
    // ended, or when the timeout runs out, and returns whether the text was seen.
    bool waitFor(const QByteArray& text, int timeoutMs = 15000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_out.contains(text) && timer.elapsed() < timeoutMs) {
            if (m_process.state() == QProcess::NotRunning)
                return m_out.contains(text);
            QTest::qWait(10);
        }
        return m_out.contains(text);
    }

    // The exit code, or -1000 when the process did not end in time.
    int exitCode(int timeoutMs = 15000)
    {
        // Polls instead of blocking so output keeps being collected meanwhile. A process killed by
        // a signal, as after sigkill, also yields -1000, because its exit status is not
        // NormalExit.
        QElapsedTimer timer;
        timer.start();
        while (m_process.state() != QProcess::NotRunning && timer.elapsed() < timeoutMs)
            QTest::qWait(10);
        if (m_process.state() != QProcess::NotRunning || m_process.exitStatus() != QProcess::NormalExit)
            return -1000;
        return m_process.exitCode();
    }

    // The argument lists the master received, in order.
    QList<QStringList> messages() const
    {
        QList<QStringList> lists;
        // Lines without the MESSAGE prefix, such as MASTER or CONNECTED, are skipped.
        for (const QByteArray& line : m_out.split('\n')) {
            if (!line.startsWith("MESSAGE "))
                continue;
            // The array starts at the first '['; neither "visible" nor "hidden" holds one. For
            // example, in MESSAGE visible ["a"] the array starts at index 16, after the two
            // 8-character words.
            const QByteArray json = line.mid(line.indexOf('[', 0));
            QStringList list;
            for (const QJsonValue& value : QJsonDocument::fromJson(json).array())
                list.append(value.toString());
            lists.append(list);
        }
        return lists;
    }

    qint64 pid() const { return m_process.processId(); }
    // SIGKILL cannot be caught, so the guard gets no chance to remove its lock or socket file;
    // recoveryAfterSigkill needs exactly that leftover state. Waiting reaps the child before the
    // test goes on.
    void sigkill() { ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL); m_process.waitForFinished(5000); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    const QByteArray& out() const { return m_out; }
    const QByteArray& err() const { return m_err; }

private:
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

// A 4-byte little-endian signed length followed by the body. The length is passed apart from the
// body so tests can send lengths that do not match it: frame(5, "abc") is 7 bytes claiming 5. This
// is the framing the master acknowledges in badInput and hundredClientsAtOnce.
QByteArray frame(qint32 length, const QByteArray& body)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<qint32>(length, bytes.data());
    return bytes + body;
}

// The exact stderr line, under runInstance's message pattern, that a master logs when it drops a
// client; badInput checks for both its presence and its absence.
const QByteArray kInvalidData = "[warning] InstanceGuard: Client lost. Client send invalid data";

// Another user of the machine, played by uid 65534 while the tests run as
// root (as CI does); no account is needed.
bool canPlayOtherUser()
{
    // setpriv can only switch to another uid with root rights; without them the tests that need a
    // second user are skipped.
    return ::getuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty();
}

const char kNeedsOtherUser[] = "playing another user needs root (setpriv --reuid=65534); not root here";

// A process of the other user.
class OtherUserProcess
{
public:
    // Merged channels let out() show both the script's prints and any error text. setpriv sets the
    // real and effective uid and gid to 65534 and clears supplementary groups before it runs the
    // command.
    explicit OtherUserProcess(const QStringList& command)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { m_out += m_process.readAll(); });
        m_process.start(QStringLiteral("setpriv"),
                        QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                    QStringLiteral("--clear-groups")} + command);
    }
    ~OtherUserProcess()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // Whether the process runs as the other user by now.
    bool switched() const
    {
        // Until setpriv has switched, the child still runs as this user. The Uid line of
        // /proc/<pid>/status lists the real uid first, tab-separated, which tells when the switch
        // has happened. Before the process starts its id is 0, opening /proc/0/status fails, and
        // the answer is false.
        QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        return status.readAll().contains("\nUid:\t65534\t");
    }
    qint64 pid() const { return m_process.processId(); }
    const QByteArray& out() const { return m_out; }

private:
    QProcess m_process;
    QByteArray m_out;
};

// Listens on a local socket as the other user and prints "GOT <hex>" with
// what each connection sent before it closed.
const char kCapturingServer[] = R"(
import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1])
os.chmod(sys.argv[1], 0o777)
s.listen(8)
print("LISTENING", flush=True)
while True:
    c, _ = s.accept()
    c.settimeout(3)
    data = b""
    try:
        while True:
            chunk = c.recv(65536)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    print("GOT " + data.hex(), flush=True)
    c.close()
)";

// Truncate keeps older content from mixing with the new. As a void helper, a failed QVERIFY here
// records the failure and returns from this helper only.
void writeLockFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

} // namespace

Q_DECLARE_METATYPE(QList<QStringList>)

class InstanceGuardTest : public QObject
{
    Q_OBJECT

    int m_counter = 0;
    // A fresh id per test: a process left over from one test never answers
    // for another.
    QString freshId() { return QStringLiteral("guardtest-%1-%2").arg(::getpid()).arg(++m_counter); }

    // The same static functions the guard uses, so tests can look at the exact lock and socket
    // paths for an id without a guard object.
    QString lockFor(const QString& id) { return InstanceGuard::lockFileNameFor(id); }
    QString socketFor(const QString& id) { return InstanceGuard::serverNameFor(id); }

    // A later instance started with `arguments` reaches `master` and exits 0.
    void expectForwarded(const QString& id, Instance& master, const QStringList& arguments)
    {
        // Counts earlier messages first so this works on a master that has already received some.
        // Delivery is checked with QTRY because the master's report reaches this process only
        // after the later instance has exited.
        const int before = master.messages().size();
        Instance later(id, arguments);
        QCOMPARE(later.exitCode(), 0);
        QVERIFY2(!later.out().contains("MASTER"), later.out().constData());
        QTRY_COMPARE(master.messages().size(), before + 1);
        QCOMPARE(master.messages().constLast().mid(2), arguments);
    }

private slots:
    void init()
    {
        // instanceId changes these names, so they are restored before every test; runInstance sets
        // the same pair in children.
        QCoreApplication::setOrganizationName(QStringLiteral("Ravozadar"));
        QCoreApplication::setApplicationName(QStringLiteral("Daveri"));
    }

    // The rows show the shape of a default id: the application name lowercased, stripped of blanks
    // and punctuation, and cut to 8 characters, then a hex checksum that also depends on the
    // organization, then the session identity unless global. The expected checksums are fixed
    // values.
    void instanceId_data()
    {
        QTest::addColumn<QString>("organization");
        QTest::addColumn<QString>("application");
        QTest::addColumn<bool>("global");
        QTest::addColumn<QString>("expected");
        const QString session = QLatin1Char('-') + SessionIdentity::current();
        const QString ravozadar = QStringLiteral("Ravozadar");
        QTest::newRow("default names") << ravozadar << QStringLiteral("Daveri") << false
                                       << QStringLiteral("instanceguard-daveri-856c") + session;
        QTest::newRow("blank and punctuation removed, checksum without leading zero")
            << ravozadar << QStringLiteral("My App!") << false << QStringLiteral("instanceguard-myapp-fb9") + session;
        QTest::newRow("long name cut to 8") << ravozadar << QStringLiteral("VeryLongApplicationName") << false
                                            << QStringLiteral("instanceguard-verylong-df30") + session;
        QTest::newRow("global") << ravozadar << QStringLiteral("Daveri") << true
                                << QStringLiteral("instanceguard-daveri-856c");
        QTest::newRow("organization counts") << QStringLiteral("Acme") << QStringLiteral("Daveri") << true
                                             << QStringLiteral("instanceguard-daveri-8522");
    }

    void instanceId()
    {
        QFETCH(QString, organization);
        QFETCH(QString, application);
        QFETCH(bool, global);
        QFETCH(QString, expected);
        QCoreApplication::setOrganizationName(organization);
        QCoreApplication::setApplicationName(application);
        InstanceGuard guard;
        QSignalSpy changed(&guard, &InstanceGuard::instanceIDChanged);
        // setGlobal recomputes the default id; the spy shows this change emits no signal.
        QVERIFY(guard.setGlobal(global));
        QCOMPARE(guard.instanceID(), expected);
        QCOMPARE(guard.property("instanceID").toString(), expected);
        // The lock and the server live in the private runtime directory.
        const QString directory = PrivateRuntimeDirectory::anchoredPath();
        QVERIFY(!directory.isEmpty());
        // The lock is the id plus ".lock" and the server name is a full path in the same
        // directory, so the server appears as a socket file there.
        QCOMPARE(guard.lockFileName(), directory + QLatin1Char('/') + expected + QStringLiteral(".lock"));
        QCOMPARE(InstanceGuard::serverNameFor(expected), directory + QLatin1Char('/') + expected);
        QCOMPARE(changed.count(), 0); // resetting the id emits nothing
    }

    // Setting an equal value twice emits only once for both the id and auto recovery.
    // setGlobal(true, false) keeps a custom id.
    void customIdAndSignals()
    {
        InstanceGuard guard;
        QSignalSpy idChanged(&guard, &InstanceGuard::instanceIDChanged);
        QSignalSpy recoveryChanged(&guard, &InstanceGuard::autoRecoveryChanged);
        const QString custom = QStringLiteral("Any Name/!");
        QVERIFY(guard.setInstanceID(custom));
        QVERIFY(guard.setInstanceID(custom));
        QCOMPARE(guard.instanceID(), custom); // kept exactly as given
        QCOMPARE(idChanged.count(), 1);
        QCOMPARE(idChanged.first().first().toString(), custom);
        QVERIFY(!guard.autoRecovery());
        guard.setAutoRecovery(true);
        guard.setAutoRecovery(true);
        QCOMPARE(recoveryChanged.count(), 1);
        QVERIFY(guard.setGlobal(true, false));
        QCOMPARE(guard.instanceID(), custom);
    }

    void settersRefusedWhileRunningOrMaster()
    {
        InstanceGuard guard;
        const QString id = freshId();
        QVERIFY(guard.setInstanceID(id));
        QList<bool> inside;
        // Every setter tried from inside the launch function must refuse and return false.
        guard.setLaunchFunction([&] {
            inside << guard.setInstanceID(QStringLiteral("other")) << guard.resetInstanceID()
                   << guard.setGlobal(true) << guard.setLaunchFunction([] { return 0; });
            return 3;
        });
        // A nonzero launch result comes straight back from singleExec.
        QCOMPARE(guard.singleExec(false), 3);
        QCOMPARE(inside, (QList<bool>{false, false, false, false}));
        // Not running any more, but still the master.
        QVERIFY(guard.isMaster());
        // After the run with false the guard is still master: id and global setters keep refusing,
        // while a new launch function is accepted. Only closeInstance frees the id again.
        QVERIFY(!guard.setInstanceID(QStringLiteral("other")));
        QVERIFY(!guard.resetInstanceID());
        QVERIFY(!guard.setGlobal(true));
        QVERIFY(guard.setLaunchFunction([] { return 0; }));
        QCOMPARE(guard.instanceID(), id);
        guard.closeInstance();
        QVERIFY(guard.setInstanceID(QStringLiteral("other")));
    }

    void closeInstanceReleasesLock()
    {
        const QString id = freshId();
        InstanceGuard guard;
        QVERIFY(guard.setInstanceID(id));
        guard.setLaunchFunction([] { return 1; });
        // The lock is the learner's alone whatever the umask.
        const mode_t oldMask = ::umask(022);
        // With umask 022 a new file would normally get mode 0644; the test expects 0600, so the
        // guard sets the mode itself.
        QCOMPARE(guard.singleExec(false), 1);
        ::umask(oldMask);
        QVERIFY(guard.isMaster());
        QVERIFY(QFileInfo::exists(socketFor(id)));
        struct stat lockInfo;
        QCOMPARE(::stat(QFile::encodeName(lockFor(id)).constData(), &lockInfo), 0);
        // 07777 keeps the permission bits, including setuid, setgid and sticky, and drops the file
        // type.
        QCOMPARE(lockInfo.st_mode & 07777, mode_t(0600));
        QLockFile other(lockFor(id));
        // A second QLockFile in this same process cannot take a lock the guard holds; after
        // closeInstance it can, and the socket file is gone.
        QVERIFY(!other.tryLock(0));
        guard.closeInstance();
        QVERIFY(!guard.isMaster());
        QVERIFY(!QFileInfo::exists(socketFor(id)));
        QVERIFY(other.tryLock(0));
    }

    void autoCloseReleasesLock_data()
    {
        QTest::addColumn<int>("launchResult");
        QTest::newRow("launch failed") << 4;
        QTest::newRow("application quit") << 0;
    }

    // Launch result 4 is returned at once. With 0 the event loop runs until the queued exit(9), so
    // singleExec returns 9. In both cases singleExec(true) gives up mastership and frees the lock.
    void autoCloseReleasesLock()
    {
        QFETCH(int, launchResult);
        const QString id = freshId();
        InstanceGuard guard;
        QVERIFY(guard.setInstanceID(id));
        guard.setLaunchFunction([launchResult] {
            // Queued before the return, so it fires once the guard's event loop is running.
            if (launchResult == 0)
                QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(9); });
            return launchResult;
        });
        QCOMPARE(guard.singleExec(true), launchResult == 0 ? 9 : launchResult);
        QVERIFY(!guard.isMaster());
        QLockFile other(lockFor(id));
        QVERIFY(other.tryLock(0));
    }

    void masterAndLaterInstance_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("received");
        QTest::newRow("plain") << QStringList{QStringLiteral("--open-uri=daveri://lesson/3?x=1")}
                               << QStringList{QStringLiteral("--open-uri=daveri://lesson/3?x=1")};
        // One argument arrives as one, whatever it holds: a line feed never
        // makes two links of it.
        QTest::newRow("line feeds and backslashes kept in their argument, empty ones kept")
            << QStringList{QStringLiteral("--open-uri=daveri://a\ndaveri://b"), QString(), QStringLiteral("c\n"),
                           QStringLiteral("d\\n\\")}
            << QStringList{QStringLiteral("--open-uri=daveri://a\ndaveri://b"), QString(), QStringLiteral("c\n"),
                           QStringLiteral("d\\n\\")};
        // badInput shows that a raw line feed in a frame body separates two arguments. These rows
        // check that line feeds, backslashes, empty strings and non-ASCII text inside an argument
        // still arrive as one argument each.
        QTest::newRow("non-ASCII") << QStringList{QStringLiteral("--open-uri=daveri://\u00fcber/\u65e5")}
                                   << QStringList{QStringLiteral("--open-uri=daveri://\u00fcber/\u65e5")};
    }

    // The later instance must exit 0 without becoming master, after reporting its connection. The
    // master must get one message with the window already visible, keep running and log no
    // warning.
    void masterAndLaterInstance()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, received);
        const QString id = freshId();
        Instance master(id);
        QVERIFY(master.waitFor("MASTER"));
        Instance later(id, arguments);
        QCOMPARE(later.exitCode(), 0);
        QVERIFY2(!later.out().contains("MASTER"), later.out().constData());
        QVERIFY(later.out().contains("CONNECTED"));
        QTRY_COMPARE(master.messages().size(), 1);
        // The program path first, then the later instance's own arguments.
        const QStringList expected =
            QStringList{QCoreApplication::applicationFilePath(), QLatin1String(kRole)} + received;
        QCOMPARE(master.messages().first(), expected);
        // The activation window was shown before the message was handed on.
        QVERIFY2(master.out().contains("MESSAGE visible "), master.out().constData());
        QVERIFY(master.running());
        QVERIFY2(!master.err().contains("[warning] InstanceGuard"), master.err().constData());
    }

    void masterQuitsThenNextStartIsMaster()
    {
        const QString id = freshId();
        {
            // Both instances are scoped, so they are gone before the socket file is checked; a
            // master leaving its loop normally removes its server name.
            Instance master(id, {}, {{QStringLiteral("GUARD_QUIT_AFTER"), QStringLiteral("1")}});
            QVERIFY(master.waitFor("MASTER"));
            Instance later(id, {QStringLiteral("x")});
            QCOMPARE(later.exitCode(), 0);
            QCOMPARE(master.exitCode(), 0);
        }
        QVERIFY(!QFileInfo::exists(socketFor(id)));
        Instance next(id);
        QVERIFY(next.waitFor("MASTER"));
        expectForwarded(id, next, {QStringLiteral("y")});
    }

    void slowMaster_data()
    {
        QTest::addColumn<int>("launchSleepMs");
        QTest::addColumn<int>("exitCode");
        // Per the row names, a 2 s busy master is answered within the later instance's wait, while
        // a 7.5 s one exceeds it. The later instance then exits with 5 and logs the timeout.
        QTest::newRow("answers within 5 s") << 2000 << 0;
        QTest::newRow("answers past 5 s") << 7500 << 5;
    }

    void slowMaster()
    {
        QFETCH(int, launchSleepMs);
        QFETCH(int, exitCode);
        const QString id = freshId();
        Instance master(id, {}, {{QStringLiteral("GUARD_LAUNCH_SLEEP_MS"), QString::number(launchSleepMs)}});
        QVERIFY(master.waitFor("MASTER"));
        Instance later(id, {QStringLiteral("early")});
        // 20 s allows for the 7.5 s sleep plus the later instance's own start and wait.
        QCOMPARE(later.exitCode(20000), exitCode);
        const bool timedOut = later.err().contains("[warning] InstanceGuard: Master did not respond in time");
        QCOMPARE(timedOut, exitCode == 5);
        if (exitCode == 0) {
            QTRY_COMPARE(master.messages().size(), 1);
        } else {
            // The master reads the message of a process that has gone, writes
            // its answer into a closed connection, and serves on.
            QVERIFY(master.waitFor("MESSAGE "));
        }
        // Whatever happened to the early message, the master must still serve a new instance.
        expectForwarded(id, master, {QStringLiteral("next")});
    }

    void masterThatFailedToListen()
    {
        // Longer than a local socket address may be: listening fails, while
        // the lock file (a name of its own) works.
        const QString id = freshId() + QString(110, QLatin1Char('x'));
        Instance master(id);
        QVERIFY(master.waitFor("MASTER"));
        QTRY_VERIFY(master.err().contains("[warning] InstanceGuard: Failed to listen for other instances with error:"));
        Instance later(id, {QStringLiteral("lost")});
        // The later instance exits with the numeric value of the socket error it met, here
        // ServerNotFoundError.
        QCOMPARE(later.exitCode(), int(QLocalSocket::ServerNotFoundError));
        QVERIFY2(later.err().contains("[warning] InstanceGuard: Failed to transfer arguments to master with error:"),
                 later.err().constData());
        QVERIFY(!later.out().contains("MASTER"));
        QVERIFY(master.running());
        QLockFile lock(lockFor(id));
        // The master keeps running and keeps holding the lock although it cannot serve.
        QVERIFY(!lock.tryLock(0));
    }

    void refusedConnectionIsNoSuccess()
    {
        // The lock is held (by this process) and a socket file is left that
        // nobody listens on: connecting is refused.
        const QString id = freshId();
        QLockFile lock(lockFor(id));
        // The lock holder is this test process, a live process of the same user, so the later
        // instance treats the lock as live and tries to connect.
        QVERIFY(lock.tryLock(0));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socketFor(id));
        qstrncpy(address.sun_path, path.constData(), sizeof address.sun_path);
        // Binding without listen() creates the socket file, and connecting to it is refused,
        // giving ConnectionError. qstrncpy truncates the path to fit sun_path.
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        Instance later(id);
        const int code = later.exitCode();
        ::close(fd);
        QCOMPARE(code, int(QLocalSocket::ConnectionError));
        QVERIFY(later.err().contains("Failed to transfer arguments to master with error:"));
    }

    void recoveryAfterSigkill()
    {
        const QString id = freshId();
        Instance master(id);
        QVERIFY(master.waitFor("MASTER"));
        master.sigkill();
        // The lock and the server name are left behind.
        QVERIFY(QFileInfo::exists(lockFor(id)));
        QVERIFY(QFileInfo::exists(socketFor(id)));
        // Automatic recovery is off: the lock's owner is gone and the stale
        // server name is removed, so the next start becomes the master.
        Instance next(id);
        QVERIFY(next.waitFor("MASTER"));
        // Taking over after a killed master must log no warning of any kind.
        QVERIFY2(!next.err().contains("[warning]"), next.err().constData());
        expectForwarded(id, next, {QStringLiteral("after kill")});
    }

    void waitingInstanceTakesOverWithAutoRecovery()
    {
        const QString id = freshId();
        // The master sleeps 60 s in its launch function, so the later instance connects but is
        // never answered. Killing the master ends that connection, and with auto recovery the
        // waiting instance takes the lock and becomes master.
        Instance master(id, {}, {{QStringLiteral("GUARD_LAUNCH_SLEEP_MS"), QStringLiteral("60000")}});
        QVERIFY(master.waitFor("MASTER"));
        Instance later(id, {QStringLiteral("waiting")}, {{QStringLiteral("GUARD_AUTO_RECOVERY"), QStringLiteral("1")}});
        QVERIFY(later.waitFor("CONNECTED"));
        master.sigkill();
        QVERIFY2(later.waitFor("MASTER"), later.err().constData());
        QVERIFY(later.err().contains("[info] InstanceGuard: Trying to create a new master instance..."));
        QVERIFY(later.err().contains("[info] InstanceGuard: Recovery Successful - This instance is now the master."));
        expectForwarded(id, later, {QStringLiteral("to the new master")});
    }

    void autoRecoveryNeverRobsLivingMaster()
    {
        const QString id = freshId();
        // The master is alive but busy, so the later instance times out with 5. Its recovery
        // attempt fails because the lock's owner still lives, and it never reports MASTER; the
        // master's lock file stays.
        Instance master(id, {}, {{QStringLiteral("GUARD_LAUNCH_SLEEP_MS"), QStringLiteral("60000")}});
        QVERIFY(master.waitFor("MASTER"));
        Instance later(id, {}, {{QStringLiteral("GUARD_AUTO_RECOVERY"), QStringLiteral("1")}});
        QCOMPARE(later.exitCode(20000), 5);
        QVERIFY(later.err().contains("Master did not respond in time"));
        QVERIFY(later.err().contains(
            "[warning] InstanceGuard: Failed to create new master instance. The application cannot recover!"));
        QVERIFY(!later.out().contains("MASTER"));
        QVERIFY(QFileInfo::exists(lockFor(id)));
    }

    void badInput_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("dropped"); // the master drops the client with the invalid-data warning
        QTest::addColumn<bool>("acknowledged");
        QTest::addColumn<QStringList>("received");
        // Only 2 of the 4 header bytes arrive before the client closes: no warning and no answer.
        QTest::newRow("fewer than 4 bytes, then closed") << QByteArray("\x05\x00", 2) << false << false
                                                         << QStringList{};
        // Negative, huge and just-over-limit lengths make the master drop the client with the
        // warning. The limit is exactly 1024*1024: 1048576 is accepted, while 1048577 is dropped.
        QTest::newRow("negative length") << frame(-1, "abc") << true << false << QStringList{};
        QTest::newRow("length 2^31-1") << frame(2147483647, "abc") << true << false << QStringList{};
        QTest::newRow("length just above 1 MiB") << frame(1024 * 1024 + 1, "abc") << true << false << QStringList{};
        // 9 of the 1000 announced bytes arrive before the client closes: the master waits for
        // more, and the close brings no warning.
        QTest::newRow("length larger than the data, then closed")
            << frame(1000, "only this") << false << false << QStringList{};
        // The 5 body bytes split at the line feed into two arguments, and each invalid byte, the
        // lone 0xff and the 0xc3 not followed by a continuation byte, becomes U+FFFD.
        QTest::newRow("invalid UTF-8") << frame(5, "a\xff\n\xc3z") << false << true
                                       << QStringList{QStringLiteral("a\ufffd"), QStringLiteral("\ufffdz")};
        QTest::newRow("empty message") << frame(0, {}) << false << true << QStringList{QString()};
        const QByteArray largest(1024 * 1024, 'a');
        QTest::newRow("largest accepted length")
            << frame(largest.size(), largest) << false << true << QStringList{QString::fromLatin1(largest)};
    }

    void badInput()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, dropped);
        QFETCH(bool, acknowledged);
        QFETCH(QStringList, received);
        const QString id = freshId();
        Instance master(id);
        QVERIFY(master.waitFor("MASTER"));

        QLocalSocket client;
        client.connectToServer(socketFor(id));
        QVERIFY(client.waitForConnected(5000));
        client.write(bytes);
        // waitForBytesWritten can return false when everything has already been written, so an
        // empty write buffer also counts.
        QVERIFY(client.waitForBytesWritten(5000) || client.bytesToWrite() == 0);
        if (acknowledged) {
            // An accepted frame is answered with exactly the 3 bytes "ACK". A dropped client sees
            // the master close the connection with nothing to read; in the other rows the client
            // aborts on its own.
            QTRY_COMPARE(client.bytesAvailable(), qint64(3));
            QCOMPARE(client.readAll(), QByteArray("ACK"));
            QTRY_COMPARE(master.messages().size(), 1);
            QCOMPARE(master.messages().first(), received);
        } else if (dropped) {
            QTRY_COMPARE(client.state(), QLocalSocket::UnconnectedState);
            QCOMPARE(client.readAll(), QByteArray());
        }
        client.abort();

        // The warning must appear only in dropped rows. It is checked again after a later instance
        // has been served, so that instance caused none, and the master logs no receive failure.
        QTRY_COMPARE(master.err().contains(kInvalidData), dropped);
        QVERIFY(master.running());
        expectForwarded(id, master, {QStringLiteral("still served")});
        QCOMPARE(master.err().contains(kInvalidData), dropped);
        QVERIFY2(!master.err().contains("Failed to receive arguments"), master.err().constData());
    }

    // A lock file that cannot be a running instance of this user's is stale:
    // the start takes over as master instead of trying to reach a server.
    void staleLockIsTakenOver_data()
    {
        // Rows without an owner write the content as is; the other rows fill in the pid and host
        // lines that QLockFile reads back with getLockInfo.
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QByteArray>("content"); // "%1" stands for the pid
        QTest::newRow("empty") << QString() << QByteArray();
        QTest::newRow("not a lock") << QString() << QByteArray("\xff\xfegarbage");
        QTest::newRow("process gone") << QStringLiteral("gone") << QByteArray("%1\nDaveri\n%2\n");
        QTest::newRow("live process of another user") << QStringLiteral("other") << QByteArray("%1\nDaveri\n%2\n");
    }

    void staleLockIsTakenOver()
    {
        QFETCH(QString, owner);
        QFETCH(QByteArray, content);
        std::unique_ptr<OtherUserProcess> other;
        qint64 pid = 0;
        if (owner == QLatin1String("other")) {
            if (!canPlayOtherUser())
                QSKIP(kNeedsOtherUser);
            // A sleep run as uid 65534, waited for until the switch is done, so the pid in the
            // lock really belongs to another user.
            other = std::make_unique<OtherUserProcess>(QStringList{QStringLiteral("sleep"), QStringLiteral("60")});
            QTRY_VERIFY(other->switched());
            pid = other->pid();
        } else if (owner == QLatin1String("gone")) {
            QProcess ended;
            ended.start(QStringLiteral("true"), QStringList());
            QVERIFY(ended.waitForStarted(5000));
            pid = ended.processId(); // known until the end is noticed
            QVERIFY(ended.waitForFinished(5000));
        }
        const QString id = freshId();
        // The host is this machine, so the lock looks local and only its pid decides whether it is
        // live.
        writeLockFile(lockFor(id), pid == 0 ? content
                                            : QString::fromLatin1(content).arg(pid).arg(QSysInfo::machineHostName()).toUtf8());

        Instance first(id, {QStringLiteral("--open-uri=course1://lesson/3?token=SECRET123")});
        QVERIFY2(first.waitFor("MASTER"), first.err().constData());
        // The stale lock must make the start take over directly, without trying to send its
        // arguments anywhere.
        QVERIFY2(!first.err().contains("Failed to transfer"), first.err().constData());
        // The lock is the new master's now.
        QLockFile lock(lockFor(id));
        qint64 lockPid = 0;
        QString host;
        QString application;
        QVERIFY(lock.getLockInfo(&lockPid, &host, &application));
        // The lock now holds the new master's pid, so the takeover rewrote it.
        QCOMPARE(lockPid, first.pid());
        expectForwarded(id, first, {QStringLiteral("next")});
    }

    // A server under our name that runs as another user is sent nothing; the
    // start opens as master instead, and the next start reaches it.
    void foreignServerIsSentNothing()
    {
        // The server runs as uid 65534 in the shared folder with a 0777 socket, then is moved by
        // rename under this id's socket name. This test process holds the lock, so the instance
        // looks for a master, meets a peer of another uid, sends it nothing and becomes master
        // itself.
        if (!canPlayOtherUser())
            QSKIP(kNeedsOtherUser);
        const QString id = freshId();
        // The other user listens in a folder both can reach; the socket is
        // then moved under our name (as if our directory had been open).
        const QString shared = QDir::tempPath() + QStringLiteral("/shared/") + id;
        // The system's interpreter: one below root's home is out of its reach.
        const QString python = QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                                      : QStringLiteral("python3");
        OtherUserProcess server({python, QStringLiteral("-c"), QString::fromLatin1(kCapturingServer), shared});
        QTRY_VERIFY2(server.out().contains("LISTENING"), server.out().constData());
        // rename works because the shared folder and the runtime directory share one file system,
        // as main arranges.
        QCOMPARE(std::rename(QFile::encodeName(shared).constData(), QFile::encodeName(socketFor(id)).constData()), 0);
        // A live lock of this user's, so the start looks for a master.
        QLockFile lock(lockFor(id));
        QVERIFY(lock.tryLock(0));

        Instance victim(id, {QStringLiteral("--open-uri=course1://lesson/3?token=SECRET123")});
        QVERIFY2(victim.waitFor("MASTER"), victim.err().constData());
        QVERIFY2(victim.err().contains("runs as user 65534, not as this user: nothing was sent to it"),
                 victim.err().constData());
        QVERIFY(victim.running());
        expectForwarded(id, victim, {QStringLiteral("--open-uri=course1://lesson/4")});
        // The other user saw one connection, and nothing on it.
        QTRY_VERIFY(server.out().contains("GOT"));
        // Every GOT line must be exactly "GOT ": the connection came, but no byte was sent on it.
        for (const QByteArray& line : server.out().split('\n')) {
            if (line.startsWith("GOT"))
                QCOMPARE(line, QByteArray("GOT "));
        }
        QVERIFY(!server.out().contains("GOT 0") && !server.out().contains("SECRET"));
    }

    void hundredClientsAtOnce()
    {
        const QString id = freshId();
        Instance master(id);
        QVERIFY(master.waitFor("MASTER"));
        std::vector<std::unique_ptr<QLocalSocket>> clients;
        // All 100 clients connect before any of them writes, so the master has many pending
        // connections at once.
        for (int i = 0; i < 100; ++i) {
            clients.push_back(std::make_unique<QLocalSocket>());
            clients.back()->connectToServer(socketFor(id));
        }
        for (int i = 0; i < 100; ++i) {
            QVERIFY(clients[i]->waitForConnected(5000));
            // Distinct bodies such as "c7\n", 3 bytes framed with length 3, make each message's
            // first argument unique; 100 distinct first arguments show none was lost or merged.
            const QByteArray body = "c" + QByteArray::number(i) + "\n";
            clients[i]->write(frame(body.size(), body));
            clients[i]->flush();
        }
        for (auto& client : clients)
            QTRY_COMPARE(client->bytesAvailable(), qint64(3));
        for (auto& client : clients)
            QCOMPARE(client->readAll(), QByteArray("ACK"));
        QTRY_COMPARE(master.messages().size(), 100);
        QSet<QString> seen;
        for (const QStringList& message : master.messages())
            seen.insert(message.first());
        QCOMPARE(seen.size(), 100);
        // Closes all clients before the final check, so the master must still serve after they go.
        clients.clear();
        expectForwarded(id, master, {QStringLiteral("after the crowd")});
    }
};

int main(int argc, char** argv)
{
    // The instance role is handled before main touches the environment, so children keep the
    // TMPDIR and XDG_RUNTIME_DIR their parent set.
    if (argc > 1 && qstrcmp(argv[1], kRole) == 0)
        return runInstance(argc, argv);

    // A temporary folder of its own: the locks and servers of this run never
    // meet those of another test, and none is left behind.
    QTemporaryDir tmp;
    // QTemporaryDir was created under the old TMPDIR and is removed when main returns; later
    // temporary paths, including the shared folder, are inside it.
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    // Private runtime directory of this run; beside it a folder the other
    // user may use (the same file system, so a socket can be moved).
    ::chmod(QFile::encodeName(tmp.path()).constData(), 0755);
    QDir(tmp.path()).mkdir(QStringLiteral("runtime"));
    ::chmod(QFile::encodeName(tmp.filePath(QStringLiteral("runtime"))).constData(), 0700);
    QDir(tmp.path()).mkdir(QStringLiteral("shared"));
    ::chmod(QFile::encodeName(tmp.filePath(QStringLiteral("shared"))).constData(), 01777);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(tmp.filePath(QStringLiteral("runtime"))));
    // The test process itself also runs as a QGuiApplication, with the same names that init sets.
    QGuiApplication app(argc, argv);
    InstanceGuardTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "InstanceGuardTest.moc"
