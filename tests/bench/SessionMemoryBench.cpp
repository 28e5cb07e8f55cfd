// SPDX-License-Identifier: Apache-2.0
// Memory over a long session: many calls of each command family through the
// dispatcher, with the resident size (VmRSS) and the main arena's heap in
// use (malloc's in-use bytes; pool threads allocate in arenas of their own,
// which only the resident size shows) printed every 10,000 calls. A leak shows as a curve that
// keeps growing; a family that levels off has none.
//
// Each family cycles through a few of its cheap commands. Commands answered
// on the thread pool or by the network are kept to a bounded number in
// flight, as a page that waits for its answers would; the event loop runs
// between calls so that queued answers are delivered.
//
//   bench-session-memory [--calls N] [--downloads N] [--family NAME]

#include "ArchiveAccessManager.h"
#include "JSInterface.h"
#include "PathsManager.h"
#include "SettingsManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThreadPool>

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <cstdio>
#include <functional>
#include <malloc.h>

namespace {

// Returns one stdout stream that is created on first use, shared by every report line.
QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Reads VmRSS from /proc/self/status, a value in kB; a line such as "VmRSS:   123456 kB" gives
// 123456. Returns -1 when the file cannot be opened or has no such line.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Adds the bytes of ordinary allocations in use (uordblks) to the bytes in mmap'd blocks (hblkhd),
// then uses integer division by 1024.
qint64 heapInUseKiB()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd) / 1024;
}

// Creates any missing parent directories; returns true only when the file opens and every byte is
// written.
bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Writes the entries in order and returns false at the first entry that cannot be opened. Names
// that contain slashes, such as "b/c.txt", give nested paths. The result is true only when the
// archive closes with zip error 0.
bool makeZip(const QString& path, const QList<QPair<QString, QByteArray>>& entries)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const auto& entry : entries) {
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(entry.first)))
            return false;
        file.write(entry.second);
        file.close();
    }
    zip.close();
    return zip.getZipError() == 0;
}

// A loopback HTTP server answering every request with the same small body.
class TinyHttpServer : public QTcpServer
{
public:
    // Each accepted socket replies once a single read contains the blank line that ends the
    // headers. The reply is a fixed 2000-byte body, after which the connection is closed. Sockets
    // delete themselves when they disconnect.
    TinyHttpServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    const QByteArray body(2000, 'd');
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                                  + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};

// One command of a family: a call, and how many of its answers may be
// awaited at once (0: answered inside the call).
struct Command
{
    // call receives the id that main builds for each call. inFlight of 0 means the answer must
    // arrive during the call; a bound n means up to n calls may wait for answers at once.
    std::function<void(const QString& uuid)> call;
    // Used as the default when a command is listed without a bound, which makes it one that is
    // answered inside the call.
    int inFlight = 0;
};

// calls is how many calls the family makes in total, cycling through its commands.
struct Family
{
    QString name;
    QList<Command> commands;
    // Taken from --calls, except for downloads, which use --downloads.
    int calls = 0;
};

// An event counts as an answer when its name ends in Done, Finish, Fail or Error, or is
// networkStatusChange; a name ending in Progress would not count.
bool isTerminal(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("(Done|Finish|Fail|Error)$"));
    return name == QLatin1String("networkStatusChange")
        || (name != QLatin1String("fileDownloadStart") && pattern.match(name).hasMatch());
}

} // namespace

// The commands' own debug lines would drown the figures.
void quietDebug(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Debug and info lines are dropped; warnings and anything more severe still reach stderr.
    if (type != QtDebugMsg && type != QtInfoMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

int main(int argc, char** argv)
{
    // Installed before the application object is made, so messages from its construction are
    // filtered too.
    qInstallMessageHandler(quietDebug);
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Ravozadar"));
    QCoreApplication::setApplicationName(QStringLiteral("DaveriSessionBench"));
    int calls = 100000;
    int downloads = 20000;
    QString only;
    const QStringList args = QCoreApplication::arguments();
    // --family limits the run to the one family whose name matches exactly; an unknown name runs
    // no family at all.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--calls"))
            calls = args.at(i + 1).toInt();
        if (args.at(i) == QLatin1String("--downloads"))
            downloads = args.at(i + 1).toInt();
        if (args.at(i) == QLatin1String("--family"))
            only = args.at(i + 1);
    }

    QTemporaryDir dir;
    const QString contents = dir.filePath(QStringLiteral("contents"));
    QDir().mkpath(contents);
    QDir().mkpath(dir.filePath(QStringLiteral("storage")));
    // Paths point into the temporary directory before the archive manager and the dispatcher are
    // created.
    PathsManager::instance()->set(QStringLiteral("contentsPath"), contents);
    PathsManager::instance()->set(QStringLiteral("localStoragePath"), dir.filePath(QStringLiteral("storage")));

    // The content archive, a small zip under the contents and a plain file.
    const QString archivePath = dir.filePath(QStringLiteral("data.bin"));
    // /plain.txt exists and /none does not, so fsItemsInfo sees both cases; small.zip serves the
    // zip family and page.js is the source of the copies.
    if (!makeZip(archivePath, {{QStringLiteral("wrapper/wrapper/index.html"), QByteArray("<html></html>")},
                               {QStringLiteral("wrapper/wrapper/page.js"), QByteArray(4000, 'j')}})
        || !makeZip(contents + QStringLiteral("/small.zip"),
                    {{QStringLiteral("a.txt"), QByteArray(3000, 'a')}, {QStringLiteral("b/c.txt"), "c"}})
        || !writeFile(contents + QStringLiteral("/plain.txt"), QByteArray(5000, 'p'))
        || !writeFile(dir.filePath(QStringLiteral("vazovazo.config")), "[wrapper]\nencrypted=false\n")) {
        out() << "cannot prepare the files" << Qt::endl;
        return 1;
    }
    SettingsManager settings(dir.filePath(QStringLiteral("vazovazo.config")));
    QScopedPointer<ArchiveAccessManager> archive(createArchiveManager(archivePath, &settings));
    // A null manager ends the run, because every family calls through a dispatcher built on it.
    if (!archive) {
        out() << "cannot open the content archive" << Qt::endl;
        return 1;
    }

    TinyHttpServer server;
    // The system chooses the port, and downloadUrl carries it.
    if (!server.listen(QHostAddress::LocalHost)) {
        out() << "cannot listen" << Qt::endl;
        return 1;
    }
    const QString downloadUrl = QStringLiteral("http://127.0.0.1:%1/file.bin").arg(server.serverPort());

    JSInterface dispatcher(archive.data(), nullptr);
    int answered = 0;
    int events = 0;
    // Every signal from the dispatcher raises events, but only answers raise answered, which is
    // the count that all waiting compares against.
    QObject::connect(&dispatcher, &JSInterface::invokeJSCall, [&](QString name, QVariantMap&) {
        ++events;
        if (isTerminal(name))
            ++answered;
    });
    // Handles events in waits of up to 10 ms until answered reaches expected or 30 s pass, then
    // makes one more pass. It returns whether the target was reached; a timeout does not stop the
    // run.
    auto drain = [&](int expected) {
        QElapsedTimer timer;
        timer.start();
        while (answered < expected && timer.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        QCoreApplication::processEvents();
        return answered >= expected;
    };

    // Set-up: the store is opened and the recorder made, as a page does first.
    dispatcher.initialize(QStringLiteral("init"));
    dispatcher.initializePlugin(QStringLiteral("rec"), QStringLiteral("AudioRecorder"), {});
    dispatcher.initializePlugin(QStringLiteral("net"), QStringLiteral("Network"), {});
    // Waits for three answers to the three set-up calls; the result is not checked.
    drain(3);

    const QString archiveFile = contents + QStringLiteral("/small.zip");
    // "value " followed by 200 'v' characters, 206 characters in all.
    const QString text = QStringLiteral("value %1").arg(QString(200, QLatin1Char('v')));
    QList<Family> families;
    families.append({QStringLiteral("application"),
                     {{[&](const QString& u) { dispatcher.applicationInfo(u); }},
                      {[&](const QString& u) { dispatcher.getApplicationState(u); }},
                      {[&](const QString& u) { dispatcher.initializePlugin(u, QStringLiteral("FileSystem"), {}); }}},
                     calls});
    families.append({QStringLiteral("file system"),
                     {{[&](const QString& u) {
                          dispatcher.fsItemsInfo(u, {{QStringLiteral("a"), QStringLiteral("/plain.txt")},
                                                     {QStringLiteral("b"), QStringLiteral("/none")}});
                      }},
                      {[&](const QString& u) { dispatcher.fsContentsRootPath(u); }},
                      {[&](const QString& u) {
                          dispatcher.fsItemsCopy(
                              u, {{QStringLiteral("x"),
                                   QVariantMap{{QStringLiteral("from"), QStringLiteral("/wrapper/wrapper/page.js")},
                                               {QStringLiteral("to"), QStringLiteral("/copies/page.js")},
                                               {QStringLiteral("location"), QStringLiteral("local")}}}});
                      }},
                      {[&](const QString& u) {
                          dispatcher.fsItemsDelete(u, {{QStringLiteral("x"), QStringLiteral("/copies/page.js")}});
                      }}},
                     calls});
    families.append({QStringLiteral("storage"),
                     {{[&](const QString& u) { dispatcher.saveDBItem(u, QStringLiteral("k%1").arg(qHash(u) % 100), text); }, 32},
                      {[&](const QString& u) { dispatcher.loadDBItem(u, QStringLiteral("k%1").arg(qHash(u) % 100)); }, 32},
                      {[&](const QString& u) { dispatcher.saveDBItems(u, {{QStringLiteral("m1"), text}, {QStringLiteral("m2"), text}}); }, 32},
                      {[&](const QString& u) { dispatcher.loadDBItems(u, {QStringLiteral("m1"), QStringLiteral("m2")}); }, 32},
                      {[&](const QString& u) { dispatcher.getDBKeys(u, QStringLiteral("m%")); }, 32},
                      {[&](const QString& u) { dispatcher.dbSql(u, QStringLiteral("SELECT ?"), {42}); }, 32}},
                     calls});
    families.append({QStringLiteral("downloads"),
                     {{[&](const QString& u) {
                          // File names are limited to f0 to f15 and only one download is in flight
                          // at a time, so files on disk stay at 16 or fewer.
                          dispatcher.downloadFile(u, downloadUrl, QStringLiteral("/downloads"),
                                                  QStringLiteral("f%1.bin").arg(qHash(u) % 16));
                      }, 1}},
                     downloads});
    families.append({QStringLiteral("zip"),
                     {{[&](const QString& u) { dispatcher.zipListContents(u, archiveFile); }, 32},
                      {[&](const QString& u) {
                          dispatcher.zipReadFiles(u, archiveFile, {{QStringLiteral("a"), QStringLiteral("a.txt")}});
                      }, 32}},
                     calls});
    families.append({QStringLiteral("media"),
                     {{[&](const QString& u) { dispatcher.mediaStatus(u); }},
                      {[&](const QString& u) { dispatcher.setMediaStatus(u, {{QStringLiteral("volume"), 50}}); }}},
                     calls});
    families.append({QStringLiteral("recorder"),
                     {{[&](const QString& u) { dispatcher.audioRecordSettings(u); }},
                      {[&](const QString& u) { dispatcher.audioRecordStatus(u); }}},
                     calls});
    families.append({QStringLiteral("camera"),
                     {{[&](const QString& u) { dispatcher.setCameraText(u, QStringLiteral("scan %1").arg(u)); }},
                      {[&](const QString& u) { dispatcher.stopCamera(u); }}},
                     calls});
    families.append({QStringLiteral("devices"),
                     {{[&](const QString& u) { dispatcher.checkNetworkStatus(u); }},
                      {[&](const QString& u) { dispatcher.getMountedDevices(u); }}},
                     calls});

    out() << "RSS and heap in use (KiB) every 10,000 calls; the same dispatcher throughout" << Qt::endl;
    for (const Family& family : families) {
        if (!only.isEmpty() && family.name != only)
            continue;
        QElapsedTimer timer;
        timer.start();
        QStringList curve;
        QStringList heap;
        curve << QString::number(residentKiB());
        heap << QString::number(heapInUseKiB());
        // expected starts from the running total of answers, so each family's accounting builds on
        // what earlier families received.
        int expected = answered;
        int unanswered = 0;
        for (int i = 0; i < family.calls; ++i) {
            // Commands are chosen in turn; in storage, with six commands, i = 6 returns to
            // saveDBItem.
            const Command& command = family.commands.at(i % family.commands.size());
            // Ids such as "sto-42" combine the first three letters of the family name with the
            // call index.
            const QString uuid = QStringLiteral("%1-%2").arg(family.name.left(3)).arg(i);
            if (command.inFlight > 0) {
                // Waits until fewer than the bound are in flight.
                if (expected - answered >= command.inFlight && !drain(expected - command.inFlight + 1))
                    ++unanswered;
                command.call(uuid);
                ++expected;
            } else {
                // No rise in answered during the call means no answer. expected is then reset to
                // answered, so later drains do not wait for that answer and also absorb any extra
                // ones.
                const int before = answered;
                command.call(uuid);
                if (answered == before)
                    ++unanswered;
                expected = answered;
            }
            // Handles queued events every 100 calls, so deliveries do not pile up between samples.
            if (i % 100 == 99)
                QCoreApplication::processEvents();
            // A sample is taken every 10,000 calls and at the last call, after draining, waiting
            // for pool threads and handling events. 100,000 calls give 11 figures including the
            // starting one; 20,000 downloads give 3.
            if ((i + 1) % 10000 == 0 || i + 1 == family.calls) {
                drain(expected);
                QThreadPool::globalInstance()->waitForDone();
                QCoreApplication::processEvents();
                curve << QString::number(residentKiB());
                heap << QString::number(heapInUseKiB());
            }
        }
        // Answers still missing after the final drain are added to unanswered.
        if (!drain(expected))
            unanswered += expected - answered;
        // The unanswered count appears only when it is nonzero.
        out() << family.name << " (" << family.calls << " calls, " << timer.elapsed() / 1000.0 << " s"
              << (unanswered ? QStringLiteral(", %1 unanswered").arg(unanswered) : QString()) << ")" << Qt::endl;
        out() << "  RSS:  " << curve.join(QLatin1Char(' ')) << Qt::endl;
        out() << "  main-arena heap: " << heap.join(QLatin1Char(' ')) << Qt::endl;
    }
    // The total covers every family that ran as well as the set-up calls.
    out() << "events received: " << events << Qt::endl;
    return 0;
}
