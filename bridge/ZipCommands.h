// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "OperationContext.h"
#include "Zip.h"
#include "ZipExtractionThread.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

class PageEventSink;

// The zip commands. archiveUnzip runs on the extraction thread, whose
// context lives in its dynamic properties "uuid", "file_path",
// "target_path" and "abort_uuid"; the entry-level commands run on the
// global thread pool and answer through the zip plugin's invokeJSCall.
class ZipCommands : public QObject
{
    Q_OBJECT
public:
    ZipCommands(PageEventSink& events, QObject* parent);
    ~ZipCommands() override;

    Zip* zip() { return &m_zip; }
    ZipExtractionThread* extractionThread() { return &m_extractionThread; }

    void archiveUnzip(QString uuid, QString relFilePath, QString targetPath);
    void abortArchiveUnzip(QString uuid);
    void zipAddFiles(QString uuid, QString archivePath, QString mode, QVariantMap files);
    void zipReadFiles(QString uuid, QString archivePath, QVariantMap filesPaths);
    void zipCompressDirectory(QString uuid, QString archivePath, QString dirPath);
    void zipListContents(QString uuid, QString archivePath);
    void zipExtractFiles(QString uuid, QString archivePath, QVariantMap paths);

private slots:
    void _zipProgress(int total, int progress);
    void _zipError(ZipExtractionThread::ExtractionError code);
    void _zipFinish(QString path);
    void _zipAbort();

private:
    PageEventSink& m_events;
    ZipExtractionThread m_extractionThread;
    // The current extraction, on the thread: "file_path", "target_path".
    OperationContext m_extraction;
    Zip m_zip;
};
