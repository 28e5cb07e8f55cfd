// SPDX-License-Identifier: Apache-2.0
// Benchmark of the page's way to the shell, in the real web view.
//
// 1. Round trips driven by the page: fsContentsRootPath answered through the
//    bridge's invokeJSCall, against a bare echo object on the same web
//    channel whose ping(uuid) answers with an invokeJSCall signal of the
//    same event name and map as the shell's. One call is in flight at a
//    time, so the figure is calls per second end to end; the order of the
//    two inside a round alternates.
// 2. XMLHttpRequest of a 64 MB entry from the content archive (zip stored,
//    deflated, encrypted) against the same bytes from disk in directory
//    mode, and against the serving ceiling: the same bytes from an
//    in-memory buffer, replied by a scheme handler with a QBuffer (the
//    reply path the content handler takes for an entry). Each archive
//    child alternates the entry and the ceiling ("ceiling.bin") in one
//    page, so both see the same machine; the ratio is the median of the
//    pairs.
// 3. Many small XMLHttpRequests (a 1 KB entry, one in flight at a time), in
//    archive mode and directory mode: requests per second, where the cost of
//    each pass through the request interceptor shows.
//
// The parent process prepares the course and runs one child process per
// measurement (each child is a shell with its own configuration), then
// prints the ratios.
//
//   bench-bridge [--calls N] [--mb N]

#include "ContentPacker.h"
#include "ContentUrlRules.h"
#include "DesktopBridge.h"
#include "PathsManager.h"
#include "RequestInterceptor.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <QtQml/qqml.h>
#include <QtWebEngine/qtwebengineglobal.h>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>
#include <unistd.h>
#include <x86intrin.h>

#include "ZipDecrypter.h"

// The baseline of the round trips: answers a call as the shell answers
// fsContentsRootPath, with a signal of the same name and shape carrying the
// same event name and the same map (the uuid and the four paths), but
// without the bridge's dispatch in between.
class EchoObject : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void ping(QString uuid)
    {
        PathsManager* paths = PathsManager::instance();
        QVariantMap answer;
        answer.insert(QStringLiteral("uuid"), uuid);
        answer.insert(QStringLiteral("home_path"), paths->get(QStringLiteral("homePath"), QString()));
        answer.insert(QStringLiteral("download_path"), paths->get(QStringLiteral("downloadPath"), QString()));
        answer.insert(QStringLiteral("contents_root_path"), paths->get(QStringLiteral("contentsPath"), QString()));
        answer.insert(QStringLiteral("wrapper_access_path"), paths->get(QStringLiteral("wrapperAccessPath"), QString()));
        emit invokeJSCall(QStringLiteral("fsContentsRootPathFinish"), answer);
    }
signals:
    void invokeJSCall(QString name, QVariantMap data);
};

// The serving ceiling: answers "ceiling.bin" from memory with a QBuffer, as the
// content handler answers an entry with its device, and hands every other
// request of the scheme to the content handler it replaces.
class CeilingHandler : public QWebEngineUrlSchemeHandler
{
public:
    CeilingHandler(QWebEngineUrlSchemeHandler* inner, QByteArray data, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), m_inner(inner), m_data(std::move(data))
    {
    }

    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        if (!job->requestUrl().path().endsWith(QLatin1String("/ceiling.bin"))) {
            m_inner->requestStarted(job);
            return;
        }
        auto* buffer = new QBuffer();
        buffer->setData(m_data);
        buffer->open(QIODevice::ReadOnly);
        connect(job, &QObject::destroyed, buffer, &QObject::deleteLater);
        job->reply(QByteArrayLiteral("application/octet-stream"), buffer);
    }

private:
    QWebEngineUrlSchemeHandler* m_inner;
    QByteArray m_data;
};

namespace {

QByteArray benchBytes(int megabytes)
{
    QByteArray big(megabytes * 1048576, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32*>(big.data()), big.size() / 4);
    return big;
}

const char kPage[] = R"HTML(<!doctype html><html><head><meta charset="utf-8">
<script src="qrc:///qtwebchannel/qwebchannel.js"></script></head><body><script>
"use strict";
var CALLS = %CALLS%, MODE = "%MODE%";
function result(key, value) { console.warn("RESULT " + key + " " + value); }
function roundTrips(start, n) {
    return new Promise(function (resolve) {
        var i = 0, t0 = performance.now();
        function next() {
            if (i === n) { resolve(n / ((performance.now() - t0) / 1000)); return; }
            start("b" + (i++), next);
        }
        next();
    });
}
function xhr(url) {
    return new Promise(function (resolve) {
        var r = new XMLHttpRequest(), t0 = performance.now();
        r.open("GET", url); r.responseType = "arraybuffer";
        // The load event comes when the last byte has arrived; reading
        // r.response then makes the ArrayBuffer (a copy into fresh pages),
        // which the figure includes, as a page pays it.
        r.onload = function () { var loadMs = performance.now() - t0; var bytes = r.response.byteLength;
            resolve({ bytes: bytes, ms: performance.now() - t0, loadMs: loadMs }); };
        r.onerror = function () { resolve({ bytes: -1, ms: 1, loadMs: 1 }); };
        r.send();
    });
}
new QWebChannel(qt.webChannelTransport, async function (channel) {
    var shell = channel.objects.shellInterface, echo = channel.objects.echo;
    if (MODE === "roundtrip") {
        var waitingShell = null, waitingEcho = null;
        shell.invokeJSCall.connect(function (name, data) { if (waitingShell) { var w = waitingShell; waitingShell = null; w(); } });
        echo.invokeJSCall.connect(function (name, data) { if (waitingEcho) { var w = waitingEcho; waitingEcho = null; w(); } });
        var viaShell = function (uuid, done) { waitingShell = done; shell.fsContentsRootPath(uuid); };
        var viaEcho = function (uuid, done) { waitingEcho = done; echo.ping(uuid); };
        await roundTrips(viaShell, 200); await roundTrips(viaEcho, 200);   // warm up
        console.warn("RSS rss_start_kib");
        if (performance.memory) result("js_heap_start", performance.memory.usedJSHeapSize);
        // Rounds alternate between the two, and which goes first inside a
        // round alternates too, so that both see the same machine; the
        // figures are medians over the rounds.
        var shellRates = [], echoRates = [], ratios = [];
        for (var round = 0; round < 10; round++) {
            var e, s;
            if (round % 2 === 0) { e = await roundTrips(viaEcho, CALLS); s = await roundTrips(viaShell, CALLS); }
            else { s = await roundTrips(viaShell, CALLS); e = await roundTrips(viaEcho, CALLS); }
            echoRates.push(e); shellRates.push(s); ratios.push(s / e);
        }
        function median(a) {
            a = a.slice().sort(function (x, y) { return x - y; });
            return a.length % 2 ? a[a.length >> 1] : (a[a.length / 2 - 1] + a[a.length / 2]) / 2;
        }
        result("shell_calls_per_s", median(shellRates).toFixed(1));
        result("echo_calls_per_s", median(echoRates).toFixed(1));
        result("ratio", median(ratios).toFixed(3));
        console.warn("RSS rss_end_kib");
        if (performance.memory) result("js_heap_end", performance.memory.usedJSHeapSize);
    } else if (MODE === "small") {
        for (var w = 0; w < 100; w++) await xhr("small.txt");   // warm up
        var rates = [];
        for (var round = 0; round < 5; round++) {
            var t0 = performance.now();
            for (var q = 0; q < CALLS / 4; q++) await xhr("small.txt");
            rates.push((CALLS / 4) / ((performance.now() - t0) / 1000));
        }
        rates.sort(function (x, y) { return x - y; });
        result("requests_per_s", rates[2].toFixed(1));
    } else if (MODE === "xhrpair") {
        var bestEntry = 0, bestCeiling = 0, pairRatios = [], entryBytes = 0, ceilingBytes = 0;
        var bestEntryLoad = 0, bestCeilingLoad = 0;
        for (var k = 0; k < 8; k++) {
            console.warn("CPU mark"); var a = await xhr("big.bin"); console.warn("CPU entry");
            console.warn("CPU mark"); var c = await xhr("ceiling.bin"); console.warn("CPU ceiling");
            var ra = a.bytes / 1048576 / (a.ms / 1000), rc = c.bytes / 1048576 / (c.ms / 1000);
            entryBytes = a.bytes; ceilingBytes = c.bytes;
            bestEntry = Math.max(bestEntry, ra); bestCeiling = Math.max(bestCeiling, rc);
            bestEntryLoad = Math.max(bestEntryLoad, a.bytes / 1048576 / (a.loadMs / 1000));
            bestCeilingLoad = Math.max(bestCeilingLoad, c.bytes / 1048576 / (c.loadMs / 1000));
            pairRatios.push(ra / rc);
        }
        pairRatios.sort(function (x, y) { return x - y; });
        result("bytes", entryBytes);
        result("mb_per_s", bestEntry.toFixed(1));
        result("ceiling_bytes", ceilingBytes);
        result("ceiling_mb_per_s", bestCeiling.toFixed(1));
        result("load_mb_per_s", bestEntryLoad.toFixed(1));
        result("ceiling_load_mb_per_s", bestCeilingLoad.toFixed(1));
        result("ceiling_ratio", ((pairRatios[3] + pairRatios[4]) / 2).toFixed(3));
    } else {
        var best = 0, bytes = 0;
        for (var k = 0; k < 8; k++) {
            var r = await xhr("big.bin");
            bytes = r.bytes;
            best = Math.max(best, r.bytes / 1048576 / (r.ms / 1000));
        }
        result("bytes", bytes);
        result("mb_per_s", best.toFixed(1));
    }
    console.warn("BENCH DONE");
});
</script></body></html>)HTML";

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

// The machine's processor time in clock ticks since boot: busy (all but
// idle and I/O wait) and in all, summed over the processors.
struct MachineTicks
{
    qint64 busy = 0;
    qint64 total = 0;
};

MachineTicks machineTicks()
{
    QFile stat(QStringLiteral("/proc/stat"));
    MachineTicks ticks;
    if (!stat.open(QIODevice::ReadOnly))
        return ticks;
    const QList<QByteArray> fields = stat.readLine().simplified().split(' ');
    // cpu user nice system idle iowait irq softirq steal ...
    for (int i = 1; i < fields.size() && i <= 8; ++i) {
        const qint64 value = fields.at(i).toLongLong();
        ticks.total += value;
        if (i != 4 && i != 5)
            ticks.busy += value;
    }
    return ticks;
}

// Processor time used on the whole machine while the page's requests of
// one kind ran, and the wall time they took, in ticks.
struct CpuWindow
{
    qint64 busy = 0;
    qint64 total = 0;
};

// Child: passes the page's RESULT lines on to standard output.
void childMessages(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (qstrcmp(context.category, "js") != 0)
        return;
    if (message.startsWith(QLatin1String("RESULT ")))
        out() << message << Qt::endl;
    // The page asks for this process's resident size at a point of its run.
    if (message.startsWith(QLatin1String("RSS "))) {
        QFile status(QStringLiteral("/proc/self/status"));
        status.open(QIODevice::ReadOnly);
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                out() << "RESULT " << message.mid(4) << ' ' << line.mid(6).trimmed().split(' ').first() << Qt::endl;
        }
    }
    // The page marks the start and the end of each request it times: the
    // machine's processor time over them tells whether serving is bound by
    // the two processors.
    static MachineTicks mark;
    static QMap<QString, CpuWindow> windows;
    if (message == QLatin1String("CPU mark"))
        mark = machineTicks();
    if (message.startsWith(QLatin1String("CPU ")) && message != QLatin1String("CPU mark")) {
        const MachineTicks now = machineTicks();
        CpuWindow& window = windows[message.mid(4)];
        window.busy += now.busy - mark.busy;
        window.total += now.total - mark.total;
    }
    if (message == QLatin1String("BENCH DONE")) {
        for (auto it = windows.constBegin(); it != windows.constEnd(); ++it) {
            out() << "RESULT " << it.key() << "_busy_ticks " << it.value().busy << Qt::endl;
            out() << "RESULT " << it.key() << "_total_ticks " << it.value().total << Qt::endl;
        }
    }
    if (message == QLatin1String("BENCH DONE"))
        QMetaObject::invokeMethod(qApp, "quit", Qt::QueuedConnection);
}

int runChild(int argc, char** argv, const QString& workDir)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Ravozadar"));
    QCoreApplication::setApplicationName(QStringLiteral("DaveriBench"));
    declareContentScheme();
    QtWebEngine::initialize();
    QApplication app(argc, argv);
    qInstallMessageHandler(childMessages);
    PathsManager* paths = PathsManager::instance();
    paths->set(QStringLiteral("configPath"), workDir + QStringLiteral("/vazovazo.config"));
    paths->set(QStringLiteral("wrapperArchivePath"), workDir + QStringLiteral("/data.bin"));
    DesktopBridge::registerType();
    qmlRegisterType<EchoObject>("BenchEcho", 1, 0, "EchoObject");
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("pathsManager"), paths);
    engine.load(QUrl(QStringLiteral("qrc:/BridgeBench.qml")));
    // The bridge has installed its content handler; the ceiling run puts its
    // own in front of it before the page's first request is served.
    const int ceilingMegabytes = qEnvironmentVariableIntValue("DAVERI_BENCH_CEILING_MB");
    if (ceilingMegabytes > 0) {
        QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
        const QByteArray scheme = ContentUrlRules::schemeName();
        QWebEngineUrlSchemeHandler* inner = const_cast<QWebEngineUrlSchemeHandler*>(profile->urlSchemeHandler(scheme));
        if (!inner) {
            out() << "no content handler to stand in front of" << Qt::endl;
            return 3;
        }
        auto* ceiling = new CeilingHandler(inner, benchBytes(ceilingMegabytes), &app);
        profile->removeUrlScheme(scheme);
        profile->installUrlSchemeHandler(scheme, ceiling);
    }
    QTimer::singleShot(600000, &app, [] { QCoreApplication::exit(2); });
    return app.exec();
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Runs one measurement in a child process; returns its RESULT values.
QMap<QString, double> measure(const QString& name, const QString& courseDir, const QString& root, const QString& mode,
                              ContentPacker::Format format, ContentPacker::Compression compression, int calls,
                              int ceilingMegabytes = 0)
{
    const QString work = root + QLatin1Char('/') + name;
    QDir().mkpath(work);
    QString config = QStringLiteral("[wrapper]\nencrypted=%1\n").arg(
        format == ContentPacker::ZipEncrypted ? QStringLiteral("true") : QStringLiteral("false"));
    QString pageDir = courseDir;
    if (mode == QLatin1String("directory")) {
        config += QStringLiteral("interceptor=ForwardRequestInterceptor\n");
        // The course lies beside the archive path; the archive itself is
        // only opened, never read.
        QDir().rename(courseDir + QStringLiteral("/wrapper"), work + QStringLiteral("/wrapper"));
    }
    writeFile(work + QStringLiteral("/vazovazo.config"), config.toUtf8());
    ContentPacker packer;
    const QString source = mode == QLatin1String("directory") ? root + QStringLiteral("/placeholder") : courseDir;
    if (!packer.pack(source, work + QStringLiteral("/data.bin"), format, compression)) {
        out() << "packing failed: " << packer.errorString() << Qt::endl;
        return {};
    }

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), work + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), work + QStringLiteral("/home/data"));
    if (ceilingMegabytes > 0)
        env.insert(QStringLiteral("DAVERI_BENCH_CEILING_MB"), QString::number(ceilingMegabytes));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), work, QStringLiteral("--disable-web-security")});
    child.waitForFinished(-1);
    if (mode == QLatin1String("directory"))
        QDir().rename(work + QStringLiteral("/wrapper"), courseDir + QStringLiteral("/wrapper"));

    QMap<QString, double> values;
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() == 3 && parts.first() == QLatin1String("RESULT"))
            values.insert(parts.at(1), parts.at(2).toDouble());
    }
    Q_UNUSED(calls)
    return values;
}

// The decrypter's own rate on `megabytes` of data in memory, best of five:
// MB/s, and time-stamp counter cycles per byte in *cyclesPerByte.
double decrypterRate(int megabytes, double* cyclesPerByte)
{
    QByteArray data = benchBytes(megabytes);
    double best = 0;
    double fewestCycles = 1e9;
    for (int round = 0; round < 5; ++round) {
        ZipDecrypter decrypter(QByteArrayLiteral("bench password"));
        QElapsedTimer timer;
        timer.start();
        const unsigned long long start = __rdtsc();
        decrypter.decrypt(data.data(), data.size());
        const unsigned long long cycles = __rdtsc() - start;
        const double seconds = timer.nsecsElapsed() / 1e9;
        best = std::max(best, megabytes / seconds);
        fewestCycles = std::min(fewestCycles, double(cycles) / data.size());
    }
    *cyclesPerByte = fewestCycles;
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--child") == 0)
            return runChild(argc, argv, QString::fromLocal8Bit(argv[i + 1]));
    }
    QCoreApplication app(argc, argv);
    int calls = 2000;
    int megabytes = 64;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--calls"))
            calls = args.at(i + 1).toInt();
        if (args.at(i) == QLatin1String("--mb"))
            megabytes = args.at(i + 1).toInt();
    }

    QTemporaryDir root;
    const QString course = root.filePath(QStringLiteral("course"));
    const QString wrapper = course + QStringLiteral("/wrapper/wrapper/");
    writeFile(root.filePath(QStringLiteral("placeholder/unused.txt")), "unused");
    QByteArray big = benchBytes(megabytes);
    writeFile(wrapper + QStringLiteral("big.bin"), big);
    big.clear();
    writeFile(wrapper + QStringLiteral("small.txt"), QByteArray(1024, 's'));
    // A placeholder entry: the request interceptor sends only entries of the
    // archive to the scheme handler, where the ceiling answers it from memory.
    writeFile(wrapper + QStringLiteral("ceiling.bin"), QByteArray(1, 'c'));

    auto page = [&](const QString& mode) {
        QString text = QString::fromLatin1(kPage);
        text.replace(QStringLiteral("%CALLS%"), QString::number(calls));
        text.replace(QStringLiteral("%MODE%"), mode);
        writeFile(wrapper + QStringLiteral("index.html"), text.toUtf8());
    };

    out() << "Round trips (" << calls << " sequential calls per round, medians of 10 rounds, the order inside a round "
             "alternating):" << Qt::endl;
    page(QStringLiteral("roundtrip"));
    const auto trips = measure(QStringLiteral("roundtrip"), course, root.path(), QStringLiteral("roundtrip"),
                               ContentPacker::ZipPlain, ContentPacker::Stored, calls);
    const double shellRate = trips.value(QStringLiteral("shell_calls_per_s"));
    const double echoRate = trips.value(QStringLiteral("echo_calls_per_s"));
    out() << QStringLiteral("  fsContentsRootPath %1 calls/s, echo %2 calls/s, ratio %3 (goal >= 0.9)")
                 .arg(shellRate, 0, 'f', 1).arg(echoRate, 0, 'f', 1)
                 .arg(trips.value(QStringLiteral("ratio")), 0, 'f', 3)
          << Qt::endl;
    out() << QStringLiteral("  main process resident over the %1 measured calls: %2 -> %3 KiB; page JS heap %4 -> %5 KiB")
                 .arg(20 * calls)
                 .arg(qint64(trips.value(QStringLiteral("rss_start_kib"))))
                 .arg(qint64(trips.value(QStringLiteral("rss_end_kib"))))
                 .arg(qint64(trips.value(QStringLiteral("js_heap_start")) / 1024))
                 .arg(qint64(trips.value(QStringLiteral("js_heap_end")) / 1024))
          << Qt::endl;

    out() << "XMLHttpRequest of a " << megabytes << " MB entry (best of 8):" << Qt::endl;
    page(QStringLiteral("xhr"));
    const auto disk = measure(QStringLiteral("directory"), course, root.path(), QStringLiteral("directory"),
                              ContentPacker::ZipPlain, ContentPacker::Stored, calls);
    const double diskRate = disk.value(QStringLiteral("mb_per_s"));
    out() << QStringLiteral("  directory mode (baseline) %1 MB/s, %2 bytes")
                 .arg(diskRate, 0, 'f', 1).arg(qint64(disk.value(QStringLiteral("bytes"))))
          << Qt::endl;
    // The archive children alternate the entry with the ceiling, answered
    // from memory for a placeholder entry of the same archive.
    page(QStringLiteral("xhrpair"));
    const struct { const char* label; ContentPacker::Format format; ContentPacker::Compression compression; } kinds[] = {
        {"zip stored", ContentPacker::ZipPlain, ContentPacker::Stored},
        {"zip deflated", ContentPacker::ZipPlain, ContentPacker::Deflated},
        {"zip encrypted", ContentPacker::ZipEncrypted, ContentPacker::Deflated},
    };
    for (const auto& kind : kinds) {
        // The decrypter alone, right before the encrypted child: what
        // serving an encrypted entry can reach at most.
        double cyclesPerByte = 0;
        const double decrypter = kind.format == ContentPacker::ZipEncrypted ? decrypterRate(megabytes, &cyclesPerByte) : 0;
        const auto values = measure(QString::fromLatin1(kind.label).replace(QLatin1Char(' '), QLatin1Char('-')),
                                    course, root.path(), QStringLiteral("archive"), kind.format, kind.compression, calls,
                                    megabytes);
        const double rate = values.value(QStringLiteral("mb_per_s"));
        const double ceilingRate = values.value(QStringLiteral("ceiling_mb_per_s"));
        out() << QStringLiteral("  %1: %2 MB/s, %3 bytes, ratio %4 (goal >= 0.8); in the same page the ceiling "
                                "(in-memory QBuffer through the scheme handler) %5 MB/s, %6 bytes, ratio to the "
                                "ceiling %7 (median of 8 alternating pairs; best against best %8)")
                     .arg(QString::fromLatin1(kind.label)).arg(rate, 0, 'f', 1)
                     .arg(qint64(values.value(QStringLiteral("bytes"))))
                     .arg(diskRate > 0 ? rate / diskRate : 0.0, 0, 'f', 3)
                     .arg(ceilingRate, 0, 'f', 1)
                     .arg(qint64(values.value(QStringLiteral("ceiling_bytes"))))
                     .arg(values.value(QStringLiteral("ceiling_ratio")), 0, 'f', 3)
                     .arg(ceilingRate > 0 ? rate / ceilingRate : 0.0, 0, 'f', 3)
              << Qt::endl;
        if (decrypter > 0) {
            out() << QStringLiteral("    the decrypter alone in this run: %1 MB/s, %2 cycles/byte (time-stamp counter); "
                                    "ratio of the XMLHttpRequest to it %3 (goal >= 0.95)")
                         .arg(decrypter, 0, 'f', 1).arg(cyclesPerByte, 0, 'f', 2).arg(rate / decrypter, 0, 'f', 3)
                  << Qt::endl;
        }
        // The same requests up to their load event, before the page makes
        // the response's ArrayBuffer: the part serving decides.
        const double loadRate = values.value(QStringLiteral("load_mb_per_s"));
        const double ceilingLoadRate = values.value(QStringLiteral("ceiling_load_mb_per_s"));
        out() << QStringLiteral("    up to the load event (before the page makes the ArrayBuffer): the entry %1 MB/s, "
                                "the ceiling %2 MB/s%3")
                     .arg(loadRate, 0, 'f', 1)
                     .arg(ceilingLoadRate, 0, 'f', 1)
                     .arg(decrypter > 0 ? QStringLiteral(", the entry's ratio to the decrypter %1")
                                              .arg(loadRate / decrypter, 0, 'f', 3)
                                        : QString())
              << Qt::endl;
        // Whether the two processors bound the serving: the machine's busy
        // share over each kind's eight requests, and processor time per MB
        // served (clock ticks are hundredths of a second).
        const double ticksPerSecond = double(sysconf(_SC_CLK_TCK));
        const auto cpuLine = [&](const QString& key, double bytes) {
            const double busy = values.value(key + QStringLiteral("_busy_ticks"));
            const double total = values.value(key + QStringLiteral("_total_ticks"));
            const double megabytes = 8 * bytes / 1048576;
            if (total <= 0 || megabytes <= 0)
                return QStringLiteral("not measured");
            return QStringLiteral("machine busy %1% of its %2 processors, %3 processor-ms per MB")
                .arg(100 * busy / total, 0, 'f', 1)
                .arg(sysconf(_SC_NPROCESSORS_ONLN))
                .arg(1000 * busy / ticksPerSecond / megabytes, 0, 'f', 2);
        };
        out() << QStringLiteral("    over the entry's requests: %1; over the ceiling's: %2")
                     .arg(cpuLine(QStringLiteral("entry"), values.value(QStringLiteral("bytes"))),
                          cpuLine(QStringLiteral("ceiling"), values.value(QStringLiteral("ceiling_bytes"))))
              << Qt::endl;
    }

    out() << "Small XMLHttpRequests (1 KB entry, " << calls / 4
          << " sequential requests per round, median of 5):" << Qt::endl;
    page(QStringLiteral("small"));
    const auto smallDisk = measure(QStringLiteral("small-directory"), course, root.path(), QStringLiteral("directory"),
                                   ContentPacker::ZipPlain, ContentPacker::Stored, calls);
    const auto smallZip = measure(QStringLiteral("small-archive"), course, root.path(), QStringLiteral("archive"),
                                  ContentPacker::ZipPlain, ContentPacker::Deflated, calls);
    const double smallDiskRate = smallDisk.value(QStringLiteral("requests_per_s"));
    const double smallZipRate = smallZip.value(QStringLiteral("requests_per_s"));
    out() << QStringLiteral("  directory mode %1 requests/s, archive (zip deflated) %2 requests/s, ratio %3")
                 .arg(smallDiskRate, 0, 'f', 1).arg(smallZipRate, 0, 'f', 1)
                 .arg(smallDiskRate > 0 ? smallZipRate / smallDiskRate : 0.0, 0, 'f', 3)
          << Qt::endl;
    return 0;
}

#include "BridgeBench.moc"
