// SPDX-License-Identifier: Apache-2.0
// Benchmark of file downloads and whole-archive extraction.
//
// Downloads: starts tests/support/http_test_server.py on loopback and
// fetches the same 256 MB body with `curl -s -o FILE` (the baseline) and
// with FileDownloader into its temporary file. curl's figure is its own
// transfer time (its %{time_total}: from the start of the transfer, without
// the process's start and exit), which is what FileDownloader's figure
// measures too; curl's wall time is printed beside it. Prints both
// throughputs, their ratio (ours / curl; 1.0 = as fast as curl), and our
// peak resident memory (VmHWM) before (after a 16 MB warm-up download) and
// after the download, against the file size.
//
// Extraction: builds a 5,000-entry archive of about 200 MB (half of each
// entry random, half text), then unpacks it into empty directories with
// `unzip -q -o` and `bsdtar -xf` (libarchive, on zlib like the program) as
// baselines, with the single-thread floor (this program, one thread: each
// entry read and inflated with its CRC checked, its folders and file
// created and written, nothing else) and with ZipExtractionThread. Prints
// the times and the ratios of ours to each. All files are on the same file
// system, with a warm page cache for all. Each measurement is the best of
// --rounds runs, the order inside a round turning.
//
//   bench-downloads-zip [--rounds N] [--download-mb N] [--entries N] [--entry-kb N]

#include "FileDownloader.h"
#include "ZipExtractionThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <vector>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

namespace {

qint64 peakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

double seconds(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e9;
}

// Runs a program to its end; returns its wall time in seconds, or -1. Its
// standard output goes to *output when given.
double timeProgram(const QString& program, const QStringList& args, QByteArray* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(output ? QProcess::ForwardedErrorChannel : QProcess::ForwardedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return -1;
    const double elapsed = seconds(timer);
    if (output)
        *output = process.readAllStandardOutput();
    return elapsed;
}

// One download with curl: its own transfer time in seconds (-1 on failure);
// the wall time of the whole process in *wall.
double timeCurl(const QString& url, const QString& target, double* wall)
{
    QByteArray reported;
    *wall = timeProgram(QStringLiteral("curl"),
                        {QStringLiteral("-s"), QStringLiteral("-o"), target, QStringLiteral("-w"),
                         QStringLiteral("%{time_total}"), url},
                        &reported);
    bool ok = false;
    const double transfer = reported.trimmed().toDouble(&ok);
    return *wall < 0 || !ok ? -1 : transfer;
}

struct Server
{
    QProcess process;
    int port = 0;

    bool start()
    {
        const QString script = QStringLiteral(DAVERI_SOURCE_DIR "/tests/support/http_test_server.py");
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("python3"), {script});
        if (!process.waitForStarted(10000))
            return false;
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(10000))
                return false;
        }
        port = process.readLine().trimmed().toInt();
        return port > 0;
    }

    ~Server()
    {
        process.kill();
        process.waitForFinished(5000);
    }
};

// One download with FileDownloader; returns seconds, or -1 on failure.
double timeOurDownload(const QUrl& url, qint64 expectedSize)
{
    FileDownloader downloader;
    QEventLoop loop;
    QString path;
    bool failed = false;
    QObject::connect(&downloader, QOverload<QString>::of(&IFileDownloader::onFinish), &loop,
                     [&](const QString& p) {
                         path = p;
                         loop.quit();
                     });
    QObject::connect(&downloader, &IFileDownloader::onError, &loop, [&](QNetworkReply::NetworkError code) {
        std::fprintf(stderr, "download error %d\n", int(code));
        failed = true;
        loop.quit();
    });
    QElapsedTimer timer;
    timer.start();
    downloader.download(url);
    loop.exec();
    const double elapsed = seconds(timer);
    const qint64 size = QFileInfo(path).size();
    QFile::remove(path);
    if (failed || size != expectedSize)
        return -1;
    return elapsed;
}

bool buildArchive(const QString& path, int entries, int entryBytes, qint64& totalBytes)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    QRandomGenerator generator(42);
    const QByteArray text = QByteArray("The quick brown fox jumps over the lazy dog; lesson text and markup. ")
                                .repeated(entryBytes / 70 + 1);
    totalBytes = 0;
    for (int i = 0; i < entries; ++i) {
        QByteArray data(entryBytes, Qt::Uninitialized);
        const int randomPart = entryBytes / 2 / 4 * 4;
        generator.fillRange(reinterpret_cast<quint32*>(data.data()), randomPart / 4);
        memcpy(data.data() + randomPart, text.constData(), size_t(entryBytes - randomPart));
        QuaZipFile file(&zip);
        const QString name = QStringLiteral("unit%1/lesson%2/file%3.bin").arg(i % 10).arg(i % 97).arg(i);
        if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(name)) || file.write(data) != data.size())
            return false;
        file.close();
        totalBytes += data.size();
    }
    zip.close();
    return zip.getZipError() == ZIP_OK;
}

double timeOurExtraction(const QString& archive, const QString& target)
{
    ZipExtractionThread thread;
    bool ok = false;
    QObject::connect(&thread, &ZipExtractionThread::zipFinish, [&ok](const QString&) { ok = true; });
    QElapsedTimer timer;
    timer.start();
    thread.start(archive, target);
    thread.wait();
    const double elapsed = seconds(timer);
    QCoreApplication::processEvents();
    return ok ? elapsed : -1;
}

// The least any extractor on one thread does: every entry read from the
// archive, inflated and its CRC checked (QuaZip on zlib), its folders made,
// its file created and written. Seconds, or -1.
double timeFloorExtraction(const QString& archive, const QString& target)
{
    QElapsedTimer timer;
    timer.start();
    QuaZip zip(archive);
    if (!zip.open(QuaZip::mdUnzip))
        return -1;
    QDir root(target);
    QString madeFolder;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        const QString name = zip.getCurrentFileName();
        QuaZipFile entry(&zip);
        if (!entry.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray data = entry.readAll();
        entry.close();
        if (entry.getZipError() != UNZ_OK)
            return -1;
        const QString path = root.filePath(name);
        const QString folder = QFileInfo(path).path();
        if (folder != madeFolder) {
            QDir().mkpath(folder);
            madeFolder = folder;
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            return -1;
    }
    return seconds(timer);
}

int intOption(const QStringList& args, const QString& name, int fallback)
{
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rounds = qMax(1, intOption(args, QStringLiteral("--rounds"), 3));
    const qint64 downloadBytes = qint64(intOption(args, QStringLiteral("--download-mb"), 256)) * 1024 * 1024;
    const int entries = intOption(args, QStringLiteral("--entries"), 5000);
    const int entryBytes = intOption(args, QStringLiteral("--entry-kb"), 40) * 1000;

    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    // Our temporary download files go here too, beside curl's output.
    qputenv("TMPDIR", QFile::encodeName(work.path()));

    // --- downloads ---
    Server server;
    if (!server.start()) {
        std::fprintf(stderr, "cannot start the HTTP server\n");
        return 1;
    }
    const QString url = QStringLiteral("http://127.0.0.1:%1/file?size=%2").arg(server.port).arg(downloadBytes);
    // A small download first, so that the network stack's own set-up is
    // in the "before" figure and the growth is what the file size costs.
    const QString warmUrl = QStringLiteral("http://127.0.0.1:%1/file?size=%2").arg(server.port).arg(16 << 20);
    if (timeOurDownload(QUrl(warmUrl), 16 << 20) < 0)
        return 1;
    const qint64 hwmBefore = peakResidentKb();
    double curlBest = 1e9;
    double curlWallBest = 1e9;
    double oursBest = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const QString curlOut = work.filePath(QStringLiteral("curl.bin"));
        double curl = -1;
        double curlWall = -1;
        double ours = -1;
        // Which goes first turns from round to round.
        for (int step = 0; step < 2; ++step) {
            if ((round + step) % 2 == 0) {
                curl = timeCurl(url, curlOut, &curlWall);
                QFile::remove(curlOut);
            } else {
                ours = timeOurDownload(QUrl(url), downloadBytes);
            }
        }
        if (curl < 0 || ours < 0) {
            std::fprintf(stderr, "download failed (curl %.3f, ours %.3f)\n", curl, ours);
            return 1;
        }
        curlBest = qMin(curlBest, curl);
        curlWallBest = qMin(curlWallBest, curlWall);
        oursBest = qMin(oursBest, ours);
    }
    const qint64 hwmAfter = peakResidentKb();
    const double mb = downloadBytes / 1048576.0;
    std::printf("download %.0f MB over loopback, best of %d:\n", mb, rounds);
    std::printf("  curl (transfer)  %8.3f s  %8.1f MB/s  (whole process %.3f s)\n", curlBest, mb / curlBest,
                curlWallBest);
    std::printf("  FileDownloader   %8.3f s  %8.1f MB/s\n", oursBest, mb / oursBest);
    std::printf("  throughput ratio (ours / curl): %.2f\n", curlBest / oursBest);
    std::printf("  peak resident memory: %.1f MB before, %.1f MB after (growth %.1f MB for a %.0f MB file)\n",
                hwmBefore / 1024.0, hwmAfter / 1024.0, (hwmAfter - hwmBefore) / 1024.0, mb);

    // --- extraction ---
    const QString archive = work.filePath(QStringLiteral("bench.zip"));
    qint64 unpackedBytes = 0;
    if (!buildArchive(archive, entries, entryBytes, unpackedBytes)) {
        std::fprintf(stderr, "cannot build the archive\n");
        return 1;
    }
    struct Extractor
    {
        const char* label;
        std::function<double(const QString&)> run; // seconds into an empty folder, -1 on failure
        double best = 1e9;
    };
    std::vector<Extractor> extractors;
    extractors.push_back({"unzip -q -o", [&](const QString& dir) {
        return timeProgram(QStringLiteral("unzip"), {QStringLiteral("-q"), QStringLiteral("-o"), archive,
                                                     QStringLiteral("-d"), dir});
    }});
    extractors.push_back({"bsdtar -xf", [&](const QString& dir) {
        return timeProgram(QStringLiteral("bsdtar"), {QStringLiteral("-xf"), archive, QStringLiteral("-C"), dir});
    }});
    extractors.push_back({"single-thread floor", [&](const QString& dir) { return timeFloorExtraction(archive, dir); }});
    extractors.push_back({"ZipExtractionThread", [&](const QString& dir) { return timeOurExtraction(archive, dir); }});
    for (int round = 0; round < rounds; ++round) {
        for (size_t step = 0; step < extractors.size(); ++step) {
            Extractor& extractor = extractors[(size_t(round) + step) % extractors.size()];
            const QString dir = work.filePath(QStringLiteral("extract-%1-%2").arg(round).arg(step));
            QDir().mkpath(dir);
            const double elapsed = extractor.run(dir);
            QDir(dir).removeRecursively();
            if (elapsed < 0) {
                std::fprintf(stderr, "extraction failed: %s\n", extractor.label);
                return 1;
            }
            extractor.best = qMin(extractor.best, elapsed);
        }
    }
    std::printf("extract %d entries, %.0f MB unpacked (archive %.0f MB), best of %d:\n", entries,
                unpackedBytes / 1e6, QFileInfo(archive).size() / 1e6, rounds);
    const double ours = extractors.back().best;
    for (const Extractor& extractor : extractors)
        std::printf("  %-22s %8.3f s\n", extractor.label, extractor.best);
    for (size_t i = 0; i + 1 < extractors.size(); ++i)
        std::printf("  time ratio (ours / %s): %.2f\n", extractors[i].label, ours / extractors[i].best);
    return 0;
}
