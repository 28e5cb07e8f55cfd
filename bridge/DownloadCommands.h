#pragma once

#include "IFileDownloader.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QVariantMap>

class PageEventSink;

// The download commands and the relay of the downloader's signals into page
// events. One download at a time; its context lives in dynamic properties of
// the downloader: "uuid", "file_name", "file_path", "last_progress_bytes"
// and "abort_uuid".
class DownloadCommands : public QObject
{
    Q_OBJECT
public:
    DownloadCommands(PageEventSink& events, QObject* parent);
    ~DownloadCommands() override;

    IFileDownloader* downloader() const { return m_downloader; }

    void downloadFile(QString uuid, QString url, QString relFilePath, QString fileName);
    void abortDownloadFile(QString uuid);

private slots:
    void _fileDownloadStart(int total);
    void _fileDownloadProgress(int total, int progress);
    void _fileDownloadFinish(QByteArray data);
    void _fileDownloadFinish(QString filePath);
    void _fileDownloadError(QNetworkReply::NetworkError code);
    void _fileDownloadAbort();

private:
    // The fields every event of the current download carries.
    QVariantMap downloadContext(const char* uuidProperty) const;
    // Makes the target directories and clears the target path of a
    // finished download; returns that path.
    // The download's folder below the contents folder, made when missing.
    QString prepareTargetDirectory() const;
    QString downloadTarget() const;
    void emitDownloadPlaced(bool placed);

    PageEventSink& m_events;
    IFileDownloader* m_downloader = nullptr;
};
