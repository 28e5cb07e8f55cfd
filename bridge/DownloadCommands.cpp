#include "DownloadCommands.h"

#include "EventData.h"
#include "FileDownloader.h"
#include "PageEventSink.h"

#include "PathsManager.h"
#include "PrivateRuntimeDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <limits>

namespace {

// Progress goes to the page once per this many bytes, and when the count
// reaches the announced total.
constexpr int ProgressStepBytes = 512000;

const char* const UuidProperty = "uuid";
const char* const FileNameProperty = "file_name";
const char* const FilePathProperty = "file_path";
const char* const LastProgressProperty = "last_progress_bytes";
const char* const AbortUuidProperty = "abort_uuid";

} // namespace

DownloadCommands::DownloadCommands(PageEventSink& events, QObject* parent)
    : QObject(parent), m_events(events)
{
    m_downloader = new FileDownloader();
    connect(m_downloader, &IFileDownloader::onStart, this, &DownloadCommands::_fileDownloadStart);
    connect(m_downloader, &IFileDownloader::onError, this, &DownloadCommands::_fileDownloadError);
    connect(m_downloader, QOverload<QString>::of(&IFileDownloader::onFinish), this,
            QOverload<QString>::of(&DownloadCommands::_fileDownloadFinish));
    connect(m_downloader, QOverload<QByteArray>::of(&IFileDownloader::onFinish), this,
            QOverload<QByteArray>::of(&DownloadCommands::_fileDownloadFinish));
    connect(m_downloader, &IFileDownloader::onProgress, this, &DownloadCommands::_fileDownloadProgress);
    connect(m_downloader, &IFileDownloader::onAbort, this, &DownloadCommands::_fileDownloadAbort);

}

DownloadCommands::~DownloadCommands()
{
    delete m_downloader;
    m_downloader = nullptr;
}

QVariantMap DownloadCommands::downloadContext(const char* uuidProperty) const
{
    QVariantMap data = EventData::withUuid(m_downloader->property(uuidProperty).toString());
    data.insert(QStringLiteral("file_name"), m_downloader->property(FileNameProperty).toString());
    data.insert(QStringLiteral("file_path"), m_downloader->property(FilePathProperty).toString());
    return data;
}

void DownloadCommands::downloadFile(QString uuid, QString url, QString relFilePath, QString fileName)
{
    if (m_downloader->isRunning()) {
        QVariantMap data = EventData::withUuid(uuid);
        data.insert(QStringLiteral("file_name"), fileName);
        data.insert(QStringLiteral("file_path"), relFilePath);
        data.insert(QStringLiteral("code"), 601);
        m_events.emitEvent(QStringLiteral("fileDownloadError"), data);
        return;
    }
    m_downloader->setProperty(LastProgressProperty, 0);
    m_downloader->setProperty(UuidProperty, uuid);
    m_downloader->setProperty(FileNameProperty, fileName);
    m_downloader->setProperty(FilePathProperty, relFilePath);
    m_downloader->setWorkDirectory(prepareTargetDirectory());
    m_downloader->download(QUrl(url, QUrl::TolerantMode));
}

void DownloadCommands::abortDownloadFile(QString uuid)
{
    m_downloader->setProperty(AbortUuidProperty, uuid);
    m_downloader->abort();
}

void DownloadCommands::_fileDownloadStart(int total)
{
    QVariantMap data = downloadContext(UuidProperty);
    data.insert(QStringLiteral("total"), total);
    data.insert(QStringLiteral("progress"), 0);
    m_events.emitEvent(QStringLiteral("fileDownloadStart"), data);
}

void DownloadCommands::_fileDownloadProgress(int total, int progress)
{
    // Differences of counts near the int limit need the wider type. Counts
    // of files above 2 GiB stay at the int maximum: once that is reported,
    // repeating it tells the page nothing.
    const qint64 last = m_downloader->property(LastProgressProperty).toLongLong();
    const bool reachesTotal = progress == total && !(progress == std::numeric_limits<int>::max() && last == progress);
    if (!reachesTotal && qint64(progress) - last < ProgressStepBytes)
        return;
    QVariantMap data = downloadContext(UuidProperty);
    data.insert(QStringLiteral("total"), total);
    data.insert(QStringLiteral("progress"), progress);
    m_events.emitEvent(QStringLiteral("fileDownloadProgress"), data);
    m_downloader->setProperty(LastProgressProperty, progress);
}

QString DownloadCommands::prepareTargetDirectory() const
{
    const QString targetDir = PathsManager::contentsPath() + m_downloader->property(FilePathProperty).toString();
    if (!QDir(targetDir).exists())
        QDir().mkpath(targetDir);
    return targetDir;
}

QString DownloadCommands::downloadTarget() const
{
    return prepareTargetDirectory() + QLatin1Char('/') + m_downloader->property(FileNameProperty).toString();
}

void DownloadCommands::emitDownloadPlaced(bool placed)
{
    QVariantMap data = downloadContext(UuidProperty);
    if (!placed) {
        data.insert(QStringLiteral("code"), 602);
        m_events.emitEvent(QStringLiteral("fileDownloadError"), data);
        return;
    }
    const QString target = PathsManager::contentsPath() + m_downloader->property(FilePathProperty).toString()
        + QLatin1Char('/') + m_downloader->property(FileNameProperty).toString();
    data.insert(QStringLiteral("downloaded_path"),
                QLatin1Char('/') + QDir(PathsManager::contentsPath()).relativeFilePath(target));
    m_events.emitEvent(QStringLiteral("fileDownloadFinish"), data);
}

void DownloadCommands::_fileDownloadFinish(QString filePath)
{
    // One rename replaces what was there: until then the old file stays
    // whole, and a link at the target is replaced, never followed.
    const QString target = downloadTarget();
    bool placed = PrivateRuntimeDirectory::renameIntoPlace(filePath, target);
    if (!placed && QFileInfo(filePath).dir() != QFileInfo(target).dir()) {
        // The file arrived in the runtime directory (the target folder
        // could not be made then) on another file system: copy it over.
        if (QFileInfo(target).isSymLink() || QFileInfo(target).isFile())
            QFile::remove(target);
        placed = QFile::rename(filePath, target);
    }
    // No command reaches the temporary file of a download that could not be
    // placed: it must not stay behind.
    if (!placed)
        QFile::remove(filePath);
    emitDownloadPlaced(placed);
}

void DownloadCommands::_fileDownloadFinish(QByteArray data)
{
    const QString target = downloadTarget();
    QFile file;
    const QString written = PrivateRuntimeDirectory::createExclusiveFile(QFileInfo(target).absolutePath(),
                                                                        QStringLiteral(".download"), file,
                                                                        QIODevice::WriteOnly);
    bool placed = !written.isEmpty() && file.write(data) == data.size() && file.flush();
    file.close();
    if (placed)
        placed = PrivateRuntimeDirectory::renameIntoPlace(written, target);
    if (!placed && !written.isEmpty())
        QFile::remove(written);
    emitDownloadPlaced(placed);
}

void DownloadCommands::_fileDownloadError(QNetworkReply::NetworkError code)
{
    QVariantMap data = downloadContext(UuidProperty);
    data.insert(QStringLiteral("code"), int(code));
    m_events.emitEvent(QStringLiteral("fileDownloadError"), data);
}

void DownloadCommands::_fileDownloadAbort()
{
    m_events.emitEvent(QStringLiteral("fileDownloadAbort"), downloadContext(AbortUuidProperty));
}
