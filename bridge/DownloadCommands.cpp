// SPDX-License-Identifier: Apache-2.0
#include "DownloadCommands.h"

#include "FileDownloader.h"
#include "PageEventSink.h"
#include "PageEvents.h"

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

const QString FileNameField = QStringLiteral("file_name");
const QString FilePathField = QStringLiteral("file_path");
const char* const LastProgressProperty = "last_progress_bytes";

} // namespace

DownloadCommands::DownloadCommands(PageEventSink& events, QObject* parent)
    : QObject(parent)
    , m_events(events)
    , m_downloader(new FileDownloader())
    , m_download(m_downloader, {FileNameField, FilePathField})
{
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

void DownloadCommands::downloadFile(QString uuid, QString url, QString relFilePath, QString fileName)
{
    if (m_downloader->isRunning()) {
        QVariantMap data = m_download.dataOf(uuid, {fileName, relFilePath});
        data.insert(QStringLiteral("code"), ShellCode::DownloadRunning);
        m_events.emitEvent(PageEvent::fileDownloadError, data);
        return;
    }
    m_downloader->setProperty(LastProgressProperty, 0);
    m_download.begin(uuid, {fileName, relFilePath});
    m_downloader->setWorkDirectory(prepareTargetDirectory());
    m_downloader->download(QUrl(url, QUrl::TolerantMode));
}

void DownloadCommands::abortDownloadFile(QString uuid)
{
    m_download.setAbortUuid(uuid);
    m_downloader->abort();
}

void DownloadCommands::_fileDownloadStart(int total)
{
    QVariantMap data = m_download.data();
    data.insert(QStringLiteral("total"), total);
    data.insert(QStringLiteral("progress"), 0);
    m_events.emitEvent(PageEvent::fileDownloadStart, data);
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
    QVariantMap data = m_download.data();
    data.insert(QStringLiteral("total"), total);
    data.insert(QStringLiteral("progress"), progress);
    m_events.emitEvent(PageEvent::fileDownloadProgress, data);
    m_downloader->setProperty(LastProgressProperty, progress);
}

QString DownloadCommands::prepareTargetDirectory() const
{
    const QString targetDir = PathsManager::contentsPath() + m_download.field(FilePathField);
    if (!QDir(targetDir).exists())
        QDir().mkpath(targetDir);
    return targetDir;
}

QString DownloadCommands::downloadTarget() const
{
    return prepareTargetDirectory() + QLatin1Char('/') + m_download.field(FileNameField);
}

void DownloadCommands::emitDownloadPlaced(bool placed)
{
    QVariantMap data = m_download.data();
    if (!placed) {
        data.insert(QStringLiteral("code"), ShellCode::DownloadNotStored);
        m_events.emitEvent(PageEvent::fileDownloadError, data);
        return;
    }
    const QString target = PathsManager::contentsPath() + m_download.field(FilePathField)
        + QLatin1Char('/') + m_download.field(FileNameField);
    data.insert(QStringLiteral("downloaded_path"),
                QLatin1Char('/') + QDir(PathsManager::contentsPath()).relativeFilePath(target));
    m_events.emitEvent(PageEvent::fileDownloadFinish, data);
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
    QVariantMap data = m_download.data();
    data.insert(QStringLiteral("code"), int(code));
    m_events.emitEvent(PageEvent::fileDownloadError, data);
}

void DownloadCommands::_fileDownloadAbort()
{
    m_events.emitEvent(PageEvent::fileDownloadAbort, m_download.abortData());
}
