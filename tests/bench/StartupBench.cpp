// SPDX-License-Identifier: Apache-2.0
// Benchmark of the start: from starting `daveri --disable-web-security` to
// the course page's `load` event, against a bare QML program (this program
// with --bare-view) whose only window is a WebEngineView loading the same
// page from a file. Runs alternate on one private Xvfb display; medians are
// compared, and the main process's peak memory (VmHWM) at the page's load.
// One more run of each splits the resident memory at load by mapping.
//
// The page logs the wall-clock time of its load event, so the figure is
// independent of how fast its log line reaches us. A last run of the shell
// with the "startup.timing" logging category places the shell's start-up
// steps on the same time line.
//
//   bench-startup [--rounds N] [--program path/to/daveri]

#include "BenchShell.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMap>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QtWebEngine/qtwebengineglobal.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include <unistd.h>

namespace {

const char kPage[] = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>start</title></head>
<body><p>course page</p><script>
window.addEventListener("load", function () {
    // The page's own steps (navigation timing, wall-clock ms) on the
    // start-up time line, before the line that ends the run.
    var t = performance.timing;
    [["navigation start", t.navigationStart], ["fetch start", t.fetchStart],
     ["response start", t.responseStart], ["response end", t.responseEnd],
     ["DOM interactive", t.domInteractive], ["DOM content loaded", t.domContentLoadedEventStart],
     ["load event", t.loadEventStart]].forEach(function (step) {
        console.warn("startup.timing: " + step[1] + " page: " + step[0]);
    });
    console.warn("LOADED " + (performance.timeOrigin + performance.now()).toFixed(3));
});
</script></body></html>
)HTML";

const char kBareDocument[] = R"QML(
import QtQuick 2.5
import QtQuick.Window 2.2
import QtWebEngine 1.10
Window {
    visible: true
    width: 1024
    height: 768
    WebEngineView { anchors.fill: parent; url: pageUrl }
}
)QML";

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The bare program's own steps, in the shell's "startup.timing" format.
void bareMark(const char* step)
{
    fprintf(stderr, "startup.timing: %.3f %s\n", double(QDateTime::currentMSecsSinceEpoch()), step);
}

int runBare(int argc, char** argv, const QString& pageUrl)
{
    bareMark("entry");
    QtWebEngine::initialize();
    QGuiApplication app(argc, argv);
    bareMark("application object made");
    QQmlApplicationEngine engine;
    QByteArray document(kBareDocument);
    document.replace("pageUrl", "\"" + pageUrl.toUtf8() + "\"");
    engine.loadData(document);
    bareMark("document loaded");
    return app.exec();
}

qint64 peakKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Resident memory of the process by what is mapped: each file under its
// base name, and all anonymous memory (heap, stacks, the engine's arenas)
// together as "[anonymous]".
QMap<QByteArray, qint64> residentByMapping(qint64 pid)
{
    QMap<QByteArray, qint64> kib;
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly))
        return kib;
    QByteArray name;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        if (line.startsWith("Rss:")) {
            kib[name] += line.mid(4).trimmed().split(' ').first().toLongLong();
            continue;
        }
        // A mapping's header: address range, permissions, offset, device, inode, [path].
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields[0].contains('-') && !fields[0].endsWith(':')) {
            const QByteArray path = fields.size() > 5 ? fields.mid(5).join(' ') : QByteArray();
            name = path.isEmpty() || path.startsWith("[heap]") || path.startsWith("[stack") || path.startsWith("/memfd:")
                       ? QByteArray("[anonymous]")
                       : path.mid(path.lastIndexOf('/') + 1);
        }
    }
    return kib;
}

struct Run
{
    double ms = 0;       // start to the page's load event
    qint64 peakKiB = 0;  // main process at that moment
    double startMs = 0;  // wall clock at the start
    QByteArray output;   // log and standard error
    QMap<QByteArray, qint64> residentKiB;  // per mapped file at load, when asked for
};

class Bench : public BenchShell
{
public:
    void setUp(const QString& builtProgram) { BenchShell::setUp(builtProgram, QByteArray(kPage)); }


    // Starts one process and waits for the page's LOADED line in its
    // standard error or in the log file (the shell logs page messages there).
    Run runOnce(const QString& exe, const QStringList& arguments, const QString& logPath, bool timing,
                bool mappings = false)
    {
        if (!logPath.isEmpty())
            QFile::remove(logPath);
        QProcess process;
        QProcessEnvironment processEnv = env;
        if (timing)
            processEnv.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("startup.timing.debug=true"));
        process.setProcessEnvironment(processEnv);
        process.setWorkingDirectory(QFileInfo(exe).absolutePath());
        process.setProcessChannelMode(QProcess::MergedChannels);
        Run run;
        run.startMs = double(QDateTime::currentMSecsSinceEpoch());
        process.start(exe, arguments);
        QElapsedTimer timer;
        timer.start();
        QFile log(logPath);
        QByteArray seen;
        double loaded = 0;
        while (timer.elapsed() < 60000 && loaded == 0) {
            process.waitForReadyRead(5);
            seen += process.readAll();
            if (!logPath.isEmpty()) {
                if (!log.isOpen())
                    log.open(QIODevice::ReadOnly);
                if (log.isOpen())
                    seen += log.readAll();
            }
            const int at = seen.indexOf("LOADED ");
            if (at >= 0) {
                const int end = seen.indexOf('\n', at);
                if (end > at)
                    loaded = seen.mid(at + 7, end - at - 7).trimmed().toDouble();
            }
        }
        if (loaded == 0)
            fail(QStringLiteral("no load event from ") + exe + QStringLiteral(":\n") + QString::fromUtf8(seen.right(2000)));
        run.peakKiB = peakKiB(process.processId());
        if (mappings)
            run.residentKiB = residentByMapping(process.processId());
        run.ms = loaded - run.startMs;
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished();
        }
        seen += process.readAll();
        if (log.isOpen())
            seen += log.readAll();
        run.output = seen;
        // The engine's helper processes go with their parent; a short pause
        // keeps one run's ending out of the next one's start.
        QThread::msleep(300);
        return run;
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && qstrcmp(argv[1], "--bare-view") == 0)
        return runBare(argc, argv, QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    int rounds = 7;
    QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../../daveri");
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--rounds"))
            rounds = args[i + 1].toInt();
        if (args[i] == QLatin1String("--program"))
            program = args[i + 1];
    }

    try {
        Bench bench;
        bench.setUp(QFileInfo(program).absoluteFilePath());
        const QString shellLog = bench.path(QStringLiteral("data/Ravozadar/Daveri/appLogs.txt"));
        const QString pageUrl =
            QUrl::fromLocalFile(bench.path(QStringLiteral("course/wrapper/wrapper/index.html"))).toString();
        const QString self = QCoreApplication::applicationFilePath();
        auto shell = [&](bool timing) {
            return bench.runOnce(bench.program, {QStringLiteral("--disable-web-security")}, shellLog, timing);
        };
        auto bare = [&] { return bench.runOnce(self, {QStringLiteral("--bare-view"), pageUrl}, QString(), false); };

        // One of each first, not counted: the disk cache and fonts warm up.
        shell(false);
        bare();
        std::vector<double> shellMs, bareMs, shellPeak, barePeak, ratios;
        for (int round = 0; round < rounds; ++round) {
            const Run b = bare();
            const Run s = shell(false);
            bareMs.push_back(b.ms);
            shellMs.push_back(s.ms);
            barePeak.push_back(double(b.peakKiB));
            shellPeak.push_back(double(s.peakKiB));
            ratios.push_back(s.ms / b.ms);
            printf("round %d: shell %.0f ms (%lld KiB), bare %.0f ms (%lld KiB)\n", round + 1, s.ms,
                   static_cast<long long>(s.peakKiB), b.ms, static_cast<long long>(b.peakKiB));
            fflush(stdout);
        }
        printf("start to the page's load event, median of %d alternating runs: shell %.0f ms, bare WebEngineView "
               "%.0f ms, ratio %.2f (goal: at most 1.1)\n",
               rounds, median(shellMs), median(bareMs), median(shellMs) / median(bareMs));
        // The machine's speed drifts between rounds; the ratio inside each
        // round compares two runs made one after the other.
        printf("median of the per-round ratios: %.2f\n", median(ratios));
        printf("main-process peak memory at load: shell %.0f KiB, bare %.0f KiB, ratio %.2f\n", median(shellPeak),
               median(barePeak), median(shellPeak) / median(barePeak));

        // Where the extra memory is: resident size per mapping at load in one
        // more run of each, largest differences first.
        {
            const Run s = bench.runOnce(bench.program, {QStringLiteral("--disable-web-security")}, shellLog, false, true);
            const Run b = bench.runOnce(self, {QStringLiteral("--bare-view"), pageUrl}, QString(), false, true);
            QMap<QByteArray, qint64> all = s.residentKiB;
            for (auto it = b.residentKiB.cbegin(); it != b.residentKiB.cend(); ++it)
                all[it.key()] += 0;
            std::vector<std::pair<qint64, QByteArray>> differences;
            qint64 shellTotal = 0, bareTotal = 0;
            for (auto it = all.cbegin(); it != all.cend(); ++it) {
                shellTotal += s.residentKiB.value(it.key());
                bareTotal += b.residentKiB.value(it.key());
                differences.emplace_back(s.residentKiB.value(it.key()) - b.residentKiB.value(it.key()), it.key());
            }
            std::sort(differences.begin(), differences.end(),
                      [](const auto& x, const auto& y) { return std::abs(x.first) > std::abs(y.first); });
            printf("resident memory at load by mapping: shell %lld KiB, bare %lld KiB; largest differences:\n",
                   static_cast<long long>(shellTotal), static_cast<long long>(bareTotal));
            for (size_t i = 0; i < differences.size() && i < 15; ++i)
                printf("  %+8lld KiB  %s (shell %lld, bare %lld)\n", static_cast<long long>(differences[i].first),
                       differences[i].second.constData(),
                       static_cast<long long>(s.residentKiB.value(differences[i].second)),
                       static_cast<long long>(b.residentKiB.value(differences[i].second)));
        }

        // The shell's steps on the same time line, and the bare program's.
        for (const Run& timed : {shell(true), bare()}) {
            printf("one %s run with startup.timing (ms after the process start; page load at %.0f ms):\n",
                   timed.output.contains("bridge: start") ? "shell" : "bare", timed.ms);
            for (const QByteArray& line : timed.output.split('\n')) {
                const int at = line.indexOf("startup.timing");
                if (at < 0)
                    continue;
                const QList<QByteArray> words = line.mid(line.indexOf(':', at) + 1).trimmed().split(' ');
                if (words.size() < 2)
                    continue;
                printf("  %7.1f  %s\n", words.first().toDouble() - timed.startMs, words.mid(1).join(' ').trimmed().constData());
            }
        }
    } catch (const std::exception& e) {
        fprintf(stderr, "bench-startup: %s\n", e.what());
        return 1;
    }
    return 0;
}
