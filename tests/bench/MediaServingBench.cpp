// SPDX-License-Identifier: Apache-2.0
// Benchmark of archive media serving: a page's <video> requests a 200 MB
// encrypted video entry, which the scheme handler copies to a temporary
// file before the player gets it.
//
// Two handlers are measured in the same run, alternately: the shell's own
// (the copy runs on the thread pool) and a baseline that makes the same copy
// on the interface thread inside requestStarted, as the handler once did.
// For each: the longest gap between ticks of a 10 ms timer on the interface
// thread while the request is served, and the time from setting the
// video's source to its first "timeupdate".
//
//   xvfb-run -a build/tests/bench/bench-media-serving [--mb N] [--rounds N]

#include "ArchiveAccessManager.h"
#include "BaseHandler.h"
#include "ContentPacker.h"
#include "ContentServing.h"
#include "ItemCopier.h"
#include "JSInterface.h"
#include "PathsManager.h"
#include "RequestInterceptor.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QUuid>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineView>
#include <algorithm>

namespace {

// Returns one stdout stream that is created on first use, so every report line shares the same
// buffer and is flushed by Qt::endl.
QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

// The page reports only through console messages. It logs START just before the source is set,
// then FIRST with the milliseconds since the script began once currentTime passes zero, or FAILED
// with the media error code. The page's query string is copied onto the media URL, so each round
// requests its own URL.
const char kPage[] = R"HTML(<!doctype html><html><body><script>
var video = document.createElement("video");
video.muted = true; video.autoplay = true;
var t0 = performance.now(), reported = false;
video.addEventListener("timeupdate", function () {
    if (!reported && video.currentTime > 0) { reported = true; console.warn("FIRST " + (performance.now() - t0)); }
});
video.addEventListener("error", function () { console.warn("FAILED " + (video.error && video.error.code)); });
console.warn("START");
video.src = "media/big.webm?" + location.search.slice(1);
document.body.appendChild(video);
</script></body></html>)HTML";

// The baseline: the handler as it was, copying media entries on the
// interface thread before answering.
class SynchronousHandler : public BaseHandler
{
public:
    // Keeps both pointers without owning them; main keeps the archive and the copier alive until
    // after the last round.
    SynchronousHandler(ArchiveAccessManager* archive, ItemCopier* copier) : m_archive(archive), m_copier(copier) {}

    // Answers each request entirely inside this call, on the thread that delivers requestStarted,
    // so any time spent here holds up that thread.
    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        // The path is taken fully decoded and its leading slash is dropped to form the entry name;
        // for example "/media/big.webm" looks up "media/big.webm".
        const QString fullPath = job->requestUrl().path(QUrl::FullyDecoded);
        const QString entry = fullPath.mid(1);
        if (!m_archive->fileExists(entry)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The MIME type is chosen by extension only, without reading the entry; ".webm" gives a
        // type that begins with "video" and so takes the copy branch.
        const QString mime = m_mimeDatabase.mimeTypeForFile(entry, QMimeDatabase::MatchExtension).name();
        if (mime.startsWith(QLatin1String("video"))) {
            QVariantMap result;
            // Blocks until the whole entry has been written to a temporary file named by a fresh
            // UUID. On code 0 the job is redirected to the "filepath" in the result map; any other
            // code is answered as not found.
            const int code = m_copier->copyItem(fullPath, fullPath, QUuid::createUuid().toString(QUuid::WithoutBraces),
                                                QStringLiteral("temporary"), QStringLiteral("temporary"), result);
            if (code == 0)
                job->redirect(QUrl::fromLocalFile(result.value(QStringLiteral("filepath")).toString()));
            else
                job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // Entries that are not video are streamed from a device opened on the archive; the device
        // is deleted once the job is destroyed, tying its life to the request.
        QIODevice* device = m_archive->openFile(entry);
        connect(job, &QObject::destroyed, device, &QObject::deleteLater);
        job->reply(mime.toLatin1(), device);
    }

private:
    ArchiveAccessManager* m_archive;
    ItemCopier* m_copier;
};

// Turns console messages into the outcome of a round. START resets longestGap, so only gaps after
// the page begins loading the video count. Any other message is kept in last and ends the waiting
// loop.
class BenchPage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;
    // Holds the last message other than START, for example "FIRST 812.3", which main parses after
    // the loop ends.
    QString last;
    // Set only while a round waits; while it is null, messages are still recorded but nothing is
    // quit.
    QEventLoop* loop = nullptr;
    QElapsedTimer* watching = nullptr;
    // Raised by the ticker in main; it holds the longest gap in milliseconds since the last START.
    qint64 longestGap = 0;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override
    {
        if (message == QLatin1String("START")) {
            longestGap = 0;
            return;
        }
        last = message;
        if (loop)
            loop->quit();
    }
};

// Creates any missing parent directories first; returns true only when the file opens and every
// byte is written.
bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

int main(int argc, char** argv)
{
    // The organization and application names are set before anything that might use them to place
    // settings or data.
    QCoreApplication::setOrganizationName(QStringLiteral("Ravozadar"));
    QCoreApplication::setApplicationName(QStringLiteral("DaveriBench"));
    // Called before the QApplication exists, which is when WebEngine accepts custom scheme
    // registrations.
    declareContentScheme();
    QApplication app(argc, argv);
    int megabytes = 200;
    int rounds = 3;
    const QStringList args = QCoreApplication::arguments();
    // Options are read as flag and value pairs. A flag in the last position, with no value, is
    // ignored, and a non-numeric value becomes 0; with --rounds 0 no round runs.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--mb"))
            megabytes = args.at(i + 1).toInt();
        if (args.at(i) == QLatin1String("--rounds"))
            rounds = args.at(i + 1).toInt();
    }

    // A real three-second WebM, padded to the size with random bytes after
    // its end, in an encrypted (stored) zip content archive.
    QTemporaryDir root;
    const QString wrapper = root.filePath(QStringLiteral("course/wrapper/wrapper/"));
    QDir().mkpath(wrapper + QStringLiteral("media"));
    const QString video = wrapper + QStringLiteral("media/big.webm");
    // Encodes 75 test-pattern frames at 25 fps, three seconds, as VP8 in WebM. Any nonzero exit
    // ends the bench, including the case where the tool cannot be started.
    const int made = QProcess::execute(QStringLiteral("gst-launch-1.0"),
        {QStringLiteral("-q"), QStringLiteral("-e"), QStringLiteral("videotestsrc"), QStringLiteral("num-buffers=75"),
         QStringLiteral("!"), QStringLiteral("video/x-raw,width=320,height=240,framerate=25/1"), QStringLiteral("!"),
         QStringLiteral("vp8enc"), QStringLiteral("!"), QStringLiteral("webmmux"), QStringLiteral("!"),
         QStringLiteral("filesink"), QStringLiteral("location=") + video});
    if (made != 0) {
        out() << "gst-launch-1.0 could not make the video" << Qt::endl;
        return 1;
    }
    {
        QFile file(video);
        file.open(QIODevice::Append);
        // Appends 1 MiB chunks until the file reaches the requested size. With 200 MB it stops at
        // the first size of at least 209715200 bytes, so the last chunk may overshoot. The fixed
        // seed of 42 makes the padding the same in every run.
        QByteArray chunk(1048576, Qt::Uninitialized);
        QRandomGenerator generator(42);
        while (file.size() < qint64(megabytes) * 1048576) {
            // fillRange counts 32-bit words, so the 1048576-byte chunk is filled as 262144 words.
            generator.fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
            file.write(chunk);
        }
    }
    writeFile(wrapper + QStringLiteral("index.html"), kPage);
    const QString archivePath = root.filePath(QStringLiteral("data.bin"));
    // Packs the whole course tree into an encrypted archive with Stored, so serving the entry
    // costs decryption and copying.
    ContentPacker packer;
    if (!packer.pack(root.filePath(QStringLiteral("course")), archivePath, ContentPacker::ZipEncrypted,
                     ContentPacker::Stored)) {
        out() << "packing failed: " << packer.errorString() << Qt::endl;
        return 1;
    }
    // The loose video is removed after packing, so the archive is the only source left to serve
    // it.
    QFile::remove(video);
    // The config and the two paths are set before the archive manager is created from archivePath.
    writeFile(root.filePath(QStringLiteral("vazovazo.config")), "[wrapper]\nencrypted=true\n");
    PathsManager* paths = PathsManager::instance();
    paths->set(QStringLiteral("configPath"), root.filePath(QStringLiteral("vazovazo.config")));
    paths->set(QStringLiteral("wrapperArchivePath"), archivePath);

    ArchiveAccessManager* archive = createArchiveManager(archivePath);
    // Both handlers use the item copier that the dispatcher provides, so the two sides copy
    // through the same object.
    JSInterface dispatcher(archive, nullptr);
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    QScopedPointer<ContentServing> serving(new ContentServing(profile, archive, dispatcher.itemCopier()));
    QWebEngineUrlSchemeHandler* shellHandler = serving->schemeHandler();
    SynchronousHandler baseline(archive, dispatcher.itemCopier());

    QWebEngineView view;
    BenchPage page(profile, &view);
    // Allows the muted video to start playing without a user gesture.
    page.settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    view.setPage(&page);
    view.resize(640, 480);
    view.show();

    // The interface thread's pulse: a 10 ms timer and the longest gap
    // between its ticks.
    QElapsedTimer sinceTick;
    // Each tick calls restart(), which returns the time since the previous tick; with a 10 ms
    // interval, a gap of 450 ms means the interface thread was busy for about 440 ms.
    sinceTick.start();
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        page.longestGap = std::max(page.longestGap, sinceTick.restart());
    });
    ticker.start();

    struct Figures { QList<qint64> gaps; QList<double> firsts; int failures = 0; };
    Figures figures[2];
    const char* labels[2] = {"copy on the interface thread (before)", "copy on the thread pool (after)"};
    // Even rounds use the baseline and odd rounds use the shell handler; with rounds at 3 there
    // are six loads, interleaved so both handlers meet similar conditions.
    for (int round = 0; round < rounds * 2; ++round) {
        const int which = round % 2;
        // The previous round's handler is removed before the other one is installed for the same
        // scheme.
        const QByteArray scheme = RequestInterceptor::schemeName(RequestInterceptor::DazUzo);
        profile->removeUrlScheme(scheme);
        profile->installUrlSchemeHandler(scheme, which == 0 ? static_cast<QWebEngineUrlSchemeHandler*>(&baseline)
                                                            : shellHandler);
        QEventLoop loop;
        page.loop = &loop;
        page.last.clear();
        // A two-minute limit ends a round that never reports back; last then stays empty and the
        // round is counted as a failure.
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        // The round number in the query makes each round's page and media URL differ from those of
        // the previous round.
        view.load(QUrl(QStringLiteral("file:///wrapper/wrapper/index.html?round=%1").arg(round)));
        loop.exec();
        page.loop = nullptr;
        // "FIRST " is six characters long, so mid(6) leaves only the number; "FIRST 812.3" gives
        // 812.3.
        if (page.last.startsWith(QLatin1String("FIRST "))) {
            figures[which].gaps.append(page.longestGap);
            figures[which].firsts.append(page.last.mid(6).toDouble());
        } else {
            figures[which].failures++;
            out() << labels[which] << ": no playback (" << page.last << ")" << Qt::endl;
        }
        // Loading a blank page and waiting half a second releases the video before the next
        // round's gaps are measured.
        view.load(QUrl(QStringLiteral("about:blank")));
        QEventLoop settle;
        QTimer::singleShot(500, &settle, &QEventLoop::quit);
        settle.exec();
    }

    out() << "A " << megabytes << " MB encrypted video entry requested by <video>, " << rounds
          << " alternating rounds each:" << Qt::endl;
    for (int which = 0; which < 2; ++which) {
        QStringList gaps, firsts;
        for (qint64 g : figures[which].gaps)
            gaps << QString::number(g);
        for (double f : figures[which].firsts)
            firsts << QString::number(f, 'f', 0);
        // The worst gap across a handler's rounds, or -1 when every one of its rounds failed.
        const qint64 worst = figures[which].gaps.isEmpty()
            ? -1 : *std::max_element(figures[which].gaps.begin(), figures[which].gaps.end());
        out() << "  " << labels[which] << ": longest 10 ms timer gap " << worst << " ms (rounds: "
              << gaps.join(QStringLiteral(", ")) << "), request to first timeupdate "
              << firsts.join(QStringLiteral(", ")) << " ms" << Qt::endl;
    }
    out() << "  goal: no gap over 100 ms after the change" << Qt::endl;
    // The serving object is released first, then the view lets go of the page, and the archive,
    // which the handlers read from, is deleted last.
    serving.reset();
    view.setPage(nullptr);
    delete archive;
    return 0;
}
