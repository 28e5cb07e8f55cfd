// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "IFileDownloader.h"
#include "OperationContext.h"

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
    // The download's folder below the contents folder, made when missing.
    QString prepareTargetDirectory() const;
    QString downloadTarget() const;
    void emitDownloadPlaced(bool placed);

    PageEventSink& m_events;
    IFileDownloader* m_downloader = nullptr;
    // The current download, on the downloader: "file_name", "file_path".
    OperationContext m_download;
};
