// SPDX-License-Identifier: Apache-2.0
// Benchmark of the single-instance guard with the real program.
//
// 1. A later instance: the time from starting `daveri --disable-web-security
//    --open-uri=...` while a master runs until it has exited with 0 and the
//    master's page has logged the application event, against the start and
//    exit of bare programs that do nothing but create their application
//    object (bench-bare-gui, linked with Qt Gui, and bench-bare-core, with
//    Qt Core only). A later instance shows nothing and connects to no display,
//    so the bare GUI program runs on the same display-less platform
//    ("minimal"); the bare Qt Core program, without any platform, is the
//    stricter floor. Rounds alternate; medians are compared.
// 2. The master answering 100 later instances started one after another
//    (whole processes), and 100 raw clients in turn (connect, send, "ACK").
//
// Everything runs on a private Xvfb display with a private home and
// temporary folder.
//
//   bench-single-instance [--rounds N] [--program path/to/daveri]

#include "BenchShell.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <stdexcept>
#include <cstdio>
#include <vector>

#include <unistd.h>

namespace {

const char kPage[] = R"HTML(<!doctype html><html><head><meta charset="utf-8">
<script src="qrc:///qtwebchannel/qwebchannel.js"></script></head><body><script>
new QWebChannel(qt.webChannelTransport, function (channel) {
    var shell = channel.objects.shellInterface;
    shell.invokeJSCall.connect(function (name, data) {
        if (name === "applicationEvent") console.warn("EVENT " + data.url);
        if (name === "initializePluginDone") console.warn("READY");
    });
    shell.initializePlugin("bench", "Application", {});
});
</script></body></html>
)HTML";

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

class Bench : public BenchShell
{
public:
    QString logPath;
    QProcess master;

    void setUp(const QString& builtProgram)
    {
        BenchShell::setUp(builtProgram, QByteArray(kPage));
        logPath = path(QStringLiteral("data/Ravozadar/Daveri/appLogs.txt"));

        master.setProcessEnvironment(env);
        master.setWorkingDirectory(path(QStringLiteral("prog")));
        master.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        master.setStandardOutputFile(QProcess::nullDevice());
        master.start(program, {QStringLiteral("--disable-web-security")});
        if (!waitForLog("js: READY", 60000))
            fail(QStringLiteral("the master's page did not get ready"));
    }

    ~Bench()
    {
        master.kill();
        master.waitForFinished();
    }

    bool waitForLog(const QByteArray& text, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        QFile log(logPath);
        QByteArray seen;
        while (timer.elapsed() < timeoutMs) {
            if (!log.isOpen())
                log.open(QIODevice::ReadOnly);
            if (log.isOpen())
                seen += log.readAll();
            if (seen.contains(text))
                return true;
            QThread::usleep(200);
        }
        return false;
    }

    // Starts a process and waits for its end; returns its exit code.
    int runToEnd(const QString& exe, const QStringList& args, const QProcessEnvironment* environment = nullptr)
    {
        QProcess process;
        process.setProcessEnvironment(environment ? *environment : env);
        process.setWorkingDirectory(path(QStringLiteral("prog")));
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(exe, args);
        process.waitForFinished(60000);
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1000;
    }

    // Milliseconds from the start of a later instance until it has exited with
    // 0 and the page has logged the link; the exit alone in *exitMs.
    double laterInstance(int round, double* exitMs)
    {
        const QString url = QStringLiteral("daveri://bench/%1").arg(round);
        QElapsedTimer timer;
        timer.start();
        if (runToEnd(program, {QStringLiteral("--disable-web-security"), QStringLiteral("--open-uri=") + url}) != 0)
            fail(QStringLiteral("a later instance did not exit with 0"));
        *exitMs = timer.nsecsElapsed() / 1e6;
        if (!waitForLog("js: EVENT file:" + url.toUtf8() + "\r\n", 30000))
            fail(QStringLiteral("the page did not receive ") + url);
        return timer.nsecsElapsed() / 1e6;
    }

    // A bare program's start and exit: "bench-bare-gui" (a QGuiApplication,
    // run on the minimal platform) or "bench-bare-core" (a QCoreApplication).
    double bare(const QString& kind)
    {
        QProcessEnvironment minimal = env;
        minimal.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("minimal"));
        QElapsedTimer timer;
        timer.start();
        if (runToEnd(QCoreApplication::applicationDirPath() + QLatin1Char('/') + kind, {}, &minimal) != 0)
            fail(QStringLiteral("the bare program failed"));
        return timer.nsecsElapsed() / 1e6;
    }

    // One raw client: connect, send a message, wait for "ACK". Milliseconds.
    double rawClient(const QString& serverName, int i)
    {
        QElapsedTimer timer;
        timer.start();
        QLocalSocket socket;
        socket.connectToServer(serverName);
        if (!socket.waitForConnected(5000))
            fail(QStringLiteral("raw client could not connect"));
        const QByteArray text = "bench\n--open-uri=daveri://raw/" + QByteArray::number(i);
        char header[4];
        qToLittleEndian<qint32>(text.size(), header);
        socket.write(header, 4);
        socket.write(text);
        while (socket.bytesAvailable() < 3) {
            if (!socket.waitForReadyRead(5000))
                fail(QStringLiteral("no answer to a raw client"));
        }
        if (socket.read(3) != "ACK")
            fail(QStringLiteral("answer other than ACK"));
        return timer.nsecsElapsed() / 1e6;
    }
};

} // namespace

int main(int argc, char** argv)
{

    QCoreApplication app(argc, argv);
    int rounds = 20;
    QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../../daveri");
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--rounds"))
            rounds = args[i + 1].toInt();
        if (args[i] == QLatin1String("--program"))
            program = args[i + 1];
    }

    try {
    Bench bench;
    bench.setUp(QFileInfo(program).absoluteFilePath());

    // Warm the file cache for both sides.
    double ignored = 0;
    const QString gui = QStringLiteral("bench-bare-gui");
    const QString core = QStringLiteral("bench-bare-core");
    for (int i = 0; i < 3; ++i) {
        bench.laterInstance(-1 - i, &ignored);
        bench.bare(gui);
        bench.bare(core);
    }

    // The order inside a round turns, so that none of the three always runs
    // right after another.
    std::vector<double> later, laterExit, bareGui, bareCore;
    for (int i = 0; i < rounds; ++i) {
        for (int step = 0; step < 3; ++step) {
            switch ((i + step) % 3) {
            case 0: {
                double exitMs = 0;
                later.push_back(bench.laterInstance(i, &exitMs));
                laterExit.push_back(exitMs);
                break;
            }
            case 1:
                bareGui.push_back(bench.bare(gui));
                break;
            default:
                bareCore.push_back(bench.bare(core));
            }
        }
    }
    printf("later instance, start to exit 0 with the page's event (median of %d): %.1f ms\n", rounds,
           median(later));
    printf("later instance, start to exit 0 alone (median):                    %.1f ms\n", median(laterExit));
    printf("bare QGuiApplication on the minimal platform, start and exit:      %.1f ms\n", median(bareGui));
    printf("bare QCoreApplication, start and exit:                             %.1f ms\n", median(bareCore));
    printf("ratio later instance (with the event) / bare GUI program, same platform: %.2f (goal: at most 1.5)\n",
           median(later) / median(bareGui));
    printf("ratio later instance (with the event) / bare Qt Core program:            %.2f\n",
           median(later) / median(bareCore));

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 100; ++i)
        bench.laterInstance(1000 + i, &ignored);
    const double hundred = timer.nsecsElapsed() / 1e6;
    printf("master answering 100 later instances one after another: %.0f ms in all, %.1f ms each\n", hundred,
           hundred / 100);

    // The server name of the master, found beside its lock file in the
    // private runtime directory.
    QString serverName;
    for (const QString& folder : {QStringLiteral("runtime"), QStringLiteral("tmp")}) {
        const QDir dir(bench.path(folder));
        for (const QString& name : dir.entryList({QStringLiteral("instanceguard-*")}, QDir::Files | QDir::System))
            if (serverName.isEmpty() && !name.endsWith(QLatin1String(".lock")))
                serverName = dir.filePath(name);
    }
    if (serverName.isEmpty())
        BenchShell::fail(QStringLiteral("no server of the master found"));
    std::vector<double> raw;
    for (int i = 0; i < 100; ++i)
        raw.push_back(bench.rawClient(serverName, i));
    printf("master answering 100 raw clients in turn (connect, send, ACK): median %.2f ms, worst %.2f ms\n",
           median(raw), *std::max_element(raw.begin(), raw.end()));
    } catch (const std::exception& error) {
        fprintf(stderr, "bench-single-instance: %s\n", error.what());
        return 1;
    }
    return 0;
}
